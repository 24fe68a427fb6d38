#pragma once
// A race scene without a race: the built track with ships standing on it,
// their exhausts running, drawn through the engine's whole pipeline from a
// chosen camera into an image. The frame tool, the renderer's golden-image
// tests and the frame benchmark all use it.
//
// The scene owns its own SDL window and OpenGL context (run it under Xvfb or
// any display), a graphics service, the assets service over an assets
// folder (the build's "assets"), the engine with "moon_track.trk", the model
// "ship2" and its instances.
//
// Ships: one on each starting place of the grid, plus one just ahead of
// each named camera's view point so that every named view shows a ship.
// Each ship hovers over the ground found by a ray cast and runs an exhaust
// of glowing particles, simulated for a second of fixed steps so the trails
// are full. Everything is deterministic: the same arguments draw the same
// frame.
//
// Named cameras (from the track's own data, so they follow the content):
//   "grid"   behind and above the starting grid, looking down the track;
//   "midlap" a chase view half a lap on, behind its ship;
//   "tunnel" a chase view inside the tunnel (the stretch of path whose
//            ceiling a ray straight up meets), behind its ship.
// Places along the path are taken in the middle of the road, between the
// walls: the path is a racing line, near one wall in the bends.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "math/VectorMath.h"

class TEngine;
class TEngineModelInstance;
class TEngineTrackMap;
class TEngineParticleSystem;
class TGraphics;
class TAssets;
struct SDL_Window;

struct TFrameCamera {
  TVector3 Eye{0, 0, 0};
  TVector3 Target{0, 0, -1};
  float FieldOfView = 75.0f;
};

// RGBA8, row 0 at the top.
struct TFrameImage {
  int32_t Width = 0, Height = 0;
  std::vector<uint8_t> Pixels;
  const uint8_t* At(int32_t X, int32_t Y) const { return &Pixels[(size_t(Y) * size_t(Width) + size_t(X)) * 4]; }
  uint8_t* At(int32_t X, int32_t Y) { return &Pixels[(size_t(Y) * size_t(Width) + size_t(X)) * 4]; }
};

class TFrameScene {
public:
  // Opens the window and context at Width x Height, loads everything from
  // AssetsFolder and uploads it. Raises Exception on any failure.
  TFrameScene(int32_t Width, int32_t Height, const std::string& AssetsFolder);
  ~TFrameScene();
  TFrameScene(const TFrameScene&) = delete;
  TFrameScene& operator=(const TFrameScene&) = delete;

  // The camera of a name listed above; false for an unknown name.
  bool NamedCamera(const std::string& Name, TFrameCamera& Camera) const;
  static const std::vector<std::string>& CameraNames();

  // Submits the ships and their exhausts and renders one frame into the
  // window's back buffer.
  void Render(const TFrameCamera& Camera);
  // The window's back buffer after Render.
  TFrameImage ReadFrame() const;
  // The first colour texture of a render target as an image (row 0 at the
  // top); single-channel targets come back grey.
  static TFrameImage ReadTarget(uint32_t Texture, int32_t Width, int32_t Height);

  // Unloads and uploads every graphics resource, as a display-mode change does.
  void ReloadGraphics();
  // A new window size: the renderer's screen size follows, as the race does
  // on a resize.
  void Resize(int32_t Width, int32_t Height);

  int32_t Width, Height;
  std::unique_ptr<TEngine> Engine;
  std::vector<TEngineModelInstance*> Ships;
  std::vector<TEngineParticleSystem*> Exhausts;

private:
  void PlaceShips();
  // A ship hovering over the ground below Position, nose along Forward;
  // false when no ground is found.
  bool AddShip(const TVector3& Position, const TVector3& Forward);
  void RunExhausts();
  // The path point at a lap fraction, and the direction of travel there.
  bool PathAt(float Fraction, TVector3& Position, TVector3& Forward) const;
  // A place inside the tunnel (path point with a ceiling above); false when
  // the track has none.
  bool TunnelPlace(TVector3& Position, TVector3& Forward) const;
  // A chase camera behind Position looking along Forward.
  static TFrameCamera ChaseCamera(const TVector3& Position, const TVector3& Forward, float Back, float Up);

  SDL_Window* Window = nullptr;
  void* Context = nullptr;
  std::unique_ptr<TGraphics> GraphicsService;
  std::unique_ptr<TAssets> AssetsService;
  TGraphics* SavedGraphics = nullptr;
  TAssets* SavedAssets = nullptr;
};

// Writes an image as an 8-bit RGBA PNG; raises Exception on failure.
void WriteFramePNG(const std::string& Path, const TFrameImage& Image);
// Reads an 8-bit RGB or RGBA PNG; raises Exception on failure.
TFrameImage ReadFramePNG(const std::string& Path);
// The image reduced by an integer factor (box average per channel).
TFrameImage DownscaleFrame(const TFrameImage& Image, int32_t Factor);

// The middle of the road at a place on or over it, heading along Along:
// halfway between the walls, across the banked road (the ground's normal
// found straight down). Position itself where no ground or no wall on
// either side is found.
TVector3 FrameRoadMiddle(TEngineTrackMap& Track, const TVector3& Position, const TVector3& Along);
