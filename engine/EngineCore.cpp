#include "engine/EngineCore.h"

TEngine::TEngine() {
  try {
    GLCapabilities = std::make_unique<TEngineGLCapabilities>();
    // Materials: created and loaded from "materials.mtl" here.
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
  // TrackMap, then Materials (with the shader and texture caches, after every
  // user of a material is gone).
  GLCapabilities.reset();
}

void TEngine::Upload() {
  GLCapabilities->Detect();
  // Materials (every material in use), then TrackMap.
  SkyBox->Upload();
  FullscreenQuad->Upload();
  Models->Upload();
  // Renderer, ParticleCore.
}

void TEngine::Unload() {
  // Materials, then TrackMap.
  SkyBox->Unload();
  FullscreenQuad->Unload();
  // ParticleCore.
  Models->Unload();
  // Renderer.
}
