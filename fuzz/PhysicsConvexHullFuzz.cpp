// Fuzzes the convex hull builder with points on an integer grid (so that
// every orientation is exact in double precision): the hull must be closed,
// face outward and hold every point, in every insertion mode; points that
// are not numbers are left out without harm.
//
// Input: byte 0 picks the mode (bits 0-1), a NaN point (bit 2) and the plane
// test for building (bit 3); then 3 bytes per point, each a signed
// coordinate.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <tuple>
#include <vector>

#include "physics/EnginePhysics.h"

namespace {

double Orientation(const TVector3& a, const TVector3& b, const TVector3& c, const TVector3& p) {
  const double ax = a.X - p.X, ay = a.Y - p.Y, az = a.Z - p.Z;
  const double bx = b.X - p.X, by = b.Y - p.Y, bz = b.Z - p.Z;
  const double cx = c.X - p.X, cy = c.Y - p.Y, cz = c.Z - p.Z;
  return -(ax * (by * cz - bz * cy) + ay * (bz * cx - bx * cz) + az * (bx * cy - by * cx));
}

void Check(bool Condition) {
  if (!Condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 4) return 0;
  const uint8_t Flags = Data[0];
  std::vector<TVector3> Points;
  for (size_t i = 1; i + 2 < Size && Points.size() < 400; i += 3)
    Points.push_back({static_cast<float>(static_cast<int8_t>(Data[i])), static_cast<float>(static_cast<int8_t>(Data[i + 1])),
                      static_cast<float>(static_cast<int8_t>(Data[i + 2]))});
  if (Points.size() < 1) return 0;

  TEnginePhysics World(nullptr);
  World.ConvexHullMode = Flags & 3;
  World.ConvexHullBuildUsesPlanes = (Flags & 8) != 0;
  TEnginePhysicsObject Obj(&World, pskConvexHull, -1);
  TEnginePhysicsObjectMesh& Mesh = *Obj.Meshes[Obj.AddMesh()];
  // Each triangle of the soup both ways round: any point off its plane lies
  // in front of one of them, so the hull is built rather than taken.
  auto Add = [&](const TVector3& a, const TVector3& b, const TVector3& c) {
    TEnginePhysicsTriangle t{};
    t.V0 = a, t.V1 = b, t.V2 = c;
    Mesh.Triangles.push_back(t);
  };
  for (size_t i = 0; i < Points.size(); i += 3) {
    const TVector3& a = Points[i];
    const TVector3& b = Points[std::min(i + 1, Points.size() - 1)];
    const TVector3& c = Points[std::min(i + 2, Points.size() - 1)];
    Add(a, b, c);
    Add(c, b, a);
  }
  if (Flags & 4) Add({NAN, 0, 0}, {0, NAN, 0}, Points[0]);
  Obj.BuildConvexHull();

  std::vector<TEnginePhysicsTriangle> Faces;
  Obj.HullSourceMesh->ForEachTriangle([&](const TEnginePhysicsTriangle& t) { Faces.push_back(t); });
  for (const auto& t : Faces)
    for (const TVector3& v : {t.V0, t.V1, t.V2}) Check(std::isfinite(v.X) && std::isfinite(v.Y) && std::isfinite(v.Z));
  // Is there any volume at all?
  bool Solid = false;
  for (size_t i = 3; i < Points.size() && !Solid; ++i)
    for (size_t j = 0; j < i && !Solid; ++j)
      Solid = Orientation(Points[0], Points[1 % Points.size()], Points[j], Points[i]) != 0.0;
  if (!Solid || (Flags & 8)) return 0;  // flat sets and the rounded plane test: no exact claims
  // Every point behind or on every face (exact: integers), every edge
  // shared with its reverse once.
  std::map<std::tuple<float, float, float, float, float, float>, int32_t> Edges;
  for (const auto& t : Faces) {
    for (const TVector3& p : Points) Check(Orientation(t.V0, t.V1, t.V2, p) <= 0.0);
    const TVector3 v[3] = {t.V0, t.V1, t.V2};
    for (int32_t k = 0; k < 3; ++k) ++Edges[{v[k].X, v[k].Y, v[k].Z, v[(k + 1) % 3].X, v[(k + 1) % 3].Y, v[(k + 1) % 3].Z}];
  }
  for (const auto& [Edge, Count] : Edges) {
    const auto& [ax, ay, az, bx, by, bz] = Edge;
    const auto Reverse = Edges.find({bx, by, bz, ax, ay, az});
    Check(Count == 1 && Reverse != Edges.end() && Reverse->second == 1);
  }
  return 0;
}
