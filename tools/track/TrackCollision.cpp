/*
 * Turns the mesh's solid triangles into collision records and builds two box trees over them.
 * BuildCollision keeps each triangle with a nonzero mask, MakeRecord derives everything in the
 * record from the float-rounded vertices, and one Item per record carries its box, box centre and
 * mask to the tree builders. BuildSAH and BuildMedian both append nodes to a flat vector, parent
 * before children, and reorder a shared index array in place. Leaves list record indices, and
 * every node's mask is the OR of the masks below it.
 */
#include "tools/track/TrackCollision.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace track {

namespace {

Vec3 FromFloat(const std::array<float, 3>& v) { return {v[0], v[1], v[2]}; }
std::array<float, 3> ToFloat(const Vec3& v) { return {F(v.x), F(v.y), F(v.z)}; }

CollisionTriangle MakeRecord(const MeshTriangle& t) {
  CollisionTriangle r;
  for (int i = 0; i < 3; ++i) {
    r.Vertices[size_t(i)] = ToFloat(t.V[i].Position);
    r.Normals[size_t(i)] = ToFloat(Normalize(t.V[i].Normal));
    r.TexCoords[size_t(i)] = {F(t.V[i].Uv.x), F(t.V[i].Uv.y)};
  }
  // From here on only the stored (float) vertices count.
  const Vec3 V0 = FromFloat(r.Vertices[0]), V1 = FromFloat(r.Vertices[1]), V2 = FromFloat(r.Vertices[2]);
  // Edges come from the rounded vertices, so they describe the triangle the game will see.
  const Vec3 E0 = V1 - V0, E1 = V2 - V0;
  const Vec3 Cr = Cross(E0, E1);
  const Vec3 N = Normalize(Cr);
  // The cross product's length is twice the area, so any triangle under 5e-7 square units is
  // rejected, and the throw ends the whole build.
  if (Length(Cr) < 1e-6) throw std::runtime_error("collision: degenerate triangle");
  r.Edge0 = ToFloat(E0);
  r.Edge1 = ToFloat(E1);
  r.Normal = ToFloat(N);
  // Edge planes face inwards; the face plane holds the triangle.
  const Vec3 P[3] = {V0, V1, V2};
  for (int i = 0; i < 3; ++i) {
    const Vec3 Edge = P[(i + 1) % 3] - P[i];
    // For vertices wound counter-clockwise about N, N x Edge points into the triangle, so a point
    // inside gives n.X + d >= 0 on all three planes.
    const Vec3 n = Normalize(Cross(N, Edge));
    r.Planes[size_t(i)] = {F(n.x), F(n.y), F(n.z), F(-Dot(n, P[i]))};
  }
  // With d = -N.V0, a point's signed distance from the face is N.X + d.
  r.Planes[3] = {F(N.x), F(N.y), F(N.z), F(-Dot(N, V0))};
  const Vec3 Center = (V0 + V1 + V2) * (1.0 / 3.0);
  double Radius = 0;
  for (const Vec3& p : P) Radius = std::max(Radius, Length(p - Center));
  r.SphereCenter = ToFloat(Center);
  // A little slack so that the float sphere still holds the float vertices.
  r.SphereRadius = F(Radius * (1 + 1e-5) + 1e-4);
  // Project on the two axes other than the normal's largest component.
  const double a[3] = {std::fabs(N.x), std::fabs(N.y), std::fabs(N.z)};
  // Ties go to the lower axis. A normal of (0, 1, 0) drops Y and keeps axes 0 and 2 (X and Z);
  // dropping X keeps 1 and 2, and dropping Z keeps 0 and 1.
  const int Drop = a[0] >= a[1] && a[0] >= a[2] ? 0 : a[1] >= a[2] ? 1 : 2;
  r.ProjectionAxis0 = Drop == 0 ? 1 : 0;
  r.ProjectionAxis1 = Drop == 2 ? 1 : 2;
  const Vec3 FE0 = FromFloat(r.Edge0), FE1 = FromFloat(r.Edge1);
  // The two-dimensional cross product of the rounded edges on the kept axes, i.e. the component of
  // their cross product along the dropped axis, which is the normal's largest.
  const double Det = FE0[r.ProjectionAxis0] * FE1[r.ProjectionAxis1] - FE0[r.ProjectionAxis1] * FE1[r.ProjectionAxis0];
  r.InverseDeterminant = F(1.0 / Det);
  // This is the rounded unit normal dotted with the double cross product, about twice the
  // triangle's area.
  r.BarycentricDenominator = F(Dot(FromFloat(r.Normal), Cross(E0, E1)));
  r.CollisionMask = t.Mask;
  return r;
}

// Build input for one record; Center is the middle of its box, not the centroid used for the
// sphere.
struct Item {
  Box3 Bounds;
  Vec3 Center;
  uint32_t Mask;
};

void NodeBox(CollisionNode& Node, const Box3& b) {
  // The boxes are unions of float vertices, so they are exact as floats.
  Node.Min = ToFloat(b.Min);
  Node.Max = ToFloat(b.Max);
}

// Surface-area-heuristic build with 16 bins per axis; leaves of at most
// MaxLeaf triangles (or where splitting no longer pays).
int BuildSAH(std::vector<CollisionNode>& Nodes, const std::vector<Item>& Items, std::vector<int>& Index, int Begin,
             int End, int MaxLeaf) {
  // The index is taken before any recursion, so a parent always comes before its children. Because
  // emplace_back may move the vector, nodes are looked up by index each time and never held by
  // reference.
  const int Node = int(Nodes.size());
  Nodes.emplace_back();
  Box3 Bounds, Centers;
  uint32_t Mask = 0;
  for (int i = Begin; i < End; ++i) {
    Bounds.Add(Items[size_t(Index[size_t(i)])].Bounds);
    Centers.Add(Items[size_t(Index[size_t(i)])].Center);
    Mask |= Items[size_t(Index[size_t(i)])].Mask;
  }
  NodeBox(Nodes[size_t(Node)], Bounds);
  Nodes[size_t(Node)].Mask = Mask;
  const int Count = End - Begin;
  auto MakeLeaf = [&] {
    for (int i = Begin; i < End; ++i) Nodes[size_t(Node)].Triangles.push_back(Index[size_t(i)]);
    return Node;
  };
  if (Count <= MaxLeaf) return MakeLeaf();
  constexpr int Bins = 16;
  double BestCost = 1e300;
  int BestAxis = -1, BestSplit = 0;
  for (int Axis = 0; Axis < 3; ++Axis) {
    const double Lo = Centers.Min[Axis], Hi = Centers.Max[Axis];
    // An axis whose centres span less than 1e-9 cannot be binned and is skipped.
    if (Hi - Lo < 1e-9) continue;
    Box3 BinBox[Bins];
    int BinCount[Bins] = {};
    for (int i = Begin; i < End; ++i) {
      const Item& it = Items[size_t(Index[size_t(i)])];
      // With Lo = 0 and Hi = 10, a centre at 2.5 falls in bin 4, and a centre at 10 would give 16,
      // so it is clamped to 15.
      const int b = std::min(Bins - 1, int((it.Center[Axis] - Lo) / (Hi - Lo) * Bins));
      BinBox[b].Add(it.Bounds);
      ++BinCount[b];
    }
    for (int Split = 1; Split < Bins; ++Split) {
      Box3 L, R;
      int nl = 0, nr = 0;
      for (int b = 0; b < Split; ++b) {
        if (BinCount[b]) L.Add(BinBox[b]);
        nl += BinCount[b];
      }
      for (int b = Split; b < Bins; ++b) {
        if (BinCount[b]) R.Add(BinBox[b]);
        nr += BinCount[b];
      }
      if (nl == 0 || nr == 0) continue;
      // Each side costs its surface area times its triangle count; a shared constant would not
      // change which split is cheapest.
      const double Cost = L.SurfaceArea() * nl + R.SurfaceArea() * nr;
      if (Cost < BestCost) {
        BestCost = Cost;
        BestAxis = Axis;
        BestSplit = Split;
      }
    }
  }
  // This only happens when every axis was skipped, that is when all centres coincide; groups of up
  // to 4 x MaxLeaf triangles then become one leaf.
  if (BestAxis < 0) {
    if (Count <= 4 * MaxLeaf) return MakeLeaf();
    // All centres coincide: split the list in half.
    const int Mid = (Begin + End) / 2;
    const int A = BuildSAH(Nodes, Items, Index, Begin, Mid, MaxLeaf);
    const int B = BuildSAH(Nodes, Items, Index, Mid, End, MaxLeaf);
    Nodes[size_t(Node)].Children[0] = A;
    Nodes[size_t(Node)].Children[1] = B;
    return Node;
  }
  const double Lo = Centers.Min[BestAxis], Hi = Centers.Max[BestAxis];
  // The partition reuses the binning formula, so the sides match the chosen cost and neither side
  // is empty; being stable, it keeps the build deterministic.
  auto Middle = std::stable_partition(Index.begin() + Begin, Index.begin() + End, [&](int i) {
    return std::min(Bins - 1, int((Items[size_t(i)].Center[BestAxis] - Lo) / (Hi - Lo) * Bins)) < BestSplit;
  });
  const int Mid = int(Middle - Index.begin());
  const int A = BuildSAH(Nodes, Items, Index, Begin, Mid, MaxLeaf);
  const int B = BuildSAH(Nodes, Items, Index, Mid, End, MaxLeaf);
  Nodes[size_t(Node)].Children[0] = A;
  Nodes[size_t(Node)].Children[1] = B;
  return Node;
}

int BuildMedian(std::vector<CollisionNode>& Nodes, const std::vector<Item>& Items, std::vector<int>& Index, int Begin,
                int End, int MaxLeaf) {
  const int Node = int(Nodes.size());
  Nodes.emplace_back();
  Box3 Bounds, Centers;
  uint32_t Mask = 0;
  for (int i = Begin; i < End; ++i) {
    Bounds.Add(Items[size_t(Index[size_t(i)])].Bounds);
    Centers.Add(Items[size_t(Index[size_t(i)])].Center);
    Mask |= Items[size_t(Index[size_t(i)])].Mask;
  }
  NodeBox(Nodes[size_t(Node)], Bounds);
  Nodes[size_t(Node)].Mask = Mask;
  if (End - Begin <= MaxLeaf) {
    for (int i = Begin; i < End; ++i) Nodes[size_t(Node)].Triangles.push_back(Index[size_t(i)]);
    return Node;
  }
  const Vec3 e = Centers.Extent();
  // The split axis is the one along which the centres spread the most, with ties going to the
  // lower axis.
  const int Axis = e.x >= e.y && e.x >= e.z ? 0 : e.y >= e.z ? 1 : 2;
  // For 65 triangles at Begin 0, Mid is 32, so the halves hold 32 and 33.
  const int Mid = (Begin + End) / 2;
  std::nth_element(Index.begin() + Begin, Index.begin() + Mid, Index.begin() + End, [&](int a, int b) {
    const double ca = Items[size_t(a)].Center[Axis], cb = Items[size_t(b)].Center[Axis];
    // Equal centres are ordered by index, so the split does not depend on how nth_element breaks
    // ties.
    return ca != cb ? ca < cb : a < b;
  });
  const int A = BuildMedian(Nodes, Items, Index, Begin, Mid, MaxLeaf);
  const int B = BuildMedian(Nodes, Items, Index, Mid, End, MaxLeaf);
  Nodes[size_t(Node)].Children[0] = A;
  Nodes[size_t(Node)].Children[1] = B;
  return Node;
}

} // namespace

TrackCollision BuildCollision(const TrackMesh& Mesh) {
  TrackCollision Out;
  for (const MeshTriangle& t : Mesh.Triangles)
    if (t.Mask != 0) Out.Triangles.push_back(MakeRecord(t));
  std::vector<Item> Items(Out.Triangles.size());
  for (size_t i = 0; i < Items.size(); ++i) {
    const CollisionTriangle& r = Out.Triangles[i];
    // The box is built from the stored float vertices, which is what lets NodeBox store it without
    // loss.
    for (const auto& v : r.Vertices) Items[i].Bounds.Add(FromFloat(v));
    Items[i].Center = Items[i].Bounds.Center();
    Items[i].Mask = r.CollisionMask;
  }
  std::vector<int> Index(Items.size());
  std::iota(Index.begin(), Index.end(), 0);
  // With no solid triangles, both trees stay empty. This tree has leaves of 8 triangles, the
  // coarse tree leaves of 32.
  if (!Items.empty()) BuildSAH(Out.Tree, Items, Index, 0, int(Items.size()), 8);
  // Resetting the index keeps the median tree independent of how the SAH build reordered it.
  std::iota(Index.begin(), Index.end(), 0);
  if (!Items.empty()) BuildMedian(Out.CoarseTree, Items, Index, 0, int(Items.size()), 32);
  return Out;
}

} // namespace track
