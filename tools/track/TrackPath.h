#pragma once
// The racing line as the game's path network: points along the road, inside
// the centre line through the bends, with their lap fractions (0 at the
// start/finish line, rising towards 1 along the lap), each joined to the
// next; a KD-tree over the lines (each line runs from a point to its
// successor); and the spawn planes of the starting grid just behind the line,
// front row first.
#include <array>
#include <cstdint>
#include <vector>

#include "tools/track/TrackLayout.h"

namespace track {

struct PathPoint {
  std::array<float, 4> Position;  // x, y, z, lap fraction
  std::vector<int32_t> Predecessors, Successors;
};

struct PathNode {
  int32_t Children[2] = {-1, -1};
  std::array<float, 3> Min{}, Max{}, SplitPosition{};
  uint8_t SplitAxis = 0;
  std::vector<std::array<int32_t, 2>> Lines;
};

struct SpawnPlane {
  std::array<float, 4> Plane;     // facing direction and distance
  std::array<float, 3> Position;  // on the road
};

struct TrackPath {
  std::vector<PathPoint> Points;
  std::vector<PathNode> Tree;
  std::vector<SpawnPlane> Spawns;
};

// Spacing of the path points along the course, in metres.
inline constexpr double PathSpacing = 10.0;
// Height of the path above the road centre.
inline constexpr double PathHeight = 1.0;

TrackPath BuildPath(const TrackLayout& Layout);

} // namespace track
