// Render geometry and visibility of the track map: the boxes, the materials,
// the vertex buffers, the render tree with its leaf table, the visible set and
// the named objects; FindLeaf, IsLeafVisible and LeafViewDistance.
#include <algorithm>

#include "engine/EngineChunkStream.h"
#include "engine/EngineCore.h"
#include "engine/EngineMaterial.h"
#include "engine/EngineTrackMap.h"
#include "engine/EngineTrackMapChecks.h"

namespace {

// Loads the render side of a track map and answers leaf and visibility queries. LoadTREE checks
// its indices against MaterialCount, LightMapCount and the vertex buffers, so MATE, LMCO and VBOS
// must be loaded before it. It turns triangle runs into index ranges and fills a leaf table of
// pointers into the node array. FindLeaf descends the render tree to the leaf whose box holds a
// point, IsLeafVisible reads the PVS bit at row FromLeaf and column ToLeaf, and LeafViewDistance
// gives a leaf's far distance clamped to the engine maximum.
TAABB ReadBox(TStream& Chunk) {
  TAABB Box;
  Box.Min = ReadStreamVector3(Chunk);
  Box.Max = ReadStreamVector3(Chunk);
  return Box;
}

TSphere ReadSphere(TStream& Chunk) {
  TSphere Sphere;
  Sphere.Center = ReadStreamVector3(Chunk);
  Sphere.Radius = ReadStreamFloat(Chunk);
  return Sphere;
}

// The texture file name without its extension: the text from the last "."
// that follows the last path separator is dropped.
std::string TextureKey(const std::string& FileName) {
  // For example, "tex/road.png" gives "tex/road", while "tex.d/road" is returned whole because its
  // only dot comes before the separator.
  const size_t Separator = FileName.find_last_of("/\\");
  const size_t Dot = FileName.rfind('.');
  if (Dot != std::string::npos && (Separator == std::string::npos || Dot > Separator)) return FileName.substr(0, Dot);
  return FileName;
}

} // namespace

void TEngineTrackMap::LoadAABB(TStream& Chunk) {
  BoundingBox = ReadBox(Chunk);
  BoundingSphere = SphereFromAABB(BoundingBox);
}

void TEngineTrackMap::LoadVIAA(TStream& Chunk) {
  VIAABoundingBox = ReadBox(Chunk);
  VIAABoundingSphere = SphereFromAABB(VIAABoundingBox);
}

void TEngineTrackMap::LoadMATE(TStream& Chunk) {
  // The base material is looked up once for every entry, and it is null when there is no material
  // system.
  TEngineMaterial* Base = Engine && Engine->Materials ? Engine->Materials->FindBase("trackmap_default") : nullptr;
  // Each entry is at least its two string lengths.
  MaterialCount = ReadStreamCount(Chunk, 8);
  Materials.resize(size_t(MaterialCount));
  for (TEngineTrackMapMaterial& Entry : Materials) {
    Entry.Name = ReadStreamString(Chunk);
    Entry.TextureFileName = ReadStreamString(Chunk);
    const std::string Key = TextureKey(Entry.TextureFileName);
    // A key that comes out empty, such as from ".png", leaves the entry without a material.
    if (Key.empty() || !Engine || !Engine->Materials) continue;
    Entry.Material = Engine->Materials->GetTextureMaterial(Key, Entry.TextureFileName, Base, "uTexDiffuse");
    if (Entry.Material) Entry.Material->IncUseCount();
  }
}

void TEngineTrackMap::LoadVBOS(TStream& Chunk) {
  // A buffer is at least its triangle count.
  VertexBufferObjectCount = ReadStreamCount(Chunk, 4);
  VertexBufferObjects.clear();
  VertexBufferObjects.reserve(size_t(VertexBufferObjectCount));
  for (int32_t b = 0; b < VertexBufferObjectCount; ++b) {
    // Three 32-byte vertices and one 16-byte triangle record per triangle.
    const int32_t n = ReadStreamCount(Chunk, 3 * 32 + 16);
    // The capacity is checked with 64-bit arithmetic before anything is allocated, so a huge n
    // cannot wrap around.
    const std::string Capacity = EngineVertexBufferCapacityError(3 * int64_t(n), n);
    if (!Capacity.empty()) throw EEngineTrackMapLoad(Capacity);
    auto Buffer = std::make_unique<TEngineVertexBufferObject>(Engine, false, false, 3 * n, 3 * n);
    TEngineVertexBufferObject& VBO = *Buffer;
    // The buffer is owned by the vector before any vertex is read, so a read that throws partway
    // leaves nothing leaked.
    VertexBufferObjects.push_back(std::move(Buffer));
    VBO.TriangleCount = n;
    // No vertex is shared: each one gets its own index, so the indices run from 0 to 3n - 1.
    for (int32_t v = 0; v < 3 * n; ++v) VBO.AddIndex(VBO.AddVertex(ReadStreamVertex(Chunk)));
    VBO.Triangles.resize(size_t(n));
    if (n > 0) ReadStreamBuffer(Chunk, VBO.Triangles.data(), uint32_t(n) * uint32_t(sizeof(TEngineVertexBufferObjectTriangle)));
    // Finish is called only after every vertex and triangle record has been read.
    VBO.Finish();
  }
}

void TEngineTrackMap::LoadTREE(TStream& Chunk) {
  // A node is at least its 48 fixed bytes.
  AABBTreeNodeCount = ReadStreamCount(Chunk, 48);
  AABBTreeLeafCount = ReadStreamInt32(Chunk);
  // The check runs before the leaf table is sized by this count.
  TrackMapCheck(AABBTreeLeafCount >= 0 && AABBTreeLeafCount <= AABBTreeNodeCount, "Invalid render tree");
  AABBTreeNodes.resize(size_t(AABBTreeNodeCount));
  // Each slot stays null unless a node claims it; LeafViewDistance treats a null slot as unknown.
  AABBTreeLeafs.assign(size_t(AABBTreeLeafCount), nullptr);
  for (int32_t k = 0; k < AABBTreeNodeCount; ++k) {
    TEngineTrackMapAABBTreeNode& Node = AABBTreeNodes[size_t(k)];
    Node.FileValue = ReadStreamInt32(Chunk);
    Node.NodeIndex = k;
    Node.LeafIndex = ReadStreamInt32(Chunk);
    // A negative leaf index marks an inner node. When two nodes share a leaf index, the later node
    // wins the slot.
    TrackMapCheck(Node.LeafIndex < AABBTreeLeafCount, "Invalid render tree leaf");
    if (Node.LeafIndex >= 0) AABBTreeLeafs[size_t(Node.LeafIndex)] = &Node;
    Node.Children[0] = ReadStreamInt32(Chunk);
    Node.Children[1] = ReadStreamInt32(Chunk);
    Node.ViewDistance = ReadStreamFloat(Chunk);
    Node.Bounds = ReadBox(Chunk);
    Node.MaterialPartCount = ReadStreamCount(Chunk, 8);
    Node.MaterialParts.resize(size_t(Node.MaterialPartCount));
    for (TEngineTrackMapAABBTreeNodeMaterialPart& Part : Node.MaterialParts) {
      Part.MaterialIndex = ReadStreamInt32(Chunk);
      TrackMapCheck(TrackMapIndexValid(Part.MaterialIndex, MaterialCount), "Invalid render tree material");
      Part.LightMapPartCount = ReadStreamCount(Chunk, 8);
      Part.LightMapParts.resize(size_t(Part.LightMapPartCount));
      for (TEngineTrackMapAABBTreeNodeLightMapPart& LightMapPart : Part.LightMapParts) {
        LightMapPart.LightMapIndex = ReadStreamInt32(Chunk);
        // -1 is the one "none": the renderer groups batches by index + 1.
        TrackMapCheck(LightMapPart.LightMapIndex >= -1 && LightMapPart.LightMapIndex < LightMapCount,
                      "Invalid render tree light map");
        LightMapPart.VertexBufferObjectPartCount = ReadStreamCount(Chunk, 12);
        LightMapPart.VertexBufferObjectParts.resize(size_t(LightMapPart.VertexBufferObjectPartCount));
        for (TEngineVertexBufferObjectPart& Run : LightMapPart.VertexBufferObjectParts) {
          const int32_t Buffer = ReadStreamInt32(Chunk);
          const int32_t First = ReadStreamInt32(Chunk);
          const int32_t Count = ReadStreamInt32(Chunk);
          TrackMapCheck(TrackMapIndexValid(Buffer, VertexBufferObjectCount), "Invalid render tree buffer");
          const int64_t Triangles = VertexBufferObjects[size_t(Buffer)]->TriangleCount;
          // The run is checked in triangles. For example, First 10 and Count 5 on a buffer of 12
          // triangles reach 15, which is more than 12, and fail.
          TrackMapCheck(First >= 0 && Count >= 0 && int64_t(First) + Count <= Triangles, "Invalid render tree run");
          Run.VertexBufferIndex = Buffer;
          // The run is stored in index units: triangle 10 becomes index 30, and a Count of 5
          // becomes 15 indices.
          Run.FirstIndex = 3 * First;
          Run.IndexCount = 3 * Count;
        }
      }
    }
  }
  CheckTrackMapTree(AABBTreeNodes, "Invalid render tree");
}

void TEngineTrackMap::LoadLPVS(TStream& Chunk) {
  // The PVS is counted in four-byte words of visibility bits.
  PVSSize = ReadStreamCount(Chunk, 4);
  PVS.resize(size_t(PVSSize));
  if (PVSSize > 0) ReadStreamBuffer(Chunk, PVS.data(), 4 * uint32_t(PVSSize));
}

void TEngineTrackMap::LoadOBJS(TStream& Chunk) {
  // An object is at least its 56 fixed bytes and a name length.
  ObjectCount = ReadStreamCount(Chunk, 4 + 56);
  Objects.resize(size_t(ObjectCount));
  for (TEngineTrackMapObject& Object : Objects) {
    Object.Name = ReadStreamString(Chunk);
    Object.Value0 = ReadStreamUInt32(Chunk);
    Object.Value1 = ReadStreamUInt32(Chunk);
    Object.Value2 = ReadStreamFloat(Chunk);
    Object.BoundingSphere = ReadSphere(Chunk);
    Object.BoundingBox = ReadBox(Chunk);
    // A mesh is a four-float sphere and a six-float box, 40 bytes in all.
    Object.MeshCount = ReadStreamCount(Chunk, 40);
    Object.Meshes.resize(size_t(Object.MeshCount));
    for (TEngineTrackMapObjectMesh& Mesh : Object.Meshes) {
      Mesh.BoundingSphere = ReadSphere(Chunk);
      Mesh.BoundingBox = ReadBox(Chunk);
    }
  }
}

int32_t TEngineTrackMap::FindLeaf(const TVector3& Point) const {
  if (AABBTreeNodes.empty()) return -1;
  const TEngineTrackMapAABBTreeNode* Node = &AABBTreeNodes[0];
  for (;;) {
    // A leaf is accepted only if its own box also contains the point.
    if (Node->LeafIndex >= 0) return AABBContainsPoint(Node->Bounds, Point) ? Node->LeafIndex : -1;
    const int32_t First = Node->Children[0], Second = Node->Children[1];
    // The first child wins when both boxes contain the point. There is no backtracking, so a miss
    // down that branch returns -1 even if the second child would have matched.
    if (First >= 0 && AABBContainsPoint(AABBTreeNodes[size_t(First)].Bounds, Point)) {
      Node = &AABBTreeNodes[size_t(First)];
    } else if (Second >= 0 && AABBContainsPoint(AABBTreeNodes[size_t(Second)].Bounds, Point)) {
      Node = &AABBTreeNodes[size_t(Second)];
    } else {
      return -1;
    }
  }
}

bool TEngineTrackMap::IsLeafVisible(int32_t FromLeaf, int32_t ToLeaf) const {
  // An unknown leaf on either side counts as visible.
  if (FromLeaf < 0 || ToLeaf < 0) return true;
  // 32-bit arithmetic as the file's rows are laid out; a bit number past the
  // end of the set (or wrapped) reads as visible.
  const uint32_t Bit = uint32_t(FromLeaf) * uint32_t(AABBTreeLeafCount) + uint32_t(ToLeaf);
  const uint32_t Word = Bit >> 5;
  if (Word >= uint32_t(PVSSize)) return true;
  return (PVS[Word] >> (Bit & 31)) & 1u;
}

float TEngineTrackMap::LeafViewDistance(int32_t Leaf) const {
  // A leaf out of range, or one that no node claimed, gets the maximum distance.
  if (Leaf < 0 || Leaf >= AABBTreeLeafCount || !AABBTreeLeafs[size_t(Leaf)]) return EngineTrackMapMaximumViewDistance;
  const float Distance = AABBTreeLeafs[size_t(Leaf)]->ViewDistance;
  // The near plane lies at 0.1: a far plane at or before it (or NaN) makes a
  // degenerate projection.
  if (!(Distance > 0.1f)) return EngineTrackMapMaximumViewDistance;
  // A distance above the engine maximum is clamped down to it.
  return std::min(Distance, EngineTrackMapMaximumViewDistance);
}
