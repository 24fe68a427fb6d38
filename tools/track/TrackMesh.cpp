/*
 * Builds the track's triangle mesh from a layout and a terrain. Cross-section rings are placed
 * along the course, and each face of the road, walls and tunnel is a profile evaluated at every
 * ring of a run and joined into quads. Portals, marker posts, the start gantry and the landscape
 * grid are emitted as separate pieces. Every piece appends triangles through AddTriangle, which
 * drops slivers and fixes the winding, and reserves light-map charts through NewChart, so
 * triangles refer to charts by index in emission order. PlaceRings must run before any emitter
 * that calls Run, and Build keeps that order.
 */
#include "tools/track/TrackMesh.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>

namespace track {

// Indexed by TrackMaterial, so the entries must stay in the enum's order.
const MaterialInfo Materials[MatCount] = {
    {"road", "track_road.png"},       {"wall", "track_wall.png"},           {"ground", "track_ground.png"},
    {"tunnel", "track_tunnel.png"},   {"startline", "track_startline.png"}, {"chevron", "track_chevron.png"},
    {"marker", "track_marker.png"},
};

namespace {

constexpr double RingSpacing = 4.0;       // distance between cross-sections
constexpr int RoadStrips = 7;             // quads across the road
// Held as a double but used only after conversion to size_t as a count of intervals.
constexpr double ChunkRings = 32;         // ring intervals per light-map chart
constexpr double StartLineHalf = 3.0;     // the start/finish line is 6 m long
constexpr double ChamferSize = 3.0;       // tunnel: 45-degree corners between walls and ceiling
constexpr double TunnelShell = 2.5;       // tunnel: thickness of the side walls
constexpr double WallFoot = 4.0;          // walls reach this far below the road edge
constexpr double FenceHeight = 40.0;      // the undrawn fence above the walls
// Smallest distance between marker posts; the actual spacing is L / Count, which is at least this.
constexpr double MarkerSpacing = 25.0;
constexpr double ChevronRadius = 190.0;   // bends tighter than this get chevron boards
constexpr double HW = TrackLayout::HalfWidth;

// One point of a cross-section profile. The light-map chart coordinate is not part of it because
// EmitStrip derives that from the arc length along the whole profile.
struct ProfilePoint {
  Vec3 P;
  Vec3 N;
  Vec2 Uv;
};

// Holds references to the layout and terrain, which must outlive it, and accumulates one TrackMesh
// that Build moves out.
class MeshBuilder {
public:
  MeshBuilder(const TrackLayout& L, const TrackTerrain& T) : Layout(L), Terrain(T) {}
  TrackMesh Build();

private:
  void PlaceRings();
  // Ring positions from From to To (both ring positions), unwrapped so that
  // they increase; From == To gives the whole loop.
  std::vector<double> Run(double From, double To) const;
  int NewChart(int Width, int Height, bool Uniform = false);
  void AddTriangle(const MeshVertex& A, const MeshVertex& B, const MeshVertex& C, int Material, uint32_t Mask,
                   bool Render, int Chart);
  // One face swept along the course: the profile's points at every ring of
  // the run, joined into quads; one chart per chunk of rings.
  void EmitStrip(const std::vector<double>& RunS, const std::function<std::vector<ProfilePoint>(const TrackFrame&, double)>& Profile,
                 const std::function<int(double)>& MaterialOf, uint32_t Mask, double TexelAlong, double TexelAcross);
  void EmitRoad();
  void EmitWalls();
  void EmitTunnel();
  void EmitPortal(double S, bool Entrance);
  void EmitMarkers();
  void EmitGantry();
  // A box of drawn (not solid) faces, sides and top, standing on Base in the
  // frame f: half sizes along Right and Forward, height along Up.
  void EmitBox(const TrackFrame& f, const Vec3& Base, double HalfAcross, double HalfAlong, double Height,
               int Material, int Chart, double UScale, double VScale);
  void EmitTerrain();

  const TrackLayout& Layout;
  const TrackTerrain& Terrain;
  TrackMesh Mesh;
  // Ring positions in [0, L), sorted and at least 1 m apart once PlaceRings has run. Run only
  // accepts ends that match one of them.
  std::vector<double> Rings;
  // Defaults that PlaceRings replaces with lengths dividing the loop evenly.
  double RoadTile = 34.0, WallTile = 8.0, TunnelTile = 16.0;
};

// Shortens or stretches Wanted so that a whole number of tiles fits in Length, so positions s and
// s + L give the same image position. Example: Length 1000 and Wanted 34 give round(29.41) = 29
// tiles of 34.48 m. A Length below Wanted gives a single tile.
double TileLength(double Length, double Wanted) { return Length / std::max(1.0, std::round(Length / Wanted)); }

void MeshBuilder::PlaceRings() {
  const double L = Layout.Length();
  // Example: a 1000 m loop gives n = 250 rings, 4 m apart.
  const int n = int(std::lround(L / RingSpacing));
  Rings.resize(size_t(n));
  for (int i = 0; i < n; ++i) Rings[size_t(i)] = L * i / n;
  // Cross-sections exactly at the ends of the start line and the tunnel.
  for (double f : {Layout.StartLine - StartLineHalf, Layout.StartLine + StartLineHalf, Layout.TunnelStart,
                   Layout.TunnelEnd}) {
    // Each special position replaces the ring nearest to it. With rings every 4 m, a line end at
    // 497 moves the ring at 496 to 497.
    f = Layout.Wrap(f);
    size_t Best = 0;
    for (size_t i = 0; i < Rings.size(); ++i)
      if (std::fabs(Layout.Delta(Rings[i], f)) < std::fabs(Layout.Delta(Rings[Best], f))) Best = i;
    Rings[Best] = f;
  }
  // Snapping can move a ring past a neighbour, so the list is sorted again before the gaps are
  // checked.
  std::sort(Rings.begin(), Rings.end());
  // A gap under 1 m would make quads so thin that AddTriangle could drop them, so the build fails
  // instead.
  for (size_t i = 1; i < Rings.size(); ++i)
    if (Rings[i] - Rings[i - 1] < 1.0) throw std::runtime_error("track mesh: cross-sections too close");
  RoadTile = TileLength(L, 34.0);
  WallTile = TileLength(L, 8.0);
  TunnelTile = TileLength(L, 16.0);
}

// Walks the ring list from From's index to To's, adding L each time it passes the end of the list
// so that the output keeps increasing. Example: rings every 4 m on a 1000 m loop and Run(992, 8)
// give 992, 996, 1000, 1004, 1008. With a == b the do-while goes once round and ends at Rings[b] +
// L.
std::vector<double> MeshBuilder::Run(double From, double To) const {
  const double L = Layout.Length();
  auto Index = [&](double s) {
    s = Layout.Wrap(s);
    for (size_t i = 0; i < Rings.size(); ++i)
      if (std::fabs(Rings[i] - s) < 1e-6) return i;
    throw std::runtime_error("track mesh: run end is not a cross-section");
  };
  const size_t a = Index(From), b = Index(To);
  std::vector<double> Out;
  size_t i = a;
  double Offset = 0;
  do {
    Out.push_back(Rings[i] + Offset);
    ++i;
    if (i == Rings.size()) {
      i = 0;
      Offset += L;
    }
  } while (i != b);
  Out.push_back(Rings[b] + Offset);
  return Out;
}

// Charts start unplaced (Page -1). The returned index is what triangles store in Chart.
int MeshBuilder::NewChart(int Width, int Height, bool Uniform) {
  LightChart c;
  c.Width = Width;
  c.Height = Height;
  c.Uniform = Uniform;
  Mesh.Charts.push_back(c);
  return int(Mesh.Charts.size()) - 1;
}

void MeshBuilder::AddTriangle(const MeshVertex& A, const MeshVertex& B, const MeshVertex& C, int Material,
                              uint32_t Mask, bool Render, int Chart) {
  const Vec3 n = Cross(B.Position - A.Position, C.Position - A.Position);
  // Slivers make unstable collision records and nothing visible.
  if (Length(n) < 1e-3) return;
  MeshTriangle t;
  t.V[0] = A;
  t.V[1] = B;
  t.V[2] = C;
  // Swapping two vertices flips the winding so that the geometric normal agrees with the summed
  // vertex normals, which keeps the anticlockwise rule for any vertex order the callers pass.
  if (Dot(n, A.Normal + B.Normal + C.Normal) < 0) std::swap(t.V[1], t.V[2]);
  t.Material = Material;
  t.Mask = Mask;
  t.Render = Render;
  t.Chart = Chart;
  Mesh.Triangles.push_back(t);
}

void MeshBuilder::EmitStrip(const std::vector<double>& RunS,
                            const std::function<std::vector<ProfilePoint>(const TrackFrame&, double)>& Profile,
                            const std::function<int(double)>& MaterialOf, uint32_t Mask, double TexelAlong,
                            double TexelAcross) {
  std::vector<std::vector<ProfilePoint>> P;
  // Every profile is assumed to return the same number of points, because quads join point j of
  // one ring to point j of the next.
  for (double s : RunS) P.push_back(Profile(Layout.At(s), s));
  const size_t Intervals = RunS.size() - 1;
  // Each chunk of up to 32 intervals gets its own chart. Its boundary ring c1 is emitted in both
  // neighbouring charts, with different chart coordinates.
  for (size_t c0 = 0; c0 < Intervals; c0 += size_t(ChunkRings)) {
    const size_t c1 = std::min(Intervals, c0 + size_t(ChunkRings));
    // Chart coordinates: along from the chunk's first ring, across by the
    // arc length of each ring's own profile.
    std::vector<std::vector<Vec2>> Coord(c1 - c0 + 1);
    double MaxA = 0, MaxC = 0;
    for (size_t i = c0; i <= c1; ++i) {
      // The leading 1 leaves the one-texel border. Example: a chunk of 32 intervals of 4 m with
      // AlongTexel 1 reaches a = 129, so the chart is ceil(129) + 1 = 130 texels wide.
      const double a = 1 + (RunS[i] - RunS[c0]) / TexelAlong;
      double Arc = 0;
      for (size_t j = 0; j < P[i].size(); ++j) {
        if (j > 0) Arc += Length(P[i][j].P - P[i][j - 1].P);
        Coord[i - c0].push_back({a, 1 + Arc / TexelAcross});
        MaxC = std::max(MaxC, 1 + Arc / TexelAcross);
      }
      MaxA = std::max(MaxA, a);
    }
    // The +1 adds the far border texel.
    const int Chart = NewChart(int(std::ceil(MaxA)) + 1, int(std::ceil(MaxC)) + 1);
    for (size_t i = c0; i < c1; ++i) {
      // Material is chosen per interval at its midpoint, so a material change falls on a ring.
      const int Material = MaterialOf(0.5 * (RunS[i] + RunS[i + 1]));
      for (size_t j = 0; j + 1 < P[i].size(); ++j) {
        auto V = [&](size_t ri, size_t pj) {
          MeshVertex v;
          v.Position = P[ri][pj].P;
          v.Normal = P[ri][pj].N;
          v.Uv = P[ri][pj].Uv;
          v.Chart = Coord[ri - c0][pj];
          return v;
        };
        const MeshVertex A = V(i, j), B = V(i + 1, j), C = V(i + 1, j + 1), D = V(i, j + 1);
        AddTriangle(A, B, C, Material, Mask, true, Chart);
        AddTriangle(A, C, D, Material, Mask, true, Chart);
      }
    }
  }
}

void MeshBuilder::EmitRoad() {
  // The start line's two ends, which PlaceRings made into rings, split the loop into the road run
  // and the 6 m line run.
  const double Line0 = Layout.Wrap(Layout.StartLine - StartLineHalf), Line1 = Layout.Wrap(Layout.StartLine + StartLineHalf);
  auto Across = [&](const TrackFrame& f, double s, bool Line) {
    std::vector<ProfilePoint> Out;
    // An odd number of strips: no edge runs along the centre line, where the
    // path (and many a downward ray) lies.
    for (int k = 0; k <= RoadStrips; ++k) {
      const double u = -HW + 2 * HW * k / double(RoadStrips);
      ProfilePoint p;
      p.P = f.Center + f.Right * u;
      p.N = f.Up;
      // The line image spans the 6 m line once (v from 0 to 1). The road repeats every RoadTile
      // along the course.
      p.Uv = {k / double(RoadStrips), Line ? (s - Line0) / (2 * StartLineHalf) : s / RoadTile};
      Out.push_back(p);
    }
    return Out;
  };
  // Run(Line1, Line0) goes from the line's far end round the loop to its near end, covering all
  // road outside the line.
  EmitStrip(Run(Line1, Line0), [&](const TrackFrame& f, double s) { return Across(f, s, false); },
            [](double) { return int(MatRoad); }, MaskGround, AlongTexel, RoadTexel);
  EmitStrip(Run(Line0, Line1), [&](const TrackFrame& f, double s) { return Across(f, s, true); },
            [](double) { return int(MatStartLine); }, MaskGround, AlongTexel, RoadTexel);
}

void MeshBuilder::EmitWalls() {
  // From the tunnel's exit round to its entrance: the walls exist only outside the tunnel, whose
  // inner faces take their place.
  const std::vector<double> RunS = Run(Layout.TunnelEnd, Layout.TunnelStart);
  for (int Side = -1; Side <= 1; Side += 2) {
    const double sd = Side;
    // Inner face, from the road edge up.
    EmitStrip(
        RunS,
        [&](const TrackFrame& f, double s) {
          const double H = Layout.WallHeight(s);
          // Wall and chevron images share one mapping: 8 m across, 10 m high.
          const Vec3 a = f.Center + f.Right * (sd * HW), b = a + f.Up * H;
          // The inner face's normal points back across the road, away from the wall's side.
          const Vec3 n = f.Right * -sd;
          // v runs from 1 at the road edge upwards by H / 10. Example: a 2 m wall spans v 1 to
          // 0.8, so the image's bottom rows sit at the road.
          return std::vector<ProfilePoint>{{a, n, {s / WallTile, 1.0}}, {b, n, {s / WallTile, 1 - H / 10}}};
        },
        [&](double s) {
          const TrackFrame f = Layout.At(s);
          // Chevrons go only on bends with a radius under 190 m, and only on the side whose sign
          // matches the curvature's. The other side keeps plain wall.
          const bool Chevron = std::fabs(f.Curvature) > 1 / ChevronRadius && (f.Curvature > 0) == (Side > 0);
          return int(Chevron ? MatChevron : MatWall);
        },
        MaskWall, AlongTexel, RoadTexel);
    // Cap.
    EmitStrip(
        RunS,
        [&](const TrackFrame& f, double s) {
          const double H = Layout.WallHeight(s);
          const Vec3 a = f.Center + f.Right * (sd * HW) + f.Up * H;
          const Vec3 b = a + f.Right * (sd * TrackLayout::WallThickness);
          // The cap takes image rows 0 to 0.04, and the outer face continues from 0.04, so the
          // three faces use successive rows of the wall image.
          return std::vector<ProfilePoint>{{a, f.Up, {s / WallTile, 0.0}}, {b, f.Up, {s / WallTile, 0.04}}};
        },
        [](double) { return int(MatWall); }, MaskWall, AlongTexel, RoadTexel);
    // Outer face, from the top down into the ground.
    EmitStrip(
        RunS,
        [&](const TrackFrame& f, double s) {
          const double H = Layout.WallHeight(s);
          const Vec3 a = f.Center + f.Right * (sd * (HW + TrackLayout::WallThickness)) + f.Up * H;
          // The outer face goes H + WallFoot down from the top, ending WallFoot below the road
          // edge so that no gap shows above uneven ground.
          const Vec3 b = a - f.Up * (H + WallFoot);
          const Vec3 n = f.Right * sd;
          return std::vector<ProfilePoint>{{a, n, {s / WallTile, 0.04}}, {b, n, {s / WallTile, 0.04 + (H + WallFoot) / 10}}};
        },
        [](double) { return int(MatWall); }, MaskWall, AlongTexel, RoadTexel);
    // An undrawn fence on top of the inner face: a ship thrown up against the
    // wall (by a bump, another ship or the jump) stays on the road, as
    // outside the walls there is no way back onto the course.
    for (size_t i = 0; i + 1 < RunS.size(); ++i) {
      auto Corner = [&](double s, double Height) {
        const TrackFrame f = Layout.At(s);
        MeshVertex v;
        v.Position = f.Center + f.Right * (sd * HW) + f.Up * (Layout.WallHeight(s) + Height);
        v.Normal = f.Right * -sd;
        return v;
      };
      const double s0 = RunS[i], s1 = RunS[i + 1];
      const MeshVertex A = Corner(s0, 0), B = Corner(s1, 0), C = Corner(s1, FenceHeight), D = Corner(s0, FenceHeight);
      // Undrawn and without a chart (-1). Only its mask, MaskFence, gives it a role.
      AddTriangle(A, B, C, MatWall, MaskFence, false, -1);
      AddTriangle(A, C, D, MatWall, MaskFence, false, -1);
    }
  }
}

void MeshBuilder::EmitTunnel() {
  const std::vector<double> RunS = Run(Layout.TunnelStart, Layout.TunnelEnd);
  // Top is the outside of the roof, and the outer shell's faces reach up to it.
  const double Hc = TrackLayout::TunnelCeiling, Top = Hc + TrackLayout::TunnelRoof;
  const double Ch = ChamferSize;
  // Inside: walls, chamfers and ceiling, each its own face (hard edges).
  struct Face {
    double U0, H0, U1, H1;  // profile line in (lateral, height)
    uint32_t Mask;
    int Material;
    bool Outside;
  };
  // Five inside faces (wall, chamfer, ceiling, chamfer, wall) with the chamfers counting as both
  // wall and ceiling for the masks, then three outside faces (shell side, roof, shell side). Each
  // goes through its own EmitStrip call, so no vertex or normal is shared across a corner.
  const Face Faces[] = {
      {-HW, 0, -HW, Hc - Ch, MaskWall, MatTunnel, false},
      {-HW, Hc - Ch, -HW + Ch, Hc, MaskWall | MaskCeiling, MatTunnel, false},
      {-HW + Ch, Hc, HW - Ch, Hc, MaskCeiling, MatTunnel, false},
      {HW - Ch, Hc, HW, Hc - Ch, MaskWall | MaskCeiling, MatTunnel, false},
      {HW, Hc - Ch, HW, 0, MaskWall, MatTunnel, false},
      {-HW - TunnelShell, -WallFoot, -HW - TunnelShell, Top, MaskWall, MatWall, true},
      {-HW - TunnelShell, Top, HW + TunnelShell, Top, MaskCeiling, MatWall, true},
      {HW + TunnelShell, Top, HW + TunnelShell, -WallFoot, MaskWall, MatWall, true},
  };
  for (const Face& F : Faces) {
    EmitStrip(
        RunS,
        [&](const TrackFrame& f, double s) {
          const Vec3 a = f.Center + f.Right * F.U0 + f.Up * F.H0;
          const Vec3 b = f.Center + f.Right * F.U1 + f.Up * F.H1;
          // Inside faces look towards the tunnel's axis, outside faces away.
          const Vec3 Along = b - a;
          // Cross(Forward, Along) has an orientation that depends on the order of the face's end
          // points, so it is corrected against the axis test below instead of relying on that
          // order.
          Vec3 n = Normalize(Cross(f.Forward, Along));
          // The test point lies midway up the inside, on the centre line.
          const Vec3 Axis = f.Center + f.Up * (Hc * 0.5);
          const bool TowardsAxis = Dot(n, Axis - (a + b) * 0.5) > 0;
          if (TowardsAxis == F.Outside) n = -n;
          Vec2 ta, tb;
          if (F.Outside) {
            // Outside faces are mapped from the roof line downwards, 10 m per image height, like
            // the walls.
            ta = {s / WallTile, (Top - F.H0) / 10};
            tb = {s / WallTile, (Top - F.H1) / 10};
          } else if (F.H0 == F.H1) {  // ceiling: the light strip runs along its middle
            // Across the full road width from 0 to 1. The inner ceiling, lying between the
            // chamfers, covers only the middle of that range.
            ta = {s / TunnelTile, (F.U0 + HW) / (2 * HW)};
            tb = {s / TunnelTile, (F.U1 + HW) / (2 * HW)};
          } else {
            // The floor is at v = 1 and the ceiling height at v = 0.
            ta = {s / TunnelTile, 1 - F.H0 / Hc};
            tb = {s / TunnelTile, 1 - F.H1 / Hc};
          }
          return std::vector<ProfilePoint>{{a, n, ta}, {b, n, tb}};
        },
        [&](double) { return F.Material; }, F.Mask, AlongTexel, F.Outside ? AlongTexel : RoadTexel);
  }
  EmitPortal(Layout.TunnelStart, true);
  EmitPortal(Layout.TunnelEnd, false);
}

// A flat wall closing the gap between the tunnel's inner faces and its outer shell at one end.
void MeshBuilder::EmitPortal(double S, bool Entrance) {
  const TrackFrame f = Layout.At(S);
  const double Hc = TrackLayout::TunnelCeiling, Top = Hc + TrackLayout::TunnelRoof, Ch = ChamferSize;
  const double Outer = HW + TunnelShell;
  // The portal faces out of the tunnel: against Forward at the entrance, along it at the exit.
  const Vec3 n = Entrance ? -f.Forward : f.Forward;
  // The +3 covers the border texels and the part texel that the ceil of the extents can leave.
  const int Chart = NewChart(int(std::ceil(2 * Outer / RoadTexel)) + 3, int(std::ceil((Top + WallFoot) / RoadTexel)) + 3);
  auto V = [&](double u, double h) {
    MeshVertex v;
    v.Position = f.Center + f.Right * u + f.Up * h;
    v.Normal = n;
    v.Uv = {(u + Outer) / 10, (Top - h) / 10};
    v.Chart = {1 + (u + Outer) / RoadTexel, 1 + (Top - h) / RoadTexel};
    return v;
  };
  auto Quad = [&](double u0, double h0, double u1, double h1, double u2, double h2, double u3, double h3) {
    AddTriangle(V(u0, h0), V(u1, h1), V(u2, h2), MatWall, MaskWall, true, Chart);
    AddTriangle(V(u0, h0), V(u2, h2), V(u3, h3), MatWall, MaskWall, true, Chart);
  };
  for (int Side = -1; Side <= 1; Side += 2) {
    const double sd = Side;
    // Pillar beside the opening and the haunch beside the chamfer.
    Quad(sd * Outer, -WallFoot, sd * HW, -WallFoot, sd * HW, Hc - Ch, sd * Outer, Hc - Ch);
    // This quad fills both the rectangle beside the chamfer and the triangle the chamfer cuts off.
    // For Side -1 the mirrored order reverses the winding, which AddTriangle corrects.
    Quad(sd * Outer, Hc - Ch, sd * HW, Hc - Ch, sd * (HW - Ch), Hc, sd * Outer, Hc);
  }
  // Lintel over the opening.
  Quad(-Outer, Hc, Outer, Hc, Outer, Top, -Outer, Top);
}

// The chart coordinate is always (1.5, 1.5): the middle of the single inner texel of the 3 by 3
// uniform charts that EmitGantry passes. There is no bottom face.
void MeshBuilder::EmitBox(const TrackFrame& f, const Vec3& Base, double HalfAcross, double HalfAlong, double Height,
                          int Material, int Chart, double UScale, double VScale) {
  auto V = [&](const Vec3& p, const Vec3& n, double u, double v) {
    MeshVertex m;
    m.Position = p;
    m.Normal = n;
    m.Uv = {u, v};
    m.Chart = {1.5, 1.5};
    return m;
  };
  const Vec3 X = f.Right * HalfAcross, Z = f.Forward * HalfAlong, Y = f.Up * Height;
  const Vec3 Corner[4] = {Base - X - Z, Base + X - Z, Base + X + Z, Base - X + Z};
  for (int i = 0; i < 4; ++i) {
    const Vec3& a = Corner[i];
    const Vec3& b = Corner[(i + 1) % 4];
    // The edges go round the base in order, so this normal is horizontal and points out of the box
    // on each side.
    const Vec3 n = Normalize(Cross(b - a, f.Up));
    const double w = Length(b - a) * UScale, h = Height * VScale;
    // v runs from Height * VScale at the base to 0 at the top.
    AddTriangle(V(a, n, 0, h), V(b, n, w, h), V(b + Y, n, w, 0), Material, 0, true, Chart);
    AddTriangle(V(a, n, 0, h), V(b + Y, n, w, 0), V(a + Y, n, 0, 0), Material, 0, true, Chart);
  }
  const double w = 2 * HalfAcross * UScale, d = 2 * HalfAlong * VScale;
  AddTriangle(V(Corner[0] + Y, f.Up, 0, 0), V(Corner[1] + Y, f.Up, w, 0), V(Corner[2] + Y, f.Up, w, d), Material, 0,
              true, Chart);
  AddTriangle(V(Corner[0] + Y, f.Up, 0, 0), V(Corner[2] + Y, f.Up, w, d), V(Corner[3] + Y, f.Up, 0, d), Material, 0,
              true, Chart);
}

void MeshBuilder::EmitGantry() {
  // Over the start/finish line: two pillars beyond the walls and a beam
  // across with the chequered banner on both faces, high above the ships.
  // Drawn only: neither the ships' rays nor the physics meet it.
  const TrackFrame f = Layout.At(Layout.StartLine);
  const int Chart = NewChart(3, 3, true);
  constexpr double Clearance = 15.0, BeamHeight = 2.5, Pillar = 1.2;
  // Distance from the centre line to each pillar's centre: the pillar's inner face stands 0.5 m
  // beyond the wall's outer face.
  const double Span = HW + TrackLayout::WallThickness + Pillar + 0.5;
  for (int Side = -1; Side <= 1; Side += 2)
    EmitBox(f, f.Center + f.Right * (Side * Span) - f.Up * WallFoot, Pillar, Pillar, Clearance + BeamHeight + WallFoot,
            MatWall, Chart, 1.0 / 8, 1.0 / 10);
  // The beam: its long faces carry the banner (the start line's image, its
  // width across the road and its length down the beam's height).
  EmitBox(f, f.Center + f.Up * Clearance, Span - Pillar, 0.75, BeamHeight, MatStartLine, Chart,
          1.0 / (2 * HW), 1.0 / BeamHeight);
}

void MeshBuilder::EmitMarkers() {
  // Glowing posts on the wall tops; one uniformly lit chart serves them all.
  const int Chart = NewChart(3, 3, true);
  const double L = Layout.Length();
  // Truncation makes the posts at least 25 m apart and evenly spread over the whole loop.
  const int Count = int(L / MarkerSpacing);
  for (int k = 0; k < Count; ++k) {
    const double s = L * k / Count;
    // Posts are skipped inside the tunnel and within 8 m of either portal.
    if (Layout.InTunnel(s) || std::fabs(Layout.Delta(Layout.TunnelStart, s)) < 8 ||
        std::fabs(Layout.Delta(Layout.TunnelEnd, s)) < 8)
      continue;
    const TrackFrame f = Layout.At(s);
    for (int Side = -1; Side <= 1; Side += 2) {
      // Each post stands on the wall top, centred on the wall's thickness.
      const Vec3 Base = f.Center + f.Right * (Side * (HW + TrackLayout::WallThickness * 0.5)) + f.Up * Layout.WallHeight(s);
      const Vec3 X = f.Right * 0.3, Z = f.Forward * 0.3, Y = f.Up * 1.4;
      auto V = [&](const Vec3& p, const Vec3& n, double u, double v) {
        MeshVertex m;
        m.Position = p;
        m.Normal = n;
        m.Uv = {u, v};
        m.Chart = {1.5, 1.5};
        return m;
      };
      const Vec3 Corner[4] = {Base - X - Z, Base + X - Z, Base + X + Z, Base - X + Z};
      for (int i = 0; i < 4; ++i) {
        const Vec3& a = Corner[i];
        const Vec3& b = Corner[(i + 1) % 4];
        const Vec3 n = Normalize(Cross(b - a, f.Up));
        // The sides carry the whole image, with v = 1 at the foot.
        AddTriangle(V(a, n, 0, 1), V(b, n, 1, 1), V(b + Y, n, 1, 0), MatMarker, 0, true, Chart);
        AddTriangle(V(a, n, 0, 1), V(b + Y, n, 1, 0), V(a + Y, n, 0, 0), MatMarker, 0, true, Chart);
      }
      // The top takes only the image's first tenth of rows.
      AddTriangle(V(Corner[0] + Y, f.Up, 0, 0), V(Corner[1] + Y, f.Up, 1, 0), V(Corner[2] + Y, f.Up, 1, 0.1), MatMarker, 0,
                  true, Chart);
      AddTriangle(V(Corner[0] + Y, f.Up, 0, 0), V(Corner[2] + Y, f.Up, 1, 0.1), V(Corner[3] + Y, f.Up, 0, 0.1), MatMarker,
                  0, true, Chart);
    }
  }
}

void MeshBuilder::EmitTerrain() {
  const std::vector<double>& Xs = Terrain.Xs;
  const std::vector<double>& Zs = Terrain.Zs;
  const size_t W = Xs.size(), H = Zs.size();
  constexpr double GroundTile = 96.0;
  auto Normal = [&](size_t i, size_t j) {
    // Central differences, one-sided at the grid's edges.
    const size_t i0 = i > 0 ? i - 1 : i, i1 = i + 1 < W ? i + 1 : i;
    const size_t j0 = j > 0 ? j - 1 : j, j1 = j + 1 < H ? j + 1 : j;
    const double dx = (Terrain.GridHeight(i1, j) - Terrain.GridHeight(i0, j)) / (Xs[i1] - Xs[i0]);
    const double dz = (Terrain.GridHeight(i, j1) - Terrain.GridHeight(i, j0)) / (Zs[j1] - Zs[j0]);
    return Normalize(Vec3{-dx, 1, -dz});
  };
  std::vector<uint8_t> Grey(W * H);
  for (size_t j = 0; j < H; ++j)
    for (size_t i = 0; i < W; ++i)
      Grey[j * W + i] = uint8_t(std::lround(255 * Clamp(Terrain.Albedo(Xs[i], Zs[j]) / 1.15, 0, 1)));
  constexpr size_t Tile = 16;
  for (size_t tj = 0; tj + 1 < H; tj += Tile) {
    for (size_t ti = 0; ti + 1 < W; ti += Tile) {
      const size_t i1 = std::min(W - 1, ti + Tile), j1 = std::min(H - 1, tj + Tile);
      const double Ex = Xs[i1] - Xs[ti], Ez = Zs[j1] - Zs[tj];
      // The texel grows for large tiles so that a chart stays at most about 48 texels plus border
      // per side. Example: 16 cells of 10 m give Ex = 160; 160 / 48 is 3.33, below GroundTexel, so
      // Texel is 4 and the chart is 43 texels wide.
      const double Texel = std::max({GroundTexel, Ex / 48, Ez / 48});
      const int Chart = NewChart(int(std::ceil(Ex / Texel)) + 3, int(std::ceil(Ez / Texel)) + 3);
      auto V = [&](size_t i, size_t j) {
        MeshVertex v;
        v.Position = {Xs[i], Terrain.GridHeight(i, j), Zs[j]};
        v.Normal = Normal(i, j);
        v.Uv = {Xs[i] / GroundTile, Zs[j] / GroundTile};
        v.Chart = {1 + (Xs[i] - Xs[ti]) / Texel, 1 + (Zs[j] - Zs[tj]) / Texel};
        v.Color[0] = v.Color[1] = v.Color[2] = Grey[j * W + i];
        return v;
      };
      for (size_t j = tj; j < j1; ++j) {
        for (size_t i = ti; i < i1; ++i) {
          const MeshVertex a = V(i, j), b = V(i + 1, j), c = V(i + 1, j + 1), d = V(i, j + 1);
          // Split along the diagonal whose ends differ less in height.
          const bool Main = std::fabs(a.Position.y - c.Position.y) <= std::fabs(b.Position.y - d.Position.y);
          const MeshVertex* Tri[2][3] = {{&a, &b, Main ? &c : &d}, {Main ? &a : &b, &c, &d}};
          for (const auto& t : Tri) {
            const Vec3 Centroid = (t[0]->Position + t[1]->Position + t[2]->Position) * (1.0 / 3.0);
            // Distance is measured from the triangle's centroid in x and z to the nearest point of
            // the course.
            const double d2 = Layout.Nearest(Centroid.x, Centroid.z).Distance;
            if (d2 < HW + 0.5) continue;  // hidden under the road
            // Only the ground near the course gets MaskGround. Farther triangles are drawn only.
            const uint32_t Mask = d2 < TrackTerrain::Inner + TrackTerrain::Band ? uint32_t(MaskGround) : 0u;
            AddTriangle(*t[0], *t[1], *t[2], MatGround, Mask, true, Chart);
          }
        }
      }
    }
  }
}

TrackMesh MeshBuilder::Build() {
  // The estimate is two triangles per grid point plus a fixed allowance for the course.
  Mesh.Triangles.reserve(size_t(Terrain.Xs.size()) * Terrain.Zs.size() * 2 + 80000);
  // Must come first: Run looks up the rings, and the emitters read the tile lengths it sets.
  PlaceRings();
  EmitRoad();
  EmitWalls();
  EmitTunnel();
  EmitMarkers();
  EmitGantry();
  EmitTerrain();
  return std::move(Mesh);
}

} // namespace

// Builds with a fresh MeshBuilder each time, since Build moves its mesh out.
TrackMesh BuildTrackMesh(const TrackLayout& Layout, const TrackTerrain& Terrain) {
  return MeshBuilder(Layout, Terrain).Build();
}

} // namespace track
