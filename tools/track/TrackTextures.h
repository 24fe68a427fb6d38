#pragma once
// The track's images, drawn procedurally: the tiling surface textures (road,
// wall, chevron boards, ground, tunnel, start line, marker posts), the glow
// images beside those that light up ("<name>_glow.png": the renderer adds
// them as glow), and the sky's equirectangular image.
//
// Surface textures tile seamlessly (every noise wraps with the image). Their
// world scales come from the track mesh: road 34 m across x 34 m along, wall
// and chevron 8 m along x 10 m up, ground 96 m square, tunnel 16 m along,
// start line the road's width x 6 m. Row 0 is the top of an image (v = 0).
//
// Sky mapping: the pixel (x, y) of a W x H image shows the direction with
// longitude phi = 2 pi (x + 0.5) / W - pi and latitude theta =
// pi / 2 - pi (y + 0.5) / H: (cos theta sin phi, sin theta, -cos theta cos phi).
// So u = 0.5 + atan2(d.x, -d.z) / (2 pi) and v = acos(d.y) / pi; the middle
// of the image looks along -Z, the top row is the zenith.
#include <string>
#include <vector>

#include "tools/track/TrackImage.h"

namespace track {

struct NamedImage {
  std::string FileName;
  Image Pixels;
};

// Every image the track needs, in a fixed order.
std::vector<NamedImage> BuildTrackTextures(uint64_t Seed);
// The sky image alone.
Image BuildSkyImage(uint64_t Seed, int Width, int Height);

// The name of the track's sky (its image is "<name>_equirectangularmap.png").
inline constexpr const char* SkyName = "moon_sky";

} // namespace track
