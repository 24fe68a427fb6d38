#pragma once
// The surfaces of the moon track as one list of triangles: the road (with its
// start/finish line), the walls on both sides (chevron boards on the outside
// of tight bends, marker posts on top), the tunnel (walls, chamfers, ceiling,
// outer shell and portals) and the landscape. Every triangle carries its
// material, its collision mask (0: drawn only), whether it is drawn, and its
// place in a light-map chart: a rectangle of texels that the lighting step
// packs into a light-map page and fills.
//
// Triangles are wound anticlockwise seen from the side their vertex normals
// point to. Texture coordinates: v = 0 is the top row of an image.
#include <cstdint>
#include <vector>

#include "tools/track/TrackLayout.h"
#include "tools/track/TrackTerrain.h"

namespace track {

enum TrackMaterial : int {
  MatRoad,
  MatWall,
  MatGround,
  MatTunnel,
  MatStartLine,
  MatChevron,
  MatMarker,
  MatCount
};

struct MaterialInfo {
  const char* Name;     // the material entry's name
  const char* Texture;  // its texture file in the assets ("<name>_glow.png" beside it glows)
};
extern const MaterialInfo Materials[MatCount];

// Collision masks the game's rays use, and the undrawn fence above the
// walls: solid for the ships, unseen by their rays.
enum : uint32_t { MaskGround = 1, MaskWall = 2, MaskCeiling = 4, MaskFence = 8 };

struct MeshVertex {
  Vec3 Position;
  Vec3 Normal;  // unit
  Vec2 Uv;      // texture coordinate
  Vec2 Chart;   // position inside the triangle's light-map chart, in texels
  uint8_t Color[4] = {255, 255, 255, 255};
};

struct MeshTriangle {
  MeshVertex V[3];
  int Material = 0;
  uint32_t Mask = 0;    // collision mask; 0 = not solid
  bool Render = true;   // drawn
  int Chart = -1;       // light-map chart
};

// A rectangle of light-map texels. Uniform charts (small props) get one
// lighting value for all their texels.
struct LightChart {
  int Width = 0, Height = 0;  // texels, including a one-texel border on every side
  bool Uniform = false;
  // Filled by the packer: page and the chart's top-left texel in the page.
  int Page = -1, X = 0, Y = 0;
};

struct TrackMesh {
  std::vector<MeshTriangle> Triangles;
  std::vector<LightChart> Charts;
};

// Texel sizes of the light maps (metres per texel).
inline constexpr double RoadTexel = 0.5;    // across the road and up the walls
inline constexpr double AlongTexel = 1.0;   // along the course
inline constexpr double GroundTexel = 4.0;  // the landscape near the course

TrackMesh BuildTrackMesh(const TrackLayout& Layout, const TrackTerrain& Terrain);

} // namespace track
