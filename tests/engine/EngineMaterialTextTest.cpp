// The material library text: every syntax error by a case of its own (and
// what was built before it stays), the scanner's numbers, strings and
// comments seen through the values they set, and what each section does to
// the material objects.
#include "engine/EngineMaterial.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "framework/BrixStream.h"

namespace {

// Parses Text into Materials; returns the syntax error's message, "" when
// none.
std::string ParseError(TEngineMaterials& Materials, const std::string& Text) {
  try {
    Materials.Parse(Text);
  } catch (const EMaterialSyntaxError& Error) {
    // The library keeps whatever was built before the error, so callers can inspect it after a
    // failure.
    return Error.what();
  }
  // An empty string means the text parsed without error.
  return std::string();
}

// A text of one pass with the given body, inside material "m".
std::string InPass(const std::string& Body) { return "material \"m\" { pass [0] = \"s\" { " + Body + " } }"; }

TEST(EngineMaterialText, EveryErrorMessage) {
  const struct {
    std::string Text;
    const char* Message;
  } Cases[] = {
      {"material \"m\" { } !", "Unknown token"},
      {"material \"m\" { } / x", "Unknown token"},
      {"material \"m\" { } \x80", "Unknown token"},
      {"\"m\"", "Invalid token"},
      {"materials \"m\" { }", "Keyword \"material\" expected"},
      {"material m { }", "String expected"},
      {"material \"m\" : base { }", "String expected"},
      {"material \"\" { }", "Material name string expected"},
      {"material \"m\" : \"b\" { }", "Material with the name \"b\" not found"},
      {"material \"m\" ( }", "\"{\" expected"},
      {"material \"m\" { sortKey = 1;", "\"}\" expected"},
      {"material \"m\" { pass 0 }", "\"[\" expected"},
      {"material \"m\" { pass [x] }", "Integer value expected"},
      {"material \"m\" { pass [0 }", "\"]\" expected"},
      {"material \"m\" { sortKey 1; }", "\"=\" expected"},
      {"material \"m\" { sortKey = 1 }", "\";\" expected"},
      {"material \"m\" { colour = 1; }", "Unknown property"},
      {"material \"m\" { 5 }", "Invalid token"},
      {InPass("renderState { depthFunction = LOWER; }"), "Invalid property"},
      {InPass("renderState { depthFunction = 3; }"), "Identifier expected"},
      {"material \"m\" { sortKey = HIGH; }", "Invalid sort key"},
      {"material \"m\" { sortKey = \"x\"; }", "Sort key expected"},
      {"material \"m\" { sortOrder = RANDOM; }", "Invalid sort order"},
      {"material \"m\" { sortOrder = 1; }", "Sort order expected"},
      {"material \"m\" { depthMaterial = d; }", "Depth material name expected"},
      {"material \"m\" { shadowMapMaterial = 1; }", "Shadow map material name expected"},
      {"material \"m\" { zPrePassMaterial = ; }", "Z pre pass material name expected"},
      {"material \"m\" { glowMaterial = g; }", "Glow material name expected"},
      {"material \"m\" { pass [0] = s { } }", "String value expected"},
      {InPass("samplerCube u { framesPerSecond = x; }"), "Unknown property"},
      {InPass("sampler2D u { source = animation { framesPerSecond = x; } }"), "Float value expected"},
      {InPass("renderState { blend = maybe; }"), "Boolean value expected"},
      {InPass("shaders { }"), "Invalid pass sub section"},
      {InPass("; "), "Invalid token"},
      {InPass("sampler2D { }"), "Sampler uniform name expected"},
      {InPass("sampler2D \"\" { }"), "Sampler uniform name expected"},
      {InPass("samplerCube u { } sampler2D u { }"), "Sampler type mismatch"},
      {InPass("sampler2D u { wrapS = WRAP; }"), "Invalid wrap mode"},
      {InPass("sampler2D u { wrapT = 1; }"), "Wrap mode expected"},
      {InPass("sampler2D u { minFilter = BILINEAR; }"), "Invalid filter mode"},
      {InPass("sampler2D u { magFilter = \"LINEAR\"; }"), "Filter mode expected"},
      {InPass("sampler2D u { source = CAMERA; }"), "Invalid source type"},
      {InPass("sampler2D u { source = 1; }"), "Source expected"},
      {InPass("uniforms { double u = 1; }"), "Unknown uniform data type"},
      {InPass("uniforms { float \"u\" = 1.0; }"), "Uniform name identifier expected"},
      {InPass("uniforms { vec3 u = MODEL_VIEW_MATRIX; }"), "Invalid value data type"},
      {InPass("uniforms { vec2 u = (1); }"), "Invalid count of uniform values"},
      // Tokens and places that share a message with the cases above.
      {InPass("uniforms { float u = 1; }"), "Integer value expected"},
      {InPass("uniforms { vec2 u = 1.5; }"), "Float value expected"},
      {InPass("uniforms { vec2 u = (1, 2, 3); }"), "Invalid token"},
      {InPass("uniforms { ivec2 u = (1.5, 2); }"), "Invalid value data type"},
      {InPass("uniforms { vec2 u = (1, 2]; }"), "Invalid token"},
      {InPass("uniforms { vec2 u = { }; }"), "Invalid token"},
      {InPass("uniforms { int u = 2.5; }"), "Invalid value data type"},
      {InPass("defines { A; 5 }"), "Invalid token"},
      {InPass("defines A"), "\"{\" expected"},
      {InPass("sampler2D u { source = animation { sources { \"a\" \"b\"; } } }"), "\";\" expected"},
      {InPass("sampler2D u { source = animation { sources { 5; } } }"), "Invalid token"},
      {InPass("sampler2D u { source = animation { speed 5; } }"), "\"=\" expected"},
      {InPass("sampler2D u { source = animation { speed = 5; } }"), "Unknown property"},
      {InPass("sampler2D u { source = animation ( } }"), "\"{\" expected"},
      {InPass("sampler2D u { mipmap; }"), "\"=\" expected"},
      {InPass("renderState { blend = true; stencil = true; }"), "Unknown property"},
      {InPass("renderState { polygonOffsetFactor = yes; }"), "Float value expected"},
      {"material \"m\" { pass [0] { defines { A; ", "\"}\" expected"},
      {"material \"m\" { pass [0] { ", "\"}\" expected"},
      {"material \"m\" { pass [0] { uniforms { float u = 1.0; ", "\"}\" expected"},
      {"material \"m\" { pass [0] { sampler2D u { mipmap = no; ", "\"}\" expected"},
      {"material \"m\" { pass [0] { renderState { blend = no; ", "\"}\" expected"},
  };
  // Each case uses a fresh library, so no name defined or missing in one case can change the
  // result of another. For example, base "b" is never found.
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Text);
    TEngineMaterials Materials;
    // Only EMaterialSyntaxError is caught. Any other exception fails the whole test instead of one
    // case.
    EXPECT_EQ(Case.Message, ParseError(Materials, Case.Text));
  }
}

TEST(EngineMaterialText, WhatWasBuiltBeforeAnErrorStays) {
  TEngineMaterials Materials;
  // The error is thrown at "perhaps". By then "a" is complete, pass [2] has been added, and pass
  // [1] already has its define and blend set.
  EXPECT_EQ("Boolean value expected", ParseError(Materials, R"(
    material "a" { sortKey = 4; }
    material "b" {
      pass [2] = "two" { }
      pass [1] = "one" { defines { X } renderState { blend = true; depthTest = perhaps; } }
  )"));
  ASSERT_EQ(2, Materials.Count());
  EXPECT_EQ(4, Materials.Find("a")->SortKey);
  TEngineMaterial* B = Materials.Find("b");
  ASSERT_NE(nullptr, B);
  ASSERT_EQ(2, B->Count());
  EXPECT_EQ("one", B->FindPass(1)->ShaderName);
  EXPECT_EQ(std::vector<std::string>{"X"}, B->FindPass(1)->Defines);
  EXPECT_TRUE(B->FindPass(1)->RenderState.Blend);
  // DepthTest keeps its default of true, because the failed value was never stored.
  EXPECT_TRUE(B->FindPass(1)->RenderState.DepthTest) << "the failing value changed nothing";
  // The error came before the block's end: its passes are still in text
  // order.
  EXPECT_EQ(2, (*B)[0]->Index);
}

TEST(EngineMaterialText, PassesAreSortedAlsoWhenTheTextEndsInsideTheBlock) {
  TEngineMaterials Materials;
  // Here both passes are complete, and the text ends where the material's "}" is expected. The
  // passes are sorted anyway: [0] before [2].
  EXPECT_EQ("\"}\" expected", ParseError(Materials, "material \"m\" { pass [2] { } pass [0] { }"));
  TEngineMaterial* M = Materials.Find("m");
  ASSERT_EQ(2, M->Count());
  EXPECT_EQ(0, (*M)[0]->Index);
  EXPECT_EQ(2, (*M)[1]->Index);
}

// ---------------------------------------------------------------------------
// Scanner, seen through the values it sets

struct TUniformValue {
  // The parsed type code of uniform "u", with its first integer value and first float value.
  uint8_t DataType;
  int32_t Int;
  float Float;
};

// The value of uniform "u" of the given type written as Value.
TUniformValue ValueOf(const std::string& Type, const std::string& Value) {
  TEngineMaterials Materials;
  // Parse errors are not caught here. A syntax error in a case fails the test with the exception.
  Materials.Parse(InPass("uniforms { " + Type + " u = " + Value + "; }"));
  const TEngineMaterialPassUniform* Uniform = Materials.Find("m")->FindPass(0)->Uniforms.Find("u");
  return {Uniform->DataType, Uniform->IntValues[0], Uniform->FloatValues[0]};
}

TEST(EngineMaterialText, IntegerLiterals) {
  const struct {
    const char* Text;
    int32_t Value;
  } Cases[] = {
      {"-5", -5},         {"- 5", -5},           {"--5", 5},          {"+-+5", -5},     {"0x1F", 31},
      {"0o17", 15},       {"0b101", 5},          {"007", 7},          {"0", 0},         {"0xffffffff", -1},
      {"4294967297", 1},  {"-2147483648", INT32_MIN}, {"0x", 0},
  };
  for (const auto& Case : Cases) EXPECT_EQ(Case.Value, ValueOf("int", Case.Text).Int) << Case.Text;
  // A lone sign is the integer 0 (followed here by the ';').
  EXPECT_EQ(0, ValueOf("int", "+").Int);
  // Only lower-case prefixes: 0X1F is the integer 0, then the identifier X1F
  // (here read as the next uniform's unknown type).
  TEngineMaterials Materials;
  // The parser throws at "X1F", but "u" was already stored with the value 0.
  EXPECT_EQ("Unknown uniform data type", ParseError(Materials, InPass("uniforms { int u = 0X1F; }")));
  EXPECT_EQ(0, Materials.Find("m")->FindPass(0)->Uniforms.Find("u")->IntValues[0]);
}

TEST(EngineMaterialText, FloatLiterals) {
  const struct {
    const char* Text;
    float Value;
  } Cases[] = {
      {"1.5", 1.5f},          {"1e3", 1000.0f},       {"2.5E-1", 0.25f},   {"-0.25", -0.25f},
      {"0.05", 0.05f},        {"1.05", 1.05f},        {"3.", 3.0f},        {"1e+2", 100.0f},
      {"0.000001", 1e-6f},    {"123.456", 123.456f},  {"1e-45", 1.4e-45f}, {"1e39", INFINITY},
      {"0.1234567890123456789012", 0.12345678901234568f},
      {"12345678901234567890123.0", 1.2345679e22f},  // more digits than the mantissa holds keep their size
      {"-.5", -0.5f},
  };
  for (const auto& Case : Cases) EXPECT_EQ(Case.Value, ValueOf("float", Case.Text).Float) << Case.Text;
  // .5 is the token '.' and then the integer 5.
  TEngineMaterials Materials;
  // A leading point only starts a number after a sign, as in "-.5".
  EXPECT_EQ("Invalid token", ParseError(Materials, InPass("uniforms { float u = .5; }")));
}

TEST(EngineMaterialText, Strings) {
  const struct {
    const char* Text;
    const char* Value;
  } Cases[] = {
      {R"("a\x41\u00e9")", "aA\xc3\xa9"},
      {R"('it''s')", "it"},  // the second quote ends it; 's' follows
      {R"("\"\'\?\\")", "\"'?\\"},
      {R"("\a\b\t\n\v\f\r")", "\a\b\t\n\v\f\r"},
      {R"("\101\0101")", "AA"},  // every octal digit that follows, modulo 256
      {R"("\U0001F600")", "\xf0\x9f\x98\x80"},
      {R"("\q")", "q"},
      {R"("\x4")", "\\x4"},  // incomplete: backslash, letter, then the digits as they stand
      {R"("\u12")", "\\u12"},
      {R"("/* not a comment */")", "/* not a comment */"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Text);
    TEngineMaterials Materials;
    // The string under test becomes the pass's shader name, which is read back below.
    const std::string Message = ParseError(Materials, std::string("material \"m\" { pass [0] = ") + Case.Text + " { } }");
    if (std::string(Case.Text) == R"('it''s')") {
      EXPECT_EQ("\"{\" expected", Message);  // s
    } else {
      EXPECT_EQ("", Message);
      EXPECT_EQ(Case.Value, Materials.Find("m")->FindPass(0)->ShaderName);
    }
  }
  // A string may end with the text.
  TEngineMaterials Open;
  // The unterminated string runs to the end of the text without an error of its own. Parsing then
  // fails where "{" is expected.
  EXPECT_EQ("\"{\" expected", ParseError(Open, "material \"unterminated"));
}

TEST(EngineMaterialText, CommentsBlanksAndTheEndOfText) {
  TEngineMaterials Materials;
  EXPECT_EQ("", ParseError(Materials, "/* a **/ material // x\r\"m\"\t{ /* } */ }\n"
                                      "material \"n\" { } /* the text may end inside"));
  EXPECT_EQ(2, Materials.Count());
  // A zero byte where a token may start ends the text.
  static const char WithZero[] = "material \"m\" { }\0 junk!";
  TEngineMaterials Cut;
  // sizeof - 1 drops the array's own terminator but keeps the embedded zero. "junk!" after it is
  // never scanned, so its "!" raises no unknown-token error.
  EXPECT_EQ("", ParseError(Cut, std::string(WithZero, sizeof WithZero - 1)));
  EXPECT_EQ(1, Cut.Count());
  // Inside a string it is an ordinary byte.
  static const char ZeroInName[] = "material \"a\0b\" { }";
  TEngineMaterials Kept;
  EXPECT_EQ("", ParseError(Kept, std::string(ZeroInName, sizeof ZeroInName - 1)));
  // The lookup name is built with length 3, so the zero byte is part of the key.
  EXPECT_NE(nullptr, Kept.Find(std::string("a\0b", 3)));
}

// ---------------------------------------------------------------------------
// Grammar and its effect on the objects

TEST(EngineMaterialText, BlocksForOneMaterialAddUpUntilABaseReplacesThem) {
  TEngineMaterials Materials;
  Materials.Parse(R"(
    material "x" { pass [5] = "x.shader" { } sortKey = 7; }
    material "m" { pass [0] = "zero" { } }
    material "m" { pass [1] = "one" { } }
  )");
  // Two blocks for "m" without a base add up: pass [0] from the first block, [1] from the second.
  TEngineMaterial* M = Materials.Find("m");
  ASSERT_EQ(2, M->Count());
  EXPECT_EQ(nullptr, M->BaseMaterial);
  // A block with a base replaces m's passes and sort key with those of "x". It keeps the same
  // object and its name, then applies its own sortOrder on top.
  Materials.Parse(R"(material "m" : "x" { sortOrder = BACK_TO_FRONT; })");
  EXPECT_EQ(M, Materials.Find("m")) << "the block changes the existing material";
  ASSERT_EQ(1, M->Count());
  EXPECT_EQ(5, (*M)[0]->Index);
  EXPECT_EQ("x.shader", (*M)[0]->ShaderName);
  EXPECT_EQ("m", M->Name);
  EXPECT_EQ(Materials.Find("x"), M->BaseMaterial);
  EXPECT_EQ(7, M->SortKey);
  EXPECT_EQ(msoBackToFront, M->SortOrder);
  EXPECT_EQ(2, Materials.Count());
  // A base is looked up where the block stands: one defined later is not
  // there yet, and one never defined is not there at all.
  EXPECT_EQ("Material with the name \"later\" not found",
            ParseError(Materials, R"(material "y" : "later" { } material "later" { })"));
  EXPECT_EQ(nullptr, Materials.Find("y"));
  // A material based on itself keeps what it has.
  Materials.Parse(R"(material "m" : "m" { })");
  EXPECT_EQ(1, M->Count());
}

TEST(EngineMaterialText, PropertiesAndLinkNames) {
  TEngineMaterials Materials;
  // Sort keys are given by name (LENSFLARES) or as an integer (-3). A ";" after a material block
  // is accepted.
  Materials.Parse(R"(
    material "m" {
      sortKey = LENSFLARES; sortOrder = FRONT_TO_BACK;
      depthMaterial = "d"; shadowMapMaterial = "s"; zPrePassMaterial = "z"; glowMaterial = "g";
    };
    material "n" { sortKey = -3; sortOrder = NONE; }
  )");
  const TEngineMaterial& M = *Materials.Find("m");
  EXPECT_EQ(mskLensFlares, M.SortKey);
  EXPECT_EQ(msoFrontToBack, M.SortOrder);
  EXPECT_EQ("d", M.DepthMaterialName);
  EXPECT_EQ("s", M.ShadowMapMaterialName);
  EXPECT_EQ("z", M.ZPrePassMaterialName);
  EXPECT_EQ("g", M.GlowMaterialName);
  EXPECT_EQ(nullptr, M.GlowMaterial) << "names are resolved by Link";
  EXPECT_EQ(-3, Materials.Find("n")->SortKey);
  EXPECT_EQ(msoNone, Materials.Find("n")->SortOrder);
}

TEST(EngineMaterialText, PassesByIndexWithShaderNamesAndDefines) {
  TEngineMaterials Materials;
  // Defines accept ";" separators and quoted names with blanks, and keep duplicates. The second
  // pass [2] appends "D", and its empty shader name keeps "two".
  Materials.Parse(R"(
    material "m" {
      pass [2] = "two" { defines { A; "B C" A } };
      pass [0] { }
      pass [2] = "" { defines { D } }
    }
  )");
  const TEngineMaterial& M = *Materials.Find("m");
  ASSERT_EQ(2, M.Count());
  EXPECT_EQ(0, M[0]->Index);
  EXPECT_EQ("", M[0]->ShaderName);
  EXPECT_EQ(2, M[1]->Index);
  EXPECT_EQ("two", M[1]->ShaderName) << "an empty name leaves the name";
  EXPECT_EQ((std::vector<std::string>{"A", "B C", "A", "D"}), M[1]->Defines);
}

TEST(EngineMaterialText, RenderStateValues) {
  TEngineMaterials Materials;
  // Booleans accept no/n/0/false and y/yes/true. An integer other than 0 ("depthWrite = 2") is
  // true. The missing ";" after dstBlend is accepted, and an integer is accepted for a float.
  Materials.Parse(InPass(R"(renderState {
    cullFace = no; cullFaceMode = FRONT_AND_BACK;
    colorRedWrite = n; colorGreenWrite = 0; colorBlueWrite = false; colorAlphaWrite = y;
    depthWrite = 2; depthTest = yes; depthFunction = GEQUAL;
    blend = true; blendEquation = FUNC_REVERSE_SUBTRACT; srcBlend = ONE_MINUS_DST_ALPHA; dstBlend = SRC_COLOR
    polygonOffset = 1; polygonOffsetFactor = 3; polygonOffsetUnits = -0.5;
  })"));
  const TEngineMaterialPassRenderState& State = Materials.Find("m")->FindPass(0)->RenderState;
  EXPECT_FALSE(State.CullFace);
  EXPECT_EQ(0x0408u, State.CullFaceMode);  // GL_FRONT_AND_BACK
  EXPECT_FALSE(State.ColorRedWrite || State.ColorGreenWrite || State.ColorBlueWrite);
  EXPECT_TRUE(State.ColorAlphaWrite && State.DepthWrite && State.DepthTest && State.Blend && State.PolygonOffset);
  EXPECT_EQ(0x0206u, State.DepthFunction);  // GL_GEQUAL
  EXPECT_EQ(0x800Bu, State.BlendEquation);  // GL_FUNC_REVERSE_SUBTRACT
  EXPECT_EQ(0x0305u, State.SrcBlend);       // GL_ONE_MINUS_DST_ALPHA
  EXPECT_EQ(0x0300u, State.DstBlend);       // GL_SRC_COLOR
  EXPECT_EQ(3.0f, State.PolygonOffsetFactor);
  EXPECT_EQ(-0.5f, State.PolygonOffsetUnits);
  // Defaults of a pass never given a render state.
  Materials.Parse("material \"d\" { pass [0] { } }");
  const TEngineMaterialPassRenderState& Defaults = Materials.Find("d")->FindPass(0)->RenderState;
  EXPECT_TRUE(Defaults.CullFace && Defaults.DepthTest && Defaults.DepthWrite && !Defaults.Blend);
  EXPECT_EQ(0x0405u, Defaults.CullFaceMode);  // GL_BACK
  EXPECT_EQ(0x0203u, Defaults.DepthFunction);  // GL_LEQUAL
  EXPECT_EQ(0x0302u, Defaults.SrcBlend);
  EXPECT_EQ(0x0303u, Defaults.DstBlend);
  EXPECT_EQ(-1.0f, Defaults.PolygonOffsetFactor);
  EXPECT_EQ(-2.0f, Defaults.PolygonOffsetUnits);
}

TEST(EngineMaterialText, Samplers) {
  TEngineMaterials Materials;
  // The two "uTex" sections merge into one sampler: sources add up, and the later wrapS wins. The
  // cube sampler's name is given as a string, which is also accepted.
  Materials.Parse(InPass(R"(
    sampler2D uTex { source = "a.png"; source = "b.png"; wrapS = REPEAT; wrapT = MIRRORED_REPEAT;
                     minFilter = NEAREST_MIPMAP_LINEAR; magFilter = NEAREST; mipmap = false }
    samplerCube "uSky" { source = "sky.jpg"; wrapR = CLAMP_TO_BORDER; }
    sampler3D uGrid { source = LIGHTGRID; }
    sampler2D uAnim { source = animation { sources { "f0.png"; "f1.png"; }; framesPerSecond = 12.5; }; }
    sampler2D uTex { wrapS = CLAMP; }
  )"));
  const TEngineMaterialPassSamplers& Samplers = Materials.Find("m")->FindPass(0)->Samplers;
  // Four distinct names, so the second "uTex" section adds no sampler.
  ASSERT_EQ(4, Samplers.Count());
  const TEngineMaterialPassSampler& Tex = *Samplers.Find("uTex");
  EXPECT_EQ(mst2D, Tex.SamplerType);
  EXPECT_EQ(mssFile, Tex.Source);
  EXPECT_EQ((std::vector<std::string>{"a.png", "b.png"}), Tex.Sources);
  EXPECT_EQ(0x2900u, Tex.WrapS) << "the second section changed the same sampler";  // GL_CLAMP
  EXPECT_EQ(0x8370u, Tex.WrapT);
  EXPECT_EQ(0x812Fu, Tex.WrapR);
  EXPECT_EQ(0x2702u, Tex.MinFilter);
  EXPECT_EQ(0x2600u, Tex.MagFilter);
  EXPECT_FALSE(Tex.Mipmap);
  EXPECT_EQ(mstCubeMap, Samplers.Find("uSky")->SamplerType);
  EXPECT_EQ(0x812Du, Samplers.Find("uSky")->WrapR);
  // Values never set take the sampler defaults: mipmapping on, and the minFilter shown.
  EXPECT_TRUE(Samplers.Find("uSky")->Mipmap);
  EXPECT_EQ(0x2703u, Samplers.Find("uSky")->MinFilter);
  EXPECT_EQ(mst3D, Samplers.Find("uGrid")->SamplerType);
  EXPECT_EQ(mssLightGrid, Samplers.Find("uGrid")->Source);
  const TEngineMaterialPassSampler& Anim = *Samplers.Find("uAnim");
  EXPECT_EQ(mssAnimation, Anim.Source);
  EXPECT_EQ((std::vector<std::string>{"f0.png", "f1.png"}), Anim.Sources);
  EXPECT_EQ(12.5, Anim.FramesPerSecond);
  const struct {
    const char* Name;
    uint8_t Source;
  } Kinds[] = {{"LIGHTMAP", mssLightMap},       {"DELUXEMAP", mssDeluxeMap},
               {"DEPTHBUFFER", mssDepthBuffer}, {"SHADOWMAP", mssShadowMap},
               {"WHITEBUFFER", mssWhiteBuffer}, {"WORLDBUFFER", mssWorldBuffer},
               {"GLOWBUFFER", mssGlowBuffer},   {"ANTIALIASEDBUFFER", mssAntialiasedBuffer},
               {"DEPTHOFFIELDBUFFER", mssDepthOfFieldBuffer}};
  for (const auto& Kind : Kinds) {
    TEngineMaterials One;
    // Each built-in source name maps to its own mss value, one fresh library per name.
    One.Parse(InPass(std::string("sampler2D u { source = ") + Kind.Name + "; }"));
    EXPECT_EQ(Kind.Source, One.Find("m")->FindPass(0)->Samplers.Find("u")->Source) << Kind.Name;
  }
}

TEST(EngineMaterialText, UniformValues) {
  TEngineMaterials Materials;
  // Values may be in parentheses or brackets, with a trailing comma allowed. Integers may fill
  // float vectors. A built-in name becomes the uniform's Code; an unknown name leaves the literal
  // code with value 0. The missing ";" before "int n" is accepted.
  Materials.Parse(InPass(R"(uniforms {
    vec2 a = (1, 2); vec2 b = [1, 2,]; vec2 c = (1.0, 2);
    ivec3 d = (-1, 2, 0x10); int2 e = [7, 8];
    mat4 f = MODEL_VIEW_MATRIX; vec3 g = COLOR; vec4 h = COLOR; mat3 i = INVERSE_TRANSPOSE_PROJECTION_MATRIX;
    float j = NOT_A_BUILT_IN; int k = GLOW_BLUR_RADIUS; mat4 l = SHADOW_MAP_MATRICES;
    float4 m = (0.5, 1.5, 2.5, 3.5) int n = -9;
  })"));
  const TEngineMaterialPassUniforms& Uniforms = Materials.Find("m")->FindPass(0)->Uniforms;
  for (const char* Name : {"a", "b", "c"}) {
    EXPECT_EQ(mudtVec2, Uniforms.Find(Name)->DataType);
    EXPECT_EQ(1.0f, Uniforms.Find(Name)->FloatValues[0]) << Name;
    EXPECT_EQ(2.0f, Uniforms.Find(Name)->FloatValues[1]) << Name;
    // Float types fill only FloatValues, so IntValues stays 0.
    EXPECT_EQ(0, Uniforms.Find(Name)->IntValues[0]) << Name;
  }
  EXPECT_EQ(mudtIVec3, Uniforms.Find("d")->DataType);
  // int2 parses to the same type as ivec2. Unused slots of IntValues are 0.
  EXPECT_EQ((std::array<int32_t, 4>{-1, 2, 16, 0}), Uniforms.Find("d")->IntValues);
  EXPECT_EQ(mudtIVec2, Uniforms.Find("e")->DataType);
  EXPECT_EQ(8, Uniforms.Find("e")->IntValues[1]);
  EXPECT_EQ(2, Uniforms.Find("f")->Code);
  EXPECT_EQ(mucColor, Uniforms.Find("g")->Code);
  EXPECT_EQ(mucColor, Uniforms.Find("h")->Code);
  EXPECT_EQ(28, Uniforms.Find("i")->Code);
  EXPECT_EQ(mucLiteral, Uniforms.Find("j")->Code);
  EXPECT_EQ(0.0f, Uniforms.Find("j")->FloatValues[0]);
  EXPECT_EQ(mucGlowBlurRadius, Uniforms.Find("k")->Code);
  EXPECT_EQ(mucShadowMapMatrices, Uniforms.Find("l")->Code);
  EXPECT_EQ(3.5f, Uniforms.Find("m")->FloatValues[3]);
  EXPECT_EQ(-9, Uniforms.Find("n")->IntValues[0]);
  // a to n: 14 uniforms, so nothing was dropped or merged.
  EXPECT_EQ(14, Uniforms.Count());
}

TEST(EngineMaterialText, MatrixLiteralsKeepAllTheirValues) {
  TEngineMaterials Materials;
  Materials.Parse(InPass(R"(uniforms {
    mat4 u = (1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16.5);
    mat3x3 v = [9, 8, 7, 6, 5, 4, 3, 2, 1];
  })"));
  const TEngineMaterialPassUniforms& Uniforms = Materials.Find("m")->FindPass(0)->Uniforms;
  for (int i = 0; i < 15; ++i) EXPECT_EQ(float(i + 1), Uniforms.Find("u")->FloatValues[size_t(i)]);
  EXPECT_EQ(16.5f, Uniforms.Find("u")->FloatValues[15]);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(float(9 - i), Uniforms.Find("v")->FloatValues[size_t(i)]);
  // mat3x3 fills 9 values, and the slot after them stays 0.
  EXPECT_EQ(0.0f, Uniforms.Find("v")->FloatValues[9]);
  TEngineMaterials Extra;
  // A tenth value where ")" is expected is a token error, while too few values give the count
  // error.
  EXPECT_EQ("Invalid token", ParseError(Extra, InPass("uniforms { mat3 u = (1,2,3,4,5,6,7,8,9,10); }")));
  EXPECT_EQ("Invalid count of uniform values", ParseError(Extra, InPass("uniforms { mat4 u = (1,2,3,4,5,6,7,8,9); }")));
}

TEST(EngineMaterialText, ARedefinedUniformStartsAfresh) {
  TEngineMaterials Materials;
  // The second "uniforms" section redefines "u" as an int. Its old float values are cleared rather
  // than kept, and "w" is added beside it.
  Materials.Parse(InPass("uniforms { vec4 u = (1, 2, 3, 4); } uniforms { int u = 5; float w = GAME_TIME; }"));
  const TEngineMaterialPassUniforms& Uniforms = Materials.Find("m")->FindPass(0)->Uniforms;
  ASSERT_EQ(2, Uniforms.Count());
  const TEngineMaterialPassUniform& U = *Uniforms.Find("u");
  EXPECT_EQ(mudtInt, U.DataType);
  EXPECT_EQ(5, U.IntValues[0]);
  EXPECT_EQ(0.0f, U.FloatValues[0]);
  EXPECT_EQ(mucGameTime, Uniforms.Find("w")->Code);
}

TEST(EngineMaterialText, BuiltInCodesAndTheirTypes) {
  EXPECT_EQ("MODEL_MATRIX", EngineMaterialUniformCodeName(1));
  EXPECT_EQ("INVERSE_MODEL_MATRIX", EngineMaterialUniformCodeName(8));
  EXPECT_EQ("TRANSPOSE_PROJECTION_MATRIX", EngineMaterialUniformCodeName(21));
  EXPECT_EQ("INVERSE_TRANSPOSE_MODEL_VIEW_MATRIX", EngineMaterialUniformCodeName(23));
  EXPECT_EQ("LIGHTGRID_AMBIENT_COLOR", EngineMaterialUniformCodeName(29));
  EXPECT_EQ("SPHERICAL_HARMONICS_C", EngineMaterialUniformCodeName(47));
  EXPECT_EQ("SCREEN_INV_SIZE", EngineMaterialUniformCodeName(70));
  // 71 is past the last code, so its name is empty.
  EXPECT_EQ("", EngineMaterialUniformCodeName(71));
  for (uint8_t Code = 1; Code < mucCount; ++Code)
    EXPECT_EQ(Code, EngineMaterialUniformCodeOf(EngineMaterialUniformCodeName(Code))) << int(Code);
  // Code names match only as written; lower case gives 0.
  EXPECT_EQ(0, EngineMaterialUniformCodeOf("model_matrix"));
  EXPECT_TRUE(EngineMaterialUniformCodeAccepts(mucShadowMapMatrix, mudtMat3));
  EXPECT_FALSE(EngineMaterialUniformCodeAccepts(mucShadowMapMatrices, mudtMat3));
  EXPECT_FALSE(EngineMaterialUniformCodeAccepts(mucLightGridAmbientColor, mudtVec4));
  EXPECT_TRUE(EngineMaterialUniformCodeAccepts(mucDepthOfFieldBlurRadius, mudtInt));
  EXPECT_FALSE(EngineMaterialUniformCodeAccepts(mucDepthOfFieldBlurRadius, mudtFloat));
}

TEST(EngineMaterialText, PreprocessedWhenTheTextHoldsAHash) {
  TEngineMaterials Materials;
  // The text holds "#", so it is preprocessed first. FULLGL and OPENGL count as defined and GLES
  // does not, so "full" and "opengl" are kept and "other" is dropped.
  Materials.Parse(R"(
#ifdef FULLGL
material "full" { }
#else
material "other" { }
#endif
#if defined(OPENGL) && !defined(GLES)
material "opengl" { }
#endif
)");
  EXPECT_NE(nullptr, Materials.Find("full"));
  EXPECT_NE(nullptr, Materials.Find("opengl"));
  EXPECT_EQ(nullptr, Materials.Find("other"));
  // Without a '#' the text is never preprocessed: a '$' or a backquote is
  // then the scanner's unknown token.
  TEngineMaterials Plain;
  EXPECT_EQ("Unknown token", ParseError(Plain, "material \"m\" { } `"));
  // The preprocessor's own errors pass through unchanged.
  TEngineMaterials Broken;
  EXPECT_THROW(Broken.Parse("#if\nmaterial \"m\" { }\n"), Exception);
}

// A stream that reports when it is freed.
class TTrackedStream : public TMemoryStream {
public:
  // Freed refers to the caller's flag, which must outlive the stream. The destructor sets it.
  TTrackedStream(const std::string& Text, bool& Freed) : TMemoryStream(std::vector<uint8_t>(Text.begin(), Text.end())), Freed(Freed) {}
  ~TTrackedStream() override { Freed = true; }
  bool& Freed;
};

TEST(EngineMaterialText, LoadFromStreamJoinsLinesAndFreesTheStreamOnEveryPath) {
  for (const bool Fails : {false, true}) {
    bool Freed = false;
    TEngineMaterials Materials;
    // The texts mix CR, CRLF and LF line ends. The failing one ends with "material" with no name
    // after it.
    const std::string Text = Fails ? "material \"a\"\r\n{ sortKey = 2; }\r\nmaterial" : "material \"a\"\r{\r\nsortKey = 2; }\n";
    try {
      // With ownership passed (true), the library deletes the stream both after a normal parse and
      // when the parse throws.
      Materials.LoadFromStream(new TTrackedStream(Text, Freed), true);
      EXPECT_FALSE(Fails);
    } catch (const EMaterialSyntaxError& Error) {
      EXPECT_TRUE(Fails);
      EXPECT_EQ(std::string("String expected"), Error.what());
    }
    EXPECT_TRUE(Freed);
    // "a" is complete before the error in the failing text, so it keeps sortKey 2 on both paths.
    EXPECT_EQ(2, Materials.Find("a")->SortKey);
  }
  bool Freed = false;
  TTrackedStream Kept("material \"k\" { }", Freed);
  TEngineMaterials Materials;
  // With false the caller keeps the stream. It lives on the stack here and must not be freed by
  // the library.
  Materials.LoadFromStream(&Kept, false);
  EXPECT_FALSE(Freed);
  EXPECT_NE(nullptr, Materials.Find("k"));
}

}  // namespace
