#pragma once
// Writes the moon track's container ("trk"): the 23 chunks in the order the
// game's loader reads them.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/track/TrackCollision.h"
#include "tools/track/TrackLighting.h"
#include "tools/track/TrackMesh.h"
#include "tools/track/TrackPath.h"
#include "tools/track/TrackRenderTree.h"

namespace track {

struct TrackFileContents {
  const TrackLayout* Layout;
  const TrackMesh* Mesh;
  const TrackRenderTree* Render;
  const TrackLighting* Lighting;
  const TrackCollision* Collision;
  const TrackPath* Path;
  // Encoded light-map and deluxe-map images, one pair per page.
  std::vector<std::vector<uint8_t>> LightMapFiles, DeluxeMapFiles;
};

std::vector<uint8_t> EncodeTrackFile(const TrackFileContents& Contents);

// Name of the lens-flare material the track asks for.
inline constexpr const char* LensFlareMaterial = "lensflare";

} // namespace track
