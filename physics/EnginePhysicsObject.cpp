/*
 * Builds and maintains collision objects. The constructor appends the object to its world's object
 * list and to the three sweep-and-prune axis lists, and the destructor undoes both and frees any
 * broad-phase tree leaf. AddTrackMap and AddModel append triangle meshes, and Finish must run
 * afterwards: it builds the mesh trees and derives the local box, centre and radius, the box or
 * cylinder collision mesh, and the hull's planes and vertices. SetPosition and UpdateBounds turn
 * the local box into world bounds swept by the body's velocity and keep the proxy in the right
 * tree. HeightFieldSample reads the height grid as two triangles per cell.
 */
#include "physics/EnginePhysicsObject.h"

#include <algorithm>
#include <cmath>

#include "engine/EngineModel.h"
#include "engine/EngineTrackMap.h"
#include "physics/EnginePhysics.h"

// Subtracting one and then copying the top bit into every lower bit rounds up: 5 becomes 4
// (0b100), then 0b111, and the result is 8, while 8 stays 8. An input of 0 wraps to all ones and
// returns 0, as does any input above 2^31.
uint32_t CeilPowerOfTwo(uint32_t Value) {
  Value = Value - 1u;
  Value |= Value >> 1;
  Value |= Value >> 2;
  Value |= Value >> 4;
  Value |= Value >> 8;
  Value |= Value >> 16;
  return Value + 1u;
}

TEnginePhysicsObject::TEnginePhysicsObject(TEnginePhysics* World, int32_t MassShape, int32_t CollisionShape)
    : World(World), MassShape(MassShape), CollisionShape(CollisionShape < 0 ? MassShape : CollisionShape) {
  // Both meshes exist even without a world, so ShapeMesh and HullSourceMesh are non-null from
  // construction.
  ShapeMesh = std::make_unique<TEnginePhysicsObjectMesh>(World);
  HullSourceMesh = std::make_unique<TEnginePhysicsObjectMesh>(World);
  // Without a world the ID stays -1 and the object is linked nowhere.
  if (!World) return;
  // The object takes the counter's value and goes on the tail of the doubly linked list.
  ID = World->NextObjectID++;
  Previous = World->LastObject;
  if (World->LastObject) World->LastObject->Next = this;
  else World->FirstObject = this;
  World->LastObject = this;
  for (int32_t a = 0; a < 3; ++a) World->SweepAndPrune->Axes[a]->Append(this);
}

TEnginePhysicsObject::~TEnginePhysicsObject() {
  if (!World) return;
  // The else branches move the list's head or tail only when it really is this object, so an
  // unlinked object leaves the world's list untouched.
  if (Previous) Previous->Next = Next;
  else if (World->FirstObject == this) World->FirstObject = Next;
  if (Next) Next->Previous = Previous;
  else if (World->LastObject == this) World->LastObject = Previous;
  for (int32_t a = 0; a < 3; ++a) World->SweepAndPrune->Axes[a]->Remove(this);
  // ProxyTree 0 names StaticTree and 1 names DynamicTree.
  if (ProxyTree >= 0 && Proxy >= 0) (ProxyTree == 0 ? World->StaticTree : World->DynamicTree)->DestroyProxy(Proxy);
}

int32_t TEnginePhysicsObject::AddMesh() {
  // Grows capacity ahead of push_back to twice the size plus one: 0 to 2, then 2 to 6, then 6 to
  // 14.
  if (Meshes.size() == Meshes.capacity()) Meshes.reserve(2 * (Meshes.size() + 1));
  Meshes.push_back(std::make_unique<TEnginePhysicsObjectMesh>(World));
  return MeshCount() - 1;
}

void TEnginePhysicsObject::AddTrackMap(TEngineTrackMap* NewTrackMap) {
  TrackMap = NewTrackMap;
  if (!TrackMap) return;
  IsTrack = true;
  // Each call adds a fresh mesh, so a second track map adds a second mesh beside the first.
  TEnginePhysicsObjectMesh& Mesh = *Meshes[AddMesh()];
  // A negative triangle count counts as 0, and the count never exceeds the stored triangles: a
  // count of 500 with 480 stored adds 480.
  const size_t Count = std::min<size_t>(static_cast<size_t>(std::max(TrackMap->CollisionTriangleCount, 0)),
                                        TrackMap->CollisionTriangles.size());
  Mesh.Triangles.reserve(Count);
  for (size_t i = 0; i < Count; ++i) {
    const TEngineTrackMapCollisionTriangle& t = TrackMap->CollisionTriangles[i];
    Mesh.AddTriangle(t.Vertices[0], t.Vertices[1], t.Vertices[2], t.Normals[0], t.Normals[1], t.Normals[2]);
  }
}

void TEnginePhysicsObject::AddModel(TEngineModel* NewModel) {
  Model = NewModel;
  if (!Model) return;
  // The render triangles: three vertices each, in buffer order; normals from
  // the first three tangent-space bytes.
  TEnginePhysicsObjectMesh& Mesh = *Meshes[AddMesh()];
  auto Normal = [](const TEngineVertex& v) {
    // Maps a byte to [-1, 1] around 127.5: 0 gives -1, 255 gives +1 and 128 gives about 0.004, so
    // no byte decodes to exactly zero.
    auto Decode = [](uint8_t b) { return (static_cast<float>(b) - 127.5f) / 127.5f; };
    return Vector3Normalize({Decode(v.TangentSpace[0]), Decode(v.TangentSpace[1]), Decode(v.TangentSpace[2])});
  };
  for (const auto& Buffer : Model->VertexBufferObjects) {
    const int64_t Count = std::min<int64_t>(Buffer->VertexCount, static_cast<int64_t>(Buffer->Vertices.size()));
    // Only whole triples are read: with 10 vertices the triangles start at 0, 3 and 6, and vertex
    // 9 is left out.
    for (int64_t k = 0; k + 2 < Count; k += 3) {
      const TEngineVertex &a = Buffer->Vertices[k], &b = Buffer->Vertices[k + 1], &c = Buffer->Vertices[k + 2];
      Mesh.AddTriangle(a.Position, b.Position, c.Position, Normal(a), Normal(b), Normal(c));
    }
  }
  // The model's own hull, its plane normal on every corner.
  HullSourceMesh = std::make_unique<TEnginePhysicsObjectMesh>(World);
  for (const TEngineModelConvexHullTriangle& t : Model->ConvexHullTriangles)
    HullSourceMesh->AddTriangle(t.V0, t.V1, t.V2, t.Plane.Normal, t.Plane.Normal, t.Plane.Normal);
  // The hull source is finished here, so Finish later finds its triangles.
  HullSourceMesh->Finish();
}

void TEnginePhysicsObject::BuildBoxMesh(TEnginePhysicsObjectMesh& Mesh, const TVector3& Min, const TVector3& Max) {
  Mesh.Triangles.clear();
  // p0 to p3 lie on the Min.Y face and p4 to p7 on the Max.Y face, each four going round the same
  // way.
  const TVector3 p0{Min.X, Min.Y, Min.Z}, p1{Max.X, Min.Y, Min.Z}, p2{Max.X, Min.Y, Max.Z}, p3{Min.X, Min.Y, Max.Z};
  const TVector3 p4{Min.X, Max.Y, Min.Z}, p5{Max.X, Max.Y, Min.Z}, p6{Max.X, Max.Y, Max.Z}, p7{Min.X, Max.Y, Max.Z};
  // The quads are in turn the Min.Z, Max.X, Max.Z and Min.X faces, then Min.Y and Max.Y.
  Mesh.AddQuad(p4, p5, p1, p0);
  Mesh.AddQuad(p5, p6, p2, p1);
  Mesh.AddQuad(p6, p7, p3, p2);
  Mesh.AddQuad(p7, p4, p0, p3);
  Mesh.AddQuad(p0, p1, p2, p3);
  Mesh.AddQuad(p7, p6, p5, p4);
  Mesh.BuildTree(4, 64, 0);
  Mesh.Finish();
}

void TEnginePhysicsObject::Finish() {
  // This starts true and is ANDed over the meshes, so it stays true when there are no meshes.
  TrianglesOnlyInLeaves = true;
  for (const auto& Mesh : Meshes) {
    // A mesh that is already split keeps its tree.
    if (!Mesh->IsSplit) Mesh->BuildTree(4, 64, 0);
    Mesh->Finish();
    TrianglesOnlyInLeaves = TrianglesOnlyInLeaves && Mesh->TrianglesOnlyInLeaves;
  }
  if (!Meshes.empty()) Plane = Meshes[0]->Plane;

  // Local bounds of every triangle vertex.
  bool Any = false;
  // The first vertex seeds the box and later ones widen it. With no triangles the box stays zero,
  // so the centre is the origin and the radius is 0.
  TAABB Box{};
  TriangleCount = 0;
  for (const auto& Mesh : Meshes)
    Mesh->ForEachTriangle([&](const TEnginePhysicsTriangle& t) {
      for (const TVector3& v : {t.V0, t.V1, t.V2}) {
        Box = Any ? AABBAddPoint(Box, v) : TAABB{v, v};
        Any = true;
      }
      ++TriangleCount;
    });
  LocalAABB = Box;
  // The radius is the largest distance from the box centre to a real vertex, so it can be less
  // than half the box diagonal. For a box (0,0,0)-(2,2,2) with a vertex at a corner it is sqrt(3).
  Center = Vector3Midpoint(Box.Min, Box.Max);
  float Farthest = 0.0f;
  for (const auto& Mesh : Meshes)
    Mesh->ForEachTriangle([&](const TEnginePhysicsTriangle& t) {
      for (const TVector3& v : {t.V0, t.V1, t.V2}) Farthest = FloatMax(Farthest, Vector3Distance(Center, v));
    });
  Radius = Farthest;
  WorldAABB = AABBTransform(LocalAABB, Transform);
  // The sphere's centre adds Position to the local centre without rotating it.
  WorldSphere = {Vector3Add(Center, Position), Radius};

  ShapeMesh = std::make_unique<TEnginePhysicsObjectMesh>(World);
  if (CollisionShape == pskBox) {
    BuildBoxMesh(*ShapeMesh, LocalAABB.Min, LocalAABB.Max);
  } else if (CollisionShape == pskCylinder) {
    const TVector3 e = Vector3Sub(LocalAABB.Max, LocalAABB.Min);
    // The cylinder's box is centred on the origin: extents (2, 4, 6) give r = 2 and h = 3, which
    // is the box (-2,-2,-3)-(2,2,3).
    const float r = FloatMax(e.X, e.Y) * 0.5f, h = e.Z * 0.5f;
    BuildBoxMesh(*ShapeMesh, {-r, -r, -h}, {r, r, h});
  }

  // Any object that is not a hull drops its hull data.
  if (CollisionShape != pskConvexHull) {
    HullSourceMesh = std::make_unique<TEnginePhysicsObjectMesh>(World);
    HullPlanes.clear();
    HullVertices.clear();
    return;
  }
  int32_t HullTriangles = 0;
  // Triangles are counted by walking the mesh. With none, the hull is built from every mesh
  // vertex. A count that differs from TotalTriangleCount makes the mesh finish again.
  HullSourceMesh->ForEachTriangle([&](const TEnginePhysicsTriangle&) { ++HullTriangles; });
  if (HullTriangles == 0) BuildConvexHull();
  else if (HullSourceMesh->TotalTriangleCount != HullTriangles) HullSourceMesh->Finish();  // planes first
  // Distinct face planes and vertices of the hull, in triangle order.
  HullPlanes.clear();
  HullVertices.clear();
  // Normals must compare equal through Vector3Equal, and the distances may differ by less than
  // Epsilon.
  auto PlaneEqual = [](const TPlane& a, const TPlane& b) {
    return Vector3Equal(a.Normal, b.Normal) && std::fabs(static_cast<double>(a.Distance - b.Distance)) <
                                                   static_cast<double>(Epsilon);
  };
  // Each triangle's plane and corners are checked against every entry kept so far, so the cost
  // grows with the square of the count and entries keep the order of first appearance.
  HullSourceMesh->ForEachTriangle([&](const TEnginePhysicsTriangle& t) {
    bool Listed = false;
    for (const TPlane& p : HullPlanes) Listed = Listed || PlaneEqual(p, t.FacePlane);
    if (!Listed) HullPlanes.push_back(t.FacePlane);
    for (const TVector3& v : {t.V0, t.V1, t.V2}) {
      bool Known = false;
      for (const TVector3& w : HullVertices) Known = Known || Vector3Equal(v, w);
      if (!Known) HullVertices.push_back(v);
    }
  });
  HullPlanes.shrink_to_fit();
  HullVertices.shrink_to_fit();
}

void TEnginePhysicsObject::SetPosition(const TVector3& NewPosition) {
  // The previous position is set equal to the new one, so the move is not treated as motion.
  PreviousPosition = NewPosition;
  Position = NewPosition;
  UpdateBounds();
}

void TEnginePhysicsObject::UpdateBounds() {
  TVector3 d{};
  // d is the sweep displacement; without a body or a world it stays zero and the bounds are
  // unswept.
  if (Body && World) d = Vector3Scale(Body->LinearVelocity, World->SweepTime);
  TAABB Box = AABBTransform(LocalAABB, Transform);
  // Only the side facing the motion grows: d.x = -3 lowers Min.x by 3 and leaves Max.x unchanged.
  for (int32_t i = 0; i < 3; ++i) {
    if (d[i] < 0.0f) Box.Min[i] = Box.Min[i] + d[i];
    else if (d[i] > 0.0f) Box.Max[i] = Box.Max[i] + d[i];
  }
  WorldAABB = Box;
  // The sphere grows by the displacement's length.
  WorldSphere = {Vector3Add(Center, Position), Radius + Vector3Length(d)};
  Changed = true;
  UpdateProxy();
}

void TEnginePhysicsObject::UpdateProxy() {
  if (!World || World->BroadPhase != pbpAABBTrees) return;
  // Objects without a body, or with a static body, go in the static tree.
  const bool InStatic = !Body || Body->Static;
  // Leave the tree this object no longer belongs in.
  if (ProxyTree == (InStatic ? 1 : 0) && Proxy >= 0) {
    (InStatic ? World->DynamicTree : World->StaticTree)->DestroyProxy(Proxy);
    ProxyTree = -1;
    Proxy = -1;
  }
  TEnginePhysicsDynamicAABBTree& Tree = InStatic ? *World->StaticTree : *World->DynamicTree;
  if (ProxyTree < 0) {
    Proxy = Tree.CreateProxy(WorldAABB, this);
    ProxyTree = InStatic ? 0 : 1;
    return;
  }
  // Moving bodies pass their sweep displacement to MoveProxy, and static ones pass zero.
  const TVector3 Displacement = InStatic ? Vector3Origin : Vector3Scale(Body->LinearVelocity, World->SweepTime);
  Tree.MoveProxy(Proxy, WorldAABB, Displacement);
}

// ---------------------------------------------------------------------------
// Height field

float TEnginePhysicsObject::HeightFieldSample(const TVector3& L, TVector3& Normal) const {
  const int32_t Cx = HeightFieldCountX, Cz = HeightFieldCountZ;
  // An empty grid, or fewer stored heights than CountX * CountZ, gives height 0 and a zero normal.
  if (Cx <= 0 || Cz <= 0 ||
      static_cast<int64_t>(Cx) * Cz > static_cast<int64_t>(HeightFieldHeights.size())) {
    Normal = Vector3Origin;
    return 0.0f;
  }
  const TVector3 S = HeightFieldSize, c = HeightFieldCellSize;
  // The point is clamped into the field and shifted to start at 0: with S.X = 100, an L.X of -60
  // becomes -50 and then 0.
  const float x = FloatMin(FloatMax(L.X, -S.X * 0.5f), S.X * 0.5f) + S.X * 0.5f;
  const float z = FloatMin(FloatMax(L.Z, -S.Z * 0.5f), S.Z * 0.5f) + S.Z * 0.5f;
  const double fx = static_cast<double>(x) / static_cast<double>(c.X);
  const double fz = static_cast<double>(z) / static_cast<double>(c.Z);
  // A zero cell size gives an infinite or undefined cell: take the first.
  auto Cell = [](double f, int32_t Count) -> int32_t {
    // The negated test also catches NaN, which comes from 0/0 with a zero cell size.
    if (!(f >= 0.0)) return 0;
    // Points at or beyond the last sample take the last index. The next index then clamps to the
    // same one, so that axis becomes degenerate.
    if (f >= static_cast<double>(Count - 1)) return Count - 1;
    return static_cast<int32_t>(f);
  };
  auto Clamp = [](int32_t i, int32_t Count) { return i < 0 ? 0 : i > Count - 1 ? Count - 1 : i; };
  int32_t i = Cell(fx, Cx), k = Cell(fz, Cz);
  const int32_t i1 = Clamp(i + 1, Cx), k1 = Clamp(k + 1, Cz);
  i = Clamp(i, Cx);
  k = Clamp(k, Cz);
  // These are the fractions inside the cell; an infinite coordinate from a zero cell size gives 0.
  const float ux = std::isfinite(fx) ? static_cast<float>(fx - std::trunc(fx)) : 0.0f;
  const float uz = std::isfinite(fz) ? static_cast<float>(fz - std::trunc(fz)) : 0.0f;
  auto H = [&](int32_t Column, int32_t Row) { return HeightFieldHeights[static_cast<size_t>(Row) * Cx + Column]; };
  const float h00 = H(i, k), h10 = H(i1, k), h01 = H(i, k1), h11 = H(i1, k1);
  TVector3 n{0.0f, 1.0f, 0.0f};
  // On the last row and column both indices repeat and the normal stays straight up. When only one
  // axis repeats, a unit step stands in for the missing edge on that axis.
  if (i != i1 || k != k1) {
    TVector3 A, B;
    if (i == i1) {
      A = {1.0f, 0.0f, 0.0f};
      B = {0.0f, h01 - h00, c.Z};
    } else if (k == k1) {
      A = {c.X, h10 - h00, 0.0f};
      B = {0.0f, 0.0f, 1.0f};
    } else if (ux > uz) {
      A = {c.X, h10 - h00, 0.0f};
      B = {c.X, h11 - h00, c.Z};
    } else {
      A = {c.X, h11 - h00, c.Z};
      B = {0.0f, h01 - h00, c.Z};
    }
    // B x A points up for positive cell sizes: flat heights give A = (cx, 0, 0) and B = (0, 0,
    // cz), so the cross product is (0, cx*cz, 0).
    n = Vector3Normalize(Vector3Cross(B, A));
  }
  Normal = n;
  const TVector3 Corner{static_cast<float>(i) * c.X - S.X * 0.5f, h00, static_cast<float>(k) * c.Z - S.Z * 0.5f};
  // This is the signed distance from the triangle's plane through sample (i, k), not a vertical
  // height: with a flat normal, h00 = 2 and L.Y = 5 it returns 3.
  return Vector3Dot(n, Vector3Sub(L, Corner));
}
