#include "engine/EngineCore.h"

#include "framework/Brix.h"
#include "framework/BrixStream.h"
#include "physics/EnginePhysics.h"

TEngine::TEngine() {
  try {
    GLCapabilities = std::make_unique<TEngineGLCapabilities>();
    Materials = std::make_unique<TEngineMaterials>();
    std::unique_ptr<TStream> Library = Assets ? Assets->GetAssetStream("materials.mtl") : nullptr;
    if (!Library) throw Exception("Material library \"materials.mtl\" not found");
    Materials->LoadFromStream(Library.release(), true);
    // No material is in use yet, so preparing does no work here; sorting and
    // linking give every material its index and its linked materials.
    Materials->PrepareAll();
    Materials->SortBySortKey();
    Materials->Link();
    TrackMap = std::make_unique<TEngineTrackMap>(this);
    SkyBox = std::make_unique<TEngineSkyBox>(this);
    FullscreenQuad = std::make_unique<TEngineFullscreenQuad>(this);
    Models = std::make_unique<TEngineModels>(this);
    Physics = std::make_unique<TEnginePhysics>(this);
    Renderer = std::make_unique<TEngineRenderer>(this);
    ParticleCore = std::make_unique<TEngineParticleCore>(this);
    GameTime = 0.0;
  } catch (...) {
    Destroy();
    throw;
  }
}

TEngine::~TEngine() { Destroy(); }

void TEngine::Destroy() {
  // The renderer, the physics world and the particle core go first, in this
  // order, then the models: the physics world before the track map and the
  // models whose geometry its collision objects use.
  Renderer.reset();
  Physics.reset();
  ParticleCore.reset();
  Models.reset();
  FullscreenQuad.reset();
  SkyBox.reset();
  // The track map, then the materials (with the shader and texture caches,
  // after every user of a material is gone).
  TrackMap.reset();
  Materials.reset();
  GLCapabilities.reset();
}

void TEngine::Upload() {
  GLCapabilities->Detect();
  Materials->UploadAll();
  TrackMap->Upload();
  SkyBox->Upload();
  FullscreenQuad->Upload();
  Models->Upload();
  Renderer->Upload();
  ParticleCore->Upload();
}

void TEngine::Unload() {
  Materials->UnloadAll();
  TrackMap->Unload();
  SkyBox->Unload();
  FullscreenQuad->Unload();
  ParticleCore->Unload();
  Models->Unload();
  Renderer->Unload();
}

void TEngine::LoadTrackMap(TStream* Stream, bool FreeStream) {
  TrackMap->LoadFromStream(Stream, FreeStream);
  Materials->SortBySortKey();
  Materials->Link();
  // The renderer takes its own materials into use and builds its batches
  // for the new track.
  Renderer->Prepare();
}

void TEngine::Render(int32_t X, int32_t Y, int32_t Width, int32_t Height) { Renderer->Render(X, Y, Width, Height); }
