// Batch items: built for the track once per Prepare and per view for model
// instances and particle systems, collected into sets per material and
// light map, regrouped into eleven buckets by sort key, sorted, and drawn
// with adjacent index runs merged into as few draw calls as possible.
#include <algorithm>
#include <cmath>
#include <functional>

#include "engine/EngineCore.h"
#include "engine/EngineFullscreenQuad.h"
#include "engine/EngineMaterial.h"
#include "engine/EngineModel.h"
#include "engine/EngineParticles.h"
#include "engine/EngineRenderer.h"
#include "engine/EngineSkyBox.h"
#include "engine/EngineTrackMap.h"
#include "framework/OpenGLBinding.h"
#include "framework/SortUtils.h"

namespace {

constexpr int32_t BucketCount = 11;
constexpr int64_t LastFrameStamp = 0x3FFFFFFFFFFF;

int32_t BucketOf(int32_t SortKey) { return std::clamp(SortKey, 0, BucketCount - 1); }

// The midpoint of the box around the vertices of Count indices from First
// (indices already checked against the buffer).
TVector3 RunCenter(const TEngineVertexBufferObject& Buffer, int32_t First, int32_t Count) {
  TAABB Box{};
  for (int32_t i = 0; i < Count; ++i) {
    const TVector3& P = Buffer.Vertices[Buffer.Indices[size_t(First + i)]].Position;
    Box = i == 0 ? TAABB{P, P} : AABBAddPoint(Box, P);
  }
  return Vector3Midpoint(Box.Min, Box.Max);
}

// Whether Count indices from First lie in the buffer's index array and name
// vertices it holds.
bool RunInside(const TEngineVertexBufferObject& Buffer, int32_t First, int32_t Count) {
  if (First < 0 || Count < 0 || int64_t(First) + Count > Buffer.IndexCount ||
      size_t(Buffer.IndexCount) > Buffer.Indices.size())
    return false;
  for (int32_t i = 0; i < Count; ++i)
    if (Buffer.Indices[size_t(First + i)] >= Buffer.VertexCount) return false;
  return true;
}

// The order that keeps state changes few: sort key, items without an
// instance, then without a particle system, material, light map.
int StateOrder(const TEngineRendererBatchItem* a, const TEngineRendererBatchItem* b) {
  if (a->SortKey != b->SortKey) return a->SortKey < b->SortKey ? -1 : 1;
  const bool ai = a->ModelInstance != nullptr, bi = b->ModelInstance != nullptr;
  if (ai != bi) return ai ? 1 : -1;
  const bool ap = a->ParticleSystem != nullptr, bp = b->ParticleSystem != nullptr;
  if (ap != bp) return ap ? 1 : -1;
  const int32_t am = a->Material ? a->Material->Index : -1, bm = b->Material ? b->Material->Index : -1;
  if (am != bm) return am < bm ? -1 : 1;
  if (a->LightMapIndex != b->LightMapIndex) return a->LightMapIndex < b->LightMapIndex ? -1 : 1;
  return 0;
}

bool DrawnFarToNear(const TEngineRendererBatchItem* Item) {
  return Item->Material && Item->Material->SortOrder == msoBackToFront;
}

// A depth-sorted bucket: blended (back-to-front) surfaces are drawn over what
// is already there, so they come after the rest and from the farthest to the
// nearest; the rest go from the nearest to the farthest. Ties by state.
int CompareDistance(const TEngineRendererBatchItem* x, const TEngineRendererBatchItem* y) {
  const bool xFar = DrawnFarToNear(x), yFar = DrawnFarToNear(y);
  if (xFar != yFar) return xFar ? 1 : -1;
  if (x->Distance != y->Distance) return (x->Distance < y->Distance) != xFar ? -1 : 1;
  return StateOrder(x, y);
}

template <class TCompare>
void SortItems(TPEngineRendererBatchItems& Items, TCompare Compare) {
  if (Items.size() < 2) return;
  IntroSortPointers(Items.data(), 0, int32_t(Items.size()) - 1, Compare);
}

}  // namespace

// ---------------------------------------------------------------------------
// Building

void TEngineRenderer::BuildTrackBatchItems() {
  const TEngineTrackMap& Track = *Engine->TrackMap;
  TrackBatchItems.clear();
  TrackBatchItems.reserve(256);
  LeafBatchItems.assign(size_t(std::max(Track.AABBTreeLeafCount, 0)), TEngineRendererLeafBatchItem());
  const int32_t MaterialCount = int32_t(Track.Materials.size());
  const int32_t BufferCount = int32_t(Track.VertexBufferObjects.size());
  for (const TEngineTrackMapAABBTreeNode& Node : Track.AABBTreeNodes) {
    if (Node.LeafIndex < 0 || size_t(Node.LeafIndex) >= LeafBatchItems.size()) continue;
    TEngineRendererLeafBatchItem& Leaf = LeafBatchItems[size_t(Node.LeafIndex)];
    for (const TEngineTrackMapAABBTreeNodeMaterialPart& MaterialPart : Node.MaterialParts) {
      if (MaterialPart.MaterialIndex < 0 || MaterialPart.MaterialIndex >= MaterialCount) continue;
      TEngineMaterial* Material = Track.Materials[size_t(MaterialPart.MaterialIndex)].Material;
      if (!Material) continue;
      for (size_t p = 0; p < MaterialPart.LightMapParts.size(); ++p) {
        const TEngineTrackMapAABBTreeNodeLightMapPart& LightMapPart = MaterialPart.LightMapParts[p];
        if (LightMapPart.LightMapIndex < -1 || LightMapPart.LightMapIndex >= Track.LightMapCount) continue;
        TEngineRendererLeafBatchItemSet* Set = nullptr;
        for (TEngineRendererLeafBatchItemSet& Candidate : Leaf.Sets)
          if (Candidate.Material == Material && Candidate.GroupKey == int32_t(p)) Set = &Candidate;
        for (const TEngineVertexBufferObjectPart& Run : LightMapPart.VertexBufferObjectParts) {
          if (Run.VertexBufferIndex < 0 || Run.VertexBufferIndex >= BufferCount) continue;
          const TEngineVertexBufferObject& Buffer = *Track.VertexBufferObjects[size_t(Run.VertexBufferIndex)];
          if (!RunInside(Buffer, Run.FirstIndex, Run.IndexCount)) continue;
          if (!Set) {
            Leaf.Sets.push_back({Material, int32_t(p), {}});
            Set = &Leaf.Sets.back();
          }
          TEngineRendererBatchItem Item;
          Item.Kind = ebkTrack;
          Item.Material = Material;
          Item.LightMapIndex = LightMapPart.LightMapIndex;
          Item.SortKey = Material->SortKey;
          Item.VertexBufferIndex = Run.VertexBufferIndex;
          if (Material->SortOrder != msoNone) {
            // Depth-sorted surfaces are sorted triangle by triangle.
            for (int32_t o = 0; o + 2 < Run.IndexCount; o += 3) {
              Item.FirstIndex = Run.FirstIndex + o;
              Item.IndexCount = 3;
              Item.Center = RunCenter(Buffer, Item.FirstIndex, 3);
              Set->Indices.push_back(int32_t(TrackBatchItems.size()));
              TrackBatchItems.push_back(Item);
            }
          } else {
            Item.FirstIndex = Run.FirstIndex;
            Item.IndexCount = Run.IndexCount;
            Item.Center = RunCenter(Buffer, Run.FirstIndex, Run.IndexCount);
            Set->Indices.push_back(int32_t(TrackBatchItems.size()));
            TrackBatchItems.push_back(Item);
          }
        }
      }
    }
  }
  TrackBatchItems.shrink_to_fit();
}

void TEngineRenderer::BuildBatchItemSets() {
  const TEngineTrackMap& Track = *Engine->TrackMap;
  // Sets exist for the light maps the items use (never more than the
  // track's count), so that a large count in a file allocates nothing.
  int32_t Used = 0;
  for (const TEngineRendererBatchItem& Item : TrackBatchItems) Used = std::max(Used, Item.LightMapIndex + 1);
  BatchSetLightMapCount = std::min(Used, std::max(Track.LightMapCount, 0));
  BatchSetMaterialCount = Engine->Materials->Count();
  const int32_t Stride = BatchSetLightMapCount + 1;
  BatchItemSets.assign(size_t(BatchSetMaterialCount) * size_t(Stride), TEngineRendererBatchItemSet());
  for (int32_t i = 0; i < BatchSetMaterialCount; ++i)
    for (int32_t j = -1; j < BatchSetLightMapCount; ++j) {
      TEngineRendererBatchItemSet& Set = BatchItemSets[size_t(Stride * i + j + 1)];
      Set.Material = (*Engine->Materials)[i];
      Set.LightMapIndex = j;
    }
  SortBuckets.assign(BucketCount, TEngineRendererBatchItemSet());
  UsedBatchItemSets.clear();
  UsedSortBuckets.clear();
}

void TEngineRenderer::BuildSkyBoxBatchItem() {
  SkyBoxBatchItem = TEngineRendererBatchItem();
  SkyBoxBatchItem.Kind = ebkSkyBox;
  SkyBoxBatchItem.Material = Engine->TrackMap->SkyBoxMaterial;
  SkyBoxBatchItem.SortKey = SkyBoxBatchItem.Material ? SkyBoxBatchItem.Material->SortKey : mskSky;
  SkyBoxBatchItem.IndexCount = Engine->SkyBox->VertexBuffer->IndexCount;
}

void TEngineRenderer::BuildLensFlareBatchItem() {
  LensFlareBatchItem = TEngineRendererBatchItem();
  LensFlareBatchItem.Kind = ebkLensFlare;
  LensFlareBatchItem.Material = Engine->TrackMap->LensFlareMaterial;
  LensFlareBatchItem.SortKey = LensFlareBatchItem.Material ? LensFlareBatchItem.Material->SortKey : mskLensFlares;
  LensFlareBatchItem.IndexCount = Engine->FullscreenQuad->VertexBuffer->IndexCount;
}

// ---------------------------------------------------------------------------
// Collecting

void TEngineRenderer::NewCollection() {
  if (++FrameStamp > LastFrameStamp) {
    FrameStamp = 0;
    for (TEngineRendererBatchItemSet& Set : BatchItemSets) Set.Stamp = -1;
    for (TEngineRendererBatchItemSet& Bucket : SortBuckets) Bucket.Stamp = -1;
  }
  UsedBatchItemSets.clear();
  UsedSortBuckets.clear();
}

void TEngineRenderer::AppendToSet(TEngineRendererBatchItemSet& Set, TEngineRendererBatchItem* Item) {
  if (Item->ParticleSystem)
    Set.ParticleItems.push_back(Item);
  else if (Item->ModelInstance)
    Set.ModelInstanceItems.push_back(Item);
  else
    Set.StaticItems.push_back(Item);
}

TEngineRendererBatchItemSet* TEngineRenderer::SetOf(const TEngineRendererBatchItem& Item) {
  // Only materials and light maps known at the last BuildBatchItemSets have
  // a set; anything else is skipped (a material made after Prepare).
  const TEngineMaterial* Material = Item.Material;
  if (!Material || Material->Index < 0 || Material->Index >= BatchSetMaterialCount) return nullptr;
  if (Item.LightMapIndex < -1 || Item.LightMapIndex >= BatchSetLightMapCount) return nullptr;
  const size_t s = size_t(BatchSetLightMapCount + 1) * size_t(Material->Index) + size_t(Item.LightMapIndex + 1);
  TEngineRendererBatchItemSet& Set = BatchItemSets[s];
  if (Set.Material != Material) return nullptr;  // the library was re-sorted since
  if (Set.Stamp != FrameStamp) {
    Set.Stamp = FrameStamp;
    Set.StaticItems.clear();
    Set.ModelInstanceItems.clear();
    Set.ParticleItems.clear();
    Set.DepthSorted = false;
    UsedBatchItemSets.push_back(int32_t(s));
  }
  return &Set;
}

void TEngineRenderer::AddItem(TEngineRendererBatchItem* Item) {
  if (TEngineRendererBatchItemSet* Set = SetOf(*Item)) AppendToSet(*Set, Item);
}

void TEngineRenderer::AddModelInstanceItems(TEngineModelInstance* Instance) {
  const TEngineModel* Model = Instance->Model;
  if (!Model) return;
  for (const TEngineModelMaterial& Entry : Model->Materials) {
    if (!Entry.Material) continue;
    for (const TEngineVertexBufferObjectPart& Part : Entry.Parts) {
      TEngineRendererBatchItem* Item = ModelInstanceBatchItems.Add();
      Item->Kind = ebkModelInstance;
      Item->Material = Entry.Material;
      Item->LightMapIndex = -1;
      Item->SortKey = Entry.Material->SortKey;
      Item->ModelInstance = Instance;
      Item->VertexBufferIndex = Part.VertexBufferIndex;
      Item->FirstIndex = Part.FirstIndex;
      Item->IndexCount = Part.IndexCount;
      Item->Center = Instance->BoundingSphere.Center;
      AddItem(Item);
    }
  }
}

void TEngineRenderer::AddParticleSystemItem(TEngineParticleSystem* System) {
  if (!System->Material) return;
  TEngineRendererBatchItem* Item = ParticleSystemBatchItems.Add();
  Item->Kind = ebkParticleSystem;
  Item->Material = System->Material;
  Item->LightMapIndex = -1;
  Item->SortKey = System->Material->SortKey;
  Item->ParticleSystem = System;
  Item->Center = Vector3Midpoint(System->Bounds.Min, System->Bounds.Max);
  AddItem(Item);
}

void TEngineRenderer::FinishCollection() {
  for (const int32_t s : UsedBatchItemSets) {
    TEngineRendererBatchItemSet& Set = BatchItemSets[size_t(s)];
    for (const TPEngineRendererBatchItems* List : {&Set.StaticItems, &Set.ModelInstanceItems, &Set.ParticleItems}) {
      for (TEngineRendererBatchItem* Item : *List) {
        const int32_t b = BucketOf(Item->SortKey);
        TEngineRendererBatchItemSet& Bucket = SortBuckets[size_t(b)];
        if (Bucket.Stamp != FrameStamp) {
          Bucket.Stamp = FrameStamp;
          Bucket.StaticItems.clear();
          Bucket.ModelInstanceItems.clear();
          Bucket.ParticleItems.clear();
          Bucket.DepthSorted = false;
          UsedSortBuckets.push_back(b);
        }
        if (Item->Material && Item->Material->SortOrder != msoNone) Bucket.DepthSorted = true;
        AppendToSet(Bucket, Item);
      }
    }
  }
}

void TEngineRenderer::SortCollection(const TMatrix4x4& ViewProjection) {
  for (const int32_t b : UsedSortBuckets) {
    TEngineRendererBatchItemSet& Bucket = SortBuckets[size_t(b)];
    TPEngineRendererBatchItems& Items = Bucket.StaticItems;
    Items.insert(Items.end(), Bucket.ModelInstanceItems.begin(), Bucket.ModelInstanceItems.end());
    Items.insert(Items.end(), Bucket.ParticleItems.begin(), Bucket.ParticleItems.end());
    Bucket.ModelInstanceItems.clear();
    Bucket.ParticleItems.clear();
    if (Bucket.DepthSorted) {
      // Clip-space distance, negative for points behind the camera.
      for (TEngineRendererBatchItem* Item : Items) {
        const TVector3& c = Item->Center;
        const float x = ViewProjection[0] * c.X + ViewProjection[4] * c.Y + ViewProjection[8] * c.Z + ViewProjection[12];
        const float y = ViewProjection[1] * c.X + ViewProjection[5] * c.Y + ViewProjection[9] * c.Z + ViewProjection[13];
        const float z = ViewProjection[2] * c.X + ViewProjection[6] * c.Y + ViewProjection[10] * c.Z + ViewProjection[14];
        const float Length = std::sqrt(x * x + y * y + z * z);
        Item->Distance = z < 0.0f ? -Length : Length;
      }
      SortItems(Items, CompareDistance);
    } else {
      // Every other bucket in the order that changes the least state.
      SortItems(Items, StateOrder);
    }
  }
}

// ---------------------------------------------------------------------------
// Drawing

TEngineVertexBufferObject* TEngineRenderer::ItemVertexBuffer(const TEngineRendererBatchItem& Item) const {
  switch (Item.Kind) {
    case ebkTrack: {
      const auto& Buffers = Engine->TrackMap->VertexBufferObjects;
      if (Item.VertexBufferIndex < 0 || size_t(Item.VertexBufferIndex) >= Buffers.size()) return nullptr;
      return Buffers[size_t(Item.VertexBufferIndex)].get();
    }
    case ebkModelInstance: {
      if (!Item.ModelInstance || !Item.ModelInstance->Model) return nullptr;
      const auto& Buffers = Item.ModelInstance->Model->VertexBufferObjects;
      if (Item.VertexBufferIndex < 0 || size_t(Item.VertexBufferIndex) >= Buffers.size()) return nullptr;
      return Buffers[size_t(Item.VertexBufferIndex)].get();
    }
    case ebkParticleSystem:
      return Engine->ParticleCore->VertexBufferObject.get();
    case ebkSkyBox:
      return Engine->SkyBox->VertexBuffer.get();
    case ebkLensFlare:
    case ebkScreenQuad:
      return Engine->FullscreenQuad->VertexBuffer.get();
    default:
      return nullptr;
  }
}

void TEngineRenderer::DrawItems(TEngineRendererContext& Context, int32_t ViewportWidth, int32_t ViewportHeight) {
  CurrentContext = &Context;
  ClearCurrentBatch();
  ModelMatrix = Matrix4x4Identity;
  ViewMatrix = Context.ViewMatrix;
  ProjectionMatrix = Context.ProjectionMatrix;
  ClipPlaneNear = Context.ClipPlaneNear;
  ClipPlaneFar = Context.ClipPlaneFar;
  const float HalfAngle = std::tan(Context.FieldOfView * 0.5f * 3.14159265358979f / 180.0f);
  Ratio = {ViewportWidth > 0 ? HalfAngle * float(ViewportHeight) / float(ViewportWidth) : HalfAngle, HalfAngle};
  const bool OnlyFirstBucket = Context.Kind == erkDepth || Context.Kind == erkShadowMap;
  const TMatrix4x4 RotationOnly = Matrix4x4FromMatrix3x3(Context.ViewMatrix);

  // Buckets by ascending sort key: opaque surfaces, then the sky behind them,
  // then what is blended over both (particles, lens flares).
  for (int32_t b = 0; b < (OnlyFirstBucket ? 1 : BucketCount); ++b) {
    TEngineRendererBatchItemSet& Bucket = SortBuckets[size_t(b)];
    if (Bucket.Stamp != FrameStamp || Bucket.StaticItems.empty()) continue;
    // The main view lays bucket 0's depth first with the z pre-pass
    // materials, then shades it. The glow view draws every bucket once:
    // a second pass would add the glow twice.
    const int32_t Passes = b == 0 && Context.Kind == erkMain ? 2 : 1;
    for (int32_t Pass = 0; Pass < Passes; ++Pass) {
      ClearCurrentBatch();
      ModelMatrix = Matrix4x4Identity;
      ViewMatrix = Context.ViewMatrix;
      ProjectionMatrix = Context.ProjectionMatrix;
      for (TEngineRendererBatchItem* Item : Bucket.StaticItems) {
        TEngineMaterial* Material = nullptr;
        int32_t LightMap = -1;
        switch (Context.Kind) {
          case erkDepth:
            if (Item->Kind == ebkTrack || Item->Kind == ebkModelInstance) Material = Item->Material->DepthMaterial;
            break;
          case erkShadowMap:
            Material = Item->Material->ShadowMapMaterial;
            break;
          case erkGlow:
            Material = Item->Material->GlowMaterial;
            break;
          default:
            if (b == 0 && Passes == 2 && Pass == 0) {
              Material = Item->Material->ZPrePassMaterial;
            } else {
              Material = Item->Material;
              LightMap = Item->LightMapIndex;
            }
            break;
        }
        if (!Material) continue;
        TEngineVertexBufferObject* Buffer = ItemVertexBuffer(*Item);
        if (!Buffer) continue;
        int32_t FirstIndex = Item->FirstIndex, IndexCount = Item->IndexCount;
        if (Item->Kind == ebkParticleSystem) {
          if (!Item->ParticleSystem) continue;
          int32_t FirstQuad = 0, QuadCount = 0;
          if (!PlaceParticleBillboards(Context.ViewMatrix, Item->ParticleSystem, *Buffer, FirstQuad, QuadCount)) {
            // Too many together: this system alone, at the buffer's start.
            State->UnbindVertexBuffer();
            TEngineParticleCore::FillBillboards(*Item->ParticleSystem, *Buffer, Context.ViewMatrix);
            QuadCount = Buffer->IndexCount / 6;
          }
          FirstIndex = FirstQuad * 6;
          IndexCount = QuadCount * 6;
        }
        // The run must lie inside the buffer's indices.
        if (FirstIndex < 0 || IndexCount < 0 || int64_t(FirstIndex) + IndexCount > Buffer->IndexCount) continue;
        if (Item->Kind != CurrentItemKind || Buffer != CurrentVertexBuffer || Material != CurrentMaterial ||
            LightMap != CurrentLightMapIndex || Item->ModelInstance != CurrentModelInstance ||
            Item->ParticleSystem != CurrentParticleSystem) {
          MergeDrawRanges();
          DrawBatch();
          DrawRangeCount = 0;
          if (Item->Kind != CurrentItemKind) {
            ViewMatrix = Item->Kind == ebkSkyBox || Item->Kind == ebkLensFlare || Item->Kind == ebkScreenQuad
                             ? RotationOnly
                             : Context.ViewMatrix;
            CurrentItemKind = Item->Kind;
          }
          const TVector4 Base =
              Item->Kind == ebkModelInstance && Item->ModelInstance ? Item->ModelInstance->InterpolatedColor : WorldColor;
          Color = {Base.X * ColorFactor.X, Base.Y * ColorFactor.Y, Base.Z * ColorFactor.Z, 1.0f};
          CurrentVertexBuffer = Buffer;
          CurrentMaterial = Material;
          CurrentLightMapIndex = LightMap;
          if (Item->ModelInstance != CurrentModelInstance) {
            CurrentModelInstance = Item->ModelInstance;
            if (CurrentModelInstance) {
              ModelMatrix = CurrentModelInstance->InterpolatedTransform;
              LightProbeDirty = LightGridDirty = true;
              LightProbeCacheCell = &CurrentModelInstance->LightProbeTetrahedron;
              LightPosition = CurrentModelInstance->BoundingSphere.Center;
            } else {
              ModelMatrix = Matrix4x4Identity;
              LightProbeCacheCell = nullptr;
            }
          }
          CurrentParticleSystem = Item->ParticleSystem;
        }
        if (size_t(DrawRangeCount) == DrawRangeList.size()) {
          const size_t Grown = DrawRangeList.size() * 2;
          DrawRangeList.resize(Grown);
          DrawRangePointers.resize(Grown);
          MergedOffsets.resize(Grown);
          MergedCounts.resize(Grown);
        }
        DrawRangeList[size_t(DrawRangeCount++)] = {uintptr_t(FirstIndex) * 2u, IndexCount};
        if (Item->Kind == ebkParticleSystem) {
          // The shared buffer may be refilled for the next system: draw now.
          MergeDrawRanges();
          DrawBatch();
          DrawRangeCount = 0;
        }
      }
      MergeDrawRanges();
      DrawBatch();
      DrawRangeCount = 0;
    }
  }
}

bool TEngineRenderer::PlaceParticleBillboards(const TMatrix4x4& View, const TEngineParticleSystem* System,
                                              TEngineVertexBufferObject& Buffer, int32_t& FirstQuad,
                                              int32_t& QuadCount) {
  const float Axes[6] = {View[0], View[4], View[8], View[1], View[5], View[9]};
  const auto BySystem = [](const TEngineParticleBillboardRun& Run, const TEngineParticleSystem* s) {
    return std::less<const TEngineParticleSystem*>()(Run.System, s);
  };
  auto Run = std::lower_bound(ParticleBillboardRuns.begin(), ParticleBillboardRuns.end(), System, BySystem);
  const bool Placed = Run != ParticleBillboardRuns.end() && Run->System == System;
  if (!ParticleBillboardsValid || !Placed || !std::equal(Axes, Axes + 6, ParticleBillboardAxes)) {
    // Every system of the current collection, once each.
    ParticleBillboardsValid = false;
    ParticleBillboardRuns.clear();
    for (const int32_t b : UsedSortBuckets)
      for (const TEngineRendererBatchItem* Item : SortBuckets[size_t(b)].StaticItems)
        if (Item->ParticleSystem) ParticleBillboardRuns.push_back({Item->ParticleSystem, 0, 0});
    ParticleBillboardRuns.push_back({System, 0, 0});
    std::sort(ParticleBillboardRuns.begin(), ParticleBillboardRuns.end(),
              [](const TEngineParticleBillboardRun& a, const TEngineParticleBillboardRun& b) {
                return std::less<const TEngineParticleSystem*>()(a.System, b.System);
              });
    ParticleBillboardRuns.erase(
        std::unique(ParticleBillboardRuns.begin(), ParticleBillboardRuns.end(),
                    [](const TEngineParticleBillboardRun& a, const TEngineParticleBillboardRun& b) {
                      return a.System == b.System;
                    }),
        ParticleBillboardRuns.end());
    State->UnbindVertexBuffer();
    if (!TEngineParticleCore::FillBillboardsOfSystems(ParticleBillboardRuns.data(),
                                                      int32_t(ParticleBillboardRuns.size()), Buffer, View)) {
      ParticleBillboardRuns.clear();
      return false;
    }
    std::copy(Axes, Axes + 6, ParticleBillboardAxes);
    // Kept for the frame's later views only while a frame is drawn.
    ParticleBillboardsValid = RenderingFrame;
    Run = std::lower_bound(ParticleBillboardRuns.begin(), ParticleBillboardRuns.end(), System, BySystem);
  }
  FirstQuad = Run->FirstQuad;
  QuadCount = Run->QuadCount;
  return true;
}

void TEngineRenderer::MergeDrawRanges() {
  if (DrawRangeCount <= 0) return;
  for (int32_t i = 0; i < DrawRangeCount; ++i) DrawRangePointers[size_t(i)] = &DrawRangeList[size_t(i)];
  if (DrawRangeCount > 1)
    std::sort(DrawRangePointers.begin(), DrawRangePointers.begin() + DrawRangeCount,
              [](const TEngineRendererDrawRange* a, const TEngineRendererDrawRange* b) { return a->Offset < b->Offset; });
  int32_t Merged = 0;
  for (int32_t i = 0; i < DrawRangeCount; ++i) {
    const TEngineRendererDrawRange& Range = *DrawRangePointers[size_t(i)];
    if (Merged > 0 && Range.Offset == MergedOffsets[size_t(Merged - 1)] + uintptr_t(MergedCounts[size_t(Merged - 1)]) * 2u) {
      MergedCounts[size_t(Merged - 1)] += Range.Count;
    } else {
      MergedOffsets[size_t(Merged)] = Range.Offset;
      MergedCounts[size_t(Merged)] = Range.Count;
      ++Merged;
    }
  }
  // The merged runs become the pending ranges.
  for (int32_t i = 0; i < Merged; ++i) DrawRangeList[size_t(i)] = {MergedOffsets[size_t(i)], MergedCounts[size_t(i)]};
  DrawRangeCount = Merged;
}

void TEngineRenderer::DrawRanges() {
  TEngineVertexBufferObject* Buffer = CurrentVertexBuffer;
  if (!Buffer || !Buffer->IsUploaded() || DrawRangeCount <= 0) return;
  State->BindVertexBuffer(Buffer->VertexBufferHandle, Buffer->IndexBufferHandle, Buffer->VertexArrayHandle, 0);
  if (DrawRangeCount == 1) {
    glDrawElements(GL_TRIANGLES, DrawRangeList[0].Count, GL_UNSIGNED_SHORT,
                   reinterpret_cast<const void*>(DrawRangeList[0].Offset));
    ++StateChanges;
    return;
  }
  if (glMultiDrawElements) {
    MultiDrawOffsets.resize(size_t(DrawRangeCount));
    for (int32_t i = 0; i < DrawRangeCount; ++i) {
      MultiDrawOffsets[size_t(i)] = reinterpret_cast<const void*>(DrawRangeList[size_t(i)].Offset);
      MergedCounts[size_t(i)] = DrawRangeList[size_t(i)].Count;
    }
    glMultiDrawElements(GL_TRIANGLES, MergedCounts.data(), GL_UNSIGNED_SHORT, MultiDrawOffsets.data(), DrawRangeCount);
    ++StateChanges;
    return;
  }
  for (int32_t i = 0; i < DrawRangeCount; ++i) {
    glDrawElements(GL_TRIANGLES, DrawRangeList[size_t(i)].Count, GL_UNSIGNED_SHORT,
                   reinterpret_cast<const void*>(DrawRangeList[size_t(i)].Offset));
    ++StateChanges;
  }
}
