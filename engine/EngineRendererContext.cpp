// The renderer's views: the main view (which renders the depth view, the
// shadow cascades and the shadow mask before itself, and the glow view
// after), the render-tree visibility walk and the shadow-cascade set-up.
#include <algorithm>

#include "engine/EngineCore.h"
#include "engine/EngineFullscreenQuad.h"
#include "engine/EngineModel.h"
#include "engine/EngineParticles.h"
#include "engine/EngineRenderer.h"
#include "engine/EngineTrackMap.h"
#include "framework/OpenGLBinding.h"
#include "graphics/BrixFrameBuffer.h"

TEngineRendererContext::TEngineRendererContext(TEngineRenderer* Renderer, int32_t Kind)
    : Renderer(Renderer), Kind(Kind), Engine(Renderer->Engine) {}

// Clears last frame's leaves and reserves room for every leaf of the track's tree; a negative leaf
// count reserves nothing.
void TEngineRendererContext::PrepareLeaves() {
  VisibleLeaves.clear();
  VisibleLeaves.reserve(size_t(std::max(Engine->TrackMap->AABBTreeLeafCount, 0)));
}

// The first box after a reset replaces VisibleBounds outright rather than being combined with
// stale bounds. RenderMain clears VisibleBoundsEmpty at the start of each frame.
void TEngineRendererContext::GrowVisibleBounds(const TAABB& Box) {
  VisibleBounds = VisibleBoundsEmpty ? Box : AABBCombine(VisibleBounds, Box);
  VisibleBoundsEmpty = false;
}

// FlagBit selects which render flag the instance must carry: the views pass 0 and the shadow
// cascades pass 1. The sphere test uses no extra margin, and an instance without a model is never
// visible.
bool TEngineRendererContext::InstanceVisible(const TEngineModelInstance& Instance, int32_t FlagBit) const {
  return Instance.Model && (Instance.RenderFlags & (1 << FlagBit)) != 0 &&
         Frustum.TestSphere(Instance.BoundingSphere, 0.0f) != 0;
}

bool TEngineRendererContext::ParticleSystemVisible(const TEngineParticleSystem& System) const {
  return Frustum.TestBox(System.Bounds) != 0;
}

// ---------------------------------------------------------------------------
// Visibility

void TEngineRendererContext::CollectVisibleLeaves() {
  // Walks the track's AABB tree depth first from node 0, carrying a frustum mask per path. Each
  // leaf reached is kept only if the track says it is visible from the camera's leaf, which
  // RenderMain finds before calling this.
  VisibleLeaves.clear();
  const TEngineTrackMap& Track = *Engine->TrackMap;
  const int32_t NodeCount = int32_t(Track.AABBTreeNodes.size());
  if (NodeCount == 0) return;
  // Pending (node, mask) pairs. The stack grows as deep trees need; the
  // loader refuses trees in which a node is reached twice, so the walk ends.
  WalkStack.clear();
  // Entries go on as pairs, node then mask, so the pops below take the mask first and the node
  // second; changing one order without the other mixes them up.
  WalkStack.push_back(0);
  WalkStack.push_back(EngineFrustumMaskAll);
  while (!WalkStack.empty()) {
    int32_t Mask = WalkStack.back();
    WalkStack.pop_back();
    int32_t Node = WalkStack.back();
    WalkStack.pop_back();
    // The inner loop follows one path down without touching the stack. An index outside the node
    // array ends the path, so a child of -1 stops it.
    while (Node >= 0 && Node < NodeCount) {
      const TEngineTrackMapAABBTreeNode& Entry = Track.AABBTreeNodes[size_t(Node)];
      // The box is tested only while Mask is negative, and a zero result culls this node together
      // with its whole subtree.
      if (Mask < 0 && Frustum.TestBoxMasked(Entry.Bounds, Mask) == 0) break;
      // A node that names a leaf index is treated as a leaf: the path ends here whether or not the
      // leaf is visible.
      if (Entry.LeafIndex >= 0) {
        if (Track.IsLeafVisible(LeafIndex, Entry.LeafIndex)) {
          // Visible leaf bounds feed VisibleBounds, which SetupShadowCascades later intersects
          // with the cascades.
          GrowVisibleBounds(Entry.Bounds);
          VisibleLeaves.push_back(Entry.LeafIndex);
        }
        break;
      }
      // Child 0 is followed at once and child 1, if present, waits on the stack with the same
      // mask; with only child 1 present, that child is followed directly.
      if (Entry.Children[0] >= 0) {
        if (Entry.Children[1] >= 0) {
          WalkStack.push_back(Entry.Children[1]);
          WalkStack.push_back(Mask);
        }
        Node = Entry.Children[0];
      } else {
        Node = Entry.Children[1];
      }
    }
  }
}

void TEngineRendererContext::AddLeafItems(int32_t Leaf) {
  // Leaves outside the renderer's leaf table add nothing. Each set's indices name entries of
  // TrackBatchItems, which are appended to the current collection.
  if (Leaf < 0 || size_t(Leaf) >= Renderer->LeafBatchItems.size()) return;
  for (const TEngineRendererLeafBatchItemSet& Set : Renderer->LeafBatchItems[size_t(Leaf)].Sets)
    for (const int32_t Index : Set.Indices) Renderer->AddItem(&Renderer->TrackBatchItems[size_t(Index)]);
}

// ---------------------------------------------------------------------------
// Shadow cascades

void TEngineRendererContext::SetupShadowCascades() {
  // Needs VisibleBounds from this frame's visibility walk and the shadow context's LightDirection,
  // so RenderMain calls it only after both are set.
  TEngineRenderer& R = *Renderer;
  const TEngineTrackMap& Track = *Engine->TrackMap;
  // Splits the near-to-far range into the cascade depths; entries 0 to 4 are read below, one pair
  // per cascade.
  EngineShadowSplitDepths(ClipPlaneNear, ClipPlaneFar, R.ShadowMapSplitDepths);
  const TAABB Visible = AABBIntersection(VisibleBounds, Track.VIAABoundingBox);
  for (int32_t j = 0; j < 4; ++j) {
    // Corners are scaled by split depth over far distance. With far 400 and splits 10 and 40,
    // cascade 1 scales corners 0–3 by 0.025 and corners 4–7 by 0.1.
    const float NearScale = R.ShadowMapSplitDepths[j] / ClipPlaneFar;
    const float FarScale = R.ShadowMapSplitDepths[j + 1] / ClipPlaneFar;
    for (int32_t k = 0; k < 4; ++k) {
      CascadeViewPoints[k] = Vector3Scale(Frustum.ViewCorners[k], NearScale);
      CascadeViewPoints[k + 4] = Vector3Scale(Frustum.ViewCorners[k + 4], FarScale);
    }
    for (int32_t k = 0; k < 8; ++k) {
      // The eight view-space corners go to world space, and CascadeBounds is seeded from the first
      // corner so that it never keeps a previous cascade's box.
      CascadePoints[k] = Vector3TransformMatrix4x4(CascadeViewPoints[k], InverseViewMatrix);
      CascadeBounds = k == 0 ? TAABB{CascadePoints[0], CascadePoints[0]} : AABBAddPoint(CascadeBounds, CascadePoints[k]);
    }
    // Crop the cascade to where shadow casters are: nothing else can darken it.
    bool AnyCaster = false;
    // Replaced by the first caster's box. If no instance casts into this cascade, the crop falls
    // back to the whole cascade box.
    TAABB Casters = CascadeBounds;
    for (TEngineModelInstance* Instance : R.ModelInstances) {
      // Bit 1 (value 2) is the same flag RenderShadowCascade draws with, so only instances that
      // will be drawn into the map widen the crop.
      if (!Instance->Model || !(Instance->RenderFlags & 2) || !AABBIntersect(Instance->BoundingBox, CascadeBounds))
        continue;
      Casters = AnyCaster ? AABBCombine(Casters, Instance->BoundingBox) : Instance->BoundingBox;
      AnyCaster = true;
    }
    // Crops the cascade to its casters and to the part of the visible region inside the track's
    // VIA bounds.
    const TAABB Box = AABBIntersection(AABBIntersection(Casters, CascadeBounds), Visible);
    // Fills cascade j's light view, projection, depth scale, near and far values from the eight
    // corners and the single crop box.
    ShadowMapCrop(R.ShadowMapLightViews[j], R.ShadowMapLightProjections[j], ViewMatrix, ProjectionMatrix,
                  R.ShadowMapContext->LightDirection, CascadePoints, 8, &Box, 1, R.ShadowMapDepthScales[j],
                  R.ShadowMapNears[j], R.ShadowMapFars[j]);
    // Uses the same multiply order, view then projection, as ViewProjectionMatrix.
    R.ShadowMapMatrices[j] = Matrix4x4Multiply(R.ShadowMapLightViews[j], R.ShadowMapLightProjections[j]);
  }
}

// ---------------------------------------------------------------------------
// Rendering the views

void TEngineRendererContext::Render(int32_t X, int32_t Y, int32_t Width, int32_t Height, TFrameBufferObject* Target) {
  // Every kind other than main and shadow map renders as a copy of the main view, so the main
  // context must have set up its camera earlier in the frame.
  switch (Kind) {
    case erkMain:
      RenderMain(X, Y, Width, Height, Target);
      break;
    case erkShadowMap:
      RenderShadowCascade(X, Y, Width, Height);
      break;
    default:
      RenderCopiedView(X, Y, Width, Height, Target);
      break;
  }
}

void TEngineRendererContext::RenderMain(int32_t X, int32_t Y, int32_t Width, int32_t Height,
                                        TFrameBufferObject* Target) {
  TEngineRenderer& R = *Renderer;
  TEngineTrackMap& Track = *Engine->TrackMap;
  VisibleBounds = {};
  VisibleBoundsEmpty = true;
  InverseViewMatrix = Matrix4x4InverseOrCopy(ViewMatrix);
  // The camera position is the translation held in elements 12 to 14 of the inverse view matrix.
  CameraPosition = {InverseViewMatrix[12], InverseViewMatrix[13], InverseViewMatrix[14]};
  LeafIndex = Track.FindLeaf(CameraPosition);
  ClipPlaneNear = 0.1f;
  // The far plane comes from the camera leaf's view distance, so it changes as the camera moves
  // between leaves.
  ClipPlaneFar = Track.LeafViewDistance(LeafIndex);
  ProjectionMatrix = Matrix4x4Identity;
  // A zero height falls back to an aspect of 1 instead of dividing by zero.
  Matrix4x4Perspective(ProjectionMatrix, FieldOfView, Height > 0 ? float(Width) / float(Height) : 1.0f, ClipPlaneNear,
                       ClipPlaneFar);
  ViewProjectionMatrix = Matrix4x4Multiply(ViewMatrix, ProjectionMatrix);
  Frustum.Update(ViewMatrix, ProjectionMatrix);
  // The frustum must be updated first, because the walk tests boxes against it.
  CollectVisibleLeaves();
  for (TEngineModelInstance* Instance : R.ModelInstances)
    if (InstanceVisible(*Instance, 0)) GrowVisibleBounds(Instance->BoundingBox);
  for (TEngineParticleSystem* System : R.ParticleSystems)
    if (ParticleSystemVisible(*System)) GrowVisibleBounds(System->Bounds);
  R.StageEnd(ersVisibility);

  // The depth view, at the same viewport.
  R.DepthContext->ViewMatrix = ViewMatrix;
  R.DepthContext->FieldOfView = FieldOfView;
  // The depth view renders as a copied view: it takes its matrices and the visible leaves just
  // collected from the main context.
  R.DepthContext->Render(X, Y, Width, Height, R.DepthBuffer.get());
  R.StageEnd(ersDepthView);

  // The sun's camera: from outside the track's bounding sphere along the
  // light.
  TEngineRendererContext& Shadow = *R.ShadowMapContext;
  // The light looks opposite to the sun position and sits one bounding radius out toward the sun.
  // For a sun at (0,10,0) and radius 50, the direction is (0,-1,0) and the position (0,50,0).
  Shadow.LightDirection = Vector3Normalize(Vector3Neg(Track.SunPosition));
  Shadow.LightPosition = Vector3Scale(Shadow.LightDirection, -Track.BoundingSphere.Radius);
  SetupShadowCascades();

  // The four cascades, one quadrant each: 0 lower left, 1 lower right,
  // 2 upper left, 3 upper right.
  R.ShadowMapBuffer->Bind();
  // The whole atlas is cleared once, to white colour and depth 1, because the cascade draws below
  // never clear.
  glViewport(0, 0, R.ShadowMapBuffer->Width, R.ShadowMapBuffer->Height);
  R.State->SetDepthMask(1);
  R.State->SetColorMask(1, 1, 1, 1);
  glClearColor(1, 1, 1, 1);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // Cascade k goes at x = HalfWidth·(k%2) and y = HalfHeight·(k/2); for k = 3 that is (HalfWidth,
  // HalfHeight), the upper-right quadrant.
  const int32_t HalfWidth = R.ShadowMapBuffer->Width / 2, HalfHeight = R.ShadowMapBuffer->Height / 2;
  for (int32_t k = 0; k < 4; ++k) {
    Shadow.LightView = Shadow.ViewMatrix = R.ShadowMapLightViews[k];
    Shadow.LightProjection = Shadow.ProjectionMatrix = R.ShadowMapLightProjections[k];
    Shadow.ShadowMapMatrix = R.ShadowMapMatrices[k];
    Shadow.CascadeNear = R.ShadowMapNears[k];
    Shadow.CascadeFar = R.ShadowMapFars[k];
    // A null target makes the cascade draw into the shadow buffer bound above, and the shadow-map
    // kind skips clearing so the other quadrants survive.
    Shadow.Render(HalfWidth * (k % 2), HalfHeight * ((k / 2) % 2), HalfWidth, HalfHeight, nullptr);
  }
  R.ShadowMapBuffer->Unbind();
  R.State->UnbindVertexBuffer();
  R.State->UnbindTextures();
  R.State->BindShader(nullptr);
  R.StageEnd(ersShadowMap);

  // The screen-space shadow mask, drawn as this view.
  R.WhiteBuffer->Bind();
  glViewport(X, Y, Width, Height);
  R.State->SetColorMask(1, 1, 1, 1);
  glClearColor(1, 1, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  if (R.ShadowMaskMaterial) {
    // Sets up the renderer by hand for one full-screen quad batch, so DrawBatch's matrices and
    // clip values come from this view.
    R.CurrentContext = this;
    R.NewCollection();
    R.CurrentItemKind = ebkScreenQuad;
    R.CurrentVertexBuffer = Engine->FullscreenQuad->VertexBuffer.get();
    R.CurrentMaterial = R.ShadowMaskMaterial;
    R.CurrentLightMapIndex = -1;
    R.CurrentModelInstance = nullptr;
    R.CurrentParticleSystem = nullptr;
    R.LightProbeCacheCell = nullptr;
    R.ModelMatrix = Matrix4x4Identity;
    R.ViewMatrix = ViewMatrix;
    R.ProjectionMatrix = ProjectionMatrix;
    R.ClipPlaneNear = ClipPlaneNear;
    R.ClipPlaneFar = ClipPlaneFar;
    // A single range covers every index of the quad; the count is reset afterwards so the range is
    // not left for the next batch.
    R.DrawRangeList[0] = {0, R.CurrentVertexBuffer->IndexCount};
    R.DrawRangeCount = 1;
    R.DrawBatch();
    R.DrawRangeCount = 0;
  }
  R.WhiteBuffer->Unbind();
  R.StageEnd(ersShadowMask);

  // The main view.
  R.NewCollection();
  for (const int32_t Leaf : VisibleLeaves) AddLeafItems(Leaf);
  for (TEngineModelInstance* Instance : R.ModelInstances)
    if (InstanceVisible(*Instance, 0)) R.AddModelInstanceItems(Instance);
  for (TEngineParticleSystem* System : R.ParticleSystems)
    if (ParticleSystemVisible(*System)) R.AddParticleSystemItem(System);
  if (Track.SkyBoxMaterial) R.AddItem(&R.SkyBoxBatchItem);
  if (Track.LensFlareMaterial) R.AddItem(&R.LensFlareBatchItem);
  // The main kind clears to transparent black before drawing.
  DrawCollection(X, Y, Width, Height, Target);
  R.StageEnd(ersMainView);

  // The glow view into the first glow buffer.
  R.GlowContext->ViewMatrix = ViewMatrix;
  R.GlowContext->FieldOfView = FieldOfView;
  // The glow view fills the first glow buffer at that buffer's own size, not at this view's
  // viewport.
  R.GlowContext->Render(0, 0, R.GlowBuffers[0]->Width, R.GlowBuffers[0]->Height, R.GlowBuffers[0].get());
  R.StageEnd(ersGlowView);
}

// Copies only the camera and projection state. The frustum, FieldOfView and visible leaves are not
// copied, so callers rebuild the frustum themselves.
void TEngineRendererContext::CopyFromMain(const TEngineRendererContext& Main) {
  ViewMatrix = Main.ViewMatrix;
  InverseViewMatrix = Main.InverseViewMatrix;
  CameraPosition = Main.CameraPosition;
  LeafIndex = Main.LeafIndex;
  ClipPlaneNear = Main.ClipPlaneNear;
  ClipPlaneFar = Main.ClipPlaneFar;
  ProjectionMatrix = Main.ProjectionMatrix;
  ViewProjectionMatrix = Main.ViewProjectionMatrix;
}

void TEngineRendererContext::RenderCopiedView(int32_t X, int32_t Y, int32_t Width, int32_t Height,
                                              TFrameBufferObject* Target) {
  TEngineRenderer& R = *Renderer;
  const TEngineRendererContext& Main = *R.MainContext;
  CopyFromMain(Main);
  Frustum.Update(ViewMatrix, ProjectionMatrix);
  R.NewCollection();
  // Reuses the main view's leaves instead of walking the tree again. Instances and particle
  // systems are retested against this view's frustum.
  for (const int32_t Leaf : Main.VisibleLeaves) AddLeafItems(Leaf);
  for (TEngineModelInstance* Instance : R.ModelInstances)
    if (InstanceVisible(*Instance, 0)) R.AddModelInstanceItems(Instance);
  for (TEngineParticleSystem* System : R.ParticleSystems)
    if (ParticleSystemVisible(*System)) R.AddParticleSystemItem(System);
  const TEngineTrackMap& Track = *Engine->TrackMap;
  if (Track.SkyBoxMaterial) R.AddItem(&R.SkyBoxBatchItem);
  if (Track.LensFlareMaterial) R.AddItem(&R.LensFlareBatchItem);
  DrawCollection(X, Y, Width, Height, Target);
}

void TEngineRendererContext::RenderShadowCascade(int32_t X, int32_t Y, int32_t Width, int32_t Height) {
  TEngineRenderer& R = *Renderer;
  // The light's position stands in for the camera, and LeafIndex -1 means no track leaf. The view
  // and projection come from RenderMain's cascade loop.
  CameraPosition = LightPosition;
  LeafIndex = -1;
  ViewProjectionMatrix = Matrix4x4Multiply(ViewMatrix, ProjectionMatrix);
  Frustum.Update(ViewMatrix, ProjectionMatrix);
  R.NewCollection();
  // Only instances flagged with bit 1 go in; a cascade draws no track leaves, particles or sky.
  for (TEngineModelInstance* Instance : R.ModelInstances)
    if (InstanceVisible(*Instance, 1)) R.AddModelInstanceItems(Instance);
  DrawCollection(X, Y, Width, Height, nullptr);
}

void TEngineRendererContext::DrawCollection(int32_t X, int32_t Y, int32_t Width, int32_t Height,
                                            TFrameBufferObject* Target) {
  TEngineRenderer& R = *Renderer;
  // The collection is finished and sorted before any binding, because sorting uses this view's
  // view-projection.
  R.FinishCollection();
  R.SortCollection(ViewProjectionMatrix);
  R.State->UnbindVertexBuffer();
  R.State->UnbindTextures();
  R.State->BindShader(nullptr);
  if (Target) Target->Bind();
  glViewport(X, Y, Width, Height);
  // Shadow cascades keep what is already in the buffer, so only the other kinds clear.
  if (Kind != erkShadowMap) {
    // The depth view clears to white: "far away, nothing drawn".
    if (Kind == erkDepth)
      glClearColor(1, 1, 1, 1);
    else
      glClearColor(0, 0, 0, 0);
    R.State->SetDepthMask(1);
    R.State->SetColorMask(1, 1, 1, 1);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }
  // Items draw with this context and the viewport size, not the size of the target.
  R.DrawItems(*this, Width, Height);
  if (Target) Target->Unbind();
}
