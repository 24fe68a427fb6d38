#pragma once
// Double-precision reference geometry for the vector-math tests: plain,
// brute-force formulations independent of the library's own algorithms.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

#include "math/VectorMath.h"

struct D3 {
  double x, y, z;
};

inline D3 ToD(const TVector3& v) { return {v.X, v.Y, v.Z}; }
inline D3 operator+(D3 a, D3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline D3 operator-(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline D3 operator*(D3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline double Dot(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline D3 Cross(D3 a, D3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double Len2(D3 a) { return Dot(a, a); }
inline double Len(D3 a) { return std::sqrt(Len2(a)); }
inline double At(D3 a, int i) { return i == 0 ? a.x : i == 1 ? a.y : a.z; }

// Squared distance from p to segment a + t d, t in [0, 1].
inline double RefPointSegment2(D3 p, D3 a, D3 d, double* tOut = nullptr) {
  const double L = Len2(d);
  double t = L > 0 ? Dot(p - a, d) / L : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  if (tOut) *tOut = t;
  return Len2(p - (a + d * t));
}

// Squared distance between segments: the minimum of a convex quadratic on the
// unit square lies at its stationary point or on one of the four sides, and
// each side's minimum is a point-to-segment distance.
inline double RefSegmentSegment2(D3 a0, D3 da, D3 b0, D3 db) {
  double best = std::min({RefPointSegment2(a0, b0, db), RefPointSegment2(a0 + da, b0, db),
                          RefPointSegment2(b0, a0, da), RefPointSegment2(b0 + db, a0, da)});
  const double A = Len2(da), B = Dot(da, db), C = Len2(db);
  const D3 w = a0 - b0;
  const double Dd = Dot(da, w), E = Dot(db, w);
  const double det = A * C - B * B;
  if (det > 1e-12 * A * C) {
    const double s = (B * E - C * Dd) / det, t = (A * E - B * Dd) / det;
    if (s >= 0 && s <= 1 && t >= 0 && t <= 1) best = std::min(best, Len2((a0 + da * s) - (b0 + db * t)));
  }
  return best;
}

// Squared distance from p to triangle v0 v1 v2: the plane when p projects
// inside, else the nearest edge.
inline double RefPointTriangle2(D3 p, D3 v0, D3 v1, D3 v2) {
  const D3 e0 = v1 - v0, e1 = v2 - v0, n = Cross(e0, e1);
  const double nn = Len2(n);
  if (nn > 1e-18) {
    const double dist = Dot(p - v0, n) / nn;
    const D3 q = p - n * dist;
    const double a = Dot(Cross(v1 - q, v2 - q), n), b = Dot(Cross(v2 - q, v0 - q), n),
                 c = Dot(Cross(v0 - q, v1 - q), n);
    if (a >= 0 && b >= 0 && c >= 0) return Len2(p - q);
  }
  return std::min({RefPointSegment2(p, v0, e0), RefPointSegment2(p, v0, e1), RefPointSegment2(p, v1, v2 - v1)});
}

// Whether segment o + t d (t in [0, 1]) crosses the triangle; t, u, v from a
// Cramer solve of o + t d = v0 + u e0 + v e1.
inline bool RefSegmentTriangle(D3 o, D3 d, D3 v0, D3 e0, D3 e1, double& t, double& u, double& v) {
  // [e0 e1 -d] (u v t)^T = o - v0
  const D3 r = o - v0, nd = d * -1.0;
  const double det = Dot(e0, Cross(e1, nd));
  if (std::fabs(det) < 1e-300) return false;
  u = Dot(r, Cross(e1, nd)) / det;
  v = Dot(e0, Cross(r, nd)) / det;
  t = Dot(e0, Cross(e1, r)) / det;
  return t >= 0 && t <= 1 && u >= 0 && v >= 0 && u + v <= 1;
}

inline double RefSegmentTriangle2(D3 o, D3 d, D3 v0, D3 v1, D3 v2) {
  double t, u, v;
  if (RefSegmentTriangle(o, d, v0, v1 - v0, v2 - v0, t, u, v)) return 0.0;
  return std::min({RefSegmentSegment2(o, d, v0, v1 - v0), RefSegmentSegment2(o, d, v0, v2 - v0),
                   RefSegmentSegment2(o, d, v1, v2 - v1), RefPointTriangle2(o, v0, v1, v2),
                   RefPointTriangle2(o + d, v0, v1, v2)});
}

// Squared distance from p to the box [-h, h] (box coordinates).
inline double RefPointBox2(D3 p, D3 h) {
  double sum = 0;
  for (int i = 0; i < 3; ++i) {
    const double q = At(p, i), e = At(h, i);
    if (q < -e) sum += (q + e) * (q + e);
    if (q > e) sum += (q - e) * (q - e);
  }
  return sum;
}

// Minimum over t in [0, 1] of the squared distance from p + t d to the box
// [-h, h]; the function is convex, so a golden-section search converges.
inline double RefSegmentBox2(D3 p, D3 d, D3 h, double* tOut = nullptr) {
  double lo = 0, hi = 1;
  const double g = (std::sqrt(5.0) - 1) / 2;
  double x1 = hi - g * (hi - lo), x2 = lo + g * (hi - lo);
  double f1 = RefPointBox2(p + d * x1, h), f2 = RefPointBox2(p + d * x2, h);
  for (int i = 0; i < 200; ++i) {
    if (f1 <= f2) {
      hi = x2, x2 = x1, f2 = f1, x1 = hi - g * (hi - lo), f1 = RefPointBox2(p + d * x1, h);
    } else {
      lo = x1, x1 = x2, f1 = f2, x2 = lo + g * (hi - lo), f2 = RefPointBox2(p + d * x2, h);
    }
  }
  double t = (lo + hi) / 2, best = RefPointBox2(p + d * t, h);
  for (double e : {0.0, 1.0}) {
    const double f = RefPointBox2(p + d * e, h);
    if (f < best) best = f, t = e;
  }
  if (tOut) *tOut = t;
  return best;
}

// Deterministic random source for the randomized comparisons.
class TTestRandom {
public:
  explicit TTestRandom(uint32_t Seed) : Engine(Seed) {}
  float Uniform(float Lo, float Hi) { return std::uniform_real_distribution<float>(Lo, Hi)(Engine); }
  TVector3 Vector(float Range) { return {Uniform(-Range, Range), Uniform(-Range, Range), Uniform(-Range, Range)}; }
  TVector3 UnitVector() {
    for (;;) {
      const TVector3 v = Vector(1.0f);
      const float L = Vector3Length(v);
      if (L > 0.1f && L <= 1.0f) return Vector3Scale(v, 1.0f / L);
    }
  }
  TQuaternion UnitQuaternion() {
    for (;;) {
      TQuaternion q{Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1)};
      const double L = std::sqrt(double(q.X) * q.X + double(q.Y) * q.Y + double(q.Z) * q.Z + double(q.W) * q.W);
      if (L > 0.1 && L <= 1.0) return {float(q.X / L), float(q.Y / L), float(q.Z / L), float(q.W / L)};
    }
  }
  // A random rotation (orthonormal columns, determinant +1) as a 3x3.
  TMatrix3x3 Rotation() {
    // Built in double from a quaternion so that the columns are orthonormal
    // to float precision.
    const TQuaternion q = UnitQuaternion();
    const double x = q.X, y = q.Y, z = q.Z, w = q.W;
    const double m[9] = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w),     2 * (x * z - y * w),
                         2 * (x * y - z * w),     1 - 2 * (x * x + z * z), 2 * (y * z + x * w),
                         2 * (x * z + y * w),     2 * (y * z - x * w),     1 - 2 * (x * x + y * y)};
    TMatrix3x3 r;
    for (int i = 0; i < 9; ++i) r[i] = float(m[i]);
    return r;
  }

private:
  std::mt19937 Engine;
};

inline D3 Column(const TMatrix3x3& m, int i) { return {m[3 * i], m[3 * i + 1], m[3 * i + 2]}; }
