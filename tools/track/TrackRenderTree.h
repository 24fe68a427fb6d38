#pragma once
// The drawable track: the render triangles grouped into leaves of a box tree
// (plan-view cells of at most a few thousand triangles), sorted by leaf,
// material and light-map page into vertex buffers that each stay under the
// 16-bit index limit (21,845 triangles of three unshared vertices), the runs
// of every leaf, and the potentially-visible set.
//
// A leaf's box holds its plan-view cell from the lowest ground to well above
// the highest geometry (where cameras fly) and all of its triangles; an inner
// node's box holds its children's. The visible set is conservative: a leaf
// sees another when their boxes lie within the leaf's view distance (the far
// plane the renderer uses while the camera is in it).
#include <array>
#include <cstdint>
#include <vector>

#include "tools/track/TrackLighting.h"
#include "tools/track/TrackMesh.h"

namespace track {

struct RenderVertex {
  std::array<float, 3> Position;
  uint8_t TangentSpace[4];
  uint8_t Color[4];
  std::array<float, 2> TexCoord;
  uint16_t LightMapTexCoord[2];
};

struct RenderBuffer {
  std::vector<RenderVertex> Vertices;   // three per triangle
  std::vector<int32_t> TriangleTags;    // the fourth value of each triangle record
};

struct RenderRun {
  int32_t Buffer, FirstTriangle, TriangleCount;
};

struct RenderLightMapPart {
  int32_t LightMap;  // page, -1 for none
  std::vector<RenderRun> Runs;
};

struct RenderMaterialPart {
  int32_t Material;
  std::vector<RenderLightMapPart> LightMapParts;
};

struct RenderNode {
  int32_t LeafIndex = -1;
  int32_t Children[2] = {-1, -1};
  float ViewDistance = 0;
  Box3 Bounds;
  std::vector<RenderMaterialPart> MaterialParts;
};

struct TrackRenderTree {
  std::vector<RenderBuffer> Buffers;
  std::vector<RenderNode> Nodes;
  int32_t LeafCount = 0;
  std::vector<uint32_t> PVS;
};

// Triangles per buffer: 65,536 16-bit indices of unshared vertices.
inline constexpr int32_t MaxBufferTriangles = 21845;
// Far plane of every leaf (the renderer caps it at 4,096).
inline constexpr float LeafViewDistance = 4000.0f;

TrackRenderTree BuildRenderTree(const TrackMesh& Mesh, int PageSize);

} // namespace track
