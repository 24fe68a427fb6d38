// Bodies against the track map's own collision data: the ship's box against
// track triangles, the time-of-impact search, and the built moon track
// (its collision object's tree, ships driven into its walls, ships released
// in a pile on its road).
#include "physics/EnginePhysics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

#include "engine/EngineTrackMap.h"
#include "physics/EnginePhysicsSupport.h"
#include "tests/physics/PhysicsTestScene.h"

namespace {

TVector3 V(float x, float y, float z) { return {x, y, z}; }
bool Finite(const TVector3& v) { return std::isfinite(v.X) && std::isfinite(v.Y) && std::isfinite(v.Z); }

// A track map holding only collision data: the given triangles (flat
// normals) in one tree node, or in a chain of nodes one triangle each.
struct TTriangleSpec {
  TVector3 V0, V1, V2;
  uint32_t Mask = 1;
};

void FillTrack(TEngineTrackMap& Map, const std::vector<TTriangleSpec>& Triangles, bool Chain = false) {
  Map.CollisionTriangles.clear();
  Map.CollisionKDTreeNodes.clear();
  TAABB All{};
  for (size_t i = 0; i < Triangles.size(); ++i) {
    const TTriangleSpec& s = Triangles[i];
    TEngineTrackMapCollisionTriangle t{};
    t.Vertices[0] = s.V0, t.Vertices[1] = s.V1, t.Vertices[2] = s.V2;
    const TVector3 n = Vector3Normalize(Vector3Cross(Vector3Sub(s.V1, s.V0), Vector3Sub(s.V2, s.V0)));
    for (TVector3& vn : t.Normals) vn = n;
    t.Planes[3] = {n, -Vector3Dot(n, s.V0)};
    t.Normal = n;
    t.CollisionMask = s.Mask;
    t.PhysicsVertices[0] = s.V0, t.PhysicsVertices[1] = s.V1, t.PhysicsVertices[2] = s.V2;
    t.PhysicsNormal = n;
    Map.CollisionTriangles.push_back(t);
    TAABB Box{s.V0, s.V0};
    Box = AABBAddPoint(AABBAddPoint(Box, s.V1), s.V2);
    All = i == 0 ? Box : AABBCombine(All, Box);
  }
  if (!Chain) {
    TEngineTrackMapCollisionKDTreeNode Node;
    Node.Bounds = All;
    for (size_t i = 0; i < Triangles.size(); ++i) {
      Node.Triangles.push_back(static_cast<int32_t>(i));
      Node.Mask |= Triangles[i].Mask;
    }
    Node.TriangleCount = static_cast<int32_t>(Triangles.size());
    Map.CollisionKDTreeNodes.push_back(Node);
  } else {
    // Node k holds triangle k and has node k + 1 as its second child: a
    // tree as deep as it has triangles.
    for (size_t i = 0; i < Triangles.size(); ++i) {
      TEngineTrackMapCollisionKDTreeNode Node;
      Node.Bounds = All;
      Node.Mask = 0xFFFFFFFFu;
      Node.Triangles.push_back(static_cast<int32_t>(i));
      Node.TriangleCount = 1;
      Node.Children[1] = i + 1 < Triangles.size() ? static_cast<int32_t>(i + 1) : -1;
      Map.CollisionKDTreeNodes.push_back(Node);
    }
  }
  Map.CollisionTriangleCount = static_cast<int32_t>(Map.CollisionTriangles.size());
  Map.CollisionKDTreeNodeCount = static_cast<int32_t>(Map.CollisionKDTreeNodes.size());
}

// A level floor at height Y, two triangles 100 wide (facing up).
std::vector<TTriangleSpec> Floor(float Y, uint32_t Mask = 1) {
  return {{V(-50, Y, -50), V(-50, Y, 50), V(50, Y, 50), Mask}, {V(50, Y, 50), V(50, Y, -50), V(-50, Y, -50), Mask}};
}

struct TTrackFixture : testing::Test {
  TTrackFixture() {
    Scene.World->Gravity = V(0, 0, 0);
  }
  TEnginePhysicsObject* Track() {
    if (!TrackObject) TrackObject = AddTrackObject(Scene, Map);
    return TrackObject;
  }
  // A body of the kind (unit box extents 0.5 half) whose start pose is From
  // and predicted pose To, as inside a collision pass.
  TEnginePhysicsRigidBody* Moving(int32_t Kind, const TVector3& From, const TVector3& To) {
    TEnginePhysicsObject* Obj =
        Scene.AddObject(MakeBoxObject(Scene.World.get(), V(-0.5f, -0.5f, -0.5f), V(0.5f, 0.5f, 0.5f), Kind));
    Obj->Transform = TranslationMatrix(From.X, From.Y, From.Z);
    TEnginePhysicsRigidBody* Body = Scene.AddBody(Obj, 1.0f, 0.0f, 0.0f);
    Body->SaveState();
    Body->SetTransform(TranslationMatrix(To.X, To.Y, To.Z));
    Body->PreviousTransform = TranslationMatrix(From.X, From.Y, From.Z);
    return Body;
  }
  TEngineTrackMap Map{nullptr};
  TPhysicsTestScene Scene;
  TEnginePhysicsObject* TrackObject = nullptr;
};

using EnginePhysicsTrackTest = TTrackFixture;

}  // namespace

TEST_F(EnginePhysicsTrackTest, TrackObjectHoldsEveryCollisionTriangle) {
  FillTrack(Map, Floor(0.0f));
  TEnginePhysicsObject* t = Track();
  EXPECT_TRUE(t->IsTrack);
  EXPECT_EQ(t->TrackMap, &Map);
  EXPECT_EQ(t->TriangleCount, 2);
  EXPECT_NEAR(t->LocalAABB.Max.X, 50.0f, 1e-6f);
  TEnginePhysicsObject Empty(nullptr, pskMesh, -1);
  Empty.AddTrackMap(nullptr);
  EXPECT_FALSE(Empty.IsTrack);
  EXPECT_EQ(Empty.MeshCount(), 0);
}

TEST_F(EnginePhysicsTrackTest, FlatBoxSunkIntoTheTrackGetsFourContacts) {
  FillTrack(Map, Floor(0.0f));
  TEnginePhysicsRigidBody* Box = Moving(pskBox, V(0, 0.45f, 0), V(0, 0.45f, 0));
  ASSERT_TRUE(Box->CollisionDetection->CollidePair(Box->Object, Track()));
  const TEnginePhysicsCollisionDetection& c = *Box->CollisionDetection;
  // Four vertical edges of the box cross the floor; the two triangles share
  // the diagonal, so each crossing is found in one of them.
  ASSERT_GE(c.ContactCount, 4);
  for (int32_t i = 0; i < c.ContactCount; ++i) {
    EXPECT_TRUE(Vector3EqualWithin(c.Contacts[i]->Normal, V(0, 1, 0), 1e-6f));
    EXPECT_NEAR(c.Contacts[i]->Depth, 0.05f, 1e-5f);
    EXPECT_EQ(c.Contacts[i]->Other, Track());
  }
  // Entirely above: nothing.
  TEnginePhysicsRigidBody* Above = Moving(pskBox, V(3, 0.6f, 0), V(3, 0.6f, 0));
  EXPECT_FALSE(Above->CollisionDetection->CollidePair(Above->Object, Track()));
}

TEST_F(EnginePhysicsTrackTest, MasksHideTrianglesAndNodes) {
  FillTrack(Map, Floor(0.0f, 0));  // no collision mask: not solid
  TEnginePhysicsRigidBody* Box = Moving(pskBox, V(0, 0.45f, 0), V(0, 0.45f, 0));
  EXPECT_FALSE(Box->CollisionDetection->CollidePair(Box->Object, Track()));
  float T;
  TEnginePhysicsRigidBody* Falling = Moving(pskBox, V(0, 2, 0), V(0, -2, 0));
  EXPECT_FALSE(Falling->CollisionDetection->TimeOfImpact(Falling->Object, &Map, T));
  EXPECT_EQ(T, 1.0f);
}

TEST_F(EnginePhysicsTrackTest, TimeOfImpactSamplesHalfTheSmallestExtentApart) {
  // A box (half extent 0.5) moving down 0.4: n = trunc(0.4 / 0.25) + 1 = 2,
  // samples at 0, 0.5 and 1.
  const struct {
    float FloorY;
    bool Hit;
    float T;
  } Cases[] = {
      {-0.8f, true, 1.0f},    // reached only at the end (finer sampling would find t = 0.75)
      {-0.6f, true, 0.5f},    // reached halfway
      {-0.45f, true, 0.0f},   // touching already at the start
      {-1.0f, false, 1.0f},   // never reached
  };
  for (const auto& c : Cases) {
    FillTrack(Map, Floor(c.FloorY));
    TEnginePhysicsRigidBody* Box = Moving(pskBox, V(0, 0, 0), V(0, -0.4f, 0));
    float T = -1.0f;
    EXPECT_EQ(Box->CollisionDetection->TimeOfImpact(Box->Object, &Map, T), c.Hit) << c.FloorY;
    EXPECT_EQ(T, c.T) << c.FloorY;
    // The object is back at its body's pose.
    EXPECT_TRUE(Vector3Equal(Box->Object->Position, Box->Position));
  }
}

TEST_F(EnginePhysicsTrackTest, GroundTouchedAtTheStartDoesNotHideTheWallAhead) {
  // A box resting on the floor, moving 8 along x toward a wall at x = 5: the
  // floor it touches from the start must not end the search; the wall sets
  // the time (its front face reaches x = 5 at t = 4.5 / 8).
  std::vector<TTriangleSpec> Triangles = Floor(-0.5f);
  Triangles.push_back({V(5, -1, -10), V(5, 10, 0), V(5, -1, 10), 2});  // facing -x
  FillTrack(Map, Triangles);
  TEnginePhysicsRigidBody* Box = Moving(pskBox, V(0, 0, 0), V(8, 0, 0));
  float T = -1.0f;
  ASSERT_TRUE(Box->CollisionDetection->TimeOfImpact(Box->Object, &Map, T));
  const int32_t n = static_cast<int32_t>(8.0f / 0.25f) + 1;
  const float Expected = std::ceil(4.5f / 8.0f * static_cast<float>(n)) / static_cast<float>(n);
  EXPECT_NEAR(T, Expected, 1e-5f);
  // Only the floor: touching at the start, T = 0.
  FillTrack(Map, Floor(-0.5f));
  TEnginePhysicsRigidBody* Slide = Moving(pskBox, V(0, 0, 20), V(8, 0, 20));
  ASSERT_TRUE(Slide->CollisionDetection->TimeOfImpact(Slide->Object, &Map, T));
  EXPECT_EQ(T, 0.0f);
}

TEST_F(EnginePhysicsTrackTest, SweptBoxTouchesAtThePoseOfImpact) {
  FillTrack(Map, Floor(-0.55f));
  TEnginePhysicsRigidBody* Box = Moving(pskBox, V(0, 0, 0), V(0, -0.4f, 0));
  ASSERT_TRUE(Box->CollisionDetection->CollidePair(Box->Object, Track()));
  // At t = 0.5 the box's bottom is at -0.7: 0.15 into the floor.
  const TEnginePhysicsCollisionDetection& c = *Box->CollisionDetection;
  ASSERT_GT(c.ContactCount, 0);
  for (int32_t i = 0; i < c.ContactCount; ++i) {
    EXPECT_NEAR(c.Contacts[i]->Depth, 0.15f, 1e-5f);
    EXPECT_NEAR(c.Contacts[i]->Points[0].Y, -0.55f, 1e-5f);
  }
  // A sweep that meets nothing: no contact with the track in this pass.
  FillTrack(Map, Floor(-5.0f));
  TEnginePhysicsRigidBody* Clear = Moving(pskBox, V(5, 0, 5), V(5, -0.4f, 5));
  EXPECT_FALSE(Clear->CollisionDetection->CollidePair(Clear->Object, Track()));
}

TEST_F(EnginePhysicsTrackTest, RoundShapesSearchWithMPR) {
  // A sphere (radius sqrt(0.75), the unit box's) falling 3 onto a floor 1.5
  // below: samples at 0.5 * radius spacing, the first that reaches the
  // floor (grown by the triangle's 0.05) is where the centre is within
  // radius + 0.05 of it.
  FillTrack(Map, Floor(-1.5f));
  TEnginePhysicsRigidBody* Ball = Moving(pskSphere, V(0, 0, 0), V(0, -3, 0));
  float T = -1.0f;
  ASSERT_TRUE(Ball->CollisionDetection->TimeOfImpact(Ball->Object, &Map, T));
  const float r = Ball->Object->Radius;
  const int32_t n = static_cast<int32_t>(3.0f / (0.5f * r)) + 1;
  float Expected = 1.0f;
  for (int32_t i = 0; i <= n; ++i) {
    const float u = static_cast<float>(i) / static_cast<float>(n);
    if (1.5f - 3.0f * u <= r + 0.05f + 1e-4f) {
      Expected = u;
      break;
    }
  }
  EXPECT_NEAR(T, Expected, 1e-5f);
  for (int32_t Kind : {int32_t{pskCylinder}, int32_t{pskCapsule}, int32_t{pskConvexHull}}) {
    TEnginePhysicsRigidBody* Body = Moving(Kind, V(10, 0, 0), V(10, -3, 0));
    float Tk;
    EXPECT_TRUE(Body->CollisionDetection->TimeOfImpact(Body->Object, &Map, Tk)) << Kind;
    EXPECT_GT(Tk, 0.0f);
    EXPECT_LT(Tk, 1.0f);
  }
}

TEST_F(EnginePhysicsTrackTest, DeepTreesGrowTheWalkStack) {
  // 300 triangles, each in its own node of a chain 300 deep, one of them
  // under the box.
  std::vector<TTriangleSpec> Triangles;
  for (int32_t i = 0; i < 300; ++i) {
    const float x = 10.0f * static_cast<float>(i) - 1500.0f;
    Triangles.push_back({V(x, 0, -1), V(x, 0, 1), V(x + 2, 0, 0), 1});
  }
  FillTrack(Map, Triangles, true);
  Scene.World->TraversalStack.assign(2, 0);
  TEnginePhysicsRigidBody* Box = Moving(pskBox, V(0.5f, 0.45f, 0), V(0.5f, 0.45f, 0));
  EXPECT_TRUE(Box->CollisionDetection->CollidePair(Box->Object, Track()));
  EXPECT_GE(Scene.World->TraversalStack.size(), 2u);
}

// ---------------------------------------------------------------------------
// The built moon track

namespace {

struct TMoonFixture : testing::Test {
  static void SetUpTestSuite() { Built = new TBuiltTrack(); }
  static void TearDownTestSuite() {
    delete Built;
    Built = nullptr;
  }
  static TEngineTrackMap& Map() { return Built->Map(); }
  static bool Cast(const TVector3& From, const TVector3& Direction, float Limit, uint32_t Mask,
                   TEngineTrackMapRayCastHit& Hit) {
    Hit = TEngineTrackMapRayCastHit{};
    Hit.Distance = Limit;
    return Map().RayCast(From, Direction, Hit, Mask, false, nullptr);
  }
  static TVector3 PathPoint(int32_t i) {
    return Vector3FromVector4(Map().TrackPathNetworkPoints[static_cast<size_t>(i)].Position);
  }
  static TBuiltTrack* Built;
};
TBuiltTrack* TMoonFixture::Built = nullptr;

using EnginePhysicsMoonTrackTest = TMoonFixture;

void CheckTree(const TEnginePhysicsObjectMesh& Node, int32_t& Leaves) {
  int32_t Total = Node.TriangleCount();
  for (const auto& Child : Node.Children) {
    CheckTree(*Child, Leaves);
    Total += Child->TotalTriangleCount;
    ASSERT_TRUE(AABBContains(Node.Bounds, Child->Bounds));
  }
  ASSERT_EQ(Node.TotalTriangleCount, Total);
  if (Node.Children.empty()) ++Leaves;
  for (const TEnginePhysicsTriangle& t : Node.Triangles)
    for (const TVector3& v : {t.V0, t.V1, t.V2}) ASSERT_TRUE(AABBContainsPoint(Node.Bounds, v));
}

}  // namespace

TEST_F(EnginePhysicsMoonTrackTest, TreeOverTheTrackReachesEveryTriangle) {
  TPhysicsTestScene Scene;
  TEnginePhysicsObject* Track = AddTrackObject(Scene, Map());
  ASSERT_EQ(Track->MeshCount(), 1);
  const TEnginePhysicsObjectMesh& Mesh = *Track->Meshes[0];
  EXPECT_EQ(Mesh.TotalTriangleCount, Map().CollisionTriangleCount);
  EXPECT_TRUE(Mesh.TrianglesOnlyInLeaves);
  int32_t Leaves = 0;
  CheckTree(Mesh, Leaves);
  EXPECT_GT(Leaves, Map().CollisionTriangleCount / 4);
  // Every collision triangle is in the tree, once, turned to its normals.
  using TKey = std::tuple<float, float, float, float, float, float, float, float, float>;
  std::vector<TKey> InTree, InMap;
  Mesh.ForEachTriangle([&](const TEnginePhysicsTriangle& t) {
    InTree.push_back({t.V0.X, t.V0.Y, t.V0.Z, t.V1.X, t.V1.Y, t.V1.Z, t.V2.X, t.V2.Y, t.V2.Z});
  });
  for (const TEngineTrackMapCollisionTriangle& t : Map().CollisionTriangles) {
    const TVector3* v = t.PhysicsVertices;
    InMap.push_back({v[0].X, v[0].Y, v[0].Z, v[1].X, v[1].Y, v[1].Z, v[2].X, v[2].Y, v[2].Z});
  }
  std::sort(InTree.begin(), InTree.end());
  std::sort(InMap.begin(), InMap.end());
  EXPECT_EQ(InTree, InMap);
  EXPECT_TRUE(AABBContains(Track->LocalAABB, Mesh.Bounds) && AABBContains(Mesh.Bounds, Track->LocalAABB));
}

TEST_F(EnginePhysicsMoonTrackTest, ShipDrivenIntoAWallNeverEndsAStepBeyondIt) {
  // At path points along the lap, a ship resting on the road is launched
  // sideways at the wall. After every step its centre must still be on the
  // road's side of the wall and no track triangle may lie between its start
  // and its centre.
  int32_t Walls = 0;
  for (int32_t Point = 0; Point < static_cast<int32_t>(Map().TrackPathNetworkPoints.size()); Point += 37) {
    const TVector3 p = PathPoint(Point), q = PathPoint(Point + 1);
    TVector3 Along = Vector3Sub(q, p);
    Along.Y = 0;
    Along = Vector3Normalize(Along);
    for (const TVector3& Side : {Vector3Cross(Along, V(0, 1, 0)), Vector3Cross(V(0, 1, 0), Along)}) {
      TEngineTrackMapRayCastHit Ground, Wall;
      if (!Cast(p, V(0, -1, 0), 5, 1, Ground)) continue;
      if (!Cast(Vector3Add(Ground.Point, V(0, 0.4f, 0)), Side, 60, 2, Wall)) continue;
      // 17 units from the wall, wherever the path runs across the road: from
      // much further away, up a banked road, a ship at the world's speed cap
      // leaves the road before it gets there.
      const TVector3 From =
          Vector3Sub(Vector3Add(Ground.Point, V(0, 0.4f, 0)), Vector3Scale(Side, 17.0f - Wall.Distance));
      if (!Cast(Vector3Add(From, V(0, 5, 0)), V(0, -1, 0), 10, 1, Ground)) continue;
      if (!Cast(Vector3Add(Ground.Point, V(0, 0.4f, 0)), Side, 40, 2, Wall)) continue;
      const TVector3 WallNormal = Wall.Triangle->PhysicsNormal;
      if (std::fabs(WallNormal.Y) > 0.3f || Vector3Dot(WallNormal, Side) > -0.5f) continue;
      ++Walls;
      for (float Speed : {100.0f, 400.0f, 1000.0f}) {
        SCOPED_TRACE(testing::Message() << "path point " << Point << " speed " << Speed);
        TPhysicsTestScene Scene;
        AddTrackObject(Scene, Map());
        const TVector3 Start = Vector3Add(Ground.Point, V(0, 0.4f, 0));
        // Facing the wall (its -Z along Side), upright, right-handed.
        const TVector3 Back = Vector3Neg(Side);
        const TVector3 Right = Vector3Cross(V(0, 1, 0), Back);
        TEnginePhysicsRigidBody* Ship = Scene.AddShip(
            {{Right.X, Right.Y, Right.Z, 0, 0, 1, 0, 0, Back.X, Back.Y, Back.Z, 0, Start.X, Start.Y, Start.Z, 1}});
        Scene.World->Prepare();
        Ship->MaximumLinearSpeed = 0.0f;  // the world's cap of 1,000 only
        Ship->LinearVelocity = Vector3Scale(Side, Speed);
        for (int32_t Step = 0; Step < 40; ++Step) {
          Scene.World->Step(1.0 / 60);
          const TVector3 c = Ship->Position;
          ASSERT_TRUE(Finite(c) && Finite(Ship->LinearVelocity));
          ASSERT_GT(PlaneDistance(Wall.Triangle->Planes[3], c), 0.0f) << "step " << Step;
          TEngineTrackMapRayCastHit Between;
          ASSERT_FALSE(Cast(Start, Vector3Sub(c, Start), 1.0f, 0xFFFFFFFFu, Between))
              << "step " << Step << " crossed a triangle of mask " << Between.Triangle->CollisionMask;
        }
      }
    }
  }
  EXPECT_GE(Walls, 5);
}

TEST_F(EnginePhysicsMoonTrackTest, ShipsReleasedInAPileSeparate) {
  TPhysicsTestScene Scene;
  BuildTrackPileScene(Scene, Map());
  // The deepest overlap between two ships.
  auto DeepestOverlap = [&]() {
    float Deepest = 0.0f;
    for (const auto& a : Scene.Bodies)
      for (const auto& b : Scene.Bodies) {
        if (a.get() >= b.get()) continue;
        const TOBB Ba{a->Position, TPhysicsTestScene::ShipHalfExtents, a->Orientation};
        const TOBB Bb{b->Position, TPhysicsTestScene::ShipHalfExtents, b->Orientation};
        TVector3 PA, PB, N;
        float Depth = 0.0f;
        if (MPRPenetration(SupportShapeBox(Ba), SupportShapeBox(Bb), PA, PB, N, Depth)) Deepest = std::max(Deepest, Depth);
      }
    return Deepest;
  };
  const float Start = DeepestOverlap();
  ASSERT_GT(Start, 0.3f);
  // The pile spreads across the road as a row of ships pushing each other
  // apart, which takes longer the more of them end up in the row: after 10 s
  // the deepest overlap left was anywhere from 0.1 to 0.9 on slightly
  // different roads, after 25 s below 0.1 on all of them.
  Scene.Step(2400);
  for (const auto& a : Scene.Bodies) {
    ASSERT_TRUE(Finite(a->Position) && Finite(a->LinearVelocity) && Finite(a->AngularVelocity));
    EXPECT_LT(Vector3Length(a->LinearVelocity), 1.0f);
    // On the road, not in it: its lowest corner at most a little below.
    TEngineTrackMapRayCastHit Ground;
    ASSERT_TRUE(Cast(Vector3Add(a->Position, V(0, 2, 0)), V(0, -1, 0), 10, 1, Ground));
    float Lowest = 1e9f;
    TVector3 Corners[8];
    OBBCorners(Corners, Vector3Scale(TPhysicsTestScene::ShipHalfExtents, 2.0f));
    for (const TVector3& k : Corners) Lowest = std::min(Lowest, Vector3TransformMatrix4x4(k, a->Transform).Y);
    EXPECT_GT(Lowest, Ground.Point.Y - 0.15f);
  }
  // Pushed apart: what overlap is left is the resting depth at which the
  // penetration pass holds a ship up against its own gravity (12 d per
  // second against 49 / 60 per step and load).
  EXPECT_LT(DeepestOverlap(), 0.2f);
}

TEST_F(EnginePhysicsMoonTrackTest, SimplifiedTrackMeshAnswersRayCastsCloseToTheOriginal) {
  // The track's collision triangles as one node, halved, then cast at from
  // above every path point: the ground found lies close to the track map's.
  TEnginePhysicsObjectMesh Mesh(nullptr);
  for (const TEngineTrackMapCollisionTriangle& t : Map().CollisionTriangles)
    if (t.CollisionMask & 1) Mesh.AddTriangle(t.Vertices[0], t.Vertices[1], t.Vertices[2], t.Normals[0], t.Normals[1], t.Normals[2]);
  const int32_t Before = Mesh.TriangleCount();
  Mesh.Simplify(-50);
  EXPECT_LT(Mesh.TriangleCount(), Before * 7 / 10);
  auto MeshHeight = [&](const TVector3& From) {
    float Best = 1e9f;
    const TSegment s{From, V(0, -20, 0)};
    for (const TEnginePhysicsTriangle& t : Mesh.Triangles) {
      const TTriangle tri{t.V0, Vector3Sub(t.V1, t.V0), Vector3Sub(t.V2, t.V0), Vector3Sub(t.V2, t.V1)};
      float u, v, w;
      if (SegmentIntersectsTriangle(u, v, w, s, tri)) Best = std::min(Best, u);
    }
    return From.Y - 20.0f * Best;
  };
  int32_t Casts = 0, Close = 0;
  float Worst = 0.0f;
  for (size_t i = 0; i < Map().TrackPathNetworkPoints.size(); i += 3) {
    const TVector3 From = Vector3Add(PathPoint(static_cast<int32_t>(i)), V(0.37f, 5.0f, -0.21f));
    TEngineTrackMapRayCastHit Hit;
    if (!Cast(From, V(0, -1, 0), 20, 1, Hit)) continue;
    const float Height = MeshHeight(From);
    ASSERT_LT(Height, 1e8f) << "the simplified ground has a hole under path point " << i;
    ++Casts;
    const float Error = std::fabs(Height - Hit.Point.Y);
    Worst = std::max(Worst, Error);
    Close += Error < 0.05f ? 1 : 0;
  }
  RecordProperty("casts", Casts);
  RecordProperty("close", Close);
  RecordProperty("worst_mm", static_cast<int>(Worst * 1000));
  ASSERT_GT(Casts, 100);
  EXPECT_GT(Close, Casts * 9 / 10);
  EXPECT_LT(Worst, 0.5f);
}
