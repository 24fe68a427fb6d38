// Convex hulls: containment and convexity against a brute-force check,
// degenerate inputs, settings, and a hull used as a collision shape.
#include "physics/EnginePhysics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include "tests/physics/PhysicsTestScene.h"

namespace {

TVector3 V(float x, float y, float z) { return {x, y, z}; }

struct D3 {
  double x, y, z;
};
D3 ToD(const TVector3& v) { return {v.X, v.Y, v.Z}; }
D3 Sub(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3 Cross(D3 a, D3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Dot(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double Len(D3 a) { return std::sqrt(Dot(a, a)); }

// An object whose one mesh holds the points as a soup of triangles (three
// consecutive points each; the last ones repeated to fill a triangle).
std::unique_ptr<TEnginePhysicsObject> PointObject(TEnginePhysics* World, const std::vector<TVector3>& Points) {
  auto Obj = std::make_unique<TEnginePhysicsObject>(World, pskConvexHull, -1);
  TEnginePhysicsObjectMesh& Mesh = *Obj->Meshes[Obj->AddMesh()];
  for (size_t i = 0; i < Points.size(); i += 3) {
    const TVector3& a = Points[i];
    const TVector3& b = Points[std::min(i + 1, Points.size() - 1)];
    const TVector3& c = Points[std::min(i + 2, Points.size() - 1)];
    TEnginePhysicsTriangle t{};
    t.V0 = a, t.V1 = b, t.V2 = c;
    Mesh.Triangles.push_back(t);  // as given: no winding fix for a soup
  }
  return Obj;
}

std::vector<TEnginePhysicsTriangle> HullTriangles(const TEnginePhysicsObject& Obj) {
  std::vector<TEnginePhysicsTriangle> List;
  Obj.HullSourceMesh->ForEachTriangle([&](const TEnginePhysicsTriangle& t) { List.push_back(t); });
  return List;
}

// Brute force in double: every input point on or behind every face, every
// face's normal pointing away from the hull's interior, every edge shared by
// exactly two faces running opposite ways.
void CheckHull(const std::vector<TVector3>& Points, const std::vector<TEnginePhysicsTriangle>& Faces,
               double Tolerance) {
  ASSERT_FALSE(Faces.empty());
  D3 Inside{0, 0, 0};
  for (const auto& t : Faces)
    for (const TVector3& v : {t.V0, t.V1, t.V2}) Inside = {Inside.x + v.X, Inside.y + v.Y, Inside.z + v.Z};
  const double k = 1.0 / (3.0 * static_cast<double>(Faces.size()));
  Inside = {Inside.x * k, Inside.y * k, Inside.z * k};
  using TKey = std::tuple<float, float, float, float, float, float>;
  std::map<TKey, int32_t> Edges;
  for (const auto& t : Faces) {
    const D3 a = ToD(t.V0), b = ToD(t.V1), c = ToD(t.V2);
    D3 n = Cross(Sub(b, a), Sub(c, a));
    const double L = Len(n);
    if (L < 1e-12) continue;  // a sliver face has no plane to check against
    n = {n.x / L, n.y / L, n.z / L};
    for (const TVector3& p : Points) {
      if (!std::isfinite(p.X) || !std::isfinite(p.Y) || !std::isfinite(p.Z)) continue;
      ASSERT_LE(Dot(n, Sub(ToD(p), a)), Tolerance) << "a point lies outside a face";
    }
    EXPECT_LT(Dot(n, Sub(Inside, a)), Tolerance) << "a face points inward";
    const TVector3 V3[3] = {t.V0, t.V1, t.V2};
    for (int32_t i = 0; i < 3; ++i) {
      const TVector3 &p = V3[i], &q = V3[(i + 1) % 3];
      ++Edges[{p.X, p.Y, p.Z, q.X, q.Y, q.Z}];
    }
  }
  for (const auto& [Key, Count] : Edges) {
    const auto& [px, py, pz, qx, qy, qz] = Key;
    EXPECT_EQ(Count, 1) << "an edge used twice the same way";
    const auto Reverse = Edges.find({qx, qy, qz, px, py, pz});
    EXPECT_TRUE(Reverse != Edges.end()) << "an open edge";
  }
}

std::vector<TVector3> RandomPoints(std::mt19937& Random, int32_t Count, int32_t Shape) {
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::normal_distribution<float> n;
  std::vector<TVector3> Points;
  for (int32_t i = 0; i < Count; ++i) {
    TVector3 p = V(u(Random), u(Random), u(Random));
    if (Shape == 1) p = Vector3Normalize(V(n(Random), n(Random), n(Random)));  // on a sphere
    if (Shape == 2) p.Y = p.Y * 1e-4f;                                          // nearly flat
    if (Shape == 3) p = Vector3Scale(V(1, 2, 3), u(Random));                    // nearly a line ...
    if (Shape == 3) p = Vector3Add(p, V(u(Random) * 1e-3f, u(Random) * 1e-3f, u(Random) * 1e-3f));
    if (Shape == 4) p = V(std::round(p.X * 2), std::round(p.Y * 2), std::round(p.Z * 2));  // many repeats
    Points.push_back(Vector3Add(Vector3Scale(p, 10.0f), V(100, -50, 3)));
  }
  return Points;
}

}  // namespace

TEST(EnginePhysicsConvexHullTest, RandomPointSetsGiveClosedConvexHullsHoldingEveryPoint) {
  std::mt19937 Random(77);
  for (int32_t Mode = 0; Mode <= 3; ++Mode)
    for (bool Planes : {false, true})
      for (int32_t Shape = 0; Shape <= 4; ++Shape) {
        SCOPED_TRACE(testing::Message() << "mode " << Mode << " planes " << Planes << " shape " << Shape);
        TEnginePhysics World(nullptr);
        World.ConvexHullMode = Mode;
        World.ConvexHullBuildUsesPlanes = Planes;
        const std::vector<TVector3> Points = RandomPoints(Random, 300, Shape);
        auto Obj = PointObject(&World, Points);
        Obj->BuildConvexHull();
        // Single-precision output of a double hull: a point may lie a few
        // units in the last place outside.
        CheckHull(Points, HullTriangles(*Obj), 1e-4);
      }
}

TEST(EnginePhysicsConvexHullTest, ConvexMeshesAreTakenAsTheyAre) {
  // The closed box: its own 12 triangles.
  auto Box = MakeBoxObject(nullptr, V(-1, -2, -3), V(1, 2, 3), pskMesh, pskConvexHull);
  EXPECT_EQ(Box->HullSourceMesh->TotalTriangleCount, 12);
  EXPECT_TRUE(Box->BuildConvexHull());
  // A flat quad: coplanar points never reach the build; its two triangles.
  TEnginePhysicsObject Quad(nullptr, pskConvexHull, -1);
  Quad.Meshes[Quad.AddMesh()]->AddQuad(V(0, 0, 0), V(1, 0, 0), V(1, 0, 1), V(0, 0, 1));
  Quad.Finish();
  EXPECT_EQ(Quad.HullSourceMesh->TotalTriangleCount, 2);
}

TEST(EnginePhysicsConvexHullTest, TrianglesWithoutAreaAreNotTakenAsTheHull) {
  // Four points spanning a solid, given only as triangles of no area: no
  // point lies in front of such a face, yet they bound nothing.
  const TVector3 A = V(0, 0, -106), B = V(-106, -106, -106), C = V(-106, 0, 0), D = V(0, 0, 50);
  auto Obj = PointObject(nullptr, {A, B, B, B, B, B, C, D, D});
  Obj->BuildConvexHull();
  const auto Faces = HullTriangles(*Obj);
  EXPECT_EQ(Faces.size(), 4u);
  CheckHull({A, B, C, D}, Faces, 1e-4);
}

TEST(EnginePhysicsConvexHullTest, TetrahedronInAnyOrderFacesOutward) {
  const TVector3 Corners[4] = {V(0, 0, 0), V(1, 0, 0), V(0, 1, 0), V(0, 0, 1)};
  int32_t Order[4] = {0, 1, 2, 3};
  do {
    // A soup that hides the tetrahedron: (a, b, c) both ways round (so that
    // d lies in front of one of them and the hull is built) and (d, d, d).
    std::vector<TVector3> Points = {Corners[Order[0]], Corners[Order[1]], Corners[Order[2]], Corners[Order[3]]};
    auto Obj = PointObject(nullptr, {Points[0], Points[1], Points[2], Points[2], Points[1], Points[0], Points[3],
                                     Points[3], Points[3]});
    Obj->BuildConvexHull();
    const auto Faces = HullTriangles(*Obj);
    EXPECT_EQ(Faces.size(), 4u);
    CheckHull(Points, Faces, 1e-6);
  } while (std::next_permutation(Order, Order + 4));
}

TEST(EnginePhysicsConvexHullTest, TwoBoxesSideBySideBecomeOneHull) {
  auto Obj = std::make_unique<TEnginePhysicsObject>(nullptr, pskMesh, pskConvexHull);
  TEnginePhysicsObject::BuildBoxMesh(*Obj->Meshes[Obj->AddMesh()], V(0, 0, 0), V(1, 1, 1));
  TEnginePhysicsObject::BuildBoxMesh(*Obj->Meshes[Obj->AddMesh()], V(2, 0.5f, 0), V(3, 1.5f, 1));
  Obj->Finish();
  std::vector<TVector3> Points;
  for (const auto& m : Obj->Meshes)
    m->ForEachTriangle([&](const TEnginePhysicsTriangle& t) { Points.insert(Points.end(), {t.V0, t.V1, t.V2}); });
  const auto Faces = HullTriangles(*Obj);
  CheckHull(Points, Faces, 1e-5);
  // The hull's box is the two boxes' box; (1, 1, 0.5) is a dent filled in.
  EXPECT_TRUE(Vector3Equal(Obj->HullSourceMesh->Bounds.Min, V(0, 0, 0)));
  EXPECT_TRUE(Vector3Equal(Obj->HullSourceMesh->Bounds.Max, V(3, 1.5f, 1)));
  EXPECT_GT(Obj->HullPlaneCount(), 6);
  EXPECT_EQ(Obj->HullVertexCount(), 12);  // the inner corners (1, 0.5..1, ...) and (2, ...) partly drop out
}

TEST(EnginePhysicsConvexHullTest, DegenerateInputHasADefinedAnswer) {
  struct TCase {
    const char* Name;
    std::vector<TVector3> Points;
    size_t MaxFaces;
  };
  const float NaN = std::numeric_limits<float>::quiet_NaN();
  std::vector<TVector3> Line, Plane, Same;
  for (int32_t i = 0; i < 20; ++i) {
    Line.push_back(V(static_cast<float>(i), 2.0f * static_cast<float>(i), -static_cast<float>(i)));
    Plane.push_back(V(static_cast<float>(i % 5), 0, static_cast<float>(i / 5) + 0.1f * static_cast<float>(i % 3)));
    Same.push_back(V(1, 2, 3));
  }
  std::vector<TVector3> Repeats = {V(0, 0, 0), V(1, 0, 0), V(0, 1, 0), V(0, 0, 1)};
  for (int32_t i = 0; i < 4; ++i) Repeats.push_back(Vector3Add(Repeats[static_cast<size_t>(i)], V(3e-11f, 0, 0)));
  std::vector<TVector3> WithNaN = {V(0, 0, 0), V(1, 0, 0), V(0, 1, 0), V(NaN, 0, 0), V(0, 0, 1), V(0, NaN, 5)};
  const TCase Cases[] = {
      {"one point", {V(1, 1, 1)}, 1},
      {"two points", {V(1, 1, 1), V(2, 2, 2)}, 1},
      {"collinear", Line, 8},
      {"coplanar", Plane, 64},
      {"all the same", Same, 8},
      {"repeats within 1e-10", Repeats, 4},
      {"not a number", WithNaN, 4},
  };
  for (const TCase& c : Cases) {
    SCOPED_TRACE(c.Name);
    for (int32_t Mode = 0; Mode <= 3; ++Mode) {
      TEnginePhysics World(nullptr);
      World.ConvexHullMode = Mode;
      auto Obj = PointObject(&World, c.Points);
      Obj->BuildConvexHull();
      const auto Faces = HullTriangles(*Obj);
      EXPECT_LE(Faces.size(), c.MaxFaces);
      for (const auto& t : Faces)
        for (const TVector3& v : {t.V0, t.V1, t.V2})
          EXPECT_TRUE(std::isfinite(v.X) && std::isfinite(v.Y) && std::isfinite(v.Z));
    }
  }
}

TEST(EnginePhysicsConvexHullTest, SameInputSameHullAndSimplifyOnRequest) {
  std::mt19937 Random(5);
  const std::vector<TVector3> Points = RandomPoints(Random, 200, 1);
  auto Build = [&](int32_t Simplify) {
    TEnginePhysics World(nullptr);
    World.ConvexHullMode = 1;  // the shuffled order: keys from the seeded generator
    World.ConvexHullSimplify = Simplify;
    auto Obj = PointObject(&World, Points);
    Obj->BuildConvexHull();
    return HullTriangles(*Obj);
  };
  const auto a = Build(-1), b = Build(-1);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_TRUE(Vector3Equal(a[i].V0, b[i].V0) && Vector3Equal(a[i].V1, b[i].V1) && Vector3Equal(a[i].V2, b[i].V2));
  }
  EXPECT_EQ(a.size(), 2u * 200u - 4u);  // every point of a sphere is on its hull
  const auto Fewer = Build(50);  // 50 collapses
  EXPECT_LT(Fewer.size(), a.size());
  EXPECT_NEAR(static_cast<double>(Fewer.size()), static_cast<double>(a.size()) - 100.0, 4.0);
}

TEST(EnginePhysicsConvexHullTest, HullOfABoxCollidesLikeTheBox) {
  // The same box once as a box and once as the hull of its corners (a soup
  // that is not convex as given), each dropped onto the ground: they come
  // to rest at the same height.
  float Rest[2];
  for (int32_t k = 0; k < 2; ++k) {
    TPhysicsTestScene Scene;
    Scene.World->Gravity = V(0, -9.84f, 0);
    Scene.AddObject(MakeGroundObject(Scene.World.get(), 50.0f, 0.0f, 4));
    std::unique_ptr<TEnginePhysicsObject> Obj;
    if (k == 0) {
      Obj = MakeBoxObject(Scene.World.get(), V(-1, -0.5f, -2), V(1, 0.5f, 2));
    } else {
      std::vector<TVector3> Corners;
      for (int32_t i = 0; i < 8; ++i)
        Corners.push_back(V(i & 1 ? 1.0f : -1.0f, i & 2 ? 0.5f : -0.5f, i & 4 ? 2.0f : -2.0f));
      Obj = PointObject(Scene.World.get(), {Corners[0], Corners[7], Corners[1], Corners[6], Corners[2], Corners[5],
                                            Corners[3], Corners[4], Corners[0]});
      Obj->MassShape = pskBox;
      Obj->Finish();
      ASSERT_EQ(Obj->HullVertexCount(), 8);
    }
    Obj->Transform = TranslationMatrix(0, 1.0f, 0);
    TEnginePhysicsObject* Placed = Scene.AddObject(std::move(Obj));
    TEnginePhysicsRigidBody* Body = Scene.AddBody(Placed, 1.0f, 0.0f, 0.5f);
    Scene.World->Prepare();
    Scene.Step(240);
    Rest[k] = Body->Position.Y;
    EXPECT_LT(std::fabs(Body->LinearVelocity.Y), 0.5f);
  }
  EXPECT_NEAR(Rest[0], 0.5f, 0.03f);
  EXPECT_NEAR(Rest[1], Rest[0], 0.03f);
}
