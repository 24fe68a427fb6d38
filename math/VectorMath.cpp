/*
 * Float geometry for the game: scalar solvers, vectors, matrices and quaternions, bounding spheres
 * and boxes, and distance and intersection queries built from them. Matrices are stored by columns
 * and applied as M times v, so a 4x4's translation sits in elements 12, 13 and 14. The queries
 * build on one another: segment-to-triangle distance first tries an exact crossing, then runs
 * three segment-to-segment searches and two point-to-triangle searches and keeps the least, and
 * matrix slerp goes through quaternions and back. No routine keeps state between calls; each reads
 * only its arguments and the header's constants such as Epsilon and the identity matrices.
 */
#include "math/VectorMath.h"

#include <cmath>
#include <initializer_list>

// Every float expression below is evaluated exactly in the order written (the
// library is built without contraction or fast-math); where a value is taken
// through double it says so with an explicit widening.

namespace {

// Epsilon widened once, so tests on double values compare against the same number the float tests
// use.
constexpr double EpsilonD = static_cast<double>(Epsilon);

// Takes a double, so float arguments widen on the call and the square never rounds to float; b^2
// of a b near 2e19 stays finite here where float would overflow.
double Sq(double x) { return x * x; }

// Cube root through the power function, odd in x.
double Cbrt(double x) { return x >= 0.0 ? std::pow(x, 1.0 / 3.0) : -std::pow(-x, 1.0 / 3.0); }

// Rounding can push a cosine just past +-1; the arc cosine of the clamped
// value is the sound answer there.
double SafeAcos(double x) { return std::acos(x < -1.0 ? -1.0 : x > 1.0 ? 1.0 : x); }

// Discriminant b^2 - 4ac with b^2 in double and a*c*4 in float.
float Discriminant(float a, float b, float c) {
  // Only a*c*4 rounds in float before widening, and the result rounds to float once. Example a =
  // 1, b = 3, c = 2: 9 - 8 = 1.
  return static_cast<float>(Sq(b) - static_cast<double>(a * c * 4.0f));
}

}  // namespace

// ---------------------------------------------------------------------------
// Scalars and solvers

uint32_t NextPowerOfTwo(uint32_t x) {
  // Subtracting one first keeps exact powers: 8 becomes 7 (binary 111), the shifts copy its top
  // bit into every lower bit, and adding one gives 8 again; 9 becomes 8, spreads to 15 and gives
  // 16. An input of 0 wraps to all ones and comes back as 0, as does any input above 2^31.
  x = x - 1u;
  x = x | (x >> 1);
  x = x | (x >> 2);
  x = x | (x >> 4);
  x = x | (x >> 8);
  x = x | (x >> 16);
  return x + 1u;
}

// On a tie b comes back; a NaN in either argument fails the test and a comes back.
float FloatMin(float a, float b) { return a >= b ? b : a; }

// On a tie, or with a NaN in either argument, b comes back.
float FloatMax(float a, float b) { return a > b ? a : b; }

// A NaN in a or b makes the first pick a; a NaN in v or c keeps v.
float FloatMin3(float a, float b, float c) {
  float v = a > b ? b : a;
  return v > c ? c : v;
}

// The negated test sends a tie or a NaN in a or b to b, and a NaN in v or c to c.
float FloatMax3(float a, float b, float c) {
  float v = !(a >= b) ? b : a;
  return v >= c ? v : c;
}

// Returns false, leaving r1 and r2 as they were, for a negative discriminant; a discriminant in
// [0, Epsilon) counts as a double root. With a > 0, r1 <= r2; a negative a swaps their order
// because k is negative. Example a = 1, b = -3, c = 2: D = 1, s = 1, k = 0.5, r1 = (3 - 1) * 0.5 =
// 1, r2 = 2.
bool SolveQuadratic(float a, float b, float c, float& r1, float& r2) {
  const float D = Discriminant(a, b, c);
  const float k = 1.0f / (2.0f * a);
  if (D < 0.0f) return false;
  if (D >= Epsilon) {
    const float s = static_cast<float>(std::sqrt(static_cast<double>(D)));
    r1 = (-b - s) * k;
    r2 = (-b + s) * k;
  } else {
    r1 = -b * k;
    r2 = r1;
  }
  return true;
}

// Root of a x + b = 0; an a of magnitude at most 1e-12 answers 0 instead of dividing. Example a =
// 2, b = -4 gives 2.
float SolveLinear(float a, float b) {
  if (std::fabs(static_cast<double>(a)) > 1e-12) return -(b / a);
  return 0.0f;
}

// Returns the root nearest zero, not the smaller one, so for x^2 + 4x - 5 (roots -5 and 1): D =
// 36, s = 6, k = 0.5, e = 1, f = -5, and e wins. On equal magnitudes f is returned. A near-zero a
// falls back to the linear root of b x + c; a negative discriminant answers 0.
float SolveQuadraticSmallestRoot(float a, float b, float c) {
  if (std::fabs(static_cast<double>(a)) <= 1e-12) return SolveLinear(b, c);
  const float D = Discriminant(a, b, c);
  const float k = 1.0f / (2.0f * a);
  if (D < 0.0f) return 0.0f;
  if (static_cast<double>(D) >= 1e-12) {
    const float s = static_cast<float>(std::sqrt(static_cast<double>(D)));
    const float e = (-b + s) * k;
    const float f = (-b - s) * k;
    return std::fabs(static_cast<double>(f)) > std::fabs(static_cast<double>(e)) ? e : f;
  }
  return -b * k;
}

// Returns one real root of a x^3 + b x^2 + c x + d, the one nearest zero when there are three.
// Substituting x = y - k gives the depressed cubic y^3 + p y + q, solved by Cardano's formula when
// D > 0 and by the trigonometric form otherwise. A near-zero a hands b, c, d to the quadratic
// solver.
float SolveCubic(float a, float b, float c, float d) {
  if (std::fabs(static_cast<double>(a)) <= 1e-12) return SolveQuadraticSmallestRoot(b, c, d);
  const double bd = b;
  float p, q, k, e;
  // An a within 1e-12 of 1 skips every division by a. Both branches compute p = c/a - b^2/(3a^2)
  // and q = d/a + 2b^3/(27a^3) - bc/(3a^2), with b^2 and b^3 in double.
  if (std::fabs(static_cast<double>(1.0f - a)) < 1e-12) {
    // Monic: no division by a.
    p = static_cast<float>((static_cast<double>(3.0f * c) - bd * bd) / 3.0);
    // Example x^3 - 6x^2 + 11x - 6 (roots 1, 2, 3): p = (33 - 36)/3 = -1, q = (-162 + (-432 +
    // 594))/27 = 0, k = -2.
    q = static_cast<float>(
        (static_cast<double>(27.0f * d) + (2.0 * bd * bd * bd - static_cast<double>(9.0f * b * c))) / 27.0);
    k = b / 3.0f;
    e = d;
  } else {
    const double ad = a;
    p = static_cast<float>((static_cast<double>(3.0f * (c / a)) - bd * bd / (ad * ad)) / 3.0);
    q = static_cast<float>((static_cast<double>(27.0f * (d / a)) +
                            (2.0 * bd * bd * bd / (ad * ad * ad) - static_cast<double>(9.0f * b * c) / (ad * ad))) /
                           27.0);
    k = b / (3.0f * a);
    e = d / a;
  }
  // D = p^3/27 + q^2/4 decides the case; the example above gives -1/27, three real roots.
  const double pd = p, qd = q;
  const float D = static_cast<float>(pd * pd * pd / 27.0 + qd * qd * 0.25);
  // p, q and D all near zero mean a triple root at -k, and -k equals -cbrt(d/a) then, because (x +
  // k)^3 has constant term k^3.
  if (std::fabs(pd) < 1e-12 && std::fabs(static_cast<double>(D)) < 1e-12 && std::fabs(qd) < 1e-12)
    return static_cast<float>(-Cbrt(e));
  // One real root: u and v are cubes whose cube roots add up to y. Example x^3 - 1: p = 0, q = -1,
  // D = 0.25, s = 0.5, u = 1, v = 0, and the root is 1 + 0 - 0 = 1.
  if (D > 0.0f) {
    const float s = static_cast<float>(std::sqrt(static_cast<double>(D)));
    const float u = -(q * 0.5f) + s;
    const float v = -(q * 0.5f) - s;
    return static_cast<float>(Cbrt(u)) + static_cast<float>(Cbrt(v)) - k;
  }
  // Since D = p^3/27 + q^2/4, r is sqrt(-p^3/27), and R = cbrt(r) = sqrt(-p/3). In the example r =
  // sqrt(1/27), R = 0.57735, and phi = acos(0) = pi/2.
  const float r = static_cast<float>(std::sqrt(qd * qd / 4.0 - static_cast<double>(D)));
  const float R = static_cast<float>(Cbrt(r));
  const float phi = static_cast<float>(SafeAcos(-(q / (2.0f * r))));
  const double third = static_cast<double>(phi / 3.0f);
  const float c1 = static_cast<float>(std::cos(third));
  // The constant is sqrt(3). Because cos(t + 2pi/3) = -(cos t + sqrt(3) sin t)/2, y2 and y3 below
  // are the other two roots 2R cos(phi/3 +- 2pi/3) - k.
  const float s1 = static_cast<float>(std::sin(third) * 1.7320508075688772);
  // In the example, third = pi/6 gives y1 = 0.866 * 0.577 * 2 + 2 = 3, y2 = -(0.866 + 0.866) *
  // 0.577 + 2 = 1 and y3 = 2.
  const float y1 = static_cast<float>(std::cos(third) * static_cast<double>(R) * 2.0 - static_cast<double>(k));
  const float y2 = (c1 + s1) * -R - k;
  const float y3 = (c1 - s1) * -R - k;
  const double m1 = std::fabs(static_cast<double>(y1));
  const double m2 = std::fabs(static_cast<double>(y2));
  const double m3 = std::fabs(static_cast<double>(y3));
  // Keeps the root of least magnitude: on a tie y3 beats the others and y2 beats y1. The example
  // returns y2 = 1.
  if (m2 > m1) return m3 <= m1 ? y3 : y1;
  return m3 <= m2 ? y3 : y2;
}

// ---------------------------------------------------------------------------
// Construction and conversion

TVector2 Vector2Make(float x, float y) { return {x, y}; }

TVector3 Vector3Make(float x, float y, float z) { return {x, y, z}; }

TVector4 Vector4Make(float x, float y, float z, float w) { return {x, y, z, w}; }

TVector3 Vector3FromVector4(const TVector4& v) { return {v.X, v.Y, v.Z}; }

TVector4 Vector4FromVector3(const TVector3& v, float w) { return {v.X, v.Y, v.Z, w}; }

TVector4 Vector4FromVector3Mul(const TVector3& a, const TVector3& b) {
  // Componentwise product of a and b, with W set to 1.
  return {a.X * b.X, a.Y * b.Y, a.Z * b.Z, 1.0f};
}

TMatrix3x3 Matrix3x3Make(float m11, float m12, float m13, float m21, float m22, float m23, float m31,
                         float m32, float m33) {
  // Arguments come row by row (m12 is row 1, column 2), and storage goes column by column, so m21
  // lands in element 1.
  return {{m11, m21, m31, m12, m22, m32, m13, m23, m33}};
}

TMatrix3x3 Matrix3x3FromVectors(const TVector3& a, const TVector3& b, const TVector3& c) {
  // a, b and c become the three columns.
  return {{a.X, a.Y, a.Z, b.X, b.Y, b.Z, c.X, c.Y, c.Z}};
}

TMatrix3x3 Matrix3x3FromMatrix4x4(const TMatrix4x4& m) {
  // The upper-left 3x3 of the 4x4, kept by columns; the translation and the bottom row are
  // dropped.
  return {{m[0], m[1], m[2], m[4], m[5], m[6], m[8], m[9], m[10]}};
}

TMatrix4x4 Matrix4x4FromMatrix3x3(const TMatrix4x4& m) {
  // Keeps the upper-left 3x3 of the argument and gives the translation column and the bottom row
  // the identity's values.
  return {{m[0], m[1], m[2], 0, m[4], m[5], m[6], 0, m[8], m[9], m[10], 0, 0, 0, 0, 1}};
}

// ---------------------------------------------------------------------------
// Vectors

TVector3 Vector3Add(const TVector3& a, const TVector3& b) { return {a.X + b.X, a.Y + b.Y, a.Z + b.Z}; }

TVector3 Vector3Sub(const TVector3& a, const TVector3& b) { return {a.X - b.X, a.Y - b.Y, a.Z - b.Z}; }

TVector3 Vector3Midpoint(const TVector3& a, const TVector3& b) {
  return {(a.X + b.X) * 0.5f, (a.Y + b.Y) * 0.5f, (a.Z + b.Z) * 0.5f};
}

// Sums in float in the given order and divides each component by the count; a count of zero or
// below gives the origin instead of 0/0.
TVector3 Vector3Average(const TVector3* points, int32_t count) {
  if (count <= 0) return {0.0f, 0.0f, 0.0f};
  TVector3 Sum{0.0f, 0.0f, 0.0f};
  for (int32_t i = 0; i < count; ++i) {
    Sum.X += points[i].X;
    Sum.Y += points[i].Y;
    Sum.Z += points[i].Z;
  }
  const float n = static_cast<float>(count);
  return {Sum.X / n, Sum.Y / n, Sum.Z / n};
}

TVector3 Vector3Scale(const TVector3& v, float s) { return {v.X * s, v.Y * s, v.Z * s}; }

void Vector3ScaleInPlace(TVector3& v, float s) { v = Vector3Scale(v, s); }

TVector3 Vector3Mul(const TVector3& a, const TVector3& b) { return {a.X * b.X, a.Y * b.Y, a.Z * b.Z}; }

TVector3 Vector3Neg(const TVector3& v) { return {-v.X, -v.Y, -v.Z}; }  // sign flips: 0 gives -0

// X and Y products are summed first, then Z; the other sums in this section keep the same
// grouping.
float Vector3Dot(const TVector3& a, const TVector3& b) { return (a.X * b.X + a.Y * b.Y) + a.Z * b.Z; }

TVector3 Vector3Cross(const TVector3& a, const TVector3& b) {
  return {a.Y * b.Z - a.Z * b.Y, a.Z * b.X - a.X * b.Z, a.X * b.Y - a.Y * b.X};
}

namespace {
// Widened before squaring, so a component near 1e20 squares without overflowing float and small
// ones keep their precision.
double LengthSquaredD(const TVector3& v) {
  const double x = v.X, y = v.Y, z = v.Z;
  return (x * x + y * y) + z * z;
}
}  // namespace

// Rounds to float only once, after the root.
float Vector3Length(const TVector3& v) { return static_cast<float>(std::sqrt(LengthSquaredD(v))); }

float Vector3LengthSquared(const TVector3& v) { return static_cast<float>(LengthSquaredD(v)); }

// Length of b - a.
float Vector3Distance(const TVector3& a, const TVector3& b) { return Vector3Length(Vector3Sub(b, a)); }

// A length at or below Epsilon gives the zero vector instead of a blown-up one. Example (3, 4, 0):
// L = 5, scale 0.2, result (0.6, 0.8, 0).
TVector3 Vector3Normalize(const TVector3& v) {
  const float L = Vector3Length(v);
  if (static_cast<double>(L) <= EpsilonD) return {0.0f, 0.0f, 0.0f};
  return Vector3Scale(v, 1.0f / L);
}

void Vector3NormalizeInPlace(TVector3& v) { v = Vector3Normalize(v); }

namespace {
// Strict test: a difference equal to tolerance fails, and so does any NaN.
bool Within(float a, float b, float tolerance) {
  return std::fabs(static_cast<double>(a - b)) < static_cast<double>(tolerance);
}
}  // namespace

// Each axis is checked on its own, so the allowed region is a cube of half-size tolerance, not a
// sphere.
bool Vector3EqualWithin(const TVector3& a, const TVector3& b, float tolerance) {
  return Within(a.X, b.X, tolerance) && Within(a.Y, b.Y, tolerance) && Within(a.Z, b.Z, tolerance);
}

bool Vector3Equal(const TVector3& a, const TVector3& b) { return Vector3EqualWithin(a, b, Epsilon); }

bool Vector4Equal(const TVector4& a, const TVector4& b) {
  return Within(a.X, b.X, Epsilon) && Within(a.Y, b.Y, Epsilon) && Within(a.Z, b.Z, Epsilon) &&
         Within(a.W, b.W, Epsilon);
}

// t is clamped to [0, 1] by returning an end point, and a NaN t gives b. Example a = 2, b = 6, t =
// 0.25: 1.5 + 1.5 = 3.
float FloatLerp(float a, float b, float t) {
  if (t < 0.0f) return a;
  if (t <= 1.0f) return b * t + (1.0f - t) * a;
  return b;
}

// t below 0 returns a exactly and t above 1 returns b exactly, so no blend is computed outside the
// segment.
TVector3 Vector3Lerp(const TVector3& a, const TVector3& b, float t) {
  if (t < 0.0f) return a;
  if (!(t <= 1.0f)) return b;  // beyond 1 (or NaN)
  const float u = 1.0f - t;
  return {t * b.X + u * a.X, t * b.Y + u * a.Y, t * b.Z + u * a.Z};
}

TVector4 Vector4Lerp(const TVector4& a, const TVector4& b, float t) {
  if (t < 0.0f) return a;
  if (!(t <= 1.0f)) return b;  // beyond 1 (or NaN)
  const float u = 1.0f - t;
  return {t * b.X + u * a.X, t * b.Y + u * a.Y, t * b.Z + u * a.Z, t * b.W + u * a.W};
}

// ---------------------------------------------------------------------------
// Vector transforms

TVector3 Vector3TransformMatrix3x3(const TVector3& v, const TMatrix3x3& m) {
  // M times v for column storage: X is row 0, which is elements 0, 3 and 6.
  return {(m[0] * v.X + m[3] * v.Y) + m[6] * v.Z, (m[1] * v.X + m[4] * v.Y) + m[7] * v.Z,
          (m[2] * v.X + m[5] * v.Y) + m[8] * v.Z};
}

void Vector3TransformMatrix3x3InPlace(TVector3& v, const TMatrix3x3& m) { v = Vector3TransformMatrix3x3(v, m); }

// Transposed product: each component is one column of m dotted with v. For a rotation matrix this
// is the inverse rotation.
TVector3 Vector3TransformTransposedMatrix3x3(const TVector3& v, const TMatrix3x3& m) {
  return {(m[0] * v.X + m[1] * v.Y) + m[2] * v.Z, (m[3] * v.X + m[4] * v.Y) + m[5] * v.Z,
          (m[6] * v.X + m[7] * v.Y) + m[8] * v.Z};
}

// Treats v as a point (w = 1): the upper 3x3 times v plus the translation in elements 12 to 14.
// The bottom row is ignored, so nothing is divided by w.
TVector3 Vector3TransformMatrix4x4(const TVector3& v, const TMatrix4x4& m) {
  return {((m[0] * v.X + m[4] * v.Y) + m[8] * v.Z) + m[12], ((m[1] * v.X + m[5] * v.Y) + m[9] * v.Z) + m[13],
          ((m[2] * v.X + m[6] * v.Y) + m[10] * v.Z) + m[14]};
}

void Vector3TransformMatrix4x4InPlace(TVector3& v, const TMatrix4x4& m) { v = Vector3TransformMatrix4x4(v, m); }

// Treats v as a direction (w = 0): translation is left out.
TVector3 Vector3RotateMatrix4x4(const TVector3& v, const TMatrix4x4& m) {
  return {(m[0] * v.X + m[4] * v.Y) + m[8] * v.Z, (m[1] * v.X + m[5] * v.Y) + m[9] * v.Z,
          (m[2] * v.X + m[6] * v.Y) + m[10] * v.Z};
}

void Vector3RotateMatrix4x4InPlace(TVector3& v, const TMatrix4x4& m) { v = Vector3RotateMatrix4x4(v, m); }

// Columns of the upper 3x3 dotted with v; for an orthonormal rotation part this undoes
// Vector3RotateMatrix4x4.
TVector3 Vector3RotateTransposedMatrix4x4(const TVector3& v, const TMatrix4x4& m) {
  return {(m[0] * v.X + m[1] * v.Y) + m[2] * v.Z, (m[4] * v.X + m[5] * v.Y) + m[6] * v.Z,
          (m[8] * v.X + m[9] * v.Y) + m[10] * v.Z};
}

// ---------------------------------------------------------------------------
// 3x3 matrices

void Matrix3x3AddInPlace(TMatrix3x3& a, const TMatrix3x3& b) {
  for (int32_t i = 0; i < 9; ++i) a[i] = a[i] + b[i];
}

void Matrix3x3ScaleInPlace(TMatrix3x3& m, float s) {
  for (int32_t i = 0; i < 9; ++i) m[i] = m[i] * s;
}

// With storage by columns and matrices applied as M v, a becomes b times a, so transforming by the
// result applies a first, then b. The product goes into r first because the loop still reads a;
// the same holds when b and a are one object.
void Matrix3x3MultiplyInPlace(TMatrix3x3& a, const TMatrix3x3& b) {
  TMatrix3x3 r;
  for (int32_t i = 0; i < 3; ++i)
    for (int32_t j = 0; j < 3; ++j)
      r[3 * i + j] = (a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j]) + a[3 * i + 2] * b[6 + j];
  a = r;
}

TMatrix3x3 Matrix3x3Transpose(const TMatrix3x3& m) {
  return {{m[0], m[3], m[6], m[1], m[4], m[7], m[2], m[5], m[8]}};
}

// Cofactor expansion over elements 0, 1 and 2 (the first column). A matrix and its transpose share
// a determinant, so the storage order does not change the result.
float Matrix3x3Determinant(const TMatrix3x3& m) {
  return ((m[4] * m[8] - m[7] * m[5]) * m[0] - (m[3] * m[8] - m[6] * m[5]) * m[1]) +
         (m[3] * m[7] - m[6] * m[4]) * m[2];
}

// A near-singular matrix (|det| < Epsilon) sets r to the identity and returns false. Otherwise r
// is the adjugate divided by det, with each entry scaled in double and rounded once.
bool Matrix3x3Inverse(TMatrix3x3& r, const TMatrix3x3& m) {
  const float det = Matrix3x3Determinant(m);
  if (std::fabs(static_cast<double>(det)) < EpsilonD) {
    r = Matrix3x3Identity;
    return false;
  }
  const double inv = 1.0 / static_cast<double>(det);
  const float adj[9] = {m[4] * m[8] - m[7] * m[5], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
                        m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
                        m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
  for (int32_t i = 0; i < 9; ++i) r[i] = static_cast<float>(static_cast<double>(adj[i]) * inv);
  return true;
}

// Column 0 keeps its direction. Z is made perpendicular to it and to column 1, and Y = Z x X
// completes a right-handed set. The old third column is ignored, and parallel first two columns
// give zero Z and Y.
void Matrix3x3Orthonormalize(TMatrix3x3& m) {
  const TVector3 X = Vector3Normalize({m[0], m[1], m[2]});
  const TVector3 Z = Vector3Normalize(Vector3Cross(X, {m[3], m[4], m[5]}));
  const TVector3 Y = Vector3Normalize(Vector3Cross(Z, X));
  m = Matrix3x3FromVectors(X, Y, Z);
}

// t at or beyond an end returns that matrix unchanged; between them the blend goes matrix to
// quaternion, slerp, and back to matrix.
TMatrix3x3 Matrix3x3Slerp(const TMatrix3x3& a, const TMatrix3x3& b, float t) {
  if (t <= 0.0f) return a;
  if (t >= 1.0f) return b;
  return QuaternionToMatrix3x3(QuaternionSlerp(QuaternionFromMatrix3x3(a), QuaternionFromMatrix3x3(b), t));
}

// ---------------------------------------------------------------------------
// 4x4 matrices

TMatrix4x4 Matrix4x4Multiply(const TMatrix4x4& a, const TMatrix4x4& b) {
  // As in the 3x3 case, r equals b times a. Example: a translates by (1, 0, 0) and b scales by 2.
  // Then r[12] = a[12] * b[0] + a[15] * b[12] = 2, so r maps v to 2v + (2, 0, 0).
  TMatrix4x4 r;
  for (int32_t i = 0; i < 4; ++i)
    for (int32_t j = 0; j < 4; ++j)
      r[4 * i + j] =
          ((a[4 * i] * b[j] + a[4 * i + 1] * b[4 + j]) + a[4 * i + 2] * b[8 + j]) + a[4 * i + 3] * b[12 + j];
  return r;
}

TMatrix4x4 Matrix4x4Transpose(const TMatrix4x4& m) {
  TMatrix4x4 r;
  for (int32_t i = 0; i < 4; ++i)
    for (int32_t j = 0; j < 4; ++j) r[4 * i + j] = m[4 * j + i];
  return r;
}

// Element by element; t at or beyond an end returns that matrix exactly.
TMatrix4x4 Matrix4x4Lerp(const TMatrix4x4& a, const TMatrix4x4& b, float t) {
  if (t <= 0.0f) return a;
  if (t >= 1.0f) return b;
  TMatrix4x4 r;
  for (int32_t i = 0; i < 16; ++i) r[i] = b[i] * t + a[i] * (1.0f - t);
  return r;
}

TMatrix4x4 Matrix4x4Slerp(const TMatrix4x4& a, const TMatrix4x4& b, float t) {
  if (t <= 0.0f) return a;
  if (t >= 1.0f) return b;
  // The rotation is taken from the slerped quaternion, which is normalised, so any scale in the
  // upper 3x3 is not carried over.
  TMatrix4x4 r = QuaternionToMatrix4x4(QuaternionSlerp(QuaternionFromMatrix4x4(a), QuaternionFromMatrix4x4(b), t));
  // Elements 12 to 14 (translation) and 3, 7, 11 and 15 (the bottom row) are blended linearly
  // instead.
  for (int32_t i : {3, 7, 11, 12, 13, 14, 15}) r[i] = b[i] * t + a[i] * (1.0f - t);
  return r;
}

namespace {

// The sixteen signed cofactors (adjugate entries) in float, left to right.
void Matrix4x4Adjugate(const TMatrix4x4& M, double adj[16]) {
  const float* m = M.M;
  adj[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
           m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
  adj[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
           m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
  adj[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
           m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
  adj[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
            m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
  adj[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
           m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
  adj[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
           m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
  adj[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
           m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
  adj[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
            m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
  adj[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
           m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
  adj[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
           m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
  adj[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
            m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
  adj[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
            m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
  adj[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
           m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
  adj[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
           m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
  adj[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
            m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
  adj[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
            m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
}

// The inverse into r when m is regular; false (r untouched) otherwise.
bool Matrix4x4InverseTo(TMatrix4x4& r, const TMatrix4x4& m) {
  double adj[16];
  Matrix4x4Adjugate(m, adj);
  // Laplace expansion of the determinant: element 0, 1, 2, 3 of m times its cofactor, with
  // products and sums in double.
  const double det = ((static_cast<double>(m[0]) * adj[0] + static_cast<double>(m[1]) * adj[4]) +
                      static_cast<double>(m[2]) * adj[8]) +
                     static_cast<double>(m[3]) * adj[12];
  // r is written only after this check, so a singular matrix leaves it untouched.
  if (std::fabs(det) <= EpsilonD) return false;
  const double inv = 1.0 / det;
  for (int32_t i = 0; i < 16; ++i) r[i] = static_cast<float>(adj[i] * inv);
  return true;
}

}  // namespace

// The inverse goes through a local, so r is written only on success and may be the same object as
// m.
bool Matrix4x4Inverse(TMatrix4x4& r, const TMatrix4x4& m) {
  TMatrix4x4 Result;
  if (!Matrix4x4InverseTo(Result, m)) return false;
  r = Result;
  return true;
}

// A singular matrix comes back unchanged instead of being inverted.
TMatrix4x4 Matrix4x4InverseOrCopy(const TMatrix4x4& m) {
  TMatrix4x4 Result;
  if (!Matrix4x4InverseTo(Result, m)) return m;
  return Result;
}

// skipMajor selects which group of four stored elements (which column) is left out, and skipMinor
// which element within each group. The result is built in a local and copied at the end, so r is
// written once.
void Matrix4x4SubMatrix(TMatrix3x3& r, const TMatrix4x4& m, int32_t skipMajor, int32_t skipMinor) {
  TMatrix3x3 Result;
  for (int32_t i = 0; i < 3; ++i)
    for (int32_t j = 0; j < 3; ++j)
      Result[3 * i + j] = m[4 * (i >= skipMajor ? i + 1 : i) + (j >= skipMinor ? j + 1 : j)];
  r = Result;
}

TMatrix4x4 Matrix4x4Ortho(float left, float right, float bottom, float top, float near, float far) {
  TMatrix4x4 m{};
  // Maps left..right and bottom..top onto -1..1, and depth so that z = -near gives -1 and z = -far
  // gives +1. Example near 1, far 3: z = -1 gives -2/2 * -1 - 4/2 = -1.
  m[0] = 2.0f / (right - left);
  m[5] = 2.0f / (top - bottom);
  m[10] = -2.0f / (far - near);
  m[12] = -(right + left) / (right - left);
  m[13] = -(top + bottom) / (top - bottom);
  m[14] = -(far + near) / (far - near);
  m[15] = 1.0f;
  return m;
}

void Matrix4x4Perspective(TMatrix4x4& m, float fovY, float aspect, float near, float far) {
  // Half of fovY converted from degrees to radians. f = cos/sin is the cotangent of that half
  // angle, so fovY = 90 gives f = 1 and m[0] = 1/aspect.
  const float angle = static_cast<float>(static_cast<double>(fovY * 0.5f) * 0.017453292519943295);
  const float s = static_cast<float>(std::sin(static_cast<double>(angle)));
  const float depth = far - near;
  // A NaN in any of the three leaves m as it was too.
  if (!(depth < 0.0f || depth > 0.0f) || !(s < 0.0f || s > 0.0f) || !(aspect < 0.0f || aspect > 0.0f)) return;
  // m is reset to the identity only after the checks above, so a rejected call leaves all sixteen
  // entries as the caller had them.
  const float f = static_cast<float>(std::cos(static_cast<double>(angle)) / static_cast<double>(s));
  m = Matrix4x4Identity;
  m[0] = f / aspect;
  m[5] = f;
  m[10] = -(far + near) / depth;
  m[11] = -1.0f;
  m[14] = -(2.0f * near * far) / depth;
  m[15] = 0.0f;
}

namespace {

// The camera basis shared by LookAt and its inverse.
void LookAtAxes(const TVector3& eye, const TVector3& target, const TVector3& up, TVector3& x, TVector3& y,
                TVector3& z) {
  // z points from the target to the eye, so the view looks down -z. x = up x z, and y is rebuilt
  // perpendicular to both. An up parallel to the view direction makes x and then y zero.
  z = Vector3Normalize(Vector3Sub(eye, target));
  x = Vector3Normalize(Vector3Cross(up, z));
  y = Vector3Normalize(Vector3Cross(z, x));
}

}  // namespace

TMatrix4x4 Matrix4x4LookAt(const TVector3& eye, const TVector3& target, const TVector3& up) {
  TVector3 x, y, z;
  LookAtAxes(eye, target, up, x, y, z);
  TMatrix4x4 m{};
  // The axes are written as rows (elements 0, 4, 8 hold x), which is the transpose of the camera
  // basis. The translation is then minus the eye expressed in that basis.
  m[0] = x.X, m[4] = x.Y, m[8] = x.Z;
  m[1] = y.X, m[5] = y.Y, m[9] = y.Z;
  m[2] = z.X, m[6] = z.Y, m[10] = z.Z;
  m[12] = -Vector3Dot(x, eye);
  m[13] = -Vector3Dot(y, eye);
  m[14] = -Vector3Dot(z, eye);
  m[15] = 1.0f;
  return m;
}

TMatrix4x4 Matrix4x4LookAtInverse(const TVector3& eye, const TVector3& target, const TVector3& up) {
  TVector3 x, y, z;
  LookAtAxes(eye, target, up, x, y, z);
  // The inverse puts the axes in the columns and the eye in the translation column; no matrix
  // inversion is needed.
  return {{x.X, x.Y, x.Z, 0, y.X, y.Y, y.Z, 0, z.X, z.Y, z.Z, 0, eye.X, eye.Y, eye.Z, 1}};
}

float PlaneDistance(const TPlane& plane, const TVector3& p) {
  // Signed: positive on the side the normal points to. It equals the true distance only for a unit
  // normal.
  return ((plane.Normal.X * p.X + plane.Normal.Y * p.Y) + plane.Normal.Z * p.Z) + plane.Distance;
}

// ---------------------------------------------------------------------------
// Quaternions

void QuaternionNormalize(TQuaternion& q) {
  // Length taken in double, so near-overflowing or tiny components still give a usable factor.
  const double x = q.X, y = q.Y, z = q.Z, w = q.W;
  const double L = std::sqrt(((x * x + y * y) + z * z) + w * w);
  // A quaternion of length at most 1e-18 is scaled by its own length: it
  // comes out practically zero, never blown up.
  const float factor = std::fabs(L) > 1e-18 ? static_cast<float>(1.0 / L) : static_cast<float>(L);
  q = {q.X * factor, q.Y * factor, q.Z * factor, q.W * factor};
}

TQuaternion QuaternionMultiply(const TQuaternion& a, const TQuaternion& b) {
  // Hamilton product a times b with W as the scalar part. The vector part is a.W b + b.W a + a x
  // b, and W = a.W b.W - a.b.
  return {((a.X * b.W + a.W * b.X) + a.Y * b.Z) - a.Z * b.Y, ((a.Y * b.W + a.W * b.Y) + a.Z * b.X) - a.X * b.Z,
          ((a.Z * b.W + a.W * b.Z) + a.X * b.Y) - a.Y * b.X, a.W * b.W - ((a.X * b.X + a.Y * b.Y) + a.Z * b.Z)};
}

// Inverts QuaternionToMatrix3x3: for a unit q that writes m7 - m5 = 4xW and a trace of 4W^2 - 1,
// so the trace branch gets s = 4W and x = (m7 - m5)/s. Near-identity matrices (trace above
// 2.9999999) go straight to the identity quaternion. Otherwise the branch is chosen by the trace
// or the largest diagonal element, which keeps s away from zero.
TQuaternion QuaternionFromMatrix3x3(const TMatrix3x3& m) {
  TQuaternion q;
  const double trace = static_cast<double>((m[4] + m[8]) + m[0]);
  if (trace > 2.9999999) {
    q = {0.0f, 0.0f, 0.0f, 1.0f};
  } else if (trace > 1e-7) {
    const float s = 2.0f * static_cast<float>(std::sqrt(trace + 1.0));
    q = {(m[7] - m[5]) / s, (m[2] - m[6]) / s, (m[3] - m[1]) / s, s * 0.25f};
  } else if (!(m[4] >= m[0]) && !(m[8] >= m[0])) {
    const float s = 2.0f * static_cast<float>(std::sqrt(static_cast<double>(m[0] - (m[4] + m[8]) + 1.0f)));
    q = {s * 0.25f, (m[1] + m[3]) / s, (m[2] + m[6]) / s, (m[7] - m[5]) / s};
  } else if (m[4] > m[8]) {
    const float s = 2.0f * static_cast<float>(std::sqrt(static_cast<double>(m[4] - (m[0] + m[8]) + 1.0f)));
    q = {(m[1] + m[3]) / s, s * 0.25f, (m[5] + m[7]) / s, (m[2] - m[6]) / s};
  } else {
    const float s = 2.0f * static_cast<float>(std::sqrt(static_cast<double>(m[8] - (m[0] + m[4]) + 1.0f)));
    q = {(m[2] + m[6]) / s, (m[5] + m[7]) / s, s * 0.25f, (m[3] - m[1]) / s};
  }
  // Normalising removes the rounding of the square root and the divisions, and any scale left in
  // the matrix.
  QuaternionNormalize(q);
  return q;
}

TQuaternion QuaternionFromMatrix4x4(const TMatrix4x4& m) { return QuaternionFromMatrix3x3(Matrix3x3FromMatrix4x4(m)); }

// Converts a normalised copy, so a quaternion of any non-zero length gives a pure rotation; the
// element layout is the one QuaternionFromMatrix3x3 reads.
TMatrix3x3 QuaternionToMatrix3x3(const TQuaternion& q) {
  TQuaternion n = q;
  QuaternionNormalize(n);
  const float x = n.X, y = n.Y, z = n.Z, w = n.W;
  return {{1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y - z * w), 2.0f * (x * z + y * w),  //
           2.0f * (x * y + z * w), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z - x * w),  //
           2.0f * (x * z - y * w), 2.0f * (y * z + x * w), 1.0f - 2.0f * (x * x + y * y)}};
}

TMatrix4x4 QuaternionToMatrix4x4(const TQuaternion& q) {
  const TMatrix3x3 r = QuaternionToMatrix3x3(q);
  return {{r[0], r[1], r[2], 0, r[3], r[4], r[5], 0, r[6], r[7], r[8], 0, 0, 0, 0, 1}};
}

// A negative dot product flips b's sign, so the shorter arc of the two is taken. When 1 - c is at
// most 1e-12 the weights stay 1 - t and t, a plain lerp that avoids dividing by sin 0. The result
// is not renormalised. Example with c = 0.7071 and t = 0.5: omega = pi/4 and both weights are
// sin(pi/8)/sin(pi/4) = 0.541.
TQuaternion QuaternionSlerp(const TQuaternion& a, const TQuaternion& b, float t) {
  float c = ((a.X * b.X + a.Y * b.Y) + a.Z * b.Z) + a.W * b.W;
  float sign = 1.0f;
  if (c < 0.0f) {
    c = -c;
    sign = -1.0f;
  }
  float wa = 1.0f - t, wb = t;
  if (static_cast<double>(1.0f - c) > 1e-12) {
    const float omega = static_cast<float>(SafeAcos(static_cast<double>(c)));
    const float so = static_cast<float>(std::sin(static_cast<double>(omega)));
    wa = static_cast<float>(std::sin(static_cast<double>((1.0f - t) * omega))) / so;
    wb = static_cast<float>(std::sin(static_cast<double>(t * omega))) / so;
  }
  return {(sign * b.X) * wb + wa * a.X, (sign * b.Y) * wb + wa * a.Y, (sign * b.Z) * wb + wa * a.Z,
          (sign * b.W) * wb + wa * a.W};
}

// Unnormalised quaternion that turns a's direction onto b's. For unit vectors at angle theta it is
// (sin theta axis, 1 + cos theta) = 2cos(theta/2) times the unit rotation by theta. Opposite
// vectors give all zeros.
TQuaternion QuaternionFromTwoVectors(const TVector3& a, const TVector3& b) {
  const TVector3 axis = Vector3Cross(a, b);
  const float root = static_cast<float>(std::sqrt(LengthSquaredD(a) * LengthSquaredD(b)));
  return {axis.X, axis.Y, axis.Z, Vector3Dot(a, b) + root};
}

// ---------------------------------------------------------------------------
// Spheres and boxes

bool SphereIntersect(const TSphere& a, const TSphere& b, float margin) {
  // The margin widens each sphere, and touching counts as intersecting.
  return Vector3Length(Vector3Sub(a.Center, b.Center)) <= 2.0f * margin + (a.Radius + b.Radius);
}

TSphere SphereFromAABB(const TAABB& box) {
  // The radius is 0.5125 of the diagonal, that is 1.025 times the half-diagonal that just encloses
  // the box.
  return {Vector3Midpoint(box.Min, box.Max),
          static_cast<float>(static_cast<double>(Vector3Distance(box.Min, box.Max)) * 0.5125)};
}

// The new radius is measured along the transformed local Y only, so it is exact only when the
// matrix scales uniformly.
TSphere SphereTransform(const TSphere& s, const TMatrix4x4& m) {
  const TVector3 Center = Vector3TransformMatrix4x4(s.Center, m);
  const TVector3 Top = Vector3TransformMatrix4x4({s.Center.X, s.Center.Y + s.Radius, s.Center.Z}, m);
  return {Center, Vector3Distance(Center, Top)};
}

// Works in a's frame: relative offset d and relative velocity v. Contact comes when |d + v t| = r,
// which gives |v|^2 t^2 + 2(v.d) t + |d|^2 - r^2 = 0. Example: radii 1 and 1, b at (10, 0, 0)
// moving at (-16, 0, 0): cc = 96, the roots are 0.5 and 0.75, and the call returns true with t0 =
// 0.5.
bool SphereSweep(const TSphere& a, const TSphere& b, const TVector3& velocityA, const TVector3& velocityB,
                 float& t0, float& t1) {
  const TVector3 d = Vector3Sub(b.Center, a.Center);
  const TVector3 v = Vector3Sub(velocityB, velocityA);
  const float r = a.Radius + b.Radius;
  const float cc = static_cast<float>(static_cast<double>(Vector3LengthSquared(d)) - Sq(r));
  // Already overlapping or touching: both times 0 and true, without solving.
  if (cc <= 0.0f) {
    t0 = 0.0f;
    t1 = 0.0f;
    return true;
  }
  float r0 = 0.0f, r1 = 0.0f;
  if (!SolveQuadratic(Vector3LengthSquared(v), 2.0f * Vector3Dot(v, d), cc, r0, r1)) return false;
  if (r0 > r1) {
    const float swap = r0;
    r0 = r1;
    r1 = swap;
  }
  t0 = r0;
  t1 = r1;
  // The times are stored even when false is returned; true means first contact within this step's
  // [0, 1].
  return r0 >= 0.0f && r0 <= 1.0f;
}

float AABBVolume(const TAABB& box) {
  return (box.Max.Z - box.Min.Z) * ((box.Max.Y - box.Min.Y) * (box.Max.X - box.Min.X));
}

float AABBDiagonalSquared(const TAABB& box) {
  return Vector3LengthSquared(Vector3Sub(box.Max, box.Min));
}

// The half-size is the radius times scale on every axis.
TAABB AABBFromSphere(const TSphere& s, float scale) {
  const float r = s.Radius * scale;
  return {{s.Center.X - r, s.Center.Y - r, s.Center.Z - r}, {r + s.Center.X, r + s.Center.Y, r + s.Center.Z}};
}

// Bits 0, 1 and 2 of k choose the sign of each half extent, so the eight values of k are the eight
// corners. They are rotated by Axes, bounded, and only then moved to the centre.
TAABB AABBFromOBB(const TOBB& box) {
  TAABB r{};
  for (int32_t k = 0; k < 8; ++k) {
    const TVector3 Corner{(k & 1) ? -box.HalfExtents.X : box.HalfExtents.X,
                          (k & 2) ? -box.HalfExtents.Y : box.HalfExtents.Y,
                          (k & 4) ? -box.HalfExtents.Z : box.HalfExtents.Z};
    const TVector3 p = Vector3TransformMatrix3x3(Corner, box.Axes);
    if (k == 0) {
      r.Min = p;
      r.Max = p;
    } else {
      r = AABBAddPoint(r, p);
    }
  }
  r.Min = Vector3Add(r.Min, box.Center);
  r.Max = Vector3Add(r.Max, box.Center);
  return r;
}

TAABB AABBCombine(const TAABB& a, const TAABB& b) {
  return {{FloatMin(a.Min.X, b.Min.X), FloatMin(a.Min.Y, b.Min.Y), FloatMin(a.Min.Z, b.Min.Z)},
          {FloatMax(a.Max.X, b.Max.X), FloatMax(a.Max.Y, b.Max.Y), FloatMax(a.Max.Z, b.Max.Z)}};
}

TAABB AABBAddPoint(const TAABB& box, const TVector3& p) {
  return {{FloatMin(box.Min.X, p.X), FloatMin(box.Min.Y, p.Y), FloatMin(box.Min.Z, p.Z)},
          {FloatMax(box.Max.X, p.X), FloatMax(box.Max.Y, p.Y), FloatMax(box.Max.Z, p.Z)}};
}

// Disjoint boxes give a box with Min above Max on the separating axis.
TAABB AABBIntersection(const TAABB& a, const TAABB& b) {
  return {{FloatMax(a.Min.X, b.Min.X), FloatMax(a.Min.Y, b.Min.Y), FloatMax(a.Min.Z, b.Min.Z)},
          {FloatMin(a.Max.X, b.Max.X), FloatMin(a.Max.Y, b.Max.Y), FloatMin(a.Max.Z, b.Max.Z)}};
}

// Touching faces count, and a NaN on any axis makes the test false.
bool AABBIntersect(const TAABB& a, const TAABB& b) {
  for (int32_t i = 0; i < 3; ++i)
    if (!(a.Max[i] >= b.Min[i] && a.Min[i] <= b.Max[i])) return false;
  return true;
}

// Both boxes grow by margin, so a gap of up to twice margin still counts.
bool AABBIntersectMargin(const TAABB& a, const TAABB& b, float margin) {
  for (int32_t i = 0; i < 3; ++i)
    if (!(b.Min[i] - margin <= a.Max[i] + margin && b.Max[i] + margin >= a.Min[i] - margin)) return false;
  return true;
}

// b must lie inside a on every axis; shared faces count as inside.
bool AABBContains(const TAABB& a, const TAABB& b) {
  for (int32_t i = 0; i < 3; ++i)
    if (!(a.Min[i] <= b.Min[i] && b.Min[i] <= a.Max[i] && a.Min[i] <= b.Max[i] && b.Max[i] <= a.Max[i]))
      return false;
  return true;
}

bool AABBContainsPoint(const TAABB& box, const TVector3& p) {
  for (int32_t i = 0; i < 3; ++i)
    if (!(box.Min[i] <= p[i] && p[i] <= box.Max[i])) return false;
  return true;
}

// Each output axis starts at the translation and adds, for each input axis, the smaller and the
// larger of the matrix entry times the box's min and max. Example entry -2 on a box x in [1, 3]: e
// = -2, f = -6, and the range gains [-6, -2].
TAABB AABBTransform(const TAABB& box, const TMatrix4x4& m) {
  TAABB r{{m[12], m[13], m[14]}, {m[12], m[13], m[14]}};
  for (int32_t i = 0; i < 3; ++i)
    for (int32_t j = 0; j < 3; ++j) {
      const float e = m[4 * j + i] * box.Min[j];
      const float f = m[4 * j + i] * box.Max[j];
      if (e >= f) {
        r.Min[i] += f;
        r.Max[i] += e;
      } else {
        r.Min[i] += e;
        r.Max[i] += f;
      }
    }
  return r;
}

// ---------------------------------------------------------------------------
// Triangle against box

namespace {

// One edge-axis projection of the triangle-box test: separated (false) when
// the triangle's interval lies wholly beyond the box's radius.
bool AxisTest(float pA, float pB, float rad) {
  // The triangle's projections on the axis form [lo, hi], and the box projects to [-rad, rad].
  // They overlap unless one lies wholly beyond the other.
  const float lo = pA < pB ? pA : pB;
  const float hi = pA < pB ? pB : pA;
  return !(lo > rad || hi < -rad);
}

// The edge-times-box-axis tests. On an axis crossed with an edge, that edge's two end points
// project alike, so each test projects only two vertices. The names say which vertex pair, and the
// radius is built from the other two half extents times the edge's absolute components.
struct TTriangleAABBAxisTest {
  const TVector3 &p0, &p1, &p2, &h;
  bool X01(float a, float b, float fa, float fb) const {
    return AxisTest(a * p0.Y - b * p0.Z, a * p2.Y - b * p2.Z, fa * h.Y + fb * h.Z);
  }
  bool X2(float a, float b, float fa, float fb) const {
    return AxisTest(a * p0.Y - b * p0.Z, a * p1.Y - b * p1.Z, fa * h.Y + fb * h.Z);
  }
  bool Y02(float a, float b, float fa, float fb) const {
    return AxisTest(b * p0.Z - a * p0.X, b * p2.Z - a * p2.X, fa * h.X + fb * h.Z);
  }
  bool Y1(float a, float b, float fa, float fb) const {
    return AxisTest(b * p0.Z - a * p0.X, b * p1.Z - a * p1.X, fa * h.X + fb * h.Z);
  }
  bool Z12(float a, float b, float fa, float fb) const {
    return AxisTest(a * p1.X - b * p1.Y, a * p2.X - b * p2.Y, fa * h.X + fb * h.Y);
  }
  bool Z0(float a, float b, float fa, float fb) const {
    return AxisTest(a * p0.X - b * p0.Y, a * p1.X - b * p1.Y, fa * h.X + fb * h.Y);
  }
};

}  // namespace

// Plane n.x + d = 0 against a box centred at the origin. vmin is the corner furthest against n and
// vmax the corner furthest along it. The plane meets the box unless vmin is already on the
// positive side or vmax is on the negative side.
bool PlaneBoxOverlap(const TVector3& n, float d, const TVector3& h) {
  TVector3 vmin, vmax;
  for (int32_t q = 0; q < 3; ++q) {
    if (n[q] > 0.0f) {
      vmin[q] = -h[q];
      vmax[q] = h[q];
    } else {
      vmin[q] = h[q];
      vmax[q] = -h[q];
    }
  }
  if (Vector3Dot(n, vmin) + d > 0.0f) return false;
  return Vector3Dot(n, vmax) + d >= 0.0f;
}

// Separating-axis test in the box's own frame (vertices minus the centre). The nine edge-axis
// tests run first, then the three box axes, then the triangle's plane. True only when no axis
// separates the two.
bool TriangleIntersectsAABB(const TAABB& box, const TVector3& V0, const TVector3& V1, const TVector3& V2) {
  const TVector3 c = Vector3Scale(Vector3Add(box.Min, box.Max), 0.5f);
  const TVector3 h = Vector3Scale(Vector3Sub(box.Max, box.Min), 0.5f);
  const TVector3 p0 = Vector3Sub(V0, c), p1 = Vector3Sub(V1, c), p2 = Vector3Sub(V2, c);
  const TVector3 e0 = Vector3Sub(p1, p0), e1 = Vector3Sub(p2, p1), e2 = Vector3Sub(p0, p2);
  const TTriangleAABBAxisTest Test{p0, p1, p2, h};

  float fx = std::fabs(e0.X), fy = std::fabs(e0.Y), fz = std::fabs(e0.Z);
  if (!Test.X01(e0.Z, e0.Y, fz, fy) || !Test.Y02(e0.Z, e0.X, fz, fx) || !Test.Z12(e0.Y, e0.X, fy, fx)) return false;
  fx = std::fabs(e1.X), fy = std::fabs(e1.Y), fz = std::fabs(e1.Z);
  if (!Test.X01(e1.Z, e1.Y, fz, fy) || !Test.Y02(e1.Z, e1.X, fz, fx) || !Test.Z0(e1.Y, e1.X, fy, fx)) return false;
  fx = std::fabs(e2.X), fy = std::fabs(e2.Y), fz = std::fabs(e2.Z);
  if (!Test.X2(e2.Z, e2.Y, fz, fy) || !Test.Y1(e2.Z, e2.X, fz, fx) || !Test.Z12(e2.Y, e2.X, fy, fx)) return false;

  for (int32_t i = 0; i < 3; ++i) {
    // Box face axes: the triangle's extent on each axis against +-h.
    if (FloatMin3(p0[i], p1[i], p2[i]) > h[i] || -h[i] > FloatMax3(p0[i], p1[i], p2[i])) return false;
  }

  const TVector3 n = Vector3Cross(e0, e1);
  const float d = -Vector3Dot(n, p0);
  return PlaneBoxOverlap(n, d, h);
}

// ---------------------------------------------------------------------------
// Segment against triangle and oriented box

bool SegmentIntersectsTriangle(float& t, float& u, float& v, const TSegment& seg, const TTriangle& tri) {
  // Solves Origin + T Delta = tri.Origin + U Edge0 + V Edge1 by Cramer's rule with triple
  // products. A hit needs U, V >= 0, U + V <= 1 and T in [0, 1]. Either face may be hit, and all
  // three outputs stay 0 on a miss.
  t = 0.0f;
  u = 0.0f;
  v = 0.0f;
  const TVector3 p = Vector3Cross(seg.Delta, tri.Edge1);
  const float det = Vector3Dot(tri.Edge0, p);
  // A segment near-parallel to the plane (|det| < Epsilon) is a miss, even when it lies in the
  // plane.
  if (std::fabs(static_cast<double>(det)) < EpsilonD) return false;
  const float k = 1.0f / det;
  const TVector3 s = Vector3Sub(seg.Origin, tri.Origin);
  const float U = Vector3Dot(s, p) * k;
  if (U < 0.0f || U > 1.0f) return false;
  const TVector3 q = Vector3Cross(s, tri.Edge0);
  const float V = Vector3Dot(seg.Delta, q) * k;
  if (V < 0.0f || U + V > 1.0f) return false;
  const float T = Vector3Dot(tri.Edge1, q) * k;
  if (T < 0.0f || T > 1.0f) return false;
  t = T;
  u = U;
  v = V;
  return true;
}

bool SegmentIntersectsOBB(const TOBB& box, float& fraction, TVector3& point, TVector3& normal,
                          const TSegment& seg) {
  // Inputs are read into locals first: point or normal may be one of them.
  const TSegment S = seg;
  const TMatrix3x3 Axes = box.Axes;
  const TVector3 d = Vector3Sub(box.Center, S.Origin);
  const TVector3 h = box.HalfExtents;
  // A miss leaves fraction at 1e34 and point and normal at zero.
  fraction = 1e34f;
  point = {0.0f, 0.0f, 0.0f};
  normal = {0.0f, 0.0f, 0.0f};

  float tmin = -1e34f, tmax = 1e34f;
  int32_t entryAxis = 0, exitAxis = 0;
  // Slab method: e is the centre's offset along the axis and f the segment's extent along it, so
  // the slab is entered and left at (e +- h)/f. Axis i is elements 3i to 3i+2, the same columns
  // AABBFromOBB rotates by.
  for (int32_t i = 0; i < 3; ++i) {
    const TVector3 axis{Axes[3 * i], Axes[3 * i + 1], Axes[3 * i + 2]};
    const float e = Vector3Dot(axis, d);
    const float f = Vector3Dot(axis, S.Delta);
    if (std::fabs(static_cast<double>(f)) <= EpsilonD) {
      // Parallel to this slab: it only rejects an origin outside it.
      if (-e - h[i] > 0.0f || h[i] - e < 0.0f) return false;
      // Parallel axes never move tmin or tmax.
      continue;
    }
    float t1 = (e + h[i]) / f, t2 = (e - h[i]) / f;
    if (t1 > t2) {
      const float swap = t1;
      t1 = t2;
      t2 = swap;
    }
    if (t1 > tmin) {
      tmin = t1;
      entryAxis = i;
    }
    if (t2 < tmax) {
      tmax = t2;
      exitAxis = i;
    }
    // Stops once the slab intervals leave nothing in common or the whole overlap lies behind the
    // origin.
    if (tmin > tmax || tmax < 0.0f) return false;
  }
  // The edge contacts of the box-against-track test take "meets the box"
  // literally: a box that only the line beyond the segment's end would enter
  // is a miss, not a hit clamped to the end point.
  if (tmin > 1.0f) return false;

  float hit;
  int32_t faceAxis;
  if (tmin <= 0.0f) {
    hit = tmax;  // starts inside: where it leaves
    faceAxis = exitAxis;
  } else {
    hit = tmin;
    faceAxis = entryAxis;
  }
  // A segment starting inside may leave beyond its end, so the hit is clamped into [0, 1].
  hit = FloatMin(FloatMax(hit, 0.0f), 1.0f);
  const TVector3 axis{Axes[3 * faceAxis], Axes[3 * faceAxis + 1], Axes[3 * faceAxis + 2]};
  fraction = hit;
  point = Vector3Add(S.Origin, Vector3Scale(S.Delta, hit));
  // The face axis is flipped to point against the direction of travel.
  normal = Vector3Dot(axis, S.Delta) > 0.0f ? Vector3Neg(axis) : axis;
  return true;
}

// ---------------------------------------------------------------------------
// Shadow map crop

void ShadowMapCrop(TMatrix4x4& lightView, TMatrix4x4& lightProjection, const TMatrix4x4& camera,
                   const TMatrix4x4& fourth, const TVector3& lightDirection, const TVector3* points,
                   int32_t pointCount, const TAABB* boxes, int32_t boxCount, float& depthScale, float& near,
                   float& far) {
  (void)fourth;
  // The light space's up is the camera matrix's negated third column. Its z points opposite
  // lightDirection, and x and y are built as in LookAt. View is a pure rotation, so the light sits
  // at the origin.
  TVector3 up{-camera[8], -camera[9], -camera[10]};
  Vector3NormalizeInPlace(up);
  const TVector3 z = Vector3Normalize(Vector3Neg(lightDirection));
  const TVector3 x = Vector3Normalize(Vector3Cross(up, z));
  const TVector3 y = Vector3Normalize(Vector3Cross(z, x));
  const TMatrix4x4 View{{x.X, y.X, z.X, 0, x.Y, y.Y, z.Y, 0, x.Z, y.Z, z.Z, 0, 0, 0, 0, 1}};

  TAABB PointBounds{}, BoxBounds{};
  for (int32_t i = 0; i < pointCount; ++i) {
    const TVector3 p = Vector3TransformMatrix4x4(points[i], View);
    PointBounds = i == 0 ? TAABB{p, p} : AABBAddPoint(PointBounds, p);
  }
  bool First = true;
  for (int32_t i = 0; i < boxCount; ++i)
    for (int32_t k = 0; k < 8; ++k) {
      const TAABB& b = boxes[i];
      // Bit 0 of k takes X from b[0] or b[1], bit 1 takes Y and bit 2 takes Z, giving the eight
      // corners of each box.
      const TVector3 p = Vector3TransformMatrix4x4({b[k & 1].X, b[(k >> 1) & 1].Y, b[(k >> 2) & 1].Z}, View);
      BoxBounds = First ? TAABB{p, p} : AABBAddPoint(BoxBounds, p);
      First = false;
    }
  // Callers always pass both lists; should one be empty, the other alone
  // bounds the crop (and with neither, the box around the light's origin).
  if (pointCount < 1) PointBounds = boxCount < 1 ? TAABB{{-1, -1, -1}, {1, 1, 1}} : BoxBounds;
  if (boxCount < 1) BoxBounds = PointBounds;

  // X and Y are cropped to where the points and the boxes overlap, while depth spans both sets, so
  // anything inside the depth range, whether a point or a box, is inside the projection.
  const TAABB Crop = AABBIntersection(PointBounds, BoxBounds);
  const float zmin = FloatMin(PointBounds.Min.Z, BoxBounds.Min.Z);
  const float zmax = FloatMax(PointBounds.Max.Z, BoxBounds.Max.Z);
  lightView = View;
  // The view looks down -z, so near and far are the negated largest and smallest z.
  lightProjection = Matrix4x4Ortho(Crop.Min.X, Crop.Max.X, Crop.Min.Y, Crop.Max.Y, -zmax, -zmin);
  depthScale = static_cast<float>(1.1 / static_cast<double>(zmax - zmin));
  near = -zmax;
  far = -zmin;
}

// ---------------------------------------------------------------------------
// Segment to segment

float SegmentSegmentDistanceSquared(float& s, float& t, const TSegment& A, const TSegment& B) {
  // Q(s, t) = a00 s^2 + 2 a01 s t + a11 t^2 + 2 b0 s + 2 b1 t + c is the squared
  // distance of the points at (s, t); minimise it over the unit square.
  const TVector3 diff = Vector3Sub(A.Origin, B.Origin);
  // With A(s) = A.Origin + s A.Delta and B(t) = B.Origin + t B.Delta, the vector A(s) - B(t) is
  // diff + s u - t v. That is why a01 and b1 carry minus signs.
  const float a00 = Vector3LengthSquared(A.Delta);
  const float a01 = -Vector3Dot(A.Delta, B.Delta);
  const float a11 = Vector3LengthSquared(B.Delta);
  const float b0 = Vector3Dot(diff, A.Delta);
  const float b1 = -Vector3Dot(diff, B.Delta);
  const float c = Vector3LengthSquared(diff);
  // det = a00 a11 - a01^2 = |u x v|^2, made non-negative against rounding.
  const float det = std::fabs(a00 * a11 - a01 * a01);
  float S, T, Q;

  // The four edges of the square: one parameter fixed at a bound, the other
  // minimised (ties go to the bound).
  const auto EdgeT0 = [&] {
    // Fix t = 0: Q is a00 s^2 + 2 b0 s + c with its minimum at -b0 / a00, clamped to [0, 1]. A b0
    // >= 0 means Q only grows from s = 0.
    T = 0.0f;
    if (b0 >= 0.0f) {
      S = 0.0f, Q = c;
    } else if (-b0 >= a00) {
      S = 1.0f, Q = (a00 + 2.0f * b0) + c;
    } else {
      S = -b0 / a00, Q = b0 * S + c;
    }
  };
  const auto EdgeS0 = [&] {
    S = 0.0f;
    if (b1 >= 0.0f) {
      T = 0.0f, Q = c;
    } else if (-b1 >= a11) {
      T = 1.0f, Q = (a11 + 2.0f * b1) + c;
    } else {
      T = -b1 / a11, Q = b1 * T + c;
    }
  };
  const auto EdgeT1 = [&] {
    T = 1.0f;
    // With t = 1 the linear term becomes a01 + b0, and the constant a11 + 2 b1 + c.
    const float m = a01 + b0;
    if (m >= 0.0f) {
      S = 0.0f, Q = (a11 + 2.0f * b1) + c;
    } else if (-m >= a00) {
      S = 1.0f, Q = ((a00 + a11) + c) + 2.0f * (b1 + m);
    } else {
      S = -m / a00, Q = ((m * S + a11) + 2.0f * b1) + c;
    }
  };
  const auto EdgeS1 = [&] {
    S = 1.0f;
    const float n = a01 + b1;
    if (n >= 0.0f) {
      T = 0.0f, Q = (a00 + 2.0f * b0) + c;
    } else if (-n >= a11) {
      T = 1.0f, Q = ((a00 + a11) + c) + 2.0f * (b0 + n);
    } else {
      T = -n / a11, Q = ((n * T + a00) + 2.0f * b0) + c;
    }
  };

  // Segments within about 0.2 degrees of parallel: det is then a difference
  // of two nearly equal float products and carries mostly their rounding
  // (about 1e-6 of a00 a11), so S and T would pick a region at random. Take
  // the best of the four sides of the square and, when the lines' closest
  // points fall inside it, that interior point, worked out in double.
  const auto NearlyParallel = [&] {
    // Each edge runs in turn and the least Q is kept, the earlier edge winning ties.
    float BestS, BestT, Best;
    EdgeT0();
    BestS = S, BestT = T, Best = Q;
    EdgeS0();
    if (Q < Best) BestS = S, BestT = T, Best = Q;
    EdgeT1();
    if (Q < Best) BestS = S, BestT = T, Best = Q;
    EdgeS1();
    if (Q < Best) BestS = S, BestT = T, Best = Q;
    const double ux = A.Delta.X, uy = A.Delta.Y, uz = A.Delta.Z;
    const double vx = B.Delta.X, vy = B.Delta.Y, vz = B.Delta.Z;
    const double wx = diff.X, wy = diff.Y, wz = diff.Z;
    const double cx = uy * vz - uz * vy, cy = uz * vx - ux * vz, cz = ux * vy - uy * vx;
    const double Det = (cx * cx + cy * cy) + cz * cz;
    if (Det > 0.0) {
      const double uu = (ux * ux + uy * uy) + uz * uz, uv = (ux * vx + uy * vy) + uz * vz;
      const double vv = (vx * vx + vy * vy) + vz * vz, uw = (ux * wx + uy * wy) + uz * wz;
      const double vw = (vx * wx + vy * wy) + vz * wz;
      // The lines' closest parameters in double from the normal equations. Example: u along x, v
      // along y, crossing at their midpoints 1 apart in z, give Sd = Td = 0.5 and Qd = 1.
      const double Sd = (uv * vw - vv * uw) / Det, Td = (uu * vw - uv * uw) / Det;
      if (Sd >= 0.0 && Sd <= 1.0 && Td >= 0.0 && Td <= 1.0) {
        const double dx = (wx + Sd * ux) - Td * vx, dy = (wy + Sd * uy) - Td * vy, dz = (wz + Sd * uz) - Td * vz;
        const float Qd = static_cast<float>((dx * dx + dy * dy) + dz * dz);
        if (Qd < Best) BestS = static_cast<float>(Sd), BestT = static_cast<float>(Td), Best = Qd;
      }
    }
    S = BestS, T = BestT, Q = Best;
  };

  // The relative test is sin^2 of the angle against 1e-5, which marks segments within about 0.18
  // degrees of parallel. The nine branches below follow where S and T fall: below 0, within [0,
  // det], or above det.
  if (det >= Epsilon && det > 1e-5f * (a00 * a11)) {
    // S / det and T / det are the unconstrained minimum.
    S = a01 * b1 - a11 * b0;
    T = a01 * b0 - a00 * b1;
    if (S < 0.0f) {
      if (T < 0.0f) {
        if (b0 < 0.0f)
          EdgeT0();
        else
          EdgeS0();
      } else if (T <= det) {
        EdgeS0();
      } else if (a01 + b0 < 0.0f) {
        EdgeT1();
      } else {
        EdgeS0();
      }
    } else if (S <= det) {
      if (T < 0.0f) {
        EdgeT0();
      } else if (T <= det) {
        // Interior region. Example: unit segments along x and y through the origin at z 0 and z 1:
        // S = T = 0.5 after scaling and Q = -0.25 - 0.25 + 1.5 = 1.
        const float k = 1.0f / det;
        S = S * k;
        T = T * k;
        Q = (S * ((a00 * S + a01 * T) + 2.0f * b0) + T * ((a01 * S + a11 * T) + 2.0f * b1)) + c;
      } else {
        EdgeT1();
      }
    } else {
      if (T < 0.0f) {
        if (-b0 < a00)
          EdgeT0();
        else
          EdgeS1();
      } else if (T <= det) {
        EdgeS1();
      } else if (-(a01 + b0) <= a00) {
        // The region test has already ensured -(a01 + b0) <= a00, so S cannot pass 1 and needs no
        // upper clamp.
        T = 1.0f;
        const float m = a01 + b0;
        if (m >= 0.0f) {
          S = 0.0f, Q = (a11 + 2.0f * b1) + c;
        } else {
          S = -m / a00, Q = ((m * S + a11) + 2.0f * b1) + c;
        }
      } else {
        EdgeS1();
      }
    }
  } else if (det >= Epsilon) {
    // det is non-zero but unreliable, so the search compares candidates instead of picking a
    // region.
    NearlyParallel();
  } else if (a00 < Epsilon) {
    // The first segment is a point: the parallel rules below would pin t to
    // 0 wherever the point lies along the second segment, so minimise over
    // the second segment alone.
    EdgeS0();
  } else if (a01 > 0.0f) {
    // Parallel, directions pointing apart.
    if (b0 >= 0.0f) {
      // a01 > 0 means u.v < 0: the second segment runs back toward the first one's start.
      S = 0.0f, T = 0.0f, Q = c;
    } else if (-b0 > a00) {
      S = 1.0f;
      const float m = a00 + b0;
      if (-m >= a01) {
        T = 1.0f, Q = ((a00 + a11) + c) + 2.0f * ((a01 + b0) + b1);
      } else {
        T = -m / a01, Q = ((T * (a11 * T + 2.0f * (a01 + b1)) + a00) + 2.0f * b0) + c;
      }
    } else {
      S = -b0 / a00, T = 0.0f, Q = b0 * S + c;
    }
  } else {
    // Parallel, directions pointing the same way.
    if (-b0 >= a00) {
      // Same direction: past the first segment's end the pair meets at s = 1, t = 0.
      S = 1.0f, T = 0.0f, Q = (a00 + 2.0f * b0) + c;
    } else if (b0 <= 0.0f) {
      S = -b0 / a00, T = 0.0f, Q = b0 * S + c;
    } else {
      S = 0.0f;
      if (b0 >= -a01) {
        T = 1.0f, Q = (a11 + 2.0f * b1) + c;
      } else {
        T = -b0 / a01, Q = T * (a11 * T + 2.0f * b1) + c;
      }
    }
  }
  s = S;
  t = T;
  // The absolute value drops a small negative Q left by rounding.
  return std::fabs(Q);
}

// ---------------------------------------------------------------------------
// Point to triangle

float PointTriangleDistanceSquared(float& s, float& t, const TVector3& P, const TTriangle& tri) {
  // The triangle point is Origin + s Edge0 + t Edge1 with s, t >= 0 and s + t <= 1. diff points
  // from P to the origin, so b0 and b1 are positive when P lies behind the edges' start.
  const TVector3 diff = Vector3Sub(tri.Origin, P);
  const float a00 = Vector3LengthSquared(tri.Edge0);
  const float a01 = Vector3Dot(tri.Edge0, tri.Edge1);
  const float a11 = Vector3LengthSquared(tri.Edge1);
  const float b0 = Vector3Dot(diff, tri.Edge0);
  const float b1 = Vector3Dot(diff, tri.Edge1);
  const float c = Vector3LengthSquared(diff);
  // A degenerate triangle still divides by at least Epsilon.
  const float det = FloatMax(std::fabs(a00 * a11 - a01 * a01), Epsilon);
  // S/det and T/det are the plane's closest point; their signs and S + T pick one of seven
  // regions.
  float S = a01 * b1 - a11 * b0;
  float T = a01 * b0 - a00 * b1;
  // The squared length of the third edge, Edge0 - Edge1, used along s + t = 1.
  const float denom = (a00 - 2.0f * a01) + a11;
  float Q;
  const auto QAt = [&](float u, float v) {
    return (v * (2.0f * b1 + (a11 * v + a01 * u)) + u * (2.0f * b0 + (a01 * v + a00 * u))) + c;
  };
  // Minimum along the edge t = 0 (s free) and along s = 0 (t free).
  const auto AlongEdge0 = [&] {
    // Along t = 0 the minimum is at -b0 / a00, clamped to [0, 1].
    T = 0.0f;
    if (b0 >= 0.0f) {
      S = 0.0f, Q = c;
    } else if (a00 <= -b0) {
      S = 1.0f, Q = (a00 + 2.0f * b0) + c;
    } else {
      S = -b0 / a00, Q = b0 * S + c;
    }
  };
  const auto AlongEdge1 = [&] {
    S = 0.0f;
    if (b1 >= 0.0f) {
      T = 0.0f, Q = c;
    } else if (a11 <= -b1) {
      T = 1.0f, Q = (a11 + 2.0f * b1) + c;
    } else {
      T = -b1 / a11, Q = b1 * T + c;
    }
  };

  if (S + T <= det) {
    // Behind both edges with b0 < 0: the minimum lies on the t = 0 edge, not at the origin corner.
    if (S < 0.0f && T < 0.0f && b0 < 0.0f) {
      T = 0.0f;
      if (a00 <= -b0) {
        S = 1.0f, Q = (a00 + 2.0f * b0) + c;
      } else {
        S = -b0 / a00, Q = b0 * S + c;
      }
    } else if (S < 0.0f) {
      AlongEdge1();
    } else if (T < 0.0f) {
      AlongEdge0();
    } else {
      // Inside the triangle. Example: unit legs along x and y and P = (0.25, 0.25, 1): S = T =
      // 0.25, and Q = -0.125 + 1.125 = 1.
      const float k = 1.0f / det;
      S = S * k;
      T = T * k;
      Q = QAt(S, T);
    }
  } else if (S < 0.0f) {
    const float m0 = a01 + b0, m1 = a11 + b1;
    // Compares the slopes of Q on the two edges meeting at the corner s = 0, t = 1: m1 > m0 means
    // Q falls toward the hypotenuse, otherwise the s = 0 edge holds the minimum.
    if (m1 > m0) {
      const float numer = m1 - m0;
      if (numer >= denom) {
        S = 1.0f, T = 0.0f, Q = (a00 + 2.0f * b0) + c;
      } else {
        S = numer / denom, T = 1.0f - S, Q = QAt(S, T);
      }
    } else {
      S = 0.0f;
      if (m1 <= 0.0f) {
        T = 1.0f, Q = (a11 + 2.0f * b1) + c;
      } else if (b1 >= 0.0f) {
        T = 0.0f, Q = c;
      } else {
        T = -b1 / a11, Q = b1 * T + c;
      }
    }
  } else if (T < 0.0f) {
    const float m0 = a01 + b1, m1 = a00 + b0;
    if (m1 > m0) {
      const float numer = m1 - m0;
      if (numer >= denom) {
        T = 1.0f, S = 0.0f, Q = (a11 + 2.0f * b1) + c;
      } else {
        T = numer / denom, S = 1.0f - T, Q = QAt(S, T);
      }
    } else {
      T = 0.0f;
      if (m1 <= 0.0f) {
        S = 1.0f, Q = (a00 + 2.0f * b0) + c;
      } else if (b0 >= 0.0f) {
        S = 0.0f, Q = c;
      } else {
        S = -b0 / a00, Q = b0 * S + c;
      }
    }
  } else {
    // Beyond the hypotenuse: Q is minimised along s + t = 1 and clamped to its two corners.
    const float numer = ((a11 + b1) - a01) - b0;
    if (numer <= 0.0f) {
      S = 0.0f, T = 1.0f, Q = (a11 + 2.0f * b1) + c;
    } else if (numer >= denom) {
      S = 1.0f, T = 0.0f, Q = (a00 + 2.0f * b0) + c;
    } else {
      S = numer / denom, T = 1.0f - S, Q = QAt(S, T);
    }
  }
  s = S;
  t = T;
  return std::fabs(Q);
}

// ---------------------------------------------------------------------------
// Segment to triangle

float SegmentTriangleDistanceSquared(float& r, float& s, float& t, const TSegment& seg, const TTriangle& tri) {
  // These hold the best parameters found so far.
  float R = 0.0f, U = 0.0f, V = 0.0f;
  // A crossing segment reports distance 0 with all three parameters 0, not
  // the crossing point: the capsule-against-mesh contact takes the
  // triangle's normal and full depth for it and is written against exactly
  // this answer.
  if (SegmentIntersectsTriangle(R, U, V, seg, tri)) {
    r = 0.0f;
    s = 0.0f;
    t = 0.0f;
    return 0.0f;
  }
  // Starts above any squared distance a float search here returns.
  float best = 1e30f;
  float a = 0.0f, b = 0.0f, q;
  // The three edges, each as a segment of its own.
  q = SegmentSegmentDistanceSquared(a, b, seg, TSegment{tri.Origin, tri.Edge0});
  // Edge0 from the origin: b is its s, and t is 0.
  if (q < best) best = q, R = a, U = b, V = 0.0f;
  q = SegmentSegmentDistanceSquared(a, b, seg, TSegment{tri.Origin, tri.Edge1});
  if (q < best) best = q, R = a, U = 0.0f, V = b;
  q = SegmentSegmentDistanceSquared(a, b, seg, TSegment{Vector3Add(tri.Origin, tri.Edge0), tri.Edge2});
  // Edge2 starts at the end of Edge0, and b along it is reported as s = 1 - b, t = b.
  if (q < best) best = q, R = a, U = 1.0f - b, V = b;
  // The two end points.
  q = PointTriangleDistanceSquared(a, b, seg.Origin, tri);
  // Segment end points: r is 0 or 1, and the triangle parameters come from the point search.
  if (q < best) best = q, R = 0.0f, U = a, V = b;
  q = PointTriangleDistanceSquared(a, b, Vector3Add(seg.Origin, seg.Delta), tri);
  if (q < best) best = q, R = 1.0f, U = a, V = b;
  r = R;
  s = U;
  t = V;
  return best;
}

// ---------------------------------------------------------------------------
// Point and segment to box

float PointBoxDistanceSquared(const TVector3& p, const TVector3& center, const TVector3& size,
                              const TMatrix4x4& worldToLocal, const TMatrix4x4& localToWorld, TVector3& closest) {
  // The point goes through worldToLocal and then has center subtracted. Each axis clamps to
  // +-|size/2| and adds the excess squared in double. Example: size 2 and q = (3, 0, 0) gives an
  // excess of 2, a sum of 4 and q = (1, 0, 0).
  TVector3 q = Vector3Sub(Vector3TransformMatrix4x4(p, worldToLocal), center);
  float sum = 0.0f;
  for (int32_t i = 0; i < 3; ++i) {
    const float h = std::fabs(size[i] * 0.5f);
    if (q[i] < -h) {
      sum = static_cast<float>(static_cast<double>(sum) + Sq(q[i] + h));
      q[i] = -h;
    } else if (q[i] > h) {
      sum = static_cast<float>(static_cast<double>(sum) + Sq(q[i] - h));
      q[i] = h;
    }
  }
  // The clamped point has center added and goes through localToWorld, the reverse of the steps
  // into local space.
  closest = Vector3TransformMatrix4x4(Vector3Add(q, center), localToWorld);
  return sum;
}

void SegmentBoxClosestPoints(const TVector3& p0, const TVector3& p1, const TVector3& center,
                             const TMatrix4x4& worldToLocal, const TMatrix4x4& localToWorld, const TVector3& size,
                             TVector3& onSegment, TVector3& onBox) {
  // f(tau), the squared distance from the segment point at tau to the box, is
  // convex and piecewise quadratic; walk its derivative's break points (where
  // the line crosses a slab face) until the derivative turns non-negative.
  TVector3 P = Vector3TransformMatrix4x4(Vector3Sub(p0, center), worldToLocal);
  // Axes with a negative D are mirrored so that D >= 0 everywhere; sign remembers this, to undo it
  // at the end.
  TVector3 D = Vector3TransformMatrix4x4(Vector3Sub(p1, p0), worldToLocal);
  TVector3 sign;
  for (int32_t i = 0; i < 3; ++i) {
    if (D[i] >= 0.0f) {
      sign[i] = 1.0f;
    } else {
      P[i] = -P[i];
      D[i] = -D[i];
      sign[i] = -1.0f;
    }
  }
  // On each axis that lies outside the slab, the squared distance is D^2 (tau - brk)^2. Its
  // derivative therefore changes form only at the break points, where an axis enters or leaves its
  // slab.
  const TVector3 D2 = Vector3Mul(D, D);
  const TVector3 H = Vector3Scale(size, 0.5f);
  int32_t state[3];
  float brk[3];
  for (int32_t i = 0; i < 3; ++i) {
    if (D[i] > 1e-19f) {
      if (P[i] < -H[i]) {
        state[i] = -1;  // below the slab until the line enters it
        brk[i] = (-H[i] - P[i]) / D[i];
      } else {
        // A start exactly on the upper face counts as leaving it already.
        state[i] = P[i] >= H[i] ? 1 : 0;
        brk[i] = (H[i] - P[i]) / D[i];
      }
    } else {
      // An axis the segment barely moves along keeps state 0 and adds nothing to the derivative,
      // even when the start lies outside the slab.
      state[i] = 0;
      brk[i] = 2.0f;  // never reached
    }
  }
  float g = 0.0f;
  for (int32_t i = 0; i < 3; ++i)
    if (state[i] != 0) g = g + D2[i] * brk[i];
  // Example: one axis, P = -3, H = 1, D = 4. Then brk = 0.5 and g = -16 * 0.5 = -8, so the
  // distance first shrinks.
  g = -g;  // half the derivative of f at 0

  float tau = 0.0f;
  // A non-negative slope at 0 means f only grows, so tau stays 0. If the slope never turns
  // non-negative before 1, tau stays 1.
  if (g < 0.0f) {
    float tprev = 0.0f, gprev = g;
    tau = 1.0f;
    // Each pass passes at least one break point; six is the most there are.
    for (int32_t pass = 0; pass < 8 && tprev < 1.0f; ++pass) {
      // Next break point after tprev, or 1 if none comes sooner. In the example, tnext = 0.5 and
      // gnext = 0, so tau = 0 + 8 / (8 / 0.5) = 0.5, where the line reaches the face.
      float tnext = 1.0f;
      for (int32_t i = 0; i < 3; ++i)
        if (tprev < brk[i] && brk[i] < 1.0f && brk[i] < tnext) tnext = brk[i];
      float gnext = 0.0f;
      for (int32_t i = 0; i < 3; ++i)
        if (state[i] != 0) gnext = gnext + (tnext - brk[i]) * D2[i];
      if (gnext >= 0.0f) {
        // g is linear between break points, so its zero comes by straight interpolation.
        tau = tprev - gprev / ((gnext - gprev) / (tnext - tprev));
        break;
      }
      for (int32_t i = 0; i < 3; ++i) {
        if (std::fabs(static_cast<double>(brk[i] - tnext)) < EpsilonD) {
          // An axis whose break point was just reached moves up one state. Entering the slab
          // (state -1 to 0) moves its break point to the exit face, and leaving keeps it, since
          // state 1 measures from that face too.
          brk[i] = (H[i] - P[i]) / D[i];
          state[i] += 1;
          // A slab of zero thickness is left where it is entered.
          if (state[i] == 0 && std::fabs(static_cast<double>(brk[i] - tnext)) < EpsilonD) state[i] = 1;
        }
      }
      tprev = tnext;
      gprev = gnext;
    }
  }

  TVector3 Q;
  // The segment point at tau is mirrored back and clamped to the box. This clamp gives the nearest
  // box point in local space.
  for (int32_t i = 0; i < 3; ++i) Q[i] = FloatMin(FloatMax((tau * D[i] + P[i]) * sign[i], -H[i]), H[i]);
  const TVector3 Segment = Vector3Add(p0, Vector3Scale(Vector3Sub(p1, p0), tau));
  const TVector3 Box = Vector3Add(Vector3TransformMatrix4x4(Q, localToWorld), center);
  onSegment = Segment;
  onBox = Box;
}

// ---------------------------------------------------------------------------
// Point queries

float PointSegmentDistance(const TVector3& a, const TVector3& b, const TVector3& p, TVector3* closest, float* t) {
  // Projects p onto the line and clamps the parameter to [0, 1]. Example a = (0, 0, 0), b = (4, 0,
  // 0), p = (1, 2, 0): tau = 4/16 = 0.25, c = (1, 0, 0), distance 2.
  const TVector3 ab = Vector3Sub(b, a);
  const float L = Vector3LengthSquared(ab);
  float tau = 0.0f;
  if (L >= Epsilon) tau = Vector3Dot(Vector3Sub(p, a), ab) / L;
  TVector3 c;
  // A segment shorter than sqrt(Epsilon) is treated as the point a.
  if (L < Epsilon || tau <= 0.0f) {
    c = a;
    tau = 0.0f;
  } else if (tau < 1.0f) {
    c = Vector3Add(a, Vector3Scale(ab, tau));
  } else {
    c = b;
    tau = 1.0f;
  }
  const float Distance = Vector3Distance(p, c);
  // closest and t are optional and skipped when null.
  if (closest) *closest = c;
  if (t) *t = tau;
  return Distance;
}

float PointAABBDistance(const TAABB& box, const TVector3& p, TVector3* closest) {
  // Clamping each coordinate gives the nearest box point; a point inside is its own closest point,
  // at distance 0.
  const TVector3 q{FloatMin(FloatMax(p.X, box.Min.X), box.Max.X), FloatMin(FloatMax(p.Y, box.Min.Y), box.Max.Y),
                   FloatMin(FloatMax(p.Z, box.Min.Z), box.Max.Z)};
  const float Distance = Vector3Distance(q, p);
  if (closest) *closest = q;
  return Distance;
}

float PointOBBDistance(const TOBB& box, const TVector3& p, TVector3& closest) {
  const TVector3 d = Vector3Sub(p, box.Center);
  float k[3];
  // p's offset along each box axis, clamped to the half extent. Each k[i] is independent, so the
  // loop order does not matter.
  for (int32_t i = 2; i >= 0; --i) {
    const TVector3 axis{box.Axes[3 * i], box.Axes[3 * i + 1], box.Axes[3 * i + 2]};
    const float h = box.HalfExtents[i];
    k[i] = FloatMin(FloatMax(Vector3Dot(d, axis), -h), h);
  }
  TVector3 c = box.Center;
  for (int32_t i = 0; i < 3; ++i)
    c = Vector3Add(c, Vector3Scale({box.Axes[3 * i], box.Axes[3 * i + 1], box.Axes[3 * i + 2]}, k[i]));
  const float Distance = Vector3Distance(c, p);
  closest = c;
  return Distance;
}

float PointTriangleDistance(const TVector3& A, const TVector3& B, const TVector3& C, const TVector3& P,
                            TVector3& closest) {
  // Voronoi regions: the three vertices, the three edges, the face. An edge
  // region is taken only for an edge of non-zero length (sn + sd is its
  // squared length), so a triangle with two equal corners measures against
  // its remaining edge instead of dividing 0 by 0.
  const TVector3 AB = Vector3Sub(B, A), AC = Vector3Sub(C, A);
  // sn and sd are the projections of P onto AB from A and from B; both positive means P lies
  // between A and B along AB. tn, td and un, ud do the same for AC and BC.
  const float sn = Vector3Dot(Vector3Sub(P, A), AB);
  const float sd = Vector3Dot(Vector3Sub(P, B), Vector3Sub(A, B));
  const float tn = Vector3Dot(Vector3Sub(P, A), AC);
  const float td = Vector3Dot(Vector3Sub(P, C), Vector3Sub(A, C));
  TVector3 c;
  // Vertex regions first: P beyond A along both AB and AC, then likewise for B and C.
  if (sn <= 0.0f && tn <= 0.0f) {
    c = A;
  } else {
    const float un = Vector3Dot(Vector3Sub(P, B), Vector3Sub(C, B));
    const float ud = Vector3Dot(Vector3Sub(P, C), Vector3Sub(B, C));
    if (sd <= 0.0f && un <= 0.0f) {
      c = B;
    } else if (td <= 0.0f && ud <= 0.0f) {
      c = C;
    } else {
      const TVector3 n = Vector3Cross(AB, AC);
      const TVector3 PA = Vector3Sub(A, P), PB = Vector3Sub(B, P), PC = Vector3Sub(C, P);
      // vc, va and vb are the signed areas of P with each edge measured against the normal. A
      // non-positive value puts P outside that edge, so its edge region is tried.
      const float vc = Vector3Dot(n, Vector3Cross(PA, PB));
      float va = 0.0f, vb = 0.0f;
      bool Found = true;
      if (vc <= 0.0f && sn >= 0.0f && sd >= 0.0f && sn + sd > 0.0f) {
        c = Vector3Add(A, Vector3Scale(AB, sn / (sn + sd)));
      } else if (va = Vector3Dot(n, Vector3Cross(PB, PC)), va <= 0.0f && un >= 0.0f && ud >= 0.0f && un + ud > 0.0f) {
        c = Vector3Add(B, Vector3Scale(Vector3Sub(C, B), un / (un + ud)));
      } else if (vb = Vector3Dot(n, Vector3Cross(PC, PA)), vb <= 0.0f && tn >= 0.0f && td >= 0.0f && tn + td > 0.0f) {
        c = Vector3Add(A, Vector3Scale(AC, tn / (tn + td)));
      } else if (const float sum = (va + vb) + vc; sum > 0.0f) {
        // Face region: va, vb and vc are proportional to the barycentric weights of A, B and C,
        // and their sum normalises them.
        const float w = 1.0f / sum;
        const float u = va * w, v = vb * w;
        c = Vector3Add(Vector3Add(Vector3Scale(A, u), Vector3Scale(B, v)), Vector3Scale(C, (1.0f - u) - v));
      } else {
        Found = false;
      }
      if (!Found) {
        // A flat triangle that rounding let through to the face: its nearest
        // edge point is the answer.
        TVector3 e;
        // Compares all three edges, keeping the first on ties.
        float best = PointSegmentDistance(A, B, P, &c, nullptr);
        float d = PointSegmentDistance(B, C, P, &e, nullptr);
        if (d < best) best = d, c = e;
        d = PointSegmentDistance(C, A, P, &e, nullptr);
        if (d < best) c = e;
      }
    }
  }
  // Squares and root in double.
  const float Distance = Vector3Distance(c, P);
  // closest is a reference and always written.
  closest = c;
  return Distance;
}
