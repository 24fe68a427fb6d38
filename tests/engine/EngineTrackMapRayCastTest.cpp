// The ray cast of the track map on small hand-made collision sets: the slab
// test (rays along an axis included), the triangle test at its boundaries,
// the limit, the masks, the nearest of several hits whatever the tree order,
// the hit details, the cached triangle and the distance-only mode.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/EngineTrackMap.h"
#include "tests/engine/TrackMapTestSupport.h"

namespace {

TEST(RayIntersectsAABB, SlabTestIncludingRaysAlongTheAxes) {
  const TAABB Box{{0, 0, 0}, {10, 10, 10}};
  const float Inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* What;
    TVector3 Origin, Direction;
    bool Hits;
    float Enter;  // checked when Hits
  } Cases[] = {
      {"diagonal ray from outside", {-5, -5, -5}, {1, 1, 1}, true, 5},
      {"ray pointing away", {-5, 5, 5}, {-1, 0.2f, 0}, false, 0},
      {"origin inside: negative entry", {5, 5, 5}, {1, 0.5f, 0.25f}, true, -5},
      // Vertical and axis-aligned rays: an axis without direction limits
      // nothing while the origin lies in its slab.
      {"vertical ray down through the box", {5, 20, 5}, {0, -1, 0}, true, 10},
      {"vertical ray inside the box", {5, 5, 5}, {0, -1, 0}, true, -5},
      {"vertical ray beside the box", {12, 20, 5}, {0, -1, 0}, false, 0},
      {"horizontal ray along +X", {-3, 5, 5}, {1, 0, 0}, true, 3},
      {"horizontal ray along -Z outside the Y slab", {5, 11, 20}, {0, 0, -1}, false, 0},
      {"ray along an edge plane counts (bounds included)", {10, 20, 10}, {0, -1, 0}, true, 10},
      {"direction below 1e-24 counts as none", {5, 20, 5}, {1e-30f, -1, 0}, true, 10},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.What);
    float Enter = -Inf;
    EXPECT_EQ(Case.Hits, RayIntersectsAABB(Box, Case.Origin, Case.Direction, Enter));
    if (Case.Hits) {
      EXPECT_FLOAT_EQ(Case.Enter, Enter);
    }
  }
}

// A map with the given triangles, and a tree of one root whose two children
// hold them in the order given (so the second child's triangles are tested
// first).
struct TTestCollision {
  TEngineTrackMap Map{nullptr};
  explicit TTestCollision(std::vector<TEngineTrackMapCollisionTriangle> Triangles, bool Split = true) {
    Map.CollisionTriangles = std::move(Triangles);
    Map.CollisionTriangleCount = int32_t(Map.CollisionTriangles.size());
    auto Node = [&](std::vector<int32_t> List) {
      TEngineTrackMapCollisionKDTreeNode n;
      n.Bounds = {{1e30f, 1e30f, 1e30f}, {-1e30f, -1e30f, -1e30f}};
      for (int32_t t : List) {
        n.Mask |= Map.CollisionTriangles[size_t(t)].CollisionMask;
        for (const TVector3& v : Map.CollisionTriangles[size_t(t)].Vertices) n.Bounds = AABBAddPoint(n.Bounds, v);
      }
      n.Triangles = List;
      n.TriangleCount = int32_t(List.size());
      return n;
    };
    std::vector<int32_t> All, First, Second;
    for (int32_t i = 0; i < Map.CollisionTriangleCount; ++i) {
      All.push_back(i);
      (i % 2 == 0 ? First : Second).push_back(i);
    }
    TEngineTrackMapCollisionKDTreeNode Root = Node(Split ? std::vector<int32_t>{} : All);
    Root.Mask = Node(All).Mask;
    Root.Bounds = Node(All).Bounds;
    Map.CollisionKDTreeNodes.push_back(Root);
    if (Split) {
      Map.CollisionKDTreeNodes[0].Children[0] = 1;
      Map.CollisionKDTreeNodes[0].Children[1] = 2;
      Map.CollisionKDTreeNodes.push_back(Node(First));
      Map.CollisionKDTreeNodes.push_back(Node(Second));
    }
    Map.CollisionKDTreeNodeCount = int32_t(Map.CollisionKDTreeNodes.size());
  }
  bool Cast(const TVector3& O, const TVector3& D, float Limit, uint32_t Mask, TEngineTrackMapRayCastHit& Hit,
            bool DistanceOnly = false, TEngineTrackMapCollisionTriangle** Cached = nullptr) {
    Hit.Distance = Limit;
    return Map.RayCast(O, D, Hit, Mask, DistanceOnly, Cached);
  }
};

// A horizontal square of side 20 around (0, y, 0) as two triangles.
std::vector<TEngineTrackMapCollisionTriangle> Floor(float y, uint32_t Mask) {
  return {MakeCollisionTriangle({-10, y, -10}, {-10, y, 10}, {10, y, 10}, Mask),
          MakeCollisionTriangle({-10, y, -10}, {10, y, 10}, {10, y, -10}, Mask)};
}

TEST(TrackMapRayCast, LimitsSidesAndBoundaries) {
  TTestCollision c(Floor(0, 1));
  TEngineTrackMapRayCastHit Hit;
  // A surface 10 units away within a limit of 1000: the parameter is 10.
  ASSERT_TRUE(c.Cast({1, 10, 2}, {0, -1, 0}, 1000, 1, Hit));
  EXPECT_FLOAT_EQ(10.0f, Hit.Distance);
  EXPECT_FLOAT_EQ(1.0f, Hit.Point.X);
  EXPECT_FLOAT_EQ(0.0f, Hit.Point.Y);
  // The parameter counts in direction units.
  ASSERT_TRUE(c.Cast({1, 10, 2}, {0, -2, 0}, 1000, 1, Hit));
  EXPECT_FLOAT_EQ(5.0f, Hit.Distance);
  // A limit short of the surface: no hit, the record untouched.
  Hit = TEngineTrackMapRayCastHit{};
  EXPECT_FALSE(c.Cast({1, 10, 2}, {0, -1, 0}, 9.5f, 1, Hit));
  EXPECT_EQ(9.5f, Hit.Distance);
  EXPECT_EQ(nullptr, Hit.Triangle);
  // From below the floor too (the test is two-sided), but not from on it or
  // away from it.
  EXPECT_TRUE(c.Cast({1, -3, 2}, {0, 1, 0}, 100, 1, Hit));
  EXPECT_FALSE(c.Cast({1, 0, 2}, {0, -1, 0}, 100, 1, Hit));
  EXPECT_FALSE(c.Cast({1, 5, 2}, {0, 1, 0}, 100, 1, Hit));
  // On the outer edge and at a corner: inside (weights of 0 count).
  EXPECT_TRUE(c.Cast({10, 5, 3}, {0, -1, 0}, 100, 1, Hit));
  EXPECT_TRUE(c.Cast({-10, 5, -10}, {0, -1, 0}, 100, 1, Hit));
  EXPECT_FALSE(c.Cast({10.01f, 5, 3}, {0, -1, 0}, 100, 1, Hit));
  // Parallel to the plane, with a finite limit: never.
  EXPECT_FALSE(c.Cast({-20, 0, 0}, {1, 0, 0}, 100, 1, Hit));
  // Unlimited reaches beyond the given distance.
  TEngineTrackMapRayCastHit Far;
  Far.Distance = 1;
  Far.Unlimited = true;
  EXPECT_TRUE(c.Map.RayCast({1, 500, 2}, {0, -1, 0}, Far, 1, false, nullptr));
  EXPECT_FLOAT_EQ(500.0f, Far.Distance);
}

TEST(TrackMapRayCast, MasksSelectTheTriangles) {
  std::vector<TEngineTrackMapCollisionTriangle> Set = Floor(0, 2);
  TTestCollision c(Set);
  TEngineTrackMapRayCastHit Hit;
  EXPECT_FALSE(c.Cast({1, 10, 2}, {0, -1, 0}, 100, 1, Hit));
  EXPECT_TRUE(c.Cast({1, 10, 2}, {0, -1, 0}, 100, 3, Hit));
  EXPECT_TRUE(c.Cast({1, 10, 2}, {0, -1, 0}, 100, 2, Hit));
  EXPECT_FALSE(c.Cast({1, 10, 2}, {0, -1, 0}, 100, 4, Hit));
}

TEST(TrackMapRayCast, TheNearestOfStackedSurfacesWinsWhateverTheTreeOrder) {
  // Floors at 0, 4 and 8; each floor's two halves go to different children.
  for (const float Top : {8.0f, 4.0f, 0.0f}) {
    std::vector<TEngineTrackMapCollisionTriangle> Set;
    for (const float y : {0.0f, 4.0f, 8.0f}) {
      if (y > Top) continue;
      for (const auto& t : Floor(y, 1)) Set.push_back(t);
    }
    for (const bool Split : {false, true}) {
      TTestCollision c(Set, Split);
      TEngineTrackMapRayCastHit Hit;
      for (const float x : {3.0f, -3.0f}) {
        ASSERT_TRUE(c.Cast({x, 20, 1}, {0, -1, 0}, 100, 1, Hit));
        EXPECT_FLOAT_EQ(20 - Top, Hit.Distance);
        EXPECT_FLOAT_EQ(Top, Hit.Triangle->Vertices[0].Y);
        // Upward from below, the lowest floor.
        ASSERT_TRUE(c.Cast({x, -20, 1}, {0, 1, 0}, 100, 1, Hit));
        EXPECT_FLOAT_EQ(20, Hit.Distance);
      }
    }
  }
}

TEST(TrackMapRayCast, HitDetailsInterpolateTheVertexData) {
  TEngineTrackMapCollisionTriangle t = MakeCollisionTriangle({0, 0, 0}, {0, 0, 4}, {4, 0, 0}, 1);
  t.Normals[0] = {0, 1, 0};
  t.Normals[1] = Vector3Normalize({1, 1, 0});
  t.Normals[2] = Vector3Normalize({0, 1, 1});
  TTestCollision c({t}, false);
  TEngineTrackMapRayCastHit Hit;
  // At V0: weights (1, 0, 0), normal N0, texture coordinate T0.
  ASSERT_TRUE(c.Cast({0, 5, 0}, {0, -1, 0}, 100, 1, Hit));
  EXPECT_NEAR(1.0f, Hit.Barycentric.X, 1e-6);
  EXPECT_NEAR(0.0f, Hit.Barycentric.Y, 1e-6);
  EXPECT_NEAR(0.0f, Hit.Barycentric.Z, 1e-6);
  EXPECT_NEAR(1.0f, Hit.Normal.Y, 1e-6);
  EXPECT_NEAR(0.0f, Hit.TexCoord.X, 1e-6);
  // In the middle of the edge V1-V2: half of each.
  ASSERT_TRUE(c.Cast({2, 5, 2}, {0, -1, 0}, 100, 1, Hit));
  EXPECT_NEAR(0.0f, Hit.Barycentric.X, 1e-6);
  EXPECT_NEAR(0.5f, Hit.Barycentric.Y, 1e-6);
  EXPECT_NEAR(0.5f, Hit.Barycentric.Z, 1e-6);
  EXPECT_NEAR(0.5f, Hit.TexCoord.X, 1e-6);
  EXPECT_NEAR(0.5f, Hit.TexCoord.Y, 1e-6);
  EXPECT_NEAR(0.5f * (t.Normals[1].X + t.Normals[2].X), Hit.Normal.X, 1e-6);
}

TEST(TrackMapRayCast, CachedTriangleAndDistanceOnly) {
  TTestCollision c(Floor(0, 1));
  TEngineTrackMapRayCastHit Hit;
  // A cached triangle that is hit answers without the tree.
  TEngineTrackMapCollisionTriangle* Cached = &c.Map.CollisionTriangles[1];
  ASSERT_TRUE(c.Cast({5, 10, -5}, {0, -1, 0}, 100, 1, Hit, false, &Cached));
  EXPECT_EQ(&c.Map.CollisionTriangles[1], Hit.Triangle);
  // One that is missed falls back to the tree; the cache is not rewritten.
  ASSERT_TRUE(c.Cast({-5, 10, 5}, {0, -1, 0}, 100, 1, Hit, false, &Cached));
  EXPECT_EQ(&c.Map.CollisionTriangles[0], Hit.Triangle);
  EXPECT_EQ(&c.Map.CollisionTriangles[1], Cached);
  // Distance only: the tree path writes the distance alone.
  TEngineTrackMapRayCastHit Only;
  Only.Point = {7, 7, 7};
  Only.Distance = 100;
  ASSERT_TRUE(c.Map.RayCast({-5, 10, 5}, {0, -1, 0}, Only, 1, true, nullptr));
  EXPECT_FLOAT_EQ(10.0f, Only.Distance);
  EXPECT_EQ(nullptr, Only.Triangle);
  EXPECT_EQ(7.0f, Only.Point.X);
}

TEST(TrackMapRayCast, AxisAlignedRaysFindTrianglesInDeepTrees) {
  // A row of floor tiles and wall tiles split into a tree of single-triangle
  // leaves: vertical and horizontal rays must reach the right leaves.
  std::vector<TEngineTrackMapCollisionTriangle> Set;
  for (int i = 0; i < 16; ++i) {
    const float x = float(i) * 4;
    Set.push_back(MakeCollisionTriangle({x, 0, -4}, {x, 0, 4}, {x + 4, 0, 4}, 1));
    Set.push_back(MakeCollisionTriangle({x, 0, -4}, {x + 4, 0, 4}, {x + 4, 0, -4}, 1));
    Set.push_back(MakeCollisionTriangle({x, 0, 6}, {x + 4, 0, 6}, {x + 4, 8, 6}, 2));
    Set.push_back(MakeCollisionTriangle({x, 0, 6}, {x + 4, 8, 6}, {x, 8, 6}, 2));
  }
  TEngineTrackMap Map(nullptr);
  Map.CollisionTriangles = Set;
  Map.CollisionTriangleCount = int32_t(Set.size());
  // A balanced tree over the list, leaves of one triangle.
  std::function<int32_t(int32_t, int32_t)> Build = [&](int32_t Begin, int32_t End) {
    const int32_t Index = int32_t(Map.CollisionKDTreeNodes.size());
    Map.CollisionKDTreeNodes.emplace_back();
    TAABB Box{{1e30f, 1e30f, 1e30f}, {-1e30f, -1e30f, -1e30f}};
    uint32_t Mask = 0;
    for (int32_t t = Begin; t < End; ++t) {
      for (const TVector3& v : Set[size_t(t)].Vertices) Box = AABBAddPoint(Box, v);
      Mask |= Set[size_t(t)].CollisionMask;
    }
    if (End - Begin == 1) {
      Map.CollisionKDTreeNodes[size_t(Index)].Triangles = {Begin};
      Map.CollisionKDTreeNodes[size_t(Index)].TriangleCount = 1;
    } else {
      const int32_t a = Build(Begin, (Begin + End) / 2), b = Build((Begin + End) / 2, End);
      Map.CollisionKDTreeNodes[size_t(Index)].Children[0] = a;
      Map.CollisionKDTreeNodes[size_t(Index)].Children[1] = b;
    }
    Map.CollisionKDTreeNodes[size_t(Index)].Bounds = Box;
    Map.CollisionKDTreeNodes[size_t(Index)].Mask = Mask;
    return Index;
  };
  Build(0, int32_t(Set.size()));
  Map.CollisionKDTreeNodeCount = int32_t(Map.CollisionKDTreeNodes.size());
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    TEngineTrackMapRayCastHit Hit;
    Hit.Distance = 1000;
    ASSERT_TRUE(Map.RayCast({float(i) * 4 + 1.5f, 10, 1}, {0, -1, 0}, Hit, 1, false, nullptr));
    EXPECT_FLOAT_EQ(10.0f, Hit.Distance);
    Hit.Distance = 100;
    ASSERT_TRUE(Map.RayCast({float(i) * 4 + 2.5f, 3, 0}, {0, 0, 1}, Hit, 2, false, nullptr));
    EXPECT_FLOAT_EQ(6.0f, Hit.Distance);
  }
  EXPECT_LE(Map.NodeStackSize, 64);
}

} // namespace
