// Collision data of the track map: the collision triangles (with the physics
// copy made at load), the two box trees over them, and the ray cast.
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/EngineChunkStream.h"
#include "engine/EngineTrackMap.h"
#include "engine/EngineTrackMapChecks.h"

namespace {

// Field offsets in the 232-byte file record.
template <class T>
void Field(const uint8_t* Record, size_t Offset, T& Value) {
  // Copies sizeof(T) bytes out of the byte record, so an array field such as Vertices takes all 36
  // bytes at once. memcpy sidesteps the alignment of the byte buffer.
  std::memcpy(&Value, Record + Offset, sizeof(T));
}

// Shared by the COAT and COKD chunks, which have the same node layout. Triangle indices are
// checked against TriangleCount, so COTR has to be decoded first, as the step order in LoadChunks
// ensures.
void LoadTree(TStream& Chunk, TEngineTrackMapCollisionKDTreeNodes& Nodes, int32_t& Count, int32_t TriangleCount) {
  // A node is at least its 40 fixed bytes.
  Count = ReadStreamCount(Chunk, 40);
  Nodes.clear();
  Nodes.resize(size_t(Count));
  for (TEngineTrackMapCollisionKDTreeNode& Node : Nodes) {
    Node.Children[0] = ReadStreamInt32(Chunk);
    Node.Children[1] = ReadStreamInt32(Chunk);
    Node.Bounds.Min = ReadStreamVector3(Chunk);
    Node.Bounds.Max = ReadStreamVector3(Chunk);
    Node.Mask = ReadStreamUInt32(Chunk);
    // Each triangle index takes 4 bytes, so the count is bounded by what the chunk still holds
    // before Triangles is resized.
    Node.TriangleCount = ReadStreamCount(Chunk, 4);
    Node.Triangles.resize(size_t(Node.TriangleCount));
    // Skipped for zero, so an empty leaf reads nothing and never passes data() of an empty vector.
    if (Node.TriangleCount > 0) ReadStreamBuffer(Chunk, Node.Triangles.data(), 4 * uint32_t(Node.TriangleCount));
    for (int32_t Triangle : Node.Triangles)
      TrackMapCheck(TrackMapIndexValid(Triangle, TriangleCount), "Invalid collision tree triangle");
  }
  CheckTrackMapTree(Nodes, "Invalid collision tree");
}

} // namespace

// File offsets follow the field sizes: 3 vertices of 12 bytes (0-35), 3 normals (36-71), 3 texture
// coordinates of 8 bytes (72-95), 4 planes of 16 bytes (96-159), then the 12-byte and 4-byte
// fields up to CollisionMask at 228, ending at 232. The in-memory struct differs after
// SphereRadius, so the fields cannot be copied as one block.
void TEngineTrackMap::LoadCOTR(TStream& Chunk) {
  CollisionTriangleCount = ReadStreamCount(Chunk, EngineTrackMapCollisionTriangleFileSize);
  CollisionTriangles.assign(size_t(CollisionTriangleCount), TEngineTrackMapCollisionTriangle{});
  uint8_t Record[EngineTrackMapCollisionTriangleFileSize];
  for (TEngineTrackMapCollisionTriangle& t : CollisionTriangles) {
    ReadStreamBuffer(Chunk, Record, sizeof(Record));
    Field(Record, 0, t.Vertices);
    Field(Record, 36, t.Normals);
    Field(Record, 72, t.TexCoords);
    Field(Record, 96, t.Planes);
    Field(Record, 160, t.Edge0);
    Field(Record, 172, t.Edge1);
    Field(Record, 184, t.Normal);
    Field(Record, 196, t.SphereCenter);
    Field(Record, 208, t.SphereRadius);
    Field(Record, 212, t.ProjectionAxis0);
    Field(Record, 216, t.ProjectionAxis1);
    Field(Record, 220, t.InverseDeterminant);
    Field(Record, 224, t.BarycentricDenominator);
    Field(Record, 228, t.CollisionMask);
    // The inside test indexes vectors by these.
    TrackMapCheck(t.ProjectionAxis0 >= 0 && t.ProjectionAxis0 <= 2 && t.ProjectionAxis1 >= 0 && t.ProjectionAxis1 <= 2,
                  "Invalid collision triangle projection axis");
    // The box around the triangle's bounding sphere; the KD-tree search tests against these
    // records' sphere data rather than the raw vertices.
    t.Bounds = AABBFromSphere(TSphere{t.SphereCenter, t.SphereRadius}, 1.0f);
    // The division is done once here, in float and then widened, so CollisionTriangleHitDetails
    // can multiply for every hit.
    t.InverseBarycentricDenominator = double(1.0f / t.BarycentricDenominator);
    // The physics copy, wound so that its face normal agrees with the mean
    // of the vertex normals.
    const TVector3 Face = Vector3Normalize(
        Vector3Cross(Vector3Sub(t.Vertices[1], t.Vertices[0]), Vector3Sub(t.Vertices[2], t.Vertices[0])));
    const TVector3 Mean =
        Vector3Scale(Vector3Add(Vector3Add(t.Normals[0], t.Normals[1]), t.Normals[2]), 1.0f / 3.0f);
    // Example: vertices (0,0,0), (1,0,0), (0,1,0) give a face normal of +Z. If the vertex normals
    // all point -Z, V0 and V2 are swapped, and the cross product of (1,-1,0) and (0,-1,0) gives
    // (0,0,-1).
    const bool Keep = Vector3Dot(Face, Mean) >= 0;
    t.PhysicsVertices[0] = Keep ? t.Vertices[0] : t.Vertices[2];
    t.PhysicsVertices[1] = t.Vertices[1];
    t.PhysicsVertices[2] = Keep ? t.Vertices[2] : t.Vertices[0];
    t.PhysicsNormal = Vector3Normalize(Vector3Cross(Vector3Sub(t.PhysicsVertices[1], t.PhysicsVertices[0]),
                                                    Vector3Sub(t.PhysicsVertices[2], t.PhysicsVertices[0])));
  }
}

void TEngineTrackMap::LoadCOAT(TStream& Chunk) {
  LoadTree(Chunk, CollisionAABBTreeNodes, CollisionAABBTreeNodeCount, CollisionTriangleCount);
}

void TEngineTrackMap::LoadCOKD(TStream& Chunk) {
  LoadTree(Chunk, CollisionKDTreeNodes, CollisionKDTreeNodeCount, CollisionTriangleCount);
}

// ---------------------------------------------------------------------------
// Ray cast

bool RayIntersectsAABB(const TAABB& Box, const TVector3& Origin, const TVector3& Direction, float& TEnter) {
  // Slab method: Near is the latest entry over the three axes and Far the earliest exit. Example:
  // the box [0,1]^3 with origin (-1,0.5,0.5) and direction (1,0,0) gives x entry 1 and exit 2,
  // while y and z are parallel and inside, so the result is true with TEnter 1.
  constexpr float Infinity = std::numeric_limits<float>::infinity();
  float Near = -Infinity, Far = Infinity;
  for (int32_t i = 0; i < 3; ++i) {
    // The parallel test is done in double with a tiny threshold, so only components that are
    // practically zero skip the division.
    if (std::fabs(double(Direction[i])) > 1e-24) {
      const float Inverse = 1.0f / Direction[i];
      const float a = (Box.Min[i] - Origin[i]) * Inverse, b = (Box.Max[i] - Origin[i]) * Inverse;
      Near = FloatMax(Near, FloatMin(a, b));
      Far = FloatMin(Far, FloatMax(a, b));
    } else if (Origin[i] < Box.Min[i] || Origin[i] > Box.Max[i]) {
      // Parallel to this slab and outside it: the line never enters the box.
      TEnter = Far;
      return false;
    }
  }
  // Far < 0 means the whole box lies behind the origin; Near > Far means the slabs never overlap
  // along the line.
  if (Far < 0 || Near > Far) {
    TEnter = Far;
    return false;
  }
  TEnter = Near;
  return true;
}

bool RayIntersectsCollisionTriangle(const TEngineTrackMapCollisionTriangle& Tri, const TVector3& Origin,
                                    const TVector3& Direction, float& T) {
  // T is the ray parameter where the ray meets the plane through V0 with the face normal. The
  // negated comparison below also rejects a NaN, which a direction lying in the plane can produce.
  T = Vector3Dot(Vector3Sub(Tri.Vertices[0], Origin), Tri.Normal) / Vector3Dot(Direction, Tri.Normal);
  if (!(double(T) > 1e-9)) return false;
  const int32_t a0 = Tri.ProjectionAxis0, a1 = Tri.ProjectionAxis1;
  // The hit point relative to V0, projected onto the triangle's two stored axes.
  const float u = T * Direction[a0] + Origin[a0] - Tri.Vertices[0][a0];
  const float v = T * Direction[a1] + Origin[a1] - Tri.Vertices[0][a1];
  // These are the 2D barycentric weights of V1 and V2, found with the stored inverse determinant.
  // Each is rejected as soon as it goes negative, and a sum of exactly 1 still counts, so edges
  // are inside.
  const float b1 = (Tri.Edge0[a0] * v - Tri.Edge0[a1] * u) * Tri.InverseDeterminant;
  if (b1 < 0) return false;
  const float b2 = (Tri.Edge1[a1] * u - Tri.Edge1[a0] * v) * Tri.InverseDeterminant;
  if (b2 < 0) return false;
  return !(b1 + b2 > 1);
}

void CollisionTriangleHitDetails(const TEngineTrackMapCollisionTriangle& Tri, const TVector3& Point,
                                 TVector3& Barycentric, TVector3& Normal, TVector2& TexCoord) {
  // Each weight is the signed area of the sub-triangle opposite a vertex, projected on Normal and
  // scaled by the stored inverse denominator. The third weight comes from the weights summing to
  // 1.
  const TVector3 d0 = Vector3Sub(Tri.Vertices[0], Point), d1 = Vector3Sub(Tri.Vertices[1], Point),
                 d2 = Vector3Sub(Tri.Vertices[2], Point);
  Barycentric.X = float(double(Vector3Dot(Tri.Normal, Vector3Cross(d1, d2))) * Tri.InverseBarycentricDenominator);
  Barycentric.Y = float(double(Vector3Dot(Tri.Normal, Vector3Cross(d2, d0))) * Tri.InverseBarycentricDenominator);
  Barycentric.Z = 1.0f - Barycentric.X - Barycentric.Y;
  Normal = Vector3Add(Vector3Add(Vector3Scale(Tri.Normals[0], Barycentric.X), Vector3Scale(Tri.Normals[1], Barycentric.Y)),
                      Vector3Scale(Tri.Normals[2], Barycentric.Z));
  TexCoord.X = Tri.TexCoords[0].X * Barycentric.X + Tri.TexCoords[1].X * Barycentric.Y + Tri.TexCoords[2].X * Barycentric.Z;
  TexCoord.Y = Tri.TexCoords[0].Y * Barycentric.X + Tri.TexCoords[1].Y * Barycentric.Y + Tri.TexCoords[2].Y * Barycentric.Z;
}

namespace {

// Writes every output field of a hit, including Triangle, which points into CollisionTriangles.
void FillHit(TEngineTrackMapRayCastHit& Hit, TEngineTrackMapCollisionTriangle& Triangle, const TVector3& Origin,
             const TVector3& Direction, float T) {
  Hit.Distance = T;
  Hit.Triangle = &Triangle;
  Hit.Point = Vector3Add(Origin, Vector3Scale(Direction, T));
  CollisionTriangleHitDetails(Triangle, Hit.Point, Hit.Barycentric, Hit.Normal, Hit.TexCoord);
}

} // namespace

bool TEngineTrackMap::RayCast(const TVector3& Origin, const TVector3& Direction, TEngineTrackMapRayCastHit& Hit,
                              uint32_t Mask, bool DistanceOnly, TEngineTrackMapCollisionTriangle** CachedTriangle) {
  // Without a KD-tree nothing is tested, not even a cached triangle.
  if (CollisionKDTreeNodes.empty()) return false;
  float T = 0;
  if (CachedTriangle && *CachedTriangle) {
    TEngineTrackMapCollisionTriangle& Cached = **CachedTriangle;
    // A hit on the cached triangle within the limit returns at once, without searching the tree
    // for a nearer one.
    if ((Cached.CollisionMask & Mask) != 0 && RayIntersectsCollisionTriangle(Cached, Origin, Direction, T) &&
        (Hit.Unlimited || Hit.Distance > T)) {
      FillHit(Hit, Cached, Origin, Direction, T);
      return true;
    }
  }
  // The segment's box, padded by 1 on every axis, is a cheap filter run before the slab test; an
  // unlimited ray is boxed out to 65,536 direction units.
  const TVector3 End = Vector3Add(Origin, Vector3Scale(Direction, Hit.Unlimited ? 65536.0f : Hit.Distance));
  TAABB RayBox;
  for (int32_t i = 0; i < 3; ++i) {
    RayBox.Min[i] = FloatMin(Origin[i], End[i]) - 1.0f;
    RayBox.Max[i] = FloatMax(Origin[i], End[i]) + 1.0f;
  }
  bool Result = false;
  // The walk uses the shared NodeStack, with the root (node 0) as its only initial entry.
  NodeStack[0] = 0;
  int32_t Depth = 1;
  while (Depth > 0) {
    const TEngineTrackMapCollisionKDTreeNode& Node = CollisionKDTreeNodes[size_t(NodeStack[size_t(--Depth)])];
    float TEnter = 0;
    // A node is skipped when no mask bit matches, when its box misses RayBox, when the slab test
    // fails, or when its entry lies at or past the best hit so far. Hit.Distance shrinks with each
    // accepted hit, so what remains must beat the nearest hit, and the result is the nearest.
    if ((Node.Mask & Mask) == 0 || !AABBIntersect(Node.Bounds, RayBox) ||
        !RayIntersectsAABB(Node.Bounds, Origin, Direction, TEnter) || (!Hit.Unlimited && !(Hit.Distance > TEnter)))
      continue;
    for (int32_t Index : Node.Triangles) {
      TEngineTrackMapCollisionTriangle& Triangle = CollisionTriangles[size_t(Index)];
      if ((Triangle.CollisionMask & Mask) == 0 || !RayIntersectsCollisionTriangle(Triangle, Origin, Direction, T) ||
          (!Hit.Unlimited && !(Hit.Distance > T)))
        continue;
      Result = true;
      // With DistanceOnly, Triangle, Point and the interpolated fields keep whatever they held
      // before.
      if (DistanceOnly)
        Hit.Distance = T;
      else
        FillHit(Hit, Triangle, Origin, Direction, T);
    }
    for (int32_t Child : Node.Children) {
      if (Child < 0) continue;
      // Ensures that index Depth exists before the push; because the load refused repeated
      // children, each node is pushed at most once.
      GrowNodeStack(Depth);
      NodeStack[size_t(Depth++)] = Child;
    }
  }
  return Result;
}
