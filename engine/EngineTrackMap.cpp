/*
 * Runs the track map's life cycle: construction, clearing, loading chunk by chunk, and moving its
 * textures and vertex buffers to and from GL. LoadFromStream clears the map, then LoadChunks opens
 * the 23 chunks by name in a fixed order and hands each to its decoder. Later decoders check their
 * indices against counts that earlier ones set; for example, the COAT and COKD trees check
 * triangle indices against the CollisionTriangleCount that COTR read. Any exception clears the map
 * again and is rethrown. Materials are prepared after every chunk has decoded, and Upload and
 * Unload then need a current GL context.
 */
#include "engine/EngineTrackMap.h"

#include "engine/EngineChunkStream.h"
#include "engine/EngineCore.h"
#include "engine/EngineMaterial.h"
#include "framework/BrixStream.h"
#include "graphics/BrixTexture.h"
#include "graphics/BrixTextureCache.h"

namespace {

// Describes the container: the "trk" signature, the error messages, and the raise function, which
// is instantiated for EEngineTrackMapLoad, the type the decoders also raise.
const TEngineChunkContainerKind TrackMapKind{"trk", "Invalid track map file signature", "Invalid track map file version",
                                            "Track map file without chunks",
                                            RaiseEngineChunkContainerError<EEngineTrackMapLoad>};

// Starting length of NodeStack; GrowNodeStack enlarges it when a search goes deeper.
constexpr int32_t InitialNodeStackSize = 32;

} // namespace

// The special members are defaulted out of line because the header only forward-declares
// TMemoryStream and TTextureImage, and a unique_ptr needs the complete type wherever its
// destructor is instantiated.
TEngineTrackMapLightMap::TEngineTrackMapLightMap() = default;
TEngineTrackMapLightMap::~TEngineTrackMapLightMap() = default;
TEngineTrackMapLightMap::TEngineTrackMapLightMap(TEngineTrackMapLightMap&&) noexcept = default;
TEngineTrackMapLightMap& TEngineTrackMapLightMap::operator=(TEngineTrackMapLightMap&&) noexcept = default;

// SectionNameMap is created once here and only emptied later, so Clear (also run by the
// destructor) can always dereference it. The spheres are derived from the empty boxes, so a fresh
// map matches a cleared one.
TEngineTrackMap::TEngineTrackMap(TEngine* AEngine) : Engine(AEngine) {
  BoundingSphere = SphereFromAABB(BoundingBox);
  VIAABoundingSphere = SphereFromAABB(VIAABoundingBox);
  SectionNameMap = std::make_unique<TStringHashMap>();
  NodeStack.assign(InitialNodeStackSize, 0);
  NodeStackSize = InitialNodeStackSize;
}

TEngineTrackMap::~TEngineTrackMap() { Clear(); }

// Each count is reset together with its vector, so a loop bounded by a count never walks past an
// emptied vector.
void TEngineTrackMap::Clear() {
  BoundingBox = TAABB{};
  BoundingSphere = SphereFromAABB(BoundingBox);
  VIAABoundingBox = TAABB{};
  VIAABoundingSphere = SphereFromAABB(VIAABoundingBox);

  LightMapCount = 0;
  MaterialCount = 0;
  // Drops the one use count each loaded material holds before the records go away; entries without
  // a material are skipped.
  for (TEngineTrackMapMaterial& m : Materials) {
    if (m.Material) m.Material->DecUseCount();
    m.Material = nullptr;
  }
  Materials.clear();

  VertexBufferObjectCount = 0;
  VertexBufferObjects.clear();

  AABBTreeNodeCount = 0;
  AABBTreeLeafCount = 0;
  AABBTreeNodes.clear();
  AABBTreeLeafs.clear();
  PVSSize = 0;
  PVS.clear();
  ObjectCount = 0;
  Objects.clear();

  LightGridVectorA = LightGridVectorB = LightGridOrigin = LightGridVectorD = LightGridCellSize = TVector3{};
  LightGridSizeX = LightGridSizeY = LightGridSizeZ = LightGridPointCount = 0;
  LightGridInverseCellSize = LightGridScale = LightGridSnappedOrigin = LightGridOffset = TVector3{};
  LightGridPoints.clear();
  LightGridTexture.reset();

  LightMaps.clear();
  SkyBoxName.clear();

  TrackPathNetworkStoredValue = 0;
  TrackPathNetworkPointCount = 0;
  TrackPathNetworkPoints.clear();
  TrackPathNetworkPointKDTreeNodeCount = 0;
  TrackPathNetworkPointKDTreeNodes.clear();
  CollisionKDTreeNodeCount = 0;
  CollisionKDTreeNodes.clear();
  CollisionAABBTreeNodeCount = 0;
  CollisionAABBTreeNodes.clear();
  CollisionTriangleCount = 0;
  CollisionTriangles.clear();
  LightProbePointCount = 0;
  LightProbePoints.clear();
  LightProbeTetrahedronCount = 0;
  LightProbeTetrahedrons.clear();
  LightProbeAABBTreeNodeCount = 0;
  LightProbeAABBTreeNodes.clear();
  SpawnPlaneCount = 0;
  SpawnPlanes.clear();

  SectionCount = 0;
  Sections.clear();  // each section frees its property map
  SectionNameMap->Clear();

  if (SkyBoxMaterial) SkyBoxMaterial->DecUseCount();
  SkyBoxMaterial = nullptr;
  if (LensFlareMaterial) LensFlareMaterial->DecUseCount();
  LensFlareMaterial = nullptr;
}

// Clearing comes before the null check, so a null stream still leaves the map empty.
void TEngineTrackMap::LoadFromStream(TStream* Stream, bool FreeStream) {
  Clear();
  if (!Stream) return;
  try {
    LoadChunks(Stream, FreeStream);
  } catch (...) {
    // A chunk that failed half-way may leave records whose indices were not
    // checked yet: nothing of a failed load stays for a query to follow.
    Clear();
    // Rethrows only after the second Clear, so the caller never sees a half-loaded map.
    throw;
  }
}

// The step order matters: a decoder may check indices against counts that an earlier step filled
// in.
void TEngineTrackMap::LoadChunks(TStream* Stream, bool FreeStream) {
  // The container frees the stream (when asked) and empties its directory
  // however the load ends.
  TEngineChunkContainer File(Stream, FreeStream, TrackMapKind);
  struct TChunkStep {
    const char* Name;
    bool CopyToMemory;
    void (TEngineTrackMap::*Decode)(TStream&);
  };
  const TChunkStep Steps[] = {
      {"AABB", false, &TEngineTrackMap::LoadAABB}, {"VIAA", false, &TEngineTrackMap::LoadVIAA},
      {"LMCO", false, &TEngineTrackMap::LoadLMCO}, {"MATE", false, &TEngineTrackMap::LoadMATE},
      {"VBOS", true, &TEngineTrackMap::LoadVBOS},  {"TREE", true, &TEngineTrackMap::LoadTREE},
      {"LPVS", false, &TEngineTrackMap::LoadLPVS}, {"OBJS", true, &TEngineTrackMap::LoadOBJS},
      {"LIGR", false, &TEngineTrackMap::LoadLIGR}, {"LIMA", false, &TEngineTrackMap::LoadLIMA},
      {"COTR", true, &TEngineTrackMap::LoadCOTR},  {"COAT", true, &TEngineTrackMap::LoadCOAT},
      {"COKD", true, &TEngineTrackMap::LoadCOKD},  {"SKBO", false, &TEngineTrackMap::LoadSKBO},
      {"SUPO", false, &TEngineTrackMap::LoadSUPO}, {"LEFL", false, &TEngineTrackMap::LoadLEFL},
      {"LPPO", true, &TEngineTrackMap::LoadLPPO},  {"LPTE", true, &TEngineTrackMap::LoadLPTE},
      {"LPAT", true, &TEngineTrackMap::LoadLPAT},  {"TPNP", true, &TEngineTrackMap::LoadTPNP},
      {"TPNT", true, &TEngineTrackMap::LoadTPNT},  {"SPPL", true, &TEngineTrackMap::LoadSPPL},
      {"DEFS", true, &TEngineTrackMap::LoadDEFS},
  };
  // Each chunk stream lives for one iteration, so it is freed before the next chunk opens.
  for (const TChunkStep& Step : Steps) {
    std::unique_ptr<TEngineChunkStream> Chunk = File.OpenChunk(Step.Name, Step.CopyToMemory);
    (this->*Step.Decode)(*Chunk);
  }
  // Preparing makes no GL call: it runs here, on the loading thread.
  for (TEngineTrackMapMaterial& m : Materials)
    if (m.Material) m.Material->Prepare();
  if (SkyBoxMaterial) SkyBoxMaterial->Prepare();
  if (LensFlareMaterial) LensFlareMaterial->Prepare();
}

// A light map may lack either image, so both texture pointers are tested; vertex buffers are
// walked up to VertexBufferObjectCount.
void TEngineTrackMap::Upload() {
  if (LightGridTexture) LightGridTexture->Upload();
  for (TEngineTrackMapLightMap& Map : LightMaps) {
    if (Map.LightMapTexture) Map.LightMapTexture->Upload();
    if (Map.DeluxeMapTexture) Map.DeluxeMapTexture->Upload();
  }
  for (int32_t i = 0; i < VertexBufferObjectCount; ++i) VertexBufferObjects[size_t(i)]->Upload();
}

void TEngineTrackMap::Unload() {
  if (LightGridTexture) LightGridTexture->Unload();
  for (TEngineTrackMapLightMap& Map : LightMaps) {
    if (Map.LightMapTexture) Map.LightMapTexture->Unload();
    if (Map.DeluxeMapTexture) Map.DeluxeMapTexture->Unload();
  }
  for (int32_t i = 0; i < VertexBufferObjectCount; ++i) VertexBufferObjects[size_t(i)]->Unload();
}

// Callers call this before writing NodeStack[Depth]. For example, with Depth 32 and size 32, 32 <
// 33, so the stack grows to 66; resize keeps the entries already pushed.
void TEngineTrackMap::GrowNodeStack(int32_t Depth) {
  if (NodeStackSize < Depth + 1) {
    NodeStackSize = 2 * (Depth + 1);
    NodeStack.resize(size_t(NodeStackSize));
  }
}
