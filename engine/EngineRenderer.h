#pragma once
// The renderer: draws one frame of the race -- the track, the model
// instances and particle systems submitted for the frame, the sky box and
// the lens flare -- through the whole pipeline:
//
//   depth view          -> DepthBuffer   (view distance packed into RGBA8)
//   4 shadow cascades   -> ShadowMapBuffer, one quadrant each (2 x 2 atlas)
//   shadow mask         -> WhiteBuffer   (1 lit .. 0 shadowed, one channel)
//   main view           -> SceneBuffer
//   glow view           -> GlowBuffers[0], then blurred across and down
//   depth of field      -> DepthOfFieldBuffers (downsample, blur across, down)
//   antialiasing (FXAA) -> AntialiasedBuffer
//   combine             -> the window, at the given viewport
//
// All GL state goes through one cache (TEngineRendererState), reset at the
// start and end of every frame and around every upload and unload.
//
// The module is split at its seams:
//   EngineRenderer.cpp               life cycle, frame, post-processing
//   EngineRendererContext.cpp        views, visibility walk, shadow cascades
//   EngineRendererBatches.cpp        batch items, collection, sorting, drawing
//   EngineRendererMaterialPass.cpp   material passes and built-in uniform values,
//                                    light-grid and light-probe lighting of models
//
// Units: pixels for sizes and viewports, degrees for the field of view,
// world units for clip planes (near 0.1, far at most 4,096).
//
// Untrusted data: every index that comes from the track, a model, a batch
// item or the material library (buffers, index runs, light maps, materials,
// probes, texture units) is checked before use; what does not fit is skipped.
//
// Threads: construction and Prepare on the loading thread without GL calls;
// everything else on the main thread with the GL context current.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/EngineFrustum.h"
#include "engine/EngineParticles.h"
#include "engine/EngineRendererState.h"
#include "framework/Brix.h"
#include "math/VectorMath.h"

class TEngine;
class TEngineMaterial;
class TEngineModelInstance;
class TEngineParticleSystem;
class TEngineRenderer;
class TEngineVertexBufferObject;
class TFrameBufferObject;

// ---------------------------------------------------------------------------
// Batch items

enum TEngineRendererBatchItemKind : int32_t {
  ebkNone = -1,
  ebkTrack = 1,
  ebkModelInstance = 2,
  ebkParticleSystem = 3,
  ebkSkyBox = 4,
  ebkLensFlare = 5,
  // Drawn like a lens flare.
  ebkScreenQuad = 6
};

// A run of triangles of one vertex buffer with one material.
struct TEngineRendererBatchItem {
  int32_t Kind = ebkNone;
  TEngineMaterial* Material = nullptr;
  // The track's light map for track items, -1 otherwise.
  int32_t LightMapIndex = -1;
  int32_t SortKey = 0;
  // Written by the depth sort.
  float Distance = 0.0f;
  TEngineModelInstance* ModelInstance = nullptr;
  TEngineParticleSystem* ParticleSystem = nullptr;
  int32_t VertexBufferIndex = 0;
  int32_t FirstIndex = 0;
  int32_t IndexCount = 0;
  // The world point the depth sort measures.
  TVector3 Center{0, 0, 0};
};
using TEngineRendererBatchItems = std::vector<TEngineRendererBatchItem>;
using TPEngineRendererBatchItems = std::vector<TEngineRendererBatchItem*>;

// Items of one (material, light map) pair collected by a view, or, as a
// sort bucket, items of one sort key. Reset lazily: the lists are valid only
// while Stamp equals the renderer's FrameStamp.
struct TEngineRendererBatchItemSet {
  TEngineMaterial* Material = nullptr;
  int32_t LightMapIndex = -1;
  TPEngineRendererBatchItems StaticItems;         // kinds 1, 4, 5, 6
  TPEngineRendererBatchItems ModelInstanceItems;  // kind 2
  TPEngineRendererBatchItems ParticleItems;       // kind 3
  bool DepthSorted = false;
  int64_t Stamp = -1;
};
using TEngineRendererBatchItemSets = std::vector<TEngineRendererBatchItemSet>;

// A leaf's track items of one material and light-map part: indices into
// TrackBatchItems.
struct TEngineRendererLeafBatchItemSet {
  TEngineMaterial* Material = nullptr;
  int32_t GroupKey = 0;
  std::vector<int32_t> Indices;
};
struct TEngineRendererLeafBatchItem {
  std::vector<TEngineRendererLeafBatchItemSet> Sets;
};
using TEngineRendererLeafBatchItems = std::vector<TEngineRendererLeafBatchItem>;

// A byte offset into the element buffer and a count of 16-bit indices.
struct TEngineRendererDrawRange {
  uintptr_t Offset;
  int32_t Count;
};

// Items made per view (model instances, particle systems), kept across
// frames: pointers to them stay valid while a view collects more.
class TEngineRendererItemPool {
public:
  TEngineRendererBatchItem* Add();
  void Clear() { Count = 0; }
  int32_t Count = 0;

private:
  std::vector<std::unique_ptr<TEngineRendererBatchItem>> Items;
};

// ---------------------------------------------------------------------------
// Views

enum TEngineRendererContextKind : int32_t { erkMain = 1, erkDepth = 2, erkShadowMap = 3, erkGlow = 4 };

// One view of the scene: a camera, a frustum, the render-tree leaves it
// sees, and the collection, sorting and drawing of its items into a target.
class TEngineRendererContext {
public:
  TEngineRendererContext(TEngineRenderer* Renderer, int32_t Kind);

  // Sizes the visible-leaf list to the track's leaf count.
  void PrepareLeaves();
  // The render-tree walk: leaves in depth-first, left-first order that the
  // frustum admits and the camera's leaf may see.
  void CollectVisibleLeaves();
  void AddLeafItems(int32_t Leaf);
  void SetupShadowCascades();
  // Renders the view into Target (null: keep the current binding) at the
  // viewport.
  void Render(int32_t X, int32_t Y, int32_t Width, int32_t Height, TFrameBufferObject* Target);

  TEngineRenderer* Renderer;
  int32_t Kind;
  TEngine* Engine;
  TMatrix4x4 ViewMatrix = Matrix4x4Identity;
  TMatrix4x4 ProjectionMatrix = Matrix4x4Identity;
  TMatrix4x4 InverseViewMatrix = Matrix4x4Identity;
  // View first, projection second.
  TMatrix4x4 ViewProjectionMatrix = Matrix4x4Identity;
  TVector3 CameraPosition{0, 0, 0};
  // The render-tree leaf holding the camera, -1 for none.
  int32_t LeafIndex = -1;
  float FieldOfView = 90.0f;
  float ClipPlaneNear = 0.1f;
  float ClipPlaneFar = 4096.0f;
  TEngineFrustum Frustum;
  std::vector<int32_t> VisibleLeaves;
  // The shadow-map view's current cascade.
  TMatrix4x4 LightView = Matrix4x4Identity;
  TMatrix4x4 LightProjection = Matrix4x4Identity;
  TMatrix4x4 ShadowMapMatrix = Matrix4x4Identity;
  TVector3 LightPosition{0, 0, 0};
  TVector3 LightDirection{0, -1, 0};
  float CascadeNear = 0.0f;
  float CascadeFar = 0.0f;
  // Main-view scratch.
  TAABB VisibleBounds{};
  bool VisibleBoundsEmpty = true;
  TVector3 CascadePoints[8]{};
  TVector3 CascadeViewPoints[8]{};
  TAABB CascadeBounds{};

private:
  void RenderMain(int32_t X, int32_t Y, int32_t Width, int32_t Height, TFrameBufferObject* Target);
  void RenderCopiedView(int32_t X, int32_t Y, int32_t Width, int32_t Height, TFrameBufferObject* Target);
  void RenderShadowCascade(int32_t X, int32_t Y, int32_t Width, int32_t Height);
  void CopyFromMain(const TEngineRendererContext& Main);
  // Finishes, sorts and draws the collection (clearing first unless this is
  // the shadow-map view).
  void DrawCollection(int32_t X, int32_t Y, int32_t Width, int32_t Height, TFrameBufferObject* Target);
  void GrowVisibleBounds(const TAABB& Box);
  // Instances drawn in this view (RenderFlags bit 0) or casting shadows (bit 1).
  bool InstanceVisible(const TEngineModelInstance& Instance, int32_t FlagBit) const;
  bool ParticleSystemVisible(const TEngineParticleSystem& System) const;

  std::vector<int32_t> WalkStack;
};

// ---------------------------------------------------------------------------
// The renderer

// The stages of a frame in their order, as reported to OnStageEnd.
enum TEngineRendererStage : int32_t {
  ersVisibility,   // camera leaf, frustum, render-tree walk, bounds
  ersDepthView,
  ersShadowMap,    // cascade set-up and the four cascades
  ersShadowMask,
  ersMainView,
  ersGlowView,
  ersGlowBlur,
  ersDepthOfField,
  ersAntialiasing,
  ersCombine,
  ersStageCount
};

class TEngineRenderer : public TGraphicsResource {
public:
  explicit TEngineRenderer(TEngine* Engine);
  ~TEngineRenderer() override;

  void Upload() override;
  void Unload() override;
  bool IsUploaded() override { return Uploaded; }

  // After a track map has been loaded and whenever drawable materials were
  // added since: takes the post-process materials into use and builds the
  // track's batch items and the per-material sets. No GL.
  void Prepare();
  // Empties this frame's submissions (their arrays keep their memory).
  void ResetFrame();
  // Drawn in the camera views when RenderFlags bit 0 is set, into the shadow
  // map when bit 1 is.
  void AddModelInstance(TEngineModelInstance* Instance);
  void AddParticleSystem(TEngineParticleSystem* System);
  // One frame into the default frame buffer at that viewport.
  void Render(int32_t X, int32_t Y, int32_t ViewportWidth, int32_t ViewportHeight);

  // Batches (EngineRendererBatches.cpp).
  void BuildTrackBatchItems();
  void BuildBatchItemSets();
  void BuildSkyBoxBatchItem();
  void BuildLensFlareBatchItem();
  void NewCollection();
  void AddItem(TEngineRendererBatchItem* Item);
  void AddModelInstanceItems(TEngineModelInstance* Instance);
  void AddParticleSystemItem(TEngineParticleSystem* System);
  void FinishCollection();
  void SortCollection(const TMatrix4x4& ViewProjection);
  // The draw loop of a context whose collection is finished and sorted.
  void DrawItems(TEngineRendererContext& Context, int32_t ViewportWidth, int32_t ViewportHeight);
  void MergeDrawRanges();
  void DrawRanges();
  // Where a particle system's billboards for the view of ViewMatrix lie in
  // the shared particle buffer (in quads). The first system a view draws
  // fills the billboards of every system of its collection at once (one
  // upload); a later view of the same frame with the same camera axes (the
  // glow view after the main view) draws from them as they are. False,
  // placing nothing, when they do not fit into the buffer together.
  bool PlaceParticleBillboards(const TMatrix4x4& ViewMatrix, const TEngineParticleSystem* System,
                               TEngineVertexBufferObject& Buffer, int32_t& FirstQuad, int32_t& QuadCount);

  // Material passes (EngineRendererMaterialPass.cpp).
  void DrawBatch();
  // Makes the 4x4 of a matrix code (1..28, 55) valid in the batch's cache.
  const TMatrix4x4& EvaluateMatrix(int32_t Code);
  void EvaluateLightGrid();
  void EvaluateLightProbes();

  TEngine* Engine;
  // The screen size: the least size of the full-screen buffers and the
  // value of SCREEN_SIZE.
  int32_t Width = 640;
  int32_t Height = 480;
  std::unique_ptr<TEngineRendererState> State;
  std::unique_ptr<TFrameBufferObject> SceneBuffer;
  std::unique_ptr<TFrameBufferObject> AntialiasedBuffer;
  int32_t DepthOfFieldBufferWidth = 256;
  int32_t DepthOfFieldBufferHeight = 256;
  int32_t DepthOfFieldBlurRadius = 10;
  float DepthOfFieldBlurScale = 1.0f;
  float DepthOfFieldBlurStrength = 0.1f;
  // -1, 0 or 1 while its passes run, else 0.
  int32_t DepthOfFieldPass = 0;
  std::unique_ptr<TFrameBufferObject> DepthOfFieldBuffers[2];
  int32_t GlowBufferWidth = 256;
  int32_t GlowBufferHeight = 256;
  int32_t GlowBlurRadius = 10;
  float GlowBlurScale = 1.0f;
  float GlowBlurStrength = 0.4f;
  // 0 or 1 while its passes run, else 0.
  int32_t GlowPass = 0;
  std::unique_ptr<TFrameBufferObject> GlowBuffers[2];
  std::unique_ptr<TEngineRendererContext> GlowContext;
  std::unique_ptr<TFrameBufferObject> WhiteBuffer;
  std::unique_ptr<TFrameBufferObject> DepthBuffer;
  std::unique_ptr<TEngineRendererContext> DepthContext;
  int32_t ShadowMapWidth = 2048;
  int32_t ShadowMapHeight = 2048;
  std::unique_ptr<TFrameBufferObject> ShadowMapBuffer;
  std::unique_ptr<TEngineRendererContext> ShadowMapContext;
  std::unique_ptr<TEngineRendererContext> MainContext;
  TEngineRendererContext* CurrentContext = nullptr;
  bool Uploaded = false;
  // GL calls issued through the state cache in this frame.
  int32_t StateChanges = 0;

  std::vector<TEngineModelInstance*> ModelInstances;
  TEngineRendererItemPool ModelInstanceBatchItems;
  std::vector<TEngineParticleSystem*> ParticleSystems;
  TEngineRendererItemPool ParticleSystemBatchItems;
  // The billboards in the particle buffer: each system's run of quads (by
  // system address), the camera axes they face (right, then up) and whether
  // they may still be drawn (only within one Render: the particles move
  // between frames).
  std::vector<TEngineParticleBillboardRun> ParticleBillboardRuns;
  float ParticleBillboardAxes[6]{};
  bool ParticleBillboardsValid = false;
  bool RenderingFrame = false;
  TEngineRendererBatchItems TrackBatchItems;
  TEngineRendererLeafBatchItems LeafBatchItems;
  TEngineRendererBatchItemSets BatchItemSets;
  std::vector<int32_t> UsedBatchItemSets;
  TEngineRendererBatchItemSets SortBuckets;
  std::vector<int32_t> UsedSortBuckets;
  TEngineRendererBatchItem SkyBoxBatchItem;
  TEngineRendererBatchItem LensFlareBatchItem;
  // The sets cover the materials and light maps known at the last
  // BuildBatchItemSets.
  int32_t BatchSetMaterialCount = 0;
  int32_t BatchSetLightMapCount = 0;

  TEngineMaterial* AntialiasingMaterial = nullptr;
  // Each blur has two materials: one for a whole blur scale, whose taps lie
  // on texel centres and are read directly, and one (the "_linear" material)
  // that filters taps lying between texels, for any other scale.
  TEngineMaterial* GlowBlurMaterial = nullptr;
  TEngineMaterial* GlowBlurLinearMaterial = nullptr;
  TEngineMaterial* DepthOfFieldDownsampleMaterial = nullptr;
  TEngineMaterial* DepthOfFieldBlurMaterial = nullptr;
  TEngineMaterial* DepthOfFieldBlurLinearMaterial = nullptr;
  TEngineMaterial* CombineMaterial = nullptr;
  TEngineMaterial* ShadowMaskMaterial = nullptr;

  // The current batch.
  int32_t CurrentItemKind = ebkNone;
  TEngineVertexBufferObject* CurrentVertexBuffer = nullptr;
  TEngineMaterial* CurrentMaterial = nullptr;
  int32_t CurrentLightMapIndex = -1;
  TEngineModelInstance* CurrentModelInstance = nullptr;
  TEngineParticleSystem* CurrentParticleSystem = nullptr;
  std::vector<TEngineRendererDrawRange> DrawRangeList;
  std::vector<TEngineRendererDrawRange*> DrawRangePointers;
  std::vector<uintptr_t> MergedOffsets;
  std::vector<int32_t> MergedCounts;
  // The merged offsets as the pointers glMultiDrawElements takes.
  std::vector<const void*> MultiDrawOffsets;
  int32_t DrawRangeCount = 0;

  // Uniform values of the current batch.
  TMatrix4x4 ModelMatrix = Matrix4x4Identity;
  TMatrix4x4 ViewMatrix = Matrix4x4Identity;
  TMatrix4x4 ProjectionMatrix = Matrix4x4Identity;
  TVector2 Ratio{1, 1};
  float ClipPlaneNear = 0.1f;
  float ClipPlaneFar = 4096.0f;
  // The current instance's cached light-probe cell, or null.
  int32_t* LightProbeCacheCell = nullptr;
  // AR, AG, AB, BR, BG, BB, C.
  TVector4 SphericalHarmonics[7]{};
  // Matrix codes 1..28 (index = code) and 55 (index 0): 4x4, its 3x3, flags.
  std::array<TMatrix4x4, 29> DerivedMatrices{};
  std::array<bool, 29> DerivedMatrixValid{};

  TMatrix4x4 CameraMatrix = Matrix4x4Identity;
  bool LightProbeDirty = false;
  bool LightGridDirty = false;
  TVector3 LightPosition{0, 0, 0};
  TVector3 LightGridAmbientColor{1, 1, 1};
  TVector3 LightGridDiffuseColor{0, 0, 0};
  TVector3 LightGridDiffuseDirection{0, 0, 1};
  float ShadowMapSplitDepths[5]{};
  float ShadowMapDepthScales[4]{};
  float ShadowMapNears[4]{};
  float ShadowMapFars[4]{};
  TMatrix4x4 ShadowMapLightViews[4]{};
  TMatrix4x4 ShadowMapLightProjections[4]{};
  TMatrix4x4 ShadowMapMatrices[4]{};
  TVector4 Color{1, 1, 1, 1};
  TVector4 WorldColor{1, 1, 1, 1};
  TVector4 ColorFactor{1, 1, 1, 1};
  int64_t FrameStamp = 0;
  float FieldOfView = 90.0f;
  // Called after each stage of Render when set (profiling: a benchmark
  // finishes the GL work there and reads its clock). Empty in the game.
  std::function<void(TEngineRendererStage)> OnStageEnd;
  void StageEnd(TEngineRendererStage Stage) {
    if (OnStageEnd) OnStageEnd(Stage);
  }

private:
  // One full-screen pass of Material into Target (null: the window).
  void PostProcessPass(TFrameBufferObject* Target, int32_t X, int32_t Y, int32_t PassWidth, int32_t PassHeight,
                       TEngineMaterial* Material);
  // Empties the current batch's state (buffer, material, instance, ranges).
  void ClearCurrentBatch();
  // The buffer an item draws from, or null when its index is out of range.
  TEngineVertexBufferObject* ItemVertexBuffer(const TEngineRendererBatchItem& Item) const;
  TEngineRendererBatchItemSet* SetOf(const TEngineRendererBatchItem& Item);
  void AppendToSet(TEngineRendererBatchItemSet& Set, TEngineRendererBatchItem* Item);
  void EachBuffer(void (TFrameBufferObject::*Operation)());
};

// Split depths of the four cascades between near and far: s0 = near,
// s4 = far, s_i = 0.9925 near (far / near)^(i/4) + 0.0075 (i/4 + near)
// (far - near), in double.
void EngineShadowSplitDepths(float Near, float Far, float (&Splits)[5]);
