// Bounding volumes and intersection tests, against hand-worked cases and
// against brute-force double-precision references on random cases.
#include "math/VectorMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tests/VectorMathReference.h"

namespace {

TOBB MakeOBB(const TVector3& Center, const TVector3& HalfExtents, const TMatrix3x3& Axes) {
  return {Center, HalfExtents, Axes};
}

TTriangle MakeTriangle(const TVector3& V0, const TVector3& V1, const TVector3& V2) {
  return {V0, Vector3Sub(V1, V0), Vector3Sub(V2, V0), Vector3Sub(V2, V1)};
}

// Signed separation of a triangle and a box along the best of the thirteen
// candidate axes, in double, projecting every corner and vertex: positive
// when the two are apart, negative (the penetration) when they overlap.
double RefTriangleBoxSeparation(const TAABB& Box, const TVector3& A, const TVector3& B, const TVector3& C) {
  const D3 v[3] = {ToD(A), ToD(B), ToD(C)};
  D3 Corners[8];
  for (int k = 0; k < 8; ++k) Corners[k] = {Box[k & 1].X, Box[(k >> 1) & 1].Y, Box[(k >> 2) & 1].Z};
  const D3 BoxAxes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const D3 Edges[3] = {v[1] - v[0], v[2] - v[1], v[0] - v[2]};
  D3 Axes[13];
  int n = 0;
  for (const D3& a : BoxAxes) Axes[n++] = a;
  Axes[n++] = Cross(Edges[0], Edges[1]);
  for (const D3& e : Edges)
    for (const D3& a : BoxAxes) Axes[n++] = Cross(e, a);
  double Best = -1e300;
  for (const D3& a : Axes) {
    const double L = Len(a);
    if (L < 1e-9) continue;
    double tlo = 1e300, thi = -1e300, blo = 1e300, bhi = -1e300;
    for (const D3& p : v) tlo = std::min(tlo, Dot(p, a) / L), thi = std::max(thi, Dot(p, a) / L);
    for (const D3& p : Corners) blo = std::min(blo, Dot(p, a) / L), bhi = std::max(bhi, Dot(p, a) / L);
    Best = std::max(Best, std::max(tlo - bhi, blo - thi));
  }
  return Best;
}

}  // namespace

TEST(GeometrySpheres, EdgeCases) {
  EXPECT_TRUE(SphereIntersect({{0, 0, 0}, 1}, {{2, 0, 0}, 1}, 0));  // touching
  EXPECT_FALSE(SphereIntersect({{0, 0, 0}, 1}, {{2.01f, 0, 0}, 1}, 0));
  EXPECT_TRUE(SphereIntersect({{0, 0, 0}, 1}, {{2.2f, 0, 0}, 1}, 0.1f));  // margin counts twice

  const TSphere s = SphereFromAABB({{0, 0, 0}, {2, 2, 2}});
  EXPECT_EQ(1.0f, s.Center.X);
  EXPECT_EQ(1.0f, s.Center.Z);
  EXPECT_NEAR(std::sqrt(12.0) * 0.5125, s.Radius, 1e-6);

  TMatrix4x4 m = Matrix4x4Identity;
  m[0] = 2, m[5] = 3, m[10] = 4, m[12] = 1;
  const TSphere t = SphereTransform({{1, 1, 1}, 2}, m);
  EXPECT_EQ(3.0f, t.Center.X);
  EXPECT_EQ(3.0f, t.Center.Y);
  EXPECT_EQ(6.0f, t.Radius);  // scale measured along Y only

  const TAABB b = AABBFromSphere({{1, 2, 3}, 2}, 1.5f);
  EXPECT_EQ(-2.0f, b.Min.X);
  EXPECT_EQ(6.0f, b.Max.Z);
}

TEST(GeometrySpheres, SweepEdgeCases) {
  float t0 = 5, t1 = 5;
  EXPECT_TRUE(SphereSweep({{0, 0, 0}, 1}, {{1.5f, 0, 0}, 1}, {1, 0, 0}, {0, 0, 0}, t0, t1));
  EXPECT_EQ(0.0f, t0);
  EXPECT_EQ(0.0f, t1);
  t0 = 5, t1 = 6;
  EXPECT_FALSE(SphereSweep({{0, 0, 0}, 1}, {{5, 0, 0}, 1}, {1, 2, 3}, {1, 2, 3}, t0, t1));
  // Head on: the gap of 8 closes at relative speed 10.
  EXPECT_TRUE(SphereSweep({{0, 0, 0}, 1}, {{10, 0, 0}, 1}, {0, 0, 0}, {-10, 0, 0}, t0, t1));
  EXPECT_FLOAT_EQ(0.8f, t0);
  EXPECT_FLOAT_EQ(1.2f, t1);
  // Moving apart, and closing but not within the step.
  EXPECT_FALSE(SphereSweep({{0, 0, 0}, 1}, {{10, 0, 0}, 1}, {0, 0, 0}, {10, 0, 0}, t0, t1));
  EXPECT_FALSE(SphereSweep({{0, 0, 0}, 1}, {{10, 0, 0}, 1}, {0, 0, 0}, {-5, 0, 0}, t0, t1));
  // Passing by without touching: no real root, outputs kept.
  t0 = 7, t1 = 8;
  EXPECT_FALSE(SphereSweep({{0, 0, 0}, 1}, {{10, 5, 0}, 1}, {0, 0, 0}, {-20, 0, 0}, t0, t1));
  EXPECT_EQ(7.0f, t0);
  EXPECT_EQ(8.0f, t1);
}

// Random pairs against the exact contact time in double; first-contact
// times agree within 1e-4 (coordinates up to 10, speeds up to 20). Cases
// within 1e-3 of a decision boundary (grazing, contact at 0 or 1) are
// skipped: float rounding may decide them either way.
TEST(GeometrySpheres, SweepAgainstDoubleReference) {
  TTestRandom Random(21);
  int Hits = 0, Misses = 0;
  for (int i = 0; i < 20000; ++i) {
    const TSphere a{Random.Vector(5), Random.Uniform(0.1f, 2)}, b{Random.Vector(5), Random.Uniform(0.1f, 2)};
    const TVector3 va = Random.Vector(10), vb = Random.Vector(10);
    const D3 d = ToD(b.Center) - ToD(a.Center), v = ToD(vb) - ToD(va);
    const double R = double(a.Radius) + b.Radius;
    const double A = Len2(v), B = 2 * Dot(v, d), C = Len2(d) - R * R;
    bool Hit;
    double T0 = 0;
    if (C <= 0) {
      if (C > -1e-3) continue;
      Hit = true;
    } else {
      const double Disc = B * B - 4 * A * C;
      if (std::fabs(Disc) < 1e-3 * B * B || C < 1e-3) continue;
      if (Disc < 0) {
        Hit = false;
      } else {
        T0 = (-B - std::sqrt(Disc)) / (2 * A);
        if (std::fabs(T0) < 1e-3 || std::fabs(T0 - 1) < 1e-3) continue;
        Hit = T0 >= 0 && T0 <= 1;
      }
    }
    float t0 = -1, t1 = -1;
    ASSERT_EQ(Hit, SphereSweep(a, b, va, vb, t0, t1)) << i;
    if (Hit) {
      ++Hits;
      EXPECT_NEAR(T0, t0, 1e-4) << i;
      EXPECT_LE(t0, t1);
    } else {
      ++Misses;
    }
  }
  EXPECT_GT(Hits, 1000);
  EXPECT_GT(Misses, 1000);
}

TEST(GeometryBoxes, EdgeCases) {
  EXPECT_FLOAT_EQ(14.0f, AABBDiagonalSquared({{0, 0, 0}, {1, 2, 3}}));
  EXPECT_FLOAT_EQ(6.0f, AABBVolume({{0, 0, 0}, {1, 2, 3}}));
  const TAABB Unit{{0, 0, 0}, {1, 1, 1}};
  EXPECT_TRUE(AABBIntersect(Unit, {{1, 0, 0}, {2, 1, 1}}));  // shared face
  EXPECT_FALSE(AABBIntersect(Unit, {{1.001f, 0, 0}, {2, 1, 1}}));
  EXPECT_TRUE(AABBIntersectMargin(Unit, {{1.2f, 0, 0}, {2, 1, 1}}, 0.1f));  // both grow by the margin
  EXPECT_FALSE(AABBIntersectMargin(Unit, {{1.3f, 0, 0}, {2, 1, 1}}, 0.1f));

  const TAABB Apart = AABBIntersection(Unit, {{2, 0, 0}, {3, 1, 1}});
  EXPECT_GT(Apart.Min.X, Apart.Max.X);  // inverted on the separating axis
  EXPECT_EQ(0.0f, Apart.Min.Y);
  EXPECT_EQ(1.0f, Apart.Max.Y);

  const TAABB Both = AABBCombine(Unit, {{-1, 0.5f, 0.5f}, {0.5f, 3, 0.5f}});
  EXPECT_EQ(-1.0f, Both.Min.X);
  EXPECT_EQ(3.0f, Both.Max.Y);
  EXPECT_EQ(1.0f, Both.Max.Z);
  const TAABB Grown = AABBAddPoint(Unit, {2, -1, 0.5f});
  EXPECT_EQ(2.0f, Grown.Max.X);
  EXPECT_EQ(-1.0f, Grown.Min.Y);
  EXPECT_EQ(0.0f, Grown.Min.Z);

  EXPECT_TRUE(AABBContains(Unit, Unit));
  EXPECT_TRUE(AABBContains(Unit, {{0.2f, 0.2f, 0}, {1, 0.5f, 0.5f}}));
  EXPECT_FALSE(AABBContains(Unit, {{0.2f, 0.2f, 0}, {1.01f, 0.5f, 0.5f}}));
  EXPECT_TRUE(AABBContainsPoint(Unit, {1, 0, 1}));
  EXPECT_FALSE(AABBContainsPoint(Unit, {1, -0.001f, 1}));
}

TEST(GeometryBoxes, TransformEdgeCases) {
  // 90 degrees about Y (X to -Z, Z to X), then a translation by (5, 0, 0).
  TMatrix4x4 m = Matrix4x4Identity;
  m[0] = 0, m[2] = -1, m[8] = 1, m[10] = 0, m[12] = 5;
  const TAABB r = AABBTransform({{-1, 0, 0}, {1, 1, 1}}, m);
  EXPECT_EQ(5.0f, r.Min.X);
  EXPECT_EQ(0.0f, r.Min.Y);
  EXPECT_EQ(-1.0f, r.Min.Z);
  EXPECT_EQ(6.0f, r.Max.X);
  EXPECT_EQ(1.0f, r.Max.Y);
  EXPECT_EQ(1.0f, r.Max.Z);
  TMatrix4x4 t = Matrix4x4Identity;
  t[12] = 1, t[13] = -2, t[14] = 3;
  const TAABB s = AABBTransform({{0, 0, 0}, {1, 2, 3}}, t);
  EXPECT_EQ(1.0f, s.Min.X);
  EXPECT_EQ(-2.0f, s.Min.Y);
  EXPECT_EQ(2.0f, s.Max.X);
  EXPECT_EQ(6.0f, s.Max.Z);
}

// The box around a transformed box, or around an oriented box, holds every
// transformed corner and touches the extreme ones: tight within 1e-5 (boxes
// of size up to 10).
TEST(GeometryBoxes, TransformedBoxesHoldEveryCornerTightly) {
  TTestRandom Random(23);
  for (int i = 0; i < 3000; ++i) {
    const TMatrix3x3 R = Random.Rotation();
    const TVector3 Center = Random.Vector(10), Half{Random.Uniform(0, 5), Random.Uniform(0, 5), Random.Uniform(0, 5)};
    TMatrix4x4 m = Matrix4x4Identity;
    for (int k = 0; k < 9; ++k) m[4 * (k / 3) + k % 3] = R[k] * (k / 3 == 1 ? 2.0f : 1.0f);  // some scale
    m[12] = Center.X, m[13] = Center.Y, m[14] = Center.Z;
    const TAABB Box{Vector3Sub(Vector3Origin, Half), Half};
    const TAABB T = AABBTransform(Box, m);
    const TAABB O = AABBFromOBB(MakeOBB(Center, Half, R));
    double TLo[3] = {1e9, 1e9, 1e9}, THi[3] = {-1e9, -1e9, -1e9}, OLo[3] = {1e9, 1e9, 1e9},
           OHi[3] = {-1e9, -1e9, -1e9};
    for (int k = 0; k < 8; ++k) {
      const D3 c{Box[k & 1].X, Box[(k >> 1) & 1].Y, Box[(k >> 2) & 1].Z};
      for (int a = 0; a < 3; ++a) {
        double pt = m[12 + a], po = At(ToD(Center), a);
        for (int j = 0; j < 3; ++j) pt += double(m[4 * j + a]) * At(c, j), po += double(R[3 * j + a]) * At(c, j);
        TLo[a] = std::min(TLo[a], pt), THi[a] = std::max(THi[a], pt);
        OLo[a] = std::min(OLo[a], po), OHi[a] = std::max(OHi[a], po);
      }
    }
    for (int a = 0; a < 3; ++a) {
      ASSERT_NEAR(TLo[a], T.Min[a], 1e-5) << i;
      ASSERT_NEAR(THi[a], T.Max[a], 1e-5) << i;
      ASSERT_NEAR(OLo[a], O.Min[a], 1e-5) << i;
      ASSERT_NEAR(OHi[a], O.Max[a], 1e-5) << i;
    }
  }
}

TEST(GeometryTriangleBox, EdgeCases) {
  const TAABB Box{{0, 0, 0}, {1, 1, 1}};
  const struct {
    TVector3 A, B, C;
    bool Overlap;
  } Cases[] = {
      {{0.2f, 0.2f, 1}, {0.8f, 0.2f, 1}, {0.5f, 0.8f, 1}, true},                // in the top face
      {{0.2f, 0.2f, 1.001f}, {0.8f, 0.2f, 1.001f}, {0.5f, 0.8f, 1.001f}, false},  // parallel just above
      {{-5, 0.5f, -5}, {5, 0.5f, -5}, {0, 0.5f, 10}, true},                      // piercing, no vertex inside
      {{0.5f, 0.5f, 0.5f}, {0.6f, 0.5f, 0.5f}, {0.5f, 0.6f, 0.5f}, true},        // wholly inside
      {{3.1f, 0, 0}, {0, 3.1f, 0}, {0, 0, 3.1f}, false},  // passes the far corner
      {{1.5f, 0, 0}, {0, 1.5f, 0}, {0, 0, 1.5f}, true},
      {{-1, -1, 0.5f}, {3, -1, 0.5f}, {-1, 3, 0.5f}, true},  // large, covering the box's middle
      {{1.1f, -1, 0}, {3, 1, 0}, {1.1f, 2, 1}, false},       // beside the box
      {{0, 0, 2}, {1, 1, 2}, {1, 0, 2}, false},              // above, axis-aligned edge
  };
  for (const auto& c : Cases)
    EXPECT_EQ(c.Overlap, TriangleIntersectsAABB(Box, c.A, c.B, c.C)) << c.A.X << " " << c.A.Y << " " << c.A.Z;
  // The plane test alone: box of half size 1 at the origin.
  EXPECT_TRUE(PlaneBoxOverlap({0, 0, 1}, -1, {1, 1, 1}));  // touches the top face
  EXPECT_FALSE(PlaneBoxOverlap({0, 0, 1}, -1.01f, {1, 1, 1}));
  EXPECT_TRUE(PlaneBoxOverlap({1, 1, 1}, -2.9f, {1, 1, 1}));  // near the far corner
  EXPECT_FALSE(PlaneBoxOverlap({1, 1, 1}, -3.1f, {1, 1, 1}));
}

// Random triangles and boxes against a separating-axis reference in double
// that projects every corner on every candidate axis. Cases whose
// separation or penetration is within 1e-4 (sizes around 1 to 4) are skipped.
TEST(GeometryTriangleBox, AgainstDoubleReference) {
  TTestRandom Random(31);
  int Hits = 0, Misses = 0;
  for (int i = 0; i < 20000; ++i) {
    const TVector3 c = Random.Vector(2);
    const TVector3 h{Random.Uniform(0.05f, 1.5f), Random.Uniform(0.05f, 1.5f), Random.Uniform(0.05f, 1.5f)};
    const TAABB Box{Vector3Sub(c, h), Vector3Add(c, h)};
    const TVector3 Near = Random.Vector(3);
    const float Size = Random.Uniform(0.1f, 4);
    const TVector3 A = Vector3Add(Near, Random.Vector(Size)), B = Vector3Add(Near, Random.Vector(Size)),
                   C = Vector3Add(Near, Random.Vector(Size));
    const double Separation = RefTriangleBoxSeparation(Box, A, B, C);
    if (std::fabs(Separation) < 1e-4) continue;
    const bool Overlap = Separation < 0;
    ASSERT_EQ(Overlap, TriangleIntersectsAABB(Box, A, B, C)) << i << " separation " << Separation;
    (Overlap ? Hits : Misses)++;
  }
  EXPECT_GT(Hits, 1000);
  EXPECT_GT(Misses, 1000);
}

TEST(GeometrySegmentTriangle, EdgeCases) {
  const TTriangle Tri = MakeTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  float t = 9, u = 9, v = 9;
  // Straight through vertex V1: U = 1, V = 0.
  EXPECT_TRUE(SegmentIntersectsTriangle(t, u, v, {{1, 0, 1}, {0, 0, -2}}, Tri));
  EXPECT_FLOAT_EQ(0.5f, t);
  EXPECT_FLOAT_EQ(1.0f, u);
  EXPECT_FLOAT_EQ(0.0f, v);
  // From below, hitting the back face (the test is double-sided).
  EXPECT_TRUE(SegmentIntersectsTriangle(t, u, v, {{0.25f, 0.5f, -1}, {0, 0, 4}}, Tri));
  EXPECT_FLOAT_EQ(0.25f, t);
  EXPECT_FLOAT_EQ(0.25f, u);
  EXPECT_FLOAT_EQ(0.5f, v);
  const struct {
    TSegment Seg;
  } Misses[] = {
      {{{-1, 0.2f, 0}, {3, 0, 0}}},         // in the triangle's plane
      {{{0.2f, 0.2f, 2}, {0, 0, -1}}},      // ends above the triangle
      {{{0.2f, 0.2f, 1}, {0, 0, 1}}},       // points away
      {{{0.6f, 0.6f, 1}, {0, 0, -2}}},      // beyond the long edge
      {{{-0.01f, 0.5f, 1}, {0, 0, -2}}},    // just outside edge V0-V2
  };
  for (const auto& m : Misses) {
    t = u = v = 9;
    EXPECT_FALSE(SegmentIntersectsTriangle(t, u, v, m.Seg, Tri));
    EXPECT_EQ(0.0f, t);
    EXPECT_EQ(0.0f, u);
    EXPECT_EQ(0.0f, v);
  }
}

// Random segments aimed near random triangles, against a Cramer solve in
// double: same verdict, and t, u, v within 5e-4 on hits (measured 2e-4 at
// worst: thin triangles magnify rounding). Cases within 1e-4
// of an edge or of a segment end, or nearly parallel to the plane, are
// skipped.
TEST(GeometrySegmentTriangle, AgainstDoubleReference) {
  TTestRandom Random(37);
  int Hits = 0, Misses = 0;
  for (int i = 0; i < 20000; ++i) {
    const TVector3 V0 = Random.Vector(2), V1 = Random.Vector(2), V2 = Random.Vector(2);
    const TTriangle Tri = MakeTriangle(V0, V1, V2);
    const float a = Random.Uniform(-0.3f, 1.3f), b = Random.Uniform(-0.3f, 1.3f);
    const TVector3 Target = Vector3Add(V0, Vector3Add(Vector3Scale(Tri.Edge0, a), Vector3Scale(Tri.Edge1, b)));
    const TVector3 Dir = Random.UnitVector();
    const float Before = Random.Uniform(-1, 2), Length = Random.Uniform(0.1f, 3);
    const TSegment Seg{Vector3Sub(Target, Vector3Scale(Dir, Before)), Vector3Scale(Dir, Length)};
    const D3 n = Cross(ToD(Tri.Edge0), ToD(Tri.Edge1));
    if (std::fabs(Dot(n, ToD(Seg.Delta))) < 1e-3 * Len(n) * Len(ToD(Seg.Delta))) continue;
    double T = 0, U = 0, V = 0;
    const bool Hit = RefSegmentTriangle(ToD(Seg.Origin), ToD(Seg.Delta), ToD(V0), ToD(Tri.Edge0), ToD(Tri.Edge1), T,
                                        U, V);
    if (std::min({std::fabs(T), std::fabs(1 - T), std::fabs(U), std::fabs(V), std::fabs(1 - U - V)}) < 1e-4) continue;
    float t, u, v;
    ASSERT_EQ(Hit, SegmentIntersectsTriangle(t, u, v, Seg, Tri)) << i;
    if (Hit) {
      ++Hits;
      EXPECT_NEAR(T, t, 5e-4) << i;
      EXPECT_NEAR(U, u, 5e-4) << i;
      EXPECT_NEAR(V, v, 5e-4) << i;
    } else {
      ++Misses;
    }
  }
  EXPECT_GT(Hits, 1000);
  EXPECT_GT(Misses, 1000);
}

TEST(GeometrySegmentBox, EdgeCases) {
  const TOBB Box = MakeOBB({0, 0, 0}, {1, 2, 3}, Matrix3x3Identity);
  float f;
  TVector3 p, n;
  // Entering the +X face from outside.
  ASSERT_TRUE(SegmentIntersectsOBB(Box, f, p, n, {{3, 0, 0}, {-4, 0, 0}}));
  EXPECT_FLOAT_EQ(0.5f, f);
  EXPECT_FLOAT_EQ(1.0f, p.X);
  EXPECT_EQ(1.0f, n.X);  // against the motion
  // Starting inside: the exit, with the exit face's normal facing against Delta.
  ASSERT_TRUE(SegmentIntersectsOBB(Box, f, p, n, {{0, 0, 0}, {0, 4, 0}}));
  EXPECT_FLOAT_EQ(0.5f, f);
  EXPECT_FLOAT_EQ(2.0f, p.Y);
  EXPECT_EQ(-1.0f, n.Y);
  EXPECT_EQ(0.0f, n.X);
  // Wholly inside: clamped to the end point.
  ASSERT_TRUE(SegmentIntersectsOBB(Box, f, p, n, {{0, 0, 0}, {0, 0, 1}}));
  EXPECT_EQ(1.0f, f);
  EXPECT_EQ(1.0f, p.Z);
  EXPECT_EQ(-1.0f, n.Z);
  // Misses leave the outputs at their start values.
  const TSegment Misses[] = {
      {{3, 0, 0}, {1, 0, 0}},    // pointing away
      {{3, 0, 0}, {-1.5f, 0, 0}},  // ends before the box, although the line enters it
      {{0, 2.5f, 0}, {1, 0, 0}},   // parallel to the Y slab, outside it
      {{3, 3, 0}, {-1, 6, 0}},     // passes by a corner
  };
  for (const TSegment& s : Misses) {
    p = n = {9, 9, 9};
    EXPECT_FALSE(SegmentIntersectsOBB(Box, f, p, n, s)) << s.Origin.X << " " << s.Delta.X;
    EXPECT_EQ(1e34f, f);
    EXPECT_EQ(0.0f, std::fabs(p.X) + std::fabs(p.Y) + std::fabs(p.Z));
    EXPECT_EQ(0.0f, std::fabs(n.X) + std::fabs(n.Y) + std::fabs(n.Z));
  }
  // The outputs may be the segment's own fields.
  TSegment Seg{{3, 0, 0}, {-4, 0, 0}};
  ASSERT_TRUE(SegmentIntersectsOBB(Box, f, Seg.Origin, Seg.Delta, Seg));
  EXPECT_FLOAT_EQ(1.0f, Seg.Origin.X);
  EXPECT_EQ(1.0f, Seg.Delta.X);
}

// Random segments against random oriented boxes, against a slab clip in
// double in the box's frame: same verdict; on hits the fraction within 1e-4,
// the point within 1e-4 and the face normal exact up to 1e-5. Cases within
// 1e-4 of a decision (grazing, entering at an end, two faces at once) are
// skipped.
TEST(GeometrySegmentBox, AgainstDoubleReference) {
  TTestRandom Random(41);
  int Hits = 0, Misses = 0, Inside = 0;
  for (int i = 0; i < 20000; ++i) {
    const TMatrix3x3 R = Random.Rotation();
    const TOBB Box = MakeOBB(Random.Vector(2), {Random.Uniform(0.2f, 2), Random.Uniform(0.2f, 2), Random.Uniform(0.2f, 2)}, R);
    const TSegment Seg{Random.Vector(4), Random.Vector(5)};
    const D3 o = ToD(Seg.Origin) - ToD(Box.Center), d = ToD(Seg.Delta);
    double Enter = -1e300, Exit = 1e300, SecondEnter = -1e300, SecondExit = 1e300;
    int EnterAxis = 0, ExitAxis = 0;
    bool Parallel = false, Outside = false;
    for (int a = 0; a < 3; ++a) {
      const D3 Axis = Column(R, a);
      const double oo = Dot(Axis, o), dd = Dot(Axis, d), h = Box.HalfExtents[a];
      if (std::fabs(dd) < 1e-6) {
        Parallel = true;
        Outside = Outside || std::fabs(oo) > h;
        continue;
      }
      double t1 = (-h - oo) / dd, t2 = (h - oo) / dd;
      if (t1 > t2) std::swap(t1, t2);
      if (t1 > Enter) SecondEnter = Enter, Enter = t1, EnterAxis = a;
      else SecondEnter = std::max(SecondEnter, t1);
      if (t2 < Exit) SecondExit = Exit, Exit = t2, ExitAxis = a;
      else SecondExit = std::min(SecondExit, t2);
    }
    if (Parallel) continue;
    const bool Hit = !Outside && Enter <= Exit && Exit >= 0 && Enter <= 1;
    if (std::fabs(Enter - Exit) < 1e-4 || std::fabs(Exit) < 1e-4 || std::fabs(Enter - 1) < 1e-4 ||
        std::fabs(Enter) < 1e-4 || Enter - SecondEnter < 1e-4 || SecondExit - Exit < 1e-4)
      continue;
    float f;
    TVector3 p, n;
    ASSERT_EQ(Hit, SegmentIntersectsOBB(Box, f, p, n, Seg)) << i;
    if (!Hit) {
      ++Misses;
      continue;
    }
    ++Hits;
    const bool StartsInside = Enter <= 0;
    Inside += StartsInside;
    const double F = StartsInside ? std::min(Exit, 1.0) : Enter;
    const int Face = StartsInside ? ExitAxis : EnterAxis;
    EXPECT_NEAR(F, f, 1e-4) << i;
    const D3 P = ToD(Seg.Origin) + d * F;
    EXPECT_NEAR(P.x, p.X, 1e-4);
    EXPECT_NEAR(P.y, p.Y, 1e-4);
    EXPECT_NEAR(P.z, p.Z, 1e-4);
    D3 N = Column(R, Face);
    if (Dot(N, d) > 0) N = N * -1.0;
    EXPECT_NEAR(N.x, n.X, 1e-5) << i;
    EXPECT_NEAR(N.y, n.Y, 1e-5) << i;
    EXPECT_NEAR(N.z, n.Z, 1e-5) << i;
  }
  EXPECT_GT(Hits, 1000);
  EXPECT_GT(Misses, 1000);
  EXPECT_GT(Inside, 100);
}

TEST(GeometryShadowMap, CropsToTheOverlapAndSpansTheDepth) {
  TMatrix4x4 Camera = Matrix4x4Identity;
  Camera[8] = 0, Camera[9] = 0, Camera[10] = 1;
  const TVector3 Points[] = {{-2, 0, -1}, {2, 1, 3}, {0, -4, 0}};
  const TAABB Box{{-1, -10, -2}, {5, 2, 1}};
  TMatrix4x4 View, Projection, Unused = Matrix4x4Identity;
  float DepthScale, Near, Far;
  ShadowMapCrop(View, Projection, Camera, Unused, {0, -1, 0}, Points, 3, &Box, 1, DepthScale, Near, Far);
  // Rows (1, 0, 0), (0, 0, -1), (0, 1, 0); no translation.
  const float Expected[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1};
  for (int k = 0; k < 16; ++k) EXPECT_EQ(Expected[k], View[k] + 0.0f) << k;
  // Light space: x = X, y = -Z, z = Y. Points: x in [-2, 2], y in [-3, 1],
  // z in [-4, 1]. Box: x in [-1, 5], y in [-1, 2], z in [-10, 2].
  // Crop: x in [-1, 2], y in [-1, 1]; depth: z in [-10, 2].
  const TMatrix4x4 Ortho = Matrix4x4Ortho(-1, 2, -1, 1, -2, 10);
  for (int k = 0; k < 16; ++k) EXPECT_FLOAT_EQ(Ortho[k], Projection[k]) << k;
  EXPECT_FLOAT_EQ(float(1.1 / 12), DepthScale);
  EXPECT_EQ(-2.0f, Near);
  EXPECT_EQ(10.0f, Far);
}
