#pragma once
// Writes model files (".mdl"): the chunk container with the six chunks the
// game reads, in this order:
//   "BOVO" bounding sphere and box of the whole model (40 bytes);
//   "MATE" materials: name, texture file name, parts (vertex buffer index,
//          first triangle, triangle count: runs are counted in triangles);
//   "VBOS" vertex buffers: triangle count T, 3 x T vertices of 32 bytes (three
//          per triangle, never shared), T triangle records of three int32;
//   "OBJS" named objects with bounds and meshes (index and bounds);
//   "COST" collision sphere tree: nodes (sphere, two int32) and an index list;
//   "HULL" convex hull triangles (three vertices and the outward plane).
// Little-endian throughout, like the container. A buffer holds at most 21,845
// triangles, so that its 3 x T vertices stay addressable by 16-bit indices;
// Build refuses larger buffers (callers split them).
//
// The helpers below make the data the format asks for from a triangle soup:
// vertex encodings, bounds, the convex hull and a sphere tree.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/ContainerWriter.h"

struct TModelVec3 {
  float X = 0, Y = 0, Z = 0;
};

// The engine's 32-byte vertex as stored in the file.
struct TModelVertex {
  float Position[3];
  // Bytes 0-2: the unit normal, each component stored as (n + 1) x 127.5;
  // byte 3: the tangent's angle (see EncodeTangentAngle).
  uint8_t TangentSpace[4];
  uint8_t Color[4];  // RGBA
  float TexCoord[2];
  uint16_t LightMapTexCoord[2];
};
// The file stores the record byte for byte; the engine uploads it as is.
static_assert(sizeof(TModelVertex) == 32, "model vertices are 32 bytes in the file");

struct TModelSphere {
  TModelVec3 Center;
  float Radius = 0;
};

struct TModelBox {
  TModelVec3 Min, Max;
};

struct TModelPart {
  int32_t VertexBuffer = 0;
  int32_t FirstTriangle = 0;
  int32_t TriangleCount = 0;
};

struct TModelMaterial {
  std::string Name;
  std::string TextureFileName;
  std::vector<TModelPart> Parts;
};

struct TModelVertexBuffer {
  std::vector<TModelVertex> Vertices;  // 3 per triangle
  // Three vertex indices per triangle; with unshared vertices triangle t is
  // (3t, 3t + 1, 3t + 2).
  std::vector<int32_t> Triangles;
};

struct TModelObjectMesh {
  int32_t Index = 0;
  TModelSphere Sphere;
  TModelBox Box;
};

struct TModelObject {
  std::string Name;
  TModelSphere Sphere;
  TModelBox Box;
  std::vector<TModelObjectMesh> Meshes;
};

struct TModelSphereTreeNode {
  TModelSphere Sphere;
  int32_t Value0 = 0, Value1 = 0;
};

struct TModelHullTriangle {
  TModelVec3 V0, V1, V2;
  TModelVec3 Normal;  // outward unit normal
  float Distance = 0; // plane: Normal . p + Distance = 0
};

struct TModelFile {
  TModelSphere Sphere;
  TModelBox Box;
  std::vector<TModelMaterial> Materials;
  std::vector<TModelVertexBuffer> Buffers;
  std::vector<TModelObject> Objects;
  std::vector<TModelSphereTreeNode> SphereTreeNodes;
  std::vector<int32_t> SphereTreeIndices;
  std::vector<TModelHullTriangle> Hull;
};

// Triangles a buffer may hold: 3 x 21,845 = 65,535 vertices.
constexpr int32_t ModelMaxTrianglesPerBuffer = 21845;

// The six chunk bodies in a container; throws std::length_error for a buffer
// over the limit or a triangle list that is not three indices per triangle.
TContainerWriter BuildModelContainer(const TModelFile& Model);
std::vector<uint8_t> BuildModelFile(const TModelFile& Model);
bool WriteModelFile(const std::string& Path, const TModelFile& Model);

// ---- Encodings ---------------------------------------------------------------

// A unit-vector component as a tangent-space byte: (n + 1) x 127.5, rounded.
uint8_t EncodeNormalComponent(float Value);

// The reference tangent of a unit normal N, from which the stored tangent
// angle is measured: R = normalize(A x N) with A = +Y, or +X where N is within
// about 8 degrees of the Y axis. The shader derives the same R from the
// decoded normal, turns it about N by the angle and takes B = N x T.
TModelVec3 ReferenceTangent(const TModelVec3& Normal);
// The angle of Tangent about Normal, measured from ReferenceTangent(Normal)
// toward Normal x R, in 256 steps a turn (byte = angle / 2pi x 256, rounded).
uint8_t EncodeTangentAngle(const TModelVec3& Normal, const TModelVec3& Tangent);

// ---- Bounds, hull, sphere tree ----------------------------------------------

TModelBox BoxOfPoints(const std::vector<TModelVec3>& Points);
// The box's midpoint and the distance to its farthest point.
TModelSphere SphereOfPoints(const std::vector<TModelVec3>& Points);

// The convex hull of the points as outward-facing triangles with their
// planes (an incremental hull; points closer than Tolerance to a face count as
// on it). Fewer than four points off a common plane give an empty hull.
std::vector<TModelHullTriangle> BuildConvexHull(const std::vector<TModelVec3>& Points, float Tolerance = 1e-4f);

// A binary sphere tree over triangles (three points each), split at the
// median of the longest axis of the centroids until a leaf holds at most
// LeafSize triangles. Node 0 is the root. An inner node's Value0 and Value1
// are its two children; a leaf has Value0 = -1 and Value1 = the position in
// Indices of its triangle count, which is followed by its triangle numbers.
void BuildSphereTree(const std::vector<TModelVec3>& TrianglePoints, int32_t LeafSize,
                     std::vector<TModelSphereTreeNode>& Nodes, std::vector<int32_t>& Indices);
