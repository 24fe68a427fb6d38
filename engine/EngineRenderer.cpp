// The renderer's life cycle, the frame and the post-processing passes.
#include "engine/EngineRenderer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

#include "engine/EngineCore.h"
#include "engine/EngineFullscreenQuad.h"
#include "engine/EngineGLCapabilities.h"
#include "engine/EngineMaterial.h"
#include "engine/EngineTrackMap.h"
#include "framework/OpenGLBinding.h"
#include "graphics/BrixFrameBuffer.h"

namespace {

// Full-screen buffers start small; Render gives them the viewport's size.
constexpr int32_t InitialScreenBufferSize = 128;

std::unique_ptr<TFrameBufferObject> MakeBuffer(int32_t Width, int32_t Height, bool Depth, bool SingleChannel) {
  return std::make_unique<TFrameBufferObject>(Width, Height, 1, Depth, false, false, false, GL_LINEAR, GL_LINEAR,
                                              GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, SingleChannel);
}

// The eight post-process materials in the order Prepare looks them up.
struct TPostProcessMaterial {
  const char* Name;
  TEngineMaterial* TEngineRenderer::*Field;
};
constexpr TPostProcessMaterial PostProcessMaterials[] = {
    {"antialiasing_fxaa", &TEngineRenderer::AntialiasingMaterial},
    {"glow_blur", &TEngineRenderer::GlowBlurMaterial},
    {"glow_blur_linear", &TEngineRenderer::GlowBlurLinearMaterial},
    {"depthoffield_downsample", &TEngineRenderer::DepthOfFieldDownsampleMaterial},
    {"depthoffield_blur", &TEngineRenderer::DepthOfFieldBlurMaterial},
    {"depthoffield_blur_linear", &TEngineRenderer::DepthOfFieldBlurLinearMaterial},
    {"combine_default", &TEngineRenderer::CombineMaterial},
    {"shadow_default", &TEngineRenderer::ShadowMaskMaterial},
};

// The material of a blur at Scale. A blur's taps lie at multiples of Scale
// texels from the centre of the texel it writes: at a whole scale on texel
// centres, where the material that reads texels directly gives what linear
// filtering would, for less work; at any other scale between texels, which
// the linear material filters. Chosen per pass, not per pixel: on a software
// renderer a branch in the shader costs both ways.
TEngineMaterial* BlurMaterial(float Scale, TEngineMaterial* Whole, TEngineMaterial* Linear) {
  return Scale == std::floor(Scale) ? Whole : Linear;
}

}  // namespace

void EngineShadowSplitDepths(float Near, float Far, float (&Splits)[5]) {
  const double n = Near, f = Far;
  Splits[0] = Near;
  Splits[4] = Far;
  for (int32_t i = 1; i < 4; ++i) {
    const double t = i / 4.0;
    // t is added to near in the linear part: the split rule the shadow
    // shaders were tuned with.
    Splits[i] = static_cast<float>(0.9925 * n * std::pow(f / n, t) + 0.0075 * (t + n) * (f - n));
  }
}

TEngineRendererBatchItem* TEngineRendererItemPool::Add() {
  if (size_t(Count) == Items.size()) Items.push_back(std::make_unique<TEngineRendererBatchItem>());
  TEngineRendererBatchItem* Item = Items[size_t(Count++)].get();
  *Item = TEngineRendererBatchItem();
  return Item;
}

// ---------------------------------------------------------------------------
// Life cycle

TEngineRenderer::TEngineRenderer(TEngine* Engine) : Engine(Engine) {
  DrawRangeList.resize(4096);
  DrawRangePointers.resize(4096);
  MergedOffsets.resize(4096);
  MergedCounts.resize(4096);
  SortBuckets.resize(11);
  State = std::make_unique<TEngineRendererState>(Engine, &StateChanges);
  SceneBuffer = MakeBuffer(InitialScreenBufferSize, InitialScreenBufferSize, true, false);
  AntialiasedBuffer = MakeBuffer(InitialScreenBufferSize, InitialScreenBufferSize, true, false);
  for (auto& Buffer : DepthOfFieldBuffers) Buffer = MakeBuffer(DepthOfFieldBufferWidth, DepthOfFieldBufferHeight, true, false);
  for (auto& Buffer : GlowBuffers) Buffer = MakeBuffer(GlowBufferWidth, GlowBufferHeight, true, false);
  GlowContext = std::make_unique<TEngineRendererContext>(this, erkGlow);
  WhiteBuffer = MakeBuffer(InitialScreenBufferSize, InitialScreenBufferSize, false, true);
  DepthBuffer = MakeBuffer(InitialScreenBufferSize, InitialScreenBufferSize, true, false);
  DepthContext = std::make_unique<TEngineRendererContext>(this, erkDepth);
  ShadowMapBuffer = MakeBuffer(ShadowMapWidth, ShadowMapHeight, true, false);
  ShadowMapContext = std::make_unique<TEngineRendererContext>(this, erkShadowMap);
  MainContext = std::make_unique<TEngineRendererContext>(this, erkMain);
}

TEngineRenderer::~TEngineRenderer() = default;

void TEngineRenderer::EachBuffer(void (TFrameBufferObject::*Operation)()) {
  TFrameBufferObject* const Buffers[] = {SceneBuffer.get(),         AntialiasedBuffer.get(),  DepthOfFieldBuffers[0].get(),
                                         DepthOfFieldBuffers[1].get(), GlowBuffers[0].get(), GlowBuffers[1].get(),
                                         WhiteBuffer.get(),         DepthBuffer.get(),        ShadowMapBuffer.get()};
  for (TFrameBufferObject* Buffer : Buffers) (Buffer->*Operation)();
}

void TEngineRenderer::Upload() {
  // Drivers of discrete graphics get the larger shadow map. A plain
  // substring test, as the vendor strings come.
  std::string Vendor = Engine->GLCapabilities->Vendor;
  std::transform(Vendor.begin(), Vendor.end(), Vendor.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  const bool Discrete = Vendor.find("nvidia") != std::string::npos || Vendor.find("amd") != std::string::npos ||
                        Vendor.find("ati") != std::string::npos;
  ShadowMapWidth = ShadowMapHeight = Discrete ? 2048 : 1024;
  ShadowMapBuffer->SetSize(ShadowMapWidth, ShadowMapHeight);
  State->ClearUniformCache();
  State->Reset();
  for (const TPostProcessMaterial& Entry : PostProcessMaterials)
    if (TEngineMaterial* Material = this->*Entry.Field) Material->Upload();
  EachBuffer(&TFrameBufferObject::Upload);
  State->ResetToDefaults();
  Uploaded = true;
}

void TEngineRenderer::Unload() {
  State->ClearUniformCache();
  State->Reset();
  for (const TPostProcessMaterial& Entry : PostProcessMaterials)
    if (TEngineMaterial* Material = this->*Entry.Field) Material->Unload();
  EachBuffer(&TFrameBufferObject::Unload);
  State->ResetToDefaults();
  Uploaded = false;
}

void TEngineRenderer::Prepare() {
  FrameStamp = 0;
  for (const TPostProcessMaterial& Entry : PostProcessMaterials) {
    TEngineMaterial* Material = Engine->Materials->FindNeeded(Entry.Name);
    if (Material) {
      Material->IncUseCount();
      Material->Prepare();
    }
    this->*Entry.Field = Material;
  }
  BuildTrackBatchItems();
  BuildBatchItemSets();
  BuildSkyBoxBatchItem();
  BuildLensFlareBatchItem();
  for (TEngineRendererContext* Context : {GlowContext.get(), DepthContext.get(), ShadowMapContext.get(), MainContext.get()})
    Context->PrepareLeaves();
}

void TEngineRenderer::ResetFrame() {
  ParticleBillboardsValid = false;
  ModelInstances.clear();
  ParticleSystems.clear();
  ModelInstanceBatchItems.Clear();
  ParticleSystemBatchItems.Clear();
}

void TEngineRenderer::AddModelInstance(TEngineModelInstance* Instance) {
  if (Instance) ModelInstances.push_back(Instance);
}

void TEngineRenderer::AddParticleSystem(TEngineParticleSystem* System) {
  if (System) ParticleSystems.push_back(System);
}

// ---------------------------------------------------------------------------
// The frame

void TEngineRenderer::Render(int32_t X, int32_t Y, int32_t ViewportWidth, int32_t ViewportHeight) {
  const int32_t W = std::max(X + ViewportWidth, Width), H = std::max(Y + ViewportHeight, Height);
  for (TFrameBufferObject* Buffer : {SceneBuffer.get(), AntialiasedBuffer.get(), WhiteBuffer.get(), DepthBuffer.get()})
    Buffer->SetSize(W, H);
  StateChanges = 0;
  LightProbeDirty = LightGridDirty = false;
  ParticleBillboardsValid = false;
  RenderingFrame = true;
  State->ResetToDefaults();

  MainContext->FieldOfView = FieldOfView;
  MainContext->ViewMatrix = CameraMatrix;
  MainContext->Render(X, Y, ViewportWidth, ViewportHeight, SceneBuffer.get());

  // Glow blur: across into the second buffer, down back into the first.
  TEngineMaterial* const GlowBlur = BlurMaterial(GlowBlurScale, GlowBlurMaterial, GlowBlurLinearMaterial);
  GlowPass = 0;
  PostProcessPass(GlowBuffers[1].get(), 0, 0, GlowBuffers[1]->Width, GlowBuffers[1]->Height, GlowBlur);
  GlowPass = 1;
  PostProcessPass(GlowBuffers[0].get(), 0, 0, GlowBuffers[0]->Width, GlowBuffers[0]->Height, GlowBlur);
  GlowPass = 0;
  StageEnd(ersGlowBlur);

  // Depth of field: the scene reduced into the first buffer, blurred across
  // into the second and down back into the first.
  TEngineMaterial* const DepthOfFieldBlur =
      BlurMaterial(DepthOfFieldBlurScale, DepthOfFieldBlurMaterial, DepthOfFieldBlurLinearMaterial);
  DepthOfFieldPass = -1;
  PostProcessPass(DepthOfFieldBuffers[0].get(), 0, 0, DepthOfFieldBuffers[0]->Width, DepthOfFieldBuffers[0]->Height,
                  DepthOfFieldDownsampleMaterial);
  DepthOfFieldPass = 0;
  PostProcessPass(DepthOfFieldBuffers[1].get(), 0, 0, DepthOfFieldBuffers[1]->Width, DepthOfFieldBuffers[1]->Height,
                  DepthOfFieldBlur);
  DepthOfFieldPass = 1;
  PostProcessPass(DepthOfFieldBuffers[0].get(), 0, 0, DepthOfFieldBuffers[0]->Width, DepthOfFieldBuffers[0]->Height,
                  DepthOfFieldBlur);
  DepthOfFieldPass = 0;
  StageEnd(ersDepthOfField);

  PostProcessPass(AntialiasedBuffer.get(), X, Y, ViewportWidth, ViewportHeight, AntialiasingMaterial);
  StageEnd(ersAntialiasing);
  PostProcessPass(nullptr, X, Y, ViewportWidth, ViewportHeight, CombineMaterial);
  StageEnd(ersCombine);

  // Leave GL as drawing after the frame (the head-up display) expects it:
  // no buffers, textures or program bound, depth and colour writes on, unit 0.
  State->UnbindVertexBuffer();
  State->UnbindTextures();
  State->BindShader(nullptr);
  State->ResetToDefaults();
  RenderingFrame = false;
  ResetFrame();
}

void TEngineRenderer::PostProcessPass(TFrameBufferObject* Target, int32_t X, int32_t Y, int32_t PassWidth,
                                      int32_t PassHeight, TEngineMaterial* Material) {
  State->UnbindVertexBuffer();
  State->UnbindTextures();
  State->BindShader(nullptr);
  if (Target) Target->Bind();
  glViewport(X, Y, PassWidth, PassHeight);
  State->SetColorMask(1, 1, 1, 1);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  NewCollection();
  ClearCurrentBatch();
  CurrentVertexBuffer = Engine->FullscreenQuad->VertexBuffer.get();
  CurrentMaterial = Material;
  ModelMatrix = ViewMatrix = ProjectionMatrix = Matrix4x4Identity;
  ClipPlaneNear = 0.1f;
  ClipPlaneFar = 4096.0f;
  if (Material) {
    DrawRangeList[0] = {0, CurrentVertexBuffer->IndexCount};
    DrawRangeCount = 1;
    DrawBatch();
  }
  DrawRangeCount = 0;
  if (Target) Target->Unbind();
}

void TEngineRenderer::ClearCurrentBatch() {
  CurrentItemKind = ebkNone;
  CurrentVertexBuffer = nullptr;
  CurrentMaterial = nullptr;
  CurrentLightMapIndex = -1;
  CurrentModelInstance = nullptr;
  CurrentParticleSystem = nullptr;
  DrawRangeCount = 0;
  LightProbeCacheCell = nullptr;
}
