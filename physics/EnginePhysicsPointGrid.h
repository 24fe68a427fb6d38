#pragma once
// Finds the first listed point within a tolerance of a query point: the
// answer of a linear search through the list, in logarithmic time. Points
// are filed in cells far larger than the tolerance, so the match can only
// lie in the query's cell or a neighbouring one; of the candidates there the
// one listed first wins. Points with a coordinate that is not finite match
// nothing.
//
// Used by the hull builder and the mesh simplification, whose vertex lists
// would otherwise be searched linearly for every corner.
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

class TEnginePhysicsPointGrid {
public:
  // Tolerance: points match when every coordinate differs by less than it.
  explicit TEnginePhysicsPointGrid(double Tolerance) : Tolerance(Tolerance) {}

  // The index of the first added point matching (x, y, z), or -1.
  int32_t Find(double x, double y, double z) const {
    if (!Finite(x, y, z)) return -1;
    const TKey Key = KeyOf(x, y, z);
    int32_t Best = -1;
    TKey k;
    for (int64_t dx = -1; dx <= 1; ++dx)
      for (int64_t dy = -1; dy <= 1; ++dy)
        for (int64_t dz = -1; dz <= 1; ++dz) {
          k = {Key[0] + dx, Key[1] + dy, Key[2] + dz};
          const auto Found = Cells.find(k);
          if (Found == Cells.end()) continue;
          for (const int32_t Index : Found->second) {
            if (Best >= 0 && Index > Best) break;  // lists are in index order
            const std::array<double, 3>& p = Points[Index];
            if (std::fabs(p[0] - x) < Tolerance && std::fabs(p[1] - y) < Tolerance && std::fabs(p[2] - z) < Tolerance)
              Best = Index;
          }
        }
    return Best;
  }

  // Files the next point (index = the number added before it).
  void Add(double x, double y, double z) {
    const int32_t Index = static_cast<int32_t>(Points.size());
    Points.push_back({x, y, z});
    if (Finite(x, y, z)) Cells[KeyOf(x, y, z)].push_back(Index);
  }

private:
  using TKey = std::array<int64_t, 3>;
  static constexpr double CellSize = 1.0 / 1024.0;
  // Coordinates beyond this many cells share the outermost cells.
  static constexpr double Limit = 4.0e15;

  static bool Finite(double x, double y, double z) { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }
  static int64_t Cell(double v) {
    double c = std::floor(v / CellSize);
    if (c > Limit) c = Limit;
    if (c < -Limit) c = -Limit;
    return static_cast<int64_t>(c);
  }
  static TKey KeyOf(double x, double y, double z) { return {Cell(x), Cell(y), Cell(z)}; }

  double Tolerance;
  std::vector<std::array<double, 3>> Points;
  std::map<TKey, std::vector<int32_t>> Cells;
};
