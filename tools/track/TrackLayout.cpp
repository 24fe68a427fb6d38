#include "tools/track/TrackLayout.h"

#include <cmath>
#include <stdexcept>

namespace track {

namespace {

// One piece of the plan view: a straight (Radius 0) or an arc turning by
// Angle degrees (positive to the left) at Radius metres.
struct Piece {
  double Length;
  double Radius;
  double Angle;
};

// The whole plan is drawn at this scale (it sets the lap length, about 4 km).
constexpr double PlanScale = 1.12;

Piece Straight(double Length) { return {Length * PlanScale, 0, 0}; }
Piece Arc(double Radius, double Angle) {
  return {Radius * PlanScale * std::fabs(Angle) * Pi / 180.0, Radius * PlanScale, Angle};
}

// The course, starting on the start/finish straight heading along +X. The
// turns add up to +360 degrees: one anticlockwise loop seen from above.
std::vector<Piece> CoursePieces() {
  return {
      Straight(410),   // 0: start/finish straight (stretched to close the loop)
      Arc(150, 100),   // 1: first left-hander
      Straight(250),   // 2
      Arc(420, -35),   // 3: fast right kink
      Arc(210, 75),    // 4: long left
      Straight(563),   // 5: the tunnel straight
      Arc(105, 120),   // 6: hairpin
      Straight(229),   // 7: the jump straight (stretched to close the loop)
      Arc(520, -25),   // 8: fast right sweeper
      Arc(170, 80),    // 9: left
      Arc(250, -60),   // 10: right
      Straight(100),   // 11
      Arc(185, 105),   // 12: long left back onto the start straight
  };
}

constexpr int StretchA = 0, StretchB = 7;
constexpr int TunnelPiece = 5, JumpPiece = 7;
// Smoothing window of the curvature (two box passes of this width make a
// triangular window twice as wide: bends ease in over about 90 m).
constexpr double SmoothWindow = 45.0;

struct PlanSamples {
  double Length = 0, Step = 0;
  std::vector<double> X, Z, Heading, Kappa;
};

// Integrates the plan view of the pieces with N samples; the raw curvature of
// each sample interval is the mean over the interval, so the result moves
// continuously with the piece lengths.
PlanSamples Integrate(const std::vector<Piece>& Pieces, int N) {
  PlanSamples P;
  for (const Piece& p : Pieces) P.Length += p.Length;
  P.Step = P.Length / N;
  std::vector<double> Raw(static_cast<size_t>(N), 0.0);
  double Start = 0;
  for (const Piece& p : Pieces) {
    const double End = Start + p.Length;
    if (p.Radius > 0) {
      const double k = (p.Angle > 0 ? 1.0 : -1.0) / p.Radius;
      const int i0 = std::max(0, int(std::floor(Start / P.Step)));
      const int i1 = std::min(N - 1, int(std::floor(End / P.Step)));
      for (int i = i0; i <= i1; ++i) {
        const double a = std::max(Start, i * P.Step), b = std::min(End, (i + 1) * P.Step);
        if (b > a) Raw[size_t(i)] += k * (b - a) / P.Step;
      }
    }
    Start = End;
  }
  // Two periodic box filters.
  const int Half = std::max(1, int(std::lround(SmoothWindow / P.Step / 2)));
  std::vector<double> K = Raw;
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<double> Out(static_cast<size_t>(N));
    double Sum = 0;
    for (int j = -Half; j <= Half; ++j) Sum += K[size_t(((j % N) + N) % N)];
    for (int i = 0; i < N; ++i) {
      Out[size_t(i)] = Sum / (2 * Half + 1);
      Sum += K[size_t((i + Half + 1) % N)] - K[size_t(((i - Half) % N + N) % N)];
    }
    K = Out;
  }
  // Heading at sample i is the turn accumulated over intervals 0..i-1;
  // positions follow the mid-interval heading.
  P.X.assign(size_t(N) + 1, 0);
  P.Z.assign(size_t(N) + 1, 0);
  P.Heading.assign(size_t(N) + 1, 0);
  P.Kappa.assign(size_t(N) + 1, 0);
  for (int i = 0; i < N; ++i) {
    const double dTheta = K[size_t(i)] * P.Step;
    const double Mid = P.Heading[size_t(i)] + dTheta * 0.5;
    P.Heading[size_t(i) + 1] = P.Heading[size_t(i)] + dTheta;
    P.X[size_t(i) + 1] = P.X[size_t(i)] + P.Step * std::cos(Mid);
    P.Z[size_t(i) + 1] = P.Z[size_t(i)] - P.Step * std::sin(Mid);
  }
  // Curvature at a sample: mean of the two intervals around it.
  for (int i = 0; i <= N; ++i) P.Kappa[size_t(i)] = 0.5 * (K[size_t((i + N - 1) % N)] + K[size_t(i % N)]);
  return P;
}

} // namespace

TrackLayout::TrackLayout() {
  BuildPlan();
  BuildProfile();
  BuildIndex();
}

void TrackLayout::BuildPlan() {
  std::vector<Piece> Pieces = CoursePieces();
  double Total = 0;
  for (const Piece& p : Pieces) Total += p.Length;
  const int N = int(std::lround(Total / Step));
  // Newton iteration on the lengths of two straights until the loop closes.
  auto Gap = [&](const std::vector<Piece>& P) {
    const PlanSamples S = Integrate(P, N);
    return Vec2{S.X.back() - S.X.front(), S.Z.back() - S.Z.front()};
  };
  for (int Iteration = 0; Iteration < 20; ++Iteration) {
    const Vec2 g = Gap(Pieces);
    if (std::hypot(g.x, g.y) < 1e-9) break;
    const double h = 0.5;
    std::vector<Piece> A = Pieces, B = Pieces;
    A[StretchA].Length += h;
    B[StretchB].Length += h;
    const Vec2 ga = Gap(A), gb = Gap(B);
    const double j11 = (ga.x - g.x) / h, j21 = (ga.y - g.y) / h;
    const double j12 = (gb.x - g.x) / h, j22 = (gb.y - g.y) / h;
    const double Det = j11 * j22 - j12 * j21;
    if (std::fabs(Det) < 1e-12) throw std::runtime_error("track layout: the loop cannot be closed");
    Pieces[StretchA].Length -= (j22 * g.x - j12 * g.y) / Det;
    Pieces[StretchB].Length -= (-j21 * g.x + j11 * g.y) / Det;
    if (Pieces[StretchA].Length < 100 || Pieces[StretchB].Length < 100)
      throw std::runtime_error("track layout: closing the loop shrank a straight away");
  }
  const PlanSamples S = Integrate(Pieces, N);
  const Vec2 g{S.X.back() - S.X.front(), S.Z.back() - S.Z.front()};
  if (std::hypot(g.x, g.y) > 1e-6) throw std::runtime_error("track layout: the loop does not close");

  TotalLength = S.Length;
  X = S.X;
  Z = S.Z;
  Heading = S.Heading;
  Kappa = S.Kappa;
  StepLength = S.Step;
  for (size_t i = 0; i < X.size(); ++i) PlanBounds.Add(Vec3{X[i], 0, Z[i]});

  // Places of the set pieces.
  std::vector<double> PieceStart(Pieces.size() + 1, 0.0);
  for (size_t i = 0; i < Pieces.size(); ++i) PieceStart[i + 1] = PieceStart[i] + Pieces[i].Length;
  StartLine = PieceStart[0] + Pieces[0].Length * 0.62;
  const double TunnelMid = PieceStart[TunnelPiece] + Pieces[TunnelPiece].Length * 0.5;
  TunnelStart = TunnelMid - 170;
  TunnelEnd = TunnelMid + 170;
  Crest = PieceStart[JumpPiece] + Pieces[JumpPiece].Length * 0.45;
  Places = PieceStart;
}

void TrackLayout::BuildProfile() {
  // Key heights along the course (s, height). The start straight is level;
  // the course climbs through the first bends, drops into the tunnel, climbs
  // out of the hairpin to the jump crest (a tight vertical curve followed by
  // a steep drop), dips through a valley and returns.
  const std::vector<double>& P = Places;
  HeightKeys = {
      {P[0] + 40, 0.0},
      {StartLine + 60, 0.0},
      {P[1] + 60, 3.0},
      {P[2] + 70, 11.0},
      {P[3] + 120, 16.0},
      {P[4] + 150, 10.0},
      {TunnelStart - 40, 2.0},
      {TunnelStart + 80, -1.0},
      {TunnelEnd - 80, -1.0},
      {TunnelEnd + 60, 1.0},
      {P[6] + 180, 4.0},
      {Crest - 120, 13.0},
      {Crest - 38, 19.0},
      {Crest, 21.0},
      {Crest + 38, 16.2},
      {Crest + 110, 5.0},
      {P[8] + 190, -4.0},
      {P[9] + 140, -6.0},
      {P[10] + 160, 2.0},
      {P[11] + 120, 6.0},
      {P[12] + 150, 3.0},
      {P[13] - 40, 0.0},
  };
  for (size_t i = 1; i < HeightKeys.size(); ++i)
    if (!(HeightKeys[i].x > HeightKeys[i - 1].x + 10))
      throw std::runtime_error("track layout: height keys out of order");
}

double TrackLayout::Wrap(double s) const {
  s = std::fmod(s, TotalLength);
  return s < 0 ? s + TotalLength : s;
}

double TrackLayout::Delta(double a, double b) const {
  double d = Wrap(b - a);
  if (d > TotalLength * 0.5) d -= TotalLength;
  return d;
}

double TrackLayout::Height(double s) const {
  s = Wrap(s);
  const size_t n = HeightKeys.size();
  // The key interval holding s, wrapping from the last key to the first.
  size_t k = n - 1;
  for (size_t i = 0; i + 1 < n; ++i)
    if (s >= HeightKeys[i].x && s < HeightKeys[i + 1].x) k = i;
  auto Key = [&](long i) {
    const long m = long(n);
    const long w = ((i % m) + m) % m;
    Vec2 v = HeightKeys[size_t(w)];
    v.x += TotalLength * double((i - w) / m);
    return v;
  };
  const Vec2 k0 = Key(long(k) - 1), k1 = Key(long(k)), k2 = Key(long(k) + 1), k3 = Key(long(k) + 2);
  double t = s;
  if (t < k1.x) t += TotalLength;
  const double h = k2.x - k1.x;
  const double u = (t - k1.x) / h;
  const double m1 = (k2.y - k0.y) / (k2.x - k0.x) * h;
  const double m2 = (k3.y - k1.y) / (k3.x - k1.x) * h;
  const double u2 = u * u, u3 = u2 * u;
  return (2 * u3 - 3 * u2 + 1) * k1.y + (u3 - 2 * u2 + u) * m1 + (-2 * u3 + 3 * u2) * k2.y + (u3 - u2) * m2;
}

double TrackLayout::WallHeight(double s) const {
  // Taller walls around the jump, where ships fly.
  const double d = std::fabs(Delta(Crest, s));
  return 7.0 + 3.0 * (1.0 - SmoothStep(120, 220, d));
}

TrackFrame TrackLayout::At(double s) const {
  s = Wrap(s);
  const double f = s / StepLength;
  size_t i = size_t(f);
  if (i >= X.size() - 1) i = X.size() - 2;
  const double t = f - double(i);
  TrackFrame Frame;
  Frame.S = s;
  const double Theta = Mix(Heading[i], Heading[i + 1], t);
  Frame.Curvature = Mix(Kappa[i], Kappa[i + 1], t);
  const double y = Height(s);
  const double Slope = (Height(s + 0.5) - Height(s - 0.5));
  Frame.Center = {Mix(X[i], X[i + 1], t), y, Mix(Z[i], Z[i + 1], t)};
  Frame.Forward = Normalize(Vec3{std::cos(Theta), Slope, -std::sin(Theta)});
  const Vec3 Up0 = Normalize(Vec3{0, 1, 0} - Frame.Forward * Frame.Forward.y);
  const Vec3 Right0 = Cross(Frame.Forward, Up0);
  Frame.Bank = Clamp(Frame.Curvature * 22.0, -0.26, 0.26);
  const double cb = std::cos(Frame.Bank), sb = std::sin(Frame.Bank);
  Frame.Up = Up0 * cb - Right0 * sb;
  Frame.Right = Right0 * cb + Up0 * sb;
  return Frame;
}

void TrackLayout::BuildIndex() {
  constexpr double Reach = 160.0;  // farthest distance Nearest() reports exactly
  GridX0 = PlanBounds.Min.x - Reach - GridCell;
  GridZ0 = PlanBounds.Min.z - Reach - GridCell;
  GridW = int((PlanBounds.Max.x + Reach + GridCell - GridX0) / GridCell) + 1;
  GridH = int((PlanBounds.Max.z + Reach + GridCell - GridZ0) / GridCell) + 1;
  Grid.assign(size_t(GridW) * size_t(GridH), {});
  const int Segments = int(X.size()) - 1;
  for (int i = 0; i < Segments; ++i) {
    const double x0 = std::min(X[size_t(i)], X[size_t(i) + 1]) - Reach, x1 = std::max(X[size_t(i)], X[size_t(i) + 1]) + Reach;
    const double z0 = std::min(Z[size_t(i)], Z[size_t(i) + 1]) - Reach, z1 = std::max(Z[size_t(i)], Z[size_t(i) + 1]) + Reach;
    const int cx0 = int((x0 - GridX0) / GridCell), cx1 = int((x1 - GridX0) / GridCell);
    const int cz0 = int((z0 - GridZ0) / GridCell), cz1 = int((z1 - GridZ0) / GridCell);
    for (int cz = cz0; cz <= cz1; ++cz)
      for (int cx = cx0; cx <= cx1; ++cx) Grid[size_t(cz) * size_t(GridW) + size_t(cx)].push_back(i);
  }
}

TrackLayout::PlanQuery TrackLayout::Nearest(double Px, double Pz) const {
  PlanQuery Result;
  Result.Distance = 1e9;
  Result.Lateral = 1e9;
  const int cx = int(std::floor((Px - GridX0) / GridCell)), cz = int(std::floor((Pz - GridZ0) / GridCell));
  if (cx < 0 || cz < 0 || cx >= GridW || cz >= GridH) return Result;
  double Best = 1e300, BestT = 0;
  int BestI = -1;
  for (int i : Grid[size_t(cz) * size_t(GridW) + size_t(cx)]) {
    const double ax = X[size_t(i)], az = Z[size_t(i)];
    const double dx = X[size_t(i) + 1] - ax, dz = Z[size_t(i) + 1] - az;
    const double l2 = dx * dx + dz * dz;
    const double t = Saturate(((Px - ax) * dx + (Pz - az) * dz) / l2);
    const double qx = ax + dx * t - Px, qz = az + dz * t - Pz;
    const double d2 = qx * qx + qz * qz;
    if (d2 < Best) {
      Best = d2;
      BestI = i;
      BestT = t;
    }
  }
  if (BestI >= 0) {
    const size_t i = size_t(BestI);
    Result.Distance = std::sqrt(Best);
    Result.S = Wrap((double(i) + BestT) * StepLength);
    // Plan-view right of the heading (cos h, -sin h) is (sin h, cos h).
    const double h = Mix(Heading[i], Heading[i + 1], BestT);
    Result.Lateral = (Px - Mix(X[i], X[i + 1], BestT)) * std::sin(h) + (Pz - Mix(Z[i], Z[i + 1], BestT)) * std::cos(h);
  }
  return Result;
}

} // namespace track
