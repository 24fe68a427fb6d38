#include "engine/EngineFullscreenQuad.h"

namespace {

constexpr float Corners[4][3] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
constexpr int32_t Triangles[6] = {0, 1, 2, 2, 3, 0};

}  // namespace

TEngineFullscreenQuad::TEngineFullscreenQuad(TEngine* Engine)
    : VertexBuffer(std::make_unique<TEngineVertexBufferObject>(Engine, false, false, 4, 6)), Engine(Engine) {
  for (const auto& Corner : Corners) {
    TEngineVertex Vertex{};
    Vertex.Position = {Corner[0], Corner[1], Corner[2]};
    VertexBuffer->AddVertex(Vertex);
  }
  for (const int32_t Index : Triangles) VertexBuffer->AddIndex(Index);
  VertexBuffer->Finish();
}

TEngineFullscreenQuad::~TEngineFullscreenQuad() = default;

void TEngineFullscreenQuad::Upload() { VertexBuffer->Upload(); }

void TEngineFullscreenQuad::Unload() { VertexBuffer->Unload(); }
