#include "engine/EngineCore.h"

#include "framework/Brix.h"
#include "framework/BrixStream.h"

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
    // TrackMap: created here.
    SkyBox = std::make_unique<TEngineSkyBox>(this);
    FullscreenQuad = std::make_unique<TEngineFullscreenQuad>(this);
    Models = std::make_unique<TEngineModels>(this);
    // Physics, Renderer, ParticleCore: created here, in this order.
    GameTime = 0.0;
  } catch (...) {
    Destroy();
    throw;
  }
}

TEngine::~TEngine() { Destroy(); }

void TEngine::Destroy() {
  // Renderer, Physics and ParticleCore go first, in this order, then the
  // models: the physics world before the track map and the models whose
  // geometry its collision objects use.
  Models.reset();
  FullscreenQuad.reset();
  SkyBox.reset();
  // TrackMap, then the materials (with the shader and texture caches, after
  // every user of a material is gone).
  Materials.reset();
  GLCapabilities.reset();
}

void TEngine::Upload() {
  GLCapabilities->Detect();
  Materials->UploadAll();
  // TrackMap.
  SkyBox->Upload();
  FullscreenQuad->Upload();
  Models->Upload();
  // Renderer, ParticleCore.
}

void TEngine::Unload() {
  Materials->UnloadAll();
  // TrackMap.
  SkyBox->Unload();
  FullscreenQuad->Unload();
  // ParticleCore.
  Models->Unload();
  // Renderer.
}
