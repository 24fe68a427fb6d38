#pragma once
// The lunar landscape around the course: a height field on a rectilinear grid
// (fine cells around the course, cells growing towards the edge), made of
// rolling regolith, a scatter of impact craters, and the ring of mountains of
// the giant crater whose floor the course lies in. Near the course the ground
// is carved: under the road and walls it lies below the road, and over a band
// beside the walls it blends from the road's edge into the natural ground
// (embankments where the road runs high, cuttings where it runs low).
//
// Every height is a pure function of the position and the seed.
#include <cstdint>
#include <vector>

#include "tools/track/TrackLayout.h"

namespace track {

class TrackTerrain {
public:
  TrackTerrain(const TrackLayout& Layout, uint64_t Seed);

  // Ground before carving.
  double Natural(double X, double Z) const;
  // Ground after carving around the course.
  double Height(double X, double Z) const;
  // Macro albedo of the ground (about 0.6 to 1.15): dark maria patches,
  // bright ejecta around young craters.
  double Albedo(double X, double Z) const;

  // Distance from the centre line inside which the ground lies under the
  // road and walls, and the width of the blend band beyond it.
  static constexpr double Inner = TrackLayout::HalfWidth + TrackLayout::WallThickness + 0.5;
  static constexpr double Band = 70.0;

  // Grid lines (ascending) and the carved height at every grid point,
  // X fastest.
  std::vector<double> Xs, Zs;
  std::vector<double> Heights;
  double GridHeight(size_t I, size_t J) const { return Heights[J * Xs.size() + I]; }
  // Centre of the giant crater (the middle of the course's plan view).
  double CenterX = 0, CenterZ = 0;

private:
  struct Crater {
    double X, Z, Radius, Depth, Rim, Fresh;
  };
  void PlaceCraters();
  void BuildGrid();
  double CraterSum(double X, double Z, double* Ejecta) const;

  const TrackLayout& Layout;
  uint64_t Seed;
  std::vector<Crater> Craters;
  // Crater index grid (cells of CraterCell metres) for CraterSum.
  double CraterCell = 100.0, CraterX0 = 0, CraterZ0 = 0;
  int CraterW = 0, CraterH = 0;
  std::vector<std::vector<int>> CraterGrid;
};

} // namespace track
