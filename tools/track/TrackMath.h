#pragma once
// Double-precision vector helpers of the track builder. The builder works in
// double and rounds to float only where it writes a record, so that the file
// does not depend on the order in which intermediate sums were formed.
// Coordinates: right-handed, +Y up, one unit = one metre.
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace track {

inline constexpr double Pi = 3.14159265358979323846;

struct Vec2 {
  double x = 0, y = 0;
};

struct Vec3 {
  double x = 0, y = 0, z = 0;
  double& operator[](int i) { return i == 0 ? x : i == 1 ? y : z; }
  double operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }
};

inline Vec3 operator+(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator-(const Vec3& a) { return {-a.x, -a.y, -a.z}; }
inline Vec3 operator*(const Vec3& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline Vec3 operator*(double s, const Vec3& a) { return {a.x * s, a.y * s, a.z * s}; }
inline Vec3& operator+=(Vec3& a, const Vec3& b) { return a = a + b; }
inline Vec3& operator-=(Vec3& a, const Vec3& b) { return a = a - b; }
inline double Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 Cross(const Vec3& a, const Vec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double Length(const Vec3& a) { return std::sqrt(Dot(a, a)); }
inline Vec3 Normalize(const Vec3& a) {
  const double l = Length(a);
  return l > 0 ? a * (1.0 / l) : Vec3{};
}
inline Vec3 Lerp(const Vec3& a, const Vec3& b, double t) { return a + (b - a) * t; }
inline Vec3 Min(const Vec3& a, const Vec3& b) { return {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)}; }
inline Vec3 Max(const Vec3& a, const Vec3& b) { return {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)}; }

inline double Clamp(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }
inline double Saturate(double v) { return Clamp(v, 0.0, 1.0); }
inline double Mix(double a, double b, double t) { return a + (b - a) * t; }
inline double SmoothStep(double e0, double e1, double x) {
  const double t = Saturate((x - e0) / (e1 - e0));
  return t * t * (3 - 2 * t);
}

// Axis-aligned box; an empty box has Min > Max.
struct Box3 {
  Vec3 Min{1e300, 1e300, 1e300};
  Vec3 Max{-1e300, -1e300, -1e300};
  void Add(const Vec3& p) {
    Min = track::Min(Min, p);
    Max = track::Max(Max, p);
  }
  void Add(const Box3& b) {
    Min = track::Min(Min, b.Min);
    Max = track::Max(Max, b.Max);
  }
  bool Empty() const { return Min.x > Max.x; }
  Vec3 Center() const { return (Min + Max) * 0.5; }
  Vec3 Extent() const { return Max - Min; }
  double SurfaceArea() const {
    if (Empty()) return 0;
    const Vec3 e = Extent();
    return 2 * (e.x * e.y + e.y * e.z + e.z * e.x);
  }
};

// Distance between two boxes (0 when they overlap).
inline double BoxDistance(const Box3& a, const Box3& b) {
  double s = 0;
  for (int i = 0; i < 3; ++i) {
    const double d = std::max({0.0, a.Min[i] - b.Max[i], b.Min[i] - a.Max[i]});
    s += d * d;
  }
  return std::sqrt(s);
}

// Rounds a double to the float the file stores.
inline float F(double v) { return static_cast<float>(v); }

} // namespace track
