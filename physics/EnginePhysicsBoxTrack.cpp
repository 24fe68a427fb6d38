// The ship's box against triangles: separating axes, depth and contact
// points of one triangle; the walk of the track map's own collision tree for
// the box's contacts and for the time of impact of a convex shape.
#include <cmath>
#include <vector>

#include "engine/EngineTrackMap.h"
#include "physics/EnginePhysics.h"
#include "physics/EnginePhysicsSupport.h"

namespace {

TVector3 AxisOf(const TOBB& Box, int32_t i) { return {Box.Axes[3 * i], Box.Axes[3 * i + 1], Box.Axes[3 * i + 2]}; }

}  // namespace

bool TEnginePhysicsCollisionDetection::BoxTriangleAxisOverlap(const TOBB& Box, const TVector3& V0, const TVector3& V1,
                                                              const TVector3& V2, const TVector3& Axis, float Margin,
                                                              float& Overlap) {
  const float c = Vector3Dot(Axis, Box.Center);
  const float r = (std::fabs(Vector3Dot(Axis, AxisOf(Box, 0))) * Box.HalfExtents.X +
                   std::fabs(Vector3Dot(Axis, AxisOf(Box, 1))) * Box.HalfExtents.Y) +
                  std::fabs(Vector3Dot(Axis, AxisOf(Box, 2))) * Box.HalfExtents.Z;
  const float BoxMin = c - r, BoxMax = c + r;
  const float p0 = Vector3Dot(Axis, V0), p1 = Vector3Dot(Axis, V1), p2 = Vector3Dot(Axis, V2);
  const float TriangleMin = FloatMin3(p0, p1, p2), TriangleMax = FloatMax3(p0, p1, p2);
  if (BoxMin > TriangleMax + Margin || TriangleMin > BoxMax + Margin) return false;
  const bool Nested = (BoxMin > TriangleMin && BoxMax < TriangleMax) || (TriangleMin > BoxMin && TriangleMax < BoxMax);
  if (Nested) Overlap = FloatMin(BoxMax - TriangleMin, TriangleMax - BoxMin);
  else Overlap = FloatMin(BoxMax, TriangleMax) - FloatMax(BoxMin, TriangleMin);
  return true;
}

bool TEnginePhysicsCollisionDetection::CollideBoxTriangle(TEnginePhysicsObject* Other, const TOBB& Box,
                                                          const TVector3& V0, const TVector3& V1, const TVector3& V2,
                                                          const TVector3& FaceAxis, bool Swapped) {
  const TVector3 Edges[3] = {Vector3Normalize(Vector3Sub(V1, V0)), Vector3Normalize(Vector3Sub(V2, V1)),
                             Vector3Normalize(Vector3Sub(V0, V2))};
  TVector3 Axes[13];
  Axes[0] = FaceAxis;
  for (int32_t i = 0; i < 3; ++i) Axes[1 + i] = AxisOf(Box, i);
  for (int32_t i = 0; i < 3; ++i)
    for (int32_t j = 0; j < 3; ++j) Axes[4 + 3 * i + j] = Vector3Cross(AxisOf(Box, i), Edges[j]);

  // The axis of least overlap (scaled by 1 / |axis|^2 for the cross
  // products, as the contact depth) separates the two best.
  int32_t Best = -1;
  float BestOverlap = 0.0f;
  for (int32_t k = 0; k < 13; ++k) {
    const float LengthSquared = Vector3LengthSquared(Axes[k]);
    if (k >= 4 && !(LengthSquared > 1e-6f)) continue;
    float Overlap;
    if (!BoxTriangleAxisOverlap(Box, V0, V1, V2, Axes[k], Epsilon, Overlap)) return false;
    if (k >= 4) Overlap = Overlap * (1.0f / LengthSquared);
    if (Best < 0 || Overlap < BestOverlap) {
      Best = k;
      BestOverlap = Overlap;
    }
  }
  if (Best < 0) return false;
  // The contact normal is the winning axis as a unit vector, turned to point
  // from the triangle toward the box.
  TVector3 n = Vector3Normalize(Axes[Best]);
  // A triangle without area has no face to push along.
  if (Vector3Equal(n, Vector3Origin)) return false;
  const TVector3 Centroid = Vector3Scale(Vector3Add(Vector3Add(V0, V1), V2), 1.0f / 3.0f);
  if (Vector3Dot(n, Vector3Sub(Box.Center, Centroid)) < 0.0f) n = Vector3Neg(n);
  const float Depth = FloatMax(BestOverlap, 0.0f);

  const int32_t Before = ContactCount;
  // The box's twelve edges crossing the triangle.
  TVector3 Corners[8];
  OBBCorners(Corners, Vector3Scale(Box.HalfExtents, 2.0f));
  for (TVector3& c : Corners) c = Vector3Add(Box.Center, Vector3TransformMatrix3x3(c, Box.Axes));
  static constexpr int32_t BoxEdges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                              {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
  const TTriangle Triangle{V0, Vector3Sub(V1, V0), Vector3Sub(V2, V0), Vector3Sub(V2, V1)};
  for (const auto& e : BoxEdges) {
    const TSegment Segment{Corners[e[0]], Vector3Sub(Corners[e[1]], Corners[e[0]])};
    float t, u, v;
    if (!SegmentIntersectsTriangle(t, u, v, Segment, Triangle)) continue;
    if (!AddContact(Other, Vector3Add(Segment.Origin, Vector3Scale(Segment.Delta, t)), n, Depth, Swapped, false,
                    false))
      return ContactCount != Before;
  }
  // The triangle's edges, from each end, where they enter the box.
  const TVector3 Ends[6][2] = {{V2, V0}, {V0, V2}, {V0, V1}, {V1, V0}, {V1, V2}, {V2, V1}};
  for (const auto& e : Ends) {
    const TSegment Segment{e[0], Vector3Sub(e[1], e[0])};
    float Fraction;
    TVector3 Point, Face;
    if (!SegmentIntersectsOBB(Box, Fraction, Point, Face, Segment)) continue;
    if (!AddContact(Other, Point, n, Depth, Swapped, false, false)) return ContactCount != Before;
  }
  if (ContactCount != Before) return true;

  // Touching without crossing: the box's point nearest the triangle point
  // nearest the box's extent along -n.
  float Reach = 0.0f;
  for (int32_t i = 0; i < 3; ++i) Reach = Reach + std::fabs(Vector3Dot(AxisOf(Box, i), n)) * Box.HalfExtents[i];
  const TVector3 p = Vector3Sub(Box.Center, Vector3Scale(n, Reach));
  TVector3 q, OnBox;
  PointTriangleDistance(V0, V1, V2, p, q);
  PointOBBDistance(Box, q, OnBox);
  AddContact(Other, OnBox, n, Depth, Swapped, false, false);
  return ContactCount != Before;
}

// ---------------------------------------------------------------------------
// Walks of the track map's collision tree

namespace {

// Walks the track's collision tree from node 0 with Stack (popping the last
// entry): Enter(node) decides whether a node and its subtree are visited;
// Visit(triangle) runs for every triangle with a non-zero mask of an
// entered node, before its children are pushed (first, then second), and
// returns false to stop. The loader has checked every index and that no
// node is reached twice; the checks here only keep a walk of a map that
// was not loaded through it in bounds.
template <class TEnter, class TVisit>
void WalkTrackTree(const TEngineTrackMap& Map, std::vector<int32_t>& Stack, TEnter&& Enter, TVisit&& Visit) {
  const int64_t NodeCount = static_cast<int64_t>(Map.CollisionKDTreeNodes.size());
  const int64_t TriangleCount = static_cast<int64_t>(Map.CollisionTriangles.size());
  if (NodeCount == 0) return;
  int32_t Depth = 0;
  if (Stack.size() < 2) Stack.resize(2);
  Stack[Depth++] = 0;
  int64_t Visits = 0;
  while (Depth > 0) {
    const int32_t Index = Stack[--Depth];
    if (Index < 0 || Index >= NodeCount || ++Visits > NodeCount) continue;
    const TEngineTrackMapCollisionKDTreeNode& Node = Map.CollisionKDTreeNodes[static_cast<size_t>(Index)];
    if (!Enter(Node)) continue;
    for (const int32_t t : Node.Triangles) {
      if (t < 0 || t >= TriangleCount) continue;
      const TEngineTrackMapCollisionTriangle& Triangle = Map.CollisionTriangles[static_cast<size_t>(t)];
      if (Triangle.CollisionMask == 0) continue;
      if (!Visit(Triangle)) return;
    }
    // Room for both children; grows to twice what is needed.
    if (static_cast<size_t>(Depth) + 2 > Stack.size()) Stack.resize(2 * (static_cast<size_t>(Depth) + 2));
    if (Node.Children[0] >= 0) Stack[Depth++] = Node.Children[0];
    if (Node.Children[1] >= 0) Stack[Depth++] = Node.Children[1];
  }
}

TMatrix3x3 AxesOf(const TMatrix4x4& m) { return Matrix3x3FromMatrix4x4(m); }

}  // namespace

bool TEnginePhysicsCollisionDetection::CollideBoxTrack(TEnginePhysicsObject* A, TEnginePhysicsObject* B,
                                                       const TEngineTrackMap* TrackMap) {
  if (!TrackMap || TrackMap->CollisionKDTreeNodes.empty()) return false;
  // The box: centred on the object's (sampled) position, turned as the
  // body's (predicted) transform.
  const TVector3 e = Vector3Sub(A->LocalAABB.Max, A->LocalAABB.Min);
  const TOBB Box{Vector3Add(A->Position, Vector3Midpoint(A->LocalAABB.Min, A->LocalAABB.Max)), Vector3Scale(e, 0.5f),
                 AxesOf(A->Body ? A->Body->Transform : A->Transform)};
  const TAABB Query = AABBCombine(AABBFromOBB(Box), A->WorldAABB);
  const float Margin = A->Radius * 0.25f;
  std::vector<int32_t> LocalStack;
  std::vector<int32_t>& Stack = World ? World->TraversalStack : LocalStack;
  bool Any = false;
  WalkTrackTree(
      *TrackMap, Stack,
      [&](const TEngineTrackMapCollisionKDTreeNode& Node) {
        return Node.Mask != 0 && AABBIntersectMargin(Node.Bounds, Query, Margin);
      },
      [&](const TEngineTrackMapCollisionTriangle& t) {
        if (CollideBoxTriangle(B, Box, t.PhysicsVertices[0], t.PhysicsVertices[1], t.PhysicsVertices[2],
                               t.Planes[3].Normal, false))
          Any = true;
        return !(ContactCount >= MaximumContacts || (TestOnly && ContactCount > 0));
      });
  return Any;
}

bool TEnginePhysicsCollisionDetection::TimeOfImpact(TEnginePhysicsObject* A, const TEngineTrackMap* TrackMap,
                                                    float& T) {
  T = 1.0f;
  if (!TrackMap || TrackMap->CollisionKDTreeNodes.empty() || !A->Body) return false;
  const TEnginePhysicsRigidBody& a = *A->Body;
  const TVector3 Mid = Vector3Midpoint(A->LocalAABB.Min, A->LocalAABB.Max);
  const TVector3 Half = Vector3Scale(Vector3Sub(A->LocalAABB.Max, A->LocalAABB.Min), 0.5f);
  const TOBB Start{Vector3Add(a.SavedPosition, Mid), Half, AxesOf(a.PreviousTransform)};
  const TOBB End{Vector3Add(a.Position, Mid), Half, AxesOf(a.Transform)};

  // Samples along the motion, at most half the shape's size apart (1 to
  // 1,024; a shape of no size takes the most).
  const float Moved = Vector3Length(Vector3Sub(a.Position, a.SavedPosition));
  const float Size = A->CollisionShape == pskSphere ? 0.5f * A->Radius
                                                     : 0.5f * FloatMin(FloatMin(Half.X, Half.Y), Half.Z);
  const double Steps = static_cast<double>(Moved) / static_cast<double>(Size);
  int32_t n = 1024;
  if (Steps < 1023.0) n = static_cast<int32_t>(Steps) + 1;  // truncated; false also for NaN

  const bool AsBox = !(A->CollisionShape == pskSphere || A->CollisionShape == pskCylinder ||
                       A->CollisionShape == pskCapsule || A->CollisionShape == pskConvexHull);
  // The poses of every sample, once per search.
  SampleBoxes.clear();
  SamplePoses.clear();
  for (int32_t i = 0; i <= n; ++i) {
    const float u = static_cast<float>(static_cast<double>(i) / static_cast<double>(n));
    if (AsBox) {
      SampleBoxes.push_back({Vector3Lerp(Start.Center, End.Center, u), Half, Matrix3x3Slerp(Start.Axes, End.Axes, u)});
    } else {
      SamplePoses.push_back({Vector3Lerp(a.SavedPosition, a.Position, u),
                             Matrix4x4Slerp(a.PreviousTransform, a.Transform, u)});
    }
  }
  const TAABB Query = AABBCombine(AABBCombine(AABBFromOBB(End), AABBFromOBB(Start)), A->WorldAABB);

  // The earliest sample at which a triangle is met that the shape did not
  // touch already at the start. A triangle touched at the start (the ground
  // a body rests on) does not end the search: the wall ahead of it still
  // sets the time. Touching only at the start gives T = 0.
  bool Later = false, AtStart = false;
  std::vector<int32_t> LocalStack;
  std::vector<int32_t>& Stack = World ? World->TraversalStack : LocalStack;
  WalkTrackTree(
      *TrackMap, Stack,
      [&](const TEngineTrackMapCollisionKDTreeNode& Node) {
        return Node.Mask != 0 && AABBIntersect(Node.Bounds, Query);
      },
      [&](const TEngineTrackMapCollisionTriangle& t) {
        const TEnginePhysicsSATTriangle Triangle{t.PhysicsVertices[0], t.PhysicsVertices[1], t.PhysicsVertices[2],
                                                 t.PhysicsNormal};
        const TEnginePhysicsSupportShape TriangleShape = SupportShapeTriangle(t.PhysicsVertices);
        auto HitAt = [&](int32_t i) {
          if (AsBox) return TriangleIntersectsOBB(SampleBoxes[static_cast<size_t>(i)], Triangle);
          A->Position = SamplePoses[static_cast<size_t>(i)].Position;
          A->Transform = SamplePoses[static_cast<size_t>(i)].Transform;
          const TSphere Sphere{Vector3Add({A->Transform[12], A->Transform[13], A->Transform[14]}, A->Center),
                               A->Radius};
          const TEnginePhysicsSupportShape Shape = A->CollisionShape == pskSphere     ? SupportShapeSphere(Sphere)
                                                   : A->CollisionShape == pskCylinder ? SupportShapeCylinder(*A)
                                                   : A->CollisionShape == pskCapsule  ? SupportShapeCapsule(*A)
                                                                                      : SupportShapeHull(*A);
          return MPRIntersect(Shape, TriangleShape);
        };
        if (HitAt(0)) {
          AtStart = true;
          return true;
        }
        for (int32_t i = 1; i <= n; ++i) {
          const float u = static_cast<float>(static_cast<double>(i) / static_cast<double>(n));
          if (Later && u >= T) break;  // cannot come earlier
          if (!HitAt(i)) continue;
          Later = true;
          T = FloatMin(T, u);
          break;
        }
        return true;
      });
  if (!Later && AtStart) T = 0.0f;
  const bool Result = Later || AtStart;
  A->Position = a.Position;
  A->Transform = a.Transform;
  return Result;
}
