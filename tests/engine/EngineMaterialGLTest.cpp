// The game's own material library on Mesa under Xvfb: it parses, holds every
// material the renderer, the track, the ships and the particles ask for, and
// each material goes through use count, prepare and upload with every shader
// compiling and linking and every uniform and sampler it declares resolving
// to a location. The texture materials the track and the models derive from
// their bases (with glow companions) do the same.
#include "engine/EngineMaterial.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/EngineCore.h"
#include "graphics/BrixShader.h"
#include "graphics/BrixTexture.h"
#include "tests/GLTestContext.h"
#include "tests/TextureTestImages.h"
#include "tests/engine/EngineTestSupport.h"

namespace {

const bool ContextInstalled = InstallGLTestContext();

const char* const GameMaterials[] = {
    "default",          "trackmap_default",  "trackmap_depth",         "trackmap_glow",
    "model_default",    "model_depth",       "model_shadowmap",        "model_glow",
    "skybox_equirectangularmap",             "particle_engine",        "particle_engine_glow",
    "shadow_default",   "glow_blur",         "glow_blur_linear",       "depthoffield_downsample",
    "depthoffield_blur", "depthoffield_blur_linear",                   "antialiasing_fxaa",
    "combine_default",
};

// Every pass has a linked shader; every uniform and sampler of the pass and
// every uniform the shader declares has a location.
void ExpectReady(const TEngineMaterial& Material) {
  SCOPED_TRACE(Material.Name);
  ASSERT_GT(Material.Count(), 0);
  for (const auto& Pass : Material.Passes) {
    ASSERT_NE(nullptr, Pass->Shader) << Pass->ShaderName;
    EXPECT_TRUE(Pass->Shader->IsUploaded());
    EXPECT_NE(ShaderNoHandle, Pass->Shader->ProgramHandle);
    EXPECT_NE(nullptr, Pass->AttributePosition);
    for (const TShaderUniform& Uniform : Pass->Shader->Uniforms)
      EXPECT_GE(Uniform.Location, 0) << Pass->ShaderName << " declares " << Uniform.Name << " but does not use it";
    for (const auto& Uniform : Pass->Uniforms.Items) {
      ASSERT_NE(nullptr, Uniform->ShaderUniform) << Uniform->Name << " is not in " << Pass->ShaderName;
      EXPECT_GE(Uniform->ShaderUniform->Location, 0) << Uniform->Name;
      EXPECT_NE(mucLiteral, Uniform->Code) << Uniform->Name << " would never be sent";
    }
    for (const auto& Sampler : Pass->Samplers.Items) {
      ASSERT_NE(nullptr, Sampler->ShaderUniform) << Sampler->Name << " is not in " << Pass->ShaderName;
      EXPECT_GE(Sampler->ShaderUniform->Location, 0) << Sampler->Name;
      EXPECT_GE(Sampler->ShaderUniform->DataType, 10) << Sampler->Name << " is no sampler in the shader";
    }
    // Attributes sit at the engine vertex's locations.
    const std::pair<TShaderAttribute*, int32_t> Attributes[] = {
        {Pass->AttributePosition, 0}, {Pass->AttributeTangentSpace, 1}, {Pass->AttributeColor, 2},
        {Pass->AttributeTexCoord, 3}, {Pass->AttributeLightMapTexCoord, 4}};
    for (const auto& [Attribute, Location] : Attributes)
      if (Attribute) {
        EXPECT_EQ(Location, Attribute->Location) << Attribute->Name;
      }
  }
}

TEST(EngineMaterialGL, TheGamesLibraryCompilesLinksAndResolvesEverything) {
  TBuiltAssets Files;
  TEngine Engine;
  TEngineMaterials& Materials = *Engine.Materials;
  for (const char* Name : GameMaterials) ASSERT_NE(nullptr, Materials.Find(Name)) << Name;
  for (const auto& Material : Materials.Items) {
    Material->IncUseCount();
    Material->Prepare();
  }
  Engine.Upload();
  for (const auto& Material : Materials.Items) ExpectReady(*Material);
  // Unloading and uploading again rebuilds every program.
  Engine.Unload();
  for (const auto& Material : Materials.Items)
    for (const auto& Pass : Material->Passes) EXPECT_FALSE(Pass->Shader->IsUploaded()) << Material->Name;
  Engine.Upload();
  for (const auto& Material : Materials.Items) ExpectReady(*Material);
}

TEST(EngineMaterialGL, LinkedMaterialsOfTheBasesAreWhatTheRendererNeeds) {
  TBuiltAssets Files;
  TEngine Engine;
  const TEngineMaterials& Materials = *Engine.Materials;
  const auto Named = [&](const char* Name) { return Materials.Find(Name); };
  EXPECT_EQ(Named("trackmap_depth"), Named("trackmap_default")->DepthMaterial);
  EXPECT_EQ(Named("trackmap_glow"), Named("trackmap_default")->GlowMaterial);
  EXPECT_EQ(Named("model_depth"), Named("model_default")->DepthMaterial);
  EXPECT_EQ(Named("model_shadowmap"), Named("model_default")->ShadowMapMaterial);
  EXPECT_EQ(Named("model_glow"), Named("model_default")->GlowMaterial);
  EXPECT_EQ(Named("particle_engine_glow"), Named("particle_engine")->GlowMaterial);
  EXPECT_EQ(mskSky, Named("skybox_equirectangularmap")->SortKey);
  EXPECT_EQ(mskParticles, Named("particle_engine")->SortKey);
  EXPECT_TRUE(Named("particle_engine")->Passes[0]->RenderState.Blend);
  // The samplers the loaders bind their images to.
  EXPECT_NE(nullptr, Named("trackmap_default")->FindPass(0)->Samplers.Find("uTexDiffuse"));
  EXPECT_NE(nullptr, Named("trackmap_glow")->FindPass(0)->Samplers.Find("uTexDiffuse"));
  EXPECT_NE(nullptr, Named("model_default")->FindPass(0)->Samplers.Find("uTexDiffuse"));
  EXPECT_NE(nullptr, Named("model_glow")->FindPass(0)->Samplers.Find("uTexDiffuse"));
  EXPECT_NE(nullptr, Named("skybox_equirectangularmap")->FindPass(0)->Samplers.Find("uTexSkyBox"));
  EXPECT_EQ(mssLightMap, Named("trackmap_default")->FindPass(0)->Samplers.Find("uTexLightMap")->Source);
}

// The track's road texture with a glow image, its wall texture without, a
// model texture and the sky image: derived, prepared with their images
// loaded, uploaded.
TEST(EngineMaterialGL, DerivedTextureMaterialsLoadTheirImages) {
  TBuiltAssets Built;
  TEngine Engine;
  TInstalledAssets<TTestAssets> Files;
  for (const auto& Entry : std::filesystem::recursive_directory_iterator(TestBinaryDir() / "assets" / "shaders"))
    Files.Service.Files["shaders/" + Entry.path().filename().string()] = ReadTestFile(Entry.path());
  const std::vector<uint8_t> Image = MakeTGA(4, 4, OpaqueTestPixels(4, 4, 7));
  for (const char* Name : {"tracks/road.tga", "tracks/road_glow.tga", "tracks/wall.tga", "ships/hull.tga",
                           "sky/moon_equirectangularmap.tga"})
    Files.Service.Files[Name] = Image;
  TEngineMaterials& Materials = *Engine.Materials;
  TEngineMaterial* Road = Materials.GetTextureMaterial("tracks/road", "tracks/road.tga", Materials.Find("trackmap_default"), "uTexDiffuse");
  TEngineMaterial* Wall = Materials.GetTextureMaterial("tracks/wall", "tracks/wall.tga", Materials.Find("trackmap_default"), "uTexDiffuse");
  TEngineMaterial* Hull = Materials.GetTextureMaterial("ships/hull", "ships/hull.tga", Materials.Find("model_default"), "uTexDiffuse");
  TEngineMaterial* Sky = Materials.GetTextureMaterial("sky/moon", "sky/moon_equirectangularmap.tga",
                                                      Materials.Find("skybox_equirectangularmap"), "uTexSkyBox");
  ASSERT_NE(nullptr, Materials.Find("tracks/road_glow"));
  EXPECT_EQ(nullptr, Materials.Find("tracks/wall_glow"));
  Materials.SortBySortKey();
  Materials.Link();
  EXPECT_EQ(Materials.Find("tracks/road_glow"), Road->GlowMaterial);
  EXPECT_EQ(Materials.Find("trackmap_glow"), Wall->GlowMaterial) << "bound to the base's glow material by name";
  for (TEngineMaterial* Material : {Road, Wall, Hull, Sky}) {
    Material->IncUseCount();
    Material->Prepare();
  }
  Engine.Upload();
  for (TEngineMaterial* Material : {Road, Wall, Hull, Sky, Materials.Find("tracks/road_glow")}) {
    ExpectReady(*Material);
    TEngineMaterialPassSampler* Sampler = Material->FindPass(0)->Samplers.Find(Material == Sky ? "uTexSkyBox" : "uTexDiffuse");
    ASSERT_EQ(1u, Sampler->Textures.size()) << Material->Name;
    ASSERT_NE(nullptr, Sampler->Textures[0]) << Material->Name;
    EXPECT_TRUE(Sampler->Textures[0]->IsUploaded()) << Material->Name;
  }
  // One texture per file: the road's two materials and the wall share none,
  // the same file is one texture.
  EXPECT_NE(Road->FindPass(0)->Samplers.Find("uTexDiffuse")->Textures[0],
            Materials.Find("tracks/road_glow")->FindPass(0)->Samplers.Find("uTexDiffuse")->Textures[0]);
}

}  // namespace
