// Collision objects: registration with the world, bounds, the box and
// cylinder collision meshes, hull planes and vertices, proxies, height fields.
#include "physics/EnginePhysics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "framework/SortUtils.h"
#include "tests/physics/PhysicsTestScene.h"

namespace {

TVector3 V(float x, float y, float z) { return {x, y, z}; }

std::vector<TEnginePhysicsObject*> ListOf(const TEnginePhysics& World) {
  std::vector<TEnginePhysicsObject*> List;
  for (TEnginePhysicsObject* o = World.FirstObject; o; o = o->Next) List.push_back(o);
  // The list read backwards is the same list.
  std::vector<TEnginePhysicsObject*> Backwards;
  for (TEnginePhysicsObject* o = World.LastObject; o; o = o->Previous) Backwards.insert(Backwards.begin(), o);
  EXPECT_EQ(List, Backwards);
  return List;
}

}  // namespace

TEST(EnginePhysicsObjectTest, PowerOfTwoHelpers) {
  const struct {
    uint32_t Value, Ceil, Log2;
  } Cases[] = {{0, 0, 0}, {1, 1, 0}, {2, 2, 1}, {5, 8, 2}, {8, 8, 3}, {9, 16, 3}, {0x80000000u, 0x80000000u, 31}};
  for (const auto& c : Cases) {
    EXPECT_EQ(CeilPowerOfTwo(c.Value), c.Ceil) << c.Value;
    EXPECT_EQ(IntegerLog2(c.Value), c.Log2) << c.Value;
  }
}

TEST(EnginePhysicsObjectTest, ObjectsRegisterInCreationOrderAndUnlink) {
  TEnginePhysics World(nullptr);
  auto Loose = std::make_unique<TEnginePhysicsObject>(nullptr, pskBox, -1);
  EXPECT_EQ(Loose->ID, -1);
  EXPECT_EQ(Loose->CollisionShape, pskBox);  // a negative collision kind takes the mass kind
  std::vector<std::unique_ptr<TEnginePhysicsObject>> Objects;
  for (int32_t i = 0; i < 4; ++i) Objects.push_back(std::make_unique<TEnginePhysicsObject>(&World, pskMesh, pskSphere));
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(Objects[i]->ID, i);
  EXPECT_EQ(Objects[0]->CollisionShape, pskSphere);
  EXPECT_EQ(ListOf(World), (std::vector<TEnginePhysicsObject*>{Objects[0].get(), Objects[1].get(),
                                                              Objects[2].get(), Objects[3].get()}));
  // Every object also sits in the three sweep-and-prune lists.
  for (int32_t a = 0; a < 3; ++a) {
    int32_t Count = 0;
    for (TEnginePhysicsObject* o = World.SweepAndPrune->Axes[a]->First; o; o = o->AxisNext[a]) ++Count;
    EXPECT_EQ(Count, 4);
  }
  Objects[1].reset();  // middle
  EXPECT_EQ(ListOf(World), (std::vector<TEnginePhysicsObject*>{Objects[0].get(), Objects[2].get(), Objects[3].get()}));
  Objects[0].reset();  // first
  Objects[3].reset();  // last
  EXPECT_EQ(ListOf(World), (std::vector<TEnginePhysicsObject*>{Objects[2].get()}));
  auto Later = std::make_unique<TEnginePhysicsObject>(&World, pskMesh, -1);
  EXPECT_EQ(Later->ID, 4);  // IDs are never reused
  Objects[2].reset();
  Later.reset();
  EXPECT_EQ(World.FirstObject, nullptr);
  EXPECT_EQ(World.LastObject, nullptr);
  for (int32_t a = 0; a < 3; ++a) EXPECT_EQ(World.SweepAndPrune->Axes[a]->First, nullptr);
}

TEST(EnginePhysicsObjectTest, FinishWithoutMeshesKeepsZeroBounds) {
  TEnginePhysicsObject Obj(nullptr, pskMesh, -1);
  Obj.Finish();
  EXPECT_TRUE(Vector3Equal(Obj.LocalAABB.Min, Vector3Origin) && Vector3Equal(Obj.LocalAABB.Max, Vector3Origin));
  EXPECT_EQ(Obj.Radius, 0.0f);
  EXPECT_EQ(Obj.TriangleCount, 0);
}

TEST(EnginePhysicsObjectTest, FinishComputesLocalAndWorldBounds) {
  TEnginePhysicsObject Obj(nullptr, pskMesh, -1);
  TEnginePhysicsObject::BuildBoxMesh(*Obj.Meshes[Obj.AddMesh()], V(-1, -2, -3), V(3, 2, 1));
  Obj.Transform = TranslationMatrix(10, 0, 0);
  Obj.Position = V(10, 0, 0);
  Obj.Finish();
  EXPECT_EQ(Obj.TriangleCount, 12);
  EXPECT_TRUE(Vector3Equal(Obj.Center, V(1, 0, -1)));
  EXPECT_NEAR(Obj.Radius, std::sqrt(4.0f + 4.0f + 4.0f), 1e-5f);
  EXPECT_TRUE(Vector3Equal(Obj.WorldAABB.Min, V(9, -2, -3)) && Vector3Equal(Obj.WorldAABB.Max, V(13, 2, 1)));
  EXPECT_TRUE(Vector3Equal(Obj.WorldSphere.Center, V(11, 0, -1)));
}

TEST(EnginePhysicsObjectTest, BoxObjectGetsTwelveOutwardTriangles) {
  auto Obj = MakeBoxObject(nullptr, V(-1, -0.5f, -2), V(1, 0.5f, 2));
  const TEnginePhysicsObjectMesh& Shape = *Obj->ShapeMesh;
  EXPECT_EQ(Shape.TotalTriangleCount, 12);
  int32_t Count = 0;
  Shape.ForEachTriangle([&](const TEnginePhysicsTriangle& t) {
    ++Count;
    // Each face normal is an axis pointing away from the centre.
    EXPECT_GT(Vector3Dot(t.FacePlane.Normal, t.Centroid), 0.0f);
    EXPECT_NEAR(Vector3Length(t.FacePlane.Normal), 1.0f, 1e-6f);
    EXPECT_TRUE(Vector3Equal(t.N0, t.FacePlane.Normal));
  });
  EXPECT_EQ(Count, 12);
  EXPECT_TRUE(Vector3Equal(Shape.Bounds.Min, V(-1, -0.5f, -2)) && Vector3Equal(Shape.Bounds.Max, V(1, 0.5f, 2)));
  // Other kinds get no collision mesh and no hull.
  auto Mesh = MakeBoxObject(nullptr, V(-1, -1, -1), V(1, 1, 1), pskMesh);
  EXPECT_EQ(Mesh->ShapeMesh->TotalTriangleCount, 0);
  EXPECT_EQ(Mesh->HullSourceMesh->TotalTriangleCount, 0);
}

TEST(EnginePhysicsObjectTest, CylinderCollisionBoxIsSquareInXY) {
  auto Obj = MakeBoxObject(nullptr, V(-2, -1, -3), V(2, 1, 3), pskCylinder);
  EXPECT_TRUE(Vector3Equal(Obj->ShapeMesh->Bounds.Min, V(-2, -2, -3)));
  EXPECT_TRUE(Vector3Equal(Obj->ShapeMesh->Bounds.Max, V(2, 2, 3)));
  EXPECT_EQ(Obj->ShapeMesh->TotalTriangleCount, 12);
}

TEST(EnginePhysicsObjectTest, HullListsEachPlaneAndVertexOnce) {
  // The box's own triangles are convex: they become the hull as they are,
  // two triangles per face plane, four faces round each corner.
  auto Obj = MakeBoxObject(nullptr, V(-1, -1, -1), V(1, 1, 1), pskMesh, pskConvexHull);
  EXPECT_EQ(Obj->HullSourceMesh->TotalTriangleCount, 12);
  EXPECT_EQ(Obj->HullPlaneCount(), 6);
  EXPECT_EQ(Obj->HullVertexCount(), 8);
  for (const TVector3& v : Obj->HullVertices)
    EXPECT_TRUE(std::fabs(v.X) == 1.0f && std::fabs(v.Y) == 1.0f && std::fabs(v.Z) == 1.0f);
  for (const TPlane& p : Obj->HullPlanes) EXPECT_NEAR(p.Distance, -1.0f, 1e-6f);
}

TEST(EnginePhysicsObjectTest, ProxiesFollowTheBroadPhaseSetting) {
  TEnginePhysics World(nullptr);  // sweep and prune by default
  auto Obj = MakeBoxObject(&World, V(-1, -1, -1), V(1, 1, 1));
  Obj->UpdateProxy();
  EXPECT_EQ(Obj->ProxyTree, -1);
  EXPECT_EQ(Obj->Proxy, -1);

  World.BroadPhase = pbpAABBTrees;
  Obj->UpdateProxy();
  EXPECT_EQ(Obj->ProxyTree, 0);  // no body: static tree
  ASSERT_GE(Obj->Proxy, 0);
  EXPECT_EQ(World.StaticTree->Nodes[Obj->Proxy].Obj, Obj.get());
  {
    TEnginePhysicsRigidBody Body(&World, Obj.get(), 1.0f, 0.0f, 0.0f);
    EXPECT_EQ(Obj->ProxyTree, 1);  // a moving body: dynamic tree
    EXPECT_EQ(World.StaticTree->Root, -1);
    Body.Static = true;
    Obj->UpdateProxy();
    EXPECT_EQ(Obj->ProxyTree, 0);
    EXPECT_EQ(World.DynamicTree->Root, -1);
  }
  EXPECT_TRUE(World.StaticTree->Validate());
  Obj.reset();  // removes its leaf
  EXPECT_EQ(World.StaticTree->Root, -1);
  EXPECT_EQ(World.StaticTree->NodeCount, 0);
}

TEST(EnginePhysicsObjectTest, WorldBoxIsSweptByTheBodysVelocity) {
  TEnginePhysics World(nullptr);
  auto Obj = MakeBoxObject(&World, V(-1, -1, -1), V(1, 1, 1));
  TEnginePhysicsRigidBody Body(&World, Obj.get(), 1.0f, 0.0f, 0.0f);
  Body.LinearVelocity = V(60, -120, 0);  // SweepTime 1/60: (1, -2, 0)
  Obj->UpdateBounds();
  EXPECT_TRUE(Vector3EqualWithin(Obj->WorldAABB.Min, V(-1, -3, -1), 1e-5f));
  EXPECT_TRUE(Vector3EqualWithin(Obj->WorldAABB.Max, V(2, 1, 1), 1e-5f));
  EXPECT_NEAR(Obj->WorldSphere.Radius, Obj->Radius + std::sqrt(5.0f), 1e-5f);
  EXPECT_TRUE(Obj->Changed);
}

TEST(EnginePhysicsObjectTest, HeightFieldSamples) {
  TEnginePhysicsObject Obj(nullptr, pskHeightField, -1);
  TVector3 n;
  EXPECT_EQ(Obj.HeightFieldSample(V(0, 5, 0), n), 0.0f);  // no samples
  EXPECT_TRUE(Vector3Equal(n, Vector3Origin));

  // One sample: the height difference, normal up.
  Obj.HeightFieldCountX = Obj.HeightFieldCountZ = 1;
  Obj.HeightFieldHeights = {2.0f};
  Obj.HeightFieldSize = V(4, 0, 4);
  Obj.HeightFieldCellSize = V(4, 0, 4);
  EXPECT_FLOAT_EQ(Obj.HeightFieldSample(V(1, 5, -1), n), 3.0f);
  EXPECT_TRUE(Vector3Equal(n, V(0, 1, 0)));

  // A 3 x 3 ramp rising along x by 1 per unit: height x + 1 over [-1, 1].
  Obj.HeightFieldCountX = Obj.HeightFieldCountZ = 3;
  Obj.HeightFieldHeights = {0, 1, 2, 0, 1, 2, 0, 1, 2};
  Obj.HeightFieldSize = V(2, 0, 2);
  Obj.HeightFieldCellSize = V(1, 0, 1);
  const float h = Obj.HeightFieldSample(V(0.25f, 3, 0.5f), n);
  const TVector3 Expected = Vector3Normalize(V(-1, 1, 0));
  EXPECT_TRUE(Vector3EqualWithin(n, Expected, 1e-6f));
  EXPECT_NEAR(h, (3.0f - 1.25f) * Expected.Y, 1e-5f);  // distance to the slope's plane
  // Outside the grid the position is clamped to its edge: finite answers.
  EXPECT_TRUE(std::isfinite(Obj.HeightFieldSample(V(1e30f, 0, -1e30f), n)));
  // More samples claimed than stored: treated as none, never read past.
  Obj.HeightFieldCountX = 100;
  EXPECT_EQ(Obj.HeightFieldSample(V(0, 0, 0), n), 0.0f);
}
