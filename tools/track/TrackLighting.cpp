#include "tools/track/TrackLighting.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <stdexcept>

#include "tools/track/TrackParallel.h"

namespace track {

// ---------------------------------------------------------------------------
// The simple light model

namespace {

const Color LampColor{0.60, 0.68, 0.78};      // tunnel lamp strip, irradiance facing it
const Color TunnelFill{0.05, 0.05, 0.06};

Color Scale(const Color& c, double s) { return {c.r * s, c.g * s, c.b * s, 1}; }
Color Add(const Color& a, const Color& b) { return {a.r + b.r, a.g + b.g, a.b + b.b, 1}; }
double Luma(const Color& c) { return 0.3 * c.r + 0.59 * c.g + 0.11 * c.b; }

} // namespace

TSimpleTrackLight::TSimpleTrackLight(const TrackLayout& L) : Layout(L) {
  for (double s = Layout.TunnelStart; s <= Layout.TunnelEnd; s += 1.0) {
    const TrackFrame f = Layout.At(s);
    TunnelBox.Add(f.Center - f.Right * 25.0);
    TunnelBox.Add(f.Center + f.Right * 25.0);
  }
}

bool TSimpleTrackLight::UnderRoof(const Vec3& P, Vec3* Lamp) const {
  if (P.x < TunnelBox.Min.x || P.x > TunnelBox.Max.x || P.z < TunnelBox.Min.z || P.z > TunnelBox.Max.z) return false;
  const TrackLayout::PlanQuery q = Layout.Nearest(P.x, P.z);
  if (q.Distance > TrackLayout::HalfWidth + 2.4) return false;
  if (!(q.S > Layout.TunnelStart + 0.05 && q.S < Layout.TunnelEnd - 0.05)) return false;
  const TrackFrame f = Layout.At(q.S);
  const double h = Dot(P - f.Center, f.Up);
  if (h > TrackLayout::TunnelCeiling + 0.05) return false;
  if (Lamp) *Lamp = f.Center + f.Up * (TrackLayout::TunnelCeiling - 0.2);
  return true;
}

Color TSimpleTrackLight::Irradiance(const Vec3& P, const Vec3& N, Vec3& Dominant) const {
  Vec3 Lamp;
  if (UnderRoof(P, &Lamp)) {
    const Vec3 l = Normalize(Lamp - P);
    const double Facing = std::max(0.0, Dot(N, l));
    const double Distance = Length(Lamp - P);
    const double Falloff = 1.0 / (1.0 + Distance * Distance / 260.0);
    Dominant = l;
    return Add(TunnelFill, Scale(LampColor, (0.25 + 0.75 * Facing) * Falloff));
  }
  const Color Sky = Scale(SkyFill(), 0.5 + 0.5 * N.y);
  const Color Bounce = Scale(GroundBounce(), 0.5 - 0.5 * N.y);
  const Vec3 d = Vec3{0, 1, 0} * Luma(Sky) - Vec3{0, 1, 0} * Luma(Bounce) + N * 1e-3;
  Dominant = Normalize(d);
  return Add(Sky, Bounce);
}

Color TSimpleTrackLight::Radiance(const Vec3& P, const Vec3& D) const {
  // Callers ask for many directions at one point: remember the last point.
  thread_local const TSimpleTrackLight* CachedModel = nullptr;
  thread_local Vec3 CachedPoint;
  thread_local bool CachedUnder = false;
  if (CachedModel != this || CachedPoint.x != P.x || CachedPoint.y != P.y || CachedPoint.z != P.z) {
    CachedModel = this;
    CachedPoint = P;
    CachedUnder = UnderRoof(P, nullptr);
  }
  if (CachedUnder) {
    // Lamp strip overhead, dim walls around.
    return D.y > 0.4 ? Scale(LampColor, 1.2 / Pi) : Scale(TunnelFill, 1.0 / Pi);
  }
  return D.y >= 0 ? Scale(SkyFill(), 1.0 / Pi) : Scale(GroundBounce(), 1.0 / Pi);
}

void TSimpleTrackLight::Directional(const Vec3& P, Color& Ambient, Color& Diffuse, Vec3& Direction) const {
  Vec3 Lamp;
  if (UnderRoof(P, &Lamp)) {
    // The lamp strip with the fall-off the surfaces get from it.
    const double Distance = Length(Lamp - P);
    Ambient = TunnelFill;
    Diffuse = Scale(LampColor, 1.0 / (1.0 + Distance * Distance / 260.0));
    Direction = Normalize(Lamp - P);
    if (Length(Direction) < 0.5) Direction = {0, 1, 0};
    return;
  }
  // The bounce as an even ambient, the sky's surplus as light from above.
  Ambient = GroundBounce();
  Diffuse = {SkyFill().r - GroundBounce().r, SkyFill().g - GroundBounce().g, SkyFill().b - GroundBounce().b, 1};
  Direction = {0, 1, 0};
}

// ---------------------------------------------------------------------------
// Chart packing

int PackCharts(TrackMesh& Mesh, int PageSize) {
  std::vector<int> Order(Mesh.Charts.size());
  std::iota(Order.begin(), Order.end(), 0);
  std::sort(Order.begin(), Order.end(), [&](int a, int b) {
    const LightChart& A = Mesh.Charts[size_t(a)];
    const LightChart& B = Mesh.Charts[size_t(b)];
    if (A.Height != B.Height) return A.Height > B.Height;
    if (A.Width != B.Width) return A.Width > B.Width;
    return a < b;
  });
  // Shelves: rows of charts of falling height, left to right.
  int Page = 0, X = 0, Y = 0, ShelfHeight = 0;
  for (int i : Order) {
    LightChart& c = Mesh.Charts[size_t(i)];
    if (c.Width > PageSize || c.Height > PageSize) throw std::runtime_error("light map chart larger than a page");
    if (X + c.Width > PageSize) {
      X = 0;
      Y += ShelfHeight;
      ShelfHeight = 0;
    }
    if (Y + c.Height > PageSize) {
      ++Page;
      X = Y = ShelfHeight = 0;
    }
    c.Page = Page;
    c.X = X;
    c.Y = Y;
    X += c.Width;
    ShelfHeight = std::max(ShelfHeight, c.Height);
  }
  return Page + 1;
}

// ---------------------------------------------------------------------------
// Light maps

namespace {

struct Texel {
  Vec3 Position, Normal;
  // How the position changes per texel along the chart's x and y.
  Vec3 StepX, StepY;
  // 2: centre inside a triangle; 1: centre just beside one; 0: not covered.
  int Coverage = 0;
  Color Light;  // alpha: the sun's visibility
  Vec3 Direction;
};

void StoreTexel(Image& LightMap, Image& DeluxeMap, int X, int Y, const Color& Light, const Vec3& Direction) {
  LightMap.Set(X, Y, Light);
  const Vec3 d = Normalize(Direction);
  DeluxeMap.Set(X, Y, Color{d.x * 0.5 + 0.5, d.y * 0.5 + 0.5, d.z * 0.5 + 0.5, 1});
}

// One light value for a whole uniform chart (a prop such as the start gantry
// or the wall-top posts): the light an upward face would get, averaged over
// the chart's own faces where they see the sky. A point is taken a little
// off each face's centre, outside the prop: a vertex may lie inside other
// geometry (a pillar's foot below the road, a post's corner inside the post),
// where both the sky and the sun are hidden. The sun's share is averaged over
// the faces turned towards it (a face turned away would trace through its own
// prop). Faces that see no sky at all do not count; when none does, the
// chart takes the light above its highest point.
Color UniformChartLight(const TrackMesh& Mesh, const std::vector<int>& Triangles, const TrackLightModel& Light,
                        Vec3& Dominant) {
  constexpr double Offset = 0.05;
  const Vec3 Up{0, 1, 0};
  const Vec3 SunDirection = TrackLightModel::SunDirection();
  Color Sum{0, 0, 0, 1};
  Vec3 DirectionSum{};
  double SkyWeight = 0, Sun = 0, SunWeight = 0;
  Vec3 Highest{0, -1e300, 0};
  for (int ti : Triangles) {
    const MeshTriangle& t = Mesh.Triangles[size_t(ti)];
    for (const MeshVertex& v : t.V)
      if (v.Position.y > Highest.y) Highest = v.Position;
    const Vec3 Face = Cross(t.V[1].Position - t.V[0].Position, t.V[2].Position - t.V[0].Position);
    const double Area = 0.5 * Length(Face);
    if (Area < 1e-9) continue;
    const Vec3 N = Face * (0.5 / Area);
    if (N.y < -0.1) continue;  // undersides: their sky is below them
    const Vec3 P = (t.V[0].Position + t.V[1].Position + t.V[2].Position) * (1.0 / 3.0) + N * Offset;
    if (Light.Buried(P)) continue;
    const double Sky = Light.SkyVisibility(P, N);
    if (Sky <= 0) continue;
    Vec3 d{};
    const Color c = Light.IrradianceWithSky(P, Up, Sky, d);
    Sum = Add(Sum, Scale(c, Area));
    DirectionSum += d * Area;
    SkyWeight += Area;
    if (Dot(N, SunDirection) > 0.05) {
      Sun += Light.SunVisibility(P, N) * Area;
      SunWeight += Area;
    }
  }
  if (SkyWeight <= 0) {
    const Vec3 P = Highest.y > -1e299 ? Highest + Up * Offset : Vec3{};
    Color c = Light.Irradiance(P, Up, Dominant);
    c.a = Light.SunVisibility(P, Up);
    return c;
  }
  Color c = Scale(Sum, 1.0 / SkyWeight);
  c.a = SunWeight > 0 ? Sun / SunWeight : 0.0;
  Dominant = Length(DirectionSum) > 1e-12 ? Normalize(DirectionSum) : Up;
  return c;
}

void BakeChart(const TrackMesh& Mesh, int ChartIndex, const std::vector<int>& Triangles, const TrackLightModel& Light,
               Image& LightMap, Image& DeluxeMap) {
  const LightChart& c = Mesh.Charts[size_t(ChartIndex)];
  if (c.Uniform) {
    Vec3 Dir{};
    const Color L = UniformChartLight(Mesh, Triangles, Light, Dir);
    for (int y = 0; y < c.Height; ++y)
      for (int x = 0; x < c.Width; ++x) StoreTexel(LightMap, DeluxeMap, c.X + x, c.Y + y, L, Dir);
    return;
  }
  std::vector<Texel> T(size_t(c.Width) * size_t(c.Height));
  for (int ti : Triangles) {
    const MeshTriangle& t = Mesh.Triangles[size_t(ti)];
    const Vec2 a = t.V[0].Chart, b = t.V[1].Chart, d = t.V[2].Chart;
    const double Area = (b.x - a.x) * (d.y - a.y) - (d.x - a.x) * (b.y - a.y);
    if (std::fabs(Area) < 1e-12) continue;
    // Position per texel step: the inverse of the chart mapping.
    const Vec3 P1 = t.V[1].Position - t.V[0].Position, P2 = t.V[2].Position - t.V[0].Position;
    const Vec3 StepX = (P1 * (d.y - a.y) - P2 * (b.y - a.y)) * (1.0 / Area);
    const Vec3 StepY = (P2 * (b.x - a.x) - P1 * (d.x - a.x)) * (1.0 / Area);
    const int x0 = std::max(0, int(std::floor(std::min({a.x, b.x, d.x}) - 1)));
    const int x1 = std::min(c.Width - 1, int(std::ceil(std::max({a.x, b.x, d.x}) + 1)));
    const int y0 = std::max(0, int(std::floor(std::min({a.y, b.y, d.y}) - 1)));
    const int y1 = std::min(c.Height - 1, int(std::ceil(std::max({a.y, b.y, d.y}) + 1)));
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        const double px = x + 0.5, py = y + 0.5;
        double w1 = ((px - a.x) * (d.y - a.y) - (d.x - a.x) * (py - a.y)) / Area;
        double w2 = ((b.x - a.x) * (py - a.y) - (px - a.x) * (b.y - a.y)) / Area;
        double w0 = 1 - w1 - w2;
        const double Worst = std::min({w0, w1, w2});
        // Inside, or within about half a texel of the triangle.
        const int Coverage = Worst >= 0 ? 2 : Worst > -0.5 / std::sqrt(std::fabs(Area)) ? 1 : 0;
        Texel& e = T[size_t(y) * size_t(c.Width) + size_t(x)];
        if (Coverage == 0 || Coverage < e.Coverage) continue;
        if (Coverage == e.Coverage && Coverage == 2) continue;  // first triangle wins
        w0 = std::max(0.0, w0);
        w1 = std::max(0.0, w1);
        w2 = std::max(0.0, w2);
        const double Sum = w0 + w1 + w2;
        w0 /= Sum;
        w1 /= Sum;
        w2 /= Sum;
        e.Coverage = Coverage;
        e.Position = t.V[0].Position * w0 + t.V[1].Position * w1 + t.V[2].Position * w2;
        e.Normal = Normalize(t.V[0].Normal * w0 + t.V[1].Normal * w1 + t.V[2].Normal * w2);
        e.StepX = StepX;
        e.StepY = StepY;
      }
    }
  }
  // The sky's share on the texels of one colour of a checkerboard; the
  // others take the mean of their covered neighbours (the sky changes
  // slowly, and this halves the bake's rays).
  const auto At = [&](int x, int y) -> Texel& { return T[size_t(y) * size_t(c.Width) + size_t(x)]; };
  std::vector<double> Sky(T.size(), -1.0);
  for (int y = 0; y < c.Height; ++y)
    for (int x = (y & 1); x < c.Width; x += 2)
      if (At(x, y).Coverage > 0)
        Sky[size_t(y) * size_t(c.Width) + size_t(x)] =
            Light.SkyVisibility(At(x, y).Position + At(x, y).Normal * 0.02, At(x, y).Normal);
  for (int y = 0; y < c.Height; ++y) {
    for (int x = 1 - (y & 1); x < c.Width; x += 2) {
      if (At(x, y).Coverage <= 0) continue;
      double Sum = 0;
      int n = 0;
      for (int k = 0; k < 4; ++k) {
        const int nx = x + (k == 0) - (k == 1), ny = y + (k == 2) - (k == 3);
        if (nx < 0 || ny < 0 || nx >= c.Width || ny >= c.Height) continue;
        const double v = Sky[size_t(ny) * size_t(c.Width) + size_t(nx)];
        if (v < 0) continue;
        Sum += v;
        ++n;
      }
      Sky[size_t(y) * size_t(c.Width) + size_t(x)] =
          n > 0 ? Sum / n : Light.SkyVisibility(At(x, y).Position + At(x, y).Normal * 0.02, At(x, y).Normal);
    }
  }
  // Light the covered texels; the sun's visibility once at each centre.
  for (size_t i = 0; i < T.size(); ++i) {
    Texel& e = T[i];
    if (e.Coverage <= 0) continue;
    const Vec3 P = e.Position + e.Normal * 0.02;
    e.Light = Light.IrradianceWithSky(P, e.Normal, Sky[i], e.Direction);
    e.Light.a = Light.SunVisibility(P, e.Normal);
  }
  // Where a shadow's edge crosses, average the sun over the texel's area
  // (four points), so that edges are smooth instead of stepped.
  std::vector<double> Refined(T.size(), -1.0);
  for (int y = 0; y < c.Height; ++y) {
    for (int x = 0; x < c.Width; ++x) {
      const Texel& e = T[size_t(y) * size_t(c.Width) + size_t(x)];
      if (e.Coverage <= 0 || Dot(e.Normal, TrackLightModel::SunDirection()) <= 0) continue;
      bool Edge = false;
      for (int k = 0; k < 4 && !Edge; ++k) {
        const int nx = x + (k == 0) - (k == 1), ny = y + (k == 2) - (k == 3);
        if (nx < 0 || ny < 0 || nx >= c.Width || ny >= c.Height) continue;
        const Texel& o = T[size_t(ny) * size_t(c.Width) + size_t(nx)];
        Edge = o.Coverage > 0 && o.Light.a != e.Light.a;
      }
      if (!Edge) continue;
      double Sum = 0;
      for (int k = 0; k < 4; ++k) {
        const double sx = (k & 1) ? 0.25 : -0.25, sy = (k & 2) ? 0.25 : -0.25;
        Sum += Light.SunVisibility(e.Position + e.StepX * sx + e.StepY * sy + e.Normal * 0.02, e.Normal);
      }
      Refined[size_t(y) * size_t(c.Width) + size_t(x)] = Sum / 4;
    }
  }
  for (size_t i = 0; i < T.size(); ++i)
    if (Refined[i] >= 0) T[i].Light.a = Refined[i];
  // Grow the covered area into the rest (the chart's border and gaps), so
  // that filtering at a chart's edge never reads unlit texels. A texel filled
  // in one pass feeds its neighbours from the next pass on.
  std::vector<uint8_t> FilledIn(T.size(), 0);
  for (uint8_t Pass = 1; Pass <= 4; ++Pass) {
    bool Changed = false;
    for (int y = 0; y < c.Height; ++y) {
      for (int x = 0; x < c.Width; ++x) {
        Texel& e = T[size_t(y) * size_t(c.Width) + size_t(x)];
        if (e.Coverage > 0 || FilledIn[size_t(y) * size_t(c.Width) + size_t(x)] != 0) continue;
        Color Sum{0, 0, 0, 1};
        double Sun = 0;
        Vec3 Dir{};
        int n = 0;
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = x + dx, ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= c.Width || ny >= c.Height) continue;
            const size_t o = size_t(ny) * size_t(c.Width) + size_t(nx);
            if (T[o].Coverage == 0 && (FilledIn[o] == 0 || FilledIn[o] == Pass)) continue;
            Sum = Add(Sum, T[o].Light);
            Sun += T[o].Light.a;
            Dir += T[o].Direction;
            ++n;
          }
        }
        if (n > 0) {
          e.Light = Scale(Sum, 1.0 / n);
          e.Light.a = Sun / n;
          e.Direction = Dir;
          FilledIn[size_t(y) * size_t(c.Width) + size_t(x)] = Pass;
          Changed = true;
        }
      }
    }
    if (!Changed) break;
  }
  for (int y = 0; y < c.Height; ++y) {
    for (int x = 0; x < c.Width; ++x) {
      const size_t i = size_t(y) * size_t(c.Width) + size_t(x);
      const bool Lit = T[i].Coverage > 0 || FilledIn[i] != 0;
      StoreTexel(LightMap, DeluxeMap, c.X + x, c.Y + y, Lit ? T[i].Light : Color{0, 0, 0, 0},
                 Lit ? T[i].Direction : Vec3{0, 1, 0});
    }
  }
}

// ---------------------------------------------------------------------------
// Light grid

uint8_t ColorByte(double v) { return uint8_t(std::lround(Clamp(v * 256.0, 0, 255))); }

std::array<uint8_t, 8> GridPoint(const Color& Ambient, const Color& Diffuse, const Vec3& Direction) {
  const Vec3 d = Normalize(Direction);
  const double a = std::acos(Clamp(d.z, -1, 1));  // polar angle from +Z
  double b = std::atan2(d.y, d.x);                // azimuth
  if (b < 0) b += 2 * Pi;
  std::array<uint8_t, 8> p{};
  p[0] = ColorByte(Ambient.r);
  p[1] = ColorByte(Ambient.g);
  p[2] = ColorByte(Ambient.b);
  p[3] = uint8_t(std::lround(a * 128 / Pi));
  p[4] = ColorByte(Diffuse.r);
  p[5] = ColorByte(Diffuse.g);
  p[6] = ColorByte(Diffuse.b);
  p[7] = uint8_t(std::lround(b * 128 / Pi) & 255);
  return p;
}

// ---------------------------------------------------------------------------
// Light probes

std::array<double, 9> SHBasis(const Vec3& d) {
  return {0.282095,
          -0.488603 * d.y,
          0.488603 * d.z,
          -0.488603 * d.x,
          1.092548 * d.x * d.y,
          -1.092548 * d.y * d.z,
          0.315392 * (3 * d.z * d.z - 1),
          -1.092548 * d.x * d.z,
          0.546274 * (d.x * d.x - d.y * d.y)};
}

// Directions of an equal-area sphere grid with their basis values.
struct SphereSamples {
  static constexpr int Nu = 12, Nphi = 24;
  std::vector<Vec3> Directions;
  std::vector<std::array<double, 9>> Basis;
  SphereSamples() {
    for (int i = 0; i < Nu; ++i) {
      const double y = -1 + (i + 0.5) * 2.0 / Nu;
      const double r = std::sqrt(std::max(0.0, 1 - y * y));
      for (int j = 0; j < Nphi; ++j) {
        const double phi = (j + 0.5) * 2 * Pi / Nphi;
        Directions.push_back({r * std::cos(phi), y, r * std::sin(phi)});
        Basis.push_back(SHBasis(Directions.back()));
      }
    }
  }
};

std::array<Vec3, 9> ProjectRadiance(const Vec3& P, const TrackLightModel& Light) {
  static const SphereSamples Samples;
  std::array<Vec3, 9> L{};
  // pi times the projection: the irradiance constants then give irradiance
  // on the light maps' scale.
  const double dOmega = 4 * Pi / double(Samples.Directions.size()) * Pi;
  for (size_t i = 0; i < Samples.Directions.size(); ++i) {
    const Color c = Light.Radiance(P, Samples.Directions[i]);
    for (int k = 0; k < 9; ++k) L[size_t(k)] += Vec3{c.r, c.g, c.b} * (Samples.Basis[i][size_t(k)] * dOmega);
  }
  // The sun: a direction of its own, as far as it reaches the probe.
  const Vec3 SunDirection = TrackLightModel::SunDirection();
  const double Visible = Light.SunVisibility(P, SunDirection);
  const Color Sun = TrackLightModel::SunColor() * (Visible * Pi);
  const std::array<double, 9> Y = SHBasis(SunDirection);
  for (int k = 0; k < 9; ++k) L[size_t(k)] += Vec3{Sun.r, Sun.g, Sun.b} * Y[size_t(k)];
  return L;
}

// Kuhn's split of the unit cube into six tetrahedra around its main diagonal:
// each follows the axes in one order from corner 0 to corner 7. Corners are
// numbered x + 2y + 4z.
constexpr int KuhnTets[6][4] = {{0, 1, 3, 7}, {0, 1, 5, 7}, {0, 2, 3, 7}, {0, 2, 6, 7}, {0, 4, 5, 7}, {0, 4, 6, 7}};

int BuildProbeTree(std::vector<LightProbeNode>& Nodes, std::vector<int>& Items, int Begin, int End,
                   const std::vector<Box3>& Boxes) {
  const int Index = int(Nodes.size());
  Nodes.emplace_back();
  Box3 Bounds;
  for (int i = Begin; i < End; ++i) Bounds.Add(Boxes[size_t(Items[size_t(i)])]);
  Nodes[size_t(Index)].Bounds = Bounds;
  if (End - Begin == 1) {
    Nodes[size_t(Index)].Cell = Items[size_t(Begin)];
    return Index;
  }
  Box3 Centers;
  for (int i = Begin; i < End; ++i) Centers.Add(Boxes[size_t(Items[size_t(i)])].Center());
  const Vec3 e = Centers.Extent();
  const int Axis = e.x >= e.y && e.x >= e.z ? 0 : e.y >= e.z ? 1 : 2;
  const int Mid = (Begin + End) / 2;
  std::nth_element(Items.begin() + Begin, Items.begin() + Mid, Items.begin() + End, [&](int a, int b) {
    const double ca = Boxes[size_t(a)].Center()[Axis], cb = Boxes[size_t(b)].Center()[Axis];
    return ca != cb ? ca < cb : a < b;
  });
  const int Left = BuildProbeTree(Nodes, Items, Begin, Mid, Boxes);
  const int Right = BuildProbeTree(Nodes, Items, Mid, End, Boxes);
  Nodes[size_t(Index)].Children[0] = Left;
  Nodes[size_t(Index)].Children[1] = Right;
  return Index;
}

void BuildProbes(TrackLighting& Out, const TrackLayout& Layout, const TrackTerrain& Terrain,
                 const TrackLightModel& Light) {
  // A lattice over the course that follows the ground: columns every
  // Spacing metres, layers at fixed heights above a base -- the lower of the
  // ground and, near the course, the road (so that the road in a cutting or
  // in the tunnel lies inside the lattice, where the ships need their
  // light). Raising each column by its base keeps every tetrahedron of the
  // lattice's Kuhn split the right way round.
  constexpr double Spacing = 64.0;
  const double Layers[] = {0.0, 3.0, 8.0, 18.0, 40.0};
  constexpr int NY = 5;
  const Box3 Plan = Layout.Bounds();
  const double x0 = std::floor((Plan.Min.x - 96) / Spacing) * Spacing;
  const double z0 = std::floor((Plan.Min.z - 96) / Spacing) * Spacing;
  const int NX = int(std::ceil((Plan.Max.x + 96 - x0) / Spacing)) + 1;
  const int NZ = int(std::ceil((Plan.Max.z + 96 - z0) / Spacing)) + 1;
  auto Id = [&](int i, int k, int j) { return (j * NY + k) * NX + i; };
  Out.Probes.resize(size_t(NX) * NY * size_t(NZ));
  ParallelFor(NZ, [&](int j) {
    for (int i = 0; i < NX; ++i) {
      const double x = x0 + i * Spacing, z = z0 + j * Spacing;
      double Base = Terrain.Height(x, z);
      const TrackLayout::PlanQuery Near = Layout.Nearest(x, z);
      if (Near.Distance < 1.5 * Spacing) Base = std::min(Base, Layout.Height(Near.S));
      Base -= 2.0;
      for (int k = 0; k < NY; ++k) {
        LightProbe& p = Out.Probes[size_t(Id(i, k, j))];
        p.Position = {x, Base + Layers[k], z};
        p.HullNormal = {0, 1, 0};
        // A probe inside the ground (under a road on an embankment, in a
        // hill) takes the light just above it: models near it are up there.
        p.Coefficients = ProjectRadiance(Light.Unburied(p.Position), Light);
      }
    }
  });
  // Cells.
  for (int j = 0; j + 1 < NZ; ++j) {
    for (int k = 0; k + 1 < NY; ++k) {
      for (int i = 0; i + 1 < NX; ++i) {
        int Corner[8];
        for (int c = 0; c < 8; ++c) Corner[c] = Id(i + (c & 1), k + ((c >> 1) & 1), j + ((c >> 2) & 1));
        for (const auto& t : KuhnTets) {
          LightProbeCell Cell;
          for (int v = 0; v < 4; ++v) Cell.Indices[size_t(v)] = Corner[t[v]];
          Cell.Neighbours.fill(-1);
          Out.Cells.push_back(Cell);
        }
      }
    }
  }
  // Weights: rows of the inverse of [P0 - P3, P1 - P3, P2 - P3]; an inverted
  // cell is turned by swapping its first two vertices.
  for (LightProbeCell& Cell : Out.Cells) {
    for (int Attempt = 0; Attempt < 2; ++Attempt) {
      const Vec3 p3 = Out.Probes[size_t(Cell.Indices[3])].Position;
      const Vec3 a = Out.Probes[size_t(Cell.Indices[0])].Position - p3;
      const Vec3 b = Out.Probes[size_t(Cell.Indices[1])].Position - p3;
      const Vec3 c = Out.Probes[size_t(Cell.Indices[2])].Position - p3;
      const double Det = Dot(a, Cross(b, c));
      if (Det < 0 && Attempt == 0) {
        std::swap(Cell.Indices[0], Cell.Indices[1]);
        continue;
      }
      if (std::fabs(Det) < 1e-9) throw std::runtime_error("light probes: flat cell");
      const Vec3 r0 = Cross(b, c) * (1 / Det), r1 = Cross(c, a) * (1 / Det), r2 = Cross(a, b) * (1 / Det);
      const Vec3 Rows[3] = {r0, r1, r2};
      for (int r = 0; r < 3; ++r) Cell.Matrix[size_t(r)] = {Rows[r].x, Rows[r].y, Rows[r].z, -Dot(Rows[r], p3)};
      break;
    }
  }
  // Neighbours across shared faces.
  std::map<std::array<int32_t, 3>, std::vector<std::pair<int, int>>> Faces;
  for (size_t c = 0; c < Out.Cells.size(); ++c) {
    for (int v = 0; v < 4; ++v) {
      std::array<int32_t, 3> f{};
      int n = 0;
      for (int w = 0; w < 4; ++w)
        if (w != v) f[size_t(n++)] = Out.Cells[c].Indices[size_t(w)];
      std::sort(f.begin(), f.end());
      Faces[f].push_back({int(c), v});
    }
  }
  for (const auto& [Face, Users] : Faces) {
    if (Users.size() > 2) throw std::runtime_error("light probes: face shared by more than two cells");
    if (Users.size() == 2) {
      Out.Cells[size_t(Users[0].first)].Neighbours[size_t(Users[0].second)] = Users[1].first;
      Out.Cells[size_t(Users[1].first)].Neighbours[size_t(Users[1].second)] = Users[0].first;
    }
  }
  // Box tree over the cells, one cell per leaf.
  std::vector<Box3> Boxes(Out.Cells.size());
  for (size_t c = 0; c < Out.Cells.size(); ++c)
    for (int v = 0; v < 4; ++v) Boxes[c].Add(Out.Probes[size_t(Out.Cells[c].Indices[size_t(v)])].Position);
  std::vector<int> Items(Out.Cells.size());
  std::iota(Items.begin(), Items.end(), 0);
  Out.ProbeTree.reserve(2 * Items.size());
  if (!Items.empty()) BuildProbeTree(Out.ProbeTree, Items, 0, int(Items.size()), Boxes);
}

} // namespace

TrackLighting BakeLighting(const TrackMesh& Mesh, int Pages, int PageSize, const TrackLayout& Layout,
                           const TrackTerrain& Terrain, const TrackLightModel& Light) {
  TrackLighting Out;
  Out.PageSize = PageSize;
  for (int p = 0; p < Pages; ++p) {
    Out.LightMaps.emplace_back(PageSize, PageSize, 4);
    Out.DeluxeMaps.emplace_back(PageSize, PageSize, 3);
  }
  std::vector<std::vector<int>> ChartTriangles(Mesh.Charts.size());
  for (size_t i = 0; i < Mesh.Triangles.size(); ++i)
    if (Mesh.Triangles[i].Chart >= 0) ChartTriangles[size_t(Mesh.Triangles[i].Chart)].push_back(int(i));
  ParallelFor(int(Mesh.Charts.size()), [&](int c) {
    const LightChart& Chart = Mesh.Charts[size_t(c)];
    BakeChart(Mesh, c, ChartTriangles[size_t(c)], Light, Out.LightMaps[size_t(Chart.Page)],
              Out.DeluxeMaps[size_t(Chart.Page)]);
  });

  // Light grid over the course: cells of 16 x 8 x 16 m, the origin on a cell
  // corner so that the renderer's snapped origin is the grid's own.
  Out.GridCellSize = {16, 8, 16};
  const Box3 Plan = Layout.Bounds();
  double Low = 1e300, High = -1e300;
  for (double s = 0; s < Layout.Length(); s += 4) {
    Low = std::min(Low, Layout.Height(s));
    High = std::max(High, Layout.Height(s));
  }
  const Vec3 Min{Plan.Min.x - 64, Low - 16, Plan.Min.z - 64};
  const Vec3 Max{Plan.Max.x + 64, High + 48, Plan.Max.z + 64};
  for (int a = 0; a < 3; ++a) {
    Out.GridOrigin[a] = std::floor(Min[a] / Out.GridCellSize[a]) * Out.GridCellSize[a];
    Out.GridSize[a] = int(std::ceil((Max[a] - Out.GridOrigin[a]) / Out.GridCellSize[a])) + 1;
  }
  const int NX = Out.GridSize[0], NY = Out.GridSize[1], NZ = Out.GridSize[2];
  Out.GridPoints.resize(size_t(NX) * size_t(NY) * size_t(NZ));
  ParallelFor(NZ, [&](int z) {
    for (int y = 0; y < NY; ++y) {
      for (int x = 0; x < NX; ++x) {
        const Vec3 P{Out.GridOrigin.x + x * Out.GridCellSize.x, Out.GridOrigin.y + y * Out.GridCellSize.y,
                     Out.GridOrigin.z + z * Out.GridCellSize.z};
        std::array<uint8_t, 8>& Point = Out.GridPoints[(size_t(z) * size_t(NY) + size_t(y)) * size_t(NX) + size_t(x)];
        // Points inside the ground hold no data (all zero): the game's
        // sampler leaves them out instead of blending darkness in.
        if (Light.Buried(P)) {
          Point.fill(0);
          continue;
        }
        Color Ambient, Diffuse;
        Vec3 Direction;
        Light.Directional(P, Ambient, Diffuse, Direction);
        Point = GridPoint(Ambient, Diffuse, Direction);
      }
    }
  });

  BuildProbes(Out, Layout, Terrain, Light);
  return Out;
}

} // namespace track
