#include "engine/EngineLightGrid.h"

#include <cmath>

namespace {

constexpr float TwoPiOver256 = 6.28318530717958647692f / 256.0f;

}  // namespace

bool EngineLightGridSizesMatch(int32_t SizeX, int32_t SizeY, int32_t SizeZ, int32_t Count) {
  if (SizeX < 0 || SizeY < 0 || SizeZ < 0 || Count < 0) return false;
  if (SizeX == 0 || SizeY == 0 || SizeZ == 0) return Count == 0;
  if (SizeX > Count || SizeY > Count || SizeZ > Count) return false;
  // Both factors are at most 2^31 - 1 here, and so is the first product
  // before it meets the third size: no product below leaves 64 bits.
  const int64_t Layer = int64_t(SizeX) * int64_t(SizeY);
  return Layer <= Count && Layer * int64_t(SizeZ) == int64_t(Count);
}

TEngineLightGridSample EngineSampleLightGrid(const uint8_t* PointBytes, int32_t PointCount, int32_t SizeX,
                                             int32_t SizeY, int32_t SizeZ, const TVector3& SnappedOrigin,
                                             const TVector3& InverseCellSize, const TVector3& Position) {
  TEngineLightGridSample NoData;
  const int32_t Sizes[3] = {SizeX, SizeY, SizeZ};
  if (!PointBytes || SizeX <= 0 || SizeY <= 0 || SizeZ <= 0 ||
      !EngineLightGridSizesMatch(SizeX, SizeY, SizeZ, PointCount))
    return NoData;
  int32_t Lower[3], Upper[3];
  float Fraction[3];
  for (int32_t Axis = 0; Axis < 3; ++Axis) {
    if (!std::isfinite(InverseCellSize[Axis])) return NoData;
    float g = (Position[Axis] - SnappedOrigin[Axis]) * InverseCellSize[Axis];
    const float Last = float(Sizes[Axis] - 1);
    // Clamped into the grid; NaN (a position or origin that is not a
    // number) lands on the first point.
    g = g > Last ? Last : (g >= 0.0f ? g : 0.0f);
    const float Cell = std::floor(g);
    Lower[Axis] = int32_t(Cell);
    // At the last point the upper neighbour has weight 0; keep it inside the
    // row so that it never names a point of the next row.
    Upper[Axis] = Lower[Axis] + 1 < Sizes[Axis] ? Lower[Axis] + 1 : Lower[Axis];
    Fraction[Axis] = g - Cell;
  }
  TVector3 Ambient{0, 0, 0}, Diffuse{0, 0, 0}, Direction{0, 0, 0};
  float WeightSum = 0.0f;
  for (int32_t Corner = 0; Corner < 8; ++Corner) {
    int32_t At[3];
    float Weight = 1.0f;
    for (int32_t Axis = 0; Axis < 3; ++Axis) {
      const bool High = (Corner >> Axis) & 1;
      At[Axis] = High ? Upper[Axis] : Lower[Axis];
      Weight *= High ? Fraction[Axis] : 1.0f - Fraction[Axis];
    }
    const int64_t Index = At[0] + int64_t(At[1]) * SizeX + int64_t(At[2]) * SizeX * SizeY;
    const uint8_t* b = PointBytes + Index * 8;
    bool Empty = true;
    for (int32_t i = 0; i < 8; ++i) Empty = Empty && b[i] == 0;
    if (Empty) continue;
    Ambient = Vector3Add(Ambient, Vector3Scale({b[0] / 256.0f, b[1] / 256.0f, b[2] / 256.0f}, Weight));
    Diffuse = Vector3Add(Diffuse, Vector3Scale({b[4] / 256.0f, b[5] / 256.0f, b[6] / 256.0f}, Weight));
    const float a = b[3] * TwoPiOver256, Azimuth = b[7] * TwoPiOver256;
    Direction = Vector3Add(
        Direction, Vector3Scale({std::sin(a) * std::cos(Azimuth), std::sin(a) * std::sin(Azimuth), std::cos(a)}, Weight));
    WeightSum += Weight;
  }
  const TVector3 Zero{0, 0, 0};
  if (WeightSum == 0.0f && Vector3Equal(Ambient, Zero) && Vector3Equal(Diffuse, Zero) && Vector3Equal(Direction, Zero))
    return NoData;
  if (WeightSum > 0.0f && WeightSum < 0.99f) {
    Ambient = Vector3Scale(Ambient, 1.0f / WeightSum);
    Diffuse = Vector3Scale(Diffuse, 1.0f / WeightSum);
  }
  return {Ambient, Diffuse, Vector3Normalize(Direction)};
}
