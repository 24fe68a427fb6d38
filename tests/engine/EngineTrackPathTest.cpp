// The path walker on small hand-made networks: its first window, moving by
// whole and partial segments both ways, the look-ahead that leaves the walker
// and its generator untouched, the generator against an independent
// xorshift128, branch choices, snapping near and far, the interpolation, and
// the networks the walker must survive: empty, open-ended, with zero-length
// segments and with coincident points all round.
#include "engine/EngineTrackPath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>

#include "engine/EngineTrackMap.h"

namespace {

// A network of the given points; Links[i] lists the successors of point i
// (predecessors follow from them). One KD-tree node holds every line.
struct TTestNetwork {
  TEngineTrackMap Map{nullptr};
  TTestNetwork(const std::vector<TVector4>& Points, const std::vector<std::vector<int32_t>>& Links) {
    Map.TrackPathNetworkPoints.resize(Points.size());
    Map.TrackPathNetworkPointCount = int32_t(Points.size());
    TEngineTrackMapTrackPathNetworkPointKDTreeNode Node;
    Node.Bounds = {{-1e6f, -1e6f, -1e6f}, {1e6f, 1e6f, 1e6f}};
    for (size_t i = 0; i < Points.size(); ++i) {
      Map.TrackPathNetworkPoints[i].Position = Points[i];
      for (int32_t s : Links[i]) {
        Map.TrackPathNetworkPoints[i].Successors.push_back(s);
        Map.TrackPathNetworkPoints[size_t(s)].Predecessors.push_back(int32_t(i));
        Node.Lines.push_back({int32_t(i), s});
      }
    }
    for (auto& p : Map.TrackPathNetworkPoints) {
      p.SuccessorCount = int32_t(p.Successors.size());
      p.PredecessorCount = int32_t(p.Predecessors.size());
    }
    Node.LineCount = int32_t(Node.Lines.size());
    Map.TrackPathNetworkPointKDTreeNodes = {Node};
    Map.TrackPathNetworkPointKDTreeNodeCount = 1;
  }
};

// A closed loop of n points on a circle of radius 100, lap fractions i / n.
TTestNetwork Loop(int32_t n) {
  std::vector<TVector4> Points;
  std::vector<std::vector<int32_t>> Links;
  for (int32_t i = 0; i < n; ++i) {
    const float a = 6.2831853f * float(i) / float(n);
    Points.push_back({100 * std::cos(a), 0, 100 * std::sin(a), float(i) / float(n)});
    Links.push_back({(i + 1) % n});
  }
  return TTestNetwork(Points, Links);
}

TVector3 Point(const TEngineTrackMap& Map, int32_t i) {
  return Vector3FromVector4(Map.TrackPathNetworkPoints[size_t(i)].Position);
}

TEST(TrackPath, ANewWalkerStandsAtPointZeroWithItsWindowAround) {
  TTestNetwork Net = Loop(12);
  TEngineTrackPath Walker(&Net.Map);
  const int32_t Expected[6] = {10, 11, 0, 1, 2, 3};
  for (int32_t k = 0; k < 6; ++k) EXPECT_EQ(Expected[k], Walker.State.Window[k]);
  EXPECT_FALSE(Walker.Snapped);
  EXPECT_FALSE(Walker.RandomBranches);
  TVector4 p{};
  Walker.GetPosition(p);
  EXPECT_FLOAT_EQ(100.0f, p.X);
  EXPECT_NEAR(0.0f, p.Z, 1e-4);
  EXPECT_FLOAT_EQ(0.0f, p.W);
  EXPECT_FLOAT_EQ(0.0f, Walker.State.Knots[1]);
  EXPECT_NEAR(-Walker.State.Knots[2], Walker.State.Knots[0], 1e-3);  // equal chords on a circle
}

TEST(TrackPath, AdvancingByWholeSegmentsAndBack) {
  TTestNetwork Net = Loop(12);
  TEngineTrackPath Walker(&Net.Map);
  const double Segment = Walker.State.SegmentLength;
  ASSERT_GT(Segment, 50.0);
  // Exactly one segment: still on it, nothing left.
  Walker.Advance(Segment);
  EXPECT_EQ(0, Walker.State.Window[2]);
  EXPECT_EQ(0.0, Walker.State.SegmentRemaining);
  TVector4 p{};
  Walker.GetPosition(p);
  EXPECT_NEAR(Point(Net.Map, 1).X, p.X, 1e-3);
  // The next move enters the next segment first.
  Walker.Advance(1e-3);
  EXPECT_EQ(1, Walker.State.Window[2]);
  EXPECT_NEAR(1e-3, Walker.State.SegmentTravelled, 1e-9);
  // There and back again, across several segments.
  TVector4 Before{}, After{};
  Walker.GetPosition(Before);
  Walker.Advance(3.7 * Segment);
  Walker.Advance(-3.7 * Segment);
  Walker.GetPosition(After);
  EXPECT_NEAR(Before.X, After.X, 1e-3);
  EXPECT_NEAR(Before.Z, After.Z, 1e-3);
  // Backward across the start: the window follows the predecessors.
  TEngineTrackPath Back(&Net.Map);
  Back.Advance(-0.5 * Segment);
  EXPECT_EQ(11, Back.State.Window[2]);
  EXPECT_EQ(0, Back.State.Window[3]);
  EXPECT_EQ(9, Back.State.Window[0]);
}

TEST(TrackPath, InterpolationPassesThroughThePointsAndHalvesEvenSegments) {
  // Evenly spaced points on a straight line: x = 0.5 is the midpoint.
  std::vector<TVector4> Points;
  std::vector<std::vector<int32_t>> Links;
  for (int32_t i = 0; i < 8; ++i) {
    Points.push_back({float(i) * 10, 2, 0, float(i) / 8});
    Links.push_back({(i + 1) % 8});
  }
  TTestNetwork Net(Points, Links);
  TEngineTrackPath Walker(&Net.Map);
  Walker.Advance(15);
  TVector4 p{};
  Walker.GetPosition(p);
  EXPECT_EQ(1, Walker.State.Window[2]);
  EXPECT_FLOAT_EQ(15.0f, p.X);
  EXPECT_FLOAT_EQ(2.0f, p.Y);
  EXPECT_FLOAT_EQ(1.5f / 8, p.W);
  // The curve meets P2 at x = 0 and P3 at x = 1, whatever the tangents.
  EXPECT_FLOAT_EQ(3.0f, TEngineTrackPath::HermiteInterpolate(0, -1, 7, 0, 3, 2, 5, 3, -4));
  EXPECT_FLOAT_EQ(5.0f, TEngineTrackPath::HermiteInterpolate(1, -1, 7, 0, 3, 2, 5, 3, -4));
}

TEST(TrackPath, LookAheadLeavesTheWalkerAndItsGeneratorAsTheyWere) {
  // A fork: point 2 leads to 3 or to 6; both branches meet again at 5.
  const std::vector<TVector4> Points = {{0, 0, 0, 0},   {10, 0, 0, 0.1f}, {20, 0, 0, 0.2f}, {30, 0, 5, 0.3f},
                                        {40, 0, 5, 0.4f}, {50, 0, 0, 0.5f}, {30, 0, -5, 0.3f}, {40, 0, -5, 0.4f}};
  const std::vector<std::vector<int32_t>> Links = {{1}, {2}, {3, 6}, {4}, {5}, {0}, {7}, {5}};
  TTestNetwork Net(Points, Links);
  TEngineTrackPath Walker(&Net.Map);
  Walker.RandomBranches = true;
  Walker.Seed(0x123456789ABCDEFull);
  Walker.Advance(5);
  const TEngineTrackPathState Before = Walker.State;
  Walker.SaveState();
  Walker.Advance(100);
  TVector4 Ahead{};
  Walker.GetPosition(Ahead);
  Walker.RestoreState();
  EXPECT_EQ(0, std::memcmp(&Before, &Walker.State, sizeof(Before)));
  // Without random branching two walkers always take the same way.
  TEngineTrackPath a(&Net.Map), b(&Net.Map);
  b.Seed(99);
  for (int32_t i = 0; i < 20; ++i) {
    a.Advance(7);
    b.Advance(7);
    ASSERT_EQ(0, std::memcmp(a.State.Window, b.State.Window, sizeof(a.State.Window)));
  }
  // With it, seeds lead both ways at the fork. The first window was chosen
  // before branching was switched on, so the choice comes on the second lap
  // (102.36 units), on the segment after point 2.
  std::set<int32_t> Taken;
  for (uint64_t Seed = 0; Seed < 64; ++Seed) {
    TEngineTrackPath w(&Net.Map);
    w.RandomBranches = true;
    w.Seed(Seed * 0x9E3779B97F4A7C15ull);  // every bit varies, as with the race's timer seeds
    w.Advance(128);
    ASSERT_EQ(2, w.State.Window[2]);
    Taken.insert(w.State.Window[3]);
  }
  EXPECT_EQ((std::set<int32_t>{3, 6}), Taken);
}

TEST(TrackPath, GeneratorMatchesAnIndependentXorShift128) {
  TTestNetwork Net = Loop(4);
  TEngineTrackPath Walker(&Net.Map);
  uint32_t x = 0xC8A2D216u, y = 0xB46F23C7u, z = 0xA54C2364u, w = 0x8C1CA70Cu;
  const uint64_t Seed = 0xFEDCBA9876543210ull;
  Walker.Seed(Seed);
  x ^= 0x76543210u;
  y ^= 0xFEDCBA98u;
  z ^= ~0x76543210u;
  w ^= ~0xFEDCBA98u;
  auto Step = [&] {
    const uint32_t t = x ^ (x << 11);
    x = y;
    y = z;
    z = w;
    w = w ^ (w >> 19) ^ t ^ (t >> 8);
    return w;
  };
  // Range 1 always gives 0 but still moves the generator.
  Step();
  EXPECT_EQ(0u, Walker.Random(1));
  uint32_t v = Step();
  EXPECT_EQ(uint32_t((6u * (v >> 16)) >> 16), Walker.Random(6));
  v = Step();
  EXPECT_EQ(uint32_t((65535u * (v >> 16)) >> 16), Walker.Random(65535));
  // From 65,536 on: the high half of the 64-bit product.
  v = Step();
  EXPECT_EQ(uint32_t((65536ull * v) >> 32), Walker.Random(65536));
  v = Step();
  EXPECT_EQ(uint32_t((4000000000ull * v) >> 32), Walker.Random(4000000000u));
  EXPECT_EQ(0u, Walker.Random(0));
}

TEST(TrackPath, SnappingNearTheWindowAndFarFromIt) {
  TTestNetwork Net = Loop(24);
  TEngineTrackPath Walker(&Net.Map);
  // The first snap searches the network.
  Walker.SnapToPosition(Vector3Lerp(Point(Net.Map, 5), Point(Net.Map, 6), 0.25f));
  EXPECT_TRUE(Walker.Snapped);
  EXPECT_EQ(5, Walker.State.Window[2]);
  EXPECT_NEAR(0.25, Walker.State.SegmentTravelled / Walker.State.SegmentLength, 1e-4);
  // Then the next segments are tried first: one and two ahead.
  Walker.SnapToPosition(Vector3Lerp(Point(Net.Map, 6), Point(Net.Map, 7), 0.2f));
  EXPECT_EQ(6, Walker.State.Window[2]);
  Walker.SnapToPosition(Vector3Lerp(Point(Net.Map, 8), Point(Net.Map, 9), 0.2f));
  EXPECT_EQ(8, Walker.State.Window[2]);
  EXPECT_EQ(6, Walker.State.Window[0]);
  // 25 units off and in another part of the lap: the network search.
  const TVector3 Off = Vector3Scale(Vector3Lerp(Point(Net.Map, 17), Point(Net.Map, 18), 0.3f), 1.25f);
  Walker.SnapToPosition(Off);
  EXPECT_EQ(17, Walker.State.Window[2]);
  EXPECT_EQ(16, Walker.State.Window[1]);
  // No line at all: nothing changes.
  TTestNetwork Empty({}, {});
  TEngineTrackPath Lost(&Empty.Map);
  const TEngineTrackPathState Before = Lost.State;
  Lost.SnapToPosition({1, 2, 3});
  EXPECT_FALSE(Lost.Snapped);
  EXPECT_EQ(0, std::memcmp(&Before, &Lost.State, sizeof(Before)));
}

TEST(TrackPath, NetworksWithoutAWayOnAreWalkedSafely) {
  // Empty: every point is missing; the walker stays at the origin.
  {
    TTestNetwork Empty({}, {});
    TEngineTrackPath Walker(&Empty.Map);
    Walker.Advance(50);
    Walker.Advance(-50);
    TVector4 p{1, 1, 1, 1};
    Walker.GetPosition(p);
    EXPECT_EQ(0.0f, p.X);
    EXPECT_EQ(0.0f, p.W);
    for (int32_t k = 0; k < 6; ++k) EXPECT_EQ(-1, Walker.State.Window[k]);
  }
  // An open chain 0 -> 1 -> 2 -> 3: the walker stops at either end.
  {
    TTestNetwork Chain({{0, 0, 0, 0}, {10, 0, 0, 0.1f}, {20, 0, 0, 0.2f}, {30, 0, 0, 0.3f}}, {{1}, {2}, {3}, {}});
    TEngineTrackPath Walker(&Chain.Map);
    Walker.Advance(1000);
    TVector4 p{};
    Walker.GetPosition(p);
    EXPECT_FLOAT_EQ(30.0f, p.X);
    EXPECT_EQ(3, Walker.State.Window[3]);
    Walker.Advance(-1000);
    Walker.GetPosition(p);
    EXPECT_FLOAT_EQ(0.0f, p.X);
    EXPECT_TRUE(std::isfinite(p.W));
  }
  // A zero-length segment (a point repeated) gives its start, not NaN.
  {
    TTestNetwork Twice({{0, 0, 0, 0}, {10, 0, 0, 0.1f}, {10, 0, 0, 0.1f}, {20, 0, 0, 0.2f}}, {{1}, {2}, {3}, {0}});
    TEngineTrackPath Walker(&Twice.Map);
    for (int32_t i = 0; i < 40; ++i) {
      Walker.Advance(1.5);
      TVector4 p{};
      Walker.GetPosition(p);
      ASSERT_TRUE(std::isfinite(p.X) && std::isfinite(p.W)) << i;
    }
  }
  // Many laps at once still arrive: 366.5 segments of a 12-point loop end
  // half-way along the segment from point 6 to point 7.
  {
    TTestNetwork Net = Loop(12);
    TEngineTrackPath Walker(&Net.Map);
    const double Segment = Walker.State.SegmentLength;
    Walker.Advance(366.5 * Segment);
    EXPECT_EQ(6, Walker.State.Window[2]);
    EXPECT_NEAR(Walker.State.SegmentTravelled, 0.5 * Segment, 0.01 * Segment);
  }
  // Microscopic segments: a walk that would need a billion of them gives up
  // on a valid window.
  {
    std::vector<TVector4> Points;
    std::vector<std::vector<int32_t>> Links;
    for (int32_t i = 0; i < 8; ++i) {
      Points.push_back({1e-9f * float(i), 0, 0, float(i) / 8});
      Links.push_back({(i + 1) % 8});
    }
    TTestNetwork Tiny(Points, Links);
    TEngineTrackPath Walker(&Tiny.Map);
    Walker.Advance(1.0);
    Walker.Advance(-1.0);
    for (int32_t k : Walker.State.Window) EXPECT_TRUE(k >= 0 && k < 8);
    TVector4 p{};
    Walker.GetPosition(p);
    EXPECT_TRUE(std::isfinite(p.X) && std::isfinite(p.W));
  }
  // Every point in one place: no segment has length, yet every call ends.
  {
    TTestNetwork Still({{5, 0, 5, 0}, {5, 0, 5, 0.02f}, {5, 0, 5, 0.04f}}, {{1}, {2}, {0}});
    TEngineTrackPath Walker(&Still.Map);
    Walker.Advance(10);
    Walker.Advance(-10);
    Walker.SnapToPosition({5, 0, 6});
    TVector4 p{};
    Walker.GetPosition(p);
    EXPECT_FLOAT_EQ(5.0f, p.X);
  }
}

} // namespace
