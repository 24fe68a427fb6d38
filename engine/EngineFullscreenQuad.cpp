/*
 * Builds one position buffer from the four clip-space corners and two index triples at
 * construction, then forwards upload and unload to it.
 */
#include "engine/EngineFullscreenQuad.h"

#include <iterator>

namespace {

constexpr float Corners[4][3] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
// The triangles 0-1-2 and 2-3-0 share the diagonal from corner 0 to corner 2.
constexpr int32_t Triangles[6] = {0, 1, 2, 2, 3, 0};

}  // namespace

TEngineFullscreenQuad::TEngineFullscreenQuad(TEngine* Engine)
    : VertexBuffer(MakeEnginePositionBuffer(Engine, Corners, std::size(Corners), Triangles, std::size(Triangles))),
      Engine(Engine) {}

TEngineFullscreenQuad::~TEngineFullscreenQuad() = default;

void TEngineFullscreenQuad::Upload() { VertexBuffer->Upload(); }

void TEngineFullscreenQuad::Unload() { VertexBuffer->Unload(); }
