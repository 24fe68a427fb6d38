#include "engine/EngineSkyBox.h"

#include <iterator>

namespace {

// Corners: the +Z face's four, then the -Z face's in the same order.
constexpr float Corners[8][3] = {{-1, 1, 1},  {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},
                                 {-1, 1, -1}, {-1, -1, -1}, {1, -1, -1}, {1, 1, -1}};

// Two triangles per face sharing a diagonal, faces +Z, +X, -Z, -X, +Y, -Y.
// The first five faces wind counter-clockwise seen from outside; the -Y face
// winds counter-clockwise seen from inside, so the sky materials draw the
// cube with face culling off.
constexpr int32_t Triangles[36] = {0, 1, 2, 2, 3, 0, 3, 2, 6, 6, 7, 3, 7, 6, 5, 5, 4, 7,
                                   4, 5, 1, 1, 0, 4, 0, 3, 7, 7, 4, 0, 1, 2, 6, 6, 5, 1};

}  // namespace

TEngineSkyBox::TEngineSkyBox(TEngine* Engine)
    : VertexBuffer(MakeEnginePositionBuffer(Engine, Corners, std::size(Corners), Triangles, std::size(Triangles))),
      Engine(Engine) {}

TEngineSkyBox::~TEngineSkyBox() = default;

void TEngineSkyBox::Upload() { VertexBuffer->Upload(); }

void TEngineSkyBox::Unload() { VertexBuffer->Unload(); }
