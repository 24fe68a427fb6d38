// The engine object without GL: what construction makes (in order, on any
// thread) and that destruction leaves nothing registered.
#include "engine/EngineCore.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/engine/EngineTestSupport.h"

namespace {

TEST(EngineCore, ConstructionMakesThePartsInOrderWithoutGL) {
  TTestGraphicsService Service;
  std::unique_ptr<TEngine> Engine;
  // The race builds its engine on the loading thread.
  std::thread Loader([&] { Engine = std::make_unique<TEngine>(); });
  Loader.join();
  EXPECT_EQ(0.0, Engine->GameTime);
  EXPECT_TRUE(Engine->GLCapabilities->Vendor.empty());
  ASSERT_NE(nullptr, Engine->SkyBox);
  ASSERT_NE(nullptr, Engine->FullscreenQuad);
  EXPECT_EQ(Engine.get(), Engine->SkyBox->Engine);
  EXPECT_EQ(Engine.get(), Engine->FullscreenQuad->VertexBuffer->Engine);
  // The sky box's buffer registers before the quad's; nothing is uploaded.
  const std::vector<TGraphicsResource*> Resources = Service.Resources();
  ASSERT_EQ(2u, Resources.size());
  EXPECT_EQ(Engine->SkyBox->VertexBuffer.get(), Resources[0]);
  EXPECT_EQ(Engine->FullscreenQuad->VertexBuffer.get(), Resources[1]);
  EXPECT_FALSE(Resources[0]->IsUploaded() || Resources[1]->IsUploaded());
  Engine.reset();
  EXPECT_TRUE(Service.Resources().empty());
}

}  // namespace
