#pragma once
// Walks along the path network of a track map and returns a smooth position
// on it. The walker keeps a window of six consecutive path points P0..P5 and
// lies on the segment from P2 to P3; it moves forward or backward by a
// distance (metres along the straight segments), re-attaches itself near a
// position, and interpolates a cubic Hermite curve with Catmull-Rom tangents
// on chord-length knots through the window (X, Y, Z and the lap fraction
// alike). Where a point has several successors or predecessors it takes the
// first, or, with RandomBranches, one drawn from its own xorshift128
// generator, whose words belong to the saved state so that a look-ahead
// (SaveState, Advance, GetPosition, RestoreState) leaves every later choice
// as it was.
//
// Bounds: -1 in the window stands for "no such point". The walker stops at
// a dead end (a point without successors going forward, without
// predecessors going backward) instead of stepping onto -1, treats a missing
// window point as its inward neighbour when interpolating, returns the start
// of a zero-length segment, stops walking a chain of coincident points after
// as many steps as the network has points, and gives up an Advance after
// 2^20 segments (only a file of microscopic segments gets there). On an
// empty network every position is the origin. No operation allocates.
#include <cstdint>

#include "math/VectorMath.h"

class TEngineTrackMap;

// The state block that SaveState and RestoreState copy.
struct TEngineTrackPathState {
  uint32_t RandomState[4];   // xorshift128 words x, y, z, w
  int32_t Window[6];         // P0..P5
  float Knots[4];            // t1..t4 of P1..P4, t2 = 0
  TVector4 WindowPoints[6];  // Position of P0..P5 (X, Y, Z, lap fraction)
  double SegmentLength;      // |P3 - P2| when the segment was entered or snapped
  double SegmentTravelled;   // from P2 along the segment
  double SegmentRemaining;   // SegmentLength - SegmentTravelled
};

class TEngineTrackPath {
public:
  // Positioned at the start of the segment from point 0 to its first
  // successor.
  explicit TEngineTrackPath(TEngineTrackMap* TrackMap);

  // Mixes a 64-bit value into the generator.
  void Seed(uint64_t Value);
  // One generator step; a value in [0, Range) (0 for Range 0).
  uint32_t Random(uint32_t Range);
  // Re-attaches the walker near Position: the current segment and the next
  // two are tried first (within 20 units, in their first half), else the
  // whole network's nearest usable line. Nothing changes when the network
  // has no line.
  void SnapToPosition(const TVector3& Position);
  // Moves along the path by Distance; negative moves backward.
  void Advance(double Distance);
  // The interpolated X, Y, Z and lap fraction at the walker's place.
  void GetPosition(TVector4& Result) const;
  void SaveState() { SavedState = State; }
  void RestoreState() { State = SavedState; }

  // The cubic from p2 (x = 0) to p3 (x = 1) with Catmull-Rom tangents on the
  // knots t1..t4 (a zero knot span gives a flat tangent).
  static float HermiteInterpolate(float x, float t1, float p1, float t2, float p2, float t3, float p3, float t4,
                                  float p4);

  TEngineTrackMap* TrackMap;
  TEngineTrackPathState State{};
  TEngineTrackPathState SavedState{};
  bool Snapped = false;
  bool RandomBranches = false;

private:
  void Reset();
  void UpdateWindow();
  int32_t PreviousPoint(int32_t Index);
  int32_t NextPoint(int32_t From, int32_t Index);
  bool ValidPoint(int32_t Index) const;
  TVector3 PointPosition(int32_t Index) const;
  double PointDistance(int32_t A, int32_t B) const;
  void ShiftForward();
};
