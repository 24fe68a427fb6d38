#include "tools/track/TrackTerrain.h"

#include <cmath>

#include "tools/track/TrackNoise.h"
#include "tools/track/TrackParallel.h"

namespace track {

namespace {

constexpr double CoreCell = 10.0;        // grid spacing around the course
constexpr double CoreMargin = 260.0;     // fine grid reaches this far beyond the course
constexpr double MaxCell = 110.0;        // coarsest grid spacing, near the edge
constexpr double Growth = 1.13;          // spacing growth per grid line outside the core
constexpr double Extent = 3300.0;        // the grid reaches this far from the centre
constexpr double RimRadius = 2550.0;     // the giant crater's rim
constexpr double CraterArea = 900.0;     // small craters are scattered this far beyond the course

// Grid lines from Lo to Hi: CoreCell apart inside [CoreLo, CoreHi], growing
// outside it up to MaxCell.
std::vector<double> GridLines(double CoreLo, double CoreHi, double Lo, double Hi) {
  std::vector<double> Below, Lines;
  double x = CoreLo, d = CoreCell;
  while (x > Lo) {
    d = std::min(d * Growth, MaxCell);
    x -= d;
    Below.push_back(x);
  }
  for (auto it = Below.rbegin(); it != Below.rend(); ++it) Lines.push_back(*it);
  const int n = int(std::ceil((CoreHi - CoreLo) / CoreCell));
  for (int i = 0; i <= n; ++i) Lines.push_back(CoreLo + i * CoreCell);
  x = Lines.back();
  d = CoreCell;
  while (x < Hi) {
    d = std::min(d * Growth, MaxCell);
    x += d;
    Lines.push_back(x);
  }
  return Lines;
}

} // namespace

TrackTerrain::TrackTerrain(const TrackLayout& L, uint64_t S) : Layout(L), Seed(S) {
  const Box3 b = Layout.Bounds();
  CenterX = (b.Min.x + b.Max.x) * 0.5;
  CenterZ = (b.Min.z + b.Max.z) * 0.5;
  PlaceCraters();
  BuildGrid();
}

void TrackTerrain::PlaceCraters() {
  const Box3 b = Layout.Bounds();
  CraterX0 = b.Min.x - CraterArea - 300;
  CraterZ0 = b.Min.z - CraterArea - 300;
  CraterW = int((b.Max.x + CraterArea + 300 - CraterX0) / CraterCell) + 1;
  CraterH = int((b.Max.z + CraterArea + 300 - CraterZ0) / CraterCell) + 1;
  CraterGrid.assign(size_t(CraterW) * size_t(CraterH), {});
  Rng R(Seed ^ 0xC4A7E45ull);
  const double MinR = 4.0, MaxR = 240.0;
  const int Count = 2200;
  for (int i = 0; i < Count; ++i) {
    Crater c;
    c.X = R.Uniform(b.Min.x - CraterArea, b.Max.x + CraterArea);
    c.Z = R.Uniform(b.Min.z - CraterArea, b.Max.z + CraterArea);
    // Size distribution N(>r) ~ r^-2: many small craters, few large ones.
    const double u = R.Uniform();
    c.Radius = MinR / std::sqrt(1 - u * (1 - (MinR / MaxR) * (MinR / MaxR)));
    c.Depth = c.Radius * R.Uniform(0.14, 0.22);
    c.Rim = c.Radius * R.Uniform(0.03, 0.06);
    c.Fresh = R.Uniform() < 0.25 ? R.Uniform(0.5, 1.0) : 0.0;
    const int id = int(Craters.size());
    Craters.push_back(c);
    // A crater reaches 3 radii (its ejecta and rim tail).
    const double Reach = c.Radius * 3;
    const int x0 = std::max(0, int((c.X - Reach - CraterX0) / CraterCell));
    const int x1 = std::min(CraterW - 1, int((c.X + Reach - CraterX0) / CraterCell));
    const int z0 = std::max(0, int((c.Z - Reach - CraterZ0) / CraterCell));
    const int z1 = std::min(CraterH - 1, int((c.Z + Reach - CraterZ0) / CraterCell));
    for (int z = z0; z <= z1; ++z)
      for (int x = x0; x <= x1; ++x) CraterGrid[size_t(z) * size_t(CraterW) + size_t(x)].push_back(id);
  }
}

double TrackTerrain::CraterSum(double X, double Z, double* Ejecta) const {
  double h = 0, e = 0;
  const int cx = int(std::floor((X - CraterX0) / CraterCell)), cz = int(std::floor((Z - CraterZ0) / CraterCell));
  if (cx >= 0 && cz >= 0 && cx < CraterW && cz < CraterH) {
    for (int id : CraterGrid[size_t(cz) * size_t(CraterW) + size_t(cx)]) {
      const Crater& c = Craters[size_t(id)];
      const double dx = X - c.X, dz = Z - c.Z;
      if (dx * dx + dz * dz >= 9 * c.Radius * c.Radius) continue;
      const double rho = std::sqrt(dx * dx + dz * dz) / c.Radius;
      double v;
      if (rho < 1) {
        v = c.Rim - c.Depth * (1 - rho * rho);
        // Large craters have flat floors.
        if (c.Radius > 50) v = std::max(v, c.Rim - c.Depth * 0.72);
      } else {
        v = c.Rim / (rho * rho * rho);
      }
      // Fade the rim tail out at 3 radii.
      v *= 1 - SmoothStep(2.2, 3.0, rho);
      h += v;
      if (c.Fresh > 0) {
        // Bright rays of ejecta around fresh craters.
        const double a = std::atan2(Z - c.Z, X - c.X);
        const double Rays = 0.5 + 0.5 * std::cos(a * 9 + c.Radius) * std::cos(a * 5 - c.X);
        e += c.Fresh * (rho < 1 ? 0.5 : (1 - SmoothStep(1, 3, rho)) * (0.4 + 0.6 * Rays));
      }
    }
  }
  if (Ejecta) *Ejecta = e;
  return h;
}

double TrackTerrain::Natural(double X, double Z) const {
  // Rolling ground.
  double h = 11.0 * Fbm(X, Z, Seed ^ 0x1001, 5, 1.0 / 520.0, 0.5);
  h += 2.0 * Fbm(X, Z, Seed ^ 0x1002, 3, 1.0 / 60.0, 0.5);
  h += CraterSum(X, Z, nullptr);
  // Wrinkle ridges: long, low, winding crests across the basin floor.
  const double Wrinkle = RidgedFbm(X + 0.35 * Z, Z - 0.2 * X, Seed ^ 0x1006, 3, 1.0 / 1700.0, 0.45);
  h += 34.0 * SmoothStep(0.55, 0.95, Wrinkle);
  // The giant crater: a terraced rim of ridged mountains around the basin.
  const double dx = (X - CenterX) / 1.0, dz = (Z - CenterZ) / 1.18;
  const double r = std::hypot(dx, dz);
  const double Wobble = 160.0 * Fbm(X, Z, Seed ^ 0x1003, 3, 1.0 / 1400.0);
  const double rr = r + Wobble;
  const double Rim = std::exp(-((rr - RimRadius) / 520.0) * ((rr - RimRadius) / 520.0));
  const double Inside = SmoothStep(RimRadius - 1100, RimRadius, rr);
  const double Ridges = RidgedFbm(X, Z, Seed ^ 0x1004, 6, 1.0 / 900.0, 0.5);
  h += Inside * (40.0 + 60.0 * Fbm(X, Z, Seed ^ 0x1005, 3, 1.0 / 700.0));
  h += Rim * (260.0 + 320.0 * Ridges);
  return h;
}

double TrackTerrain::Height(double X, double Z) const {
  const double n = Natural(X, Z);
  const TrackLayout::PlanQuery q = Layout.Nearest(X, Z);
  if (q.Distance >= Inner + Band) return n;
  const TrackFrame f = Layout.At(q.S);
  const double u = Clamp(q.Lateral, -TrackLayout::HalfWidth, TrackLayout::HalfWidth);
  const double RoadY = f.Center.y + u * f.Right.y;
  if (q.Distance <= Inner) return RoadY - 1.6;
  const double t = SmoothStep(Inner, Inner + Band, q.Distance);
  return Mix(RoadY - 0.8, n, t);
}

double TrackTerrain::Albedo(double X, double Z) const {
  double e = 0;
  CraterSum(X, Z, &e);
  double a = 0.9 + 0.12 * Fbm(X, Z, Seed ^ 0x2001, 4, 1.0 / 380.0);
  // Darker plains of old lava in broad patches.
  a -= 0.18 * SmoothStep(0.1, 0.45, Fbm(X, Z, Seed ^ 0x2002, 3, 1.0 / 1600.0));
  a += 0.22 * std::min(e, 1.0);
  return Clamp(a, 0.55, 1.15);
}

void TrackTerrain::BuildGrid() {
  const Box3 b = Layout.Bounds();
  Xs = GridLines(b.Min.x - CoreMargin, b.Max.x + CoreMargin, CenterX - Extent, CenterX + Extent);
  Zs = GridLines(b.Min.z - CoreMargin, b.Max.z + CoreMargin, CenterZ - Extent * 1.18, CenterZ + Extent * 1.18);
  Heights.assign(Xs.size() * Zs.size(), 0.0);
  ParallelFor(int(Zs.size()), [&](int j) {
    for (size_t i = 0; i < Xs.size(); ++i) Heights[size_t(j) * Xs.size() + i] = Height(Xs[i], Zs[size_t(j)]);
  });
}

} // namespace track
