#pragma once
// The course of the moon track: its centre line, height profile, banking and
// the places of its set pieces (start line, tunnel, crest), as functions of
// the distance s along the centre line (0 <= s < Length, wrapping).
//
// The plan view is laid out as a chain of straights and circular arcs whose
// turns add up to one full left-hand loop. Its curvature is smoothed with a
// moving window (so every bend eases in and out like a clothoid and the
// banking follows without jumps), and two straights are stretched until the
// smoothed loop closes exactly. Heights come from a periodic spline through
// hand-placed key heights.
//
// Frames: Forward is the unit tangent (including the slope), Up the road's
// normal (tilted by the bank towards the inside of a bend), Right = Forward x
// Up. The road surface is Center + u * Right for |u| <= HalfWidth.
#include <vector>

#include "tools/track/TrackMath.h"

namespace track {

struct TrackFrame {
  double S = 0;
  Vec3 Center;
  Vec3 Forward, Up, Right;
  double Curvature = 0;  // 1/m, positive for a left-hand bend (plan view, smoothed)
  double Bank = 0;       // radians, positive raises the right-hand edge
};

class TrackLayout {
public:
  TrackLayout();

  double Length() const { return TotalLength; }
  // s wraps into [0, Length).
  double Wrap(double s) const;
  TrackFrame At(double s) const;
  // Height of the road centre at s.
  double Height(double s) const;

  // Road half width (the road is 2 * HalfWidth wide, wall to wall).
  static constexpr double HalfWidth = 28.0;
  // Wall thickness and the height of the walls above the road at s.
  static constexpr double WallThickness = 1.5;
  double WallHeight(double s) const;
  // Tunnel: the road between TunnelStart and TunnelEnd is roofed over.
  static constexpr double TunnelCeiling = 13.0;  // height of the ceiling above the road
  static constexpr double TunnelRoof = 2.5;      // thickness of the roof slab
  bool InTunnel(double s) const { return s >= TunnelStart && s <= TunnelEnd; }

  double StartLine = 0;  // s of the start/finish line (lap fraction 0)
  double TunnelStart = 0, TunnelEnd = 0;
  double Crest = 0;      // s of the top of the jump crest

  // Signed distance along the course from a to b, in (-Length/2, Length/2].
  double Delta(double a, double b) const;

  // Nearest centre-line place to a point in plan view (x, z): its s and the
  // signed lateral offset along the plan-view right direction.
  struct PlanQuery {
    double S = 0;
    double Lateral = 0;   // + to the right of the centre line
    double Distance = 0;  // |Lateral|
  };
  PlanQuery Nearest(double X, double Z) const;

  // Plan-view extent of the centre line.
  Box3 Bounds() const { return PlanBounds; }

private:
  void BuildPlan();
  void BuildProfile();
  void BuildIndex();

  double TotalLength = 0;
  static constexpr double Step = 1.0;  // wanted spacing of the dense samples
  double StepLength = 1.0;             // their real spacing (Length / count)
  // s at the start of each plan piece (and the total at the end).
  std::vector<double> Places;
  // Dense samples every Step metres: plan position, heading, smoothed curvature.
  std::vector<double> X, Z, Heading, Kappa;
  // Height key points (s, y) of the periodic profile spline.
  std::vector<Vec2> HeightKeys;
  Box3 PlanBounds;
  // Uniform grid over the plan view, listing the dense sample segments near
  // each cell, for Nearest().
  double GridCell = 32.0;
  double GridX0 = 0, GridZ0 = 0;
  int GridW = 0, GridH = 0;
  std::vector<std::vector<int>> Grid;
};

} // namespace track
