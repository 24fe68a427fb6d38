#include "engine/EngineTrackPath.h"

#include <algorithm>

#include "engine/EngineTrackMap.h"

namespace {

// Segments one Advance may enter, at least: a file of microscopic segments
// (anything longer than Epsilon counts) would otherwise make each call walk
// millions of them. The race moves at most 1000 units at once.
constexpr size_t MinimumSegmentLimit = 4096;

} // namespace

TEngineTrackPath::TEngineTrackPath(TEngineTrackMap* ATrackMap) : TrackMap(ATrackMap) {
  Reset();
  Advance(0);
}

void TEngineTrackPath::Seed(uint64_t Value) {
  const uint32_t Lo = uint32_t(Value), Hi = uint32_t(Value >> 32);
  State.RandomState[0] ^= Lo;
  State.RandomState[1] ^= Hi;
  State.RandomState[2] ^= ~Lo;
  State.RandomState[3] ^= ~Hi;
}

uint32_t TEngineTrackPath::Random(uint32_t Range) {
  uint32_t* s = State.RandomState;
  const uint32_t t = s[0] ^ (s[0] << 11);
  s[0] = s[1];
  s[1] = s[2];
  s[2] = s[3];
  s[3] = s[3] ^ (s[3] >> 19) ^ t ^ (t >> 8);
  if (Range <= 65535) return (Range * (s[3] >> 16)) >> 16;
  return uint32_t((uint64_t(Range) * s[3]) >> 32);
}

bool TEngineTrackPath::ValidPoint(int32_t Index) const {
  return TrackMap && Index >= 0 && Index < int32_t(TrackMap->TrackPathNetworkPoints.size());
}

TVector3 TEngineTrackPath::PointPosition(int32_t Index) const {
  return Vector3FromVector4(TrackMap->TrackPathNetworkPoints[size_t(Index)].Position);
}

// Distance between two points, 0 when either is missing.
double TEngineTrackPath::PointDistance(int32_t A, int32_t B) const {
  if (!ValidPoint(A) || !ValidPoint(B)) return 0.0;
  return double(Vector3Distance(PointPosition(A), PointPosition(B)));
}

void TEngineTrackPath::Reset() {
  State.RandomState[0] = 0xC8A2D216u;
  State.RandomState[1] = 0xB46F23C7u;
  State.RandomState[2] = 0xA54C2364u;
  State.RandomState[3] = 0x8C1CA70Cu;
  int32_t* P = State.Window;
  P[2] = ValidPoint(0) ? 0 : -1;
  P[1] = PreviousPoint(P[2]);
  P[0] = PreviousPoint(P[1]);
  P[3] = NextPoint(P[1], P[2]);
  P[4] = NextPoint(P[2], P[3]);
  P[5] = NextPoint(P[3], P[4]);
  UpdateWindow();
  State.SegmentLength = PointDistance(P[2], P[3]);
  State.SegmentTravelled = 0;
  State.SegmentRemaining = State.SegmentLength;
}

int32_t TEngineTrackPath::PreviousPoint(int32_t Index) {
  if (!ValidPoint(Index)) return -1;
  const TEngineTrackMapTrackPathNetworkPoint& Point = TrackMap->TrackPathNetworkPoints[size_t(Index)];
  if (Point.PredecessorCount <= 0) return -1;
  const uint32_t k = RandomBranches ? Random(uint32_t(Point.PredecessorCount)) : 0;
  return Point.Predecessors[k];
}

int32_t TEngineTrackPath::NextPoint(int32_t From, int32_t Index) {
  const int32_t Start = Index;
  // A chain of points on top of From is stepped over; a cycle of coincident
  // points that never returns to Start ends after one step per point.
  const size_t Limit = TrackMap ? TrackMap->TrackPathNetworkPoints.size() : 0;
  for (size_t Step = 0;; ++Step) {
    int32_t Result = -1;
    if (ValidPoint(Index)) {
      const TEngineTrackMapTrackPathNetworkPoint& Point = TrackMap->TrackPathNetworkPoints[size_t(Index)];
      if (Point.SuccessorCount > 0) {
        const uint32_t k = RandomBranches ? Random(uint32_t(Point.SuccessorCount)) : 0;
        Result = Point.Successors[k];
      }
    }
    const bool Apart = !ValidPoint(From) || !ValidPoint(Index) || PointDistance(From, Index) >= double(Epsilon);
    if (Apart || Result == Start || Result < 0 || Step >= Limit) return Result;
    Index = Result;
  }
}

void TEngineTrackPath::UpdateWindow() {
  const int32_t* P = State.Window;
  // A missing point stands in for by its inward neighbour (towards P2 on
  // the left, towards P3 on the right), so that the curve stays defined at
  // a dead end.
  int32_t Source[6];
  for (int32_t k = 0; k < 6; ++k) Source[k] = ValidPoint(P[k]) ? P[k] : -1;
  if (Source[2] < 0) Source[2] = Source[3];
  if (Source[3] < 0) Source[3] = Source[2];
  for (int32_t k = 1; k >= 0; --k)
    if (Source[k] < 0) Source[k] = Source[k + 1];
  for (int32_t k = 4; k < 6; ++k)
    if (Source[k] < 0) Source[k] = Source[k - 1];
  for (int32_t k = 0; k < 6; ++k)
    State.WindowPoints[k] = Source[k] >= 0 ? TrackMap->TrackPathNetworkPoints[size_t(Source[k])].Position : TVector4{};
  auto Chord = [&](int32_t a, int32_t b) {
    return Vector3Distance(Vector3FromVector4(State.WindowPoints[a]), Vector3FromVector4(State.WindowPoints[b]));
  };
  State.Knots[0] = -Chord(1, 2);
  State.Knots[1] = 0.0f;
  State.Knots[2] = Chord(2, 3);
  State.Knots[3] = State.Knots[2] + Chord(3, 4);
}

void TEngineTrackPath::ShiftForward() {
  int32_t* P = State.Window;
  for (int32_t k = 0; k < 5; ++k) P[k] = P[k + 1];
  P[5] = NextPoint(P[3], P[4]);
}

void TEngineTrackPath::Advance(double Distance) {
  const double Threshold = double(Epsilon);
  int32_t* P = State.Window;
  // Entering segments without moving ends at one per point (a cycle of
  // coincident points); a walk over more segments than any track has (a
  // file of microscopic segments) gives up.
  const size_t Limit = (TrackMap ? TrackMap->TrackPathNetworkPoints.size() : 0) + 6;
  // Four laps of the whole network, and never fewer than the minimum.
  const size_t SegmentLimit = std::max(MinimumSegmentLimit, 4 * Limit);
  size_t Idle = 0, Segments = 0;
  while (Distance > 0) {
    if (State.SegmentRemaining <= Threshold) {
      if (!ValidPoint(P[4]) || ++Idle > Limit || ++Segments > SegmentLimit) return;  // dead end
      ShiftForward();
      UpdateWindow();
      State.SegmentLength = PointDistance(P[2], P[3]);
      State.SegmentTravelled = 0;
      State.SegmentRemaining = State.SegmentLength;
    } else {
      const double Step = std::min(Distance, State.SegmentRemaining);
      State.SegmentTravelled += Step;
      State.SegmentRemaining -= Step;
      Distance -= Step;
      Idle = 0;
    }
  }
  while (Distance < 0) {
    if (State.SegmentLength - State.SegmentRemaining <= Threshold) {
      if (!ValidPoint(P[1]) || ++Idle > Limit || ++Segments > SegmentLimit) return;  // dead end
      for (int32_t k = 5; k > 0; --k) P[k] = P[k - 1];
      P[0] = PreviousPoint(P[1]);
      UpdateWindow();
      State.SegmentLength = PointDistance(P[2], P[3]);
      State.SegmentTravelled = State.SegmentLength;
      State.SegmentRemaining = 0;
    } else {
      const double Step = std::min(-Distance, State.SegmentLength - State.SegmentRemaining);
      State.SegmentTravelled -= Step;
      State.SegmentRemaining += Step;
      Distance += Step;
      Idle = 0;
    }
  }
}

void TEngineTrackPath::SnapToPosition(const TVector3& Position) {
  int32_t* P = State.Window;
  float t = 0;
  bool Near = false;
  // In the first half of a segment within 20 units: the cheap path.
  auto Try = [&](int32_t A, int32_t B) {
    if (!ValidPoint(A) || !ValidPoint(B)) return false;
    float d = PointSegmentDistance(PointPosition(A), PointPosition(B), Position, nullptr, &t);
    return d < 20.0f && t > Epsilon && 1.0f - t > t;
  };
  if (Snapped && P[2] >= 0 && P[3] >= 0) {
    if (Try(P[2], P[3])) {
      Near = true;
    } else if (Try(P[3], P[4])) {
      ShiftForward();
      UpdateWindow();
      Near = true;
    } else if (Try(P[4], P[5])) {
      const int32_t Old3 = P[3], Old4 = P[4], Old5 = P[5];
      P[0] = P[2];
      P[1] = Old3;
      P[2] = Old4;
      P[3] = Old5;
      P[4] = NextPoint(P[2], P[3]);
      P[5] = NextPoint(P[3], P[4]);
      UpdateWindow();
      Near = true;
    }
  }
  if (!Near) {
    int32_t A = -1, B = -1;
    if (!TrackMap || !TrackMap->FindNearestTrackPathLine(Position, &A, &B, nullptr, nullptr, &t, nullptr)) return;
    if (P[2] != A || P[3] != B) {
      P[2] = A;
      P[3] = B;
      P[1] = PreviousPoint(P[2]);
      P[0] = PreviousPoint(P[1]);
      P[4] = NextPoint(P[2], P[3]);
      P[5] = NextPoint(P[3], P[4]);
      UpdateWindow();
    }
  }
  State.SegmentLength = PointDistance(P[2], P[3]);
  State.SegmentTravelled = double(t) * State.SegmentLength;
  State.SegmentRemaining = State.SegmentLength - State.SegmentTravelled;
  Snapped = true;
}

void TEngineTrackPath::GetPosition(TVector4& Result) const {
  // A zero-length segment has only its start.
  const float x = State.SegmentLength > 0 ? float(State.SegmentTravelled / State.SegmentLength) : 0.0f;
  const float* t = State.Knots;
  const TVector4* w = State.WindowPoints;
  Result.X = HermiteInterpolate(x, t[0], w[1].X, t[1], w[2].X, t[2], w[3].X, t[3], w[4].X);
  Result.Y = HermiteInterpolate(x, t[0], w[1].Y, t[1], w[2].Y, t[2], w[3].Y, t[3], w[4].Y);
  Result.Z = HermiteInterpolate(x, t[0], w[1].Z, t[1], w[2].Z, t[2], w[3].Z, t[3], w[4].Z);
  Result.W = HermiteInterpolate(x, t[0], w[1].W, t[1], w[2].W, t[2], w[3].W, t[3], w[4].W);
}

float TEngineTrackPath::HermiteInterpolate(float x, float t1, float p1, float t2, float p2, float t3, float p3,
                                           float t4, float p4) {
  const float L = t3 - t2;
  const float m2 = t3 - t1 != 0.0f ? (p3 - p1) / (t3 - t1) * L : 0.0f;
  const float m3 = t4 - t2 != 0.0f ? (p4 - p2) / (t4 - t2) * L : 0.0f;
  const float x2 = x * x, x3 = x2 * x;
  const float h00 = 2 * x3 - 3 * x2 + 1, h10 = x3 - 2 * x2 + x, h01 = 3 * x2 - 2 * x3, h11 = x3 - x2;
  return h10 * m2 + (h00 * p2 + h01 * p3) + h11 * m3;
}
