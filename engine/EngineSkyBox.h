#pragma once
// The cube from -1 to +1 on every axis that the sky is drawn on. Only the
// positions are set (every other vertex field is zero): the sky shaders take
// their view direction from the position. The buffer is filled once at
// construction (no GL) and never changed; the renderer draws its 36 indices
// as a triangle list.
#include <memory>

#include "engine/EngineVertexBufferObject.h"

class TEngine;

class TEngineSkyBox {
public:
  explicit TEngineSkyBox(TEngine* Engine);
  ~TEngineSkyBox();
  TEngineSkyBox(const TEngineSkyBox&) = delete;
  TEngineSkyBox& operator=(const TEngineSkyBox&) = delete;

  // Forward to the buffer (which the graphics service also reaches on its
  // own around a display-mode change).
  void Upload();
  void Unload();

  // Static vertices and indices: 8 corners, 12 triangles.
  std::unique_ptr<TEngineVertexBufferObject> VertexBuffer;
  TEngine* Engine;
};
