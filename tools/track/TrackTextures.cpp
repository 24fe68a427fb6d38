#include "tools/track/TrackTextures.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "tools/track/TrackLighting.h"
#include "tools/track/TrackMath.h"
#include "tools/track/TrackNoise.h"
#include "tools/track/TrackParallel.h"

namespace track {

namespace {

// ---------------------------------------------------------------------------
// Drawing helpers

struct Texel2 {
  Color Albedo;
  Color Glow{0, 0, 0, 1};
};

// Fills an image and its glow image in one pass. An albedo image with four
// channels carries in its alpha how much of each texel glows (1 - the glow
// image's brightest channel): the main pass lets such texels shine in their
// own colour, sharp, whatever light falls on them.
void FillPair(Image& Albedo, Image* Glow, const std::function<Texel2(double U, double V, int X, int Y)>& Shade) {
  ParallelFor(Albedo.Height, [&](int y) {
    for (int x = 0; x < Albedo.Width; ++x) {
      Texel2 t = Shade((x + 0.5) / Albedo.Width, (y + 0.5) / Albedo.Height, x, y);
      t.Albedo.a = 1 - Saturate(std::max({t.Glow.r, t.Glow.g, t.Glow.b}));
      Albedo.Set(x, y, t.Albedo);
      if (Glow) Glow->Set(x, y, t.Glow);
    }
  });
}

// Tiling fractal noise on the unit square: Period cells across the tile.
double TileFbm(double U, double V, uint64_t Seed, int Period, int Octaves, double Gain = 0.5) {
  return Fbm(U, V, Seed, Octaves, Period, Gain, Period);
}

// Coverage of [A, B] at X, with edges softened over Soft (anti-aliasing).
double Band(double X, double A, double B, double Soft) {
  return SmoothStep(A - Soft, A + Soft, X) * (1 - SmoothStep(B - Soft, B + Soft, X));
}

// Distance of X to the nearest multiple of Period.
double PeriodicDistance(double X, double Period) {
  const double m = X - Period * std::floor(X / Period);
  return std::min(m, Period - m);
}

Color Grey(double v) { return {v, v, v, 1}; }
Color Tint(double v, double r, double g, double b) { return {v * r, v * g, v * b, 1}; }
Color Over(const Color& Under, const Color& Top, double Alpha) { return MixColor(Under, Top, Saturate(Alpha)); }

// Per-pixel hash in [0, 1).
double PixelHash(int X, int Y, uint64_t Seed) { return LatticeValue(X, Y, Seed); }

// ---------------------------------------------------------------------------
// Road: dark asphalt, white edge lines, red and white kerbs at the edges,
// dashed lane lines between four lanes. The edge and lane lines glow.

constexpr uint64_t RoadSeed = 0x70AD;

Color Asphalt(double U, double V, int X, int Y, uint64_t Seed) {
  double a = 0.27 + 0.04 * TileFbm(U, V, Seed ^ 1, 24, 6, 0.55) + 0.025 * TileFbm(U, V, Seed ^ 2, 4, 3);
  // Aggregate: scattered light and dark stones.
  const double h = PixelHash(X, Y, Seed ^ 3);
  if (h > 0.94) a += 0.10 * (h - 0.94) / 0.06;
  if (h < 0.06) a -= 0.05;
  // Darker patches of newer surface.
  const double Patch = CellularDistance(U, V, Seed ^ 4, 5);
  a -= 0.012 * (1 - SmoothStep(0.15, 0.45, Patch));
  return Tint(a, 0.96, 0.98, 1.03);
}

Texel2 RoadImage(double U, double V, int X, int Y, double Width, double Length, bool StartLine) {
  const double x = U * Width, y = V * Length;  // metres across and along
  const double px = Width / (StartLine ? 512 : 1024);  // anti-aliasing width
  Texel2 t;
  t.Albedo = Asphalt(U, V, X, Y, RoadSeed ^ (StartLine ? 7 : 0));
  const double Wear = SmoothStep(-0.45, 0.1, TileFbm(U, V, RoadSeed ^ 5, 32, 4));
  const Color Paint{0.90, 0.90, 0.86, 1};
  const double Edge = std::max(Band(x, 0.45, 0.75, px), Band(x, Width - 0.75, Width - 0.45, px));
  const double KerbBand = std::max(Band(x, -1, 0.35, px), Band(x, Width - 0.35, Width + 1, px));
  const bool KerbRed = int(std::floor(y / (34.0 / 32))) % 2 == 0;
  const Color Kerb = KerbRed ? Color{0.72, 0.10, 0.08, 1} : Color{0.86, 0.86, 0.84, 1};
  double Lane = 0;
  if (!StartLine) {
    for (int k = 1; k <= 3; ++k) {
      const double Centre = Width * k / 4;
      const double Along = y - 8.5 * std::floor(y / 8.5);
      Lane = std::max(Lane, Band(x, Centre - 0.11, Centre + 0.11, px) * Band(Along, 0.5, 4.5, Length / 1024));
    }
  } else {
    // Chequered line between the edge lines: 24 squares across, 4 along.
    if (x > 1.0 && x < Width - 1.0) {
      const int cx = int(std::floor((x - 1.0) / ((Width - 2.0) / 24))), cy = int(std::floor(V * 4));
      const bool White = (cx + cy) % 2 == 0;
      t.Albedo = Over(t.Albedo, White ? Color{0.92, 0.92, 0.90, 1} : Color{0.03, 0.03, 0.035, 1}, 0.92);
    }
  }
  t.Albedo = Over(t.Albedo, Kerb, KerbBand * (0.85 + 0.15 * Wear));
  t.Albedo = Over(t.Albedo, Paint, Edge * (0.75 + 0.25 * Wear));
  t.Albedo = Over(t.Albedo, Paint, Lane * (0.6 + 0.4 * Wear));
  t.Glow = Over(t.Glow, Color{0.10, 0.70, 1.00, 1}, Edge * 0.85);
  t.Glow = Over(t.Glow, Color{0.05, 0.30, 0.45, 1}, Lane);
  return t;
}

// ---------------------------------------------------------------------------
// Walls: concrete panels 2 m wide with seams and bolts, rain-free dust
// streaks, a hazard band at the foot, and two glowing cyan strips.

constexpr uint64_t WallSeed = 0x3A11;

Texel2 WallImage(double U, double V, int X, int Y) {
  const double x = U * 8, h = (1 - V) * 10;  // metres along, height above the road
  const double px = 8.0 / 1024;
  Texel2 t;
  double c = 0.44 + 0.05 * TileFbm(U, V, WallSeed ^ 1, 8, 6) + 0.03 * TileFbm(U, V, WallSeed ^ 2, 48, 3);
  // Dust streaks running down the panels.
  c -= 0.05 * SmoothStep(0.0, 0.6, TileFbm(U * 1.0, V * 0.125, WallSeed ^ 3, 32, 3));
  c += 0.03 * (PixelHash(X, Y, WallSeed ^ 4) - 0.5);
  // Seams: every 2 m along, every 2.5 m up.
  const double SeamX = PeriodicDistance(x, 2.0), SeamH = PeriodicDistance(h, 2.5);
  c *= 1 - 0.45 * (1 - SmoothStep(0.015, 0.035, SeamX)) - 0.35 * (1 - SmoothStep(0.015, 0.035, SeamH));
  // Bolts near the panel corners.
  const double Bolt = std::hypot(PeriodicDistance(x - 0.15, 2.0), PeriodicDistance(h - 0.15, 2.5));
  c += 0.10 * (1 - SmoothStep(0.02, 0.035, Bolt));
  t.Albedo = Tint(c, 1.0, 0.99, 0.97);
  // Hazard stripes along the foot.
  const double Foot = Band(h, -1, 0.8, px);
  const bool Yellow = PeriodicDistance(x + h, 0.8) < 0.2;
  t.Albedo = Over(t.Albedo, Yellow ? Color{0.85, 0.62, 0.05, 1} : Color{0.07, 0.07, 0.07, 1}, Foot * 0.95);
  // Light strips.
  const double Strip = std::max(Band(h, 0.95, 1.15, px), Band(h, 6.55, 6.75, px));
  t.Albedo = Over(t.Albedo, Color{0.70, 0.92, 1.00, 1}, Strip);
  t.Glow = Over(t.Glow, Color{0.10, 0.75, 1.00, 1}, Strip);
  return t;
}

// Chevron boards on the outside of tight bends: the wall (given) with a dark
// board of two glowing amber arrows pointing along +U (the direction of
// travel).
Texel2 ChevronImage(double U, double V, Texel2 t) {
  const double x = U * 8, h = (1 - V) * 10;
  const double px = 8.0 / 1024;
  const double Board = Band(h, 1.6, 6.2, px);
  const double Edge = Board * (1 - Band(h, 1.75, 6.05, px));
  t.Albedo = Over(t.Albedo, Color{0.05, 0.05, 0.06, 1}, Board);
  t.Albedo = Over(t.Albedo, Color{0.85, 0.85, 0.85, 1}, Edge);
  const double lx = x - 4 * std::floor(x / 4), ly = h - 3.9;
  const double k = lx + 0.85 * std::fabs(ly);
  const double Arrow = Band(k, 2.2, 3.2, px * 1.5) * Band(ly, -1.9, 1.9, px) * Board;
  const Color Amber{1.0, 0.55, 0.05, 1};
  t.Albedo = Over(t.Albedo, Amber, Arrow);
  t.Glow = Over(t.Glow, Amber * 0.9, Arrow);
  return t;
}

// ---------------------------------------------------------------------------
// Ground: grey regolith with grain, pebbles and small craters at three
// scales (96 m tile).

constexpr uint64_t GroundSeed = 0x6A0D;

double CraterShade(double U, double V, uint64_t Seed, int Period, double Presence, double Amount) {
  double Id = 0, ox = 0, oy = 0;
  const double d = CellularDistance(U, V, Seed, Period, &Id, &ox, &oy);
  if (Id > Presence) return 0;  // most cells hold no crater
  const double Radius = 0.10 + 0.28 * (Id / Presence);
  const double rho = d / Radius;
  if (rho > 1.6) return 0;
  // Light from one side: the bowl's far wall is brighter, the near wall darker.
  const double Side = d > 1e-9 ? (ox * 0.6 - oy * 0.8) / d : 0;
  double s = 0;
  if (rho < 1) s = -0.25 * (1 - rho * rho) + 0.55 * Side * rho * (1 - 0.5 * rho);
  s += 0.30 * std::exp(-((rho - 1) * (rho - 1)) / 0.015) * (0.6 - 0.4 * Side);
  return s * Amount;
}

Texel2 GroundImage(double U, double V, int X, int Y) {
  Texel2 t;
  double g = 0.50 + 0.06 * TileFbm(U, V, GroundSeed ^ 1, 6, 7, 0.55) + 0.035 * TileFbm(U, V, GroundSeed ^ 2, 64, 3);
  // Mottled patches of lighter and darker dust.
  g += 0.05 * SmoothStep(-0.3, 0.5, TileFbm(U, V, GroundSeed ^ 8, 3, 4));
  g += CraterShade(U, V, GroundSeed ^ 3, 7, 0.25, 0.16) + CraterShade(U, V, GroundSeed ^ 4, 20, 0.3, 0.13) +
       CraterShade(U, V, GroundSeed ^ 5, 56, 0.35, 0.10);
  // Pebbles: small bright stones with a dark side.
  double Id = 0;
  const double p = CellularDistance(U, V, GroundSeed ^ 6, 220, &Id);
  if (Id > 0.55) g += 0.16 * (1 - SmoothStep(0.08, 0.16, p)) - 0.05 * (1 - SmoothStep(0.16, 0.24, p));
  g += 0.05 * (PixelHash(X, Y, GroundSeed ^ 7) - 0.5);
  t.Albedo = Tint(g, 1.0, 0.985, 0.955);
  return t;
}

// ---------------------------------------------------------------------------
// Tunnel: ribbed metal panels with a segmented lamp strip along the middle of
// the ceiling and the walls (16 m tile along).

constexpr uint64_t TunnelSeed = 0x7A2E;

Texel2 TunnelImage(double U, double V, int X, int Y) {
  const double x = U * 16;  // metres along
  const double px = 16.0 / 512;
  Texel2 t;
  double m = 0.30 + 0.035 * TileFbm(U, V, TunnelSeed ^ 1, 16, 5) + 0.02 * (PixelHash(X, Y, TunnelSeed ^ 2) - 0.5);
  // Brushed grain along the tunnel.
  m += 0.02 * TileFbm(U * 0.25, V * 8, TunnelSeed ^ 3, 64, 2);
  const double Seam = 1 - SmoothStep(0.01, 0.025, PeriodicDistance(x, 2.0));
  const double Rib = Band(PeriodicDistance(x, 4.0), -1, 0.18, px);
  const double Line = 1 - SmoothStep(0.002, 0.004, std::min(PeriodicDistance(V, 0.25), 1.0));
  m *= 1 - 0.35 * Seam - 0.25 * Line;
  t.Albedo = Tint(m, 0.97, 0.99, 1.03);
  t.Albedo = Over(t.Albedo, Grey(0.16), Rib);
  const double Lamp = Band(V, 0.47, 0.53, 1.0 / 512) * Band(x - 4 * std::floor(x / 4), 0.6, 3.4, px);
  t.Albedo = Over(t.Albedo, Color{0.92, 0.96, 1.0, 1}, Lamp);
  t.Glow = Over(t.Glow, Color{0.75, 0.88, 1.0, 1}, Lamp);
  return t;
}

// ---------------------------------------------------------------------------
// Marker posts: an amber lamp on top of a dark post with a reflective band.

Texel2 MarkerImage(double U, double V, int, int) {
  Texel2 t;
  const double px = 1.0 / 256;
  t.Albedo = Grey(0.12 + 0.02 * std::sin(U * 40));
  const double Band1 = Band(V, 0.45, 0.55, px);
  t.Albedo = Over(t.Albedo, Grey(0.85), Band1);
  const double Lamp = Band(V, -1, 0.28, px);
  const Color Amber{1.0, 0.62, 0.12, 1};
  t.Albedo = Over(t.Albedo, Amber, Lamp);
  t.Glow = Over(t.Glow, Amber, Lamp);
  return t;
}

// ---------------------------------------------------------------------------
// Sky: black, stars, a faint band of the galaxy, the sun's disc and corona,
// and the earth, lit from the sun's side.

Vec3 SkyDirection(double U, double V) {
  const double Phi = 2 * Pi * U - Pi, Theta = Pi / 2 - Pi * V;
  return {std::cos(Theta) * std::sin(Phi), std::sin(Theta), -std::cos(Theta) * std::cos(Phi)};
}

// Stars on a cube-face grid: each cell holds at most one star.
double StarLight(const Vec3& d, uint64_t Seed, Color* Tone) {
  const double ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
  int Face;
  double a, b;
  if (ax >= ay && ax >= az) {
    Face = d.x > 0 ? 0 : 1;
    a = d.y / ax;
    b = d.z / ax;
  } else if (ay >= az) {
    Face = d.y > 0 ? 2 : 3;
    a = d.x / ay;
    b = d.z / ay;
  } else {
    Face = d.z > 0 ? 4 : 5;
    a = d.x / az;
    b = d.y / az;
  }
  constexpr int Cells = 220;
  const double ga = (a * 0.5 + 0.5) * Cells, gb = (b * 0.5 + 0.5) * Cells;
  const int ca = int(std::floor(ga)), cb = int(std::floor(gb));
  double Light = 0;
  for (int j = -1; j <= 1; ++j) {
    for (int i = -1; i <= 1; ++i) {
      const int x = ca + i, y = cb + j;
      if (x < 0 || y < 0 || x >= Cells || y >= Cells) continue;
      const uint64_t s = Seed ^ (uint64_t(Face) << 40);
      const double Present = LatticeValue(x, y, s);
      if (Present > 0.16) continue;
      const double sx = x + LatticeValue(x, y, s ^ 11), sy = y + LatticeValue(x, y, s ^ 12);
      const double dist2 = (ga - sx) * (ga - sx) + (gb - sy) * (gb - sy);  // in cells (about 0.3 degrees)
      // Magnitudes: most stars faint, a few bright.
      const double m = LatticeValue(x, y, s ^ 13);
      const double m3 = m * m * m, m6 = m3 * m3;
      const double Bright = 0.025 + 0.08 * m3 + 1.8 * m6 * m6;
      const double Size = 0.14 + 0.20 * m6;
      if (dist2 > 9 * Size * Size) continue;
      const double L = Bright * std::exp(-dist2 / (2 * Size * Size));
      if (L > Light) {
        Light = L;
        if (Tone) {
          const double k = LatticeValue(x, y, s ^ 14);
          *Tone = k < 0.3 ? Color{1.0, 0.85, 0.7, 1} : k < 0.7 ? Color{1, 1, 1, 1} : Color{0.75, 0.85, 1.0, 1};
        }
      }
    }
  }
  return Light;
}

Color EarthColor(const Vec3& d, const Vec3& Earth, const Vec3& Sun, double AngularRadius, uint64_t Seed,
                 double& Coverage) {
  Coverage = 0;
  // Tangent frame around the earth's direction.
  const Vec3 T1 = Normalize(Cross(Earth, Vec3{0, 1, 0}));
  const Vec3 T2 = Cross(T1, Earth);
  const double r = std::tan(AngularRadius);
  const double a = Dot(d, T1) / Dot(d, Earth) / r, b = Dot(d, T2) / Dot(d, Earth) / r;
  const double rr = a * a + b * b;
  const Color Atmosphere{0.35, 0.55, 1.0, 1};
  if (Dot(d, Earth) <= 0) return {0, 0, 0, 1};
  if (rr > 1) {
    // Thin blue haze just outside the limb, on the lit side.
    const double Haze = std::exp(-(std::sqrt(rr) - 1) * 28);
    const Vec3 Limb = Normalize(T1 * a + T2 * b);
    const double Lit = Saturate(Dot(Limb, Sun) * 1.5 + 0.3);
    Coverage = Haze * Lit * 0.6;
    return Atmosphere;
  }
  Coverage = 1;
  // Surface normal of the globe facing us (we look along Earth).
  const double z = std::sqrt(1 - rr);
  const Vec3 N = Normalize(T1 * a + T2 * b - Earth * z);
  // Surface pattern from the normal in the globe's own frame.
  const double Lon = std::atan2(Dot(N, T1), Dot(N, Earth)), Lat = std::asin(Clamp(Dot(N, T2), -1, 1));
  const double Land = Fbm(Lon * 1.6, Lat * 2.2, Seed ^ 21, 5, 1.0);
  const double Cloud = Fbm(Lon * 3.0 + Lat, Lat * 5.0, Seed ^ 22, 5, 1.0);
  Color Surface = Land > 0.12 ? MixColor(Color{0.25, 0.35, 0.15, 1}, Color{0.55, 0.45, 0.30, 1}, Saturate((Land - 0.12) * 3))
                              : Color{0.05, 0.14, 0.42, 1};
  if (std::fabs(Lat) > 1.15) Surface = Color{0.9, 0.93, 0.96, 1};  // ice caps
  Surface = MixColor(Surface, Color{0.95, 0.96, 0.98, 1}, SmoothStep(0.05, 0.45, Cloud) * 0.85);
  const double Lit = SmoothStep(-0.08, 0.25, Dot(N, Sun));
  const double Rim = std::pow(1 - z, 3.0);
  Color c = Surface * (0.03 + 1.1 * Lit);
  c = MixColor(c, Atmosphere * (0.2 + Lit), Rim * 0.7);
  return c;
}

} // namespace

Image BuildSkyImage(uint64_t Seed, int Width, int Height) {
  Image Sky(Width, Height, 3);
  const Vec3 Sun = TSimpleTrackLight::SunDirection();
  // The earth hangs low in the sky, nearly opposite the sun, so that most of
  // the disc it turns to us is lit.
  const double Elevation = 17.0 * Pi / 180, Azimuth = 205.0 * Pi / 180;
  const Vec3 Earth = Normalize(Vec3{std::cos(Elevation) * std::sin(Azimuth), std::sin(Elevation),
                                    -std::cos(Elevation) * std::cos(Azimuth)});
  // A great circle for the galaxy's band.
  const Vec3 GalaxyPole = Normalize(Vec3{0.3, 0.45, 0.84});
  FillImage(Sky, [&](int x, int y) {
    const Vec3 d = SkyDirection((x + 0.5) / Width, (y + 0.5) / Height);
    Color Tone{1, 1, 1, 1};
    const double Star = StarLight(d, Seed ^ 31, &Tone);
    Color c{0.004, 0.004, 0.008, 1};
    const double Band = std::exp(-std::pow(Dot(d, GalaxyPole) / 0.22, 2.0));
    if (Band > 1e-3) {
      const double Clouds = 0.5 + 0.5 * Fbm(d.x * 3 + d.z, d.y * 3 - d.z, Seed ^ 32, 5, 1.0);
      c = c + Color{0.075, 0.068, 0.085, 1} * (Band * Clouds * Clouds);
    }
    c = c + Tone * Star;
    // The sun: a white disc (0.27 degrees) in a tight corona and wide glare.
    const double Angle = std::acos(Clamp(Dot(d, Sun), -1, 1));
    const double Disc = 1 - SmoothStep(0.0042, 0.0050, Angle);
    c = c + Color{1.0, 0.97, 0.92, 1} * (Disc * 3 + 0.8 * std::exp(-Angle / 0.02) + 0.12 * std::exp(-Angle / 0.15));
    double Cover = 0;
    const Color E = EarthColor(d, Earth, Sun, 5.5 * Pi / 180, Seed, Cover);
    c = MixColor(c, E, Cover);
    // Below the horizon only ground is ever seen; keep it dark.
    if (d.y < -0.05) c = c * 0.3;
    return c;
  });
  return Sky;
}

std::vector<NamedImage> BuildTrackTextures(uint64_t Seed) {
  std::vector<NamedImage> Out;
  auto Pair = [&](const std::string& Name, int Size, bool WithGlow,
                  const std::function<Texel2(double, double, int, int)>& Shade) {
    NamedImage a{Name + ".png", Image(Size, Size, WithGlow ? 4 : 3)};
    NamedImage g{Name + "_glow.png", Image(Size, Size, 3)};
    FillPair(a.Pixels, WithGlow ? &g.Pixels : nullptr, Shade);
    Out.push_back(std::move(a));
    if (WithGlow) Out.push_back(std::move(g));
  };
  Pair("track_road", 1024, true, [](double U, double V, int X, int Y) { return RoadImage(U, V, X, Y, 34, 34, false); });
  Pair("track_startline", 512, false,
       [](double U, double V, int X, int Y) { return RoadImage(U, V, X, Y, 34, 6, true); });
  Pair("track_wall", 1024, true, WallImage);
  {
    // The boards are painted over the wall image (same size and mapping).
    const Image& Wall = Out[Out.size() - 2].Pixels;
    const Image& WallGlow = Out[Out.size() - 1].Pixels;
    auto Read = [](const Image& i, int X, int Y) {
      const uint8_t* p = i.At(X, Y);
      return Color{p[0] / 255.0, p[1] / 255.0, p[2] / 255.0, 1};
    };
    Pair("track_chevron", Wall.Width, true, [&](double U, double V, int X, int Y) {
      return ChevronImage(U, V, Texel2{Read(Wall, X, Y), Read(WallGlow, X, Y)});
    });
  }
  Pair("track_ground", 1024, false, GroundImage);
  Pair("track_tunnel", 512, true, TunnelImage);
  Pair("track_marker", 256, true, MarkerImage);
  Out.push_back({std::string(SkyName) + "_equirectangularmap.png", BuildSkyImage(Seed, 2048, 1024)});
  return Out;
}

} // namespace track
