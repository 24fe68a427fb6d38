// Fuzzes Minkowski portal refinement on pairs of oriented boxes and spheres
// against an exact answer: a double-precision separating-axis test for two
// boxes, the distance of centres for two spheres. Clearly apart (beyond a
// small band around touching) must give false; clearly overlapping must
// give true with a finite unit normal and a depth no smaller than the true
// penetration, and moving A along the normal by a little more than the
// depth must part the shapes.
//
// Input: 2 x 10 bytes, per shape: kind (bit 0: sphere), centre (3 signed
// bytes / 16), half extents (3 bytes / 32 + 0.05), an axis (2 bytes) and an
// angle (1 byte).
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "physics/EnginePhysicsSupport.h"

namespace {

struct TShape {
  bool Sphere;
  TOBB Box;
  TSphere Ball;
};

TShape Read(const uint8_t* d) {
  TShape s;
  s.Sphere = d[0] & 1;
  const TVector3 c{static_cast<int8_t>(d[1]) / 16.0f, static_cast<int8_t>(d[2]) / 16.0f,
                   static_cast<int8_t>(d[3]) / 16.0f};
  const TVector3 h{d[4] / 32.0f + 0.05f, d[5] / 32.0f + 0.05f, d[6] / 32.0f + 0.05f};
  const double Yaw = d[7] / 255.0 * 6.283185307, Pitch = d[8] / 255.0 * 3.14159265, Angle = d[9] / 255.0 * 6.283185307;
  const double ax = std::sin(Pitch) * std::cos(Yaw), ay = std::cos(Pitch), az = std::sin(Pitch) * std::sin(Yaw);
  const double C = std::cos(Angle), S = std::sin(Angle), K = 1 - C;
  const double R[3][3] = {{C + ax * ax * K, ax * ay * K - az * S, ax * az * K + ay * S},
                          {ay * ax * K + az * S, C + ay * ay * K, ay * az * K - ax * S},
                          {az * ax * K - ay * S, az * ay * K + ax * S, C + az * az * K}};
  s.Box.Center = c;
  s.Box.HalfExtents = h;
  for (int col = 0; col < 3; ++col)
    for (int row = 0; row < 3; ++row) s.Box.Axes[3 * col + row] = static_cast<float>(R[row][col]);
  s.Ball = {c, h.X};
  return s;
}

using D3 = std::array<double, 3>;
D3 Axis(const TOBB& o, int i) { return {o.Axes[3 * i], o.Axes[3 * i + 1], o.Axes[3 * i + 2]}; }

// Smallest overlap over the 15 axes (negative: separated by that much).
double BoxOverlap(const TOBB& a, const TOBB& b) {
  std::vector<D3> Axes;
  for (int i = 0; i < 3; ++i) Axes.push_back(Axis(a, i)), Axes.push_back(Axis(b, i));
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const D3 u = Axis(a, i), v = Axis(b, j);
      Axes.push_back({u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]});
    }
  double Best = 1e30;
  for (D3 n : Axes) {
    const double L = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (L < 1e-6) continue;
    for (double& c : n) c /= L;
    auto Radius = [&](const TOBB& o) {
      double r = 0;
      for (int i = 0; i < 3; ++i) {
        const D3 e = Axis(o, i);
        r += std::fabs(e[0] * n[0] + e[1] * n[1] + e[2] * n[2]) * o.HalfExtents[i];
      }
      return r;
    };
    const double d = std::fabs((b.Center.X - a.Center.X) * n[0] + (b.Center.Y - a.Center.Y) * n[1] +
                               (b.Center.Z - a.Center.Z) * n[2]);
    Best = std::min(Best, Radius(a) + Radius(b) - d);
  }
  return Best;
}

void Check(bool Condition) {
  if (!Condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 20) return 0;
  TShape A = Read(Data), B = Read(Data + 10);
  if (A.Sphere != B.Sphere) B.Sphere = A.Sphere;  // boxes with boxes, spheres with spheres
  const auto ShapeA = A.Sphere ? SupportShapeSphere(A.Ball) : SupportShapeBox(A.Box);
  const auto ShapeB = B.Sphere ? SupportShapeSphere(B.Ball) : SupportShapeBox(B.Box);
  const double dx = B.Ball.Center.X - A.Ball.Center.X, dy = B.Ball.Center.Y - A.Ball.Center.Y,
               dz = B.Ball.Center.Z - A.Ball.Center.Z;
  const double Overlap = A.Sphere ? A.Ball.Radius + B.Ball.Radius - std::sqrt(dx * dx + dy * dy + dz * dz)
                                  : BoxOverlap(A.Box, B.Box);
  const bool Intersect = MPRIntersect(ShapeA, ShapeB);
  TVector3 PA, PB, N;
  float Depth;
  const bool Penetrate = MPRPenetration(ShapeA, ShapeB, PA, PB, N, Depth);
  const double Band = 0.01;
  if (Overlap < -Band) {
    Check(!Intersect && !Penetrate);
    return 0;
  }
  if (Overlap < Band) return 0;  // touching: either answer
  Check(Intersect && Penetrate);
  Check(std::isfinite(N.X) && std::isfinite(N.Y) && std::isfinite(N.Z) && std::isfinite(Depth));
  Check(std::isfinite(PA.X) && std::isfinite(PB.X));
  Check(std::fabs(Vector3Length(N) - 1.0f) < 1e-3f);
  Check(Depth >= Overlap - Band);
  // A moved along the normal by the depth and a bit is clear of B.
  const TVector3 Shift = Vector3Scale(N, Depth + 0.05f);
  if (A.Sphere) {
    TSphere Moved = A.Ball;
    Moved.Center = Vector3Add(Moved.Center, Shift);
    Check(!MPRIntersect(SupportShapeSphere(Moved), ShapeB));
  } else {
    TOBB Moved = A.Box;
    Moved.Center = Vector3Add(Moved.Center, Shift);
    Check(BoxOverlap(Moved, B.Box) < Band);
  }
  return 0;
}
