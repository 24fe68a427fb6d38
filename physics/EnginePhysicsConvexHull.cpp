// Convex hull builder: the triangles of an object's convex hull from the
// vertices of all its meshes, into its HullSourceMesh. When the object's own
// triangles already enclose every vertex as a convex surface they are taken
// as they are; otherwise the hull is built by incremental insertion of the
// points into a triangle hull, in an order chosen by the world's
// ConvexHullMode. All geometry is in double precision.
//
// Degenerate input is defined: fewer than three distinct points give no
// face, three give one; points that are all collinear or coplanar make no
// initial tetrahedron (a zero-volume one is refused too), and points with a
// coordinate that is not finite are left out. Every point is inserted at
// most once, so the build always ends.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "physics/EnginePhysics.h"
#include "physics/EnginePhysicsPointGrid.h"

namespace {

struct TPoint {
  double X, Y, Z;
  uint32_t Key;
};

struct TD3 {
  double X, Y, Z;
};

TD3 Sub(const TD3& a, const TD3& b) { return {a.X - b.X, a.Y - b.Y, a.Z - b.Z}; }
TD3 Cross(const TD3& a, const TD3& b) { return {a.Y * b.Z - a.Z * b.Y, a.Z * b.X - a.X * b.Z, a.X * b.Y - a.Y * b.X}; }
double Dot(const TD3& a, const TD3& b) { return a.X * b.X + a.Y * b.Y + a.Z * b.Z; }
TD3 Of(const TPoint& p) { return {p.X, p.Y, p.Z}; }

// -(a - p) . ((b - p) x (c - p)): positive when p lies in front of the
// counter-clockwise face (a, b, c).
double Orientation(const TD3& a, const TD3& b, const TD3& c, const TD3& p) {
  return -Dot(Sub(a, p), Cross(Sub(b, p), Sub(c, p)));
}

bool LexLess(const TD3& a, const TD3& b) {
  if (a.X != b.X) return a.X < b.X;
  if (a.Y != b.Y) return a.Y < b.Y;
  return a.Z < b.Z;
}

struct TFace {
  TD3 A, B, C;
  TD3 Normal;
  double Distance;
  bool Alive;
};

TFace MakeFace(const TD3& a, const TD3& b, const TD3& c) {
  TFace f{a, b, c, Cross(Sub(b, a), Sub(c, a)), 0.0, true};
  const double Length = std::sqrt(Dot(f.Normal, f.Normal));
  if (Length > 0.0) f.Normal = {f.Normal.X / Length, f.Normal.Y / Length, f.Normal.Z / Length};
  f.Distance = -Dot(f.Normal, a);
  return f;
}

bool SamePoint(const TD3& a, const TD3& b) { return a.X == b.X && a.Y == b.Y && a.Z == b.Z; }

class THullBuilder {
public:
  THullBuilder(bool BuildUsesPlanes, double Tolerance) : BuildUsesPlanes(BuildUsesPlanes), Tolerance(Tolerance) {}

  std::vector<TFace> Faces;  // in list order; dead faces are dropped on compaction

  bool InFront(const TFace& f, const TD3& p, bool UsePlanes) const {
    if (UsePlanes) return Dot(f.Normal, p) + f.Distance > Tolerance;
    return Orientation(f.A, f.B, f.C, p) > 0.0;
  }

  void AddFace(const TD3& a, const TD3& b, const TD3& c) { Faces.push_back(MakeFace(a, b, c)); }

  // Removes every face that has p in front of it and closes the hole with
  // faces from its horizon edges to p.
  void Insert(const TD3& p) {
    Horizon.clear();
    bool Removed = false;
    for (TFace& f : Faces) {
      if (!f.Alive || !InFront(f, p, BuildUsesPlanes)) continue;
      f.Alive = false;
      ++Dead;
      Removed = true;
      OfferEdge(f.A, f.B);
      OfferEdge(f.B, f.C);
      OfferEdge(f.C, f.A);
    }
    if (!Removed) return;
    for (const auto& e : Horizon) AddFace(e.first, e.second, p);
    if (Dead * 2 > Faces.size()) Compact();
  }

  void Compact() {
    Faces.erase(std::remove_if(Faces.begin(), Faces.end(), [](const TFace& f) { return !f.Alive; }), Faces.end());
    Dead = 0;
  }

private:
  // An edge whose reverse is listed cancels it; otherwise it is listed.
  void OfferEdge(const TD3& a, const TD3& b) {
    for (size_t i = 0; i < Horizon.size(); ++i)
      if (SamePoint(Horizon[i].first, b) && SamePoint(Horizon[i].second, a)) {
        Horizon.erase(Horizon.begin() + static_cast<std::ptrdiff_t>(i));
        return;
      }
    Horizon.emplace_back(a, b);
  }

  bool BuildUsesPlanes;
  double Tolerance;
  size_t Dead = 0;
  std::vector<std::pair<TD3, TD3>> Horizon;
};

// Every triangle of a mesh tree: the children first (depth first), then the
// node's own triangles.
template <class TVisit>
void ChildrenFirst(const TEnginePhysicsObjectMesh& Node, TVisit&& Visit) {
  for (const auto& Child : Node.Children) ChildrenFirst(*Child, Visit);
  for (const TEnginePhysicsTriangle& t : Node.Triangles) Visit(t);
}

// The hull of Points (at least four) into Builder.Faces.
void BuildHull(THullBuilder& Builder, std::vector<TPoint>& Points, int32_t Mode) {
  const int32_t n = static_cast<int32_t>(Points.size());
  if (Mode == 1) std::stable_sort(Points.begin(), Points.end(), [](const TPoint& a, const TPoint& b) {
    return a.Key < b.Key;
  });

  // Initial tetrahedron from the extreme points; none when they span no
  // volume.
  int32_t Lo = 0, Hi = 0;
  for (int32_t i = 1; i < n; ++i) {
    if (LexLess(Of(Points[i]), Of(Points[Lo]))) Lo = i;
    if (LexLess(Of(Points[Hi]), Of(Points[i]))) Hi = i;
  }
  bool Tetrahedron = Lo != Hi;
  int32_t L = -1, F = -1;
  if (Tetrahedron) {
    const TD3 lo = Of(Points[Lo]), hi = Of(Points[Hi]), d = Sub(hi, lo);
    double Best = 0.0;
    for (int32_t i = 0; i < n; ++i) {
      const TD3 c = Cross(d, Sub(Of(Points[i]), lo));
      const double v = Dot(c, c);
      if (v > Best) {
        Best = v;
        L = i;
      }
    }
    Tetrahedron = L >= 0 && L != Lo && L != Hi;
  }
  if (Tetrahedron) {
    const TD3 lo = Of(Points[Lo]), hi = Of(Points[Hi]), l = Of(Points[L]);
    double Best = 0.0;
    for (int32_t i = 0; i < n; ++i) {
      const double v = std::fabs(Orientation(lo, l, hi, Of(Points[i])));
      if (v > Best) {
        Best = v;
        F = i;
      }
    }
    Tetrahedron = F >= 0 && F != Lo && F != Hi && F != L;
  }
  int32_t First = 0;
  if (Tetrahedron) {
    const TD3 q[4] = {Of(Points[Lo]), Of(Points[L]), Of(Points[F]), Of(Points[Hi])};
    for (int32_t i = 0; i < 4; ++i) {
      TFace f = MakeFace(q[i], q[(i + 1) % 4], q[(i + 2) % 4]);
      if (Orientation(f.A, f.B, f.C, q[(i + 3) % 4]) > 0.0) {
        std::swap(f.A, f.B);
        f.Normal = {-f.Normal.X, -f.Normal.Y, -f.Normal.Z};
        f.Distance = -f.Distance;
      }
      Builder.Faces.push_back(f);
    }
  } else {
    Builder.AddFace(Of(Points[0]), Of(Points[1]), Of(Points[2]));
    Builder.AddFace(Of(Points[0]), Of(Points[2]), Of(Points[1]));
    First = 3;
  }

  if (Mode != 2 && Mode != 3) {
    for (int32_t i = First; i < n; ++i) Builder.Insert(Of(Points[i]));
    return;
  }
  // Divide and conquer over the points in descending order: the ends and a
  // middle (mode 3: the point farthest from the line of the ends) first.
  std::sort(Points.begin(), Points.end(), [](const TPoint& a, const TPoint& b) { return LexLess(Of(b), Of(a)); });
  std::vector<std::pair<int32_t, int32_t>> Ranges{{0, n - 1}};
  while (!Ranges.empty()) {
    const auto [lo, hi] = Ranges.back();
    Ranges.pop_back();
    if (lo > hi) continue;
    if (hi - lo < 4) {
      for (int32_t i = lo; i <= hi; ++i) Builder.Insert(Of(Points[i]));
      continue;
    }
    int32_t m = (lo + hi) / 2;
    if (Mode == 3) {
      const TD3 a = Of(Points[lo]), d = Sub(Of(Points[hi]), a);
      double Best = 0.0;
      for (int32_t i = lo + 1; i < hi; ++i) {
        const TD3 c = Cross(d, Sub(Of(Points[i]), a));
        const double v = Dot(c, c);
        if (v > Best) {
          Best = v;
          m = i;
        }
      }
    }
    Builder.Insert(Of(Points[lo]));
    Builder.Insert(Of(Points[m]));
    Builder.Insert(Of(Points[hi]));
    Ranges.push_back({m + 1, hi - 1});  // after the left part, as the recursion would
    Ranges.push_back({lo + 1, m - 1});
  }
}

}  // namespace

bool TEnginePhysicsObject::BuildConvexHull() {
  const int32_t Mode = World ? World->ConvexHullMode : 3;
  const int32_t SimplifyAmount = World ? World->ConvexHullSimplify : -1;
  const bool BuildUsesPlanes = World ? World->ConvexHullBuildUsesPlanes : false;
  const bool CheckUsesPlanes = World ? World->ConvexHullCheckUsesPlanes : true;
  HullSourceMesh = std::make_unique<TEnginePhysicsObjectMesh>(World);

  // Distinct points with their random keys (the state depends only on the
  // number of meshes, so the same input gives the same hull).
  const uint32_t m = static_cast<uint32_t>(MeshCount());
  uint32_t State = (m + m * m) ^ 0xC001BABEu;
  std::vector<TPoint> Points;
  TEnginePhysicsPointGrid Grid(1e-10);
  std::vector<TFace> OwnFaces;
  for (const auto& Mesh : Meshes)
    ChildrenFirst(*Mesh, [&](const TEnginePhysicsTriangle& t) {
      const TD3 V[3] = {{t.V0.X, t.V0.Y, t.V0.Z}, {t.V1.X, t.V1.Y, t.V1.Z}, {t.V2.X, t.V2.Y, t.V2.Z}};
      bool Finite = true;
      for (const TD3& v : V) {
        if (!std::isfinite(v.X) || !std::isfinite(v.Y) || !std::isfinite(v.Z)) {
          Finite = false;
          continue;
        }
        if (Grid.Find(v.X, v.Y, v.Z) >= 0) continue;
        Grid.Add(v.X, v.Y, v.Z);
        State = State * 1664525u + 1013904223u;
        Points.push_back({v.X, v.Y, v.Z, State});
      }
      if (Finite) OwnFaces.push_back(MakeFace(V[0], V[1], V[2]));
    });

  double Spread = 0.0;
  if (!Points.empty()) {
    TD3 Min = Of(Points[0]), Max = Min;
    for (const TPoint& p : Points) {
      Min = {std::min(Min.X, p.X), std::min(Min.Y, p.Y), std::min(Min.Z, p.Z)};
      Max = {std::max(Max.X, p.X), std::max(Max.Y, p.Y), std::max(Max.Z, p.Z)};
    }
    Spread = std::fabs(Max.X - Min.X) + std::fabs(Max.Y - Min.Y) + std::fabs(Max.Z - Min.Z);
  }
  THullBuilder Builder(BuildUsesPlanes, Spread * 3.0 * DBL_EPSILON);

  auto Convex = [&](const std::vector<TFace>& Faces) {
    for (const TFace& f : Faces) {
      if (!f.Alive) continue;
      for (const TPoint& p : Points)
        if (Builder.InFront(f, Of(p), CheckUsesPlanes)) return false;
    }
    return true;
  };

  // A face without area cannot bound anything: a mesh with one is built
  // from its points even when no point lies in front of its faces.
  bool OwnAreas = true;
  for (const TFace& f : OwnFaces)
    OwnAreas = OwnAreas && (f.Normal.X != 0.0 || f.Normal.Y != 0.0 || f.Normal.Z != 0.0);
  bool Result = true;
  if (OwnAreas && Convex(OwnFaces)) {
    Builder.Faces = OwnFaces;
  } else {
    if (Points.size() == 3) Builder.AddFace(Of(Points[0]), Of(Points[1]), Of(Points[2]));
    else if (Points.size() >= 4) BuildHull(Builder, Points, Mode);
    Builder.Compact();
    if (Builder.Faces.empty()) Builder.Faces = OwnFaces;
    Result = Convex(Builder.Faces);
  }

  for (const TFace& f : Builder.Faces) {
    if (!f.Alive) continue;
    auto Single = [](const TD3& p) {
      return TVector3{static_cast<float>(p.X), static_cast<float>(p.Y), static_cast<float>(p.Z)};
    };
    HullSourceMesh->AddFlatTriangle(Single(f.A), Single(f.B), Single(f.C));
  }
  if (SimplifyAmount >= 0) HullSourceMesh->Simplify(SimplifyAmount);
  HullSourceMesh->BuildTree(4, 64, 0);
  HullSourceMesh->Finish();
  return Result;
}
