// Records, scalar solvers, vectors, matrices and quaternions.
#include "math/VectorMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "tests/VectorMathReference.h"

namespace {

constexpr double Pi = 3.14159265358979323846;

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

template <typename M>
void ExpectMatrixNear(const M& a, const M& b, float Tolerance, int Count) {
  for (int i = 0; i < Count; ++i) EXPECT_NEAR(a[i], b[i], Tolerance) << "element " << i;
}

// Ulps between two floats of the same sign region (0 for equal values).
int64_t UlpDistance(float a, float b) {
  int32_t ia, ib;
  std::memcpy(&ia, &a, 4);
  std::memcpy(&ib, &b, 4);
  if (ia < 0) ia = std::numeric_limits<int32_t>::min() - ia;
  if (ib < 0) ib = std::numeric_limits<int32_t>::min() - ib;
  return std::llabs(int64_t(ia) - int64_t(ib));
}

TMatrix4x4 Translation(float x, float y, float z) {
  TMatrix4x4 m = Matrix4x4Identity;
  m[12] = x, m[13] = y, m[14] = z;
  return m;
}

// Rotation about Z by angle (counter-clockwise seen from +Z) for column vectors.
TMatrix4x4 RotationZ(double angle) {
  TMatrix4x4 m = Matrix4x4Identity;
  const float c = float(std::cos(angle)), s = float(std::sin(angle));
  m[0] = c, m[1] = s, m[4] = -s, m[5] = c;
  return m;
}

}  // namespace

TEST(VectorMathScalars, NextPowerOfTwoWrapsAboveTwoToThe31) {
  const struct {
    uint32_t In, Out;
  } Cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 4}, {4, 4}, {5, 8}, {1000, 1024}, {0x80000000u, 0x80000000u},
               {0x80000001u, 0}, {0xFFFFFFFFu, 0}};
  for (const auto& c : Cases) EXPECT_EQ(c.Out, NextPowerOfTwo(c.In)) << c.In;
}

TEST(VectorMathScalars, MinAndMaxFavourTheirOwnOperandOnNaNAndTies) {
  const float NaN = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(1.0f, FloatMin(1.0f, NaN));  // a when either is NaN
  EXPECT_TRUE(std::isnan(FloatMin(NaN, 1.0f)));
  EXPECT_EQ(1.0f, FloatMax(NaN, 1.0f));  // b unless a > b
  EXPECT_TRUE(std::isnan(FloatMax(1.0f, NaN)));
  EXPECT_TRUE(std::signbit(FloatMin(0.0f, -0.0f)));  // tie gives b
  EXPECT_FALSE(std::signbit(FloatMax(-0.0f, 0.0f)));
  EXPECT_EQ(-3.0f, FloatMin3(2.0f, -3.0f, 1.0f));
  EXPECT_EQ(2.0f, FloatMax3(-1.0f, 2.0f, 1.5f));
  EXPECT_EQ(4.0f, FloatMax3(-1.0f, 2.0f, 4.0f));
}

TEST(VectorMathSolvers, QuadraticRootsAndNoRootLeavesOutputs) {
  float r1 = 7.0f, r2 = 8.0f;
  EXPECT_FALSE(SolveQuadratic(1, 0, 1, r1, r2));
  EXPECT_EQ(7.0f, r1);
  EXPECT_EQ(8.0f, r2);
  EXPECT_TRUE(SolveQuadratic(1, -2, 1, r1, r2));
  EXPECT_EQ(1.0f, r1);
  EXPECT_EQ(1.0f, r2);
  EXPECT_TRUE(SolveQuadratic(2, -2, -4, r1, r2));  // 2(x - 2)(x + 1)
  EXPECT_FLOAT_EQ(-1.0f, r1);
  EXPECT_FLOAT_EQ(2.0f, r2);
}

TEST(VectorMathSolvers, SmallestRootAndLinearFallbacks) {
  const struct {
    float a, b, c, Root;
  } Cases[] = {
      {1, -3, 2, 1},       // roots 1 and 2
      {1, 3, 2, -1},       // roots -1 and -2
      {1, 1, -6, 2},       // roots 2 and -3
      {1, 0, 1, 0},        // no real root
      {1, -2, 1, 1},       // double root
      {0, 2, -4, 2},       // linear
      {1e-13f, 2, -4, 2},  // leading coefficient counts as zero
      {0, 0, 5, 0},        // nothing to solve
      {1, 0, -4, -2},      // equal magnitudes: (-b - s) k
  };
  for (const auto& c : Cases)
    EXPECT_FLOAT_EQ(c.Root, SolveQuadraticSmallestRoot(c.a, c.b, c.c)) << c.a << " " << c.b << " " << c.c;
  EXPECT_EQ(0.0f, SolveLinear(1e-13f, 1.0f));
  EXPECT_EQ(-0.5f, SolveLinear(2.0f, 1.0f));
}

TEST(VectorMathSolvers, CubicBranches) {
  const struct {
    float a, b, c, d, Root;
  } Cases[] = {
      {1, -6, 11, -6, 1},     // three real roots 1, 2, 3
      {1, -3, 3, -1, 1},      // triple root
      {0, 1, -3, 2, 1},       // quadratic fallback, roots 1 and 2
      {2, -12, 22, -12, 1},   // general branch, same roots
      {1, 0, 0, -8, 2},       // one real root
      {1, 6, 11, 6, -1},      // roots -1, -2, -3
      {1, -1, -4, 4, 1},      // roots 1, 2, -2
      {2, 0, 0, 16, -2},      // general branch, one real root
  };
  for (const auto& c : Cases)
    EXPECT_NEAR(c.Root, SolveCubic(c.a, c.b, c.c, c.d), 2e-5) << c.a << " " << c.b << " " << c.c << " " << c.d;
}

// Cubics built from three well-separated random roots: the solver finds the
// one nearest zero within a tolerance of 1e-3 relative to the roots' scale.
TEST(VectorMathSolvers, CubicFindsTheRootNearestZeroOnRandomCubics) {
  TTestRandom Random(11);
  for (int i = 0; i < 3000; ++i) {
    double r[3] = {Random.Uniform(-5, 5), Random.Uniform(-5, 5), Random.Uniform(-5, 5)};
    if (std::fabs(r[0] - r[1]) < 0.3 || std::fabs(r[1] - r[2]) < 0.3 || std::fabs(r[0] - r[2]) < 0.3) continue;
    const float a = Random.Uniform(0.5f, 3.0f);
    // a (x - r0)(x - r1)(x - r2)
    const float b = float(-a * (r[0] + r[1] + r[2]));
    const float c = float(a * (r[0] * r[1] + r[1] * r[2] + r[0] * r[2]));
    const float d = float(-a * r[0] * r[1] * r[2]);
    double Nearest = r[0];
    for (double x : r)
      if (std::fabs(x) < std::fabs(Nearest)) Nearest = x;
    // The roots near zero are distinct from the second nearest by 0.3 at
    // least; rounding of the coefficients moves roots by far less.
    double Second = 1e9;
    for (double x : r)
      if (x != Nearest) Second = std::min(Second, std::fabs(x));
    if (Second - std::fabs(Nearest) < 0.05) continue;  // too close to call
    EXPECT_NEAR(Nearest, SolveCubic(a, b, c, d), 1e-3 * 5) << r[0] << " " << r[1] << " " << r[2];
  }
}

TEST(VectorMathVectors, NormalizeAndTolerances) {
  const struct {
    TVector3 In, Out;
  } Cases[] = {{{0, 0, 0}, {0, 0, 0}}, {{1e-13f, 0, 0}, {0, 0, 0}}, {{3, 0, 4}, {0.6f, 0, 0.8f}},
               {{0, -2, 0}, {0, -1, 0}}};
  for (const auto& c : Cases) {
    const TVector3 n = Vector3Normalize(c.In);
    EXPECT_FLOAT_EQ(c.Out.X, n.X);
    EXPECT_FLOAT_EQ(c.Out.Y, n.Y);
    EXPECT_FLOAT_EQ(c.Out.Z, n.Z);
    TVector3 v = c.In;
    Vector3NormalizeInPlace(v);
    EXPECT_EQ(0, std::memcmp(&v, &n, sizeof v));
  }
  // Equal means strictly closer than Epsilon on every component.
  EXPECT_FALSE(Vector3Equal({0, 0, 0}, {0, Epsilon, 0}));
  EXPECT_TRUE(Vector3Equal({0, 0, 0}, {0, Epsilon * 0.5f, 0}));
  EXPECT_FALSE(Vector4Equal({0, 0, 0, 0}, {0, 0, 0, Epsilon}));
  EXPECT_TRUE(Vector4Equal({1, 2, 3, 4}, {1, 2, 3, 4}));
  EXPECT_TRUE(Vector3EqualWithin({1, 1, 1}, {1.05f, 0.95f, 1}, 0.1f));
  EXPECT_FALSE(Vector3EqualWithin({1, 1, 1}, {1, 1, 1.25f}, 0.25f));
}

TEST(VectorMathVectors, LengthsUseDoubleAndRoundOnce) {
  // 3e19 squared overflows float; the double sum does not.
  EXPECT_FLOAT_EQ(5e19f, Vector3Length({3e19f, 4e19f, 0}));
  EXPECT_FLOAT_EQ(14.0f, Vector3LengthSquared({1, 2, 3}));
  EXPECT_FLOAT_EQ(5.0f, Vector3Distance({1, 1, 1}, {4, 5, 1}));
  // The dot product stays in float, left to right: (1e8 + 1) rounds to 1e8.
  EXPECT_EQ(0.0f, Vector3Dot({1e8f, 1, -1e8f}, {1, 1, 1}));
  EXPECT_EQ(1.0f, Vector3Dot({1e8f, -1e8f, 1}, {1, 1, 1}));
}

TEST(VectorMathVectors, ArithmeticAndAliasing) {
  TVector3 a{1, 2, 3};
  const TVector3 b{4, 5, 6};
  a = Vector3Cross(a, b);
  EXPECT_EQ(-3.0f, a.X);
  EXPECT_EQ(6.0f, a.Y);
  EXPECT_EQ(-3.0f, a.Z);
  const TVector3 n = Vector3Neg({0, -1, 2});
  EXPECT_TRUE(std::signbit(n.X));
  EXPECT_EQ(1.0f, n.Y);
  EXPECT_EQ(-2.0f, n.Z);
  const TVector3 Points[] = {{1, 2, 3}, {3, 4, 5}, {5, 0, 1}};
  const TVector3 Mean = Vector3Average(Points, 3);
  EXPECT_FLOAT_EQ(3.0f, Mean.X);
  EXPECT_FLOAT_EQ(2.0f, Mean.Y);
  EXPECT_FLOAT_EQ(3.0f, Mean.Z);
  const TVector3 None = Vector3Average(Points, 0);
  EXPECT_EQ(0.0f, None.X + None.Y + None.Z);
  TVector3 s{1, -2, 3};
  Vector3ScaleInPlace(s, 2.0f);
  EXPECT_EQ(-4.0f, s.Y);
  const TVector4 m = Vector4FromVector3Mul({1, 2, 3}, {4, 5, 6});
  EXPECT_EQ(18.0f, m.Z);
  EXPECT_EQ(1.0f, m.W);
  EXPECT_EQ(2.0f, (TVector3{1, 2, 3}[1]));
  TAABB Box{{1, 2, 3}, {4, 5, 6}};
  EXPECT_EQ(5.0f, Box[1].Y);
  Box[0][2] = -1;
  EXPECT_EQ(-1.0f, Box.Min.Z);
}

TEST(VectorMathVectors, LerpsClampOutsideTheUnitRange) {
  const struct {
    float t, Expected;
  } Cases[] = {{-0.5f, 2}, {0, 2}, {0.25f, 3}, {1, 6}, {1.5f, 6}};
  for (const auto& c : Cases) {
    EXPECT_FLOAT_EQ(c.Expected, FloatLerp(2, 6, c.t)) << c.t;
    EXPECT_FLOAT_EQ(c.Expected, Vector3Lerp({2, 0, 0}, {6, 0, 0}, c.t).X) << c.t;
    EXPECT_FLOAT_EQ(c.Expected, Vector4Lerp({0, 0, 0, 2}, {0, 0, 0, 6}, c.t).W) << c.t;
  }
  TMatrix4x4 a = Matrix4x4Identity, b = Translation(4, 0, 0);
  EXPECT_EQ(0.0f, Matrix4x4Lerp(a, b, 0)[12]);
  EXPECT_EQ(2.0f, Matrix4x4Lerp(a, b, 0.5f)[12]);
  EXPECT_EQ(4.0f, Matrix4x4Lerp(a, b, 1)[12]);
  EXPECT_EQ(4.0f, Matrix4x4Lerp(a, b, 7)[12]);
}

TEST(VectorMathMatrices, LayoutOfConstructorsAndTransforms) {
  const TMatrix3x3 m = Matrix3x3Make(1, 2, 3, 4, 5, 6, 7, 8, 9);
  EXPECT_EQ(2.0f, m[3]);  // row 0, column 1
  EXPECT_EQ(4.0f, m[1]);  // row 1, column 0
  const TVector3 v = Vector3TransformMatrix3x3({1, 0, 0}, m);
  EXPECT_EQ(1.0f, v.X);  // column 0 is the image of X
  EXPECT_EQ(4.0f, v.Y);
  EXPECT_EQ(7.0f, v.Z);
  const TVector3 w = Vector3TransformTransposedMatrix3x3({1, 0, 0}, m);
  EXPECT_EQ(2.0f, w.Y);
  const TMatrix3x3 f = Matrix3x3FromVectors({1, 2, 3}, {4, 5, 6}, {7, 8, 9});
  EXPECT_EQ(4.0f, f[3]);

  TMatrix4x4 t = RotationZ(Pi / 2);
  t[12] = 10, t[13] = 20, t[14] = 30, t[3] = 99, t[15] = 5;
  const TVector3 p = Vector3TransformMatrix4x4({1, 0, 0}, t);
  EXPECT_NEAR(10.0f, p.X, 1e-6);
  EXPECT_NEAR(21.0f, p.Y, 1e-6);
  EXPECT_EQ(30.0f, p.Z);
  const TVector3 r = Vector3RotateMatrix4x4({1, 0, 0}, t);
  EXPECT_NEAR(1.0f, r.Y, 1e-6);
  EXPECT_EQ(0.0f, r.Z);
  const TVector3 back = Vector3RotateTransposedMatrix4x4(r, t);
  EXPECT_NEAR(1.0f, back.X, 1e-6);
  const TMatrix4x4 Rotation = Matrix4x4FromMatrix3x3(t);
  EXPECT_EQ(0.0f, Rotation[3]);
  EXPECT_EQ(0.0f, Rotation[12]);
  EXPECT_EQ(1.0f, Rotation[15]);
  EXPECT_EQ(t[4], Rotation[4]);
  const TMatrix3x3 Block = Matrix3x3FromMatrix4x4(t);
  EXPECT_EQ(t[4], Block[3]);
  EXPECT_EQ(t[10], Block[8]);

  TVector3 InPlace{1, 0, 0};
  Vector3TransformMatrix4x4InPlace(InPlace, t);
  EXPECT_EQ(0, std::memcmp(&InPlace, &p, sizeof p));
  InPlace = {1, 0, 0};
  Vector3RotateMatrix4x4InPlace(InPlace, t);
  EXPECT_EQ(0, std::memcmp(&InPlace, &r, sizeof r));
  InPlace = {1, 0, 0};
  Vector3TransformMatrix3x3InPlace(InPlace, m);
  EXPECT_EQ(0, std::memcmp(&InPlace, &v, sizeof v));

  TPlane Plane{{0, 1, 0}, -2};
  EXPECT_EQ(3.0f, PlaneDistance(Plane, {7, 5, -1}));
}

TEST(VectorMathMatrices, MultiplyAppliesTheFirstArgumentFirst) {
  const TMatrix4x4 m = Matrix4x4Multiply(Translation(1, 0, 0), RotationZ(Pi / 2));
  const TVector3 p = Vector3TransformMatrix4x4({0, 0, 0}, m);
  EXPECT_NEAR(0.0f, p.X, 1e-6);
  EXPECT_NEAR(1.0f, p.Y, 1e-6);
  EXPECT_NEAR(0.0f, p.Z, 1e-6);

  // 3x3 follows the same rule, and the product may be taken with itself.
  TMatrix3x3 a = Matrix3x3FromMatrix4x4(RotationZ(Pi / 2));
  Matrix3x3MultiplyInPlace(a, a);
  const TVector3 x = Vector3TransformMatrix3x3({1, 0, 0}, a);
  EXPECT_NEAR(-1.0f, x.X, 1e-6);
  TMatrix3x3 s = Matrix3x3Make(1, 0, 0, 0, 1, 0, 0, 0, 1);
  TMatrix3x3 u = Matrix3x3Make(0, 0, 2, 0, 1, 0, 1, 0, 0);  // x -> 2z column, z -> x
  Matrix3x3MultiplyInPlace(s, u);
  ExpectMatrixNear(s, u, 0, 9);
  Matrix3x3ScaleInPlace(s, 2);
  Matrix3x3AddInPlace(s, s);
  EXPECT_EQ(8.0f, s[6]);
  const TMatrix3x3 T = Matrix3x3Transpose(u);
  EXPECT_EQ(u[6], T[2]);
  EXPECT_EQ(Matrix4x4Transpose(RotationZ(1))[1], RotationZ(1)[4]);
}

TEST(VectorMathMatrices, SingularInversesEachKeepTheirOwnFallback) {
  const TMatrix3x3 Singular3 = Matrix3x3Make(1, 2, 3, 2, 4, 6, 0, 1, 1);
  TMatrix3x3 r3 = Matrix3x3Make(5, 5, 5, 5, 5, 5, 5, 5, 5);
  EXPECT_FALSE(Matrix3x3Inverse(r3, Singular3));
  ExpectMatrixNear(r3, Matrix3x3Identity, 0, 9);

  TMatrix4x4 Singular4 = Matrix4x4Identity;
  Singular4[10] = 0;
  TMatrix4x4 r4 = Translation(7, 8, 9);
  const TMatrix4x4 Before = r4;
  EXPECT_FALSE(Matrix4x4Inverse(r4, Singular4));
  EXPECT_EQ(0, std::memcmp(&r4, &Before, sizeof r4));
  const TMatrix4x4 Copy = Matrix4x4InverseOrCopy(Singular4);
  EXPECT_EQ(0, std::memcmp(&Copy, &Singular4, sizeof Copy));
}

// Random well-conditioned matrices: M times its inverse is the identity
// within 1e-5, and the inverse may overwrite its own input.
TEST(VectorMathMatrices, InversesOnRandomMatrices) {
  TTestRandom Random(3);
  for (int i = 0; i < 2000; ++i) {
    TMatrix4x4 m;
    for (int k = 0; k < 16; ++k) m[k] = Random.Uniform(-1, 1);
    for (int k = 0; k < 4; ++k) m[5 * k] += 4.0f;  // diagonally dominant
    TMatrix4x4 Inv;
    ASSERT_TRUE(Matrix4x4Inverse(Inv, m));
    ExpectMatrixNear(Matrix4x4Multiply(m, Inv), Matrix4x4Identity, 1e-5f, 16);
    const TMatrix4x4 Other = Matrix4x4InverseOrCopy(m);
    EXPECT_EQ(0, std::memcmp(&Other, &Inv, sizeof Inv));
    TMatrix4x4 Self = m;
    ASSERT_TRUE(Matrix4x4Inverse(Self, Self));
    EXPECT_EQ(0, std::memcmp(&Self, &Inv, sizeof Inv));

    TMatrix3x3 a = Matrix3x3FromMatrix4x4(m), b;
    ASSERT_TRUE(Matrix3x3Inverse(b, a));
    TMatrix3x3 Product = a;
    Matrix3x3MultiplyInPlace(Product, b);
    ExpectMatrixNear(Product, Matrix3x3Identity, 1e-5f, 9);
    // Determinant against the double cofactor expansion.
    const double det = double(a[0]) * (double(a[4]) * a[8] - double(a[7]) * a[5]) -
                       double(a[1]) * (double(a[3]) * a[8] - double(a[6]) * a[5]) +
                       double(a[2]) * (double(a[3]) * a[7] - double(a[6]) * a[4]);
    EXPECT_NEAR(det, Matrix3x3Determinant(a), 1e-4 * std::fabs(det));
    ASSERT_TRUE(Matrix3x3Inverse(a, a));
    EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));
  }
}

TEST(VectorMathMatrices, SubMatrixRemovesAColumnAndARow) {
  TMatrix4x4 m;
  for (int k = 0; k < 16; ++k) m[k] = float(k);
  TMatrix3x3 r;
  Matrix4x4SubMatrix(r, m, 1, 2);
  const float Expected[9] = {0, 1, 3, 8, 9, 11, 12, 13, 15};
  for (int k = 0; k < 9; ++k) EXPECT_EQ(Expected[k], r[k]) << k;
}

TEST(VectorMathMatrices, ProjectionsAndViews) {
  TMatrix4x4 m = Translation(1, 2, 3);
  const TMatrix4x4 Before = m;
  Matrix4x4Perspective(m, 60, 1.5f, 5, 5);  // zero depth range
  EXPECT_EQ(0, std::memcmp(&m, &Before, sizeof m));
  Matrix4x4Perspective(m, 0, 1.5f, 1, 5);  // zero angle
  Matrix4x4Perspective(m, 60, 0, 1, 5);    // zero aspect
  Matrix4x4Perspective(m, 60, std::numeric_limits<float>::quiet_NaN(), 1, 5);
  EXPECT_EQ(0, std::memcmp(&m, &Before, sizeof m));
  Matrix4x4Perspective(m, 90, 2, 1, 3);
  EXPECT_NEAR(0.5f, m[0], 1e-6);
  EXPECT_NEAR(1.0f, m[5], 1e-6);
  EXPECT_FLOAT_EQ(-2.0f, m[10]);
  EXPECT_EQ(-1.0f, m[11]);
  EXPECT_FLOAT_EQ(-3.0f, m[14]);
  EXPECT_EQ(0.0f, m[15]);
  EXPECT_EQ(0.0f, m[12]);

  const TMatrix4x4 o = Matrix4x4Ortho(-2, 2, -1, 1, 1, 11);
  EXPECT_EQ(0.5f, o[0]);
  EXPECT_EQ(1.0f, o[5]);
  EXPECT_FLOAT_EQ(-0.2f, o[10]);
  EXPECT_FLOAT_EQ(-1.2f, o[14]);
  EXPECT_EQ(1.0f, o[15]);

  // The view maps the eye to the origin and the target onto -Z; the inverse
  // undoes it.
  const TVector3 Eye{3, 4, 5}, Target{-1, 2, 0}, Up{0, 1, 0};
  const TMatrix4x4 View = Matrix4x4LookAt(Eye, Target, Up);
  const TVector3 e = Vector3TransformMatrix4x4(Eye, View);
  EXPECT_NEAR(0.0f, Vector3Length(e), 1e-5);
  const TVector3 t = Vector3TransformMatrix4x4(Target, View);
  EXPECT_NEAR(0.0f, t.X, 1e-5);
  EXPECT_NEAR(0.0f, t.Y, 1e-5);
  EXPECT_NEAR(-Vector3Distance(Eye, Target), t.Z, 1e-5);
  ExpectMatrixNear(Matrix4x4Multiply(Matrix4x4LookAtInverse(Eye, Target, Up), View), Matrix4x4Identity, 1e-5f,
                   16);
}

TEST(VectorMathMatrices, OrthonormalizeKeepsTheFirstColumnsDirection) {
  TMatrix3x3 m = Matrix3x3FromVectors({2, 0.1f, 0}, {0.2f, 3, 0.1f}, {0, 0, 9});
  Matrix3x3Orthonormalize(m);
  const D3 x = Column(m, 0), y = Column(m, 1), z = Column(m, 2);
  EXPECT_NEAR(1.0, Len(x), 1e-6);
  EXPECT_NEAR(1.0, Len(y), 1e-6);
  EXPECT_NEAR(1.0, Len(z), 1e-6);
  EXPECT_NEAR(0.0, Dot(x, y), 1e-6);
  EXPECT_NEAR(0.0, Dot(y, z), 1e-6);
  EXPECT_NEAR(0.0, Dot(x, z), 1e-6);
  EXPECT_NEAR(0.0, Len(Cross(x, {2, 0.1, 0})), 1e-6);
  EXPECT_NEAR(1.0, Dot(Cross(x, y), z), 1e-6);  // right-handed
  // A degenerate second column turns the other two into zero.
  TMatrix3x3 d = Matrix3x3FromVectors({1, 0, 0}, {2, 0, 0}, {0, 0, 1});
  Matrix3x3Orthonormalize(d);
  EXPECT_EQ(0.0f, std::fabs(d[3]) + std::fabs(d[4]) + std::fabs(d[6]) + std::fabs(d[8]));
}

TEST(VectorMathQuaternions, EdgeCases) {
  const float s45 = float(std::sin(Pi / 4)), c45 = float(std::cos(Pi / 4));
  const TMatrix3x3 m = QuaternionToMatrix3x3({0, 0, s45, c45});
  EXPECT_NEAR(-1.0f, m[1], 1e-6);  // the transposed layout
  EXPECT_NEAR(1.0f, m[3], 1e-6);
  const TQuaternion q = QuaternionFromMatrix3x3(m);
  EXPECT_NEAR(0.0f, q.X, 1e-6);
  EXPECT_NEAR(s45, q.Z, 1e-6);
  EXPECT_NEAR(c45, q.W, 1e-6);

  const TQuaternion I = QuaternionFromMatrix3x3(Matrix3x3Identity);
  EXPECT_EQ(0.0f, I.X);
  EXPECT_EQ(0.0f, I.Y);
  EXPECT_EQ(0.0f, I.Z);
  EXPECT_EQ(1.0f, I.W);

  TQuaternion Tiny{1e-20f, 0, 0, 0};
  QuaternionNormalize(Tiny);
  EXPECT_GT(Tiny.X, 0.0f);
  EXPECT_LT(Tiny.X, 1e-39f);
  TQuaternion Big{0, 3, 0, 4};
  QuaternionNormalize(Big);
  EXPECT_FLOAT_EQ(0.6f, Big.Y);
  EXPECT_FLOAT_EQ(0.8f, Big.W);

  const TQuaternion Opposite = QuaternionFromTwoVectors({1, 0, 0}, {-1, 0, 0});
  EXPECT_EQ(0.0f, std::fabs(Opposite.X) + std::fabs(Opposite.Y) + std::fabs(Opposite.Z) + std::fabs(Opposite.W));
  TQuaternion Turn = QuaternionFromTwoVectors({2, 0, 0}, {0, 3, 0});
  QuaternionNormalize(Turn);
  EXPECT_FLOAT_EQ(s45, Turn.Z);
  EXPECT_FLOAT_EQ(c45, Turn.W);

  // Hamilton product: i j = k, and the identity is neutral.
  const TQuaternion k = QuaternionMultiply({1, 0, 0, 0}, {0, 1, 0, 0});
  EXPECT_EQ(1.0f, k.Z);
  EXPECT_EQ(0.0f, k.W);
  const TQuaternion ii = QuaternionMultiply({1, 0, 0, 0}, {1, 0, 0, 0});
  EXPECT_EQ(-1.0f, ii.W);
}

TEST(VectorMathQuaternions, SlerpAgainstDoubleReference) {
  TTestRandom Random(5);
  // Identical and opposite inputs.
  for (float t : {0.0f, 0.3f, 1.0f}) {
    const TQuaternion q = Random.UnitQuaternion();
    const TQuaternion Same = QuaternionSlerp(q, q, t);
    EXPECT_NEAR(q.X, Same.X, 1e-6);
    EXPECT_NEAR(q.W, Same.W, 1e-6);
    const TQuaternion Flip = QuaternionSlerp(q, {-q.X, -q.Y, -q.Z, -q.W}, t);
    EXPECT_NEAR(q.X, Flip.X, 1e-6);
    EXPECT_NEAR(q.Y, Flip.Y, 1e-6);
    EXPECT_NEAR(q.Z, Flip.Z, 1e-6);
    EXPECT_NEAR(q.W, Flip.W, 1e-6);
  }
  // Random pairs against the textbook formula in double, 2e-5 per component
  // (the angle goes through a float arc cosine).
  for (int i = 0; i < 3000; ++i) {
    const TQuaternion a = Random.UnitQuaternion(), b = Random.UnitQuaternion();
    const float t = Random.Uniform(0, 1);
    double c = double(a.X) * b.X + double(a.Y) * b.Y + double(a.Z) * b.Z + double(a.W) * b.W, sign = 1;
    if (c < 0) c = -c, sign = -1;
    if (c > 0.9999) continue;  // the float angle is poorly conditioned there
    const double w = std::acos(c), wa = std::sin((1 - t) * w) / std::sin(w), wb = std::sin(t * w) / std::sin(w);
    const TQuaternion r = QuaternionSlerp(a, b, t);
    EXPECT_NEAR(wa * a.X + wb * sign * b.X, r.X, 2e-5);
    EXPECT_NEAR(wa * a.Y + wb * sign * b.Y, r.Y, 2e-5);
    EXPECT_NEAR(wa * a.Z + wb * sign * b.Z, r.Z, 2e-5);
    EXPECT_NEAR(wa * a.W + wb * sign * b.W, r.W, 2e-5);
  }
}

// The pair of conversions must be inverses in the one element layout: a
// rotation stored as a matrix and as a quaternion converts back and forth.
// Measured over 200000 random rotations: matrix -> quaternion -> matrix
// reproduces every element within 4.8e-7 absolute (tolerance 6e-7),
// quaternion -> matrix -> quaternion reproduces q or -q within 2.4e-7
// (tolerance 4e-7). Matrices with exactly representable
// quaternions (identity and half turns) come back bit for bit.
TEST(VectorMathQuaternions, MatrixConversionsAreInverses) {
  TTestRandom Random(9);
  for (int i = 0; i < 20000; ++i) {
    const TQuaternion q = Random.UnitQuaternion();
    const TMatrix3x3 m = QuaternionToMatrix3x3(q);
    const TQuaternion Back = QuaternionFromMatrix3x3(m);
    const float s = (double(q.X) * Back.X + double(q.Y) * Back.Y + double(q.Z) * Back.Z + double(q.W) * Back.W) < 0
                        ? -1.0f
                        : 1.0f;
    ASSERT_NEAR(q.X, s * Back.X, 4e-7) << i;
    ASSERT_NEAR(q.Y, s * Back.Y, 4e-7) << i;
    ASSERT_NEAR(q.Z, s * Back.Z, 4e-7) << i;
    ASSERT_NEAR(q.W, s * Back.W, 4e-7) << i;
    const TMatrix3x3 Again = QuaternionToMatrix3x3(Back);
    for (int k = 0; k < 9; ++k) ASSERT_NEAR(m[k], Again[k], 6e-7) << i << " element " << k;

    // The 4x4 forms agree with the 3x3 ones element for element.
    const TMatrix4x4 m4 = QuaternionToMatrix4x4(q);
    for (int k = 0; k < 9; ++k) ASSERT_TRUE(SameBits(m[k], m4[4 * (k / 3) + k % 3]));
    ASSERT_EQ(0.0f, m4[3] + m4[7] + m4[11] + m4[12] + m4[13] + m4[14]);
    ASSERT_EQ(1.0f, m4[15]);
    const TQuaternion Back4 = QuaternionFromMatrix4x4(m4);
    ASSERT_EQ(0, std::memcmp(&Back4, &Back, sizeof Back));

    // The matrix rotates by the conjugate of q: it maps v to q* v q.
    const TVector3 v = Random.UnitVector();
    const TQuaternion qc{-q.X, -q.Y, -q.Z, q.W};
    const TQuaternion r = QuaternionMultiply(QuaternionMultiply(qc, {v.X, v.Y, v.Z, 0}), q);
    const TVector3 mv = Vector3TransformMatrix3x3(v, m);
    ASSERT_NEAR(r.X, mv.X, 1e-5);
    ASSERT_NEAR(r.Y, mv.Y, 1e-5);
    ASSERT_NEAR(r.Z, mv.Z, 1e-5);
  }

  const TMatrix3x3 Exact[] = {Matrix3x3Identity, Matrix3x3Make(1, 0, 0, 0, -1, 0, 0, 0, -1),
                              Matrix3x3Make(-1, 0, 0, 0, 1, 0, 0, 0, -1), Matrix3x3Make(-1, 0, 0, 0, -1, 0, 0, 0, 1)};
  for (const TMatrix3x3& m : Exact) {
    const TMatrix3x3 Again = QuaternionToMatrix3x3(QuaternionFromMatrix3x3(m));
    for (int k = 0; k < 9; ++k) EXPECT_TRUE(SameBits(m[k] + 0.0f, Again[k] + 0.0f)) << k;
  }

  // Every branch of the matrix-to-quaternion conversion (trace positive, and
  // each of the three diagonal elements the largest) over rotations by
  // nearly half a turn about the three axes.
  for (int Axis = 0; Axis < 3; ++Axis) {
    const double Angle = 3.0;
    TQuaternion q{0, 0, 0, float(std::cos(Angle / 2))};
    (Axis == 0 ? q.X : Axis == 1 ? q.Y : q.Z) = float(std::sin(Angle / 2));
    const TMatrix3x3 m = QuaternionToMatrix3x3(q);
    const TQuaternion Back = QuaternionFromMatrix3x3(m);
    EXPECT_NEAR(q.X, Back.X, 4e-7);
    EXPECT_NEAR(q.Y, Back.Y, 4e-7);
    EXPECT_NEAR(q.Z, Back.Z, 4e-7);
    EXPECT_NEAR(q.W, Back.W, 4e-7);
    EXPECT_LT(UlpDistance(m[4 * Axis], QuaternionToMatrix3x3(Back)[4 * Axis]), 8);
  }
}

TEST(VectorMathQuaternions, MatrixSlerpsEndpointsAndMidpoint) {
  const TMatrix3x3 a = Matrix3x3Identity, b = Matrix3x3FromMatrix4x4(RotationZ(Pi / 2));
  const TMatrix3x3 A = Matrix3x3Slerp(a, b, -1), B = Matrix3x3Slerp(a, b, 1);
  EXPECT_EQ(0, std::memcmp(&A, &a, sizeof a));
  EXPECT_EQ(0, std::memcmp(&B, &b, sizeof b));
  const TMatrix3x3 Half = Matrix3x3Slerp(a, b, 0.5f);
  const TMatrix3x3 Expected = Matrix3x3FromMatrix4x4(RotationZ(Pi / 4));
  ExpectMatrixNear(Half, Expected, 1e-6f, 9);

  TMatrix4x4 a4 = Matrix4x4Identity, b4 = RotationZ(Pi / 2);
  b4[12] = 4, b4[15] = 3;
  const TMatrix4x4 H4 = Matrix4x4Slerp(a4, b4, 0.5f);
  for (int k : {0, 1, 4, 5}) EXPECT_NEAR(Expected[3 * (k / 4) + k % 4], H4[k], 1e-6) << k;
  EXPECT_EQ(2.0f, H4[12]);
  EXPECT_EQ(2.0f, H4[15]);
  const TMatrix4x4 E0 = Matrix4x4Slerp(a4, b4, 0), E1 = Matrix4x4Slerp(a4, b4, 1);
  EXPECT_EQ(0, std::memcmp(&E0, &a4, sizeof a4));
  EXPECT_EQ(0, std::memcmp(&E1, &b4, sizeof b4));
}
