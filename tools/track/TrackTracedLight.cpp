// The light model with the track's own shadows: the analytic sky, bounce and
// lamps of TSimpleTrackLight, with the sun and the sky blocked by rays traced
// against the mesh.
#include <cmath>
#include <cstdint>

#include "tools/track/TrackLighting.h"
#include "tools/track/TrackRayTracer.h"

namespace track {

namespace {

// Rays start this far off the surface, so that a surface never hides itself.
constexpr double SurfaceOffset = 0.05;
// Far enough to leave the landscape from any point of it.
constexpr double SunReach = 4000.0;


// A number from a point's coordinates, to turn each texel's ray pattern
// differently (deterministically) so that the few rays do not band.
uint32_t PointHash(const Vec3& P) {
  uint32_t h = 2166136261u;
  for (int a = 0; a < 3; ++a) {
    const auto q = static_cast<int64_t>(std::floor(P[a] * 64.0));
    h = (h ^ static_cast<uint32_t>(q)) * 16777619u;
    h = (h ^ static_cast<uint32_t>(q >> 32)) * 16777619u;
  }
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h;
}

// Any unit vector at right angles to N.
Vec3 Perpendicular(const Vec3& N) {
  return Normalize(std::fabs(N.x) < 0.6 ? Cross(N, Vec3{1, 0, 0}) : Cross(N, Vec3{0, 1, 0}));
}

}  // namespace

TTracedTrackLight::TTracedTrackLight(const TrackLayout& Layout, const TrackRayTracer& Tracer)
    : TSimpleTrackLight(Layout), Tracer(Tracer) {}

double TTracedTrackLight::SunVisibility(const Vec3& P, const Vec3& N) const {
  const Vec3 Sun = SunDirection();
  if (Dot(N, Sun) <= 0) return 0.0;
  return Tracer.Occluded(P + N * SurfaceOffset, Sun, SunReach) ? 0.0 : 1.0;
}

bool TTracedTrackLight::Buried(const Vec3& P) const {
  double t = 0;
  Vec3 Normal;
  return Tracer.ClosestHit(P, Vec3{0, 1, 0}, SunReach, t, Normal) && Normal.y > 0;
}

Vec3 TTracedTrackLight::Unburied(const Vec3& P) const {
  Vec3 Q = P;
  // Up through every surface that faces up (a few at most: a road on an
  // embankment over the ground).
  for (int Step = 0; Step < 8; ++Step) {
    double t = 0;
    Vec3 Normal;
    if (!Tracer.ClosestHit(Q, Vec3{0, 1, 0}, SunReach, t, Normal) || Normal.y <= 0) return Q;
    Q = Q + Vec3{0, t + 0.5, 0};
  }
  return Q;
}

double TTracedTrackLight::SkyVisibility(const Vec3& P, const Vec3& N) const {
  // Under the roof the lamps take the sky's part (and no ray is needed).
  if (UnderRoof(P, nullptr)) return 1.0;
  // SkyRays cosine-weighted directions around N (a spiral over the disc,
  // lifted onto the hemisphere), turned per point.
  const uint32_t h = PointHash(P);
  const double Turn = double(h & 0xFFFF) / 65536.0 * 2 * Pi;
  const double Shift = double(h >> 16) / 65536.0;
  const Vec3 T = Perpendicular(N), B = Cross(N, T);
  int Up = 0, Open = 0;
  for (int i = 0; i < SkyRays; ++i) {
    const double r = std::sqrt((i + Shift) / SkyRays);
    const double a = Turn + i * 2.399963229728653;  // the golden angle
    const double x = r * std::cos(a), y = r * std::sin(a);
    const Vec3 D = T * x + B * y + N * std::sqrt(std::max(0.0, 1 - r * r));
    if (D.y <= 0.05) continue;  // rays going down see the ground, not the sky
    ++Up;
    if (!Tracer.Occluded(P + N * SurfaceOffset, D, SkyReach)) ++Open;
  }
  return Up == 0 ? 1.0 : double(Open) / Up;
}

Color TTracedTrackLight::Irradiance(const Vec3& P, const Vec3& N, Vec3& Dominant) const {
  if (UnderRoof(P, nullptr)) return TSimpleTrackLight::Irradiance(P, N, Dominant);
  return IrradianceWithSky(P, N, SkyVisibility(P, N), Dominant);
}

Color TTracedTrackLight::IrradianceWithSky(const Vec3& P, const Vec3& N, double Visible, Vec3& Dominant) const {
  if (UnderRoof(P, nullptr)) return TSimpleTrackLight::Irradiance(P, N, Dominant);
  // The upper hemisphere's share: the sky where it is open, the bounce of
  // the surfaces that hide it elsewhere (as Radiance has it); the lower
  // hemisphere's share: the bounce.
  const double Upper = 0.5 + 0.5 * N.y, Lower = 0.5 - 0.5 * N.y;
  const double Sky = Upper * Visible, Bounce = Upper * (1 - Visible) + Lower;
  const auto Luma = [](const Color& c) { return 0.3 * c.r + 0.59 * c.g + 0.11 * c.b; };
  const Vec3 d = Vec3{0, 1, 0} * (Sky * Luma(SkyFill()) + Upper * (1 - Visible) * Luma(GroundBounce())) -
                 Vec3{0, 1, 0} * (Lower * Luma(GroundBounce())) + N * 1e-3;
  Dominant = Normalize(d);
  return {SkyFill().r * Sky + GroundBounce().r * Bounce, SkyFill().g * Sky + GroundBounce().g * Bounce,
          SkyFill().b * Sky + GroundBounce().b * Bounce, 1};
}

Color TTracedTrackLight::Radiance(const Vec3& P, const Vec3& D) const {
  if (UnderRoof(P, nullptr)) return TSimpleTrackLight::Radiance(P, D);
  // The sky where the way up is open; otherwise surfaces lit about as the
  // bounce says.
  if (D.y >= 0 && !Tracer.Occluded(P, D, SkyReach)) return SkyFill() * (1.0 / Pi);
  return GroundBounce() * (1.0 / Pi);
}

void TTracedTrackLight::Directional(const Vec3& P, Color& Ambient, Color& Diffuse, Vec3& Direction) const {
  if (UnderRoof(P, nullptr)) {
    TSimpleTrackLight::Directional(P, Ambient, Diffuse, Direction);
    return;
  }
  // The sky and the bounce as an even ambient; the sun as the directional
  // light, as far as it reaches this point.
  const double Visible = Tracer.Occluded(P, SunDirection(), 4000.0) ? 0.0 : 1.0;
  Ambient = (SkyFill() + GroundBounce()) * 0.5;
  Diffuse = SunColor() * Visible;
  Direction = SunDirection();
}

}  // namespace track
