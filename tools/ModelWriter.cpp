/*
 * Serialises a model into a tagged chunk container and provides the geometry helpers that fill it.
 * BuildModelContainer writes fixed chunks for bounds, materials, vertex buffers, objects, the
 * sphere tree and the hull; every list is preceded by a 32-bit count. EncodeNormalComponent and
 * EncodeTangentAngle pack directions into bytes, with the angle measured against ReferenceTangent.
 * BoxOfPoints and SphereOfPoints give bounds, and BuildConvexHull and BuildSphereTree compute the
 * collision data in double precision. Inputs are sorted or tie-broken so a given model gives the
 * same bytes on every run.
 */
#include "tools/ModelWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <numeric>
#include <stdexcept>
#include <tuple>
#include <utility>

namespace {

void WriteVec3(TByteWriter& Out, const TModelVec3& v) { Out.Vector3(v.X, v.Y, v.Z); }

void WriteSphere(TByteWriter& Out, const TModelSphere& s) {
  WriteVec3(Out, s.Center);
  Out.Float(s.Radius);
}

void WriteBox(TByteWriter& Out, const TModelBox& b) {
  WriteVec3(Out, b.Min);
  WriteVec3(Out, b.Max);
}

// Every list count goes through this check and throws once it passes the largest int32_t.
int32_t Count(size_t n) {
  if (n > 0x7FFFFFFFu) throw std::length_error("model list too long");
  return static_cast<int32_t>(n);
}

struct TDVec {
  double X, Y, Z;
};
// Double precision keeps the cross products used by the hull from losing precision on nearly
// coplanar points.
TDVec D(const TModelVec3& v) { return {v.X, v.Y, v.Z}; }
TDVec Sub(const TDVec& a, const TDVec& b) { return {a.X - b.X, a.Y - b.Y, a.Z - b.Z}; }
TDVec Cross(const TDVec& a, const TDVec& b) {
  return {a.Y * b.Z - a.Z * b.Y, a.Z * b.X - a.X * b.Z, a.X * b.Y - a.Y * b.X};
}
double Dot(const TDVec& a, const TDVec& b) { return a.X * b.X + a.Y * b.Y + a.Z * b.Z; }
double Length(const TDVec& a) { return std::sqrt(Dot(a, a)); }
TDVec Normalized(const TDVec& a) {
  const double l = Length(a);
  // A zero vector stays zero instead of dividing by zero; the hull relies on this to spot
  // degenerate faces.
  return l > 0 ? TDVec{a.X / l, a.Y / l, a.Z / l} : TDVec{0, 0, 0};
}

}  // namespace

// ---- File ---------------------------------------------------------------------

TContainerWriter BuildModelContainer(const TModelFile& Model) {
  // Chunks are added in a fixed order, one writer per chunk.
  TContainerWriter Container;

  TByteWriter Bounds;
  WriteSphere(Bounds, Model.Sphere);
  WriteBox(Bounds, Model.Box);
  Container.AddChunk("BOVO", Bounds);

  TByteWriter Materials;
  Materials.Int32(Count(Model.Materials.size()));
  for (const TModelMaterial& Material : Model.Materials) {
    Materials.String(Material.Name);
    Materials.String(Material.TextureFileName);
    Materials.Int32(Count(Material.Parts.size()));
    for (const TModelPart& Part : Material.Parts) {
      Materials.Int32(Part.VertexBuffer);
      Materials.Int32(Part.FirstTriangle);
      Materials.Int32(Part.TriangleCount);
    }
  }
  Container.AddChunk("MATE", Materials);

  TByteWriter Buffers;
  Buffers.Int32(Count(Model.Buffers.size()));
  for (const TModelVertexBuffer& Buffer : Model.Buffers) {
    // Each triangle owns three vertices of its own and three indices, and the triangle count is
    // the only count written.
    const size_t Triangles = Buffer.Vertices.size() / 3;
    if (Buffer.Vertices.size() % 3 != 0 || Buffer.Triangles.size() != 3 * Triangles)
      throw std::length_error("a model buffer needs three vertices and three indices per triangle");
    if (Triangles > size_t(ModelMaxTrianglesPerBuffer))
      throw std::length_error("a model buffer holds at most 21845 triangles");
    Buffers.Int32(Count(Triangles));
    // Vertices are copied as the raw in-memory bytes of TModelVertex.
    Buffers.Raw(Buffer.Vertices.data(), Buffer.Vertices.size() * sizeof(TModelVertex));
    for (int32_t Index : Buffer.Triangles) Buffers.Int32(Index);
  }
  Container.AddChunk("VBOS", Buffers);

  TByteWriter Objects;
  Objects.Int32(Count(Model.Objects.size()));
  for (const TModelObject& Object : Model.Objects) {
    Objects.String(Object.Name);
    WriteSphere(Objects, Object.Sphere);
    WriteBox(Objects, Object.Box);
    Objects.Int32(Count(Object.Meshes.size()));
    for (const TModelObjectMesh& Mesh : Object.Meshes) {
      Objects.Int32(Mesh.Index);
      WriteSphere(Objects, Mesh.Sphere);
      WriteBox(Objects, Mesh.Box);
    }
  }
  Container.AddChunk("OBJS", Objects);

  TByteWriter Tree;
  // Both counts come before the data, so the nodes are followed by the flat index list.
  Tree.Int32(Count(Model.SphereTreeNodes.size()));
  Tree.Int32(Count(Model.SphereTreeIndices.size()));
  for (const TModelSphereTreeNode& Node : Model.SphereTreeNodes) {
    WriteSphere(Tree, Node.Sphere);
    Tree.Int32(Node.Value0);
    Tree.Int32(Node.Value1);
  }
  for (int32_t Index : Model.SphereTreeIndices) Tree.Int32(Index);
  Container.AddChunk("COST", Tree);

  TByteWriter Hull;
  Hull.Int32(Count(Model.Hull.size()));
  for (const TModelHullTriangle& Triangle : Model.Hull) {
    WriteVec3(Hull, Triangle.V0);
    WriteVec3(Hull, Triangle.V1);
    WriteVec3(Hull, Triangle.V2);
    WriteVec3(Hull, Triangle.Normal);
    Hull.Float(Triangle.Distance);
  }
  Container.AddChunk("HULL", Hull);
  return Container;
}

std::vector<uint8_t> BuildModelFile(const TModelFile& Model) { return BuildModelContainer(Model).Build("mdl"); }

bool WriteModelFile(const std::string& Path, const TModelFile& Model) {
  return BuildModelContainer(Model).WriteFile(Path, "mdl");
}

// ---- Encodings ------------------------------------------------------------------

uint8_t EncodeNormalComponent(float Value) {
  const double v = std::clamp(double(Value), -1.0, 1.0);
  // Maps −1 to 0, 0 to lround(127.5) = 128 and 1 to 255; values outside the range are clamped
  // first.
  return static_cast<uint8_t>(std::lround((v + 1.0) * 127.5));
}

TModelVec3 ReferenceTangent(const TModelVec3& Normal) {
  // Axis A = +Y, or +X near the poles; R = normalize(A x N).
  const TDVec n = D(Normal);
  // +Y is used unless the normal is within about 8 degrees of it, where the cross product would
  // shrink toward zero. A zero normal yields a zero tangent.
  const TDVec a = std::fabs(n.Y) > 0.99 ? TDVec{1, 0, 0} : TDVec{0, 1, 0};
  const TDVec r = Normalized(Cross(a, n));
  return {float(r.X), float(r.Y), float(r.Z)};
}

uint8_t EncodeTangentAngle(const TModelVec3& Normal, const TModelVec3& Tangent) {
  const TDVec n = D(Normal);
  const TDVec r = D(ReferenceTangent(Normal));
  const TDVec s = Cross(n, r);
  // The angle of the tangent in the plane spanned by R and N × R: a tangent along R gives 0, and
  // one along N × R gives π/2, which encodes to 64.
  const double Angle = std::atan2(Dot(D(Tangent), s), Dot(D(Tangent), r));
  long Step = std::lround(Angle / (2 * M_PI) * 256.0);
  // lround gives −128 to 128, and the wrap folds negatives so that −1 becomes 255 and both ±128
  // become 128.
  Step = ((Step % 256) + 256) % 256;
  return static_cast<uint8_t>(Step);
}

// ---- Bounds ------------------------------------------------------------------------

TModelBox BoxOfPoints(const std::vector<TModelVec3>& Points) {
  TModelBox Box;
  if (Points.empty()) return Box;
  // Min and max start at the first point, so a single point gives a zero-size box.
  Box.Min = Box.Max = Points[0];
  for (const TModelVec3& p : Points) {
    Box.Min = {std::min(Box.Min.X, p.X), std::min(Box.Min.Y, p.Y), std::min(Box.Min.Z, p.Z)};
    Box.Max = {std::max(Box.Max.X, p.X), std::max(Box.Max.Y, p.Y), std::max(Box.Max.Z, p.Z)};
  }
  return Box;
}

TModelSphere SphereOfPoints(const std::vector<TModelVec3>& Points) {
  TModelSphere Sphere;
  if (Points.empty()) return Sphere;
  const TModelBox Box = BoxOfPoints(Points);
  // The centre is the box middle, not the smallest enclosing sphere, and the radius is the
  // distance to the farthest point from it.
  Sphere.Center = {(Box.Min.X + Box.Max.X) * 0.5f, (Box.Min.Y + Box.Max.Y) * 0.5f, (Box.Min.Z + Box.Max.Z) * 0.5f};
  double Largest = 0;
  for (const TModelVec3& p : Points) Largest = std::max(Largest, Length(Sub(D(p), D(Sphere.Center))));
  // Rounded up so every point lies inside after the conversion to single.
  Sphere.Radius = std::nextafter(float(Largest), 1e30f);
  return Sphere;
}

// ---- Convex hull --------------------------------------------------------------------

std::vector<TModelHullTriangle> BuildConvexHull(const std::vector<TModelVec3>& Input, float Tolerance) {
  // Unique points in a fixed order, so the hull is the same on every run.
  std::vector<TDVec> P;
  {
    // Points equal in all three coordinates are kept once after a lexicographic sort.
    std::vector<TModelVec3> Sorted = Input;
    std::sort(Sorted.begin(), Sorted.end(), [](const TModelVec3& a, const TModelVec3& b) {
      return std::tie(a.X, a.Y, a.Z) < std::tie(b.X, b.Y, b.Z);
    });
    for (size_t i = 0; i < Sorted.size(); ++i)
      if (i == 0 || Sorted[i].X != Sorted[i - 1].X || Sorted[i].Y != Sorted[i - 1].Y || Sorted[i].Z != Sorted[i - 1].Z)
        P.push_back(D(Sorted[i]));
  }
  std::vector<TModelHullTriangle> Result;
  // Fewer than four distinct points cannot form a solid, so the result is empty.
  if (P.size() < 4) return Result;
  const double Eps = Tolerance;

  // Initial tetrahedron from extreme points.
  size_t i0 = 0, i1 = 0;
  for (size_t i = 0; i < P.size(); ++i) {
    if (P[i].X < P[i0].X) i0 = i;
    if (P[i].X > P[i1].X) i1 = i;
  }
  double Best = -1;
  // With Best starting at −1, this loop always sets i1 to the point farthest from i0.
  for (size_t i = 0; i < P.size(); ++i) {
    const double d = Length(Sub(P[i], P[i0]));
    if (d > Best) Best = d, i1 = i;
  }
  size_t i2 = 0;
  Best = -1;
  for (size_t i = 0; i < P.size(); ++i) {
    // The cross product length is twice the triangle area, so i2 is the point farthest from the
    // line i0–i1.
    const double d = Length(Cross(Sub(P[i1], P[i0]), Sub(P[i], P[i0])));
    if (d > Best) Best = d, i2 = i;
  }
  // All points lie on a line within the tolerance.
  if (Best <= Eps) return Result;
  const TDVec BaseNormal = Normalized(Cross(Sub(P[i1], P[i0]), Sub(P[i2], P[i0])));
  size_t i3 = 0;
  Best = -1;
  for (size_t i = 0; i < P.size(); ++i) {
    // i3 is the point farthest from the plane through i0, i1 and i2. A best value within the
    // tolerance means the points are coplanar.
    const double d = std::fabs(Dot(BaseNormal, Sub(P[i], P[i0])));
    if (d > Best) Best = d, i3 = i;
  }
  if (Best <= Eps) return Result;

  struct TFace {
    size_t A, B, C;
    TDVec N;
    double Dist;  // N . p + Dist
    bool Alive;
  };
  std::vector<TFace> Faces;
  // The tetrahedron's centroid lies strictly inside and fixes the orientation of every initial
  // face.
  const TDVec Inside = {(P[i0].X + P[i1].X + P[i2].X + P[i3].X) / 4, (P[i0].Y + P[i1].Y + P[i2].Y + P[i3].Y) / 4,
                        (P[i0].Z + P[i1].Z + P[i2].Z + P[i3].Z) / 4};
  auto AddFace = [&](size_t a, size_t b, size_t c) {
    TDVec n = Normalized(Cross(Sub(P[b], P[a]), Sub(P[c], P[a])));
    // A normal pointing toward the centroid is flipped, along with the winding, so every normal
    // faces outward and positive distances mean outside.
    if (Dot(n, Sub(Inside, P[a])) > 0) {
      std::swap(b, c);
      n = {-n.X, -n.Y, -n.Z};
    }
    Faces.push_back({a, b, c, n, -Dot(n, P[a]), true});
  };
  AddFace(i0, i1, i2);
  AddFace(i0, i1, i3);
  AddFace(i0, i2, i3);
  AddFace(i1, i2, i3);

  // Each point outside the hull replaces the faces it sees. The visible set is
  // grown from the face it sees best across shared edges, so it is always one
  // connected patch with a single horizon, also where faces are nearly
  // coplanar with the point (a test face by face could leave holes there).
  for (size_t p = 0; p < P.size(); ++p) {
    // The tetrahedron's corners are already on the hull.
    if (p == i0 || p == i1 || p == i2 || p == i3) continue;
    size_t Seed = Faces.size();
    // A point must lie more than the tolerance outside some face, or it is treated as inside and
    // skipped.
    double Farthest = Eps;
    for (size_t f = 0; f < Faces.size(); ++f) {
      const double d = Dot(Faces[f].N, P[p]) + Faces[f].Dist;
      if (d > Farthest) Farthest = d, Seed = f;
    }
    if (Seed == Faces.size()) continue;
    // The map is rebuilt for each point because erasing dead faces renumbers them. The neighbour
    // across the directed edge (a, b) is the face owning (b, a).
    std::map<std::pair<size_t, size_t>, size_t> FaceOfEdge;
    for (size_t f = 0; f < Faces.size(); ++f) {
      FaceOfEdge[{Faces[f].A, Faces[f].B}] = f;
      FaceOfEdge[{Faces[f].B, Faces[f].C}] = f;
      FaceOfEdge[{Faces[f].C, Faces[f].A}] = f;
    }
    std::vector<size_t> Stack{Seed};
    Faces[Seed].Alive = false;
    std::vector<std::pair<size_t, size_t>> Horizon;
    while (!Stack.empty()) {
      const TFace f = Faces[Stack.back()];
      Stack.pop_back();
      for (const auto& Edge : {std::make_pair(f.A, f.B), std::make_pair(f.B, f.C), std::make_pair(f.C, f.A)}) {
        const auto Found = FaceOfEdge.find({Edge.second, Edge.first});
        if (Found == FaceOfEdge.end()) continue;  // cannot happen on a closed hull
        TFace& Neighbour = Faces[Found->second];
        if (!Neighbour.Alive) continue;
        // Neighbours are tested against zero rather than the tolerance. Marking them dead before
        // pushing keeps each face on the stack once.
        if (Dot(Neighbour.N, P[p]) + Neighbour.Dist > 0) {
          Neighbour.Alive = false;
          Stack.push_back(Found->second);
        } else {
          Horizon.push_back(Edge);
        }
      }
    }
    // Each horizon edge keeps the dead face's winding, so the new triangle with the point as its
    // apex faces outward.
    for (const auto& Edge : Horizon) {
      const TDVec n = Normalized(Cross(Sub(P[Edge.second], P[Edge.first]), Sub(P[p], P[Edge.first])));
      Faces.push_back({Edge.first, Edge.second, p, n, -Dot(n, P[Edge.first]), true});
    }
    Faces.erase(std::remove_if(Faces.begin(), Faces.end(), [](const TFace& f) { return !f.Alive; }), Faces.end());
  }

  auto F = [](const TDVec& v) { return TModelVec3{float(v.X), float(v.Y), float(v.Z)}; };
  for (const TFace& f : Faces) {
    // Normalized gives a zero normal for a degenerate triangle, and that face is dropped.
    if (Length(f.N) == 0) continue;  // a sliver the tolerance let through
    Result.push_back({F(P[f.A]), F(P[f.B]), F(P[f.C]), F(f.N), float(f.Dist)});
  }
  return Result;
}

// ---- Sphere tree ------------------------------------------------------------------

namespace {

// Points holds three consecutive corners per triangle. Nodes and Indices are filled in place, with
// each node added before its children, so the root is node 0.
struct TTreeBuilder {
  const std::vector<TModelVec3>& Points;
  int32_t LeafSize;
  std::vector<TModelSphereTreeNode>& Nodes;
  std::vector<int32_t>& Indices;

  TModelSphere SphereOf(const std::vector<int32_t>& Triangles) const {
    std::vector<TModelVec3> Corners;
    for (int32_t t : Triangles)
      for (int k = 0; k < 3; ++k) Corners.push_back(Points[size_t(t) * 3 + size_t(k)]);
    return SphereOfPoints(Corners);
  }

  int32_t Build(std::vector<int32_t> Triangles) {
    const int32_t Node = Count(Nodes.size());
    // A leaf keeps Value0 at −1 and sets Value1 to its offset in Indices, where a count is
    // followed by that many triangle numbers. An inner node stores its left and right node
    // numbers.
    Nodes.push_back({SphereOf(Triangles), -1, 0});
    if (Triangles.size() <= size_t(LeafSize)) {
      Nodes[size_t(Node)].Value1 = Count(Indices.size());
      Indices.push_back(Count(Triangles.size()));
      Indices.insert(Indices.end(), Triangles.begin(), Triangles.end());
      return Node;
    }
    auto Centroid = [&](int32_t t, int Axis) {
      double Sum = 0;
      for (int k = 0; k < 3; ++k) {
        const TModelVec3& v = Points[size_t(t) * 3 + size_t(k)];
        Sum += Axis == 0 ? v.X : Axis == 1 ? v.Y : v.Z;
      }
      return Sum / 3;
    };
    double Lo[3] = {1e30, 1e30, 1e30}, Hi[3] = {-1e30, -1e30, -1e30};
    for (int32_t t : Triangles)
      for (int a = 0; a < 3; ++a) {
        Lo[a] = std::min(Lo[a], Centroid(t, a));
        Hi[a] = std::max(Hi[a], Centroid(t, a));
      }
    int Axis = 0;
    // The split runs along the axis where the triangle centroids spread widest.
    for (int a = 1; a < 3; ++a)
      if (Hi[a] - Lo[a] > Hi[Axis] - Lo[Axis]) Axis = a;
    // A node is only split when it has more than LeafSize triangles, at least two, so both halves
    // are non-empty and the recursion ends. For example, 5 triangles with LeafSize 2 split into 2
    // and 3, and the 3 split again into 1 and 2.
    const size_t Half = Triangles.size() / 2;
    std::nth_element(Triangles.begin(), Triangles.begin() + std::ptrdiff_t(Half), Triangles.end(),
                     [&](int32_t a, int32_t b) {
                       const double ca = Centroid(a, Axis), cb = Centroid(b, Axis);
                       // Ties are broken by triangle number so the partition is the same on every
                       // run.
                       return ca < cb || (ca == cb && a < b);
                     });
    std::vector<int32_t> Left(Triangles.begin(), Triangles.begin() + std::ptrdiff_t(Half));
    std::vector<int32_t> Right(Triangles.begin() + std::ptrdiff_t(Half), Triangles.end());
    const int32_t LeftNode = Build(std::move(Left));
    const int32_t RightNode = Build(std::move(Right));
    // Nodes are written by index, not through a held reference, because the recursive calls push
    // into Nodes and may reallocate it.
    Nodes[size_t(Node)].Value0 = LeftNode;
    Nodes[size_t(Node)].Value1 = RightNode;
    return Node;
  }
};

}  // namespace

void BuildSphereTree(const std::vector<TModelVec3>& TrianglePoints, int32_t LeafSize,
                     std::vector<TModelSphereTreeNode>& Nodes, std::vector<int32_t>& Indices) {
  Nodes.clear();
  Indices.clear();
  const size_t Triangles = TrianglePoints.size() / 3;
  // Leftover points beyond a multiple of three are ignored. Without a whole triangle, both outputs
  // stay empty.
  if (Triangles == 0) return;
  std::vector<int32_t> All(Triangles);
  std::iota(All.begin(), All.end(), 0);
  // LeafSize is raised to at least 1. With 0, a single triangle would split into an empty half and
  // never stop.
  TTreeBuilder{TrianglePoints, std::max<int32_t>(LeafSize, 1), Nodes, Indices}.Build(std::move(All));
}
