#pragma once
// The square from -1 to +1 in X and Y (Z = 0) that the post-processing
// passes draw to cover their whole target: clip-space positions, every other
// vertex field zero, two counter-clockwise triangles seen from +Z. Filled once
// at construction (no GL) and never changed.
#include <memory>

#include "engine/EngineVertexBufferObject.h"

class TEngine;

class TEngineFullscreenQuad {
public:
  explicit TEngineFullscreenQuad(TEngine* Engine);
  ~TEngineFullscreenQuad();
  TEngineFullscreenQuad(const TEngineFullscreenQuad&) = delete;
  TEngineFullscreenQuad& operator=(const TEngineFullscreenQuad&) = delete;

  void Upload();
  void Unload();

  // Static vertices and indices: 4 corners, 2 triangles.
  std::unique_ptr<TEngineVertexBufferObject> VertexBuffer;
  TEngine* Engine;
};
