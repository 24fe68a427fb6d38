// The built moon track on a real GL context (Mesa under Xvfb), loaded by the
// engine with the game's material library: the engine's upload sends every
// vertex buffer whole, decodes the light maps into textures and makes the
// light grid's 3D texture; unloading deletes them all and a second upload
// makes them again, as around a display-mode change.
#include <gtest/gtest.h>

#include <memory>

#include "engine/EngineCore.h"
#include "engine/EngineTrackMap.h"
#include "framework/OpenGLBinding.h"
#include "graphics/BrixTextureCache.h"
#include "tests/GLTestContext.h"
#include "tests/engine/EngineTestSupport.h"

namespace {

const bool ContextInstalled = InstallGLTestContext();

GLint BufferBytes(GLenum Target, uint32_t Handle) {
  glBindBuffer(Target, Handle);
  GLint Bytes = 0;
  glGetBufferParameteriv(Target, GL_BUFFER_SIZE, &Bytes);
  glBindBuffer(Target, 0);
  return Bytes;
}

void ExpectUploaded(const TEngineTrackMap& m) {
  ASSERT_GT(m.VertexBufferObjectCount, 0);
  for (const auto& b : m.VertexBufferObjects) {
    ASSERT_TRUE(b->IsUploaded());
    EXPECT_EQ(b->VertexCount * 32, BufferBytes(GL_ARRAY_BUFFER, b->VertexBufferHandle));
    EXPECT_EQ(b->IndexCount * 2, BufferBytes(GL_ELEMENT_ARRAY_BUFFER, b->IndexBufferHandle));
  }
  ASSERT_FALSE(m.LightMaps.empty());
  for (const TEngineTrackMapLightMap& Map : m.LightMaps) {
    for (const TTextureImage* Texture : {Map.LightMapTexture.get(), Map.DeluxeMapTexture.get()}) {
      ASSERT_NE(nullptr, Texture);
      ASSERT_TRUE(Texture->Uploaded);
      glBindTexture(GL_TEXTURE_2D, Texture->Handle);
      GLint Width = 0;
      glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &Width);
      EXPECT_EQ(Texture->Width, Width);
      EXPECT_GE(Width, 256);
    }
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  ASSERT_NE(nullptr, m.LightGridTexture);
  EXPECT_TRUE(m.LightGridTexture->Uploaded);
  EXPECT_NE(0u, m.LightGridTexture->Handle);
  EXPECT_EQ(GLenum(GL_NO_ERROR), glGetError());
}

TEST(MoonTrackGL, BuffersAndTexturesUploadUnloadAndUploadAgain) {
  TBuiltAssets Files;
  auto Engine = std::make_unique<TEngine>();
  std::unique_ptr<TStream> Stream = Assets->GetAssetStream("moon_track.trk");
  ASSERT_NE(nullptr, Stream);
  Engine->LoadTrackMap(Stream.release(), true);
  const TEngineTrackMap& m = *Engine->TrackMap;
  // Loading made no GL object.
  for (const auto& b : m.VertexBufferObjects) EXPECT_FALSE(b->IsUploaded());
  Engine->Upload();
  ExpectUploaded(m);
  Engine->Unload();
  for (const auto& b : m.VertexBufferObjects) {
    EXPECT_FALSE(b->IsUploaded());
    EXPECT_EQ(0u, b->VertexBufferHandle);
  }
  for (const TEngineTrackMapLightMap& Map : m.LightMaps) EXPECT_FALSE(Map.LightMapTexture->Uploaded);
  EXPECT_FALSE(m.LightGridTexture->Uploaded);
  Engine->Upload();
  ExpectUploaded(m);
  // The track's materials are in use and ready to draw.
  for (const TEngineTrackMapMaterial& Entry : m.Materials) EXPECT_GE(Entry.Material->UseCount, 1);
  Engine.reset();
}

} // namespace
