// The light-grid sampler: trilinear blending between points, clamping at
// the border, points without data left out (with renormalisation), the
// no-data lighting, and grids that are malformed.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/EngineLightGrid.h"

namespace {

using TPoint = std::array<uint8_t, 8>;

// A point with ambient grey a, diffuse grey d and a direction byte pair.
TPoint Point(uint8_t a, uint8_t d, uint8_t Polar = 0, uint8_t Azimuth = 0) { return {a, a, a, Polar, d, d, d, Azimuth}; }

struct TGrid {
  int32_t Size[3];
  std::vector<TPoint> Points;
  TVector3 Origin{0, 0, 0};
  TVector3 InverseCell{0.5f, 0.25f, 0.5f};  // cells of 2 x 4 x 2
  TPoint& At(int x, int y, int z) { return Points[size_t(x + y * Size[0] + z * Size[0] * Size[1])]; }
  TEngineLightGridSample Sample(const TVector3& P) const {
    return EngineSampleLightGrid(Points.empty() ? nullptr : Points[0].data(), int32_t(Points.size()), Size[0], Size[1],
                                 Size[2], Origin, InverseCell, P);
  }
};

TGrid MakeGrid(int32_t nx, int32_t ny, int32_t nz, const TPoint& Fill) {
  return {{nx, ny, nz}, std::vector<TPoint>(size_t(nx * ny * nz), Fill)};
}

void ExpectNoData(const TEngineLightGridSample& s) {
  EXPECT_EQ(1.0f, s.AmbientColor.X);
  EXPECT_EQ(1.0f, s.AmbientColor.Z);
  EXPECT_EQ(0.0f, s.DiffuseColor.X);
  EXPECT_EQ(0.0f, s.DiffuseDirection.X);
  EXPECT_EQ(1.0f, s.DiffuseDirection.Z);
}

TEST(EngineLightGrid, PointsBetweenCellsBlendLinearly) {
  TGrid Grid = MakeGrid(3, 2, 2, Point(64, 32));
  // Ambient grows along X: 0, 64, 128 (the first column still has data
  // through its diffuse byte).
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) Grid.At(x, y, z) = Point(uint8_t(64 * x), 32);
  const struct {
    TVector3 P;
    float Ambient;
  } Cases[] = {
      {{0.0f, 0, 0}, 0.0f},  {{1.0f, 0, 0}, 32.0f},  {{2.0f, 2, 1}, 64.0f}, {{3.0f, 4, 2}, 96.0f},
      {{4.0f, 4, 2}, 128.0f}, {{9.0f, 1, 1}, 128.0f},  // clamped to the last column
      {{-5.0f, 1, 1}, 0.0f},                           // and to the first
  };
  for (const auto& Case : Cases) {
    const TEngineLightGridSample s = Grid.Sample(Case.P);
    EXPECT_NEAR(Case.Ambient / 256.0f, s.AmbientColor.X, 1e-6f) << Case.P.X;
    EXPECT_NEAR(32 / 256.0f, s.DiffuseColor.Y, 1e-6f) << Case.P.X;
  }
}

TEST(EngineLightGrid, DirectionDecodesFromTheAngleBytes) {
  // Polar angle 64 (pi / 2 from +Z) and azimuth 64 (pi / 2 from +X): +Y.
  TGrid Grid = MakeGrid(2, 2, 2, Point(10, 10, 64, 64));
  TEngineLightGridSample s = Grid.Sample({1, 1, 1});
  EXPECT_NEAR(0.0f, s.DiffuseDirection.X, 1e-6f);
  EXPECT_NEAR(1.0f, s.DiffuseDirection.Y, 1e-6f);
  EXPECT_NEAR(0.0f, s.DiffuseDirection.Z, 1e-6f);
  // Half the points straight up +Z, half +X: the blend is normalised.
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 2; ++y) Grid.At(1, y, z) = Point(10, 10, 64, 0), Grid.At(0, y, z) = Point(10, 10, 0, 0);
  s = Grid.Sample({1, 1, 1});
  EXPECT_NEAR(std::sqrt(0.5f), s.DiffuseDirection.X, 1e-5f);
  EXPECT_NEAR(std::sqrt(0.5f), s.DiffuseDirection.Z, 1e-5f);
}

TEST(EngineLightGrid, EmptyPointsAreLeftOutAndTheRestRenormalised) {
  TGrid Grid = MakeGrid(2, 2, 2, Point(100, 50));
  // The upper-X half holds no data: half the weight at the cell's middle.
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 2; ++y) Grid.At(1, y, z) = TPoint{};
  TEngineLightGridSample s = Grid.Sample({1, 2, 1});
  EXPECT_NEAR(100 / 256.0f, s.AmbientColor.X, 1e-6f) << "doubled back from a weight sum of 0.5";
  EXPECT_NEAR(50 / 256.0f, s.DiffuseColor.X, 1e-6f);
  // A weight sum of 0.995 is not rescaled.
  s = Grid.Sample({0.01f, 2, 1});
  EXPECT_NEAR(100 / 256.0f * 0.995f, s.AmbientColor.X, 1e-5f);
  // A cell without any data gives the no-data lighting.
  Grid = MakeGrid(2, 2, 2, TPoint{});
  ExpectNoData(Grid.Sample({1, 1, 1}));
}

// Malformed grids never read beyond their points or produce NaN.
TEST(EngineLightGrid, MalformedGridsFallBackToNoData) {
  const float Infinity = std::numeric_limits<float>::infinity();
  TGrid Good = MakeGrid(2, 2, 2, Point(100, 50));
  struct TCase {
    const char* What;
    TGrid Grid;
  } Cases[] = {
      {"count larger than the sizes", {{2, 2, 1}, Good.Points}},
      {"count smaller than the sizes", {{2, 2, 4}, Good.Points}},
      {"zero size", {{2, 0, 2}, {}}},
      {"negative sizes multiplying to the count", {{-2, -2, 2}, Good.Points}},
      {"no points", {{1, 1, 1}, {}}},
      // 2459346 x 3935371 x 7623851 is 2 modulo 2^64.
      {"sizes whose product wraps around to the count", {{2459346, 3935371, 7623851}, {Point(1, 1), Point(2, 2)}}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    ExpectNoData(Case.Grid.Sample({1, 1, 1}));
    // Far inside the claimed sizes: the points there would lie far past the
    // ones given.
    ExpectNoData(Case.Grid.Sample({1000, 1000, 1000}));
  }
  TGrid ZeroCell = Good;
  ZeroCell.InverseCell = {Infinity, 0.25f, 0.5f};  // a cell size of 0
  ExpectNoData(ZeroCell.Sample({1, 1, 1}));
  // A position that is not a number samples the first point, as a number.
  const TEngineLightGridSample s = Good.Sample({std::nanf(""), 1, 1});
  EXPECT_NEAR(100 / 256.0f, s.AmbientColor.X, 1e-6f);
  EXPECT_FALSE(std::isnan(s.DiffuseDirection.Z));
}

}  // namespace
