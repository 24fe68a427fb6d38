#pragma once
// The engine object: the one object through which the race reaches the 3D
// engine and the physics. It creates, in a fixed order, every engine part
// that lives as long as a race, frees them in a fixed order, and forwards the
// whole-engine operations (upload, unload; loading a track and rendering a
// frame join them with the track map and the renderer). Every engine part
// reaches its siblings through the engine pointer it is given at
// construction.
//
// Lifecycle: constructed on the loading thread (no GL call) -> Upload on the
// main thread when the race screen is shown -> Unload / Upload any number of
// times -> destroyed on the main thread with the GL context current (the
// vertex buffers release their GL objects). The engine takes no lock and is
// not itself a graphics resource: the framework reaches its buffers directly
// around a display-mode change.
//
// The parts in their order (each owned): the GL capability record, the
// material library, the track map, the sky box, the full-screen quad, the
// model cache, the physics world, the renderer and the particle core. The
// parts that come with the track map, the models, the physics world, the
// renderer and the particles are added to the marked places as they land.
#include <memory>

#include "engine/EngineFullscreenQuad.h"
#include "engine/EngineGLCapabilities.h"
#include "engine/EngineMaterial.h"
#include "engine/EngineModel.h"
#include "engine/EngineParticles.h"
#include "engine/EngineRenderer.h"
#include "engine/EngineSkyBox.h"
#include "engine/EngineTrackMap.h"

class TStream;

class TEnginePhysics;

class TEngine {
public:
  // Creates the parts in order and loads the material library
  // "materials.mtl" from the assets; without it creation fails with
  // Exception("Material library \"materials.mtl\" not found"), and a syntax
  // error in it raises EMaterialSyntaxError. An exception from any step frees
  // the parts already made (in the destruction order) and reaches the caller.
  TEngine();
  // Frees the parts in the destruction order; GL context current.
  ~TEngine();
  TEngine(const TEngine&) = delete;
  TEngine& operator=(const TEngine&) = delete;

  // Main thread, GL context current. The capabilities come first: the vertex
  // buffers and the renderer read them while uploading.
  void Upload();
  // Main thread. The capability record is not touched.
  void Unload();
  // Loads the track (on the loading thread; the track creates its texture
  // materials in the library and prepares those it uses), then sorts and
  // links the library again, because the track has added materials. A load
  // failure leaves before the library is touched. Then the renderer is
  // prepared for the track. Frees Stream when FreeStream is set.
  void LoadTrackMap(TStream* Stream, bool FreeStream);
  // One frame into the window's viewport (pixels), through the renderer.
  void Render(int32_t X, int32_t Y, int32_t Width, int32_t Height);

  // Vendor, version and extensions of the current context; empty until
  // Upload.
  std::unique_ptr<TEngineGLCapabilities> GLCapabilities;
  // The material library, with the shader and texture caches materials load
  // through; sorted and linked after loading.
  std::unique_ptr<TEngineMaterials> Materials;
  // The track, empty until LoadTrackMap.
  std::unique_ptr<TEngineTrackMap> TrackMap;
  std::unique_ptr<TEngineSkyBox> SkyBox;
  std::unique_ptr<TEngineFullscreenQuad> FullscreenQuad;
  // The model cache.
  std::unique_ptr<TEngineModels> Models;
  // The physics world (physics/EnginePhysics.h).
  std::unique_ptr<TEnginePhysics> Physics;
  // The renderer, a graphics resource of its own.
  std::unique_ptr<TEngineRenderer> Renderer;
  // The shared particle billboard buffer.
  std::unique_ptr<TEngineParticleCore> ParticleCore;
  // Seconds of the race clock, written by the race before each frame and
  // read by the renderer.
  double GameTime = 0.0;

private:
  void Destroy();
};
