// Drives the renderer's preparation for a track with arbitrary track files:
// whatever the loader accepts (or leaves after a failed load), the batch
// items the renderer builds stay inside what they index -- their buffer and
// its index run, the vertices those indices name, a light map of the track,
// a material -- the leaf lists name built items, a view's visibility walk
// lists leaves of the track, a collection of every leaf lands in the
// buckets, and the light-grid and light-probe lighting of a model is never
// NaN where the file's numbers are finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/EngineChunkStream.h"
#include "engine/EngineCore.h"
#include "engine/EngineLightGrid.h"
#include "engine/EngineRenderer.h"
#include "engine/EngineTrackMap.h"
#include "framework/Brix.h"
#include "framework/BrixStream.h"

namespace {

#define Check(Condition)                                                                   \
  do {                                                                                     \
    if (!(Condition)) {                                                                    \
      std::fprintf(stderr, "EngineRendererPrepareFuzz: property broken at line %d\n", __LINE__); \
      __builtin_trap();                                                                    \
    }                                                                                      \
  } while (false)

// The library the track's materials are derived from, from memory.
class TLibrary : public TAssets {
public:
  bool AssetExists(const std::string& Name) override { return Name == "materials.mtl"; }
  int64_t GetAssetSize(const std::string& Name) override { return AssetExists(Name) ? int64_t(Text().size()) : 0; }
  std::unique_ptr<TStream> GetAssetStream(const std::string& Name) override {
    if (!AssetExists(Name)) return nullptr;
    return std::make_unique<TMemoryStream>(std::vector<uint8_t>(Text().begin(), Text().end()));
  }
  static const std::string& Text() {
    static const std::string Library = R"(
      material "default" { }
      material "trackmap_default" { sortKey = OPAQUE; }
      material "skybox_equirectangularmap" { sortKey = SKY; }
      material "lensflare" { sortKey = LENSFLARES; }
      material "sorted" { sortKey = 7; sortOrder = BACK_TO_FRONT; }
    )";
    return Library;
  }
};

void Setup() {
  static TGraphics Service;
  static TLibrary Library;
  Graphics = &Service;
  Assets = &Library;
}

bool Finite(const TVector3& v) { return std::isfinite(v.X) && std::isfinite(v.Y) && std::isfinite(v.Z); }

void CheckPrepared(TEngine& Engine) {
  TEngineTrackMap& m = *Engine.TrackMap;
  TEngineRenderer& R = *Engine.Renderer;
  for (const TEngineRendererBatchItem& Item : R.TrackBatchItems) {
    Check(Item.Kind == ebkTrack && Item.Material != nullptr);
    Check(Item.LightMapIndex >= -1 && Item.LightMapIndex < m.LightMapCount);
    Check(Item.VertexBufferIndex >= 0 && size_t(Item.VertexBufferIndex) < m.VertexBufferObjects.size());
    const TEngineVertexBufferObject& Buffer = *m.VertexBufferObjects[size_t(Item.VertexBufferIndex)];
    Check(Item.FirstIndex >= 0 && Item.IndexCount >= 0 && int64_t(Item.FirstIndex) + Item.IndexCount <= Buffer.IndexCount);
    for (int32_t i = Item.FirstIndex; i < Item.FirstIndex + Item.IndexCount; ++i)
      Check(Buffer.Indices[size_t(i)] < Buffer.VertexCount);
  }
  Check(R.LeafBatchItems.size() == size_t(std::max(m.AABBTreeLeafCount, 0)));
  for (const TEngineRendererLeafBatchItem& Leaf : R.LeafBatchItems)
    for (const TEngineRendererLeafBatchItemSet& Set : Leaf.Sets)
      for (const int32_t Index : Set.Indices) Check(Index >= 0 && size_t(Index) < R.TrackBatchItems.size());
  Check(R.BatchItemSets.size() == size_t(R.BatchSetMaterialCount) * size_t(R.BatchSetLightMapCount + 1));

  // A view from the track's middle: the leaves it lists exist.
  TEngineRendererContext& Main = *R.MainContext;
  const TVector3 Eye = Vector3Midpoint(m.BoundingBox.Min, m.BoundingBox.Max);
  Main.ViewMatrix = Matrix4x4LookAt(Eye, Vector3Add(Eye, {1, -0.2f, 0.3f}), Vector3YAxis);
  Main.ProjectionMatrix = Matrix4x4Identity;
  Matrix4x4Perspective(Main.ProjectionMatrix, 80.0f, 1.6f, 0.1f, 4096.0f);
  Main.Frustum.Update(Main.ViewMatrix, Main.ProjectionMatrix);
  Main.LeafIndex = m.FindLeaf(Eye);
  Main.CollectVisibleLeaves();
  for (const int32_t Leaf : Main.VisibleLeaves) Check(Leaf >= 0 && Leaf < m.AABBTreeLeafCount);
  // Every leaf's items collected: each lands in one bucket.
  R.NewCollection();
  for (int32_t Leaf = 0; Leaf < m.AABBTreeLeafCount && Leaf < 4096; ++Leaf) Main.AddLeafItems(Leaf);
  R.FinishCollection();
  R.SortCollection(Matrix4x4Multiply(Main.ViewMatrix, Main.ProjectionMatrix));
  for (const int32_t b : R.UsedSortBuckets) {
    Check(b >= 0 && b < 11);
    for (const TEngineRendererBatchItem* Item : R.SortBuckets[size_t(b)].StaticItems)
      Check(Item >= R.TrackBatchItems.data() && Item < R.TrackBatchItems.data() + R.TrackBatchItems.size());
  }

  // A model's lighting at a few places.
  // Coefficients of numbers far below the float range (a weight is at most
  // about 1, so no sum overflows) must light without NaN.
  bool FiniteProbes = true;
  for (const TEngineTrackMapLightProbePoint& Probe : m.LightProbePoints)
    for (const TVector3& c : Probe.Coefficients)
      FiniteProbes = FiniteProbes && std::fabs(c.X) < 1e30f && std::fabs(c.Y) < 1e30f && std::fabs(c.Z) < 1e30f;
  // The engine serves every run: forget the last run's lighting.
  for (TVector4& k : R.SphericalHarmonics) k = {0, 0, 0, 0};
  int32_t Cache = -1;
  R.LightProbeCacheCell = &Cache;
  for (const TVector3& p : {Eye, m.BoundingBox.Min, m.BoundingBox.Max, TVector3{0, 0, 0}}) {
    R.LightPosition = p;
    R.LightGridDirty = R.LightProbeDirty = true;
    R.EvaluateLightGrid();
    Check(Finite(R.LightGridAmbientColor) && Finite(R.LightGridDiffuseColor) && Finite(R.LightGridDiffuseDirection));
    R.EvaluateLightProbes();
    Check(Cache >= -1 && Cache <= m.LightProbeTetrahedronCount);
    if (FiniteProbes) {
      for (const TVector4& k : R.SphericalHarmonics) Check(!std::isnan(k.X) && !std::isnan(k.Y) && !std::isnan(k.Z));
    }
  }
  R.LightProbeCacheCell = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  Setup();
  // One engine for every run (making one is far slower than a run); each
  // run starts from the library alone, as the track adds its materials.
  static TEngine* Engine = new TEngine();
  Engine->TrackMap->Clear();
  Engine->Materials->Clear();
  Engine->Materials->Parse(TLibrary::Text());
  Engine->Materials->SortBySortKey();
  Engine->Materials->Link();
  try {
    Engine->LoadTrackMap(new TMemoryStream(std::vector<uint8_t>(Data, Data + Size)), true);
  } catch (const EEngineTrackMapLoad&) {
    Engine->Renderer->Prepare();
  } catch (const EEngineChunkStream&) {
    Engine->Renderer->Prepare();
  } catch (const Exception&) {
    // A light-map image that does not decode.
    Engine->Renderer->Prepare();
  }
  CheckPrepared(*Engine);
  return 0;
}
