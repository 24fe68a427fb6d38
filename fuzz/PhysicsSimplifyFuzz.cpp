// Fuzzes mesh simplification on closed meshes: a sphere of rings and
// segments whose vertices are pushed in and out by the input, simplified by
// a count or a percentage. The result must stay closed (every edge once each
// way round), use only vertices of the input, and never grow.
//
// Input: byte 0 rings (3..10), byte 1 segments (3..12), byte 2 the amount
// (signed: below zero a percentage), then one byte per vertex radius.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "physics/EnginePhysicsMesh.h"

namespace {

void Check(bool Condition) {
  if (!Condition) std::abort();
}

using TKey = std::tuple<float, float, float>;
TKey Key(const TVector3& v) { return {v.X, v.Y, v.Z}; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 3) return 0;
  const int32_t Rings = 3 + Data[0] % 8, Segments = 3 + Data[1] % 10;
  const int32_t Amount = static_cast<int8_t>(Data[2]);
  size_t Next = 3;
  auto Radius = [&]() { return 1.0 + (Next < Size ? Data[Next++] : 128) / 255.0; };
  std::vector<TVector3> Ring;  // poles first, then the rings
  const double Pi = 3.14159265358979;
  const double Top = Radius(), Bottom = Radius();
  for (int32_t r = 1; r < Rings; ++r)
    for (int32_t s = 0; s < Segments; ++s) {
      const double k = Radius(), Theta = Pi * r / Rings, Phi = 2 * Pi * s / Segments;
      Ring.push_back({static_cast<float>(k * std::sin(Theta) * std::cos(Phi)), static_cast<float>(k * std::cos(Theta)),
                      static_cast<float>(k * std::sin(Theta) * std::sin(Phi))});
    }
  auto P = [&](int32_t r, int32_t s) -> TVector3 {
    if (r == 0) return {0, static_cast<float>(Top), 0};
    if (r == Rings) return {0, static_cast<float>(-Bottom), 0};
    return Ring[static_cast<size_t>((r - 1) * Segments + s % Segments)];
  };
  TEnginePhysicsObjectMesh Mesh(nullptr);
  std::set<TKey> Inputs;
  for (int32_t r = 0; r < Rings; ++r)
    for (int32_t s = 0; s < Segments; ++s) {
      const TVector3 a = P(r, s), b = P(r, s + 1), c = P(r + 1, s + 1), d = P(r + 1, s);
      if (r != 0) Mesh.AddFlatTriangle(a, c, b);
      if (r != Rings - 1) Mesh.AddFlatTriangle(a, d, c);
      for (const TVector3& v : {a, b, c, d}) Inputs.insert(Key(v));
    }
  const int32_t Before = Mesh.TriangleCount();
  Mesh.Simplify(Amount);
  Check(Mesh.TriangleCount() <= Before);
  std::map<std::pair<TKey, TKey>, int32_t> Edges;
  for (const TEnginePhysicsTriangle& t : Mesh.Triangles) {
    const TVector3 v[3] = {t.V0, t.V1, t.V2};
    for (int32_t i = 0; i < 3; ++i) {
      Check(Inputs.count(Key(v[i])) == 1);
      ++Edges[{Key(v[i]), Key(v[(i + 1) % 3])}];
    }
  }
  for (const auto& [Edge, Count] : Edges) {
    const auto Reverse = Edges.find({Edge.second, Edge.first});
    Check(Count == 1 && Reverse != Edges.end() && Reverse->second == 1);
  }
  return 0;
}
