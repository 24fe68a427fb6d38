#include "tools/track/TrackPath.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace track {

namespace {

constexpr int GridRows = 6, GridColumns = 2;
constexpr double GridFirstRow = 14.0;   // metres from the line to the front row
constexpr double GridRowSpacing = 14.0;
constexpr double GridStagger = 7.0;     // the second column stands this much further back
constexpr double GridLateral = 7.5;     // distance of each column from the centre

constexpr double RacingLineStep = 1.0;    // metres between offsets
constexpr double RacingLineGain = 4700.0; // offset = curvature (1/m) x this (m^2) ...
constexpr double RacingLineMax = 20.0;    // ... up to this many metres
static_assert(RacingLineMax + 7.0 <= TrackLayout::HalfWidth, "the path keeps 7 m from the inner wall");
constexpr double RacingLineHold = 150.0;  // an offset holds this far beyond its place ...
constexpr double RacingLineLead = 20.0;   // ... and this far before it
constexpr double RacingLineEase = 80.0;   // the moving average's width

int BuildTree(std::vector<PathNode>& Nodes, const std::vector<PathPoint>& Points,
              std::vector<std::array<int32_t, 2>>& Lines, int Begin, int End) {
  const int Node = int(Nodes.size());
  Nodes.emplace_back();
  auto P = [&](int32_t i) { return Vec3{Points[size_t(i)].Position[0], Points[size_t(i)].Position[1], Points[size_t(i)].Position[2]}; };
  auto Mid = [&](const std::array<int32_t, 2>& l) { return (P(l[0]) + P(l[1])) * 0.5; };
  Box3 Bounds, Centers;
  for (int i = Begin; i < End; ++i) {
    Bounds.Add(P(Lines[size_t(i)][0]));
    Bounds.Add(P(Lines[size_t(i)][1]));
    Centers.Add(Mid(Lines[size_t(i)]));
  }
  Nodes[size_t(Node)].Min = {F(Bounds.Min.x), F(Bounds.Min.y), F(Bounds.Min.z)};
  Nodes[size_t(Node)].Max = {F(Bounds.Max.x), F(Bounds.Max.y), F(Bounds.Max.z)};
  if (End - Begin <= 4) {
    const Vec3 c = Bounds.Center();
    Nodes[size_t(Node)].SplitPosition = {F(c.x), F(c.y), F(c.z)};
    for (int i = Begin; i < End; ++i) Nodes[size_t(Node)].Lines.push_back(Lines[size_t(i)]);
    return Node;
  }
  const Vec3 e = Centers.Extent();
  const int Axis = e.x >= e.y && e.x >= e.z ? 0 : e.y >= e.z ? 1 : 2;
  const int M = (Begin + End) / 2;
  std::nth_element(Lines.begin() + Begin, Lines.begin() + M, Lines.begin() + End,
                   [&](const std::array<int32_t, 2>& a, const std::array<int32_t, 2>& b) {
                     const double ca = Mid(a)[Axis], cb = Mid(b)[Axis];
                     return ca != cb ? ca < cb : a[0] < b[0];
                   });
  // The first child holds the lines whose midpoints lie below the split.
  const Vec3 Split = Mid(Lines[size_t(M)]);
  Nodes[size_t(Node)].SplitAxis = uint8_t(Axis);
  Nodes[size_t(Node)].SplitPosition = {F(Split.x), F(Split.y), F(Split.z)};
  const int A = BuildTree(Nodes, Points, Lines, Begin, M);
  const int B = BuildTree(Nodes, Points, Lines, M, End);
  Nodes[size_t(Node)].Children[0] = A;
  Nodes[size_t(Node)].Children[1] = B;
  return Node;
}

// How far the path lies left of the centre line (negative: right), every
// RacingLineStep metres from the start line: inside each bend.
// The drivers steer at the path 100 m ahead and slide out of a bend until
// the angle to that point gives the slip the bend needs: about 18 m outside
// the point's line in a 120-280 m bend at speed. Laid inside by the bend's
// curvature, the path brings them round in the middle of the road; it stays
// inside for a while after the bend, as a ship still slides out there, and
// eases in and out.
std::vector<double> RacingLine(const TrackLayout& Layout) {
  const int n = int(Layout.Length() / RacingLineStep);
  auto Wrap = [n](int i) { return size_t(((i % n) + n) % n); };
  std::vector<double> Raw(static_cast<size_t>(n)), Held(static_cast<size_t>(n)), Out(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    Raw[size_t(i)] = std::clamp(Layout.At(Layout.StartLine + i * RacingLineStep).Curvature * RacingLineGain,
                                -RacingLineMax, RacingLineMax);
  // The largest offset from a little ahead to a while back.
  const int Back = int(RacingLineHold / RacingLineStep), Ahead = int(RacingLineLead / RacingLineStep);
  for (int i = 0; i < n; ++i) {
    double Best = 0;
    for (int j = i - Back; j <= i + Ahead; ++j)
      if (std::fabs(Raw[Wrap(j)]) > std::fabs(Best)) Best = Raw[Wrap(j)];
    Held[size_t(i)] = Best;
  }
  // A moving average smooths the steps the hold makes.
  const int Half = int(RacingLineEase / RacingLineStep / 2);
  for (int i = 0; i < n; ++i) {
    double Sum = 0;
    for (int j = i - Half; j <= i + Half; ++j) Sum += Held[Wrap(j)];
    Out[size_t(i)] = Sum / (2 * Half + 1);
  }
  return Out;
}

} // namespace

TrackPath BuildPath(const TrackLayout& Layout) {
  TrackPath Out;
  const double L = Layout.Length();
  const std::vector<double> Inward = RacingLine(Layout);
  const int n = int(std::lround(L / PathSpacing));
  for (int k = 0; k < n; ++k) {
    const TrackFrame f = Layout.At(Layout.StartLine + L * k / n);
    const double Offset = Inward[std::min(Inward.size() - 1, size_t(L * k / n / RacingLineStep))];
    const Vec3 p = f.Center - f.Right * Offset + f.Up * PathHeight;
    PathPoint Point;
    Point.Position = {F(p.x), F(p.y), F(p.z), F(double(k) / n)};
    Point.Predecessors = {(k + n - 1) % n};
    Point.Successors = {(k + 1) % n};
    Out.Points.push_back(Point);
  }
  std::vector<std::array<int32_t, 2>> Lines;
  for (int k = 0; k < n; ++k) Lines.push_back({k, (k + 1) % n});
  BuildTree(Out.Tree, Out.Points, Lines, 0, int(Lines.size()));

  for (int Row = 0; Row < GridRows; ++Row) {
    for (int Column = 0; Column < GridColumns; ++Column) {
      const double s = Layout.StartLine - GridFirstRow - Row * GridRowSpacing - Column * GridStagger;
      const TrackFrame f = Layout.At(s);
      const Vec3 p = f.Center + f.Right * (Column == 0 ? -GridLateral : GridLateral) + f.Up * 0.5;
      SpawnPlane Spawn;
      Spawn.Plane = {F(f.Forward.x), F(f.Forward.y), F(f.Forward.z), F(-Dot(f.Forward, p))};
      Spawn.Position = {F(p.x), F(p.y), F(p.z)};
      Out.Spawns.push_back(Spawn);
    }
  }
  return Out;
}

} // namespace track
