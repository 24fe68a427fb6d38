// Mesh simplification by edge collapse, cheapest vertex first, with the
// cost of Melax's progressive-mesh reduction: the edge's length times a
// curvature term from the face normals around the vertex. Every node is
// simplified on its own, children first, and its triangles are rebuilt from
// the result. Vertices on a border (an edge with fewer than two faces) are
// locked, so an open mesh keeps its outline and a closed one stays closed.
//
// The working geometry is double precision. Corner lookup uses a point grid
// and the cheapest vertex comes from an ordered set: both give exactly the
// answers of the linear scans (first match, first of equal costs).
#include <algorithm>
#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "physics/EnginePhysicsMesh.h"
#include "physics/EnginePhysicsPointGrid.h"

namespace {

// A cost at or above this marks a vertex as locked or removed.
constexpr float Mark = 3.4e35f;

bool Marked(float Cost) { return !(static_cast<double>(Cost) <= 3.4e35); }

struct TD3 {
  double X, Y, Z;
};

struct TVertex {
  TD3 Position;
  TVector3 Normal;  // of the first corner that introduced it
  std::vector<int32_t> Faces;
  std::vector<int32_t> Neighbours;  // every other vertex of its faces, in first-seen order
  int32_t Target = -1;
  float Cost = 0.0f;
  bool Locked = false;   // on a border
  bool Removed = false;  // collapsed away
};

struct TFace {
  int32_t V[3];
  TD3 Normal;
  bool Deleted = false;
  bool Has(int32_t v) const { return V[0] == v || V[1] == v || V[2] == v; }
};

class TSimplifier {
public:
  std::vector<TVertex> Vertices;
  std::vector<TFace> Faces;

  void Load(const std::vector<TEnginePhysicsTriangle>& Triangles) {
    TEnginePhysicsPointGrid Grid(static_cast<double>(Epsilon));
    for (const TEnginePhysicsTriangle& t : Triangles) {
      TFace f;
      const TVector3* Corner[3] = {&t.V0, &t.V1, &t.V2};
      const TVector3* Normal[3] = {&t.N0, &t.N1, &t.N2};
      for (int32_t k = 0; k < 3; ++k) {
        const TD3 p{Corner[k]->X, Corner[k]->Y, Corner[k]->Z};
        int32_t Index = Grid.Find(p.X, p.Y, p.Z);
        if (Index < 0) {
          Index = static_cast<int32_t>(Vertices.size());
          Grid.Add(p.X, p.Y, p.Z);
          TVertex v;
          v.Position = p;
          v.Normal = *Normal[k];
          Vertices.push_back(std::move(v));
        }
        f.V[k] = Index;
      }
      Faces.push_back(f);
    }
    for (int32_t i = 0; i < static_cast<int32_t>(Faces.size()); ++i) {
      for (const int32_t v : Faces[i].V) Vertices[v].Faces.push_back(i);
      UpdateNormal(Faces[i]);
    }
    for (int32_t v = 0; v < static_cast<int32_t>(Vertices.size()); ++v) RebuildNeighbours(v);
    // Border lock: an edge with fewer than two faces.
    for (TVertex& v : Vertices)
      for (const int32_t a : v.Neighbours) {
        int32_t Shared = 0;
        for (const int32_t fi : v.Faces) Shared += Faces[fi].Has(a) ? 1 : 0;
        if (Shared < 2) v.Locked = true;
      }
    for (int32_t i = 0; i < static_cast<int32_t>(Vertices.size()); ++i) {
      ComputeCost(i);
      Queue.insert({Vertices[i].Cost, i});
    }
  }

  // One collapse of the cheapest vertex onto its target; the number of
  // faces it deleted.
  int32_t Collapse() {
    int32_t u = -1, t = -1;
    for (;;) {
      if (Queue.empty()) return 0;
      const auto [Cost, Cheapest] = *Queue.begin();
      if (Marked(Cost)) return 0;  // only locked, removed or stuck vertices left
      u = Cheapest;
      t = Vertices[u].Target;
      // The neighbourhood may have changed since the cost was worked out: a
      // target that no longer keeps the surface a closed manifold is
      // replaced first.
      if (t < 0 || (!Vertices[t].Removed && LinkCondition(u, t))) break;
      Requeue(u);
    }
    const std::vector<int32_t> OldNeighbours = Vertices[u].Neighbours;
    Vertices[u].Removed = true;
    SetCost(u, Mark);
    // A vertex without neighbours has nothing to collapse onto.
    if (t < 0) return 0;
    int32_t DeletedCount = 0;
    const std::vector<int32_t> UFaces = Vertices[u].Faces;  // u's lists no longer change
    for (const int32_t fi : UFaces) {
      TFace& f = Faces[fi];
      if (f.Deleted || !f.Has(u)) break;
      if (f.Has(t)) {
        f.Deleted = true;
        for (const int32_t v : f.V) RemoveFace(v, fi);
        ++DeletedCount;
        continue;
      }
      for (int32_t& v : f.V)
        if (v == u) v = t;
      Vertices[t].Faces.push_back(fi);
      UpdateNormal(f);
    }
    // Neighbour lists follow the faces; then the costs around the collapse.
    RebuildNeighbours(t);
    for (const int32_t x : OldNeighbours)
      if (!Vertices[x].Removed) RebuildNeighbours(x);
    for (const int32_t x : OldNeighbours) Requeue(x);
    for (const int32_t x : Vertices[t].Neighbours) Requeue(x);
    return DeletedCount;
  }

private:
  std::set<std::pair<float, int32_t>> Queue;  // cost, then index: the first of equal costs first

  void SetCost(int32_t v, float Cost) {
    Queue.erase({Vertices[v].Cost, v});
    Vertices[v].Cost = Cost;
    Queue.insert({Cost, v});
  }

  void Requeue(int32_t v) {
    if (Vertices[v].Removed || Vertices[v].Locked) return;
    Queue.erase({Vertices[v].Cost, v});
    ComputeCost(v);
    Queue.insert({Vertices[v].Cost, v});
  }

  void RebuildNeighbours(int32_t v) {
    std::vector<int32_t>& List = Vertices[v].Neighbours;
    List.clear();
    for (const int32_t fi : Vertices[v].Faces)
      for (const int32_t x : Faces[fi].V)
        if (x != v && std::find(List.begin(), List.end(), x) == List.end()) List.push_back(x);
  }

  // The removed vertex's lists stay as they are.
  void RemoveFace(int32_t v, int32_t Face) {
    if (Vertices[v].Removed) return;
    std::vector<int32_t>& List = Vertices[v].Faces;
    const auto Found = std::find(List.begin(), List.end(), Face);
    if (Found != List.end()) List.erase(Found);
  }

  // Collapsing v onto w keeps a closed manifold closed when every vertex
  // next to both lies on a face they share (the link condition).
  bool LinkCondition(int32_t v, int32_t w) const {
    for (const int32_t x : Vertices[v].Neighbours) {
      if (x == w) continue;
      const std::vector<int32_t>& Of = Vertices[w].Neighbours;
      if (std::find(Of.begin(), Of.end(), x) == Of.end()) continue;
      bool Shared = false;
      for (const int32_t fi : Vertices[v].Faces)
        Shared = Shared || (Faces[fi].Has(w) && Faces[fi].Has(x));
      if (!Shared) return false;
    }
    return true;
  }

  // (b - a) x (c - a) in single precision from double differences, divided
  // by its length unless that is at most Epsilon.
  void UpdateNormal(TFace& f) {
    const TD3& a = Vertices[f.V[0]].Position;
    const TD3& b = Vertices[f.V[1]].Position;
    const TD3& c = Vertices[f.V[2]].Position;
    const TVector3 e1{static_cast<float>(b.X - a.X), static_cast<float>(b.Y - a.Y), static_cast<float>(b.Z - a.Z)};
    const TVector3 e2{static_cast<float>(c.X - a.X), static_cast<float>(c.Y - a.Y), static_cast<float>(c.Z - a.Z)};
    TVector3 n = Vector3Cross(e1, e2);
    const float Length = Vector3Length(n);
    if (Length > Epsilon) n = Vector3Scale(n, 1.0f / Length);
    f.Normal = {n.X, n.Y, n.Z};
  }

  // Melax's cost: the edge's length times the curvature, the largest over
  // v's faces of the smallest normal difference to a face on the edge. Only
  // targets that keep the surface manifold count; a vertex with neighbours
  // but no such target waits (cost Mark) until its neighbourhood changes.
  void ComputeCost(int32_t vi) {
    TVertex& v = Vertices[vi];
    if (v.Locked || v.Removed) {
      v.Cost = Mark;
      return;
    }
    if (v.Neighbours.empty()) {
      v.Target = -1;
      v.Cost = 0.0f;
      return;
    }
    float BestCost = Mark;
    int32_t BestTarget = -1;
    for (const int32_t w : v.Neighbours) {
      if (!LinkCondition(vi, w)) continue;
      const TD3& p = Vertices[w].Position;
      const double dx = v.Position.X - p.X, dy = v.Position.Y - p.Y, dz = v.Position.Z - p.Z;
      const double Length = std::sqrt(dx * dx + dy * dy + dz * dz);
      double Curvature = 0.0;
      for (const int32_t fi : v.Faces) {
        double Smallest = 1.0;
        for (const int32_t si : v.Faces) {
          if (!Faces[si].Has(w)) continue;
          const TD3& a = Faces[fi].Normal;
          const TD3& b = Faces[si].Normal;
          const double d = (1.0 - (a.X * b.X + a.Y * b.Y + a.Z * b.Z)) / 2.0;
          if (d < Smallest) Smallest = d;
        }
        if (Smallest > Curvature) Curvature = Smallest;
      }
      const float Cost = static_cast<float>(Length * Curvature);
      if (BestTarget < 0 || Cost < BestCost) {
        BestCost = Cost;
        BestTarget = w;
      }
    }
    // A cost that is not a number (non-finite corners) leaves the vertex be.
    v.Cost = std::isnan(BestCost) ? Mark : BestCost;
    v.Target = BestTarget;
  }
};

}  // namespace

void TEnginePhysicsObjectMesh::Simplify(int32_t Amount) {
  for (const auto& Child : Children) Child->Simplify(Amount);
  SimplifyNode(Amount);
}

void TEnginePhysicsObjectMesh::SimplifyNode(int32_t Amount) {
  TSimplifier s;
  s.Load(Triangles);
  const int64_t VertexCount = static_cast<int64_t>(s.Vertices.size());
  int64_t Collapses = Amount >= 0 ? Amount : (-static_cast<int64_t>(Amount)) * VertexCount / 100;
  if (Collapses > VertexCount - 1) Collapses = VertexCount - 1;
  const int64_t StartFaces = static_cast<int64_t>(s.Faces.size());
  int64_t Deleted = 0;
  Triangles.clear();
  for (int64_t i = 0; i < Collapses; ++i) Deleted += s.Collapse();
  int64_t Left = StartFaces - Deleted;
  for (const TFace& f : s.Faces) {
    if (f.Deleted) continue;
    if (Left-- <= 0) break;
    const TVertex& a = s.Vertices[f.V[0]];
    const TVertex& b = s.Vertices[f.V[1]];
    const TVertex& c = s.Vertices[f.V[2]];
    auto Single = [](const TD3& p) {
      return TVector3{static_cast<float>(p.X), static_cast<float>(p.Y), static_cast<float>(p.Z)};
    };
    // Appended as wound: each vertex keeps the normal of the first corner
    // that introduced it, often one of another face (a box's corners), so
    // turning the triangle to agree with their mean would flip good faces.
    TEnginePhysicsTriangle t{};
    t.V0 = Single(a.Position);
    t.V1 = Single(b.Position);
    t.V2 = Single(c.Position);
    t.N0 = a.Normal;
    t.N1 = b.Normal;
    t.N2 = c.Normal;
    Triangles.push_back(t);
  }
}
