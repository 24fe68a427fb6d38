/*
 * Turns the mesh's drawn triangles into a render tree. Split divides them in plan view at centroid
 * medians into leaves of up to 6000 triangles, unless depth 20 stops it first. Build then sorts
 * each leaf's triangles by material and light-map page and packs them into vertex buffers of at
 * most MaxBufferTriangles triangles. For each leaf it records the runs that draw each material and
 * page, and finally it fills a visible-set bit matrix from the distances between leaf boxes.
 */
#include "tools/track/TrackRenderTree.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace track {

namespace {

constexpr size_t MaxLeafTriangles = 6000;
constexpr double CameraHeadroom = 60.0;  // leaf boxes reach this far above their geometry

struct Builder {
  const TrackMesh& Mesh;
  std::vector<int> Render;      // indices of drawn triangles
  std::vector<Vec3> Centroid;   // per mesh triangle
  TrackRenderTree Out;
  // Holds the mesh triangle indices of each leaf, indexed by that leaf's LeafIndex.
  std::vector<std::vector<int>> LeafTriangles;

  explicit Builder(const TrackMesh& m) : Mesh(m) {}

  Box3 TriangleBox(int t) const {
    Box3 b;
    for (const MeshVertex& v : Mesh.Triangles[size_t(t)].V) b.Add(Vec3{F(v.Position.x), F(v.Position.y), F(v.Position.z)});
    return b;
  }

  // Splits the triangles [Begin, End) of Render over the plan-view cell
  // (x0, z0)-(x1, z1); returns the node.
  int Split(int Begin, int End, double x0, double z0, double x1, double z1, int Depth) {
    const int Node = int(Out.Nodes.size());
    Out.Nodes.emplace_back();
    if (size_t(End - Begin) <= MaxLeafTriangles || Depth >= 20) {
      RenderNode& n = Out.Nodes[size_t(Node)];
      n.LeafIndex = int32_t(LeafTriangles.size());
      LeafTriangles.emplace_back(Render.begin() + Begin, Render.begin() + End);
      Box3 b;
      for (int i = Begin; i < End; ++i) b.Add(TriangleBox(Render[size_t(i)]));
      const double Low = b.Empty() ? 0 : b.Min.y, High = b.Empty() ? 0 : b.Max.y;
      // The leaf box spans its whole plan cell, not only its geometry, and reaches CameraHeadroom
      // above the highest point; an empty leaf uses height 0.
      b.Add(Vec3{x0, Low, z0});
      b.Add(Vec3{x1, High + CameraHeadroom, z1});
      n.Bounds = b;
      n.ViewDistance = LeafViewDistance;
      return Node;
    }
    const bool AlongX = (x1 - x0) >= (z1 - z0);
    const int Mid = (Begin + End) / 2;
    std::nth_element(Render.begin() + Begin, Render.begin() + Mid, Render.begin() + End, [&](int a, int b) {
      const double ca = AlongX ? Centroid[size_t(a)].x : Centroid[size_t(a)].z;
      const double cb = AlongX ? Centroid[size_t(b)].x : Centroid[size_t(b)].z;
      // Ties on the coordinate are broken by triangle index, so the split is the same on every
      // run.
      return ca != cb ? ca < cb : a < b;
    });
    const double Cut = AlongX ? Centroid[size_t(Render[size_t(Mid)])].x : Centroid[size_t(Render[size_t(Mid)])].z;
    // Children cover the two halves of the cell; the first holds the lower.
    const int A = AlongX ? Split(Begin, Mid, x0, z0, Cut, z1, Depth + 1) : Split(Begin, Mid, x0, z0, x1, Cut, Depth + 1);
    const int B = AlongX ? Split(Mid, End, Cut, z0, x1, z1, Depth + 1) : Split(Mid, End, x0, Cut, x1, z1, Depth + 1);
    RenderNode& n = Out.Nodes[size_t(Node)];
    n.Children[0] = A;
    n.Children[1] = B;
    n.Bounds = Out.Nodes[size_t(A)].Bounds;
    n.Bounds.Add(Out.Nodes[size_t(B)].Bounds);
    n.ViewDistance = LeafViewDistance;
    return Node;
  }

  RenderVertex Vertex(const MeshVertex& v, const LightChart& Chart, int PageSize) const {
    RenderVertex r;
    r.Position = {F(v.Position.x), F(v.Position.y), F(v.Position.z)};
    const Vec3 n = Normalize(v.Normal);
    // Maps each normal component from [-1, 1] to a byte: -1 gives 0, 0 gives 128 (127.5 rounded)
    // and 1 gives 255.
    for (int i = 0; i < 3; ++i) r.TangentSpace[i] = uint8_t(std::lround(Clamp((n[i] + 1) * 127.5, 0, 255)));
    r.TangentSpace[3] = 0;
    for (int i = 0; i < 4; ++i) r.Color[i] = v.Color[i];
    r.TexCoord = {F(v.Uv.x), F(v.Uv.y)};
    // Places the vertex within its chart's spot on the page, normalised and stored as 16-bit. For
    // example, PageSize 1024, Chart.X 512 and v.Chart.x 256 give 0.75, which is stored as 49151.
    const double u = (Chart.X + v.Chart.x) / PageSize, w = (Chart.Y + v.Chart.y) / PageSize;
    r.LightMapTexCoord[0] = uint16_t(std::lround(Clamp(u, 0, 1) * 65535));
    r.LightMapTexCoord[1] = uint16_t(std::lround(Clamp(w, 0, 1) * 65535));
    return r;
  }

  void Build(int PageSize) {
    Centroid.resize(Mesh.Triangles.size());
    Box3 Plan;
    for (size_t i = 0; i < Mesh.Triangles.size(); ++i) {
      const MeshTriangle& t = Mesh.Triangles[i];
      if (!t.Render) continue;
      Centroid[i] = (t.V[0].Position + t.V[1].Position + t.V[2].Position) * (1.0 / 3.0);
      Render.push_back(int(i));
      for (const MeshVertex& v : t.V) Plan.Add(v.Position);
    }
    if (Render.empty()) throw std::runtime_error("render tree: nothing to draw");
    // The root cell is the plan-view (x, z) bounds of all drawn triangles.
    Split(0, int(Render.size()), Plan.Min.x, Plan.Min.z, Plan.Max.x, Plan.Max.z, 0);
    Out.LeafCount = int32_t(LeafTriangles.size());

    // Buffers: leaf, then material, then light-map page; a group is kept in
    // one buffer when it fits.
    struct Key {
      int Leaf, Material, Page, Triangle;
    };
    std::vector<Key> Keys;
    for (size_t l = 0; l < LeafTriangles.size(); ++l)
      for (int t : LeafTriangles[l]) {
        const MeshTriangle& m = Mesh.Triangles[size_t(t)];
        Keys.push_back({int(l), m.Material, m.Chart >= 0 ? Mesh.Charts[size_t(m.Chart)].Page : -1, t});
      }
    // Sorting puts each leaf's groups next to each other, with materials ascending within the leaf
    // and pages within each material; the triangle index fixes the order inside a group.
    std::sort(Keys.begin(), Keys.end(), [](const Key& a, const Key& b) {
      if (a.Leaf != b.Leaf) return a.Leaf < b.Leaf;
      if (a.Material != b.Material) return a.Material < b.Material;
      if (a.Page != b.Page) return a.Page < b.Page;
      return a.Triangle < b.Triangle;
    });
    std::vector<RenderNode*> LeafNode(LeafTriangles.size());
    for (RenderNode& n : Out.Nodes)
      if (n.LeafIndex >= 0) LeafNode[size_t(n.LeafIndex)] = &n;
    Out.Buffers.emplace_back();
    size_t g0 = 0;
    while (g0 < Keys.size()) {
      size_t g1 = g0;
      while (g1 < Keys.size() && Keys[g1].Leaf == Keys[g0].Leaf && Keys[g1].Material == Keys[g0].Material &&
             Keys[g1].Page == Keys[g0].Page)
        ++g1;
      const int32_t GroupSize = int32_t(g1 - g0);
      // A group that would overflow the current buffer starts a fresh one. For a group of
      // MaxBufferTriangles or more, min caps the test, so a new buffer opens only when the current
      // one is not empty; the group then spills over at the check inside the loop.
      if (int32_t(Out.Buffers.back().TriangleTags.size()) + std::min(GroupSize, MaxBufferTriangles) > MaxBufferTriangles)
        Out.Buffers.emplace_back();
      RenderNode& Leaf = *LeafNode[size_t(Keys[g0].Leaf)];
      // Because of the sort, each material forms one consecutive stretch per leaf and so gets a
      // single part.
      if (Leaf.MaterialParts.empty() || Leaf.MaterialParts.back().Material != Keys[g0].Material)
        Leaf.MaterialParts.push_back({Keys[g0].Material, {}});
      RenderMaterialPart& mp = Leaf.MaterialParts.back();
      mp.LightMapParts.push_back({Keys[g0].Page, {}});
      RenderLightMapPart& lp = mp.LightMapParts.back();
      for (size_t k = g0; k < g1; ++k) {
        if (int32_t(Out.Buffers.back().TriangleTags.size()) >= MaxBufferTriangles) Out.Buffers.emplace_back();
        RenderBuffer& b = Out.Buffers.back();
        const int32_t BufferIndex = int32_t(Out.Buffers.size()) - 1;
        const int32_t Local = int32_t(b.TriangleTags.size());
        // A run grows while triangles land contiguously in the same buffer; moving to a new buffer
        // begins another run.
        if (lp.Runs.empty() || lp.Runs.back().Buffer != BufferIndex ||
            lp.Runs.back().FirstTriangle + lp.Runs.back().TriangleCount != Local)
          lp.Runs.push_back({BufferIndex, Local, 0});
        ++lp.Runs.back().TriangleCount;
        const MeshTriangle& t = Mesh.Triangles[size_t(Keys[k].Triangle)];
        const LightChart& Chart = Mesh.Charts[size_t(t.Chart)];
        // Writes three vertices per triangle, with no sharing between triangles.
        for (const MeshVertex& v : t.V) b.Vertices.push_back(Vertex(v, Chart, PageSize));
        b.TriangleTags.push_back(int32_t(t.Mask));
      }
      g0 = g1;
    }

    // Visible sets: row per leaf, bits not padded to whole words.
    std::vector<const RenderNode*> Leaves(LeafTriangles.size());
    for (const RenderNode& n : Out.Nodes)
      if (n.LeafIndex >= 0) Leaves[size_t(n.LeafIndex)] = &n;
    const size_t N = Leaves.size();
    // Allocates N x N bits, rounded up to 32-bit words, with the bit for a pair at From x N + To;
    // for example, with N = 5 the 25 bits fit in one word.
    Out.PVS.assign((N * N + 31) / 32, 0u);
    for (size_t From = 0; From < N; ++From)
      for (size_t To = 0; To < N; ++To)
        if (BoxDistance(Leaves[From]->Bounds, Leaves[To]->Bounds) <= Leaves[From]->ViewDistance) {
          const size_t Bit = From * N + To;
          Out.PVS[Bit / 32] |= 1u << (Bit % 32);
        }
  }
};

} // namespace

TrackRenderTree BuildRenderTree(const TrackMesh& Mesh, int PageSize) {
  Builder b(Mesh);
  b.Build(PageSize);
  return std::move(b.Out);
}

} // namespace track
