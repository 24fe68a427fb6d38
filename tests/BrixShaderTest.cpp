// Shader descriptions without GL: blocks, declarations, program expansion,
// preprocessing, syntax errors, reference counts and the shader cache.
#include "graphics/BrixShader.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/Brix.h"
#include "framework/BrixStream.h"

using namespace std::string_literals;

namespace {

// Include files served from memory; remembers every name it was asked for.
class TMemoryAssets : public TAssets {
public:
  // AssetExists answers from the map alone and records nothing, so Requested lists only the names
  // that were actually opened as streams.
  bool AssetExists(const std::string& Name) override { return Files.count(Name) != 0; }
  // The name is recorded before the lookup, so a name that does not resolve still shows up in
  // Requested; the include test relies on this to check that a refused path never reached the
  // service.
  std::unique_ptr<TStream> GetAssetStream(const std::string& Name) override {
    Requested.push_back(Name);
    auto It = Files.find(Name);
    if (It == Files.end()) return nullptr;
    // The stored text is copied into a byte vector that the returned stream holds; an unknown name
    // gives nullptr instead, and the include line is then dropped.
    return std::make_unique<TMemoryStream>(std::vector<uint8_t>(It->second.begin(), It->second.end()));
  }
  // Files maps an asset name to its text; a test fills it before it constructs the shader that
  // includes the file.
  std::map<std::string, std::string> Files;
  std::vector<std::string> Requested;
};

class ShaderTest : public ::testing::Test {
protected:
  // The shaders in these tests find their resource list and include files through the global
  // Graphics and Assets pointers, so each test installs fresh fixture objects here.
  void SetUp() override {
    Graphics = &Service;
    Assets = &MemoryAssets;
  }
  // Both globals are cleared so neither points at a fixture member after that member is destroyed.
  void TearDown() override {
    Assets = nullptr;
    Graphics = nullptr;
  }

  // The expanded vertex program of a description.
  std::string Vertex(const std::string& Description) { return TShader(Description).VertexSource; }

  // Service.First and Service.Last are read by the tests to see which shaders are still
  // registered.
  TGraphics Service;
  TMemoryAssets MemoryAssets;
};

// Splits on '\n' without keeping the separators; for example "a\n\nb\n" gives {"a", "", "b"}, so a
// trailing newline adds no empty last element and empty text gives an empty vector.
std::vector<std::string> SplitText(const std::string& Text) {
  std::vector<std::string> Result;
  size_t Start = 0;
  while (Start < Text.size()) {
    size_t End = Text.find('\n', Start);
    if (End == std::string::npos) End = Text.size();
    Result.push_back(Text.substr(Start, End - Start));
    // Start steps past the newline; on the last line End equals the size, Start goes past it and
    // the loop ends.
    Start = End + 1;
  }
  return Result;
}

// Every item gets its own newline, the last one included, which matches expanded sources that end
// each line with "\n".
std::string Lines(std::initializer_list<const char*> Items) {
  std::string Text;
  for (const char* Item : Items) Text += std::string(Item) + "\n";
  return Text;
}

// ---------------------------------------------------------------------------
// Syntax errors

struct TErrorCase {
  const char* Description;
  const char* Message;
};

// Each case must throw EShaderSyntaxError whose text equals Message exactly; a description that
// parses adds a failure, and any other exception type escapes and fails the whole test.
TEST_F(ShaderTest, MalformedDescriptionsRaiseTheirSyntaxError) {
  const TErrorCase Cases[] = {
      {"attributes { float a; } @", "Unknown token"},
      {"\"attributes\" { }", "Unknown token"},
      {"'x'", "Unknown token"},
      {"3attributes { }", "Unknown token"},
      {"vertexprogram { } \x80", "Unknown token"},
      {"}", "Out of scope"},
      {"attributes { float a; } }", "Out of scope"},
      {"attributes { [3] a; }", "Data type expected"},
      {"attributes { float a;; }", "Data type expected"},
      {"uniforms { 3 x; }", "Data type expected"},
      {"attributes { float[3 a; }", "Syntax error"},
      {"attributes { float[3a] a; }", "Syntax error"},
      {"attributes { float[3]; }", "Name identifier expected"},
      {"attributes { float 7a; }", "Name identifier expected"},
      {"uniforms { mat4 ; }", "Name identifier expected"},
      {"attributes { int a; }", "Invalid attribute definition"},
      {"attributes { Float a; }", "Invalid attribute definition"},
      {"attributes { float[5] a; }", "Invalid attribute definition"},
      {"attributes { float[0] a; }", "Invalid attribute definition"},
      {"attributes { byte[-1] a; }", "Invalid attribute definition"},
      {"uniforms { double d; }", "Invalid uniform definition"},
      {"uniforms { Mat4 m; }", "Invalid uniform definition"},
      {"uniforms { sampler2d s; }", "Invalid uniform definition"},
      {"attributes { float a }", "Semicolon expected"},
      {"attributes { float a = 3 b; }", "Semicolon expected"},
      {"attributes { float a = 0b2; }", "Semicolon expected"},
      {"attributes { float a = 0X1; }", "Semicolon expected"},  // only a lower-case x starts hexadecimal
      {"uniforms { mat4 m }", "Semicolon expected"},
      {"uniforms { mat4 m[2]; }", "Semicolon expected"},
      // A missing semicolon is reported before the unknown type.
      {"uniforms { double d }", "Semicolon expected"},
      // Errors also come out of preprocessed text.
      {"$define T int\nattributes { T a; }", "Invalid attribute definition"},
  };
  for (const TErrorCase& Case : Cases) {
    SCOPED_TRACE(Case.Description);
    try {
      // Construction alone parses the description; the object is never used.
      TShader Shader(Case.Description);
      ADD_FAILURE() << "no error";
    } catch (const EShaderSyntaxError& Error) {
      EXPECT_STREQ(Case.Message, Error.what());
    }
  }
}

TEST_F(ShaderTest, AFailedParseRegistersNothing) {
  // The throwing constructor must leave the resource list empty at both ends.
  EXPECT_THROW(TShader("uniforms { mat4 m }"), EShaderSyntaxError);
  EXPECT_EQ(nullptr, Service.First);
  EXPECT_EQ(nullptr, Service.Last);
  {
    TShader Shader("uniforms { mat4 m; }");
    // A shader that parses becomes the head of the list, and leaving the scope must take it off
    // again.
    EXPECT_EQ(&Shader, Service.First);
  }
  EXPECT_EQ(nullptr, Service.First);
}

TEST_F(ShaderTest, PreprocessorErrorsPassAsPlainExceptions) {
  try {
    // The leading '$' turns on preprocessing, and "$else" with no open condition fails there,
    // before any block is parsed.
    TShader Shader("$else\nvertexprogram { }");
    ADD_FAILURE() << "no error";
  } catch (const EShaderSyntaxError&) {
    // The syntax-error handler sits first so the two kinds are told apart: only a plain Exception
    // with the preprocessor's message passes.
    ADD_FAILURE() << "raised as a syntax error";
  } catch (const Exception& Error) {
    EXPECT_STREQ("missing #if", Error.what());
  }
}

// Text that accepts: blocks and the characters allowed between them.
TEST_F(ShaderTest, WellFormedOddDescriptionsAreAccepted) {
  // The last case uses the s suffix so the embedded NUL stays in the string; the stray '}' after
  // it raises nothing, which shows that the text ends at the NUL.
  const std::string Cases[] = {
      "",
      " ; ;\t\r\n",
      "/ attributes { float a; }",
      "// comment with { and }\nattributes { float a; }",
      "/* } */ attributes { float a; }",
      "unknown { @@@ \" ' } attributes { float a; }",
      "{ anything } attributes { float a; }",
      "attributes { float a; ",  // an open block at the end is accepted
      "attributes { float a; } \0 }"s,
  };
  for (const std::string& Case : Cases) {
    SCOPED_TRACE(Case);
    // Each description must parse without any exception at all.
    EXPECT_NO_THROW(TShader Shader(Case));
  }
}

// ---------------------------------------------------------------------------
// Attributes and uniforms

TEST_F(ShaderTest, AttributesTakeLocationsSizesAndDeclarationLines) {
  // "float [ ] b" shows that empty brackets with spaces mean size 1, "float[2]c" needs no space
  // before the name, and "+3" and "0x4" are sized in the location notations tested below.
  TShader Shader(
      "attributes { byte[4] aColor; float a; float [ ] b = 5; float[2]c; float[+3] d = 2; float[0x4] e; }"
      "vertexprogram { #attributes\n }");
  struct TExpected {
    const char* Name;
    int32_t Location;
    uint8_t DataType;
    int32_t Size;
  };
  // Locations come from a running counter that an explicit value resets: aColor 0, a 1, b = 5, c
  // continues at 6, d = 2, e continues at 3; byte has data type 0 and float 1.
  const TExpected Expected[] = {
      {"aColor", 0, 0, 4}, {"a", 1, 1, 1}, {"b", 5, 1, 1}, {"c", 6, 1, 2}, {"d", 2, 1, 3}, {"e", 3, 1, 4},
  };
  ASSERT_EQ(std::size(Expected), Shader.Attributes.size());
  for (size_t I = 0; I < std::size(Expected); I++) {
    SCOPED_TRACE(Expected[I].Name);
    EXPECT_EQ(Expected[I].Name, Shader.Attributes[I].Name);
    EXPECT_EQ(Expected[I].Location, Shader.Attributes[I].Location);
    EXPECT_EQ(Expected[I].DataType, Shader.Attributes[I].DataType);
    EXPECT_EQ(Expected[I].Size, Shader.Attributes[I].Size);
  }
  // Sizes 1 to 4 become float, vec2, vec3 and vec4, byte[4] included; the " " left between
  // "#attributes\n" and '}' becomes its own last line.
  EXPECT_EQ(Lines({"attribute vec4 aColor;", "attribute float a;", "attribute float b;", "attribute vec2 c;",
                   "attribute vec3 d;", "attribute vec4 e;", " "}),
            Shader.VertexSource);
}

TEST_F(ShaderTest, LocationNumbersFollowTheirNotation) {
  struct TCase {
    const char* Location;
    int32_t Expected;
  };
  // The first two attributes take 0 and 2, so an empty location gives 3. Each sign flips or keeps
  // the sign ("--4" is 4), a sign or "0x" without digits gives 0, and "007" is decimal because
  // octal needs "0o"; 4294967298 is 2^32 + 2, which wraps to 2.
  const TCase Cases[] = {
      {"", 3},  // no sign, no digit: the running count
      {"7", 7},           {"007", 7},   {"0x1F", 31},     {"0xaB", 171}, {"0o17", 15},
      {"0b101", 5},       {"0", 0},     {"0x", 0},        {"-", 0},      {"--4", 4},
      {"-+-+4", 4},       {"-2", -2},   {"+9", 9},        {"4294967295", -1},
      {"4294967298", 2},  // modulo 2^32
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Location);
    // Only c's location varies; a, b and d fix the counter before and after it.
    TShader Shader(std::string("attributes { float a; float b = 2; float c = ") + Case.Location + "; float d; }");
    ASSERT_EQ(4u, Shader.Attributes.size());
    EXPECT_EQ(Case.Expected, Shader.Attributes[2].Location);
    // The next attribute follows the explicit location.
    EXPECT_EQ(static_cast<int32_t>(static_cast<uint32_t>(Case.Expected) + 1), Shader.Attributes[3].Location);
  }
}

TEST_F(ShaderTest, UniformTypesMapToDataTypesAndGLSLTypes) {
  struct TCase {
    const char* Written;
    uint8_t DataType;
    const char* GLSL;
  };
  // Data types are numbered 0 to 12; the intN, floatN and matNxN aliases map to the same number
  // and the same GLSL spelling as their vecN or matN names.
  const TCase Cases[] = {
      {"int", 0, "int"},       {"float", 1, "float"},   {"ivec2", 2, "ivec2"},         {"int2", 2, "ivec2"},
      {"vec2", 3, "vec2"},     {"float2", 3, "vec2"},   {"ivec3", 4, "ivec3"},         {"int3", 4, "ivec3"},
      {"vec3", 5, "vec3"},     {"float3", 5, "vec3"},   {"ivec4", 6, "ivec4"},         {"int4", 6, "ivec4"},
      {"vec4", 7, "vec4"},     {"float4", 7, "vec4"},   {"mat3", 8, "mat3"},           {"mat3x3", 8, "mat3"},
      {"mat4", 9, "mat4"},     {"mat4x4", 9, "mat4"},   {"sampler2D", 10, "sampler2D"}, {"sampler3D", 11, "sampler3D"},
      {"samplerCube", 12, "samplerCube"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Written);
    // A leading uniform puts the tested one at index 1, and "u ;" together with "}vertexprogram{"
    // checks that spacing around the name and between blocks does not matter.
    TShader Shader(std::string("uniforms { float first; ") + Case.Written + " u ; }vertexprogram{#uniforms\n}");
    ASSERT_EQ(2u, Shader.Uniforms.size());
    EXPECT_EQ("u", Shader.Uniforms[1].Name);
    EXPECT_EQ(Case.DataType, Shader.Uniforms[1].DataType);
    // #uniforms expands to one "uniform type name;" line per uniform, in declaration order.
    EXPECT_EQ(std::string("uniform float first;\nuniform ") + Case.GLSL + " u;\n", Shader.VertexSource);
  }
}

// Both duplicates stay in Attributes; the lookup returns a pointer into that vector for the later
// one, compares names case-sensitively and gives nullptr for an empty name.
TEST_F(ShaderTest, FindAttributeLooksUpExactNamesAndTheLastOfDuplicates) {
  TShader Shader("attributes { float aPosition; float[2] aTexCoord; float[4] aTexCoord; }");
  EXPECT_EQ(&Shader.Attributes[0], Shader.FindAttribute("aPosition"));
  EXPECT_EQ(&Shader.Attributes[2], Shader.FindAttribute("aTexCoord"));
  EXPECT_EQ(nullptr, Shader.FindAttribute("aposition"));
  EXPECT_EQ(nullptr, Shader.FindAttribute(""));
}

// ---------------------------------------------------------------------------
// Blocks and comments

TEST_F(ShaderTest, BodiesLoseTheirCommentsButKeepLiteralsAndInnerBraces) {
  struct TCase {
    std::string Description;
    const char* Vertex;
  };
  const TCase Cases[] = {
      {"vertexprogram {a // x }\nb}", "a  \nb\n"},
      {"vertexprogram {a// x\r\nb}", "a \nb\n"},
      {"vertexprogram {a/* x\n } */b}", "a b\n"},
      {"vertexprogram {a/* x **/b}", "a b\n"},
      {"vertexprogram {a/**/b/*/c*/d}", "a b d\n"},
      {"vertexprogram {a/* never closed }", "a \n"},
      {"vertexprogram {s = \"//not { a comment */\";}", "s = \"//not { a comment */\";\n"},
      {"vertexprogram {c = '}'; d = '\\'}'}", "c = '}'; d = '\\'}'\n"},
      {"vertexprogram {q = \"\\\"}\"}", "q = \"\\\"}\"\n"},
      {"vertexprogram {void f() { if (x) { y; } }}", "void f() { if (x) { y; } }\n"},
      {"vertexprogram {a} vertexprogram {b}", "ab\n"},
      {"vertexprogram {a\n} fragmentprogram {x} vertexprogram {b}", "a\nb\n"},
      {"other {a} vertexprogram {b} {c}", "b\n"},
      {"vertexprogram {a\n", "a\n"},
      {"vertexprogram {a\0b}"s, "a\n"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Description);
    // Vertex builds a temporary shader and returns only its expanded vertex source.
    EXPECT_EQ(Case.Vertex, Vertex(Case.Description));
  }
}

// ---------------------------------------------------------------------------
// Program expansion

TEST_F(ShaderTest, ProgramLinesExpandDeclarationsAndOtherPrograms) {
  // The same declarations sit in front of every case, so #attributes and #uniforms always have one
  // line each to expand.
  const std::string Declarations = "attributes { float[3] aPosition; } uniforms { mat4 M; }";
  struct TCase {
    const char* Programs;
    const char* Vertex;
  };
  // Directive words are matched case-insensitively, with leading blanks and a trailing comment
  // allowed. "#uniforms;", "# uniforms" and every other line, #define included, are copied
  // unchanged, blanks and all.
  const TCase Cases[] = {
      {"vertexprogram {#version 120\n#Attributes // the inputs\n}", "#version 120\nattribute vec3 aPosition;\n"},
      {"vertexprogram {  \t#UNIFORMS  \n}", "uniform mat4 M;\n"},
      {"vertexprogram {#uniforms;\n# uniforms\n#define X 1\n\n  kept  \n}",
       "#uniforms;\n# uniforms\n#define X 1\n\n  kept  \n"},
      // The shared program is expanded before it is inserted.
      {"sharedprogram {#uniforms\nfloat f();\n} vertexprogram {#sharedprogram\n}", "uniform mat4 M;\nfloat f();\n"},
      // A reference to the fragment program inserts its lines, which the
      // following passes expand in turn.
      {"vertexprogram {#fragmentprogram\n} fragmentprogram {#uniforms\n#sharedprogram\n} sharedprogram {s\n}",
       "uniform mat4 M;\ns\n"},
      // The program's own lines are inserted, but that alone ends after one pass.
      {"vertexprogram {a\n#vertexprogram\n}", "a\na\n#vertexprogram\n"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Programs);
    // The declarations come first here; the test expects expansion to find the declarations
    // wherever they appear in the description.
    EXPECT_EQ(Case.Vertex, Vertex(Declarations + Case.Programs));
  }
}

// The vertex program's #uniforms line is already expanded when it is inserted, so the fragment
// source has the uniform line once and no directive.
TEST_F(ShaderTest, TheFragmentProgramInsertsTheExpandedVertexProgram) {
  TShader Shader(
      "uniforms { vec4 C; }"
      "vertexprogram {#uniforms\nv\n}"
      "fragmentprogram {#vertexprogram\nf\n}");
  // Only the fragment source is checked; the inserted text is "uniform vec4 C;\nv\n" and then the
  // fragment program's own line.
  EXPECT_EQ("uniform vec4 C;\nv\nf\n", Shader.FragmentSource);
}

TEST_F(ShaderTest, IncludesInsertAssetFilesAndDropWhatCannotBeOpened) {
  // The "\r\n" inside the file comes out as "\n", so included text gets its line ends made uniform
  // as well.
  MemoryAssets.Files["lib.glsl"] = "float lib();\r\n#uniforms\n";
  MemoryAssets.Files["sub/x.glsl"] = "x";
  struct TCase {
    const char* Line;
    const char* Vertex;
  };
  // Names may be bare, in single or double quotes, in angle brackets, or in brackets holding
  // quotes; a tab also separates the keyword, and trailing blanks and comments are dropped. A
  // missing or empty name, "..", a leading '/' or a drive prefix removes the line, while
  // "#include" with no name or no separator stays as text.
  const TCase Cases[] = {
      // Alone, an include does not mark the expansion: the file's own
      // #uniforms line stays.
      {"#include lib.glsl", "float lib();\n#uniforms\n"},
      {"#include \"lib.glsl\"", "float lib();\n#uniforms\n"},
      {"#INCLUDE 'lib.glsl' // the library", "float lib();\n#uniforms\n"},
      {"#include <lib.glsl>", "float lib();\n#uniforms\n"},
      {"#include <\"lib.glsl\">", "float lib();\n#uniforms\n"},
      {"#include\t\"sub/x.glsl\"", "x\n"},
      {"#include   \"sub/x.glsl\"  ", "x\n"},
      {"#include \"missing.glsl\"", ""},
      {"#include \"\"", ""},
      {"#include \"../lib.glsl\"", ""},
      {"#include \"sub/../lib.glsl\"", ""},
      {"#include \"/lib.glsl\"", ""},
      {"#include \"C:lib.glsl\"", ""},
      {"#include", "#include\n"},
      {"#includelib.glsl", "#includelib.glsl\n"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Line);
    // Cleared for each case so the checks below see only the names this case asked for.
    MemoryAssets.Requested.clear();
    EXPECT_EQ(Case.Vertex, Vertex(std::string("uniforms { int U; } vertexprogram {") + Case.Line + "\n}"));
    // Whatever the line held, no requested name may contain ".." or start with '/', so refused
    // paths must be turned down before the asset service is asked.
    for (const std::string& Name : MemoryAssets.Requested) {
      EXPECT_EQ(std::string::npos, Name.find("..")) << Name;
      EXPECT_NE('/', Name[0]) << Name;
    }
  }
  // Marked by a declaration line, the following pass expands the file's lines too.
  EXPECT_EQ("uniform int U;\nfloat lib();\nuniform int U;\n",
            Vertex("uniforms { int U; } vertexprogram {#uniforms\n#include \"lib.glsl\"\n}"));
  // Without an asset service the line goes.
  Assets = nullptr;
  // The include line is removed and "a" stays, with no exception from the missing service.
  EXPECT_EQ("a\n", Vertex("vertexprogram {#include \"lib.glsl\"\na\n}"));
}

TEST_F(ShaderTest, SelfInsertingProgramsStopWithAnError) {
  // In each case a program reaches itself twice per pass, so every pass puts two copies in place
  // of the references and the text grows until the size check raises.
  const char* Cases[] = {
      "uniforms { int U; } vertexprogram {#uniforms\n#vertexprogram\n#vertexprogram\n}",
      ("uniforms { int U; } vertexprogram {#uniforms\n#fragmentprogram\n#fragmentprogram\n}"
       "fragmentprogram {#vertexprogram\n}"),
      "sharedprogram {#vertexprogram\n#vertexprogram\n} vertexprogram {#sharedprogram\n}",
  };
  for (const char* Case : Cases) {
    SCOPED_TRACE(Case);
    try {
      TShader Shader(Case);
      ADD_FAILURE() << "no error";
    } catch (const EShaderSyntaxError& Error) {
      // The growth is reported as a syntax error with this exact text.
      EXPECT_STREQ("Program text too large", Error.what());
    }
  }
}

TEST_F(ShaderTest, ExpansionEndsWhenAPassChangesNothingOrAfter1024Passes) {
  // The two programs refer to each other, but nothing grows: the text settles.
  TShader Settled("uniforms { int U; } vertexprogram {#fragmentprogram\n} fragmentprogram {#vertexprogram\n}");
  // Each program ends up holding the other's reference line unresolved, and the shader is still
  // built without error.
  EXPECT_EQ("#vertexprogram\n", Settled.VertexSource);
  EXPECT_EQ("#vertexprogram\n", Settled.FragmentSource);
  // A file that includes itself adds one line on every pass, 1024 passes in all.
  MemoryAssets.Files["self.glsl"] = "x\n#include self.glsl\n";
  std::string Expected = "uniform int U;\n";
  // One "x" is added per pass; after 1024 passes expansion stops without an error, leaving the
  // last include line in place.
  for (int I = 0; I < 1024; I++) Expected += "x\n";
  EXPECT_EQ(Expected + "#include self.glsl\n",
            Vertex("uniforms { int U; } vertexprogram {#uniforms\n#include self.glsl\n}"));
  // Unmarked, it is inserted once.
  EXPECT_EQ("x\n#include self.glsl\n", Vertex("vertexprogram {#include self.glsl\n}"));
}

// ---------------------------------------------------------------------------
// Preprocessing

TEST_F(ShaderTest, OnlyADollarDirectiveBringsInTheDefines) {
  // With no defines passed, OPENGL and FULLGL are still set when the text is preprocessed; MINE is
  // set only when it is passed in.
  const std::string Probe =
      "vertexprogram {\n$ifdef OPENGL\ngl\n$endif\n$ifdef FULLGL\nfull\n$endif\n$ifdef MINE\nmine\n$endif\n}";
  struct TCase {
    std::string Text;
    TShaderDefines Defines;
    const char* Vertex;
  };
  const TCase Cases[] = {
      {Probe, {}, "gl\nfull\n"},
      {Probe, {"MINE"}, "gl\nfull\nmine\n"},
      {"$define X one\nvertexprogram {X\n}", {}, "one\n"},
      // Without a '$' the text is parsed as it stands and the defines are unused.
      {"vertexprogram {#ifdef MINE\nX\n#endif\n}", {"MINE"}, "#ifdef MINE\nX\n#endif\n"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Text);
    // The preprocessor leaves blank lines where its directives were.
    std::string Kept;
    // The second constructor argument carries the defines to the preprocessor.
    for (const std::string& Line : SplitText(TShader(Case.Text, Case.Defines).VertexSource))
      if (Line.find_first_not_of(" \t") != std::string::npos) Kept += Line + "\n";
    EXPECT_EQ(Case.Vertex, Kept);
  }
}

// ---------------------------------------------------------------------------
// Reference counts (the counting that needs no upload)

TEST_F(ShaderTest, ReferenceCountsStartOffAndCountOnlyWhenOn) {
  TShader Shader("vertexprogram {}");
  // A new shader starts at -1, and at -1 adding and releasing references leave the count
  // unchanged.
  EXPECT_EQ(-1, Shader.ReferenceCount);
  Shader.AddReference();
  Shader.ReleaseReference();
  EXPECT_EQ(-1, Shader.ReferenceCount);
  Shader.ResetReferenceCount();
  // After the reset to 0, a release stays at 0 instead of going negative.
  Shader.ReleaseReference();
  EXPECT_EQ(0, Shader.ReferenceCount);
  Shader.AddReference();
  Shader.AddReference();
  EXPECT_EQ(2, Shader.ReferenceCount);
  Shader.ReleaseReference();
  EXPECT_EQ(1, Shader.ReferenceCount);
  // The count goes from 1 to 0 here; a second call at 0 keeps it at 0.
  Shader.ReleaseAndUnload();  // reaching 0 unloads, which does nothing when not uploaded
  EXPECT_EQ(0, Shader.ReferenceCount);
  Shader.ReleaseAndUnload();
  EXPECT_EQ(0, Shader.ReferenceCount);
  // At 0 an upload is skipped, so nothing reaches GL here.
  Shader.Upload();
  EXPECT_FALSE(Shader.IsUploaded());
  Shader.MakePermanent();
  // Once the shader is made permanent, acquiring keeps the count at -1, and no program handle
  // exists afterwards.
  Shader.AcquireAndUpload();
  EXPECT_EQ(-1, Shader.ReferenceCount);
  EXPECT_EQ(ShaderNoHandle, Shader.ProgramHandle);
}

// ---------------------------------------------------------------------------
// Shader cache

const char* const CacheText = "uniforms { mat4 M; } vertexprogram {#uniforms\n}";

TEST_F(ShaderTest, TheCacheSharesByTextAndDefines) {
  TShaderCache Cache;
  // A new cache entry comes back with counting on at 0.
  TShader* First = Cache.GetShader(CacheText);
  EXPECT_EQ(0, First->ReferenceCount);
  First->AddReference();
  EXPECT_EQ(First, Cache.GetShader(CacheText));
  EXPECT_EQ(1, First->ReferenceCount);  // the cache takes no reference itself
  // Passing empty defines finds the same entry as passing none.
  EXPECT_EQ(First, Cache.GetShader(CacheText, {}));

  TShader* WithA = Cache.GetShader(CacheText, {"A"});
  TShader* WithAB = Cache.GetShader(CacheText, {"A", "B"});
  TShader* WithBA = Cache.GetShader(CacheText, {"B", "A"});
  // A list holding one empty name is a different key from no defines, and the order of defines
  // matters: {"A","B"} and {"B","A"} are separate shaders.
  TShader* WithEmpty = Cache.GetShader(CacheText, {""});
  const std::vector<TShader*> Distinct = {First, WithA, WithAB, WithBA, WithEmpty};
  for (size_t I = 0; I < Distinct.size(); I++)
    for (size_t J = I + 1; J < Distinct.size(); J++) EXPECT_NE(Distinct[I], Distinct[J]) << I << " " << J;
  EXPECT_EQ(WithAB, Cache.GetShader(CacheText, {"A", "B"}));
  // Other line breaks make another text.
  TShader* CRLF = Cache.GetShader("uniforms { mat4 M; } vertexprogram {#uniforms\r\n}");
  EXPECT_NE(First, CRLF);
  EXPECT_EQ("uniform mat4 M;\n", CRLF->VertexSource);

  // Entries keep the order in which they were created: First, WithA, WithAB, WithBA, WithEmpty and
  // then CRLF.
  ASSERT_EQ(6, Cache.Count());
  EXPECT_EQ(First, Cache[0]);
  EXPECT_EQ(WithEmpty, Cache[4]);
  EXPECT_EQ(CRLF, Cache[5]);
}

TEST_F(ShaderTest, ACacheErrorEntersNothing) {
  TShaderCache Cache;
  // Errors are not cached: the second request parses again and raises again.
  EXPECT_THROW(Cache.GetShader("uniforms { mat4 M }"), EShaderSyntaxError);
  EXPECT_THROW(Cache.GetShader("uniforms { mat4 M }"), EShaderSyntaxError);
  EXPECT_EQ(0, Cache.Count());
  // A shader that failed to parse stays off the resource list, too.
  EXPECT_EQ(nullptr, Service.First);
}

// A stream that reports its destruction.
class TWatchedStream : public TMemoryStream {
public:
  // Freed refers to the caller's flag, so the flag must outlive the stream.
  TWatchedStream(const std::string& Text, bool& Freed)
      : TMemoryStream(std::vector<uint8_t>(Text.begin(), Text.end())), Freed(Freed) {}
  ~TWatchedStream() override { Freed = true; }
  bool& Freed;
};

TEST_F(ShaderTest, StreamsAreReadWithTheirLineEndsMadeUniformAndFreedWhenAsked) {
  TShaderCache Cache;
  bool Freed = false;
  // With the second argument true the cache destroys the stream once it has been read.
  TShader* FromLF = Cache.GetShaderFromStream(new TWatchedStream("uniforms { mat4 M; }\nvertexprogram {#uniforms\n}", Freed), true);
  EXPECT_TRUE(Freed);
  for (const char* Variant : {"uniforms { mat4 M; }\r\nvertexprogram {#uniforms\r\n}\r\n",
                              "uniforms { mat4 M; }\rvertexprogram {#uniforms\r}"}) {
    SCOPED_TRACE(Variant);
    Freed = false;
    EXPECT_EQ(FromLF, Cache.GetShaderFromStream(new TWatchedStream(Variant, Freed), true));
    EXPECT_TRUE(Freed);
  }
  EXPECT_EQ(1, Cache.Count());
  EXPECT_EQ("uniform mat4 M;\n", FromLF->VertexSource);

  // Read from the current position; the caller keeps its stream.
  TWatchedStream Kept("junk{uniforms { mat4 M; }\nvertexprogram {#uniforms\n}", Freed);
  // Position 5 skips "junk{", so reading starts at the description itself.
  Kept.SetPosition(5);
  Freed = false;
  EXPECT_EQ(FromLF, Cache.GetShaderFromStream(&Kept, false));
  EXPECT_FALSE(Freed);

  // Freed also when the description is malformed.
  EXPECT_THROW(Cache.GetShaderFromStream(new TWatchedStream("uniforms { mat4 M }", Freed), true), EShaderSyntaxError);
  EXPECT_TRUE(Freed);
  // A null stream raises a plain Exception, and the count stays at 1.
  EXPECT_THROW(Cache.GetShaderFromStream(nullptr, true), Exception);
  EXPECT_EQ(1, Cache.Count());
}

TEST_F(ShaderTest, DestroyingTheCacheFreesEveryShaderWhateverItsCount) {
  {
    TShaderCache Cache;
    // One shader is left with a count of 1 and the other with 0; the cache's destructor must free
    // both.
    Cache.GetShader(CacheText)->AddReference();
    Cache.GetShader(CacheText, {"A"});
    int32_t Registered = 0;
    // The list is walked through each resource's Next link to count what is registered.
    for (TGraphicsResource* R = Service.First; R; R = R->Next) Registered++;
    EXPECT_EQ(2, Registered);
  }
  EXPECT_EQ(nullptr, Service.First);
  EXPECT_EQ(nullptr, Service.Last);
}

}  // namespace
