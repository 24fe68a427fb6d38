/*
 * Builds a bounding-volume tree over the mesh's drawn triangles and answers ray queries against
 * it. The constructor gathers per-triangle boxes, and Build splits them recursively, reordering an
 * index list so each leaf covers a contiguous range. The triangles are then stored in that order
 * as a vertex plus two edges. Walk traverses the tree with a fixed stack and a shrinking ray
 * limit; Occluded stops at the first crossing, while ClosestHit lets the limit close in on the
 * nearest one.
 */
#include "tools/track/TrackRayTracer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace track {

namespace {

constexpr int32_t LeafSize = 4;
// The centre range is cut into 12 equal bins, which gives 11 candidate planes to test.
constexpr int32_t Bins = 12;
// Sets the capacity of Walk's node stack; Build refuses trees deeper than this.
constexpr int32_t StackSize = 128;

// Drops the factor 2 of the surface area, because only the relative costs of splits are compared.
float HalfArea(const Box3& b) {
  const Vec3 e = b.Extent();
  return float(e.x * e.y + e.y * e.z + e.z * e.x);
}

}  // namespace

TrackRayTracer::TrackRayTracer(const TrackMesh& Mesh) {
  std::vector<Box3> Boxes;
  std::vector<Vec3> Centers;
  Boxes.reserve(Mesh.Triangles.size());
  for (const MeshTriangle& t : Mesh.Triangles) {
    Box3 b;
    for (const MeshVertex& v : t.V) b.Add(v.Position);
    Boxes.push_back(b);
    Centers.push_back(b.Center());
  }
  // Undrawn surfaces (the fence above the walls) cast no shadow.
  std::vector<int32_t> Items;
  for (size_t i = 0; i < Boxes.size(); ++i)
    if (Mesh.Triangles[i].Render) Items.push_back(int32_t(i));
  Nodes.reserve(2 * Items.size() / LeafSize + 1);
  // Creates the root here because Build fills a node that already exists.
  Nodes.emplace_back();
  if (!Items.empty()) Build(0, Items, 0, int32_t(Items.size()), Boxes, Centers, 0);
  // Triangles is filled in the order Build left in Items, which is what makes each leaf's First ..
  // First + Count range index the right triangles.
  Triangles.resize(Items.size());
  for (size_t i = 0; i < Items.size(); ++i) {
    const MeshTriangle& t = Mesh.Triangles[size_t(Items[i])];
    Triangle& r = Triangles[i];
    for (int a = 0; a < 3; ++a) {
      r.V0[a] = float(t.V[0].Position[a]);
      r.E1[a] = float(t.V[1].Position[a] - t.V[0].Position[a]);
      r.E2[a] = float(t.V[2].Position[a] - t.V[0].Position[a]);
    }
    // The averaged vertex normals mark the front face that ClosestHit reports.
    const Vec3 n = Normalize(t.V[0].Normal + t.V[1].Normal + t.V[2].Normal);
    for (int a = 0; a < 3; ++a) r.Normal[a] = float(n[a]);
  }
}

// Fills node NodeIndex for Items[Begin, End); an inner node's two children
// are made as an adjacent pair.
void TrackRayTracer::Build(int32_t NodeIndex, std::vector<int32_t>& Items, int32_t Begin, int32_t End,
                           const std::vector<Box3>& Boxes, const std::vector<Vec3>& Centers, int32_t Depth) {
  // The queries keep their pending nodes on a fixed stack.
  if (Depth >= StackSize - 1) throw std::runtime_error("light bake: ray tracer tree too deep");
  Box3 Bounds, CenterBounds;
  for (int32_t i = Begin; i < End; ++i) {
    Bounds.Add(Boxes[size_t(Items[size_t(i)])]);
    CenterBounds.Add(Centers[size_t(Items[size_t(i)])]);
  }
  Node& Filled = Nodes[size_t(NodeIndex)];
  for (int a = 0; a < 3; ++a) {
    // Widened by a hair so that float rounding never loses a triangle.
    Filled.Min[a] = std::nextafter(float(Bounds.Min[a]), -std::numeric_limits<float>::infinity());
    Filled.Max[a] = std::nextafter(float(Bounds.Max[a]), std::numeric_limits<float>::infinity());
  }
  const int32_t Count = End - Begin;
  if (Count <= LeafSize) {
    Filled.First = Begin;
    Filled.Count = Count;
    return;
  }
  // Binned surface-area split along the widest axis of the centres; the
  // median where every centre is the same.
  const Vec3 Extent = CenterBounds.Extent();
  const int Axis = Extent.x >= Extent.y && Extent.x >= Extent.z ? 0 : Extent.y >= Extent.z ? 1 : 2;
  int32_t Mid = -1;
  // A zero extent means all centres coincide, where binning would divide by zero; the median
  // fallback below handles that case.
  if (Extent[Axis] > 0) {
    Box3 BinBoxes[Bins];
    int32_t BinCounts[Bins] = {};
    // For example, an extent of 24 m gives a Scale of 0.5 per metre. A centre 23.9 m along falls
    // in bin 11, and one exactly at the maximum gives 12, which BinOf clamps to 11.
    const double Scale = Bins / Extent[Axis];
    const auto BinOf = [&](int32_t Item) {
      return std::min(Bins - 1, int32_t((Centers[size_t(Item)][Axis] - CenterBounds.Min[Axis]) * Scale));
    };
    for (int32_t i = Begin; i < End; ++i) {
      const int32_t b = BinOf(Items[size_t(i)]);
      BinBoxes[b].Add(Boxes[size_t(Items[size_t(i)])]);
      ++BinCounts[b];
    }
    float BestCost = std::numeric_limits<float>::infinity();
    int32_t BestSplit = -1;
    // Split s sends bins 0 .. s - 1 to the left.
    for (int32_t s = 1; s < Bins; ++s) {
      Box3 Left, Right;
      int32_t nl = 0, nr = 0;
      for (int32_t b = 0; b < Bins; ++b) {
        if (BinCounts[b] == 0) continue;
        (b < s ? Left : Right).Add(BinBoxes[b]);
        (b < s ? nl : nr) += BinCounts[b];
      }
      if (nl == 0 || nr == 0) continue;
      // Surface-area cost: each side's area times its triangle count; a lower cost means fewer
      // expected ray tests.
      const float Cost = HalfArea(Left) * float(nl) + HalfArea(Right) * float(nr);
      if (Cost < BestCost) {
        BestCost = Cost;
        BestSplit = s;
      }
    }
    if (BestSplit > 0) {
      // stable_partition keeps the items' relative order on each side, so the tree comes out the
      // same on every run.
      const auto Split = std::stable_partition(Items.begin() + Begin, Items.begin() + End,
                                               [&](int32_t Item) { return BinOf(Item) < BestSplit; });
      Mid = int32_t(Split - Items.begin());
    }
  }
  // When no split separated anything, the range is halved at its middle, so each child gets at
  // least one item and the recursion ends.
  if (Mid <= Begin || Mid >= End) Mid = Begin + Count / 2;
  // The two children are appended side by side, so the right child is always First + 1.
  const int32_t Left = int32_t(Nodes.size());
  Nodes[size_t(NodeIndex)].First = Left;
  Nodes[size_t(NodeIndex)].Count = 0;
  Nodes.emplace_back();
  Nodes.emplace_back();
  Build(Left, Items, Begin, Mid, Boxes, Centers, Depth + 1);
  Build(Left + 1, Items, Mid, End, Boxes, Centers, Depth + 1);
}

template <class TVisit>
void TrackRayTracer::Walk(const Vec3& Origin, const Vec3& Direction, double MaxT, TVisit&& Visit) const {
  if (Triangles.empty()) return;
  const float O[3] = {float(Origin.x), float(Origin.y), float(Origin.z)};
  const float D[3] = {float(Direction.x), float(Direction.y), float(Direction.z)};
  float Inverse[3];
  // A zero direction component gets an infinite inverse. The slab test then yields plus or minus
  // infinity, or NaN when the origin lies exactly on a box face (0 x infinity), which Enter
  // handles.
  for (int a = 0; a < 3; ++a) Inverse[a] = D[a] != 0.0f ? 1.0f / D[a] : std::numeric_limits<float>::infinity();
  float Limit = float(MaxT);
  // Entry parameter of the ray into a node's box, or infinity for a miss.
  const auto Enter = [&](const Node& n) {
    // Starting Far at Limit skips boxes lying beyond the nearest crossing found so far.
    float Near = 0.0f, Far = Limit;
    for (int a = 0; a < 3; ++a) {
      float t0 = (n.Min[a] - O[a]) * Inverse[a], t1 = (n.Max[a] - O[a]) * Inverse[a];
      if (std::isnan(t0) || std::isnan(t1)) {
        // Parallel to this slab: inside it or not.
        if (O[a] < n.Min[a] || O[a] > n.Max[a]) return std::numeric_limits<float>::infinity();
        continue;
      }
      if (t0 > t1) std::swap(t0, t1);
      Near = std::max(Near, t0);
      Far = std::min(Far, t1);
      if (Near > Far) return std::numeric_limits<float>::infinity();
    }
    return Near;
  };
  int32_t Stack[StackSize];
  int32_t Depth = 0;
  // A ray that misses the root box returns before anything is pushed.
  if (Enter(Nodes[0]) == std::numeric_limits<float>::infinity()) return;
  Stack[Depth++] = 0;
  while (Depth > 0) {
    const Node& n = Nodes[size_t(Stack[--Depth])];
    if (n.Count > 0) {
      for (int32_t i = n.First; i < n.First + n.Count; ++i) {
        const Triangle& t = Triangles[size_t(i)];
        // Moller-Trumbore, both faces.
        const float p[3] = {D[1] * t.E2[2] - D[2] * t.E2[1], D[2] * t.E2[0] - D[0] * t.E2[2],
                            D[0] * t.E2[1] - D[1] * t.E2[0]};
        const float Det = t.E1[0] * p[0] + t.E1[1] * p[1] + t.E1[2] * p[2];
        // A near-zero determinant means the ray runs parallel to the triangle's plane. Taking fabs
        // accepts both windings.
        if (std::fabs(Det) < 1e-12f) continue;
        const float InvDet = 1.0f / Det;
        const float s[3] = {O[0] - t.V0[0], O[1] - t.V0[1], O[2] - t.V0[2]};
        const float u = (s[0] * p[0] + s[1] * p[1] + s[2] * p[2]) * InvDet;
        // u and v are barycentric coordinates; the crossing lies inside the triangle only when u,
        // v >= 0 and u + v <= 1.
        if (u < 0.0f || u > 1.0f) continue;
        const float q[3] = {s[1] * t.E1[2] - s[2] * t.E1[1], s[2] * t.E1[0] - s[0] * t.E1[2],
                            s[0] * t.E1[1] - s[1] * t.E1[0]};
        const float v = (D[0] * q[0] + D[1] * q[1] + D[2] * q[2]) * InvDet;
        if (v < 0.0f || u + v > 1.0f) continue;
        const float tt = (t.E2[0] * q[0] + t.E2[1] * q[1] + t.E2[2] * q[2]) * InvDet;
        // tt > 0 ignores crossings at or behind the origin.
        if (tt > 0.0f && tt < Limit) {
          if (Visit(i, tt)) return;
          Limit = tt;  // only nearer crossings matter from here on
        }
      }
      continue;
    }
    const float a = Enter(Nodes[size_t(n.First)]), b = Enter(Nodes[size_t(n.First + 1)]);
    const bool HitA = a != std::numeric_limits<float>::infinity(), HitB = b != std::numeric_limits<float>::infinity();
    // The nearer child is searched first: it is pushed last. A walk holds
    // at most one pending node per level, and Build bounds the levels.
    if (HitA && HitB) {
      Stack[Depth++] = a <= b ? n.First + 1 : n.First;
      Stack[Depth++] = a <= b ? n.First : n.First + 1;
    } else if (HitA || HitB) {
      Stack[Depth++] = HitA ? n.First : n.First + 1;
    }
  }
}

bool TrackRayTracer::Occluded(const Vec3& Origin, const Vec3& Direction, double MaxT) const {
  bool Hit = false;
  // Any crossing answers the question, so the visitor stops the walk at the first one.
  Walk(Origin, Direction, MaxT, [&](int32_t, float) { return Hit = true; });
  return Hit;
}

bool TrackRayTracer::ClosestHit(const Vec3& Origin, const Vec3& Direction, double MaxT, double& T,
                                Vec3& Normal) const {
  int32_t Nearest = -1;
  float NearestT = 0.0f;
  // Returning false keeps walking. Walk only visits crossings nearer than the last visited one, so
  // the final visit is the nearest.
  Walk(Origin, Direction, MaxT, [&](int32_t Index, float t) {
    Nearest = Index;
    NearestT = t;
    return false;
  });
  if (Nearest < 0) return false;
  T = NearestT;
  const Triangle& Hit = Triangles[size_t(Nearest)];
  Normal = {Hit.Normal[0], Hit.Normal[1], Hit.Normal[2]};
  return true;
}

}  // namespace track
