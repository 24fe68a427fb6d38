// Distance and closest-point queries, against hand-worked cases and against
// brute-force double-precision references on random cases.
#include "math/VectorMath.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/VectorMathReference.h"

namespace {

TTriangle MakeTriangle(const TVector3& V0, const TVector3& V1, const TVector3& V2) {
  return {V0, Vector3Sub(V1, V0), Vector3Sub(V2, V0), Vector3Sub(V2, V1)};
}

D3 PointOn(const TSegment& s, double t) { return ToD(s.Origin) + ToD(s.Delta) * t; }

D3 PointOn(const TTriangle& tri, double s, double t) {
  return ToD(tri.Origin) + ToD(tri.Edge0) * s + ToD(tri.Edge1) * t;
}

void ExpectVectorNear(const TVector3& Expected, const TVector3& Actual, double Tolerance) {
  EXPECT_NEAR(Expected.X, Actual.X, Tolerance);
  EXPECT_NEAR(Expected.Y, Actual.Y, Tolerance);
  EXPECT_NEAR(Expected.Z, Actual.Z, Tolerance);
}

// A random rigid transform and its inverse.
void RandomRigid(TTestRandom& Random, TMatrix4x4& LocalToWorld, TMatrix4x4& WorldToLocal, bool Translate) {
  const TMatrix3x3 R = Random.Rotation();
  const TVector3 T = Translate ? Random.Vector(5) : Vector3Origin;
  LocalToWorld = {{R[0], R[1], R[2], 0, R[3], R[4], R[5], 0, R[6], R[7], R[8], 0, T.X, T.Y, T.Z, 1}};
  ASSERT_TRUE(Matrix4x4Inverse(WorldToLocal, LocalToWorld));
}

}  // namespace

TEST(DistanceSegmentSegment, EdgeCases) {
  const struct {
    TSegment A, B;
    float Q, S, T;
  } Cases[] = {
      // Crossing perpendicular segments one unit apart.
      {{{-1, 0, 0}, {2, 0, 0}}, {{0, -1, 1}, {0, 2, 0}}, 1, 0.5f, 0.5f},
      // Parallel, same direction: the first starts beside the second's start.
      {{{0, 0, 0}, {1, 0, 0}}, {{0.5f, 1, 0}, {1, 0, 0}}, 1, 0.5f, 0},
      // Parallel, same direction, the first starting inside the second.
      {{{0.5f, 0, 0}, {1, 0, 0}}, {{0, 1, 0}, {1, 0, 0}}, 1, 0, 0.5f},
      // Parallel, opposite directions, overlapping.
      {{{0, 0, 0}, {2, 0, 0}}, {{3, 1, 0}, {-2, 0, 0}}, 1, 1, 0.5f},
      // Parallel, opposite directions, pointing apart.
      {{{0, 0, 0}, {-1, 0, 0}}, {{2, 0, 0}, {1, 0, 0}}, 4, 0, 0},
      // Skew, closest points at both ends.
      {{{0, 0, 0}, {1, 0, 0}}, {{2, 1, 0}, {0, 0, 1}}, 2, 1, 0},
      // The first segment is a point above the second's middle.
      {{{0.5f, 1, 0}, {0, 0, 0}}, {{0, 0, 0}, {1, 0, 0}}, 1, 0, 0.5f},
      // The second segment is a point.
      {{{0, 0, 0}, {1, 0, 0}}, {{0.25f, 0, 2}, {0, 0, 0}}, 4, 0.25f, 0},
      // Both are points.
      {{{0, 0, 0}, {0, 0, 0}}, {{0, 3, 4}, {0, 0, 0}}, 25, 0, 0},
  };
  for (const auto& c : Cases) {
    float s = -1, t = -1;
    EXPECT_FLOAT_EQ(c.Q, SegmentSegmentDistanceSquared(s, t, c.A, c.B)) << c.A.Origin.X << " " << c.B.Origin.X;
    EXPECT_FLOAT_EQ(c.S, s) << c.A.Origin.X << " " << c.B.Origin.X;
    EXPECT_FLOAT_EQ(c.T, t) << c.A.Origin.X << " " << c.B.Origin.X;
  }
}

// Random segment pairs (coordinates within 5) against the brute-force
// minimum in double. The returned squared distance and the squared distance
// between the two reported points both match the reference within 2e-4
// absolute plus 1e-5 relative. The families: general position, parallel to
// float precision (one direction a float multiple of the other), nearly
// parallel (within about 2e-4 rad), and one segment a point. Nearly parallel
// pairs whose float determinant rounds to 0 are taken through the parallel
// rules, which treat them as exactly parallel: measured up to 7.4e-4 of
// (1 + distance^2) off, so that family allows 2e-4 absolute plus 2e-3
// relative.
TEST(DistanceSegmentSegment, AgainstDoubleReference) {
  TTestRandom Random(51);
  for (int Family = 0; Family < 4; ++Family) {
    for (int i = 0; i < 5000; ++i) {
      TSegment A{Random.Vector(5), Random.Vector(5)}, B{Random.Vector(5), Random.Vector(5)};
      if (Family == 1) B.Delta = Vector3Scale(A.Delta, Random.Uniform(-2, 2));
      if (Family == 2) B.Delta = Vector3Add(Vector3Scale(A.Delta, Random.Uniform(-2, 2)), Random.Vector(1e-3f));
      if (Family == 3) (i & 1 ? A : B).Delta = Vector3Origin;
      const double Ref = RefSegmentSegment2(ToD(A.Origin), ToD(A.Delta), ToD(B.Origin), ToD(B.Delta));
      float s = -1, t = -1;
      const float Q = SegmentSegmentDistanceSquared(s, t, A, B);
      const double Tolerance = 2e-4 + (Family == 2 ? 2e-3 : 1e-5) * Ref;
      ASSERT_NEAR(Ref, Q, Tolerance) << "family " << Family << " case " << i;
      ASSERT_GE(s, 0.0f);
      ASSERT_LE(s, 1.0f);
      ASSERT_GE(t, 0.0f);
      ASSERT_LE(t, 1.0f);
      ASSERT_NEAR(Ref, Len2(PointOn(A, s) - PointOn(B, t)), Tolerance) << "family " << Family << " case " << i;
    }
  }
}

TEST(DistancePointTriangle, EdgeCases) {
  const TTriangle Tri = MakeTriangle({0, 0, 0}, {2, 0, 0}, {0, 2, 0});
  const struct {
    TVector3 P;
    float Q, S, T;
  } Cases[] = {
      {{0.5f, 0.5f, 3}, 9, 0.25f, 0.25f},  // above the interior
      {{3, -1, 0}, 2, 1, 0},               // beyond vertex V1
      {{-1, 3, 1}, 3, 0, 1},               // beyond vertex V2
      {{-1, -1, 0}, 2, 0, 0},              // beyond vertex V0
      {{1, -2, 0}, 4, 0.5f, 0},            // beside edge V0-V1
      {{-3, 1, 0}, 9, 0, 0.5f},            // beside edge V0-V2
      {{2, 2, 0}, 2, 0.5f, 0.5f},          // beside edge V1-V2
      {{2, 0, 0}, 0, 1, 0},                // on V1
  };
  for (const auto& c : Cases) {
    float s = -1, t = -1;
    EXPECT_FLOAT_EQ(c.Q, PointTriangleDistanceSquared(s, t, c.P, Tri)) << c.P.X << " " << c.P.Y;
    EXPECT_FLOAT_EQ(c.S, s) << c.P.X << " " << c.P.Y;
    EXPECT_FLOAT_EQ(c.T, t) << c.P.X << " " << c.P.Y;
  }
  // A triangle collapsed to a point neither divides by zero nor escapes it.
  float s, t;
  const float Q = PointTriangleDistanceSquared(s, t, {1, 1, 1}, MakeTriangle({0, 0, 0}, {0, 0, 0}, {0, 0, 0}));
  EXPECT_FLOAT_EQ(3.0f, Q);
  EXPECT_TRUE(std::isfinite(s) && std::isfinite(t));
}

// Random points and triangles (coordinates within 5): the squared distance
// and the distance to the reported point match the double reference within
// 2e-4 absolute plus 1e-5 relative; s, t stay in the triangle.
TEST(DistancePointTriangle, AgainstDoubleReference) {
  TTestRandom Random(53);
  for (int i = 0; i < 20000; ++i) {
    const TVector3 V0 = Random.Vector(5), V1 = Random.Vector(5), V2 = Random.Vector(5), P = Random.Vector(5);
    const TTriangle Tri = MakeTriangle(V0, V1, V2);
    const double Ref = RefPointTriangle2(ToD(P), ToD(V0), ToD(V1), ToD(V2));
    float s = -1, t = -1;
    const float Q = PointTriangleDistanceSquared(s, t, P, Tri);
    const double Tolerance = 2e-4 + 1e-5 * Ref;
    ASSERT_NEAR(Ref, Q, Tolerance) << i;
    ASSERT_GE(s, 0.0f);
    ASSERT_GE(t, 0.0f);
    ASSERT_LE(s + t, 1.0f + 1e-6f);
    ASSERT_NEAR(Ref, Len2(ToD(P) - PointOn(Tri, s, t)), Tolerance) << i;

    TVector3 Closest;
    const float d = PointTriangleDistance(V0, V1, V2, P, Closest);
    const double RefDistance = std::sqrt(Ref);
    ASSERT_NEAR(RefDistance, d, 1e-4 + 1e-5 * RefDistance) << i;
    ASSERT_NEAR(RefDistance, Len(ToD(P) - ToD(Closest)), 1e-4 + 1e-5 * RefDistance) << i;
    // The closest point lies on the triangle: no farther from it than rounding.
    ASSERT_LT(RefPointTriangle2(ToD(Closest), ToD(V0), ToD(V1), ToD(V2)), 1e-8) << i;
  }
}

TEST(DistancePointTriangle, VoronoiRegionsAndDegenerateTriangles) {
  const TVector3 A{0, 0, 0}, B{2, 0, 0}, C{0, 2, 0};
  const struct {
    TVector3 P, Closest;
  } Cases[] = {
      {{2, 0, 0}, {2, 0, 0}},       // exactly at B
      {{-1, -1, 5}, {0, 0, 0}},     // A's region
      {{4, -1, 0}, {2, 0, 0}},      // B's region
      {{-1, 4, 0}, {0, 2, 0}},      // C's region
      {{1, -3, 0}, {1, 0, 0}},      // edge AB
      {{2, 2, -1}, {1, 1, 0}},      // edge BC
      {{-2, 1, 0}, {0, 1, 0}},      // edge CA
      {{0.5f, 0.5f, 2}, {0.5f, 0.5f, 0}},  // the face
  };
  for (const auto& c : Cases) {
    TVector3 Closest;
    const float d = PointTriangleDistance(A, B, C, c.P, Closest);
    ExpectVectorNear(c.Closest, Closest, 1e-6);
    EXPECT_NEAR(Vector3Distance(c.P, c.Closest), d, 1e-6);
  }
  // Two equal corners: the triangle is the segment A-C, and a point beside
  // its middle is measured against it (not against the empty edge A-B).
  TVector3 Closest;
  EXPECT_FLOAT_EQ(1.0f, PointTriangleDistance(A, A, C, {1, 1, 0}, Closest));
  ExpectVectorNear({0, 1, 0}, Closest, 1e-6);
  EXPECT_FLOAT_EQ(1.0f, PointTriangleDistance(A, C, C, {1, 1, 0}, Closest));
  ExpectVectorNear({0, 1, 0}, Closest, 1e-6);
  // Three collinear corners, the middle one last.
  EXPECT_FLOAT_EQ(float(std::sqrt(2.0)), PointTriangleDistance(A, {4, 0, 0}, B, {3, 1, 1}, Closest));
  ExpectVectorNear({3, 0, 0}, Closest, 1e-6);
  // All three equal.
  EXPECT_FLOAT_EQ(float(std::sqrt(3.0)), PointTriangleDistance(B, B, B, {3, 1, 1}, Closest));
  ExpectVectorNear(B, Closest, 0);
}

TEST(DistanceSegmentTriangle, EdgeCases) {
  const TTriangle Tri = MakeTriangle({0, 0, 0}, {2, 0, 0}, {0, 2, 0});
  float r = 9, s = 9, t = 9;
  // Crossing: 0 with every parameter 0.
  EXPECT_EQ(0.0f, SegmentTriangleDistanceSquared(r, s, t, {{0.5f, 0.5f, 1}, {0, 0, -2}}, Tri));
  EXPECT_EQ(0.0f, r);
  EXPECT_EQ(0.0f, s);
  EXPECT_EQ(0.0f, t);
  // Parallel to edge V1-V2, one unit outside it in the plane.
  const float h = float(std::sqrt(0.5));
  EXPECT_FLOAT_EQ(1.0f, SegmentTriangleDistanceSquared(r, s, t, {{2 + h, h, 0}, {-1, 1, 0}}, Tri));
  EXPECT_NEAR(1.0f, s + t, 1e-6);
  EXPECT_NEAR(0.0, Len2((PointOn({{2 + h, h, 0}, {-1, 1, 0}}, r) - PointOn(Tri, s, t))) - 1.0, 1e-5);
  // Hanging above the face: the lower end point is nearest.
  EXPECT_FLOAT_EQ(0.25f, SegmentTriangleDistanceSquared(r, s, t, {{0.5f, 0.5f, 3}, {0, 0, -2.5f}}, Tri));
  EXPECT_EQ(1.0f, r);
  EXPECT_FLOAT_EQ(0.25f, s);
  EXPECT_FLOAT_EQ(0.25f, t);
  // Passing over edge V0-V1 crosswise.
  EXPECT_FLOAT_EQ(4.0f, SegmentTriangleDistanceSquared(r, s, t, {{1, -1, 2}, {0, 3, 0}}, Tri));
  EXPECT_FLOAT_EQ(1.0f / 3.0f, r);
  EXPECT_FLOAT_EQ(0.5f, s);
  EXPECT_EQ(0.0f, t);
}

// Random segments and triangles against the double reference (crossing test,
// then edges and end points): within 2e-4 absolute plus 1e-5 relative, for
// the returned value and for the reported pair of points.
TEST(DistanceSegmentTriangle, AgainstDoubleReference) {
  TTestRandom Random(57);
  int Crossing = 0;
  for (int i = 0; i < 20000; ++i) {
    const TVector3 V0 = Random.Vector(3), V1 = Random.Vector(3), V2 = Random.Vector(3);
    const TTriangle Tri = MakeTriangle(V0, V1, V2);
    const TSegment Seg{Random.Vector(4), Random.Vector(4)};
    const double Ref = RefSegmentTriangle2(ToD(Seg.Origin), ToD(Seg.Delta), ToD(V0), ToD(V1), ToD(V2));
    float r = -1, s = -1, t = -1;
    const float Q = SegmentTriangleDistanceSquared(r, s, t, Seg, Tri);
    const double Tolerance = 2e-4 + 1e-5 * Ref;
    ASSERT_NEAR(Ref, Q, Tolerance) << i;
    if (Q == 0.0f) {
      ++Crossing;
      continue;
    }
    ASSERT_NEAR(Ref, Len2(PointOn(Seg, r) - PointOn(Tri, s, t)), Tolerance) << i;
  }
  EXPECT_GT(Crossing, 200);
}

TEST(DistancePointBox, EdgeCases) {
  TVector3 Closest;
  // The size is the full size: (2, 2, 2) is the box from -1 to 1.
  EXPECT_EQ(0.0f, PointBoxDistanceSquared({0.5f, -0.5f, 0.9f}, Vector3Origin, {2, 2, 2}, Matrix4x4Identity,
                                          Matrix4x4Identity, Closest));
  ExpectVectorNear({0.5f, -0.5f, 0.9f}, Closest, 0);
  EXPECT_EQ(4.0f, PointBoxDistanceSquared({3, 0, 0}, Vector3Origin, {2, 2, 2}, Matrix4x4Identity, Matrix4x4Identity,
                                          Closest));
  ExpectVectorNear({1, 0, 0}, Closest, 0);
  // A negative size measures the same box.
  EXPECT_EQ(4.0f, PointBoxDistanceSquared({3, 0, 0}, Vector3Origin, {-2, 2, -2}, Matrix4x4Identity,
                                          Matrix4x4Identity, Closest));
  // The centre is in box space: subtracted after the transform.
  TMatrix4x4 ToWorld = Matrix4x4Identity;
  ToWorld[12] = 10;
  TMatrix4x4 ToLocal = Matrix4x4Identity;
  ToLocal[12] = -10;
  EXPECT_EQ(9.0f, PointBoxDistanceSquared({10, 5, 0}, {0, 1, 0}, {2, 2, 2}, ToLocal, ToWorld, Closest));
  ExpectVectorNear({10, 2, 0}, Closest, 0);

  const TAABB Box{{0, 0, 0}, {1, 2, 3}};
  EXPECT_EQ(0.0f, PointAABBDistance(Box, {0.5f, 1, 3}, &Closest));
  ExpectVectorNear({0.5f, 1, 3}, Closest, 0);
  EXPECT_FLOAT_EQ(5.0f, PointAABBDistance(Box, {4, -4, 1}, &Closest));
  ExpectVectorNear({1, 0, 1}, Closest, 0);
  EXPECT_FLOAT_EQ(1.0f, PointAABBDistance(Box, {0.5f, 1, 4}, nullptr));

  const TOBB Obb{{1, 1, 1}, {1, 2, 3}, Matrix3x3FromVectors({0, 1, 0}, {-1, 0, 0}, {0, 0, 1})};
  EXPECT_FLOAT_EQ(2.0f, PointOBBDistance(Obb, {5, 1, 1}, Closest));  // local Y is world -X: half extent 2
  ExpectVectorNear({3, 1, 1}, Closest, 1e-6);
  EXPECT_EQ(0.0f, PointOBBDistance(Obb, {1.5f, 1.5f, 3.5f}, Closest));
  ExpectVectorNear({1.5f, 1.5f, 3.5f}, Closest, 1e-6);
}

// Random points against random rigid boxes: the box-space squared distance
// (within 1e-4 absolute plus 1e-5 relative), the world-space closest point
// (within 1e-4), and the axis-aligned and oriented distances, all against
// the reference in double.
TEST(DistancePointBox, AgainstDoubleReference) {
  TTestRandom Random(59);
  for (int i = 0; i < 20000; ++i) {
    TMatrix4x4 ToWorld, ToLocal;
    RandomRigid(Random, ToWorld, ToLocal, true);
    const TVector3 Size{Random.Uniform(0.1f, 4), Random.Uniform(0.1f, 4), Random.Uniform(0.1f, 4)};
    const TVector3 Center = Random.Vector(1), P = Random.Vector(8);
    // Reference in box space, from the exact rigid transform.
    const D3 T{ToWorld[12], ToWorld[13], ToWorld[14]};
    const D3 Rel = ToD(P) - T;
    D3 Local{};
    for (int a = 0; a < 3; ++a)
      (a == 0 ? Local.x : a == 1 ? Local.y : Local.z) =
          Dot(Rel, {ToWorld[4 * a], ToWorld[4 * a + 1], ToWorld[4 * a + 2]});
    Local = Local - ToD(Center);
    const D3 Half = ToD(Size) * 0.5;
    const double Ref = RefPointBox2(Local, Half);
    TVector3 Closest;
    const float Q = PointBoxDistanceSquared(P, Center, Size, ToLocal, ToWorld, Closest);
    ASSERT_NEAR(Ref, Q, 1e-4 + 1e-5 * Ref) << i;
    ASSERT_NEAR(std::sqrt(Ref), Len(ToD(P) - ToD(Closest)), 1e-4) << i;

    // The same box as an oriented box in world space.
    const TVector3 WorldCenter = Vector3TransformMatrix4x4(Center, ToWorld);
    const TOBB Obb{WorldCenter, Vector3Scale(Size, 0.5f), Matrix3x3FromMatrix4x4(ToWorld)};
    TVector3 ObbClosest;
    const float d = PointOBBDistance(Obb, P, ObbClosest);
    ASSERT_NEAR(std::sqrt(Ref), d, 1e-4) << i;
    ExpectVectorNear(Closest, ObbClosest, 1e-4);

    // And an axis-aligned one.
    const TAABB Aabb{Vector3Sub(Center, Vector3Scale(Size, 0.5f)), Vector3Add(Center, Vector3Scale(Size, 0.5f))};
    const double RefAabb = std::sqrt(RefPointBox2(ToD(P) - ToD(Center), Half));
    TVector3 AabbClosest;
    ASSERT_NEAR(RefAabb, PointAABBDistance(Aabb, P, &AabbClosest), 1e-5 + 1e-6 * RefAabb) << i;
    ASSERT_NEAR(RefAabb, Len(ToD(P) - ToD(AabbClosest)), 1e-5 + 1e-6 * RefAabb) << i;
  }
}

TEST(DistanceSegmentBox, EdgeCases) {
  TVector3 OnSegment, OnBox;
  const TVector3 Size{2, 2, 2};
  // Entering the box: both points at the entry.
  SegmentBoxClosestPoints({-3, 0.5f, 0}, {3, 0.5f, 0}, Vector3Origin, Matrix4x4Identity, Matrix4x4Identity, Size,
                          OnSegment, OnBox);
  ExpectVectorNear({-1, 0.5f, 0}, OnSegment, 1e-6);
  ExpectVectorNear({-1, 0.5f, 0}, OnBox, 1e-6);
  // Moving away from its start: the start point.
  SegmentBoxClosestPoints({3, 0, 0}, {5, 1, 0}, Vector3Origin, Matrix4x4Identity, Matrix4x4Identity, Size, OnSegment,
                          OnBox);
  ExpectVectorNear({3, 0, 0}, OnSegment, 0);
  ExpectVectorNear({1, 0, 0}, OnBox, 0);
  // Passing a corner: closest where the segment goes by it.
  SegmentBoxClosestPoints({3, 0, 0.5f}, {0, 3, 0.5f}, Vector3Origin, Matrix4x4Identity, Matrix4x4Identity, Size,
                          OnSegment, OnBox);
  ExpectVectorNear({1.5f, 1.5f, 0.5f}, OnSegment, 1e-6);
  ExpectVectorNear({1, 1, 0.5f}, OnBox, 1e-6);
  // Beyond the far end: the end point.
  SegmentBoxClosestPoints({9, 2, 0}, {4, 2, 0}, {1, 0, 0}, Matrix4x4Identity, Matrix4x4Identity, Size, OnSegment,
                          OnBox);
  ExpectVectorNear({4, 2, 0}, OnSegment, 1e-6);
  ExpectVectorNear({2, 1, 0}, OnBox, 1e-6);
  // Starting on the top face and leaving it sideways and up.
  SegmentBoxClosestPoints({0, 1, 3}, {2, 2, -3}, Vector3Origin, Matrix4x4Identity, Matrix4x4Identity, Size, OnSegment,
                          OnBox);
  const double Reference = RefSegmentBox2({0, 1, 3}, {2, 1, -6}, {1, 1, 1});
  EXPECT_NEAR(std::sqrt(Reference), Vector3Distance(OnSegment, OnBox), 1e-6);
  // A box of zero thickness: entered and left at the same place.
  SegmentBoxClosestPoints({-2, -1, 0.5f}, {2, 3, 0.5f}, Vector3Origin, Matrix4x4Identity, Matrix4x4Identity,
                          {2, 0, 2}, OnSegment, OnBox);
  ExpectVectorNear({-1, 0, 0.5f}, OnSegment, 1e-6);
  ExpectVectorNear({-1, 0, 0.5f}, OnBox, 1e-6);
  // Crossing such a slab beside the box: beyond it the segment moves away
  // from the slab again, so the closest point comes before the end.
  SegmentBoxClosestPoints({-5, -1, 0}, {-1.5f, 3, 0}, Vector3Origin, Matrix4x4Identity, Matrix4x4Identity, {2, 0, 2},
                          OnSegment, OnBox);
  const double Flat = RefSegmentBox2({-5, -1, 0}, {3.5, 4, 0}, {1, 0, 1});
  EXPECT_NEAR(std::sqrt(Flat), Vector3Distance(OnSegment, OnBox), 1e-5);
  EXPECT_NEAR(-5 + 3.5 * 36 / 56.5, OnSegment.X, 1e-5);
}

// Random segments against random rotated boxes (rotation-only matrices, the
// centre in world space): the distance between the two reported points
// matches a golden-section minimum in double within 1e-4, the box point lies
// in the box and the segment point on the segment.
TEST(DistanceSegmentBox, AgainstDoubleReference) {
  TTestRandom Random(61);
  for (int i = 0; i < 20000; ++i) {
    TMatrix4x4 ToWorld, ToLocal;
    RandomRigid(Random, ToWorld, ToLocal, false);
    const TVector3 Size{Random.Uniform(0.1f, 4), Random.Uniform(0.1f, 4), Random.Uniform(0.1f, 4)};
    const TVector3 Center = Random.Vector(2), P0 = Random.Vector(6), P1 = Random.Vector(6);
    const TMatrix3x3 R = Matrix3x3FromMatrix4x4(ToWorld);
    D3 LocalP{}, LocalD{};
    for (int a = 0; a < 3; ++a) {
      const double p = Dot(ToD(P0) - ToD(Center), Column(R, a)), d = Dot(ToD(P1) - ToD(P0), Column(R, a));
      (a == 0 ? LocalP.x : a == 1 ? LocalP.y : LocalP.z) = p;
      (a == 0 ? LocalD.x : a == 1 ? LocalD.y : LocalD.z) = d;
    }
    const D3 Half = ToD(Size) * 0.5;
    const double Ref = std::sqrt(RefSegmentBox2(LocalP, LocalD, Half));
    TVector3 OnSegment, OnBox;
    SegmentBoxClosestPoints(P0, P1, Center, ToLocal, ToWorld, Size, OnSegment, OnBox);
    ASSERT_NEAR(Ref, Len(ToD(OnSegment) - ToD(OnBox)), 1e-4) << i;
    ASSERT_LT(RefPointSegment2(ToD(OnSegment), ToD(P0), ToD(P1) - ToD(P0)), 1e-9) << i;
    D3 BoxLocal{};
    for (int a = 0; a < 3; ++a)
      (a == 0 ? BoxLocal.x : a == 1 ? BoxLocal.y : BoxLocal.z) = Dot(ToD(OnBox) - ToD(Center), Column(R, a));
    ASSERT_LT(RefPointBox2(BoxLocal, Half), 1e-9) << i;
  }
}

TEST(DistancePointSegment, EdgeCases) {
  TVector3 Closest{9, 9, 9};
  float t = 9;
  EXPECT_FLOAT_EQ(5.0f, PointSegmentDistance({1, 1, 1}, {1, 1, 1}, {4, 5, 1}, &Closest, &t));  // a = b
  EXPECT_EQ(0.0f, t);
  ExpectVectorNear({1, 1, 1}, Closest, 0);
  const struct {
    TVector3 P;
    float Distance, T;
  } Cases[] = {{{-1, 1, 0}, float(std::sqrt(2.0)), 0}, {{1, 2, 0}, 2, 0.5f}, {{5, 0, 0}, 3, 1}, {{0, 0, 0}, 0, 0}};
  for (const auto& c : Cases) {
    EXPECT_FLOAT_EQ(c.Distance, PointSegmentDistance({0, 0, 0}, {2, 0, 0}, c.P, &Closest, &t));
    EXPECT_FLOAT_EQ(c.T, t);
    EXPECT_FLOAT_EQ(2 * c.T, Closest.X);
    EXPECT_FLOAT_EQ(c.Distance, PointSegmentDistance({0, 0, 0}, {2, 0, 0}, c.P, nullptr, nullptr));
  }
  // The output may be one of the inputs.
  TVector3 p{1, 2, 0};
  PointSegmentDistance({0, 0, 0}, {2, 0, 0}, p, &p, nullptr);
  ExpectVectorNear({1, 0, 0}, p, 0);
}

// Random points and segments against the double reference: distance within
// 1e-5 absolute plus 1e-6 relative, t within 1e-4 where the segment is not
// short.
TEST(DistancePointSegment, AgainstDoubleReference) {
  TTestRandom Random(67);
  for (int i = 0; i < 20000; ++i) {
    const TVector3 a = Random.Vector(5), b = Random.Vector(5), p = Random.Vector(8);
    double T;
    const double Ref = std::sqrt(RefPointSegment2(ToD(p), ToD(a), ToD(b) - ToD(a), &T));
    TVector3 Closest;
    float t;
    ASSERT_NEAR(Ref, PointSegmentDistance(a, b, p, &Closest, &t), 1e-5 + 1e-6 * Ref) << i;
    ASSERT_NEAR(Ref, Len(ToD(p) - ToD(Closest)), 1e-5 + 1e-6 * Ref) << i;
    if (Len(ToD(b) - ToD(a)) > 0.1) {
      ASSERT_NEAR(T, t, 1e-4) << i;
    }
  }
}
