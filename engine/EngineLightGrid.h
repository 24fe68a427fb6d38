#pragma once
// The CPU sampler of the track's light grid: nx x ny x nz points (X fastest,
// then Y, then Z) of eight bytes each -- ambient RGB, the polar angle a of
// the light direction, directional RGB, its azimuth b -- colours decoding as
// byte / 256, angles as byte * 2 pi / 256, the direction towards the light
// as (sin a cos b, sin a sin b, cos a).
//
// A position is taken into grid space ((p - snapped origin) * inverse cell
// size), clamped per axis to the grid, and the eight surrounding points are
// blended trilinearly; points whose eight bytes are all zero hold no data and
// are left out (the rest is renormalised when less than 0.99 of the weight
// remains). Where no point has data -- and for a grid whose sizes are not
// positive, whose point count is not their product, or whose cell scale is
// not finite -- the result is the no-data lighting: ambient (1, 1, 1),
// diffuse (0, 0, 0), direction (0, 0, 1). Never NaN, never a read outside
// the points. Pure; safe on any thread.
#include <cstdint>

#include "math/VectorMath.h"

struct TEngineLightGridSample {
  TVector3 AmbientColor{1, 1, 1};
  TVector3 DiffuseColor{0, 0, 0};
  TVector3 DiffuseDirection{0, 0, 1};
};

// True when SizeX x SizeY x SizeZ equals Count, every size being 0 or more
// (a size of 0 goes with a count of 0). Each size is held to the count before
// the sizes multiply, so sizes whose full product wraps around to a small
// count never pass.
bool EngineLightGridSizesMatch(int32_t SizeX, int32_t SizeY, int32_t SizeZ, int32_t Count);

// PointBytes: PointCount records of 8 bytes.
TEngineLightGridSample EngineSampleLightGrid(const uint8_t* PointBytes, int32_t PointCount, int32_t SizeX,
                                             int32_t SizeY, int32_t SizeZ, const TVector3& SnappedOrigin,
                                             const TVector3& InverseCellSize, const TVector3& Position);
