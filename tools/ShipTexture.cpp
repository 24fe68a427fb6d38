// The racer's paint: every texel of the atlas is traced back to the point of
// the hull it covers (by rasterising the triangles in texture space), and the
// livery is a function of that 3D point and its normal. Stripes, panel lines
// and decals therefore run on across chart borders, and their widths are in
// model units whatever a chart's scale. Edges are antialiased over one texel.
//
// Albedo: a pearl-white livery (so an instance colour tints it cleanly) over
// graphite and carbon structure, orange accents, race numbers, panel lines,
// vents, glass and heat-tinted metal, darkened by the baked occlusion.
// Glow: the engines' insides, the pods' exhaust caps, the hover emitters
// underneath and the navigation lights; black everywhere else. The albedo's
// alpha says how much of each texel glows (255 minus the glow's brightest
// channel), so that the main pass shows the lights sharp in their own colour.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "tools/ShipDesign.h"

namespace ship {
namespace {

struct TColor {
  double R = 0, G = 0, B = 0;
};
TColor operator*(const TColor& c, double s) { return {c.R * s, c.G * s, c.B * s}; }
TColor operator+(const TColor& a, const TColor& b) { return {a.R + b.R, a.G + b.G, a.B + b.B}; }
TColor Mix(const TColor& a, const TColor& b, double t) {
  t = std::clamp(t, 0.0, 1.0);
  return a * (1 - t) + b * t;
}

const TColor Pearl{0.90, 0.91, 0.93};
const TColor Graphite{0.17, 0.18, 0.20};
const TColor Carbon{0.075, 0.08, 0.09};
const TColor Orange{1.00, 0.43, 0.06};
const TColor Cyan{0.25, 0.80, 1.00};
const TColor Titanium{0.56, 0.57, 0.60};
const TColor Black{0, 0, 0};

double Smooth(double Edge0, double Edge1, double x) {
  const double t = std::clamp((x - Edge0) / (Edge1 - Edge0), 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

// ---- Noise ----------------------------------------------------------------------

uint32_t Hash(int32_t x, int32_t y, int32_t z) {
  uint32_t h = uint32_t(x) * 0x8DA6B343u ^ uint32_t(y) * 0xD8163841u ^ uint32_t(z) * 0xCB1AB31Fu;
  h ^= h >> 13;
  h *= 0x5BD1E995u;
  return h ^ (h >> 15);
}

double Lattice(int32_t x, int32_t y, int32_t z) { return (Hash(x, y, z) & 0xFFFF) / 65535.0; }

// Smooth value noise in [0, 1] at a 3D point.
double Noise(const TVec3& p) {
  const double fx = std::floor(p.X), fy = std::floor(p.Y), fz = std::floor(p.Z);
  const int32_t x = int32_t(fx), y = int32_t(fy), z = int32_t(fz);
  auto Fade = [](double t) { return t * t * (3 - 2 * t); };
  const double u = Fade(p.X - fx), v = Fade(p.Y - fy), w = Fade(p.Z - fz);
  double Sum = 0;
  for (int k = 0; k < 8; ++k) {
    const int dx = k & 1, dy = (k >> 1) & 1, dz = (k >> 2) & 1;
    Sum += Lattice(x + dx, y + dy, z + dz) * (dx ? u : 1 - u) * (dy ? v : 1 - v) * (dz ? w : 1 - w);
  }
  return Sum;
}

double Fractal(const TVec3& p) { return 0.5 * Noise(p) + 0.3 * Noise(p * 2.03) + 0.2 * Noise(p * 4.11); }

// ---- Race numbers ------------------------------------------------------------------

// Coverage of a digit drawn as slanted seven-segment strokes with rounded
// ends, in a cell 0.6 wide and 1 high (x right, y up).
double DigitCoverage(int Digit, double x, double y, double Pixel) {
  static const uint8_t Segments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};
  x -= 0.12 * y;  // italic slant
  const double w = 0.6, h = 1.0, t = 0.085;
  struct TStroke {
    double x0, y0, x1, y1;
  };
  const TStroke Strokes[7] = {
      {t, h - t, w - t, h - t}, {w - t, h - t, w - t, h / 2},  {w - t, h / 2, w - t, t}, {t, t, w - t, t},
      {t, h / 2, t, t},         {t, h - t, t, h / 2},          {t, h / 2, w - t, h / 2}};
  double Coverage = 0;
  for (int s = 0; s < 7; ++s) {
    if (!(Segments[Digit] >> s & 1)) continue;
    const TStroke& k = Strokes[s];
    const double dx = k.x1 - k.x0, dy = k.y1 - k.y0;
    const double l = std::clamp(((x - k.x0) * dx + (y - k.y0) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    const double d = std::hypot(x - (k.x0 + dx * l), y - (k.y0 + dy * l));
    Coverage = std::max(Coverage, 1 - Smooth(t - Pixel, t + Pixel, d));
  }
  return Coverage;
}

// ---- The painter -------------------------------------------------------------------

struct TTexel {
  int32_t Chart = -1;
  TVec3 Position, Normal;
  double Occlusion = 1;
};

struct TPainter {
  const TShipMesh& Mesh;
  double Pixel;  // model units per texel

  // Coverage of a band |d| < Width / 2, antialiased over one texel.
  double Band(double d, double Width) const { return 1 - Smooth(Width / 2 - Pixel / 2, Width / 2 + Pixel / 2, std::fabs(d)); }
  // Coverage of d < 0 (inside an outline given as a signed distance).
  double Inside(double d) const { return 1 - Smooth(-Pixel / 2, Pixel / 2, d); }

  // A rounded rectangle's signed distance in a 2D frame.
  static double RoundedBox(double x, double y, double HalfW, double HalfH, double Radius) {
    const double qx = std::fabs(x) - HalfW + Radius, qy = std::fabs(y) - HalfH + Radius;
    return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - Radius;
  }

  // Panel seams common to all painted skins: lines across the body at fixed
  // stations and a dark seam where two panels meet.
  double Seams(const TVec3& p, const TChart& Chart) const {
    double Line = 0;
    auto Across = [&](double z, double Width) { Line = std::max(Line, Band(p.Z - z, Width)); };
    switch (Chart.Surface) {
      case TSurface::Hull:
      case TSurface::Belly:
        for (double z : {-2.05, -0.02, 0.95, 1.90}) Across(z, 0.009);
        if (p.Z > -1.7 && p.Z < 2.45) Line = std::max(Line, Band(std::fabs(p.X) - 0.37, 0.008));
        break;
      case TSurface::Pod:
        for (double z : {-1.35, -0.25, 0.85, 1.75}) Across(z, 0.009);
        break;
      case TSurface::Wing: {
        const double Span = std::fabs(p.X);
        for (double s : {0.62, 0.90}) Line = std::max(Line, Band(Span - s, 0.008));
        break;
      }
      default:
        break;
    }
    return Line;
  }

  // A slight shade per panel, so the skin reads as separate plates: panels
  // are bounded by the seam stations along the body and split at the spine.
  static double PanelShade(const TVec3& p, const std::initializer_list<double>& Stations, int32_t Zone) {
    int32_t Panel = 0;
    for (double z : Stations) Panel += p.Z > z ? 1 : 0;
    return 1 + 0.035 * (Lattice(Panel, Zone, 17) * 2 - 1);
  }

  // A number roundel: white disc, orange ring, graphite "07"; Right and Up
  // span the decal as seen from outside.
  bool Roundel(const TVec3& p, const TVec3& Center, const TVec3& Right, const TVec3& Up, double Radius,
               TColor& Color) const {
    const TVec3 d = p - Center;
    const double x = Dot(d, Right), y = Dot(d, Up);
    const double r = std::hypot(x, y);
    if (r > Radius + Pixel) return false;
    TColor c = Mix(Color, Pearl, Inside(r - Radius));
    c = Mix(c, Orange, Band(r - Radius * 0.9, Radius * 0.09));
    const double Height = Radius * 1.05, Cell = Height * 0.6, Gap = Height * 0.12;
    const double Left = -(2 * Cell + Gap) / 2, Bottom = -Height / 2;
    const double Ink = std::max(DigitCoverage(0, (x - Left) / Height, (y - Bottom) / Height, Pixel / Height),
                                DigitCoverage(7, (x - Left - Cell - Gap) / Height, (y - Bottom) / Height, Pixel / Height));
    Color = Mix(c, Carbon, Ink);
    return true;
  }

  // Slanted vent slits in a rectangle of a 2D frame.
  double Vents(double x, double y, double HalfW, double HalfH, int Count) const {
    if (std::fabs(x) > HalfW + Pixel || std::fabs(y) > HalfH + Pixel) return 0;
    const double Pitch = 2 * HalfH / Count;
    const double k = (y + HalfH) / Pitch - std::floor((y + HalfH) / Pitch) - 0.5;
    return Inside(RoundedBox(x, 0, HalfW, HalfH, 0.01)) * Band(k * Pitch, Pitch * 0.5);
  }

  void Paint(const TTexel& Texel, TColor& Albedo, TColor& Glow) const {
    const TChart& Chart = Mesh.Charts[size_t(Texel.Chart)];
    const TVec3& p = Texel.Position;
    const TVec3& n = Texel.Normal;
    Glow = Black;
    const double Grime = Fractal(p * 6.0);
    TColor c;
    double SeamDepth = 0.55;

    switch (Chart.Surface) {
      case TSurface::Hull: {
        const double Chine = FuselageChineAt(p.Z);
        const double Ax = std::fabs(p.X);
        // Graphite skirt along the chine with an orange pinstripe above it.
        c = Mix(Pearl, Graphite, Inside(p.Y - (Chine + 0.055)));
        c = Mix(c, Orange, Band(p.Y - (Chine + 0.068), 0.012));
        // Centre stripe: nose to canopy, then a spine stripe to the tail.
        const double Taper = std::clamp((p.Z - FuselageNose) / 1.2, 0.0, 1.0);
        const double StripeHalf = p.Z < CanopyFront ? 0.03 + 0.07 * Taper : 0.065;
        if (p.Y > Chine + 0.08) {
          c = Mix(c, Carbon, Band(Ax - StripeHalf - 0.008, 0.01));
          c = Mix(c, Orange, Inside(Ax - StripeHalf));
          c = Mix(c, Pearl, Band(p.X, 0.018) * (p.Z > CanopyBack ? 1 : 0));
        }
        // Carbon nose tip behind a sharp chevron.
        const double Chevron = p.Z + 2.62 - 0.55 * Ax;
        c = Mix(c, Carbon, Inside(Chevron));
        c = Mix(c, Orange, Band(Chevron - 0.03, 0.02) * (p.Y > Chine + 0.02 ? 1 : 0));
        // Anti-glare frame around the canopy base.
        // Rear deck vents either side of the spine.
        for (double Side : {-1.0, 1.0}) {
          const double Vent = Vents(p.X - Side * 0.24, p.Z - 1.55, 0.07, 0.42, 7);
          c = Mix(c, Carbon, Vent * 0.9);
        }
        // Access hatches on the flanks.
        for (double Side : {-1.0, 1.0}) {
          const double h = RoundedBox(p.Z - 0.45, p.Y - (Chine + 0.14), 0.28, 0.05, 0.025);
          if (Side * p.X > 0.3) c = Mix(c, Carbon, Band(h, 0.007) * 0.8);
        }
        // Race number on the nose flanks.
        if (std::fabs(n.X) > 0.45) {
          const TVec3 Out{p.X > 0 ? 1.0 : -1.0, 0, 0};
          const TVec3 Right = Cross(Out * -1.0, TVec3{0, 1, 0});
          Roundel(p, TVec3{Out.X * 0.3, -0.07, -1.55}, Right, TVec3{0, 1, 0}, 0.09, c);
        }
        // Warning marks at the wing roots.
        for (double Side : {-1.0, 1.0}) {
          const double x = p.Z - 0.1, y = Side * p.X - 0.47;
          const double Tri = std::max({-y - 0.03, y - 0.03 - 0.0, std::fabs(x) * 1.7 + y - 0.03});
          if (n.Y > 0.3 && Side * p.X > 0) c = Mix(c, Orange, Inside(Tri) * 0.95);
        }
        // The pilot's name plate on the sill beside the canopy: a dark plate
        // with light lines of lettering.
        for (double Side : {-1.0, 1.0}) {
          const double x = p.Z + 1.05, y = Side * p.X - 0.31;
          const double Plate = RoundedBox(x, y, 0.20, 0.028, 0.008);
          if (n.Y > 0.2 && Side * p.X > 0 && Plate < Pixel) {
            c = Mix(c, Carbon, Inside(Plate));
            const double Letters = Band(std::fmod(x + 10, 0.034) - 0.017, 0.022) * Band(y, 0.018) *
                                   (x < 0.02 + 0.15 * Lattice(int32_t(std::floor((x + 10) / 0.034)), 3, 5) ? 1 : 0);
            c = Mix(c, Pearl, Letters * 0.85);
          }
        }
        c = c * PanelShade(p, {-2.05, -0.02, 0.95, 1.90}, p.X > 0.37 ? 1 : p.X < -0.37 ? 2 : 0);
        // Soot toward the tail, dust low down.
        c = c * (1 - 0.25 * Smooth(1.6, 2.55, p.Z) * Grime);
        break;
      }
      case TSurface::Belly: {
        const double Weave = (std::fmod(std::floor(p.X * 60) + std::floor(p.Z * 60), 2.0) == 0) ? 1.0 : 0.85;
        c = Carbon * (0.9 + 0.1 * Weave);
        // Hover emitters along the keel.
        const double Segment = std::fmod(p.Z + 10, 0.5) - 0.25;
        const double Emitter = Inside(RoundedBox(p.X, Segment, 0.05, 0.19, 0.03)) * (p.Z > -1.8 && p.Z < 2.0 ? 1 : 0);
        c = Mix(c, Cyan * 0.9, Emitter);
        Glow = Cyan * (0.85 * Emitter);
        c = Mix(c, Orange, Band(p.Y - (FuselageChineAt(p.Z) - 0.012), 0.01));
        break;
      }
      case TSurface::TailPlate: {
        const double Ax = std::fabs(p.X);
        c = Graphite * 0.8;
        // Hazard stripes on the outer parts of the plate.
        const double Stripe = std::fmod(p.X * 8 + p.Y * 8 + 100, 1.0);
        if (Ax > 0.5) c = Mix(Carbon, Orange, Smooth(0.45, 0.5, Stripe) - Smooth(0.95, 1.0, Stripe));
        // Soot rings around the nozzles.
        const double Ring = std::hypot(Ax - NozzleX, p.Y - NozzleY);
        c = c * (0.55 + 0.45 * Smooth(0.18, 0.32, Ring));
        // Central vent.
        c = Mix(c, Black, Vents(p.X, p.Y - 0.0, 0.06, 0.06, 4) * 0.8);
        // Red tail lights in the outer corners, seen by whoever follows.
        const double Light = Inside(RoundedBox(Ax - 0.52, p.Y + 0.115, 0.03, 0.022, 0.01));
        c = Mix(c, TColor{1.0, 0.12, 0.08}, Light);
        Glow = TColor{1.0, 0.12, 0.08} * Light;
        break;
      }
      case TSurface::Canopy: {
        // Tinted glass: dark at the sides, sky reflected on top, one sweeping highlight.
        const double Up = std::clamp(n.Y, 0.0, 1.0);
        c = Mix(TColor{0.015, 0.025, 0.05}, TColor{0.16, 0.26, 0.42}, std::pow(Up, 2.5));
        const double Streak = p.Z * 0.9 + p.X * 0.7 + 0.95;
        c = c + TColor{0.45, 0.55, 0.65} * (Band(Streak, 0.10) * 0.5 + Band(Streak - 0.16, 0.03) * 0.35) * Up;
        // Frame: the rim and a bow across the windscreen.
        const double Rim = p.Y - FuselageTopHeight(p.X, p.Z);
        c = Mix(c, Graphite, Inside(Rim - 0.035));
        c = Mix(c, Graphite, Band(p.Z + 1.28, 0.03));
        c = Mix(c, Orange, Band(Rim - 0.042, 0.008));
        SeamDepth = 1;
        break;
      }
      case TSurface::Pod: {
        const double Side = p.X > 0 ? 1 : -1;
        const double Lx = (p.X - Side * PodX) * Side;  // outward from the pod axis
        const double Ly = p.Y - PodY;
        const double Angle = std::atan2(Ly, Lx);   // 0 outward, +pi/2 up
        // White upper body, graphite lower half, orange pinstripe between.
        c = Mix(Graphite, Pearl, Smooth(-0.12 - 0.02, -0.12 + 0.02, Angle));
        c = Mix(c, Orange, Band(Angle + 0.12, 0.05));
        // Orange chevron band behind the intake.
        const double Chevron = p.Z - (-1.42) - 0.12 * std::fabs(Angle - 0.6);
        c = Mix(c, Orange, Band(Chevron, 0.10));
        c = Mix(c, Carbon, Band(Chevron - 0.065, 0.012));
        // A chequered band near the rear of the upper body, the racer's flag.
        if (Angle > -0.05 && p.Z > 1.9 && p.Z < 2.1) {
          const int32_t Column = int32_t(std::floor((Angle + 0.05) / 0.26));
          const int32_t Row = int32_t(std::floor((p.Z - 1.9) / 0.1));
          const double Edge = std::min({std::fabs(p.Z - 1.9), std::fabs(p.Z - 2.1)});
          if ((Column + Row) % 2 == 0) c = Mix(c, Carbon, Smooth(0, Pixel, Edge));
        }
        c = c * PanelShade(p, {-1.35, -0.25, 0.85, 1.75}, Side > 0 ? 3 : 4);
        // Number on the outer side.
        if (Lx > 0.12 && std::fabs(Ly) < 0.25) {
          const TVec3 Out{Side, 0, 0};
          const TVec3 Right = Cross(Out * -1.0, TVec3{0, 1, 0});
          Roundel(p, TVec3{Side * (PodX + 0.26), PodY + 0.01, 0.25}, Right, TVec3{0, 1, 0}, 0.16, c);
        }
        // Hover emitters underneath.
        const double Down = std::fabs(Angle + 3.14159265358979 / 2);
        const double Segment = std::fmod(p.Z + 10, 0.6) - 0.3;
        const double Emitter = Inside(RoundedBox(Down * 0.2, Segment, 0.05, 0.22, 0.03)) * (p.Z > -1.1 && p.Z < 1.9 ? 1 : 0);
        c = Mix(c, Cyan * 0.9, Emitter);
        Glow = Cyan * (0.85 * Emitter);
        // Navigation light at the outer front: red left, green right.
        const double Light = Inside(std::hypot(p.Z + 1.62, Angle * 0.25) - 0.035);
        const TColor Nav = Side > 0 ? TColor{0.2, 1.0, 0.35} : TColor{1.0, 0.15, 0.1};
        c = Mix(c, Nav, Light);
        Glow = Glow + Nav * Light;
        c = c * (1 - 0.2 * Smooth(1.2, 2.3, p.Z) * Grime);
        break;
      }
      case TSurface::Intake: {
        const double Side = p.X > 0 ? 1 : -1;
        const double Lx = (p.X - Side * PodX), Ly = (p.Y - PodY) / PodFlatten;
        const double r = std::hypot(Lx, Ly);
        c = Graphite * 0.6;
        if (p.Z < PodFront + 0.12) {
          // The spinner: a white swirl on a dark cone, as on a jet's fan hub.
          const double Swirl = std::fmod(std::atan2(Ly, Lx) / (2 * 3.14159265358979) + r * 4 + 10, 0.5);
          c = Mix(Carbon, Pearl, Band(Swirl - 0.25, 0.12) * Smooth(0.01, 0.03, r));
        } else {
          // Fan blades seen through the intake wall.
          const double Blades = std::fmod(std::atan2(Ly, Lx) / (2 * 3.14159265358979) * 18 + 100, 1.0);
          c = Mix(Carbon, Graphite, Band(Blades - 0.5, 0.3));
        }
        SeamDepth = 1;
        break;
      }
      case TSurface::Wing: {
        const bool Top = n.Y > 0;
        c = Top ? Pearl : Graphite;
        if (Top) {
          // Orange trailing band and a dark arrow pointing forward.
          const double Span = std::fabs(p.X);
          const double Trailing = 1.85 + (1.55 - 1.85) * std::clamp((Span - 0.35) / 0.8, 0.0, 1.0);
          c = Mix(c, Orange, Inside(Trailing - 0.32 - p.Z));
          c = Mix(c, Carbon, Band(Trailing - 0.36 - p.Z, 0.012));
          const double Arrow = std::max(std::fabs(p.Z - 0.55) - 0.16, std::fabs(Span - 0.76 - (p.Z - 0.55) * 0.0) * 2.2 + (p.Z - 0.55) - 0.1);
          c = Mix(c, Graphite, Inside(Arrow) * 0.85);
        }
        // Metal leading edge.
        const double Leading = -0.45 + (-0.10 + 0.45) * std::clamp((std::fabs(p.X) - 0.35) / 0.8, 0.0, 1.0);
        c = Mix(c, Titanium, Inside(p.Z - Leading - 0.06));
        break;
      }
      case TSurface::Fin: {
        const bool Canard = p.Z < 0;
        if (Canard) {
          c = Mix(Orange, Carbon, Inside(p.Z + 2.30 - 0.1 * std::fabs(p.X)));
        } else {
          // White fin, orange top band, dark outline, strobe at the tip.
          c = Mix(Pearl, Orange, Smooth(0.30, 0.31, p.Y));
          c = Mix(c, Carbon, Band(p.Y - 0.295, 0.012));
          c = Mix(c, Graphite, Inside(p.Y - 0.05));
          const double Strobe = Inside(std::hypot(p.Z - 2.36, p.Y - 0.47) - 0.03);
          c = Mix(c, TColor{1, 1, 1}, Strobe);
          Glow = TColor{0.9, 0.95, 1.0} * Strobe;
          // A small flag-like block of stripes.
          const double Block = RoundedBox(p.Z - 1.75, p.Y - 0.17, 0.14, 0.05, 0.01);
          c = Mix(c, Carbon, Inside(Block) * (0.4 + 0.6 * Band(std::fmod(p.Y * 60 + 100, 1.0) - 0.5, 0.5)));
        }
        break;
      }
      case TSurface::Metal: {
        // Brushed titanium, heat-tinted toward the nozzle ends (straw, then blue).
        const double Brush = 0.92 + 0.08 * Noise(TVec3{p.X * 3, p.Y * 3, p.Z * 140});
        c = Titanium * Brush;
        if (p.Z > 2.3) {
          const double Heat = Smooth(2.45, NozzleBack, p.Z);
          c = Mix(c, TColor{0.62, 0.50, 0.28}, Heat * 0.7);
          c = Mix(c, TColor{0.30, 0.33, 0.55}, Smooth(2.62, NozzleBack, p.Z) * 0.8);
        }
        break;
      }
      case TSurface::NozzleGlow: {
        const double Ax = std::fabs(p.X);
        const double r = std::hypot(Ax - NozzleX, p.Y - NozzleY);
        const TColor Hot = Mix(TColor{0.35, 0.55, 1.0}, TColor{0.85, 0.95, 1.0}, Smooth(0.12, 0.0, r));
        c = Hot;
        Glow = Hot;
        SeamDepth = 1;
        break;
      }
      case TSurface::PodGlow: {
        const double Side = p.X > 0 ? 1 : -1;
        const double r = std::hypot(p.X - Side * PodX, (p.Y - PodY) / PodFlatten);
        const double Core = 1 - Smooth(0.145, 0.155, r);
        const double Rings = 0.9 + 0.1 * std::cos(r * 120);
        c = Mix(Titanium * 0.7, Mix(TColor{0.3, 0.55, 1.0}, TColor{0.8, 0.92, 1.0}, Smooth(0.14, 0.0, r)) * Rings, Core);
        Glow = Mix(TColor{0.3, 0.55, 1.0}, TColor{0.8, 0.92, 1.0}, Smooth(0.14, 0.0, r)) * (Rings * Core);
        SeamDepth = 1;
        break;
      }
    }

    c = c * (1 - (1 - SeamDepth) * Seams(p, Chart));
    // Occlusion darkens the paint; light sources keep their own brightness.
    const double Occlusion = 0.35 + 0.65 * Texel.Occlusion;
    Albedo = c * Occlusion + Glow * (1 - Occlusion);
  }
};

// ---- Texture-space rasterisation ---------------------------------------------------

uint8_t Byte(double v) { return uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)); }

}  // namespace

TShipImages PaintShip(const TShipMesh& Mesh) {
  const int32_t Size = Mesh.AtlasSize;
  std::vector<TTexel> Texels(size_t(Size) * size_t(Size));
  std::vector<float> Coverage(Texels.size(), -1e30f);  // how far inside its triangle a texel centre lies

  // Every texel whose centre lies within one texel of a triangle takes the
  // triangle's point nearest to it; the deepest-inside triangle wins.
  for (const TTriangle& Tri : Mesh.Triangles) {
    double x[3], y[3];
    for (int k = 0; k < 3; ++k) {
      x[k] = Tri.Corner[k].U * Size;
      y[k] = Tri.Corner[k].V * Size;
    }
    const double Area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
    if (std::fabs(Area) < 1e-12) continue;
    const int32_t x0 = std::max(0, int32_t(std::floor(std::min({x[0], x[1], x[2]}) - 1)));
    const int32_t x1 = std::min(Size - 1, int32_t(std::ceil(std::max({x[0], x[1], x[2]}) + 1)));
    const int32_t y0 = std::max(0, int32_t(std::floor(std::min({y[0], y[1], y[2]}) - 1)));
    const int32_t y1 = std::min(Size - 1, int32_t(std::ceil(std::max({y[0], y[1], y[2]}) + 1)));
    for (int32_t py = y0; py <= y1; ++py)
      for (int32_t px = x0; px <= x1; ++px) {
        const double cx = px + 0.5, cy = py + 0.5;
        double w[3];
        double Depth = 1e30;  // smallest signed distance to an edge, in texels
        for (int k = 0; k < 3; ++k) {
          const int a = (k + 1) % 3, b = (k + 2) % 3;
          const double e = ((x[b] - x[a]) * (cy - y[a]) - (cx - x[a]) * (y[b] - y[a])) / Area;
          w[k] = e;
          const double EdgeLength = std::hypot(x[b] - x[a], y[b] - y[a]);
          Depth = std::min(Depth, e * std::fabs(Area) / std::max(EdgeLength, 1e-9));
        }
        if (Depth < -1.0) continue;
        const size_t i = size_t(py) * size_t(Size) + size_t(px);
        if (Depth <= Coverage[i]) continue;
        Coverage[i] = float(Depth);
        // Clamp to the triangle so points outside it stay on the surface.
        double s = 0;
        for (double& v : w) s += (v = std::max(v, 0.0));
        for (double& v : w) v /= s;
        TTexel& t = Texels[i];
        t.Chart = Tri.Chart;
        t.Position = Tri.Corner[0].Position * w[0] + Tri.Corner[1].Position * w[1] + Tri.Corner[2].Position * w[2];
        t.Normal = Normalize(Tri.Corner[0].Normal * w[0] + Tri.Corner[1].Normal * w[1] + Tri.Corner[2].Normal * w[2]);
        t.Occlusion = Tri.Corner[0].Occlusion * w[0] + Tri.Corner[1].Occlusion * w[1] + Tri.Corner[2].Occlusion * w[2];
      }
  }

  TShipImages Images;
  Images.Size = Size;
  Images.Albedo.assign(Texels.size() * 4, 0);
  Images.Glow.assign(Texels.size() * 4, 0);
  std::vector<uint8_t> Filled(Texels.size(), 0);
  const TPainter Painter{Mesh, 1.0 / Mesh.TexelsPerUnit};
  for (size_t i = 0; i < Texels.size(); ++i) {
    if (Texels[i].Chart < 0) continue;
    TColor Albedo, Glow;
    Painter.Paint(Texels[i], Albedo, Glow);
    const uint8_t a[4] = {Byte(Albedo.R), Byte(Albedo.G), Byte(Albedo.B), 255};
    const uint8_t g[4] = {Byte(Glow.R), Byte(Glow.G), Byte(Glow.B), 255};
    std::memcpy(&Images.Albedo[i * 4], a, 4);
    std::memcpy(&Images.Glow[i * 4], g, 4);
    Filled[i] = 1;
  }

  // Grow every chart outward into the gaps, so filtering and the smaller mip
  // levels never pull in the background.
  for (int Pass = 0; Pass < 8; ++Pass) {
    std::vector<uint8_t> Next = Filled;
    for (int32_t y = 0; y < Size; ++y)
      for (int32_t x = 0; x < Size; ++x) {
        const size_t i = size_t(y) * size_t(Size) + size_t(x);
        if (Filled[i]) continue;
        int Sum[2][3] = {{0, 0, 0}, {0, 0, 0}}, n = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int32_t nx = x + dx, ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= Size || ny >= Size) continue;
            const size_t j = size_t(ny) * size_t(Size) + size_t(nx);
            if (!Filled[j]) continue;
            for (int c = 0; c < 3; ++c) {
              Sum[0][c] += Images.Albedo[j * 4 + size_t(c)];
              Sum[1][c] += Images.Glow[j * 4 + size_t(c)];
            }
            ++n;
          }
        if (n == 0) continue;
        for (int c = 0; c < 3; ++c) {
          Images.Albedo[i * 4 + size_t(c)] = uint8_t((Sum[0][c] + n / 2) / n);
          Images.Glow[i * 4 + size_t(c)] = uint8_t((Sum[1][c] + n / 2) / n);
        }
        Images.Albedo[i * 4 + 3] = Images.Glow[i * 4 + 3] = 255;
        Next[i] = 1;
      }
    Filled.swap(Next);
  }
  // What stays empty is far from every chart: mid grey and no glow.
  for (size_t i = 0; i < Texels.size(); ++i)
    if (!Filled[i]) {
      const uint8_t a[4] = {128, 128, 128, 255}, g[4] = {0, 0, 0, 255};
      std::memcpy(&Images.Albedo[i * 4], a, 4);
      std::memcpy(&Images.Glow[i * 4], g, 4);
    }
  // The share of each texel that glows, for the main pass.
  for (size_t i = 0; i < Texels.size(); ++i)
    Images.Albedo[i * 4 + 3] = uint8_t(255 - std::max({Images.Glow[i * 4], Images.Glow[i * 4 + 1], Images.Glow[i * 4 + 2]}));
  return Images;
}

}  // namespace ship
