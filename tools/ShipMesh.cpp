// The racer's shape: every piece is a parametric patch P(a, b) on the unit
// square, tessellated into a grid. Within a patch the normals are smooth (from
// the patch's own derivatives); where two patches meet the edge is creased,
// so the chines, wing edges, lips and caps stay sharp.
//
// Every patch is written so that dP/da x dP/db points out of the body; the
// triangles then wind counter-clockwise seen from outside, and the texture's
// U runs along a, V along b without mirroring anywhere.
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <numeric>
#include <tuple>

#include "tools/ShipDesign.h"

namespace ship {

double Dot(const TVec3& a, const TVec3& b) { return a.X * b.X + a.Y * b.Y + a.Z * b.Z; }
TVec3 Cross(const TVec3& a, const TVec3& b) {
  return {a.Y * b.Z - a.Z * b.Y, a.Z * b.X - a.X * b.Z, a.X * b.Y - a.Y * b.X};
}
double Length(const TVec3& a) { return std::sqrt(Dot(a, a)); }
TVec3 Normalize(const TVec3& a) {
  const double l = Length(a);
  return l > 1e-300 ? a * (1.0 / l) : TVec3{0, 0, 0};
}

namespace {

constexpr double Pi = 3.14159265358979323846;

// ---- Profiles: smooth monotone curves through keys ---------------------------

// Piecewise cubic Hermite through (x, y) keys with Fritsch-Carlson slopes, so
// the curve never overshoots its keys (a bulge in a hull line would show).
class TProfile {
public:
  TProfile(std::vector<double> Xs, std::vector<double> Ys) : X(std::move(Xs)), Y(std::move(Ys)) {
    const size_t n = X.size();
    std::vector<double> Delta(n - 1);
    for (size_t i = 0; i + 1 < n; ++i) Delta[i] = (Y[i + 1] - Y[i]) / (X[i + 1] - X[i]);
    M.assign(n, 0);
    M[0] = Delta[0];
    M[n - 1] = Delta[n - 2];
    for (size_t i = 1; i + 1 < n; ++i) M[i] = Delta[i - 1] * Delta[i] <= 0 ? 0 : (Delta[i - 1] + Delta[i]) / 2;
    for (size_t i = 0; i + 1 < n; ++i) {
      if (Delta[i] == 0) {
        M[i] = M[i + 1] = 0;
        continue;
      }
      const double a = M[i] / Delta[i], b = M[i + 1] / Delta[i];
      const double s = a * a + b * b;
      if (s > 9) {
        const double t = 3 / std::sqrt(s);
        M[i] = t * a * Delta[i];
        M[i + 1] = t * b * Delta[i];
      }
    }
  }
  double operator()(double x) const {
    if (x <= X.front()) return Y.front();
    if (x >= X.back()) return Y.back();
    const size_t i = size_t(std::upper_bound(X.begin(), X.end(), x) - X.begin()) - 1;
    const double h = X[i + 1] - X[i], t = (x - X[i]) / h;
    const double t2 = t * t, t3 = t2 * t;
    return (2 * t3 - 3 * t2 + 1) * Y[i] + (t3 - 2 * t2 + t) * h * M[i] + (-2 * t3 + 3 * t2) * Y[i + 1] +
           (t3 - t2) * h * M[i + 1];
  }

private:
  std::vector<double> X, Y, M;
};

// Superellipse helpers: signed |c|^(2/n), for rounder (n < 2) or boxier (n > 2)
// sections than an ellipse.
double SuperCos(double Angle, double n) {
  const double c = std::cos(Angle);
  return (c < 0 ? -1 : 1) * std::pow(std::fabs(c), 2 / n);
}
double SuperSin(double Angle, double n) {
  const double s = std::sin(Angle);
  return (s < 0 ? -1 : 1) * std::pow(std::fabs(s), 2 / n);
}

// ---- The design ----------------------------------------------------------------

// Fuselage stations from the nose tip to the tail plate: half width, crown
// height, chine height (the widest line, where the creased edge runs) and keel.
const std::vector<double> FuselageZ = {-3.05, -2.80, -2.40, -1.90, -1.30, -0.60, 0.20, 1.00, 1.80, 2.55};
const TProfile FuselageHalfWidth(FuselageZ, {0.000, 0.090, 0.200, 0.310, 0.410, 0.490, 0.545, 0.575, 0.580, 0.560});
const TProfile FuselageCrown(FuselageZ, {-0.115, -0.045, 0.030, 0.110, 0.170, 0.205, 0.215, 0.200, 0.160, 0.095});
const TProfile FuselageChine(FuselageZ, {-0.115, -0.140, -0.160, -0.170, -0.175, -0.175, -0.170, -0.165, -0.160, -0.150});
const TProfile FuselageKeel(FuselageZ, {-0.115, -0.185, -0.245, -0.295, -0.330, -0.350, -0.355, -0.350, -0.340, -0.325});
constexpr double CrownRoundness = 2.6, KeelRoundness = 3.6;

// z of fuselage station b in [0, 1]; stations crowd toward the nose, where the
// outline bends most.
double FuselageStation(double b) { return FuselageNose + (FuselageTail - FuselageNose) * (0.55 * b + 0.45 * b * b); }

TVec3 FuselageTop(double a, double z) {
  // a = 0 right chine, 0.5 crown, 1 left chine.
  const double w = FuselageHalfWidth(z), c = FuselageChine(z), t = FuselageCrown(z);
  return {w * SuperCos(Pi * a, CrownRoundness), c + (t - c) * SuperSin(Pi * a, CrownRoundness), z};
}

TVec3 FuselageBottom(double a, double z) {
  // a = 0 left chine, 0.5 keel, 1 right chine.
  const double w = FuselageHalfWidth(z), c = FuselageChine(z), k = FuselageKeel(z);
  return {-w * SuperCos(Pi * a, KeelRoundness), c - (c - k) * SuperSin(Pi * a, KeelRoundness), z};
}

}  // namespace

double FuselageHalfWidthAt(double z) { return FuselageHalfWidth(z); }
double FuselageChineAt(double z) { return FuselageChine(z); }

double FuselageTopHeight(double x, double z) {
  const double w = FuselageHalfWidth(z);
  if (w <= 0) return FuselageCrown(z);
  const double r = std::min(std::fabs(x) / w, 1.0);
  const double CosAngle = std::pow(r, CrownRoundness / 2);
  const double SinAngle = std::sqrt(std::max(0.0, 1 - CosAngle * CosAngle));
  const double c = FuselageChine(z), t = FuselageCrown(z);
  return c + (t - c) * std::pow(SinAngle, 2 / CrownRoundness);
}

namespace {

// Canopy: a teardrop bubble on the crown, its rim sunk just below the hull.
TVec3 CanopySurface(double a, double b) {
  const double z = CanopyFront + (CanopyBack - CanopyFront) * b;
  // Peak a little ahead of the middle: a long sloping windscreen in front, a
  // shorter fairing behind.
  const double g = std::sin(Pi * std::pow(b, 0.87));
  const double HalfWidth = 0.27 * std::pow(std::max(g, 0.0), 0.45);
  const double Height = 0.25 * std::pow(std::max(g, 0.0), 0.75);
  const double x = HalfWidth * SuperCos(Pi * a, 2.3);
  return {x, FuselageTopHeight(x, z) - 0.015 + Height * SuperSin(Pi * a, 2.3), z};
}

// Side pods (right one; the left is its mirror image): engine nacelles with
// a forward intake and a glowing exhaust cap.
constexpr double PodRoundness = 2.3;
const TProfile PodRadius({-1.90, -1.72, -1.30, -0.40, 0.60, 1.50, 2.00, 2.30},
                         {0.200, 0.228, 0.255, 0.268, 0.265, 0.245, 0.222, 0.205});
}  // namespace

double PodRadiusAt(double z) { return PodRadius(z); }

namespace {

// The loop starts on the inner underside, where its seam is least seen.
constexpr double PodSeamAngle = 1.3 * Pi;

TVec3 PodRing(double a, double z, double Radius) {
  const double Angle = PodSeamAngle + 2 * Pi * a;
  return {PodX + Radius * SuperCos(Angle, PodRoundness), PodY + Radius * PodFlatten * SuperSin(Angle, PodRoundness), z};
}

// Revolved pieces around an axis parallel to Z through (cx, cy): b walks the
// (radius, z) profile, a the angle.
struct TRevolve {
  double CenterX, CenterY;
  std::vector<double> Radius, Z;  // profile keys, b spread evenly over them
  double Flatten = 1;
  TVec3 operator()(double a, double b) const {
    const double f = b * double(Radius.size() - 1);
    const size_t i = std::min(size_t(f), Radius.size() - 2);
    const double t = f - double(i);
    const double r = Radius[i] + (Radius[i + 1] - Radius[i]) * t;
    const double z = Z[i] + (Z[i + 1] - Z[i]) * t;
    const double Angle = 2 * Pi * a;
    return {CenterX + r * std::cos(Angle), CenterY + r * Flatten * std::sin(Angle), z};
  }
};

// Symmetric aerofoil (NACA 4-digit thickness, closed trailing edge): half
// thickness at chord fraction x for a thickness ratio t.
double AerofoilThickness(double x, double t) {
  x = std::clamp(x, 0.0, 1.0);
  return 5 * t * (0.2969 * std::sqrt(x) - 0.1260 * x - 0.3516 * x * x + 0.2843 * x * x * x - 0.1036 * x * x * x * x);
}

// A loop around an aerofoil section: a in [0, 0.5) runs along the negative
// side from the trailing to the leading edge, [0.5, 1] along the positive
// side back to the trailing edge; cosine spacing crowds both edges.
void AerofoilLoop(double a, double& Chord, double& Side) {
  if (a < 0.5) {
    Chord = (1 + std::cos(Pi * a / 0.5)) / 2;
    Side = -1;
  } else {
    Chord = (1 - std::cos(Pi * (a - 0.5) / 0.5)) / 2;
    Side = 1;
  }
}

// A wing spanning along +X (root b = 0 to tip b = 1), thickness along Y.
struct TWing {
  double RootX, TipX, RootY, TipY, RootLeading, RootTrailing, TipLeading, TipTrailing, Thickness;
  TVec3 operator()(double a, double b) const {
    double Chord, Side;
    AerofoilLoop(a, Chord, Side);
    const double Leading = RootLeading + (TipLeading - RootLeading) * b;
    const double Trailing = RootTrailing + (TipTrailing - RootTrailing) * b;
    const double Length = Trailing - Leading;
    return {RootX + (TipX - RootX) * b, RootY + (TipY - RootY) * b + Side * AerofoilThickness(Chord, Thickness) * Length,
            Leading + Chord * Length};
  }
};

// A fin standing on the right pod, spanning up (b) and leaning outward;
// thickness along X, the outer side first.
struct TFin {
  double BaseX, RootY, TipY, Cant, RootLeading, RootTrailing, TipLeading, TipTrailing, Thickness;
  TVec3 operator()(double a, double b) const {
    double Chord, Side;
    AerofoilLoop(a, Chord, Side);
    const double Leading = RootLeading + (TipLeading - RootLeading) * b;
    const double Trailing = RootTrailing + (TipTrailing - RootTrailing) * b;
    const double Length = Trailing - Leading;
    const double y = RootY + (TipY - RootY) * b;
    return {BaseX + (y - RootY) * std::tan(Cant) - Side * AerofoilThickness(Chord, Thickness) * Length, y,
            Leading + Chord * Length};
  }
};

// ---- Patches ---------------------------------------------------------------------

enum class TUnwrap {
  Arc,    // U: arc length around from the middle of each ring; V: distance along
  Planar, // U, V: the position on two axes
};

struct TPatch {
  TPatch(std::string Object, TSurface Surface, int32_t Side, std::function<TVec3(double, double)> Position,
         int32_t Columns, int32_t Rows, TUnwrap Unwrap = TUnwrap::Arc, TVec3 AxisV = {})
      : Object(std::move(Object)), Surface(Surface), Side(Side), Position(std::move(Position)), Columns(Columns),
        Rows(Rows), Unwrap(Unwrap), AxisV(AxisV) {}
  std::string Object;
  TSurface Surface;
  int32_t Side = 0;
  std::function<TVec3(double, double)> Position;
  int32_t Columns = 8, Rows = 8;  // cells along a and b
  TUnwrap Unwrap = TUnwrap::Arc;
  // Planar: V follows this direction across the patch; U completes a frame
  // with the patch's normal so that normal x U = V (no mirroring).
  TVec3 AxisV;
};

// The mirror image across x = 0; a is reversed so the patch still faces out.
TPatch Mirrored(TPatch Patch, const std::string& Object) {
  const auto Source = Patch.Position;
  Patch.Position = [Source](double a, double b) {
    TVec3 p = Source(1 - a, b);
    p.X = -p.X;
    return p;
  };
  Patch.Object = Object;
  Patch.Side = -Patch.Side;
  Patch.AxisV.X = -Patch.AxisV.X;
  return Patch;
}

// A flat cap closing a loop: the centre of the loop (b = 1) to its rim (b = 0).
TPatch Cap(const std::string& Object, TSurface Surface, int32_t Side, std::function<TVec3(double)> Rim,
           int32_t Columns, const TVec3& AxisV) {
  TVec3 Center;
  for (int i = 0; i < Columns; ++i) Center = Center + Rim(double(i) / Columns);
  Center = Center * (1.0 / Columns);
  TPatch Patch{Object, Surface, Side, [Rim, Center](double a, double b) { return Rim(a) + (Center - Rim(a)) * b; },
               Columns, 1, TUnwrap::Planar, AxisV};
  return Patch;
}

std::vector<TPatch> ShipPatches() {
  std::vector<TPatch> Patches;
  auto Add = [&](TPatch Patch) { Patches.push_back(std::move(Patch)); };
  auto AddPair = [&](TPatch Right, const std::string& Name) {
    Right.Object = Name + "_right";
    Right.Side = 1;
    Add(Mirrored(Right, Name + "_left"));
    Add(std::move(Right));
  };

  // Fuselage: crown and belly meet at the creased chine.
  Add({"fuselage", TSurface::Hull, 0, [](double a, double b) { return FuselageTop(a, FuselageStation(b)); }, 20, 30});
  Add({"fuselage", TSurface::Belly, 0, [](double a, double b) { return FuselageBottom(a, FuselageStation(b)); }, 10, 30});
  // Tail plate: the rear outline, crown then belly, closed toward its middle.
  Add(Cap("fuselage", TSurface::TailPlate, 0,
          [](double a) {
            return a < 0.5 ? FuselageTop(a / 0.5, FuselageTail) : FuselageBottom((a - 0.5) / 0.5, FuselageTail);
          },
          32, {0, 1, 0}));

  Add({"canopy", TSurface::Canopy, 0, CanopySurface, 14, 14});

  // Pods: outer skin, intake lip, intake wall, fan spinner, exhaust cap.
  TPatch PodSkin{"pod", TSurface::Pod, 1,
                 [](double a, double b) {
                   const double z = PodFront + (PodBack - PodFront) * b;
                   return PodRing(a, z, PodRadius(z));
                 },
                 18, 20};
  AddPair(PodSkin, "pod");
  auto PodRingRevolve = [](std::vector<double> Radius, std::vector<double> Z) {
    return [Radius, Z](double a, double b) {
      const double f = b * double(Radius.size() - 1);
      const size_t i = std::min(size_t(f), Radius.size() - 2);
      const double t = f - double(i);
      return PodRing(a, Z[i] + (Z[i + 1] - Z[i]) * t, Radius[i] + (Radius[i + 1] - Radius[i]) * t);
    };
  };
  AddPair({"pod", TSurface::Metal, 1, PodRingRevolve({0.175, 0.200}, {PodFront, PodFront}), 18, 1}, "pod");
  AddPair({"pod", TSurface::Intake, 1, PodRingRevolve({0.160, 0.175}, {PodFront + 0.20, PodFront}), 18, 1}, "pod");
  AddPair({"pod", TSurface::Intake, 1, PodRingRevolve({0.0, 0.160}, {PodFront + 0.10, PodFront + 0.20}), 18, 2}, "pod");
  AddPair(Cap("pod", TSurface::PodGlow, 1, [](double a) { return PodRing(a, PodBack, PodRadius(PodBack)); }, 18,
              {0, 1, 0}),
          "pod");

  // Wings from the fuselage into the pods (both ends sunk, no caps needed).
  AddPair({"wing", TSurface::Wing, 1, TWing{0.35, 1.15, -0.12, -0.16, -0.45, 1.85, -0.10, 1.55, 0.055}, 22, 5},
          "wing");
  // Canards on the nose.
  const TWing Canard{0.15, 0.64, -0.165, -0.10, -2.38, -1.86, -2.06, -1.80, 0.06};
  AddPair({"canard", TSurface::Fin, 1, Canard, 14, 3}, "canard");
  AddPair(Cap("canard", TSurface::Fin, 1, [Canard](double a) { return Canard(a, 1); }, 14, {0, 0, 1}),
          "canard");
  // Fins on the pods, leaning outward.
  const TFin Fin{PodX, -0.03, 0.50, 14 * Pi / 180, 0.95, 2.20, 1.85, 2.42, 0.075};
  AddPair({"fin", TSurface::Fin, 1, Fin, 18, 4}, "fin");
  AddPair(Cap("fin", TSurface::Fin, 1, [Fin](double a) { return Fin(a, 1); }, 18, {0, 0, 1}), "fin");

  // Engine nozzles: shell, lip, inner wall and the glowing cone inside.
  AddPair({"nozzle", TSurface::Metal, 1, TRevolve{NozzleX, NozzleY, {0.180, 0.178, 0.186}, {2.42, 2.62, NozzleBack}}, 16, 3},
          "nozzle");
  AddPair({"nozzle", TSurface::Metal, 1, TRevolve{NozzleX, NozzleY, {0.186, 0.158}, {NozzleBack, NozzleBack}}, 16, 1}, "nozzle");
  AddPair({"nozzle", TSurface::NozzleGlow, 1, TRevolve{NozzleX, NozzleY, {0.158, 0.130}, {NozzleBack, 2.56}}, 16, 1},
          "nozzle");
  AddPair({"nozzle", TSurface::NozzleGlow, 1, TRevolve{NozzleX, NozzleY, {0.130, 0.0}, {2.56, 2.60}}, 16, 2},
          "nozzle");
  return Patches;
}

// ---- Tessellation ------------------------------------------------------------------

struct TGridVertex {
  TVec3 Position, Normal, Tangent;
  double S = 0, T = 0;  // chart coordinates before packing, model units
};

// Normal and tangent from the patch's own derivatives. Where the patch
// collapses to a point (a tip or a cap's centre) the derivatives vanish, and
// the frame is taken a little way into the patch.
void Frame(const TPatch& Patch, double a, double b, TVec3& Normal, TVec3& Tangent) {
  const double h = 1e-4;
  for (double Step = 0; Step < 0.05; Step = Step == 0 ? 1e-3 : Step * 2) {
    const double pb = std::clamp(b + (b < 0.5 ? Step : -Step), 0.0, 1.0);
    const double a0 = std::max(a - h, 0.0), a1 = std::min(a + h, 1.0);
    const double b0 = std::max(pb - h, 0.0), b1 = std::min(pb + h, 1.0);
    const TVec3 Pa = (Patch.Position(a1, pb) - Patch.Position(a0, pb)) * (1 / (a1 - a0));
    const TVec3 Pb = (Patch.Position(a, b1) - Patch.Position(a, b0)) * (1 / (b1 - b0));
    const TVec3 n = Cross(Pa, Pb);
    if (Length(n) > 1e-9 * std::max(1.0, Length(Pa) * Length(Pb))) {
      Normal = Normalize(n);
      Tangent = Normalize(Pa - Normal * Dot(Normal, Pa));
      return;
    }
  }
  Normal = {0, 1, 0};
  Tangent = {1, 0, 0};
}

struct TTessellated {
  std::vector<TGridVertex> Grid;  // (Rows + 1) x (Columns + 1), row by row
  double Width = 0, Height = 0;   // chart size in model units
};

TTessellated Tessellate(const TPatch& Patch) {
  TTessellated Result;
  const int32_t nc = Patch.Columns, nr = Patch.Rows;
  Result.Grid.resize(size_t(nr + 1) * size_t(nc + 1));
  auto At = [&](int32_t Column, int32_t Row) -> TGridVertex& {
    return Result.Grid[size_t(Row) * size_t(nc + 1) + size_t(Column)];
  };
  for (int32_t r = 0; r <= nr; ++r)
    for (int32_t c = 0; c <= nc; ++c) {
      TGridVertex& v = At(c, r);
      const double a = double(c) / nc, b = double(r) / nr;
      v.Position = Patch.Position(a, b);
      Frame(Patch, a, b, v.Normal, v.Tangent);
    }

  if (Patch.Unwrap == TUnwrap::Planar) {
    TVec3 Average;
    for (const TGridVertex& v : Result.Grid) Average = Average + v.Normal;
    Average = Normalize(Average);
    const TVec3 AxisV = Normalize(Patch.AxisV - Average * Dot(Average, Patch.AxisV));
    const TVec3 AxisU = Cross(AxisV, Average);
    for (TGridVertex& v : Result.Grid) v.Tangent = Normalize(AxisU - v.Normal * Dot(v.Normal, AxisU));
    double MinS = 1e30, MaxS = -1e30, MinT = 1e30, MaxT = -1e30;
    for (TGridVertex& v : Result.Grid) {
      v.S = Dot(v.Position, AxisU);
      v.T = Dot(v.Position, AxisV);
      MinS = std::min(MinS, v.S), MaxS = std::max(MaxS, v.S);
      MinT = std::min(MinT, v.T), MaxT = std::max(MaxT, v.T);
    }
    for (TGridVertex& v : Result.Grid) v.S -= MinS, v.T -= MinT;
    Result.Width = MaxS - MinS;
    Result.Height = MaxT - MinT;
    return Result;
  }

  // Arc unwrap: U is the arc length around each ring measured from its middle
  // column, so every ring keeps its true length and the texel density stays
  // even; V is the distance along the middle column.
  const int32_t Middle = nc / 2;
  double Along = 0, Widest = 0;
  std::vector<double> Offsets(size_t(nr + 1));
  for (int32_t r = 0; r <= nr; ++r) {
    if (r > 0) Along += Length(At(Middle, r).Position - At(Middle, r - 1).Position);
    std::vector<double> Arc(size_t(nc + 1), 0);
    for (int32_t c = 1; c <= nc; ++c)
      Arc[size_t(c)] = Arc[size_t(c - 1)] + Length(At(c, r).Position - At(c - 1, r).Position);
    for (int32_t c = 0; c <= nc; ++c) {
      At(c, r).S = Arc[size_t(c)] - Arc[size_t(Middle)];
      At(c, r).T = Along;
    }
    Widest = std::max({Widest, -At(0, r).S, At(nc, r).S});
  }
  for (TGridVertex& v : Result.Grid) v.S += Widest;
  Result.Width = 2 * Widest;
  Result.Height = Along;
  return Result;
}

// ---- Atlas packing -----------------------------------------------------------------

constexpr int32_t ChartGap = 6;  // texels between charts, room for mip levels

// Skyline packing, largest charts first, each in the orientation and place
// that keeps the skyline lowest; false when they do not fit.
bool Pack(std::vector<TChart>& Charts, int32_t Size, double Density) {
  std::vector<size_t> Order(Charts.size());
  std::iota(Order.begin(), Order.end(), 0);
  auto Pixels = [&](double Units) { return std::max(2, int32_t(std::ceil(Units * Density))) + ChartGap; };
  std::stable_sort(Order.begin(), Order.end(), [&](size_t a, size_t b) {
    return std::max(Charts[a].Width, Charts[a].Height) > std::max(Charts[b].Width, Charts[b].Height);
  });
  std::vector<int32_t> Skyline(size_t(Size), ChartGap);  // first free row of every column
  for (size_t i : Order) {
    TChart& Chart = Charts[i];
    int32_t BestTop = Size + 1, BestX = 0;
    bool BestRotated = false;
    for (bool Rotated : {false, true}) {
      const int32_t w = Pixels(Rotated ? Chart.Height : Chart.Width);
      const int32_t h = Pixels(Rotated ? Chart.Width : Chart.Height);
      for (int32_t x = ChartGap; x + w <= Size; ++x) {
        const int32_t y = *std::max_element(Skyline.begin() + x, Skyline.begin() + x + w);
        if (y + h < BestTop) BestTop = y + h, BestX = x, BestRotated = Rotated;
      }
    }
    if (BestTop > Size) return false;
    Chart.Rotated = BestRotated;
    const int32_t w = Pixels(BestRotated ? Chart.Height : Chart.Width);
    Chart.PixelWidth = w - ChartGap;
    Chart.PixelHeight = Pixels(BestRotated ? Chart.Width : Chart.Height) - ChartGap;
    Chart.X = BestX;
    Chart.Y = BestTop - Chart.PixelHeight - ChartGap;
    std::fill(Skyline.begin() + BestX, Skyline.begin() + BestX + w, BestTop);
  }
  return true;
}

double PackAtlas(std::vector<TChart>& Charts, int32_t Size) {
  double Low = 1, High = 4096;
  for (int i = 0; i < 40; ++i) {
    const double Mid = (Low + High) / 2;
    (Pack(Charts, Size, Mid) ? Low : High) = Mid;
  }
  Pack(Charts, Size, Low);
  return Low;
}

// ---- Ambient occlusion ---------------------------------------------------------------

// A bounding-volume hierarchy over the triangles for occlusion rays.
class TRayTree {
public:
  explicit TRayTree(const std::vector<TTriangle>& Triangles) : Source(Triangles) {
    Order.resize(Triangles.size());
    std::iota(Order.begin(), Order.end(), 0);
    if (!Order.empty()) Build(0, Order.size());
  }

  // True when the ray from Origin along Direction hits a triangle closer than MaxDistance.
  bool Occluded(const TVec3& Origin, const TVec3& Direction, double MaxDistance) const {
    if (Nodes.empty()) return false;
    const TVec3 Inverse{1 / Direction.X, 1 / Direction.Y, 1 / Direction.Z};
    size_t Stack[64];
    size_t Top = 0;
    Stack[Top++] = 0;
    while (Top > 0) {
      const TNode& Node = Nodes[Stack[--Top]];
      if (!HitsBox(Node, Origin, Inverse, MaxDistance)) continue;
      if (Node.Count > 0) {
        for (size_t i = Node.First; i < Node.First + Node.Count; ++i)
          if (HitsTriangle(Source[Order[i]], Origin, Direction, MaxDistance)) return true;
      } else {
        Stack[Top++] = Node.First;
        Stack[Top++] = Node.First + 1;
      }
    }
    return false;
  }

private:
  struct TNode {
    TVec3 Min, Max;
    size_t First = 0, Count = 0;  // leaf: triangles [First, First + Count); inner: children First, First + 1
  };

  void Build(size_t Begin, size_t End) {
    std::vector<std::pair<size_t, size_t>> Work{{Begin, End}};
    std::vector<size_t> NodeOf{0};
    Nodes.push_back({});
    for (size_t w = 0; w < Work.size(); ++w) {
      const auto [b, e] = Work[w];
      TNode& Node = Nodes[NodeOf[w]];
      Node.Min = {1e30, 1e30, 1e30};
      Node.Max = {-1e30, -1e30, -1e30};
      for (size_t i = b; i < e; ++i)
        for (const TCorner& c : Source[Order[i]].Corner) {
          Node.Min = {std::min(Node.Min.X, c.Position.X), std::min(Node.Min.Y, c.Position.Y),
                      std::min(Node.Min.Z, c.Position.Z)};
          Node.Max = {std::max(Node.Max.X, c.Position.X), std::max(Node.Max.Y, c.Position.Y),
                      std::max(Node.Max.Z, c.Position.Z)};
        }
      if (e - b <= 4) {
        Node.First = b;
        Node.Count = e - b;
        continue;
      }
      const TVec3 Extent = Node.Max - Node.Min;
      const int Axis = Extent.X > Extent.Y && Extent.X > Extent.Z ? 0 : Extent.Y > Extent.Z ? 1 : 2;
      auto Key = [&](size_t t) {
        const TTriangle& Tri = Source[t];
        const TVec3 c = Tri.Corner[0].Position + Tri.Corner[1].Position + Tri.Corner[2].Position;
        return Axis == 0 ? c.X : Axis == 1 ? c.Y : c.Z;
      };
      const size_t Mid = (b + e) / 2;
      std::nth_element(Order.begin() + std::ptrdiff_t(b), Order.begin() + std::ptrdiff_t(Mid),
                       Order.begin() + std::ptrdiff_t(e), [&](size_t x, size_t y) { return Key(x) < Key(y); });
      const size_t Child = Nodes.size();
      Nodes[NodeOf[w]].First = Child;
      Nodes[NodeOf[w]].Count = 0;
      Nodes.push_back({});
      Nodes.push_back({});
      Work.push_back({b, Mid});
      NodeOf.push_back(Child);
      Work.push_back({Mid, e});
      NodeOf.push_back(Child + 1);
    }
  }

  static bool HitsBox(const TNode& Node, const TVec3& o, const TVec3& inv, double MaxDistance) {
    double t0 = 0, t1 = MaxDistance;
    const double Lo[3] = {Node.Min.X, Node.Min.Y, Node.Min.Z}, Hi[3] = {Node.Max.X, Node.Max.Y, Node.Max.Z};
    const double O[3] = {o.X, o.Y, o.Z}, I[3] = {inv.X, inv.Y, inv.Z};
    for (int a = 0; a < 3; ++a) {
      double n = (Lo[a] - O[a]) * I[a], f = (Hi[a] - O[a]) * I[a];
      if (n > f) std::swap(n, f);
      t0 = std::max(t0, n);
      t1 = std::min(t1, f);
      if (t0 > t1) return false;
    }
    return true;
  }

  static bool HitsTriangle(const TTriangle& Tri, const TVec3& o, const TVec3& d, double MaxDistance) {
    const TVec3 e1 = Tri.Corner[1].Position - Tri.Corner[0].Position;
    const TVec3 e2 = Tri.Corner[2].Position - Tri.Corner[0].Position;
    const TVec3 p = Cross(d, e2);
    const double Det = Dot(e1, p);
    if (std::fabs(Det) < 1e-14) return false;
    const double Inv = 1 / Det;
    const TVec3 s = o - Tri.Corner[0].Position;
    const double u = Dot(s, p) * Inv;
    if (u < 0 || u > 1) return false;
    const TVec3 q = Cross(s, e1);
    const double v = Dot(d, q) * Inv;
    if (v < 0 || u + v > 1) return false;
    const double t = Dot(e2, q) * Inv;
    return t > 1e-6 && t < MaxDistance;
  }

  const std::vector<TTriangle>& Source;
  std::vector<size_t> Order;
  std::vector<TNode> Nodes;
};

// Fraction of a cosine-weighted hemisphere of rays that escapes within
// Reach units. The directions are a fixed spiral, so the result is the same
// on every run.
double Occlusion(const TRayTree& Tree, const TVec3& Position, const TVec3& Normal, int32_t Rays, double Reach) {
  const TVec3 Helper = std::fabs(Normal.Y) < 0.9 ? TVec3{0, 1, 0} : TVec3{1, 0, 0};
  const TVec3 U = Normalize(Cross(Helper, Normal));
  const TVec3 V = Cross(Normal, U);
  const TVec3 Origin = Position + Normal * 2e-3;
  int32_t Open = 0;
  for (int32_t i = 0; i < Rays; ++i) {
    const double r = std::sqrt((i + 0.5) / Rays);
    const double Angle = i * 2.39996322972865332;  // golden angle
    const double x = r * std::cos(Angle), y = r * std::sin(Angle), z = std::sqrt(std::max(0.0, 1 - r * r));
    const TVec3 Direction = Normalize(U * x + V * y + Normal * z);
    if (!Tree.Occluded(Origin, Direction, Reach)) ++Open;
  }
  return double(Open) / Rays;
}

}  // namespace

TShipMesh BuildShipMesh(int32_t AtlasSize) {
  TShipMesh Mesh;
  Mesh.AtlasSize = AtlasSize;
  const std::vector<TPatch> Patches = ShipPatches();

  // Objects stay together in patch order, so each is one run of triangles.
  std::vector<TTessellated> Grids;
  for (const TPatch& Patch : Patches) {
    Grids.push_back(Tessellate(Patch));
    TChart Chart;
    Chart.Object = Patch.Object;
    Chart.Surface = Patch.Surface;
    Chart.Side = Patch.Side;
    Chart.Width = Grids.back().Width;
    Chart.Height = Grids.back().Height;
    Mesh.Charts.push_back(Chart);
  }
  Mesh.TexelsPerUnit = PackAtlas(Mesh.Charts, AtlasSize);

  std::vector<size_t> PatchOrder(Patches.size());
  std::iota(PatchOrder.begin(), PatchOrder.end(), 0);
  std::stable_sort(PatchOrder.begin(), PatchOrder.end(),
                   [&](size_t a, size_t b) { return Patches[a].Object < Patches[b].Object; });

  for (size_t p : PatchOrder) {
    const TPatch& Patch = Patches[p];
    const TTessellated& Grid = Grids[p];
    const TChart& Chart = Mesh.Charts[p];
    const int32_t nc = Patch.Columns, nr = Patch.Rows;
    std::vector<TCorner> Corners;
    for (const TGridVertex& v : Grid.Grid) {
      TCorner Out;
      Out.Position = v.Position;
      Out.Normal = v.Normal;
      // Chart content spans its pixel rectangle; U right, V down the image.
      const double s = Grid.Width > 0 ? v.S / Grid.Width : 0, t = Grid.Height > 0 ? v.T / Grid.Height : 0;
      Out.U = (Chart.X + (Chart.Rotated ? t : s) * Chart.PixelWidth) / AtlasSize;
      Out.V = (Chart.Y + (Chart.Rotated ? 1 - s : t) * Chart.PixelHeight) / AtlasSize;
      Corners.push_back(Out);
    }
    auto Index = [&](int32_t c, int32_t r) { return size_t(r) * size_t(nc + 1) + size_t(c); };
    std::vector<std::array<size_t, 3>> Cells;
    for (int32_t r = 0; r < nr; ++r)
      for (int32_t c = 0; c < nc; ++c) {
        Cells.push_back({Index(c, r), Index(c + 1, r), Index(c + 1, r + 1)});
        Cells.push_back({Index(c, r), Index(c + 1, r + 1), Index(c, r + 1)});
      }
    // Tangents: the direction in which U grows, from each triangle's texture
    // mapping, summed at its corners and made perpendicular to the normal.
    std::vector<TVec3> Tangents(Corners.size());
    for (const auto& t : Cells) {
      const TVec3 e1 = Corners[t[1]].Position - Corners[t[0]].Position;
      const TVec3 e2 = Corners[t[2]].Position - Corners[t[0]].Position;
      const double u1 = Corners[t[1]].U - Corners[t[0]].U, v1 = Corners[t[1]].V - Corners[t[0]].V;
      const double u2 = Corners[t[2]].U - Corners[t[0]].U, v2 = Corners[t[2]].V - Corners[t[0]].V;
      const double Det = u1 * v2 - u2 * v1;
      if (std::fabs(Det) < 1e-18) continue;
      const TVec3 Along = (e1 * v2 - e2 * v1) * (1 / Det);
      for (size_t k : t) Tangents[k] = Tangents[k] + Along;
    }
    for (size_t i = 0; i < Corners.size(); ++i) {
      const TVec3& n = Corners[i].Normal;
      TVec3 t = Tangents[i] - n * Dot(n, Tangents[i]);
      if (Length(t) < 1e-12) t = Grid.Grid[i].Tangent - n * Dot(n, Grid.Grid[i].Tangent);
      Corners[i].Tangent = Normalize(t);
    }
    for (const auto& t : Cells) {
      const TTriangle Tri{{Corners[t[0]], Corners[t[1]], Corners[t[2]]}, int32_t(p)};
      // Cells at a collapsed tip or cap centre leave one degenerate half.
      const TVec3 Area =
          Cross(Tri.Corner[1].Position - Tri.Corner[0].Position, Tri.Corner[2].Position - Tri.Corner[0].Position);
      if (Length(Area) > 1e-10) Mesh.Triangles.push_back(Tri);
    }
  }

  // Occlusion once per distinct corner (grid vertices repeat in up to six triangles).
  const TRayTree Tree(Mesh.Triangles);
  std::map<std::tuple<double, double, double, double, double, double>, double> Cache;
  for (TTriangle& Tri : Mesh.Triangles)
    for (TCorner& c : Tri.Corner) {
      const auto Key = std::make_tuple(c.Position.X, c.Position.Y, c.Position.Z, c.Normal.X, c.Normal.Y, c.Normal.Z);
      auto Found = Cache.find(Key);
      if (Found == Cache.end()) Found = Cache.emplace(Key, Occlusion(Tree, c.Position, c.Normal, 96, 0.8)).first;
      c.Occlusion = Found->second;
    }
  return Mesh;
}

}  // namespace ship
