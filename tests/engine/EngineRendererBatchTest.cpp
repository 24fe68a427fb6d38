// The renderer's batching without GL: items grouped into sets per material
// and light map, regrouped into the eleven sort-key buckets (clamped), sorted
// by state or by clip-space distance, adjacent index runs merged; sets that
// exist only for materials known at Prepare; the frame stamp's wrap; the
// per-frame submissions; the shadow cascades' split depths.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/EngineCore.h"
#include "engine/EngineRenderer.h"
#include "tests/engine/EngineTestSupport.h"

namespace {

const char* const Library = R"(
material "opaque_a" { sortKey = 0; }
material "opaque_b" { sortKey = 0; }
material "sky" { sortKey = 1; }
material "particles" { sortKey = 8; }
material "beyond" { sortKey = 15; }
material "sorted" { sortKey = 7; sortOrder = BACK_TO_FRONT; }
material "sorted_near_first" { sortKey = 7; sortOrder = FRONT_TO_BACK; }
material "unsorted_7" { sortKey = 7; }
material "glow_blur" { }
)";

class EngineRendererBatch : public ::testing::Test {
protected:
  void SetUp() override {
    Files.Service.Add("materials.mtl", Library);
    Engine = std::make_unique<TEngine>();
    Renderer().Prepare();
  }
  TEngineRenderer& Renderer() { return *Engine->Renderer; }
  TEngineMaterial* Material(const char* Name) { return Engine->Materials->Find(Name); }
  // An item of kind 6 (drawn like a lens flare) with a material.
  TEngineRendererBatchItem& Item(const char* MaterialName, int32_t FirstIndex = 0) {
    Items.push_back(std::make_unique<TEngineRendererBatchItem>());
    TEngineRendererBatchItem& i = *Items.back();
    i.Kind = ebkScreenQuad;
    i.Material = Material(MaterialName);
    i.SortKey = i.Material->SortKey;
    i.FirstIndex = FirstIndex;
    i.IndexCount = 3;
    return i;
  }
  // The bucket's items after finishing and sorting, by first index.
  std::vector<int32_t> Bucket(int32_t b) {
    std::vector<int32_t> Firsts;
    const TEngineRendererBatchItemSet& Set = Renderer().SortBuckets[size_t(b)];
    if (Set.Stamp != Renderer().FrameStamp) return Firsts;
    for (const TEngineRendererBatchItem* i : Set.StaticItems) Firsts.push_back(i->FirstIndex);
    return Firsts;
  }

  TTestGraphicsService Service;
  TInstalledAssets<TTestAssets> Files;
  std::unique_ptr<TEngine> Engine;
  std::vector<std::unique_ptr<TEngineRendererBatchItem>> Items;
};

TEST_F(EngineRendererBatch, ItemsLandInTheirSortKeysBucketClampedToTheRange) {
  TEngineRenderer& R = Renderer();
  TEngineRendererBatchItem& Below = Item("opaque_a", 30);
  Below.SortKey = -3;  // a key below the range
  R.NewCollection();
  R.AddItem(&Item("particles", 0));
  R.AddItem(&Item("beyond", 3));
  R.AddItem(&Below);
  R.AddItem(&Item("sky", 6));
  R.AddItem(&Item("opaque_a", 9));
  R.FinishCollection();
  R.SortCollection(Matrix4x4Identity);
  EXPECT_EQ(std::vector<int32_t>({30, 9}), Bucket(0)) << "-3 is clamped to 0, and sorts before 0";
  EXPECT_EQ(std::vector<int32_t>({6}), Bucket(1));
  EXPECT_EQ(std::vector<int32_t>({0}), Bucket(8));
  EXPECT_EQ(std::vector<int32_t>({3}), Bucket(10)) << "15 is clamped to 10";
  for (int32_t b : {2, 3, 4, 5, 6, 7, 9}) EXPECT_TRUE(Bucket(b).empty()) << b;
  // A second collection starts empty.
  R.NewCollection();
  R.AddItem(&Item("sky", 12));
  R.FinishCollection();
  EXPECT_TRUE(Bucket(0).empty());
  EXPECT_EQ(std::vector<int32_t>({12}), Bucket(1));
}

// Within a bucket items go in the order that changes least state: static
// items before model instances before particles, then by material, then by
// light map.
TEST_F(EngineRendererBatch, BucketsAreSortedByState) {
  TEngineRenderer& R = Renderer();
  ASSERT_LT(Material("opaque_a")->Index, Material("opaque_b")->Index);
  TEngineRendererBatchItem& b1 = Item("opaque_b", 0);
  TEngineRendererBatchItem& a2 = Item("opaque_a", 3);
  TEngineRendererBatchItem& a1 = Item("opaque_a", 6);
  TEngineRendererBatchItem& Instance = Item("opaque_a", 9);
  Instance.ModelInstance = reinterpret_cast<TEngineModelInstance*>(&Instance);  // only compared, never read
  a2.LightMapIndex = 0;
  // Light map 0 needs a set: the track here has none, so give it one.
  Engine->TrackMap->LightMapCount = 1;
  R.TrackBatchItems.push_back(a2);
  R.BuildBatchItemSets();
  R.NewCollection();
  for (TEngineRendererBatchItem* i : {&Instance, &b1, &a2, &a1}) R.AddItem(i);
  R.FinishCollection();
  R.SortCollection(Matrix4x4Identity);
  EXPECT_EQ(std::vector<int32_t>({6, 3, 0, 9}), Bucket(0));
}

// A depth-sorted bucket goes by the clip-space distance of the items'
// centres (negative behind the camera): blended (BACK_TO_FRONT) surfaces from
// the farthest to the nearest, after the others, which go from the most
// negative distance up.
TEST_F(EngineRendererBatch, DepthSortedBucketsGoByDistance) {
  TEngineRenderer& R = Renderer();
  TMatrix4x4 Projection = Matrix4x4Identity;
  Matrix4x4Perspective(Projection, 90.0f, 1.0f, 0.1f, 100.0f);
  const TMatrix4x4 ViewProjection = Matrix4x4Multiply(Matrix4x4Identity, Projection);
  const float Depths[] = {-30.0f, 5.0f, -2.0f, -60.0f};  // view-space z; positive lies behind
  struct TCase {
    const char* What;
    const char* Materials[4];
    std::vector<int32_t> Want;  // first indices: item i has 3 * i
  };
  const TCase Cases[] = {
      {"front to back", {"sorted_near_first", "sorted_near_first", "sorted_near_first", "sorted_near_first"}, {3, 6, 0, 9}},
      {"back to front", {"sorted", "sorted", "sorted", "sorted"}, {9, 0, 6, 3}},
      {"mixed", {"sorted", "sorted_near_first", "sorted", "unsorted_7"}, {3, 9, 0, 6}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    R.NewCollection();
    for (int32_t i = 0; i < 4; ++i) {
      TEngineRendererBatchItem& Sorted = Item(C.Materials[i], i * 3);
      Sorted.Center = {0, 0, Depths[i]};
      R.AddItem(&Sorted);
    }
    R.FinishCollection();
    EXPECT_TRUE(R.SortBuckets[7].DepthSorted);
    R.SortCollection(ViewProjection);
    EXPECT_EQ(C.Want, Bucket(7));
  }
  // The mixed bucket, as sorted last.
  ASSERT_EQ(4u, R.SortBuckets[7].StaticItems.size());
  EXPECT_GT(R.SortBuckets[7].StaticItems[2]->Distance, R.SortBuckets[7].StaticItems[3]->Distance);
  EXPECT_LT(R.SortBuckets[7].StaticItems[0]->Distance, 0.0f);
}

TEST_F(EngineRendererBatch, AdjacentRangesMergeIntoOneDraw) {
  TEngineRenderer& R = Renderer();
  const struct {
    std::vector<TEngineRendererDrawRange> Ranges;
    std::vector<TEngineRendererDrawRange> Merged;
  } Cases[] = {
      {{{6, 3}, {0, 3}}, {{0, 6}}},
      {{{0, 3}, {12, 3}}, {{0, 3}, {12, 3}}},
      {{{30, 6}, {0, 3}, {18, 6}, {6, 6}}, {{0, 21}}},
      {{{30, 6}, {0, 3}, {18, 6}}, {{0, 3}, {18, 12}}},
      {{{8, 5}}, {{8, 5}}},
  };
  for (const auto& Case : Cases) {
    for (size_t i = 0; i < Case.Ranges.size(); ++i) R.DrawRangeList[i] = Case.Ranges[i];
    R.DrawRangeCount = int32_t(Case.Ranges.size());
    R.MergeDrawRanges();
    ASSERT_EQ(int32_t(Case.Merged.size()), R.DrawRangeCount);
    for (size_t i = 0; i < Case.Merged.size(); ++i) {
      EXPECT_EQ(Case.Merged[i].Offset, R.DrawRangeList[i].Offset) << i;
      EXPECT_EQ(Case.Merged[i].Count, R.DrawRangeList[i].Count) << i;
    }
  }
}

// Sets exist for the materials known at the last Prepare: a material made
// later is skipped until the renderer is prepared again.
TEST_F(EngineRendererBatch, MaterialsMadeAfterPrepareWaitForTheNextPrepare) {
  TEngineRenderer& R = Renderer();
  TEngineMaterial* Late = Engine->Materials->Add("late");
  Late->SortKey = 2;
  TEngineRendererBatchItem& i = Item("late", 0);
  R.NewCollection();
  R.AddItem(&i);
  R.FinishCollection();
  EXPECT_TRUE(Bucket(2).empty());
  // A light map the track does not have is skipped as well.
  TEngineRendererBatchItem& Unknown = Item("sky", 3);
  Unknown.LightMapIndex = 4;
  R.AddItem(&Unknown);
  R.Prepare();
  R.NewCollection();
  R.AddItem(&i);
  R.AddItem(&Unknown);
  R.FinishCollection();
  EXPECT_EQ(std::vector<int32_t>({0}), Bucket(2));
  EXPECT_TRUE(Bucket(1).empty());
  // Each Prepare takes the post-process materials into use once more.
  EXPECT_EQ(Material("glow_blur"), R.GlowBlurMaterial);
  EXPECT_EQ(2, R.GlowBlurMaterial->UseCount);
  EXPECT_EQ(nullptr, R.CombineMaterial) << "not in this library";
}

TEST_F(EngineRendererBatch, FrameStampWrapsAndForgetsEverySet) {
  TEngineRenderer& R = Renderer();
  R.NewCollection();
  R.AddItem(&Item("sky", 0));
  R.FinishCollection();
  R.FrameStamp = 0x3FFFFFFFFFFF;
  R.NewCollection();
  EXPECT_EQ(0, R.FrameStamp);
  for (const TEngineRendererBatchItemSet& Set : R.BatchItemSets) EXPECT_EQ(-1, Set.Stamp);
  for (const TEngineRendererBatchItemSet& Bucket : R.SortBuckets) EXPECT_EQ(-1, Bucket.Stamp);
  R.AddItem(&Item("sky", 3));
  R.FinishCollection();
  EXPECT_EQ(std::vector<int32_t>({3}), Bucket(1));
}

TEST_F(EngineRendererBatch, SubmissionsLastOneFrame) {
  TEngineRenderer& R = Renderer();
  TEngineParticleSystem System(Engine.get());
  R.AddParticleSystem(&System);
  R.AddModelInstance(nullptr);  // ignored
  EXPECT_EQ(1u, R.ParticleSystems.size());
  EXPECT_TRUE(R.ModelInstances.empty());
  R.ResetFrame();
  R.ResetFrame();
  EXPECT_TRUE(R.ParticleSystems.empty());
  // A system without a material makes no item.
  R.NewCollection();
  R.AddParticleSystemItem(&System);
  EXPECT_EQ(0, R.ParticleSystemBatchItems.Count);
  System.Material = Material("particles");
  R.AddParticleSystemItem(&System);
  R.FinishCollection();
  ASSERT_EQ(1, R.ParticleSystemBatchItems.Count);
  ASSERT_EQ(1u, R.SortBuckets[8].ParticleItems.size());
  EXPECT_EQ(&System, R.SortBuckets[8].ParticleItems[0]->ParticleSystem);
}

// s_i = 0.9925 near (far / near)^(i/4) + 0.0075 (i/4 + near) (far - near),
// worked by hand.
TEST(EngineRendererCascades, SplitDepths) {
  const struct {
    float Near, Far;
    float Expected[5];
  } Cases[] = {
      {0.1f, 4096.0f, {0.1f, 12.16f, 38.52f, 311.85f, 4096.0f}},
      {1.0f, 10000.0f, {1.0f, 103.67f, 211.74f, 1123.74f, 10000.0f}},
      {5.0f, 5.0f, {5.0f, 4.9625f, 4.9625f, 4.9625f, 5.0f}},
  };
  for (const auto& Case : Cases) {
    float Splits[5];
    EngineShadowSplitDepths(Case.Near, Case.Far, Splits);
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(Case.Expected[i], Splits[i], Case.Expected[i] * 1e-3f) << Case.Far << " " << i;
  }
}

}  // namespace
