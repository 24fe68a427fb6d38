// The ship's box against triangles: separating axes, depth and contact
// points of one triangle; the walk of the track map's own collision tree for
// the box's contacts and for the time of impact of a convex shape.
#include <cmath>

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

// The track map's collision data arrives with the track branch; until then
// nothing holds a track map and these find nothing.
bool TEnginePhysicsCollisionDetection::CollideBoxTrack(TEnginePhysicsObject*, TEnginePhysicsObject*,
                                                       const TEngineTrackMap*) {
  return false;
}

bool TEnginePhysicsCollisionDetection::TimeOfImpact(TEnginePhysicsObject*, const TEngineTrackMap*, float& T) {
  T = 1.0f;
  return false;
}
