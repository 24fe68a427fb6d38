/*
 * Builds the bounding-volume tree of TEnginePhysicsObjectMesh and the per-triangle data the
 * contact tests read. AddTriangle stores a triangle whose winding agrees with its normals.
 * BuildTree moves a node's triangles into two new children and recurses, leaving the split node
 * empty. Finish must run afterwards: it works bottom-up to sum counts and bound every node, then
 * fills each triangle's planes, centroid and basis. SphereTriangleContact reads only those
 * Finish-computed planes, so it expects finished triangles.
 */
#include "physics/EnginePhysicsMesh.h"

#include <cmath>
#include <cstdlib>

namespace {

TVector3 FaceNormal(const TVector3& V0, const TVector3& V1, const TVector3& V2) {
  return Vector3Normalize(Vector3Cross(Vector3Sub(V1, V0), Vector3Sub(V2, V0)));
}

TPlane PlaneThrough(const TVector3& Normal, const TVector3& Point) {
  return {Normal, -Vector3Dot(Normal, Point)};
}

float CentroidCoordinate(const TEnginePhysicsTriangle& Triangle, int32_t Axis) {
  return ((Triangle.V0[Axis] + Triangle.V1[Axis]) + Triangle.V2[Axis]) * (1.0f / 3.0f);
}

// Box and sphere of a set of points visited by ForEachPoint(Visit): the
// first point starts the box; without points both stay zero.
template <class TForEachPoint>
void BoundPoints(TForEachPoint&& ForEachPoint, TAABB& Bounds, TSphere& Sphere) {
  bool Any = false;
  TAABB Box{};
  ForEachPoint([&](const TVector3& p) {
    Box = Any ? AABBAddPoint(Box, p) : TAABB{p, p};
    Any = true;
  });
  Bounds = Box;
  Sphere = {Vector3Midpoint(Box.Min, Box.Max), 0.0f};
  if (!Any) {
    Sphere.Center = Vector3Origin;
    return;
  }
  float Radius = 0.0f;
  // A second pass is needed because the centre is known only once the box is complete; for
  // example, points (0,0,0) and (2,0,0) give centre (1,0,0) and radius 1.
  ForEachPoint([&](const TVector3& p) { Radius = FloatMax(Radius, Vector3Distance(Sphere.Center, p)); });
  Sphere.Radius = Radius;
}

}  // namespace

TEnginePhysicsObjectMesh::TEnginePhysicsObjectMesh(TEnginePhysics* World) : World(World) {}

TEnginePhysicsObjectMesh::~TEnginePhysicsObjectMesh() = default;

int32_t TEnginePhysicsObjectMesh::AddChild() {
  // Capacity doubles with the needed count, as the triangle arrays do.
  if (Children.size() == Children.capacity()) Children.reserve(2 * (Children.size() + 1));
  Children.push_back(std::make_unique<TEnginePhysicsObjectMesh>(World));
  return ChildCount() - 1;
}

void TEnginePhysicsObjectMesh::AddTriangle(const TVector3& V0, const TVector3& V1, const TVector3& V2,
                                           const TVector3& N0, const TVector3& N1, const TVector3& N2) {
  // Capacity grows from 0 to 2, then 6, then 14, so appends stay amortised constant.
  if (Triangles.size() == Triangles.capacity()) Triangles.reserve(2 * (Triangles.size() + 1));
  TEnginePhysicsTriangle Triangle{};
  Triangle.V0 = V0;
  Triangle.V1 = V1;
  Triangle.V2 = V2;
  Triangle.N0 = N0;
  Triangle.N1 = N1;
  Triangle.N2 = N2;
  FixWinding(Triangle);
  Triangles.push_back(Triangle);
}

void TEnginePhysicsObjectMesh::AddFlatTriangle(const TVector3& V0, const TVector3& V1, const TVector3& V2) {
  const TVector3 n = FaceNormal(V0, V1, V2);
  AddTriangle(V0, V1, V2, n, n, n);
}

void TEnginePhysicsObjectMesh::AddQuad(const TVector3& A, const TVector3& B, const TVector3& C,
                                       const TVector3& D) {
  AddFlatTriangle(A, B, C);
  AddFlatTriangle(C, D, A);
}

void TEnginePhysicsObjectMesh::FixWinding(TEnginePhysicsTriangle& Triangle) {
  // Swapping V0 with V2 reverses the turn of the vertices and so flips the face normal; the
  // normals move with their vertices. Only the sign of the dot product matters, so m needs no
  // normalising.
  const TVector3 f = FaceNormal(Triangle.V0, Triangle.V1, Triangle.V2);
  const TVector3 m = Vector3Scale(Vector3Add(Vector3Add(Triangle.N0, Triangle.N1), Triangle.N2), 1.0f / 3.0f);
  if (Vector3Dot(f, m) < 0.0f) {
    std::swap(Triangle.V0, Triangle.V2);
    std::swap(Triangle.N0, Triangle.N2);
  }
}

int32_t TEnginePhysicsObjectMesh::ChooseSplitAxis(int32_t& LeftCount, int32_t& RightCount) const {
  const TVector3 c = Vector3Midpoint(Bounds.Min, Bounds.Max);
  // A BestImbalance of -1 makes the x axis the first candidate, and the strict < keeps the earlier
  // axis on a tie. Centroids at x = 0, 1, 2, 3 with a middle of 1.5 give 2 and 2, an imbalance of
  // 0.
  int32_t BestAxis = 0, BestImbalance = -1;
  LeftCount = 0;
  RightCount = 0;
  for (int32_t Axis = 0; Axis < 3; ++Axis) {
    int32_t Left = 0, Right = 0;
    for (const TEnginePhysicsTriangle& Triangle : Triangles) {
      const float k = CentroidCoordinate(Triangle, Axis);
      if (k <= c[Axis]) ++Left;
      else if (k > c[Axis]) ++Right;
    }
    const int32_t Imbalance = std::abs(Left - Right);
    if (BestImbalance < 0 || Imbalance < BestImbalance) {
      BestAxis = Axis;
      BestImbalance = Imbalance;
      LeftCount = Left;
      RightCount = Right;
    }
  }
  return BestAxis;
}

void TEnginePhysicsObjectMesh::BuildTree(int32_t MinTriangles, int32_t MaxDepth, int32_t Depth) {
  // The ChildCount test means a node that already has children is never split again. With
  // MinTriangles 4, nodes of three or fewer triangles stay leaves.
  if (TriangleCount() < MinTriangles || ChildCount() > 0 || Depth >= MaxDepth) return;
  // This box covers only the node's own triangles and serves the split midpoint; Finish recomputes
  // it over the whole subtree.
  BoundPoints(
      [this](auto&& Visit) {
        for (const TEnginePhysicsTriangle& t : Triangles) {
          Visit(t.V0);
          Visit(t.V1);
          Visit(t.V2);
        }
      },
      Bounds, Sphere);
  int32_t LeftCount = 0, RightCount = 0;
  const int32_t Axis = ChooseSplitAxis(LeftCount, RightCount);
  // The second AddChild may reallocate Children, but that moves only the unique_ptrs, so the
  // reference to Left stays valid.
  TEnginePhysicsObjectMesh& Left = *Children[AddChild()];
  TEnginePhysicsObjectMesh& Right = *Children[AddChild()];
  // One side is empty when every centroid falls on one side of the middle, for example when all
  // centroids coincide; both then go to Left.
  if (LeftCount > 0 && RightCount > 0) {
    const float Middle = Vector3Midpoint(Bounds.Min, Bounds.Max)[Axis];
    Left.Triangles.reserve(LeftCount);
    Right.Triangles.reserve(RightCount);
    for (const TEnginePhysicsTriangle& Triangle : Triangles)
      (CentroidCoordinate(Triangle, Axis) > Middle ? Right : Left).Triangles.push_back(Triangle);
  } else {
    // Every centroid on one side: halves by index keep the tree shrinking.
    const size_t Half = Triangles.size() / 2;
    Left.Triangles.assign(Triangles.begin(), Triangles.begin() + Half);
    Right.Triangles.assign(Triangles.begin() + Half, Triangles.end());
  }
  // Releasing the array leaves the split node with children only.
  Triangles.clear();
  Triangles.shrink_to_fit();
  Left.BuildTree(MinTriangles, MaxDepth, Depth + 1);
  Right.BuildTree(MinTriangles, MaxDepth, Depth + 1);
  IsSplit = true;
}

void TEnginePhysicsObjectMesh::Finish() {
  // Children are finished inside the loop before their totals and flags are read.
  TotalTriangleCount = TriangleCount();
  TrianglesOnlyInLeaves = TriangleCount() <= 0 || ChildCount() <= 0;
  for (const auto& Child : Children) {
    Child->Finish();
    TrianglesOnlyInLeaves = TrianglesOnlyInLeaves && Child->TrianglesOnlyInLeaves;
    TotalTriangleCount += Child->TotalTriangleCount;
  }
  // This walks the whole subtree through ForEachTriangle, so the box from BuildTree is replaced by
  // one that covers every descendant.
  BoundPoints(
      [this](auto&& Visit) {
        ForEachTriangle([&](const TEnginePhysicsTriangle& t) {
          Visit(t.V0);
          Visit(t.V1);
          Visit(t.V2);
        });
      },
      Bounds, Sphere);

  for (TEnginePhysicsTriangle& t : Triangles) {
    t.Centroid = Vector3Scale(Vector3Add(Vector3Add(t.V0, t.V1), t.V2), 1.0f / 3.0f);
    t.BoundingRadius = FloatMax(FloatMax(Vector3Distance(t.V0, t.Centroid), Vector3Distance(t.V1, t.Centroid)),
                                Vector3Distance(t.V2, t.Centroid));
    const TVector3 n = FaceNormal(t.V0, t.V1, t.V2);
    t.FacePlane = PlaneThrough(n, t.V0);
    // Each edge plane uses n x edge. For (0,0,0), (1,0,0), (0,1,0) with n = (0,0,1), plane 1 has
    // normal (0,1,0) through V1, so a point's distance is its y, which is non-negative on the
    // triangle's side.
    t.EdgePlanes[0] = PlaneThrough(Vector3Normalize(Vector3Cross(n, Vector3Sub(t.V0, t.V2))), t.V0);
    t.EdgePlanes[1] = PlaneThrough(Vector3Normalize(Vector3Cross(n, Vector3Sub(t.V1, t.V0))), t.V1);
    t.EdgePlanes[2] = PlaneThrough(Vector3Normalize(Vector3Cross(n, Vector3Sub(t.V2, t.V1))), t.V2);
    const TVector3 e0 = Vector3Sub(t.V1, t.V0), e1 = Vector3Sub(t.V2, t.V0);
    t.Basis = Matrix3x3FromVectors(e0, Vector3Cross(e1, e0), e1);
    t.BasisInvertible = Matrix3x3Inverse(t.InverseBasis, t.Basis);
  }
}

bool SphereTriangleContact(const TEnginePhysicsTriangle& t, const TVector3& C, float r, TVector3& Point,
                           float& Depth) {
  const TVector3 n = t.FacePlane.Normal;
  const float a = PlaneDistance(t.FacePlane, C);
  // a is the centre's signed distance from the face plane.
  if (a < 0.0f || a >= r) return false;
  // q is the sphere point deepest below the face. With r = 1 and a = 0.25, a q inside all three
  // edge planes gives a depth of 0.75.
  const TVector3 q = Vector3Sub(C, Vector3Scale(n, r));
  if (PlaneDistance(t.EdgePlanes[0], q) >= 0.0f && PlaneDistance(t.EdgePlanes[1], q) >= 0.0f &&
      PlaneDistance(t.EdgePlanes[2], q) >= 0.0f) {
    Point = q;
    Depth = r - a;
    return true;
  }
  // p is the centre projected onto the face plane.
  const TVector3 p = Vector3Sub(C, Vector3Scale(n, a));
  const TVector3 V[3] = {t.V0, t.V1, t.V2};
  for (int32_t j = 0; j < 3; ++j) {
    const TVector3& Va = V[j];
    const TVector3& Vb = V[(j + 1) % 3];
    const TVector3 e = Vector3Sub(Vb, Va);
    // m = e x n points out of the triangle across this edge, and c is how far p lies beyond it.
    // The negated test also skips a NaN c.
    const TVector3 m = Vector3Normalize(Vector3Cross(e, n));
    const float c = Vector3Dot(Vector3Sub(p, Va), m);
    if (!(c > 0.0f && c < r)) continue;
    // f is the foot of p on the edge line, clamped to Va or Vb when the projection along e falls
    // past either end.
    TVector3 f = Vector3Sub(p, Vector3Scale(m, c));
    const float fe = Vector3Dot(f, e);
    if (fe > Vector3Dot(Vb, e)) f = Vb;
    else if (fe < Vector3Dot(Va, e)) f = Va;
    const float g = Vector3Distance(p, f);
    if (!(g <= r)) continue;
    // b is how far the sphere surface reaches below the face under f. With r = 1, g = 0.6 and a =
    // 0.5, sqrt(0.64) - 0.5 gives 0.3. The first edge that qualifies, taken in the order V0V1,
    // V1V2, V2V0, wins.
    const float b = static_cast<float>(std::sqrt(static_cast<double>(r) * r - static_cast<double>(g) * g)) - a;
    if (!(b > 0.0f)) continue;
    Point = Vector3Sub(f, Vector3Scale(n, b));
    Depth = b;
    return true;
  }
  return false;
}

