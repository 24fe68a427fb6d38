// Material objects without GL: use counts along the links, preparation
// (shaders and textures through the caches, names resolved), ordering,
// linking with its cycle check, copies, and the texture materials the
// loaders derive.
#include "engine/EngineMaterial.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "graphics/BrixShader.h"
#include "graphics/BrixTexture.h"
#include "tests/TextureTestImages.h"
#include "tests/engine/EngineTestSupport.h"

namespace {

// A library parsed from text, with a graphics service and memory assets.
class EngineMaterial : public ::testing::Test {
protected:
  // Same order the tests depend on: parse the text, sort the materials by sort key, then Link,
  // which turns the link names (depthMaterial, glowMaterial and the rest) into pointers. Without
  // Link those pointers stay null, as PropertiesAndLinkNames shows.
  void Load(const std::string& Text) {
    Materials.Parse(Text);
    Materials.SortBySortKey();
    Materials.Link();
  }
  // Null when no material has that name. Tests that rely on a result check it with ASSERT_NE
  // first, as for "a/b_glow".
  TEngineMaterial* Named(const std::string& Name) { return Materials.Find(Name); }

  TTestGraphicsService GraphicsService;
  // Memory file service. Tests add files through Files.Service.Add or Files.Service.Files, and
  // read Files.Service.Opened to see which names Prepare tried to open.
  TInstalledAssets<TTestAssets> Files;
  // Declared after both services, so by C++ member order it is destroyed before them.
  TEngineMaterials Materials;
};

// "m" links three real materials. "none" names no material in the library, so Link leaves
// ZPrePassMaterial null, and use counts never reach it.
const char* const LinkedLibrary = R"(
  material "depth" { }
  material "shadow" { }
  material "glow" { }
  material "m" { depthMaterial = "depth"; shadowMapMaterial = "shadow"; glowMaterial = "glow"; zPrePassMaterial = "none"; }
)";

TEST_F(EngineMaterial, UseCountsFollowTheLinks) {
  Load(LinkedLibrary);
  TEngineMaterial* M = Named("m");
  EXPECT_EQ(nullptr, M->ZPrePassMaterial) << "a name that names no material links nothing";
  // Each increment of "m" also increments every linked material. After two calls "m", "depth",
  // "shadow" and "glow" all stand at 2.
  M->IncUseCount();
  M->IncUseCount();
  for (const char* Name : {"m", "depth", "shadow", "glow"}) EXPECT_EQ(2, Named(Name)->UseCount) << Name;
  // "glow" gets one count of its own. After m's two decrements the others return to 0, while glow
  // stays at 2 + 1 - 2 = 1.
  Named("glow")->IncUseCount();
  M->DecUseCount();
  M->DecUseCount();
  for (const char* Name : {"m", "depth", "shadow"}) EXPECT_EQ(0, Named(Name)->UseCount) << Name;
  EXPECT_EQ(1, Named("glow")->UseCount);
  // At 0 nothing changes, the links neither.
  M->DecUseCount();
  EXPECT_EQ(0, M->UseCount);
  EXPECT_EQ(1, Named("glow")->UseCount);
  // A negative count stops counting.
  M->UseCount = -1;
  M->IncUseCount();
  EXPECT_EQ(-1, M->UseCount);
  EXPECT_EQ(1, Named("glow")->UseCount);
}

// Shader description shared by the Prepare tests. It declares three attributes with locations and
// three uniforms, which the tests later find by name in the prepared shader. The two #-lines mark
// where the declarations go in each program.
const char* const ShaderText = R"(
attributes { float[3] aPosition = 0; byte[4] aColor = 2; float[2] aTexCoord = 3; }
uniforms { mat4 uMatrix; vec4 uTint; sampler2D uTexDiffuse; }
vertexprogram {
#version 120
#attributes
#uniforms
void main() { gl_Position = uMatrix * vec4(aPosition, 1.0); }
}
fragmentprogram {
#version 120
#uniforms
void main() { gl_FragColor = texture2D(uTexDiffuse, vec2(0.5)) * uTint; }
}
)";

TEST_F(EngineMaterial, PrepareOnlyWhileInUseAndNotThroughUnusedLinks) {
  Files.Service.Add("s.shader", ShaderText);
  Load(R"(
    material "glow" { pass [0] = "s.shader" { } }
    material "m" { glowMaterial = "glow"; pass [0] = "s.shader" { } }
  )");
  // "glow" is in use, but "m" is not. Preparing "m" must neither load m's shader nor reach glow
  // through m's glow link, so no file is opened at all.
  Named("glow")->IncUseCount();
  Named("m")->Prepare();
  EXPECT_EQ(nullptr, Named("m")->FindPass(0)->Shader);
  EXPECT_EQ(nullptr, Named("glow")->FindPass(0)->Shader) << "a material not in use prepares nothing, its links neither";
  EXPECT_TRUE(Files.Service.Opened.empty());
  Named("m")->IncUseCount();
  // Now "m" counts, and Prepare follows the glow link too, so both passes get a shader.
  Named("m")->Prepare();
  EXPECT_NE(nullptr, Named("m")->FindPass(0)->Shader);
  EXPECT_NE(nullptr, Named("glow")->FindPass(0)->Shader);
  // Both passes name "s.shader". The cache returns one shader object, which holds one reference
  // for each pass that asked for it: 2.
  EXPECT_EQ(Named("m")->FindPass(0)->Shader, Named("glow")->FindPass(0)->Shader) << "one text, one shader";
  EXPECT_EQ(2, Named("m")->FindPass(0)->Shader->ReferenceCount) << "one reference per prepared pass";
}

TEST_F(EngineMaterial, PrepareResolvesUniformsSamplersAndAttributes) {
  Files.Service.Add("s.shader", ShaderText);
  // A real 2x2 TGA image. "absent.tga" is never added, so opening it fails.
  Files.Service.Files["t.tga"] = MakeTGA(2, 2, OpaqueTestPixels(2, 2, 1));
  Load(R"(
    material "m" { pass [0] = "s.shader" {
      uniforms { vec4 uTint = COLOR; mat4 uMatrix = MODEL_VIEW_PROJECTION_MATRIX; float uMissing = GAME_TIME; }
      sampler2D uTexDiffuse { source = "t.tga"; source = "absent.tga"; }
      sampler2D uUnknown { source = "t.tga"; }
      defines { A }
    } }
  )");
  TEngineMaterial* M = Named("m");
  M->IncUseCount();
  M->Prepare();
  const TEngineMaterialPass& Pass = *M->FindPass(0);
  ASSERT_NE(nullptr, Pass.Shader);
  // Position of a uniform in the prepared shader's list, or -1 when the shader does not declare
  // it. This is what Prepare must have stored in each pass uniform's ShaderUniformIndex.
  const auto IndexOf = [&](const std::string& Name) {
    for (size_t i = 0; i < Pass.Shader->Uniforms.size(); ++i)
      if (Pass.Shader->Uniforms[i].Name == Name) return int32_t(i);
    return int32_t(-1);
  };
  EXPECT_EQ(IndexOf("uTint"), Pass.Uniforms.Find("uTint")->ShaderUniformIndex);
  EXPECT_EQ(&Pass.Shader->Uniforms[size_t(IndexOf("uTint"))], Pass.Uniforms.Find("uTint")->ShaderUniform);
  EXPECT_EQ(IndexOf("uMatrix"), Pass.Uniforms.Find("uMatrix")->ShaderUniformIndex);
  // The material declares "uMissing", but the shader does not. Its index stays -1 and its pointer
  // stays null instead of failing Prepare.
  EXPECT_EQ(-1, Pass.Uniforms.Find("uMissing")->ShaderUniformIndex);
  EXPECT_EQ(nullptr, Pass.Uniforms.Find("uMissing")->ShaderUniform);
  const TEngineMaterialPassSampler& Diffuse = *Pass.Samplers.Find("uTexDiffuse");
  EXPECT_EQ(IndexOf("uTexDiffuse"), Diffuse.ShaderUniformIndex);
  // One texture slot per source, in source order. The second source fails to open, so only slot 0
  // holds a texture.
  ASSERT_EQ(2u, Diffuse.Textures.size());
  ASSERT_NE(nullptr, Diffuse.Textures[0]);
  EXPECT_EQ(nullptr, Diffuse.Textures[1]) << "a file that does not open leaves no texture";
  // "uUnknown" is not a shader uniform, yet its texture is still loaded. The cache hands it the
  // same object as uTexDiffuse, so that texture carries two references.
  EXPECT_EQ(-1, Pass.Samplers.Find("uUnknown")->ShaderUniformIndex);
  EXPECT_EQ(Diffuse.Textures[0], Pass.Samplers.Find("uUnknown")->Textures[0]) << "one file, one texture";
  EXPECT_EQ(2, Diffuse.Textures[0]->ReferenceCount) << "a reference per sampler that loaded it";
  EXPECT_EQ(Pass.Shader->FindAttribute("aPosition"), Pass.AttributePosition);
  EXPECT_EQ(Pass.Shader->FindAttribute("aColor"), Pass.AttributeColor);
  EXPECT_EQ(Pass.Shader->FindAttribute("aTexCoord"), Pass.AttributeTexCoord);
  // ShaderText declares no tangent-space, light-map or middle attribute, so these three stay null.
  EXPECT_EQ(nullptr, Pass.AttributeTangentSpace);
  EXPECT_EQ(nullptr, Pass.AttributeLightMapTexCoord);
  EXPECT_EQ(nullptr, Pass.AttributeMiddle);
}

TEST_F(EngineMaterial, AMissingShaderFileLeavesThePassWithoutAShaderAndIsNotedOnce) {
  Load(R"(material "m" { pass [0] = "nowhere.shader" { uniforms { vec4 u = COLOR; } } }
          material "n" { pass [0] = "nowhere.shader" { } })");
  Named("m")->IncUseCount();
  Named("m")->Prepare();
  EXPECT_EQ(nullptr, Named("m")->FindPass(0)->Shader);
  // Without a shader there is nothing to resolve against, so the uniform keeps index -1.
  EXPECT_EQ(-1, Named("m")->FindPass(0)->Uniforms.Find("u")->ShaderUniformIndex);
  Named("n")->IncUseCount();
  Named("n")->Prepare();
  // "n" names the same missing file. The library records each missing file name only once.
  EXPECT_EQ(std::vector<std::string>{"nowhere.shader"}, Materials.MissingShaderFiles);
}

TEST_F(EngineMaterial, ABrokenShaderDescriptionReachesTheCallerNamingTheFile) {
  // The description declares float[9] for an attribute. Prepare must turn the resulting error into
  // one whose message starts with the file name.
  Files.Service.Add("bad.shader", "attributes { float[9] aPosition; }");
  Load(R"(material "m" { pass [0] = "bad.shader" { } })");
  Named("m")->IncUseCount();
  try {
    Named("m")->Prepare();
    ADD_FAILURE() << "no error";
  } catch (const EShaderSyntaxError& Error) {
    // rfind with position 0 returns 0 only when the message begins with the quoted name followed
    // by ": ".
    EXPECT_EQ(0u, std::string(Error.what()).rfind("\"bad.shader\": ", 0)) << Error.what();
  }
}

TEST_F(EngineMaterial, MaterialsAskedForByNameAndMissingAreNotedOnceWithTheirStandIn) {
  Load(R"(material "post" { } material "base" { })");
  EXPECT_EQ(Named("post"), Materials.FindNeeded("post"));
  EXPECT_EQ(Named("base"), Materials.FindBase("base"));
  EXPECT_EQ(nullptr, Materials.FindNeeded("gone"));
  EXPECT_EQ(nullptr, Materials.FindBase("gone too"));
  // A second request for "gone" adds no second entry to MissingNames.
  EXPECT_EQ(nullptr, Materials.FindNeeded("gone"));
  EXPECT_EQ((std::vector<std::string>{"gone", "gone too"}), Materials.MissingNames);
  EXPECT_TRUE(Materials.StandIns.empty());
  // With "default" in the library a missing base has a stand-in; a needed
  // material has none.
  Load(R"(material "default" { })");
  EXPECT_EQ(nullptr, Materials.FindBase("model base"));
  // FindBase still returns null, but with "default" present it records the pair ("model base",
  // "default") once, however often it is asked.
  EXPECT_EQ(nullptr, Materials.FindBase("model base"));
  // FindNeeded only appends to MissingNames. It adds no pair to StandIns.
  EXPECT_EQ(nullptr, Materials.FindNeeded("exhaust"));
  EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"model base", "default"}}), Materials.StandIns);
  EXPECT_EQ((std::vector<std::string>{"gone", "gone too", "exhaust"}), Materials.MissingNames);
}

TEST_F(EngineMaterial, CubeMapsOpenTheirSixFaces) {
  const std::vector<uint8_t> Face = MakeTGA(2, 2, OpaqueTestPixels(2, 2, 3));
  // Sky faces are written as .tga files. Sea faces are written as .png files inside the folder
  // "dir.v2", whose point is not an extension.
  for (const char* Suffix : {"_xpos", "_xneg", "_ypos", "_yneg", "_zpos", "_zneg"}) {
    Files.Service.Files[std::string("sky") + Suffix + ".tga"] = Face;
    Files.Service.Files[std::string("dir.v2/sea") + Suffix + ".png"] = MakePNG(2, 2, OpaqueTestPixels(2, 2, 3));
  }
  Load(R"(material "m" { pass [0] {
    samplerCube uSky { source = "sky.tga"; }
    samplerCube uSea { source = "dir.v2/sea"; }
    samplerCube uPartial { source = "sky.png"; }
    sampler3D uGrid { source = "sky.tga"; }
  } })");
  Named("m")->IncUseCount();
  Named("m")->Prepare();
  const TEngineMaterialPassSamplers& Samplers = Named("m")->FindPass(0)->Samplers;
  ASSERT_NE(nullptr, Samplers.Find("uSky")->Textures[0]);
  EXPECT_EQ(TextureKindCubeMap, Samplers.Find("uSky")->Textures[0]->Kind);
  ASSERT_NE(nullptr, Samplers.Find("uSea")->Textures[0]) << "no extension: .png (a point in a folder is none)";
  EXPECT_EQ(nullptr, Samplers.Find("uPartial")->Textures[0]) << "faces missing";
  EXPECT_EQ(nullptr, Samplers.Find("uGrid")->Textures[0]) << "no 3D texture comes from files";
  const std::vector<std::string>& Opened = Files.Service.Opened;
  // For the sea only the first and last faces are checked by name. The full sky set shows that the
  // six suffixes are tried in this order.
  for (const char* Name : {"sky_xpos.tga", "sky_xneg.tga", "sky_ypos.tga", "sky_yneg.tga", "sky_zpos.tga",
                           "sky_zneg.tga", "dir.v2/sea_xpos.png", "dir.v2/sea_zneg.png", "sky_xpos.png"})
    EXPECT_NE(Opened.end(), std::find(Opened.begin(), Opened.end(), Name)) << Name;
}

TEST_F(EngineMaterial, SortingIsStableAndCoversEveryItem) {
  const struct {
    std::vector<int32_t> Keys;
    std::vector<const char*> Order;
  } Cases[] = {
      {{3, 1, 2}, {"b", "c", "a"}},
      {{}, {}},
      {{5}, {"a"}},
      {{1, 0, 1, 0}, {"b", "d", "a", "c"}},
      {{2, 2, 1}, {"c", "a", "b"}},
      {{9, 8, 7, 6, 5}, {"e", "d", "c", "b", "a"}},
  };
  for (const auto& Case : Cases) {
    TEngineMaterials Library;
    for (size_t i = 0; i < Case.Keys.size(); ++i) Library.Add(std::string(1, char('a' + i)))->SortKey = Case.Keys[i];
    Library.SortBySortKey();
    Library.Link();
    ASSERT_EQ(int32_t(Case.Order.size()), Library.Count());
    for (int32_t i = 0; i < Library.Count(); ++i) {
      EXPECT_EQ(Case.Order[size_t(i)], Library[i]->Name) << i;
      // After sorting and Link, each material's Index equals its new position in the library.
      EXPECT_EQ(i, Library[i]->Index);
    }
  }
  // Passes by index, stable for equal indices.
  TEngineMaterials Library;
  TEngineMaterial* M = Library.Add("m");
  const int32_t Indices[] = {2, 0, 2, 1};
  // Pass indices {2, 0, 2, 1}, with shader names "0" to "3" recording the order of addition.
  // Sorted: index 0 ("1"), index 1 ("3"), then index 2 as "0" before "2", because the sort is
  // stable.
  for (int32_t i = 0; i < 4; ++i) M->AddPass(Indices[i])->ShaderName = std::to_string(i);
  M->SortPasses();
  const char* const Expected[] = {"1", "3", "0", "2"};
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(Expected[i], (*M)[i]->ShaderName);
}

TEST_F(EngineMaterial, LinkRefusesCycles) {
  const struct {
    const char* What;
    const char* Text;
    bool Cycle;
  } Cases[] = {
      {"self", R"(material "a" { glowMaterial = "a"; })", true},
      {"two through different links", R"(material "a" { depthMaterial = "b"; } material "b" { zPrePassMaterial = "a"; })", true},
      {"three", R"(material "a" { glowMaterial = "b"; } material "b" { glowMaterial = "c"; } material "c" { shadowMapMaterial = "a"; })", true},
      {"shared target, no cycle", R"(material "a" { depthMaterial = "c"; glowMaterial = "b"; } material "b" { depthMaterial = "c"; } material "c" { })", false},
      {"chain", R"(material "a" { glowMaterial = "b"; } material "b" { glowMaterial = "c"; } material "c" { })", false},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.What);
    TEngineMaterials Library;
    Library.Parse(Case.Text);
    if (!Case.Cycle) {
      // Without a cycle, Link succeeds, and IncUseCount on "a" ends after walking the links,
      // leaving a's own count at 1.
      Library.Link();
      Library.Find("a")->IncUseCount();
      EXPECT_EQ(1, Library.Find("a")->UseCount);
      continue;
    }
    try {
      // On a cycle, Link throws before it sets any pointer. The loop below checks that every link
      // of every material is still null.
      Library.Link();
      ADD_FAILURE() << "no error";
    } catch (const EMaterialSyntaxError& Error) {
      EXPECT_EQ(std::string("Material links form a cycle"), Error.what());
    }
    for (const auto& Material : Library.Items)
      for (TEngineMaterial* Link : Material->Links()) EXPECT_EQ(nullptr, Link) << "links stay as they were";
    // The names still form a cycle, but the pointers are null, so the count does not walk any
    // link.
    Library.Find("a")->IncUseCount();  // ends
  }
  // A long chain is walked without deep recursion in the check.
  TEngineMaterials Long;
  // 20000 materials, each glowing into the next; the last one has an empty name and so links
  // nothing. This checks that Link finishes and resolves the chain.
  for (int i = 0; i < 20000; ++i) Long.Add("m" + std::to_string(i))->GlowMaterialName = i + 1 < 20000 ? "m" + std::to_string(i + 1) : "";
  Long.Link();
  EXPECT_EQ(Long.Find("m1"), Long.Find("m0")->GlowMaterial);
}

TEST_F(EngineMaterial, CopiesAreDeep) {
  Files.Service.Add("s.shader", ShaderText);
  Load(R"(material "glow" { }
    material "base" { sortKey = 3; sortOrder = BACK_TO_FRONT; glowMaterial = "glow";
      pass [1] = "s.shader" { uniforms { vec4 uTint = (1, 2, 3, 4); } sampler2D uTexDiffuse { source = "x.tga"; wrapS = REPEAT; } renderState { blend = yes; } }
      pass [0] = "s.shader" { defines { D } }
    })");
  TEngineMaterial* Base = Named("base");
  Base->IncUseCount();
  Base->Prepare();
  TEngineMaterial* Copy = Materials.Add("copy");
  // CopyFrom takes the name, sort settings, link pointers and names, and deep copies of the
  // passes. It does not take the use count, and it resets the per-shader state: shader, uniform
  // indices and textures.
  Copy->CopyFrom(*Base);
  EXPECT_EQ("base", Copy->Name) << "the name is copied; the library's creator sets its own";
  EXPECT_EQ(3, Copy->SortKey);
  EXPECT_EQ(msoBackToFront, Copy->SortOrder);
  EXPECT_EQ(Named("glow"), Copy->GlowMaterial);
  EXPECT_EQ("glow", Copy->GlowMaterialName);
  EXPECT_EQ(0, Copy->UseCount);
  ASSERT_EQ(2, Copy->Count());
  // Load sorted the base's passes, so the copy keeps pass [0] first, even though the text lists
  // [1] before it.
  EXPECT_EQ(0, (*Copy)[0]->Index);
  EXPECT_EQ(std::vector<std::string>{"D"}, (*Copy)[0]->Defines);
  const TEngineMaterialPass& Pass = *Copy->FindPass(1);
  EXPECT_NE(Base->FindPass(1), &Pass);
  EXPECT_EQ(nullptr, Pass.Shader) << "Prepare sets the shader";
  EXPECT_EQ(4.0f, Pass.Uniforms.Find("uTint")->FloatValues[3]);
  EXPECT_EQ(-1, Pass.Uniforms.Find("uTint")->ShaderUniformIndex);
  const TEngineMaterialPassSampler& Sampler = *Pass.Samplers.Find("uTexDiffuse");
  // Each copied sampler points back at the copy's own sampler collection, not at the base's.
  EXPECT_EQ(&Pass.Samplers, Sampler.Samplers);
  EXPECT_EQ(0x2901u, Sampler.WrapS);
  EXPECT_EQ(std::vector<std::string>{"x.tga"}, Sampler.Sources);
  // One texture slot per source. In the copy that slot is null.
  EXPECT_EQ(std::vector<TTexture*>{nullptr}, Sampler.Textures);
  EXPECT_TRUE(Pass.RenderState.Blend);
  // Changing the copy leaves the base alone.
  Copy->FindPass(1)->Uniforms.Find("uTint")->FloatValues[3] = 9;
  EXPECT_EQ(4.0f, Base->FindPass(1)->Uniforms.Find("uTint")->FloatValues[3]);
}

TEST_F(EngineMaterial, LookupsOfPassesAndUniforms) {
  Load(R"(material "m" { pass [1] { uniforms { float a = 1.0; float b = 2.0; } } pass [2] { } })");
  TEngineMaterial* M = Named("m");
  EXPECT_EQ(nullptr, M->FindPass(0));
  EXPECT_EQ(2, M->FindPass(2)->Index);
  // A uniform missing from the name map is still found by its name.
  TEngineMaterialPassUniforms& Uniforms = M->FindPass(1)->Uniforms;
  Uniforms.NameMap.Delete("b");
  ASSERT_NE(nullptr, Uniforms.Find("b"));
  EXPECT_EQ(2.0f, Uniforms.Find("b")->FloatValues[0]);
  EXPECT_EQ(nullptr, Uniforms.Find("c"));
}

TEST_F(EngineMaterial, TextureMaterialsAreDerivedOnceWithTheirGlowCompanion) {
  // Only the existence of the glow image is checked here, so an empty file is enough.
  Files.Service.Files["a/b_glow.png"] = {};
  Load(R"(
    material "glowbase" { pass [0] { sampler2D uTexDiffuse { } } }
    material "trackbase" { sortKey = 2; glowMaterial = "glowbase"; pass [0] { sampler2D uTexDiffuse { wrapS = REPEAT; } } }
    material "default" { pass [0] { sampler2D uTexDiffuse { } sampler2D uOther { } } }
  )");
  TEngineMaterial* Base = Named("trackbase");
  const int32_t Before = Materials.Count();
  // The call derives "a/b" from "trackbase". Because "a/b_glow.png" exists, it also derives a glow
  // companion, so two materials are appended.
  TEngineMaterial* Glowing = Materials.GetTextureMaterial("a/b", "a/b.png", Base, "uTexDiffuse");
  ASSERT_EQ(Before + 2, Materials.Count());
  EXPECT_EQ("a/b", Glowing->Name);
  // Derived materials go to the end of the library, so the first one takes the old count as its
  // index.
  EXPECT_EQ(Before, Glowing->Index);
  EXPECT_EQ(Base, Glowing->BaseMaterial);
  EXPECT_EQ(2, Glowing->SortKey);
  const TEngineMaterialPassSampler& Diffuse = *Glowing->FindPass(0)->Samplers.Find("uTexDiffuse");
  EXPECT_EQ(mssFile, Diffuse.Source);
  EXPECT_EQ(std::vector<std::string>{"a/b.png"}, Diffuse.Sources);
  // Sort key and sampler settings come from the base. Only the named sampler's source is replaced
  // by the file.
  EXPECT_EQ(0x2901u, Diffuse.WrapS);
  TEngineMaterial* Companion = Named("a/b_glow");
  ASSERT_NE(nullptr, Companion);
  EXPECT_EQ(Companion, Glowing->GlowMaterial);
  EXPECT_EQ("a/b_glow", Glowing->GlowMaterialName);
  // The companion is built from the base's glow material, with its own "_glow" file. The glow base
  // itself keeps its empty sources.
  EXPECT_EQ(Named("glowbase"), Companion->BaseMaterial);
  EXPECT_EQ(std::vector<std::string>{"a/b_glow.png"}, Companion->FindPass(0)->Samplers.Find("uTexDiffuse")->Sources);
  EXPECT_TRUE(Named("glowbase")->FindPass(0)->Samplers.Find("uTexDiffuse")->Sources.empty()) << "the base is untouched";
  // Taking it into use counts the companion too.
  Glowing->IncUseCount();
  EXPECT_EQ(1, Companion->UseCount);

  // The same name again: the same material, whatever the file.
  EXPECT_EQ(Glowing, Materials.GetTextureMaterial("a/b", "other.png", nullptr, "uOther"));
  EXPECT_EQ(Before + 2, Materials.Count());
  EXPECT_EQ(std::vector<std::string>{"a/b.png"}, Diffuse.Sources);

  // Without a glow image: one material, linked to the base's glow material
  // by name at the next Link.
  TEngineMaterial* Plain = Materials.GetTextureMaterial("c", "c.png", Base, "uTexDiffuse");
  EXPECT_EQ(Before + 3, Materials.Count());
  EXPECT_EQ(nullptr, Plain->GlowMaterial);
  EXPECT_EQ("glowbase", Plain->GlowMaterialName);
  Materials.Link();
  EXPECT_EQ(Named("glowbase"), Plain->GlowMaterial);

  // No base: "default"; a sampler the base lacks is left alone.
  TEngineMaterial* Fallback = Materials.GetTextureMaterial("d", "d.png", nullptr, "uOther");
  EXPECT_EQ(Named("default"), Fallback->BaseMaterial);
  EXPECT_EQ(std::vector<std::string>{"d.png"}, Fallback->FindPass(0)->Samplers.Find("uOther")->Sources);
  EXPECT_TRUE(Fallback->FindPass(0)->Samplers.Find("uTexDiffuse")->Sources.empty());
}

TEST_F(EngineMaterial, TextureMaterialWithoutAnyBaseHasNoPasses) {
  Load(R"(material "other" { pass [0] { } })");
  // There is no "default" and no base, so the material is still added, but with no passes.
  TEngineMaterial* Material = Materials.GetTextureMaterial("x", "x.png", nullptr, "uTexDiffuse");
  EXPECT_EQ(0, Material->Count());
  EXPECT_EQ(nullptr, Material->BaseMaterial);
  EXPECT_EQ(2, Materials.Count());
}

}  // namespace
