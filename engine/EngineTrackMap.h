#pragma once
// The loaded race track: everything the renderer, the physics, the race and
// the ships need to know about the static world, read from a track map file
// (the chunk container with the signature "trk", 23 chunks).
//
// Topics, each in its own source file:
// - render geometry and visibility (EngineTrackMapRender.cpp): the track's
//   bounding boxes, its materials (resolved against the engine's material
//   library), its static vertex buffers, the render tree whose leaves list
//   runs of triangles by material and light map, the potentially-visible set
//   and the named objects;
// - lighting and sky (EngineTrackMapLighting.cpp): the light-map count, the
//   light grid and its 3D texture, the light maps, the sky-box and lens-flare
//   materials, the sun, and the light probes with their tetrahedra and tree;
// - collision (EngineTrackMapCollision.cpp): the collision triangles, their
//   two box trees and the ray cast;
// - path network (EngineTrackMapPath.cpp): the path points with their lap
//   fractions, the KD-tree over their lines, the spawn planes and the named
//   sections, and the nearest-line and lap-progress searches.
//
// Units and frames: world space, metres, +Y up. Lap fractions run from 0 at
// the start line towards 1 along the lap. Ray parameters count in units of
// the ray's direction vector.
//
// Untrusted input: every count is checked against the bytes of its chunk
// before anything is allocated, and every index the queries or the renderer
// follow (tree children, leaf, material, light-map and buffer indices,
// triangle runs, projection and split axes, triangle, point, line, probe and
// cell indices) is checked at load; a bad one raises EEngineTrackMapLoad. A
// tree whose node is named as a child twice (or whose root is named as a
// child) is refused, so no walk can loop. A failed load clears the map, so
// no query meets a record whose indices were not checked yet.
//
// Threads: Create and LoadFromStream run on the loading thread without GL
// calls; Upload, Unload and the queries run on the main thread (the race's
// set-up also queries on the loading thread before anything else uses the
// map). The queries share NodeStack, so only one runs at a time.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/EngineTypes.h"
#include "engine/EngineVertexBufferObject.h"
#include "framework/BrixStringHashMap.h"
#include "framework/Exception.h"
#include "math/VectorMath.h"

class TEngine;
class TEngineMaterial;
class TMemoryStream;
class TStream;
class TTexture3D;
class TTextureImage;

// Raised for every error the track map loader itself detects.
class EEngineTrackMapLoad : public Exception {
public:
  using Exception::Exception;
};

// ---------------------------------------------------------------------------
// Render geometry and visibility

struct TEngineTrackMapMaterial {
  std::string Name;
  std::string TextureFileName;
  // One use count held; null when the texture name has no stem.
  TEngineMaterial* Material = nullptr;
};
using TEngineTrackMapMaterials = std::vector<TEngineTrackMapMaterial>;

struct TEngineTrackMapAABBTreeNodeLightMapPart {
  int32_t LightMapIndex = -1;  // into LightMaps; -1 for none
  int32_t VertexBufferObjectPartCount = 0;
  // Runs in index units: buffer, first index, index count.
  TEngineVertexBufferObjectParts VertexBufferObjectParts;
};
using TEngineTrackMapAABBTreeNodeLightMapParts = std::vector<TEngineTrackMapAABBTreeNodeLightMapPart>;

struct TEngineTrackMapAABBTreeNodeMaterialPart {
  int32_t MaterialIndex = 0;  // into Materials
  int32_t LightMapPartCount = 0;
  TEngineTrackMapAABBTreeNodeLightMapParts LightMapParts;
};
using TEngineTrackMapAABBTreeNodeMaterialParts = std::vector<TEngineTrackMapAABBTreeNodeMaterialPart>;

using TEngineTrackMapAABBTreeNodeChildren = int32_t[2];

struct TEngineTrackMapAABBTreeNode {
  int32_t FileValue = 0;  // the record's first int32; read by nothing
  int32_t NodeIndex = 0;
  int32_t LeafIndex = -1;
  TEngineTrackMapAABBTreeNodeChildren Children = {-1, -1};
  // The far clip distance while the camera is in this node's leaf, as the
  // file stores it; LeafViewDistance gives the value to use.
  float ViewDistance = 0.0f;
  TAABB Bounds{};
  int32_t MaterialPartCount = 0;
  TEngineTrackMapAABBTreeNodeMaterialParts MaterialParts;
};
using TEngineTrackMapAABBTreeNodes = std::vector<TEngineTrackMapAABBTreeNode>;
// Leaf k: the node whose LeafIndex is k, or null when no node names it.
using TEngineTrackMapAABBTreeLeafs = std::vector<TEngineTrackMapAABBTreeNode*>;
using TEngineTrackMapPVS = std::vector<uint32_t>;

struct TEngineTrackMapObjectMesh {
  TSphere BoundingSphere;
  TAABB BoundingBox;
};
// 40 bytes in the file, read field by field.
static_assert(sizeof(TEngineTrackMapObjectMesh) == 40);
using TEngineTrackMapObjectMeshs = std::vector<TEngineTrackMapObjectMesh>;

struct TEngineTrackMapObject {
  std::string Name;
  uint32_t Value0 = 0, Value1 = 0;  // read by nothing
  float Value2 = 0.0f;              // read by nothing
  TSphere BoundingSphere{};
  TAABB BoundingBox{};
  int32_t MeshCount = 0;
  TEngineTrackMapObjectMeshs Meshes;
};
using TEngineTrackMapObjects = std::vector<TEngineTrackMapObject>;

// ---------------------------------------------------------------------------
// Lighting and sky

// Bytes 0-2 ambient RGB, 3 polar angle, 4-6 directional RGB, 7 azimuth.
struct TEngineTrackMapLightGridPoint {
  uint8_t Bytes[8];
};
static_assert(sizeof(TEngineTrackMapLightGridPoint) == 8, "light-grid points are 8 bytes in the file");
using TEngineTrackMapLightGridPoints = std::vector<TEngineTrackMapLightGridPoint>;

struct TEngineTrackMapLightMap {
  TEngineTrackMapLightMap();
  ~TEngineTrackMapLightMap();
  TEngineTrackMapLightMap(TEngineTrackMapLightMap&&) noexcept;
  TEngineTrackMapLightMap& operator=(TEngineTrackMapLightMap&&) noexcept;
  // The encoded images, or null when the file's size was below 1.
  std::unique_ptr<TMemoryStream> LightMapStream, DeluxeMapStream;
  std::unique_ptr<TTextureImage> LightMapTexture, DeluxeMapTexture;
};
using TEngineTrackMapLightMaps = std::vector<TEngineTrackMapLightMap>;

struct TEngineTrackMapLightProbePoint {
  TVector3 Position;
  TVector3 HullNormal;
  TVector3 Coefficients[9];  // RGB spherical-harmonics coefficients 0..8
};
// Same layout as the 132-byte file record.
static_assert(sizeof(TEngineTrackMapLightProbePoint) == 132);
using TEngineTrackMapLightProbePoints = std::vector<TEngineTrackMapLightProbePoint>;

struct TEngineTrackMapLightProbeTetrahedron {
  int32_t Indices[4];     // probes; a negative fourth marks a cell outside the hull
  int32_t Neighbours[4];  // adjacent cells, -1 for none
  float Matrix[3][4];     // three rows of four
};
// Same layout as the 80-byte file record.
static_assert(sizeof(TEngineTrackMapLightProbeTetrahedron) == 80);
using TEngineTrackMapLightProbeTetrahedrons = std::vector<TEngineTrackMapLightProbeTetrahedron>;

struct TEngineTrackMapLightProbeAABBTreeNode {
  int32_t Children[2];
  TAABB Bounds;
  int32_t TetrahedronIndex;  // 0 or more in a leaf, negative in an inner node
};
// Same layout as the 36-byte file record.
static_assert(sizeof(TEngineTrackMapLightProbeAABBTreeNode) == 36);
using TEngineTrackMapLightProbeAABBTreeNodes = std::vector<TEngineTrackMapLightProbeAABBTreeNode>;

// ---------------------------------------------------------------------------
// Collision

// The file record (232 bytes) in the same order, plus Bounds after
// SphereRadius, InverseBarycentricDenominator after BarycentricDenominator
// and the physics copy of the triangle after CollisionMask, all made at load.
// The physics reads these records in place.
struct TEngineTrackMapCollisionTriangle {
  TVector3 Vertices[3];
  TVector3 Normals[3];     // unit vertex normals
  TVector2 TexCoords[3];
  TPlane Planes[4];        // Planes[3]: the triangle's plane with its unit normal
  TVector3 Edge0;          // V1 - V0
  TVector3 Edge1;          // V2 - V0
  TVector3 Normal;         // face normal of the plane and barycentric tests
  TVector3 SphereCenter;
  float SphereRadius;
  TAABB Bounds;            // the sphere's box
  int32_t ProjectionAxis0;  // 0, 1 or 2
  int32_t ProjectionAxis1;  // 0, 1 or 2
  float InverseDeterminant;
  float BarycentricDenominator;
  uint32_t Padding;
  // 8-aligned on i386 too, so that the record is the same in both builds.
  alignas(8) double InverseBarycentricDenominator;
  uint32_t CollisionMask;
  TVector3 PhysicsVertices[3];  // wound so that PhysicsNormal agrees with the vertex normals
  TVector3 PhysicsNormal;
};
// The physics reads the records in place, in every build alike.
static_assert(sizeof(TEngineTrackMapCollisionTriangle) == 320);
static_assert(offsetof(TEngineTrackMapCollisionTriangle, Planes) == 96 &&
              offsetof(TEngineTrackMapCollisionTriangle, Bounds) == 212 &&
              offsetof(TEngineTrackMapCollisionTriangle, BarycentricDenominator) == 248 &&
              offsetof(TEngineTrackMapCollisionTriangle, InverseBarycentricDenominator) == 256 &&
              offsetof(TEngineTrackMapCollisionTriangle, CollisionMask) == 264 &&
              offsetof(TEngineTrackMapCollisionTriangle, PhysicsVertices) == 268 &&
              offsetof(TEngineTrackMapCollisionTriangle, PhysicsNormal) == 304);
// Bytes of one triangle record in the file.
constexpr int64_t EngineTrackMapCollisionTriangleFileSize = 232;
using TEngineTrackMapCollisionTriangles = std::vector<TEngineTrackMapCollisionTriangle>;

using TEngineTrackMapCollisionKDTreeTriangles = std::vector<int32_t>;
// Node 0 is the root; a node's box holds its triangles whole and its Mask is
// the union of the masks below it.
struct TEngineTrackMapCollisionKDTreeNode {
  int32_t Children[2] = {-1, -1};
  TAABB Bounds{};
  uint32_t Mask = 0;
  TEngineTrackMapCollisionKDTreeTriangles Triangles;
  int32_t TriangleCount = 0;
};
using TEngineTrackMapCollisionKDTreeNodes = std::vector<TEngineTrackMapCollisionKDTreeNode>;
using TEngineTrackMapCollisionAABBTreeTriangles = TEngineTrackMapCollisionKDTreeTriangles;
using TEngineTrackMapCollisionAABBTreeNode = TEngineTrackMapCollisionKDTreeNode;
using TEngineTrackMapCollisionAABBTreeNodes = std::vector<TEngineTrackMapCollisionAABBTreeNode>;

struct TEngineTrackMapRayCastHit {
  // In: the ray's length limit (in units of the direction). Out: the ray
  // parameter t of the hit (point = origin + t * direction).
  float Distance = 0.0f;
  // In: ignore the limit (the ray then reaches 65,536 direction units).
  bool Unlimited = false;
  TEngineTrackMapCollisionTriangle* Triangle = nullptr;
  TVector3 Point{};
  TVector3 Barycentric{};  // weights of V0, V1, V2
  TVector3 Normal{};       // vertex normals interpolated, not normalised
  TVector2 TexCoord{};
};

// ---------------------------------------------------------------------------
// Path network, spawn planes and sections

using TEngineTrackMapTrackPathNetworkPointConnections = std::vector<int32_t>;

struct TEngineTrackMapTrackPathNetworkPoint {
  TVector4 Position{};  // X, Y, Z and W = the lap fraction
  int32_t PredecessorCount = 0;
  TEngineTrackMapTrackPathNetworkPointConnections Predecessors;
  int32_t SuccessorCount = 0;
  TEngineTrackMapTrackPathNetworkPointConnections Successors;
};
using TEngineTrackMapTrackPathNetworkPoints = std::vector<TEngineTrackMapTrackPathNetworkPoint>;

struct TEngineTrackMapTrackPathNetworkPointKDTreeLine {
  int32_t A, B;
};
using TEngineTrackMapTrackPathNetworkPointKDTreeLines = std::vector<TEngineTrackMapTrackPathNetworkPointKDTreeLine>;

struct TEngineTrackMapTrackPathNetworkPointKDTreeNode {
  int32_t Children[2] = {-1, -1};
  TAABB Bounds{};
  TVector3 SplitPosition{};
  int32_t SplitAxis = 0;  // 0, 1 or 2
  TEngineTrackMapTrackPathNetworkPointKDTreeLines Lines;
  int32_t LineCount = 0;
};
using TEngineTrackMapTrackPathNetworkPointKDTreeNodes = std::vector<TEngineTrackMapTrackPathNetworkPointKDTreeNode>;

struct TEngineTrackMapSpawnPlane {
  TPlane Plane;       // Normal: the direction the ship faces at the start
  TVector3 Position;  // the starting place
  int32_t SpawnValue; // read by nothing
};
// Same layout as the 32-byte file record.
static_assert(sizeof(TEngineTrackMapSpawnPlane) == 32);
using TEngineTrackMapSpawnPlanes = std::vector<TEngineTrackMapSpawnPlane>;

struct TEngineTrackMapSectionProperty {
  std::string Key;
  std::string Value;
};
using TEngineTrackMapSectionProperties = std::vector<TEngineTrackMapSectionProperty>;

struct TEngineTrackMapSection {
  std::string Name;
  TEngineTrackMapSectionProperties Properties;
  int32_t PropertyCount = 0;
  // Key to property record (a later key of the same name wins); owned.
  std::unique_ptr<TStringHashMap> PropertyMap;
};
using TEngineTrackMapSections = std::vector<TEngineTrackMapSection>;

// ---------------------------------------------------------------------------
// The track map

// The largest far plane the renderer uses.
constexpr float EngineTrackMapMaximumViewDistance = 4096.0f;

class TEngineTrackMap {
public:
  explicit TEngineTrackMap(TEngine* Engine);
  ~TEngineTrackMap();
  TEngineTrackMap(const TEngineTrackMap&) = delete;
  TEngineTrackMap& operator=(const TEngineTrackMap&) = delete;

  // Returns to the empty state: releases the materials' use counts, frees the
  // buffers, textures and sections. SunPosition and NodeStack stay.
  void Clear();
  // Clears, then loads a track map file; a null stream leaves the map empty.
  // Frees Stream when FreeStream is set, also when the load raises; a failed
  // load leaves the map cleared (use counts released).
  void LoadFromStream(TStream* Stream, bool FreeStream);
  // Main thread, GL context current: the light-grid texture, the light maps
  // and the vertex buffers.
  void Upload();
  void Unload();

  // The leaf whose box holds Point (boundaries included), found by one
  // descent from the root (the first child wins where both hold it); -1.
  int32_t FindLeaf(const TVector3& Point) const;
  // Whether ToLeaf may be seen from FromLeaf; true for a negative leaf or
  // beyond the end of the visible set.
  bool IsLeafVisible(int32_t FromLeaf, int32_t ToLeaf) const;
  // The far clip distance for a camera in Leaf: the node's view distance
  // capped at 4,096, and 4,096 for no leaf or for a stored distance of 0.1
  // or less (which would put the far plane on the near plane).
  float LeafViewDistance(int32_t Leaf) const;

  // The light-probe cell around Position (trying the cached cell and its
  // neighbours first, then the tree, then every cell) and its four weights.
  bool GetLightProbeWeights(const TVector3& Position, int32_t& CachedTetrahedron, TVector4& Weights);
  // The tree search alone: the cell index, or -1.
  int32_t FindLightProbeTetrahedron(const TVector3& Position, TVector4& Weights);

  // The nearest hit along Origin + t * Direction of a triangle sharing a bit
  // with Mask, within Hit.Distance (unless Hit.Unlimited). With
  // DistanceOnly a hit found through the tree writes only Hit.Distance. A
  // non-null *CachedTriangle is tried first. False (Hit untouched) when
  // nothing is hit.
  bool RayCast(const TVector3& Origin, const TVector3& Direction, TEngineTrackMapRayCastHit& Hit, uint32_t Mask,
               bool DistanceOnly, TEngineTrackMapCollisionTriangle** CachedTriangle);

  // The path line nearest Point (lines whose lap fractions differ by 0.125
  // or more never count); every output may be null. False when none.
  bool FindNearestTrackPathLine(const TVector3& Point, int32_t* IndexA, int32_t* IndexB, TVector3* Closest,
                                float* Distance, float* LineT, float* Progress);
  // The lap fraction at the nearest usable line; 0 without one.
  float GetTrackProgress(const TVector3& Point);

  // Scratch stack of the tree searches: grows, never shrinks.
  std::vector<int32_t> NodeStack;
  int32_t NodeStackSize = 0;
  TEngine* Engine;

  TAABB BoundingBox{};
  TSphere BoundingSphere{};  // its radius is the depth of the shadow view
  TAABB VIAABoundingBox{};
  TSphere VIAABoundingSphere{};
  int32_t LightMapCount = 0;
  int32_t MaterialCount = 0;
  TEngineTrackMapMaterials Materials;
  int32_t VertexBufferObjectCount = 0;
  TEngineVertexBufferObjects VertexBufferObjects;
  int32_t AABBTreeNodeCount = 0;
  int32_t AABBTreeLeafCount = 0;
  TEngineTrackMapAABBTreeNodes AABBTreeNodes;
  TEngineTrackMapAABBTreeLeafs AABBTreeLeafs;
  int32_t PVSSize = 0;
  TEngineTrackMapPVS PVS;
  int32_t ObjectCount = 0;
  TEngineTrackMapObjects Objects;

  TVector3 LightGridVectorA{}, LightGridVectorB{};  // read by nothing
  TVector3 LightGridOrigin{};
  TVector3 LightGridVectorD{};  // read by nothing
  TVector3 LightGridCellSize{};
  int32_t LightGridSizeX = 0, LightGridSizeY = 0, LightGridSizeZ = 0;
  int32_t LightGridPointCount = 0;
  TVector3 LightGridInverseCellSize{};
  TVector3 LightGridScale{};
  TVector3 LightGridSnappedOrigin{};
  TVector3 LightGridOffset{};
  TEngineTrackMapLightGridPoints LightGridPoints;
  std::unique_ptr<TTexture3D> LightGridTexture;
  TEngineTrackMapLightMaps LightMaps;
  std::string SkyBoxName;

  int32_t TrackPathNetworkStoredValue = 0;
  int32_t TrackPathNetworkPointCount = 0;
  TEngineTrackMapTrackPathNetworkPoints TrackPathNetworkPoints;
  int32_t TrackPathNetworkPointKDTreeNodeCount = 0;
  TEngineTrackMapTrackPathNetworkPointKDTreeNodes TrackPathNetworkPointKDTreeNodes;
  int32_t CollisionKDTreeNodeCount = 0;
  TEngineTrackMapCollisionKDTreeNodes CollisionKDTreeNodes;
  int32_t CollisionAABBTreeNodeCount = 0;
  TEngineTrackMapCollisionAABBTreeNodes CollisionAABBTreeNodes;
  int32_t CollisionTriangleCount = 0;
  TEngineTrackMapCollisionTriangles CollisionTriangles;
  int32_t LightProbePointCount = 0;
  TEngineTrackMapLightProbePoints LightProbePoints;
  int32_t LightProbeTetrahedronCount = 0;
  TEngineTrackMapLightProbeTetrahedrons LightProbeTetrahedrons;
  int32_t LightProbeAABBTreeNodeCount = 0;
  TEngineTrackMapLightProbeAABBTreeNodes LightProbeAABBTreeNodes;
  int32_t SpawnPlaneCount = 0;
  TEngineTrackMapSpawnPlanes SpawnPlanes;
  int32_t SectionCount = 0;
  TEngineTrackMapSections Sections;
  // Section name to section record; owned.
  std::unique_ptr<TStringHashMap> SectionNameMap;
  TEngineMaterial* SkyBoxMaterial = nullptr;     // one use count held
  TEngineMaterial* LensFlareMaterial = nullptr;  // one use count held
  // The sun's direction for the renderer (not normalised at creation).
  TVector3 SunPosition{0.0f, 0.5f, 0.5f};

private:
  void LoadChunks(TStream* Stream, bool FreeStream);
  // Chunk decoders, in the file's reading order.
  void LoadAABB(TStream& Chunk);
  void LoadVIAA(TStream& Chunk);
  void LoadLMCO(TStream& Chunk);
  void LoadMATE(TStream& Chunk);
  void LoadVBOS(TStream& Chunk);
  void LoadTREE(TStream& Chunk);
  void LoadLPVS(TStream& Chunk);
  void LoadOBJS(TStream& Chunk);
  void LoadLIGR(TStream& Chunk);
  void LoadLIMA(TStream& Chunk);
  void LoadCOTR(TStream& Chunk);
  void LoadCOAT(TStream& Chunk);
  void LoadCOKD(TStream& Chunk);
  void LoadSKBO(TStream& Chunk);
  void LoadSUPO(TStream& Chunk);
  void LoadLEFL(TStream& Chunk);
  void LoadLPPO(TStream& Chunk);
  void LoadLPTE(TStream& Chunk);
  void LoadLPAT(TStream& Chunk);
  void LoadTPNP(TStream& Chunk);
  void LoadTPNT(TStream& Chunk);
  void LoadSPPL(TStream& Chunk);
  void LoadDEFS(TStream& Chunk);
  // Makes room for Depth + 1 entries on NodeStack.
  void GrowNodeStack(int32_t Depth);
};

// Slab test of a ray against a box. True when the ray's line meets the box at
// a parameter of 0 or more; TEnter is the entry parameter (negative when the
// origin lies inside). An axis with a zero direction component misses only
// when the origin lies outside that slab, and otherwise does not limit the ray.
bool RayIntersectsAABB(const TAABB& Box, const TVector3& Origin, const TVector3& Direction, float& TEnter);
// The triangle test: the plane parameter T (hits at or behind the origin,
// T <= 1e-9, never count), then the 2D inside test on the projection axes;
// points on the edges count as inside.
bool RayIntersectsCollisionTriangle(const TEngineTrackMapCollisionTriangle& Triangle, const TVector3& Origin,
                                    const TVector3& Direction, float& T);
// Barycentric weights of V0, V1, V2 at Point, and the vertex normals and
// texture coordinates interpolated with them.
void CollisionTriangleHitDetails(const TEngineTrackMapCollisionTriangle& Triangle, const TVector3& Point,
                                 TVector3& Barycentric, TVector3& Normal, TVector2& TexCoord);
// The four weights of Position in one light-probe cell (all >= 0 inside).
void LightProbeTetrahedronWeights(const TEngineTrackMap& TrackMap, const TVector3& Position, int32_t Tetrahedron,
                                  TVector4& Weights);
