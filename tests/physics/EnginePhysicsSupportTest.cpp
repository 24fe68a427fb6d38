// Support functions, MPR against analytic answers, the triangle-box test.
#include "physics/EnginePhysicsSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "physics/EnginePhysics.h"
#include "tests/physics/PhysicsTestScene.h"

namespace {

TVector3 V(float x, float y, float z) { return {x, y, z}; }

TOBB MakeBox(const TVector3& Center, const TVector3& Half, const TMatrix4x4& Rotation = Matrix4x4Identity) {
  return {Center, Half, Matrix3x3FromMatrix4x4(Rotation)};
}

TVector3 RandomUnit(std::mt19937& Random) {
  std::normal_distribution<float> n;
  return Vector3Normalize(V(n(Random), n(Random), n(Random)));
}

// Double-precision separating-axis test of two boxes on all 15 axes; the
// smallest overlap and its axis when they overlap.
bool BoxesOverlap(const TOBB& a, const TOBB& b, double& Depth) {
  auto Axis = [](const TOBB& o, int i) {
    return std::array<double, 3>{o.Axes[3 * i], o.Axes[3 * i + 1], o.Axes[3 * i + 2]};
  };
  std::vector<std::array<double, 3>> Axes;
  for (int i = 0; i < 3; ++i) Axes.push_back(Axis(a, i)), Axes.push_back(Axis(b, i));
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const auto u = Axis(a, i), v = Axis(b, j);
      Axes.push_back({u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]});
    }
  Depth = 1e30;
  for (auto n : Axes) {
    const double L = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (L < 1e-9) continue;
    for (double& c : n) c /= L;
    auto Radius = [&](const TOBB& o) {
      double r = 0;
      for (int i = 0; i < 3; ++i) {
        const auto e = Axis(o, i);
        r += std::fabs(e[0] * n[0] + e[1] * n[1] + e[2] * n[2]) * o.HalfExtents[i];
      }
      return r;
    };
    const double d = std::fabs((b.Center.X - a.Center.X) * n[0] + (b.Center.Y - a.Center.Y) * n[1] +
                               (b.Center.Z - a.Center.Z) * n[2]);
    const double Overlap = Radius(a) + Radius(b) - d;
    if (Overlap < 0) return false;
    Depth = std::min(Depth, Overlap);
  }
  return true;
}

}  // namespace

TEST(EnginePhysicsSupportTest, SpheresAgainstTheAnalyticAnswer) {
  std::mt19937 Random(3);
  for (int32_t Case = 0; Case < 200; ++Case) {
    const TVector3 Direction = RandomUnit(Random);
    const float ra = 0.5f + static_cast<float>(Case % 5) * 0.3f, rb = 1.0f;
    const float Distance = (ra + rb) * (0.05f + 0.01f * static_cast<float>(Case % 90)) * 1.2f;
    const TSphere a{V(1, 2, 3), ra};
    const TSphere b{Vector3Add(a.Center, Vector3Scale(Direction, Distance)), rb};
    TVector3 PointA, PointB, Normal;
    float Depth;
    const bool Overlap = Distance < ra + rb;
    const bool Hit = MPRPenetration(SupportShapeSphere(a), SupportShapeSphere(b), PointA, PointB, Normal, Depth);
    ASSERT_EQ(MPRIntersect(SupportShapeSphere(a), SupportShapeSphere(b)), Overlap) << Distance;
    ASSERT_EQ(Hit, Overlap) << Distance;
    if (!Overlap) continue;
    EXPECT_NEAR(Depth, ra + rb - Distance, 2e-3f) << Distance;
    // The normal points from B toward A along the line of centres.
    EXPECT_GT(Vector3Dot(Normal, Vector3Neg(Direction)), 0.999f);
    EXPECT_NEAR(Vector3Length(Normal), 1.0f, 1e-5f);
  }
  // The documented pair: unit spheres 1.5 apart overlap by 0.5; 2.5 apart not.
  const TSphere a{V(0, 0, 0), 1}, b{V(1.5f, 0, 0), 1}, c{V(2.5f, 0, 0), 1};
  TVector3 PA, PB, N;
  float D;
  ASSERT_TRUE(MPRPenetration(SupportShapeSphere(a), SupportShapeSphere(b), PA, PB, N, D));
  EXPECT_NEAR(D, 0.5f, 1e-3f);
  EXPECT_TRUE(Vector3EqualWithin(N, V(-1, 0, 0), 1e-3f));
  EXPECT_NEAR(PA.X, 1.0f, 0.05f);  // on A's surface toward B
  EXPECT_NEAR(PB.X, 0.5f, 0.05f);
  EXPECT_FALSE(MPRIntersect(SupportShapeSphere(a), SupportShapeSphere(c)));
  EXPECT_FALSE(MPRPenetration(SupportShapeSphere(a), SupportShapeSphere(c), PA, PB, N, D));
}

TEST(EnginePhysicsSupportTest, BoxesAgainstABruteForceSeparatingAxisTest) {
  std::mt19937 Random(9);
  std::uniform_real_distribution<float> Half(0.2f, 2.0f), Offset(-3.0f, 3.0f), Angle(0.0f, 6.2831853f);
  int32_t Overlapping = 0;
  for (int32_t Case = 0; Case < 2000; ++Case) {
    const TOBB a = MakeBox(V(0, 0, 0), V(Half(Random), Half(Random), Half(Random)),
                           RotationMatrix(RandomUnit(Random), Angle(Random)));
    const TOBB b = MakeBox(V(Offset(Random), Offset(Random), Offset(Random)), V(Half(Random), Half(Random), Half(Random)),
                           RotationMatrix(RandomUnit(Random), Angle(Random)));
    double Depth;
    const bool Expected = BoxesOverlap(a, b, Depth);
    // Cases within a hair of touching can go either way in single precision.
    double Margin;
    TOBB Grown = a;
    Grown.HalfExtents = Vector3Add(a.HalfExtents, V(2e-3f, 2e-3f, 2e-3f));
    TOBB Shrunk = a;
    Shrunk.HalfExtents = Vector3Sub(a.HalfExtents, V(2e-3f, 2e-3f, 2e-3f));
    if (BoxesOverlap(Grown, b, Margin) != BoxesOverlap(Shrunk, b, Margin)) continue;
    ASSERT_EQ(MPRIntersect(SupportShapeBox(a), SupportShapeBox(b)), Expected) << Case;
    TVector3 PA, PB, N;
    float D;
    ASSERT_EQ(MPRPenetration(SupportShapeBox(a), SupportShapeBox(b), PA, PB, N, D), Expected) << Case;
    if (!Expected) continue;
    ++Overlapping;
    ASSERT_TRUE(std::isfinite(D) && std::isfinite(N.X) && std::isfinite(PA.X) && std::isfinite(PB.X));
    EXPECT_NEAR(Vector3Length(N), 1.0f, 1e-4f);
    // The portal's depth is a penetration along its normal: at least the
    // smallest separating-axis overlap, and the boxes separate when A moves
    // along the normal by a little more.
    EXPECT_GE(D, Depth - 2e-3);
    TOBB Moved = a;
    Moved.Center = Vector3Add(a.Center, Vector3Scale(N, D + 0.01f));
    double Unused;
    EXPECT_FALSE(BoxesOverlap(Moved, b, Unused)) << Case << " depth " << D << " sat " << Depth;
  }
  EXPECT_GT(Overlapping, 300);
}

// Boxes turned about +Y with centres on the plane y = 0: every Minkowski
// vertex MPR meets on that plane lies exactly on it, so the origin's ray
// runs along portal edges and the portal choice meets exact ties.
TEST(EnginePhysicsSupportTest, BoxesTurnedInOnePlaneAgainstTheSeparatingAxisTest) {
  // Found by fuzzing: apart by 0.05, once reported as touching with a
  // negative depth.
  {
    const TOBB a = MakeBox(V(0, 0, 0), V(0.55f, 0.55f, 3.175f), RotationMatrix(V(0, 1, 0), 144.0f / 255.0f * 6.2831853f));
    const TOBB b = MakeBox(V(-0.9375f, 0, 0), V(0.175f, 0.55f, 0.55f), RotationMatrix(V(0, 1, 0), 23.0f / 255.0f * 6.2831853f));
    double Depth;
    ASSERT_FALSE(BoxesOverlap(a, b, Depth));
    TVector3 PA, PB, N;
    float D;
    EXPECT_FALSE(MPRIntersect(SupportShapeBox(a), SupportShapeBox(b)));
    EXPECT_FALSE(MPRPenetration(SupportShapeBox(a), SupportShapeBox(b), PA, PB, N, D));
  }
  std::mt19937 Random(21);
  std::uniform_int_distribution<int32_t> Half(3, 100), Offset(-60, 60), Angle(0, 255);
  int32_t Overlapping = 0;
  for (int32_t Case = 0; Case < 150000; ++Case) {
    // Sizes and places on a coarse grid, so that exact ties occur (about one
    // wrong answer in 36,000 cases before the portal choice was mended).
    auto Box = [&](const TVector3& Center) {
      return MakeBox(Center, V(Half(Random) / 32.0f, Half(Random) / 32.0f, Half(Random) / 32.0f),
                     RotationMatrix(V(0, 1, 0), static_cast<float>(Angle(Random)) / 255.0f * 6.2831853f));
    };
    const TOBB a = Box(V(0, 0, 0));
    const TOBB b = Box(V(Offset(Random) / 16.0f, 0, Offset(Random) / 16.0f));
    double Depth, Margin;
    const bool Expected = BoxesOverlap(a, b, Depth);
    TOBB Grown = a, Shrunk = a;
    Grown.HalfExtents = Vector3Add(a.HalfExtents, V(2e-3f, 2e-3f, 2e-3f));
    Shrunk.HalfExtents = Vector3Sub(a.HalfExtents, V(2e-3f, 2e-3f, 2e-3f));
    if (BoxesOverlap(Grown, b, Margin) != BoxesOverlap(Shrunk, b, Margin)) continue;
    TVector3 PA, PB, N;
    float D;
    ASSERT_EQ(MPRIntersect(SupportShapeBox(a), SupportShapeBox(b)), Expected) << Case;
    ASSERT_EQ(MPRPenetration(SupportShapeBox(a), SupportShapeBox(b), PA, PB, N, D), Expected) << Case;
    if (!Expected) continue;
    ++Overlapping;
    EXPECT_GE(D, Depth - 2e-3) << Case;
  }
  EXPECT_GT(Overlapping, 20000);
}

TEST(EnginePhysicsSupportTest, AxisAlignedBoxesGiveTheAxisOfLeastOverlap) {
  const TOBB a = MakeBox(V(0, 0, 0), V(1, 1, 1)), b = MakeBox(V(1.8f, 0.5f, 0.2f), V(1, 1, 1));
  TVector3 PA, PB, N;
  float D;
  ASSERT_TRUE(MPRPenetration(SupportShapeBox(a), SupportShapeBox(b), PA, PB, N, D));
  EXPECT_NEAR(D, 0.2f, 1e-3f);
  EXPECT_TRUE(Vector3EqualWithin(N, V(-1, 0, 0), 1e-3f));
  // Coincident centres still answer.
  ASSERT_TRUE(MPRPenetration(SupportShapeBox(a), SupportShapeBox(a), PA, PB, N, D));
  EXPECT_TRUE(std::isfinite(D) && std::isfinite(N.X) && std::isfinite(N.Y) && std::isfinite(N.Z));
  EXPECT_NEAR(D, 2.0f, 1e-3f);
  EXPECT_TRUE(MPRIntersect(SupportShapeBox(a), SupportShapeBox(a)));
}

TEST(EnginePhysicsSupportTest, SupportPointEdgeCases) {
  // Box: a -0 component of the local direction takes the negative half
  // extent. (0, -1, 0) through the identity axes gives (+0, -1, +0);
  // (-0, -1, -0) keeps its signs.
  const TOBB Box = MakeBox(V(10, 0, 0), V(1, 2, 3));
  const auto BoxShape = SupportShapeBox(Box);
  EXPECT_TRUE(Vector3Equal(BoxShape.Support(BoxShape, V(-0.0f, -1, -0.0f)), V(9, -2, -3)));
  EXPECT_TRUE(Vector3Equal(BoxShape.Support(BoxShape, V(0.0f, -1, 0.0f)), V(11, -2, 3)));

  // Cylinder (radius 2, half length 3 along local z): straight along the
  // axis gives the cap's centre.
  auto Cylinder = MakeBoxObject(nullptr, V(-2, -1, -3), V(2, 1, 3), pskCylinder);
  const auto CylinderShape = SupportShapeCylinder(*Cylinder);
  EXPECT_TRUE(Vector3Equal(CylinderShape.Support(CylinderShape, V(0, 0, 5)), V(0, 0, 3)));
  EXPECT_TRUE(Vector3Equal(CylinderShape.Support(CylinderShape, V(0, 0, -5)), V(0, 0, -3)));
  EXPECT_TRUE(Vector3EqualWithin(CylinderShape.Support(CylinderShape, V(1, 1, 1)),
                                 V(1.4142135f, 1.4142135f, 3), 1e-5f));

  // Capsule: the sphere of radius 2 on the end of the half length.
  auto Capsule = MakeBoxObject(nullptr, V(-2, -1, -3), V(2, 1, 3), pskCapsule);
  const auto CapsuleShape = SupportShapeCapsule(*Capsule);
  EXPECT_TRUE(Vector3EqualWithin(CapsuleShape.Support(CapsuleShape, V(0, 0, -1)), V(0, 0, -5), 1e-6f));
  EXPECT_TRUE(Vector3EqualWithin(CapsuleShape.Support(CapsuleShape, V(1, 0, 0)), V(2, 0, 3), 1e-6f));

  // Triangle: the best vertex grown by 0.05 toward D, also when every
  // vertex lies behind the origin along D (the support of a shape does not
  // depend on where the origin is).
  const TVector3 Tri[3] = {V(1, 0, 0), V(0, 1, 0), V(0, 0, 1)};
  const auto TriShape = SupportShapeTriangle(Tri);
  EXPECT_TRUE(Vector3EqualWithin(TriShape.Support(TriShape, V(0, 2, 0)), V(0, 1.05f, 0), 1e-6f));
  EXPECT_TRUE(Vector3EqualWithin(TriShape.Support(TriShape, V(-1, 0, 0)), V(-0.05f, 0, 1), 1e-6f));
  const TVector3 Far[3] = {V(-100, -2, -100), V(-100, -2, 100), V(100, -2, 100)};
  const auto FarShape = SupportShapeTriangle(Far);
  const TVector3 Up = Vector3Normalize(V(0.01f, 1, 0));
  EXPECT_TRUE(Vector3EqualWithin(FarShape.Support(FarShape, Up), Vector3Add(Far[2], Vector3Scale(Up, 0.05f)), 1e-4f));
  // Ties: V0 only when strictly ahead of both, else V1 over V2 only when
  // strictly ahead.
  EXPECT_TRUE(Vector3EqualWithin(TriShape.Support(TriShape, V(1, 1, 0)),
                                 Vector3Add(V(0, 1, 0), Vector3Scale(Vector3Normalize(V(1, 1, 0)), 0.05f)), 1e-6f));
  EXPECT_TRUE(Vector3EqualWithin(TriShape.Support(TriShape, V(0, 1, 1)),
                                 Vector3Add(V(0, 0, 1), Vector3Scale(Vector3Normalize(V(0, 1, 1)), 0.05f)), 1e-6f));

  // Hull: the first of equal vertices; no vertices gives the position.
  TEnginePhysicsObject Empty(nullptr, pskConvexHull, -1);
  Empty.Position = V(4, 5, 6);
  const auto EmptyShape = SupportShapeHull(Empty);
  EXPECT_TRUE(Vector3Equal(EmptyShape.Support(EmptyShape, V(1, 0, 0)), V(4, 5, 6)));
}

TEST(EnginePhysicsSupportTest, RotatedRoundShapesFollowTheirTransform) {
  // A capsule turned so that its local z is world x, at (5, 0, 0).
  auto Capsule = MakeBoxObject(nullptr, V(-1, -1, -2), V(1, 1, 2), pskCapsule);
  Capsule->Transform = RotationMatrix(V(0, 1, 0), 1.5707964f, V(5, 0, 0));
  Capsule->Position = V(5, 0, 0);
  const auto Shape = SupportShapeCapsule(*Capsule);
  EXPECT_TRUE(Vector3EqualWithin(Shape.Support(Shape, V(1, 0, 0)), V(8, 0, 0), 1e-5f));
  // Across the axis the support lies on the +z end (local z >= 0 wins ties).
  EXPECT_TRUE(Vector3EqualWithin(Shape.Support(Shape, V(0, 1, 0)), V(7, 1, 0), 1e-5f));
  // Against a sphere: touching along the capsule's axis.
  const TSphere Ball{V(8.5f, 0, 0), 1.0f};
  TVector3 PA, PB, N;
  float D;
  ASSERT_TRUE(MPRPenetration(Shape, SupportShapeSphere(Ball), PA, PB, N, D));
  EXPECT_NEAR(D, 0.5f, 2e-3f);
  EXPECT_TRUE(Vector3EqualWithin(N, V(-1, 0, 0), 2e-3f));
}

TEST(EnginePhysicsSupportTest, TriangleAgainstOrientedBox) {
  const TOBB Box = MakeBox(V(0, 0, 0), V(1, 1, 1));
  auto Tri = [](TVector3 a, TVector3 b, TVector3 c) {
    return TEnginePhysicsSATTriangle{a, b, c, Vector3Normalize(Vector3Cross(Vector3Sub(b, a), Vector3Sub(c, a)))};
  };
  // Intervals that only touch are not separated.
  EXPECT_TRUE(TriangleIntersectsOBB(Box, Tri(V(-5, 1, -5), V(5, 1, -5), V(0, 1, 5))));
  EXPECT_FALSE(TriangleIntersectsOBB(Box, Tri(V(-5, 1.01f, -5), V(5, 1.01f, -5), V(0, 1.01f, 5))));
  // A slanted triangle beside the box's edge (x + y = 2 there): clear of it
  // at x + y = 2.2, cutting its corner at x + y = 1.8.
  EXPECT_FALSE(TriangleIntersectsOBB(Box, Tri(V(2.2f, 0, -5), V(0, 2.2f, -5), V(1.1f, 1.1f, 5))));
  EXPECT_TRUE(TriangleIntersectsOBB(Box, Tri(V(1.8f, 0, -5), V(0, 1.8f, -5), V(0.9f, 0.9f, 5))));
  // A degenerate triangle (two equal vertices) is still answered.
  EXPECT_TRUE(TriangleIntersectsOBB(Box, Tri(V(0, 0, 0), V(0, 0, 0), V(3, 0, 0))));
  EXPECT_FALSE(TriangleIntersectsOBB(Box, Tri(V(0, 3, 0), V(0, 3, 0), V(3, 3, 0))));

  // Against a brute-force answer: the box shrunk and grown by a hair must
  // agree before the case counts; then sample the triangle densely.
  std::mt19937 Random(21);
  std::uniform_real_distribution<float> c(-2.5f, 2.5f);
  int32_t Hits = 0;
  for (int32_t Case = 0; Case < 500; ++Case) {
    const TOBB Turned = MakeBox(V(0, 0, 0), V(1, 0.5f, 0.75f), RotationMatrix(RandomUnit(Random), 0.8f));
    const TVector3 a = V(c(Random), c(Random), c(Random)), b = V(c(Random), c(Random), c(Random)),
                   d = V(c(Random), c(Random), c(Random));
    auto Inside = [&](const TVector3& p, float Grow) {
      const TVector3 l = Vector3TransformTransposedMatrix3x3(Vector3Sub(p, Turned.Center), Turned.Axes);
      return std::fabs(l.X) <= Turned.HalfExtents.X + Grow && std::fabs(l.Y) <= Turned.HalfExtents.Y + Grow &&
             std::fabs(l.Z) <= Turned.HalfExtents.Z + Grow;
    };
    bool Sampled = false, SampledWide = false;
    for (int32_t i = 0; i <= 200 && !SampledWide; ++i)
      for (int32_t j = 0; i + j <= 200; ++j) {
        const float u = static_cast<float>(i) / 200, v = static_cast<float>(j) / 200;
        const TVector3 p = Vector3Add(a, Vector3Add(Vector3Scale(Vector3Sub(b, a), u), Vector3Scale(Vector3Sub(d, a), v)));
        Sampled = Sampled || Inside(p, 0.0f);
        SampledWide = SampledWide || Inside(p, 0.05f);
      }
    const bool Answer = TriangleIntersectsOBB(Turned, Tri(a, b, d));
    if (Sampled) {
      EXPECT_TRUE(Answer) << Case;  // a point of the triangle lies in the box
      ++Hits;
    }
    if (!SampledWide) {
      EXPECT_FALSE(Answer) << Case;  // nothing near the box
    }
  }
  EXPECT_GT(Hits, 50);
}

TEST(EnginePhysicsSupportTest, BoxCornersInMeshOrder) {
  TVector3 Corners[8];
  OBBCorners(Corners, V(2, 4, 6));
  const TVector3 Expected[8] = {V(-1, -2, -3), V(1, -2, -3), V(1, -2, 3), V(-1, -2, 3),
                                V(-1, 2, -3),  V(1, 2, -3),  V(1, 2, 3),  V(-1, 2, 3)};
  for (int32_t i = 0; i < 8; ++i) EXPECT_TRUE(Vector3Equal(Corners[i], Expected[i])) << i;
}
