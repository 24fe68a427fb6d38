// The engine object without GL: what construction makes (in order, on any
// thread), that its material library is loaded, sorted and linked, and that
// a failing step frees what was made before it and leaves nothing
// registered (the sanitizer build checks for leaks).
#include "engine/EngineCore.h"

#include <gtest/gtest.h>

#include <thread>

#include "graphics/BrixFrameBuffer.h"

#include "tests/engine/EngineTestSupport.h"

namespace {

TEST(EngineCore, ConstructionMakesThePartsInOrderWithoutGL) {
  TTestGraphicsService Service;
  TInstalledAssets<TTestAssets> Files;
  Files.Service.Add("materials.mtl", R"(
    material "late" { sortKey = 3; glowMaterial = "glow"; }
    material "glow" { sortKey = 1; }
    material "first" { }
  )");
  std::unique_ptr<TEngine> Engine;
  // The race builds its engine on the loading thread.
  std::thread Loader([&] { Engine = std::make_unique<TEngine>(); });
  Loader.join();
  EXPECT_EQ(0.0, Engine->GameTime);
  EXPECT_TRUE(Engine->GLCapabilities->Vendor.empty());
  // Sorted by sort key and linked, no material in use.
  ASSERT_EQ(3, Engine->Materials->Count());
  const char* const Order[] = {"first", "glow", "late"};
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(Order[i], (*Engine->Materials)[i]->Name);
    EXPECT_EQ(i, (*Engine->Materials)[i]->Index);
    EXPECT_EQ(0, (*Engine->Materials)[i]->UseCount);
  }
  EXPECT_EQ(Engine->Materials->Find("glow"), Engine->Materials->Find("late")->GlowMaterial);
  EXPECT_EQ(Engine.get(), Engine->SkyBox->Engine);
  EXPECT_EQ(Engine.get(), Engine->FullscreenQuad->VertexBuffer->Engine);
  EXPECT_EQ(Engine.get(), Engine->Renderer->Engine);
  EXPECT_EQ(Engine.get(), Engine->ParticleCore->Engine);
  // Registered in creation order: the sky box's buffer, the quad's, the
  // renderer and its nine render targets, the particle buffer. Nothing is
  // uploaded.
  const std::vector<TGraphicsResource*> Resources = Service.Resources();
  const TEngineRenderer& Renderer = *Engine->Renderer;
  const std::vector<TGraphicsResource*> Expected = {
      Engine->SkyBox->VertexBuffer.get(),     Engine->FullscreenQuad->VertexBuffer.get(),
      Engine->Renderer.get(),                 Renderer.SceneBuffer.get(),
      Renderer.AntialiasedBuffer.get(),       Renderer.DepthOfFieldBuffers[0].get(),
      Renderer.DepthOfFieldBuffers[1].get(),  Renderer.GlowBuffers[0].get(),
      Renderer.GlowBuffers[1].get(),          Renderer.WhiteBuffer.get(),
      Renderer.DepthBuffer.get(),             Renderer.ShadowMapBuffer.get(),
      Engine->ParticleCore->VertexBufferObject.get()};
  EXPECT_EQ(Expected, Resources);
  for (TGraphicsResource* Resource : Resources) EXPECT_FALSE(Resource->IsUploaded());
  Engine.reset();
  EXPECT_TRUE(Service.Resources().empty());
}

TEST(EngineCore, AFailingStepFreesWhatWasMadeAndReachesTheCaller) {
  const struct {
    const char* What;
    const char* Library;  // nullptr: no "materials.mtl" at all
    const char* Message;
  } Cases[] = {
      {"no library", nullptr, "Material library \"materials.mtl\" not found"},
      {"syntax error after a complete material", "material \"a\" { } material \"b\" { sortKey = ; }",
       "Sort key expected"},
      {"links forming a cycle", R"(material "a" { glowMaterial = "b"; } material "b" { depthMaterial = "a"; })",
       "Material links form a cycle"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.What);
    TTestGraphicsService Service;
    TInstalledAssets<TTestAssets> Files;
    if (Case.Library) Files.Service.Add("materials.mtl", Case.Library);
    try {
      TEngine Engine;
      ADD_FAILURE() << "the engine was built";
    } catch (const Exception& Error) {
      EXPECT_EQ(Case.Message, std::string(Error.what()));
      EXPECT_EQ(Case.Library != nullptr, dynamic_cast<const EMaterialSyntaxError*>(&Error) != nullptr);
    }
    EXPECT_TRUE(Service.Resources().empty());
  }
}

TEST(EngineCore, NoAssetServiceIsAMissingLibrary) {
  TTestGraphicsService Service;
  TAssets* Saved = Assets;
  Assets = nullptr;
  EXPECT_THROW(TEngine(), Exception);
  Assets = Saved;
}

}  // namespace
