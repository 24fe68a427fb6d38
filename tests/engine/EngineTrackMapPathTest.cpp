// The path searches of the track map on small hand-made networks: the
// nearest line with all its outputs, ties, the line that closes the lap,
// points beyond a segment's ends, coincident ends, and the pruning of the
// KD-tree against an exhaustive reference.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "engine/EngineTrackMap.h"

namespace {

// A map whose path network is the loop of the given points (each joined to
// the next), with a KD-tree of one root and two children split at X = Split
// (lines by their first point), or a single node when Split is NAN.
struct TTestPath {
  TEngineTrackMap Map{nullptr};
  TTestPath(const std::vector<TVector4>& Points, float Split) {
    const int32_t n = int32_t(Points.size());
    for (int32_t i = 0; i < n; ++i) {
      TEngineTrackMapTrackPathNetworkPoint p;
      p.Position = Points[size_t(i)];
      p.Predecessors = {(i + n - 1) % n};
      p.PredecessorCount = 1;
      p.Successors = {(i + 1) % n};
      p.SuccessorCount = 1;
      Map.TrackPathNetworkPoints.push_back(p);
    }
    Map.TrackPathNetworkPointCount = n;
    auto Node = [&](bool (*Take)(float, float), float At) {
      TEngineTrackMapTrackPathNetworkPointKDTreeNode Node;
      Node.Bounds = {{1e30f, 1e30f, 1e30f}, {-1e30f, -1e30f, -1e30f}};
      for (int32_t i = 0; i < n; ++i) {
        if (!Take(Points[size_t(i)].X, At)) continue;
        Node.Lines.push_back({i, (i + 1) % n});
        Node.Bounds = AABBAddPoint(Node.Bounds, Vector3FromVector4(Points[size_t(i)]));
        Node.Bounds = AABBAddPoint(Node.Bounds, Vector3FromVector4(Points[size_t((i + 1) % n)]));
      }
      Node.LineCount = int32_t(Node.Lines.size());
      Node.SplitPosition = {At, 0, 0};
      return Node;
    };
    if (std::isnan(Split)) {
      Map.TrackPathNetworkPointKDTreeNodes.push_back(Node([](float, float) { return true; }, 0));
    } else {
      TEngineTrackMapTrackPathNetworkPointKDTreeNode Root = Node([](float, float) { return false; }, Split);
      Root.Bounds = Node([](float, float) { return true; }, 0).Bounds;
      Root.Children[0] = 1;
      Root.Children[1] = 2;
      Map.TrackPathNetworkPointKDTreeNodes = {Root, Node([](float x, float s) { return x < s; }, Split),
                                              Node([](float x, float s) { return x >= s; }, Split)};
    }
    Map.TrackPathNetworkPointKDTreeNodeCount = int32_t(Map.TrackPathNetworkPointKDTreeNodes.size());
  }
};

// A square lap of side 100 with a point every 25 units, lap fraction 0 at
// the origin; the line from the last point back to the first closes the lap.
std::vector<TVector4> Square() {
  std::vector<TVector4> Points;
  const TVector3 Corner[4] = {{0, 0, 0}, {100, 0, 0}, {100, 0, 100}, {0, 0, 100}};
  for (int32_t side = 0; side < 4; ++side)
    for (int32_t k = 0; k < 4; ++k) {
      const TVector3 p = Vector3Lerp(Corner[side], Corner[(side + 1) % 4], k / 4.0f);
      Points.push_back({p.X, p.Y, p.Z, (side * 4 + k) / 16.0f});
    }
  return Points;
}

TEST(TrackMapPath, AnEmptyNetworkFindsNothingAndWritesNothing) {
  TEngineTrackMap Map(nullptr);
  int32_t A = 7;
  float Distance = 7, Progress = 7;
  EXPECT_FALSE(Map.FindNearestTrackPathLine({0, 0, 0}, &A, nullptr, nullptr, &Distance, nullptr, &Progress));
  EXPECT_EQ(7, A);
  EXPECT_EQ(7.0f, Distance);
  EXPECT_EQ(7.0f, Progress);
  EXPECT_EQ(0.0f, Map.GetTrackProgress({0, 0, 0}));
}

TEST(TrackMapPath, NearestLineWithEveryOutput) {
  for (const float Split : {NAN, 50.0f}) {
    TTestPath p(Square(), Split);
    int32_t A = -1, B = -1;
    TVector3 Closest{};
    float Distance = 0, T = 0, Progress = 0;
    ASSERT_TRUE(p.Map.FindNearestTrackPathLine({40, 3, -4}, &A, &B, &Closest, &Distance, &T, &Progress));
    EXPECT_EQ(1, A);
    EXPECT_EQ(2, B);
    EXPECT_FLOAT_EQ(40.0f, Closest.X);
    EXPECT_FLOAT_EQ(5.0f, Distance);
    EXPECT_FLOAT_EQ(0.6f, T);
    EXPECT_FLOAT_EQ((1 + 0.6f) / 16, Progress);
    EXPECT_FLOAT_EQ(Progress, p.Map.GetTrackProgress({40, 3, -4}));
    // Beyond the end of the lap's last usable line: clamped to its end.
    ASSERT_TRUE(p.Map.FindNearestTrackPathLine({-3, 0, 20}, &A, &B, &Closest, nullptr, &T, &Progress));
    EXPECT_EQ(14, A);
    EXPECT_EQ(15, B);
    EXPECT_FLOAT_EQ(1.0f, T);
    EXPECT_FLOAT_EQ(15 / 16.0f, Progress);
  }
}

TEST(TrackMapPath, TheLineClosingTheLapIsNeverUsed) {
  TTestPath p(Square(), NAN);
  // Right beside the closing line (from (0, 0, 25) back to (0, 0, 0)): the
  // nearest usable line is the first one or the one before the closing line.
  int32_t A = -1, B = -1;
  ASSERT_TRUE(p.Map.FindNearestTrackPathLine({1, 0, 10}, &A, &B, nullptr, nullptr, nullptr, nullptr));
  EXPECT_NE(15, A);
  ASSERT_TRUE(p.Map.FindNearestTrackPathLine({1, 0, 20}, &A, &B, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(14, A);
  EXPECT_FLOAT_EQ(15 / 16.0f, p.Map.GetTrackProgress({1, 0, 20}));
  EXPECT_FLOAT_EQ(0.0f, p.Map.GetTrackProgress({-1, 0, 3}));
  // A network made only of long jumps in lap fraction finds nothing.
  TTestPath Jumps({{0, 0, 0, 0}, {10, 0, 0, 0.5f}}, NAN);
  EXPECT_FALSE(Jumps.Map.FindNearestTrackPathLine({5, 0, 0}, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(0.0f, Jumps.Map.GetTrackProgress({5, 0, 0}));
}

TEST(TrackMapPath, TiesKeepTheFirstLineAndCoincidentEndsGiveTheStart) {
  TTestPath p(Square(), NAN);
  // The corner (100, 0, 0) is equally near lines 3-4 and 4-5: the earlier
  // in the node's order wins.
  int32_t A = -1;
  ASSERT_TRUE(p.Map.FindNearestTrackPathLine({101, 0, -1}, &A, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(3, A);
  // A line whose ends coincide: t = 0 and the closest point is its start.
  TTestPath Same({{5, 0, 5, 0.1f}, {5, 0, 5, 0.11f}, {50, 0, 50, 0.2f}}, NAN);
  TVector3 Closest{};
  float T = -1;
  ASSERT_TRUE(Same.Map.FindNearestTrackPathLine({4, 0, 6}, &A, nullptr, &Closest, nullptr, &T, nullptr));
  EXPECT_EQ(0, A);
  EXPECT_EQ(0.0f, T);
  EXPECT_EQ(5.0f, Closest.X);
}

TEST(TrackMapPath, PruningAgreesWithAnExhaustiveSearch) {
  // A wavy lap of 60 points; split trees prune by box distance.
  std::vector<TVector4> Points;
  for (int32_t i = 0; i < 60; ++i) {
    const float a = 6.2831853f * i / 60;
    Points.push_back({200 * std::cos(a) + 20 * std::sin(5 * a), 0, 120 * std::sin(a), i / 60.0f});
  }
  TTestPath p(Points, 0.0f);
  std::mt19937 Random(7);
  std::uniform_real_distribution<float> U(-260, 260);
  for (int32_t i = 0; i < 500; ++i) {
    const TVector3 q{U(Random), U(Random) * 0.1f, U(Random)};
    float Best = 1e30f;
    for (int32_t k = 0; k + 1 < 60; ++k)
      Best = std::fmin(Best, PointSegmentDistance(Vector3FromVector4(Points[size_t(k)]),
                                                  Vector3FromVector4(Points[size_t(k + 1)]), q, nullptr, nullptr));
    float Distance = -1;
    ASSERT_TRUE(p.Map.FindNearestTrackPathLine(q, nullptr, nullptr, nullptr, &Distance, nullptr, nullptr));
    EXPECT_FLOAT_EQ(Best, Distance);
  }
}

} // namespace
