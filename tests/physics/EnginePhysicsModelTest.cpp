// Collision objects built from models: the racer the build writes
// ("ship2.mdl") and small hand-made models.
#include "physics/EnginePhysics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/EngineModel.h"
#include "tests/TestSupport.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/physics/PhysicsTestScene.h"

namespace {

TVector3 V(float x, float y, float z) { return {x, y, z}; }

struct TModelFixture : testing::Test {
  TEngineModel* LoadShip() {
    TMemoryStream Stream(ReadTestFile(TestBinaryDir() / "assets" / "ship2.mdl"));
    TEngineModel* Model = new TEngineModel(nullptr, &Cache);
    Model->LoadFromStream(&Stream, false);
    return Model;
  }
  // A model of one buffer holding the given vertices as stored.
  TEngineModel* Handmade(const std::vector<TEngineVertex>& Vertices) {
    TEngineModel* Model = new TEngineModel(nullptr, &Cache);
    auto Buffer = std::make_unique<TEngineVertexBufferObject>(nullptr, false, false, 64, 64);
    for (const TEngineVertex& v : Vertices) Buffer->AddVertex(v);
    Model->VertexBufferObjects.push_back(std::move(Buffer));
    Model->VertexBufferObjectCount = 1;
    return Model;
  }
  TTestGraphicsService Service;
  TEngineModels Cache{nullptr};
};

using EnginePhysicsModelTest = TModelFixture;

TEngineVertex Vertex(const TVector3& p, uint8_t nx, uint8_t ny, uint8_t nz) {
  TEngineVertex v{};
  v.Position = p;
  v.TangentSpace[0] = nx;
  v.TangentSpace[1] = ny;
  v.TangentSpace[2] = nz;
  return v;
}

}  // namespace

TEST_F(EnginePhysicsModelTest, WholeTrianglesWithDecodedNormals) {
  // Seven vertices: two whole triangles, one left over. Tangent bytes
  // (127, 255, 127) decode to about (0, 1, 0).
  std::vector<TEngineVertex> Vertices;
  for (int32_t i = 0; i < 7; ++i)
    Vertices.push_back(Vertex(V(static_cast<float>(i % 3 == 1), 0, -static_cast<float>(i % 3 == 2) - i), 127, 255,
                              127));
  TEngineModel* Model = Handmade(Vertices);
  TEnginePhysicsObject Obj(nullptr, pskMesh, -1);
  Obj.AddModel(Model);
  ASSERT_EQ(Obj.MeshCount(), 1);
  ASSERT_EQ(Obj.Meshes[0]->TriangleCount(), 2);
  const TEnginePhysicsTriangle& t = Obj.Meshes[0]->Triangles[0];
  EXPECT_TRUE(Vector3EqualWithin(t.N0, V(0, 1, 0), 0.01f));
  EXPECT_NEAR(Vector3Length(t.N0), 1.0f, 1e-6f);
  EXPECT_EQ(Obj.Model, Model);
  // No model: nothing but the reference.
  TEnginePhysicsObject Empty(nullptr, pskMesh, -1);
  Empty.AddModel(nullptr);
  EXPECT_EQ(Empty.MeshCount(), 0);
  EXPECT_EQ(Empty.Model, nullptr);
}

TEST_F(EnginePhysicsModelTest, TheRacerAsACollisionObject) {
  TEngineModel* Ship = LoadShip();
  int32_t Triangles = 0;
  for (const auto& Buffer : Ship->VertexBufferObjects) Triangles += Buffer->VertexCount / 3;
  ASSERT_GT(Triangles, 0);
  ASSERT_GT(Ship->ConvexHullTriangleCount, 3);

  TEnginePhysicsObject Obj(nullptr, pskBox, pskBox);
  Obj.AddModel(Ship);
  Obj.Finish();
  EXPECT_EQ(Obj.TriangleCount, Triangles);
  // Its box is the model's box; its collision mesh the 12 triangles of it.
  EXPECT_TRUE(Vector3EqualWithin(Obj.LocalAABB.Min, Ship->BoundingBox.Min, 1e-4f));
  EXPECT_TRUE(Vector3EqualWithin(Obj.LocalAABB.Max, Ship->BoundingBox.Max, 1e-4f));
  EXPECT_EQ(Obj.ShapeMesh->TotalTriangleCount, 12);

  // As a hull: the model's own hull triangles, every face turned outward.
  TEnginePhysicsObject Hull(nullptr, pskBox, pskConvexHull);
  Hull.AddModel(Ship);
  Hull.Finish();
  EXPECT_EQ(Hull.HullSourceMesh->TotalTriangleCount, Ship->ConvexHullTriangleCount);
  const TVector3 Middle = Vector3Midpoint(Hull.LocalAABB.Min, Hull.LocalAABB.Max);
  for (const TPlane& p : Hull.HullPlanes) EXPECT_LT(PlaneDistance(p, Middle), 0.0f);
  // Every vertex of the model lies inside its hull (within its rounding).
  Obj.Meshes[0]->ForEachTriangle([&](const TEnginePhysicsTriangle& t) {
    for (const TVector3& v : {t.V0, t.V1, t.V2})
      for (const TPlane& p : Hull.HullPlanes) ASSERT_LT(PlaneDistance(p, v), 1e-3f);
  });
}

TEST_F(EnginePhysicsModelTest, HullOfTheModelsVerticesCollidesLikeItsBox) {
  // The racer dropped onto the ground once as its box and once as the hull
  // built from its vertices: both come to rest with the hull's lowest point
  // where the box's bottom rests, within a tolerance.
  TEngineModel* Ship = LoadShip();
  float Bottom[2], Height[2];
  for (int32_t k = 0; k < 2; ++k) {
    TPhysicsTestScene Scene;
    Scene.World->Gravity = V(0, -9.84f, 0);
    Scene.AddObject(MakeGroundObject(Scene.World.get(), 50.0f, 0.0f, 4));
    auto Obj = std::make_unique<TEnginePhysicsObject>(Scene.World.get(), pskBox, k == 0 ? pskBox : pskConvexHull);
    Obj->AddModel(Ship);
    Obj->HullSourceMesh = std::make_unique<TEnginePhysicsObjectMesh>(Scene.World.get());  // build from the vertices
    Obj->Finish();
    const float Lift = 0.2f - Obj->LocalAABB.Min.Y;
    Obj->Transform = TranslationMatrix(0, Lift, 0);
    TEnginePhysicsObject* Placed = Scene.AddObject(std::move(Obj));
    TEnginePhysicsRigidBody* Body = Scene.AddBody(Placed, 1.0f, 0.0f, 0.5f);
    Body->AngularDamping = 0.5f;
    Scene.World->Prepare();
    Scene.Step(300);
    float Lowest = 1e9f;
    for (const TVector3& v : Placed->HullVertices)
      Lowest = std::min(Lowest, Vector3TransformMatrix4x4(v, Body->Transform).Y);
    Bottom[k] = k == 0 ? Body->Position.Y + Placed->LocalAABB.Min.Y : Lowest;
    Height[k] = Body->Position.Y;
    EXPECT_LT(Vector3Length(Body->LinearVelocity), 0.5f);
    EXPECT_GT(Body->Orientation[4], 0.95f);  // still upright
  }
  EXPECT_NEAR(Bottom[0], 0.0f, 0.05f);
  EXPECT_NEAR(Bottom[1], 0.0f, 0.05f);
  EXPECT_NEAR(Height[1], Height[0], 0.1f);
}
