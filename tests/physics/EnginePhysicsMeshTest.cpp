// Collision mesh and its tree: splitting, winding, derived triangle data.
#include "physics/EnginePhysicsMesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>
#include <vector>

namespace {

TVector3 V(float x, float y, float z) { return {x, y, z}; }

// A mesh of Count small random triangles spread over a 20-unit cube.
void AddRandomTriangles(TEnginePhysicsObjectMesh& Mesh, int32_t Count, uint32_t Seed) {
  std::mt19937 Random(Seed);
  std::uniform_real_distribution<float> Position(-10.0f, 10.0f), Offset(-0.5f, 0.5f);
  for (int32_t i = 0; i < Count; ++i) {
    const TVector3 c = V(Position(Random), Position(Random), Position(Random));
    Mesh.AddFlatTriangle(Vector3Add(c, V(Offset(Random), Offset(Random), Offset(Random))),
                         Vector3Add(c, V(Offset(Random), Offset(Random), Offset(Random))),
                         Vector3Add(c, V(Offset(Random), Offset(Random), Offset(Random))));
  }
}

using TKey = std::tuple<float, float, float, float, float, float, float, float, float>;
// The key keeps all nine coordinates in vertex order, so sorted lists of keys compare the
// triangles as a multiset: duplicates count, order in the tree does not, but a triangle whose
// corners were reordered would count as a different one.
TKey KeyOf(const TEnginePhysicsTriangle& t) {
  return {t.V0.X, t.V0.Y, t.V0.Z, t.V1.X, t.V1.Y, t.V1.Z, t.V2.X, t.V2.Y, t.V2.Z};
}

// Checks a finished subtree; returns its vertex count.
void CheckNode(const TEnginePhysicsObjectMesh& Node) {
  // Children are checked first, and their totals are then added to this node's own triangles, so a
  // node holding both triangles and children must count both in TotalTriangleCount.
  int32_t Total = Node.TriangleCount();
  for (const auto& Child : Node.Children) {
    CheckNode(*Child);
    Total += Child->TotalTriangleCount;
    EXPECT_TRUE(AABBContains(Node.Bounds, Child->Bounds));
  }
  EXPECT_EQ(Node.TotalTriangleCount, Total);
  Node.ForEachTriangle([&](const TEnginePhysicsTriangle& t) {
    for (const TVector3& v : {t.V0, t.V1, t.V2}) {
      EXPECT_TRUE(AABBContainsPoint(Node.Bounds, v));
      // The relative slack of one part in a million lets a corner sit on the sphere despite float
      // rounding of the radius.
      EXPECT_LE(Vector3Distance(Node.Sphere.Center, v), Node.Sphere.Radius * (1.0f + 1e-6f));
    }
  });
}

}  // namespace

TEST(EnginePhysicsMeshTest, SplitsFromFourTrianglesUntilTheDepthLimit) {
  struct TCase {
    int32_t Triangles, MaxDepth, Depth;
    bool Split;
  } Cases[] = {
      {3, 64, 0, false},   // below MinTriangles
      {4, 64, 0, true},    // exactly MinTriangles
      {100, 64, 64, false},  // a node at the depth limit keeps its triangles
      {100, 64, 63, true},
  };
  // The cases show a split only when the count reaches the first BuildTree argument (4) and Depth
  // is below MaxDepth; a split node has exactly two children and keeps none of its own triangles.
  for (const TCase& c : Cases) {
    SCOPED_TRACE(testing::Message() << c.Triangles << " triangles at depth " << c.Depth);
    TEnginePhysicsObjectMesh Mesh(nullptr);
    AddRandomTriangles(Mesh, c.Triangles, 7);
    Mesh.BuildTree(4, c.MaxDepth, c.Depth);
    EXPECT_EQ(Mesh.IsSplit, c.Split);
    EXPECT_EQ(Mesh.ChildCount(), c.Split ? 2 : 0);
    EXPECT_EQ(Mesh.TriangleCount(), c.Split ? 0 : c.Triangles);
  }
}

TEST(EnginePhysicsMeshTest, DepthLimitStopsTheChildrenToo) {
  TEnginePhysicsObjectMesh Mesh(nullptr);
  AddRandomTriangles(Mesh, 64, 3);
  // From depth 0 with MaxDepth 1, the root splits and both children start at the limit, so the two
  // leaves hold all 64 triangles between them.
  Mesh.BuildTree(4, 1, 0);
  ASSERT_EQ(Mesh.ChildCount(), 2);
  for (const auto& Child : Mesh.Children) {
    EXPECT_FALSE(Child->IsSplit);
    EXPECT_EQ(Child->ChildCount(), 0);
  }
  EXPECT_EQ(Mesh.Children[0]->TriangleCount() + Mesh.Children[1]->TriangleCount(), 64);
}

TEST(EnginePhysicsMeshTest, OneSidedSplitFallsBackToHalvesByIndex) {
  // Every centroid lies at or below the middle on every axis: the three small
  // triangles at the origin and the long thin one whose centroid is at x = 3.3
  // of a box reaching to x = 10.
  TEnginePhysicsObjectMesh Mesh(nullptr);
  for (int32_t i = 0; i < 3; ++i) Mesh.AddFlatTriangle(V(0, 0, 0), V(0.1f, 0, 0), V(0, 0.1f, 0));
  Mesh.AddFlatTriangle(V(0, 0, 0), V(10, 0, 0), V(0, 0.1f, 0));
  int32_t Left = -1, Right = -1;
  Mesh.Bounds = {V(0, 0, 0), V(10, 0.1f, 0)};
  // Centroids are (0.033, 0.033, 0) three times and (3.33, 0.033, 0); the middles are x = 5, y =
  // 0.05 and z = 0. Every centroid is at or below the middle on every axis, so each axis gives 4 /
  // 0.
  Mesh.ChooseSplitAxis(Left, Right);
  EXPECT_EQ(Left, 4);
  EXPECT_EQ(Right, 0);
  // With no axis dividing the triangles, BuildTree falls back to halves by index: the first two
  // and the last two.
  Mesh.BuildTree(4, 64, 0);
  ASSERT_EQ(Mesh.ChildCount(), 2);
  ASSERT_EQ(Mesh.Children[0]->TriangleCount(), 2);
  ASSERT_EQ(Mesh.Children[1]->TriangleCount(), 2);
  // The fourth triangle added, the long one, ends up second in the second child.
  EXPECT_EQ(Mesh.Children[1]->Triangles[1].V1.X, 10.0f);  // array order kept
}

TEST(EnginePhysicsMeshTest, ChooseSplitAxisPicksTheMostEvenAxisFirstOnTies) {
  TEnginePhysicsObjectMesh Mesh(nullptr);
  // Spread along y only: x and z split 4 / 0, y splits 2 / 2.
  for (int32_t i = 0; i < 4; ++i) {
    const float y = static_cast<float>(i) * 3.0f;
    // The centroids' y values are 1/3, 3 1/3, 6 1/3 and 9 1/3 against a middle of 5, which gives 2
    // / 2. Every x is 1/3 against a middle of 0.5, which gives 4 / 0.
    Mesh.AddFlatTriangle(V(0, y, 0), V(1, y, 0), V(0, y + 1, 0));
  }
  Mesh.Bounds = {V(0, 0, 0), V(1, 10, 0)};
  int32_t Left, Right;
  EXPECT_EQ(Mesh.ChooseSplitAxis(Left, Right), 1);
  EXPECT_EQ(Left, 2);
  EXPECT_EQ(Right, 2);
  // A single triangle is uneven on every axis: x wins the tie.
  TEnginePhysicsObjectMesh One(nullptr);
  One.AddFlatTriangle(V(0, 0, 0), V(1, 0, 0), V(0, 1, 0));
  One.Bounds = {V(0, 0, 0), V(1, 1, 0)};
  // Each axis gives 1 / 0, and the lowest axis index wins the tie.
  EXPECT_EQ(One.ChooseSplitAxis(Left, Right), 0);
}

TEST(EnginePhysicsMeshTest, TreeKeepsEveryTriangleAndBoundsEncloseChildren) {
  TEnginePhysicsObjectMesh Mesh(nullptr);
  AddRandomTriangles(Mesh, 500, 11);
  std::vector<TKey> Before;
  for (const auto& t : Mesh.Triangles) Before.push_back(KeyOf(t));
  // BuildTree only distributes the triangles; Finish then derives the totals, bounds and the
  // leaves-only flag that the checks below read.
  Mesh.BuildTree(4, 64, 0);
  Mesh.Finish();
  std::vector<TKey> After;
  Mesh.ForEachTriangle([&](const TEnginePhysicsTriangle& t) { After.push_back(KeyOf(t)); });
  std::sort(Before.begin(), Before.end());
  std::sort(After.begin(), After.end());
  EXPECT_EQ(Before, After);
  EXPECT_EQ(Mesh.TotalTriangleCount, 500);
  EXPECT_TRUE(Mesh.TrianglesOnlyInLeaves);
  CheckNode(Mesh);
  // A triangle added to an inner node afterwards mixes triangles and children.
  Mesh.AddFlatTriangle(V(0, 0, 0), V(1, 0, 0), V(0, 1, 0));
  Mesh.Finish();
  EXPECT_FALSE(Mesh.TrianglesOnlyInLeaves);
  EXPECT_EQ(Mesh.TotalTriangleCount, 501);
}

TEST(EnginePhysicsMeshTest, WindingFollowsTheVertexNormals) {
  const TVector3 Up = V(0, 0, 1), Down = V(0, 0, -1);
  struct TCase {
    TVector3 V0, V1, V2, Normal;
    bool Swapped;
  } Cases[] = {
      {V(0, 0, 0), V(1, 0, 0), V(0, 1, 0), Up, false},    // counter-clockwise about +z
      {V(0, 0, 0), V(1, 0, 0), V(0, 1, 0), Down, true},   // normals against the winding
      {V(0, 0, 0), V(1, 0, 0), V(2, 0, 0), Down, false},  // degenerate: left alone
  };
  for (const TCase& c : Cases) {
    TEnginePhysicsObjectMesh Mesh(nullptr);
    // If V0 and V2 are swapped, their normals travel with them, so t.N0 becomes N2. The doubled
    // length is what makes that swap visible.
    const TVector3 N2 = Vector3Scale(c.Normal, 2.0f);  // tells N0 and N2 apart
    Mesh.AddTriangle(c.V0, c.V1, c.V2, c.Normal, c.Normal, N2);
    const TEnginePhysicsTriangle& t = Mesh.Triangles[0];
    EXPECT_TRUE(Vector3Equal(t.V0, c.Swapped ? c.V2 : c.V0));
    EXPECT_TRUE(Vector3Equal(t.V2, c.Swapped ? c.V0 : c.V2));
    EXPECT_TRUE(Vector3Equal(t.N0, c.Swapped ? N2 : c.Normal));
    EXPECT_TRUE(Vector3Equal(t.V1, c.V1));
  }
}

TEST(EnginePhysicsMeshTest, QuadIsTwoFlatTrianglesWithOneNormal) {
  TEnginePhysicsObjectMesh Mesh(nullptr);
  const TVector3 A = V(0, 0, 0), B = V(2, 0, 0), C = V(2, 0, -3), D = V(0, 0, -3);
  // The quad is split into (A, B, C) and (C, D, A). (B - A) x (C - A) = (2, 0, 0) x (2, 0, -3) =
  // (0, 6, 0), which normalizes to the shared normal (0, 1, 0).
  Mesh.AddQuad(A, B, C, D);
  ASSERT_EQ(Mesh.TriangleCount(), 2);
  const TEnginePhysicsTriangle &t0 = Mesh.Triangles[0], &t1 = Mesh.Triangles[1];
  EXPECT_TRUE(Vector3Equal(t0.V0, A) && Vector3Equal(t0.V1, B) && Vector3Equal(t0.V2, C));
  EXPECT_TRUE(Vector3Equal(t1.V0, C) && Vector3Equal(t1.V1, D) && Vector3Equal(t1.V2, A));
  for (const TVector3& n : {t0.N0, t0.N1, t0.N2, t1.N0, t1.N1, t1.N2}) EXPECT_TRUE(Vector3Equal(n, V(0, 1, 0)));
}

TEST(EnginePhysicsMeshTest, FinishDerivesPlanesCentroidAndBasis) {
  TEnginePhysicsObjectMesh Mesh(nullptr);
  // The edges (3, 0, 0) and (0, 0, -4) cross to (0, 12, 0), giving the normal (0, 1, 0); the plane
  // y = 2 has Distance -2. The centroid is (2, 2, 5/3). (1, 2, -1) lies 2.85 from it, against 1.67
  // and 2.40 for the other corners.
  Mesh.AddFlatTriangle(V(1, 2, 3), V(4, 2, 3), V(1, 2, -1));
  Mesh.AddFlatTriangle(V(0, 0, 0), V(1, 1, 1), V(2, 2, 2));  // collinear
  Mesh.Finish();
  const TEnginePhysicsTriangle& t = Mesh.Triangles[0];
  EXPECT_TRUE(Vector3EqualWithin(t.FacePlane.Normal, V(0, 1, 0), 1e-6f));
  EXPECT_NEAR(t.FacePlane.Distance, -2.0f, 1e-6f);
  EXPECT_TRUE(Vector3EqualWithin(t.Centroid, V(2, 2, 5.0f / 3.0f), 1e-6f));
  EXPECT_NEAR(t.BoundingRadius, Vector3Distance(t.Centroid, V(1, 2, -1)), 1e-5f);  // the farthest corner
  EXPECT_TRUE(t.BasisInvertible);
  // Basis times InverseBasis is the identity.
  TMatrix3x3 Product = t.Basis;
  Matrix3x3MultiplyInPlace(Product, t.InverseBasis);
  for (int32_t i = 0; i < 9; ++i) EXPECT_NEAR(Product[i], Matrix3x3Identity[i], 1e-5f);

  const TEnginePhysicsTriangle& d = Mesh.Triangles[1];
  // Collinear corners give a zero cross product, so the normal stays zero, the basis cannot be
  // inverted, and InverseBasis is left as the identity.
  EXPECT_TRUE(Vector3Equal(d.FacePlane.Normal, Vector3Origin));
  EXPECT_FALSE(d.BasisInvertible);
  for (int32_t i = 0; i < 9; ++i) EXPECT_EQ(d.InverseBasis[i], Matrix3x3Identity[i]);
}

TEST(EnginePhysicsMeshTest, EdgePlanesFaceInward) {
  std::mt19937 Random(5);
  std::uniform_real_distribution<float> Coordinate(-5.0f, 5.0f), Unit(0.0f, 1.0f);
  for (int32_t Case = 0; Case < 200; ++Case) {
    TEnginePhysicsObjectMesh Mesh(nullptr);
    const TVector3 a = V(Coordinate(Random), Coordinate(Random), Coordinate(Random));
    const TVector3 b = V(Coordinate(Random), Coordinate(Random), Coordinate(Random));
    const TVector3 c = V(Coordinate(Random), Coordinate(Random), Coordinate(Random));
    Mesh.AddFlatTriangle(a, b, c);
    Mesh.Finish();
    const TEnginePhysicsTriangle& t = Mesh.Triangles[0];
    if (Vector3Length(Vector3Cross(Vector3Sub(b, a), Vector3Sub(c, a))) < 0.5f) continue;  // too thin to judge
    // Inside: a convex combination, lifted off the plane.
    float u = Unit(Random), v = Unit(Random);
    // Reflecting (u, v) across u + v = 1 maps a point of the unit square into the triangle's
    // barycentric range. Lifting it 3 units along the normal checks that the edge planes accept
    // points above the face, not only on it.
    if (u + v > 1.0f) u = 1.0f - u, v = 1.0f - v;
    const TVector3 Inside = Vector3Add(
        Vector3Add(t.V0, Vector3Add(Vector3Scale(Vector3Sub(t.V1, t.V0), u), Vector3Scale(Vector3Sub(t.V2, t.V0), v))),
        Vector3Scale(t.FacePlane.Normal, 3.0f));
    // The small negative tolerance absorbs float rounding near an edge.
    for (const TPlane& p : t.EdgePlanes) EXPECT_GE(PlaneDistance(p, Inside), -1e-4f);
    // Outside: beyond a vertex, away from the centroid.
    const TVector3 Outside = Vector3Add(t.V1, Vector3Scale(Vector3Sub(t.V1, t.Centroid), 0.5f));
    EXPECT_LT(std::min({PlaneDistance(t.EdgePlanes[0], Outside), PlaneDistance(t.EdgePlanes[1], Outside),
                        PlaneDistance(t.EdgePlanes[2], Outside)}),
              0.0f);
  }
}

TEST(EnginePhysicsMeshTest, EmptyMeshFinishesAtTheOrigin) {
  TEnginePhysicsObjectMesh Mesh(nullptr);
  // With no triangles, bounds and sphere collapse to the origin with radius 0, and the leaves-only
  // flag holds trivially.
  Mesh.BuildTree(4, 64, 0);
  Mesh.Finish();
  EXPECT_EQ(Mesh.TotalTriangleCount, 0);
  EXPECT_TRUE(Mesh.TrianglesOnlyInLeaves);
  EXPECT_TRUE(Vector3Equal(Mesh.Bounds.Min, Vector3Origin) && Vector3Equal(Mesh.Bounds.Max, Vector3Origin));
  EXPECT_EQ(Mesh.Sphere.Radius, 0.0f);
}
