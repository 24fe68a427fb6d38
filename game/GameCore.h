#pragma once
// The race: one race on the one track. It holds the engine with the track
// map, the ships (one per spawn plane, the player's on the last), the
// physics world's track object, the head-up display, the countdown sounds,
// the race clock and the camera. It advances the game in fixed steps of
// 1/60 s, interpolates what it draws between the last two steps, runs the
// countdown, keeps the race order, drives the chase and cockpit cameras and
// hands the renderer its inputs; on the mixing thread it plays the countdown
// sounds, lets every ship drive its engine sound and places the listener.
//
// The race clock advances by 1/60 in every fixed step and again by the frame
// time in every draw of the race screen, so it counts about two units a
// second: the countdown marks 2, 4, 6, 8 and 10 fall one second apart, the
// head-up display halves it for the times it shows.
//
// Threads: constructed on the loading thread (no GL call; the spawn rays and
// the ships' walkers run there); Upload, Unload, FixedUpdate, DrawFrame,
// Resize and the destructor on the main thread (GL context current once
// uploaded); UpdateAudio on the mixing thread under the mixer's and the
// framework game's locks. The threads share only the countdown flags
// (interlocked), each ship's audio ring, and the sound samples, which are
// played only on the mixing thread. The race must be freed outside the
// framework game's lock (see TGameMain::DeferFree): its destructor releases
// sounds under the mixer lock.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "math/VectorMath.h"

class TAudioSoundSample;
class TEngine;
class TEngineModel;
class TEnginePhysicsObject;
class TFontTTF;
class TGameHud;
class TGameMain;
class TGameShip;
class TSpriteBatch;

// The camera as drawn.
struct TGameCameraState {
  TMatrix4x4 Matrix = Matrix4x4Identity;  // look-at view matrix
  float FieldOfView = 0.0f;               // degrees
  TVector4 Tint{0, 0, 0, 0};              // multiplied into the world
};

namespace GameCore {

// The fixed step, 1/60 s.
constexpr double StepTime = 1.0 / 60.0;
// At most this much unconsumed time is kept: 15 steps a frame.
constexpr double MaxStepBacklog = 0.25;

class TGame {
public:
  // Sets up the race (loading thread). Raises Exception with a message that
  // names the file when the material library, the track or the ship model is
  // missing or cannot be decoded, or when the track has no spawn plane;
  // whatever was built is freed again. A countdown sound that cannot be
  // loaded is reported (ReportDamagedSound) and its word plays silently.
  // GameMain may be null (no font: the head-up display draws no text).
  explicit TGame(TGameMain* GameMain);
  ~TGame();
  TGame(const TGame&) = delete;
  TGame& operator=(const TGame&) = delete;

  void Upload();
  void Unload();
  // Runs the fixed steps the frame's DeltaTime allows, interpolates, and
  // lets the ships update their exhaust and send their audio states.
  void FixedUpdate(double DeltaTime);
  // Renders the frame into the viewport, then the head-up display.
  void DrawFrame(int32_t X, int32_t Y, int32_t Width, int32_t Height);
  void Resize(int32_t Width, int32_t Height);
  // Mixing thread: due countdown sounds, engine sounds, listener.
  void UpdateAudio();

  void StorePreviousState();
  void Interpolate(double Alpha);
  // RankedShips by descending race progress; positions and finishes.
  void UpdateRanking();
  static int32_t CompareRanking(const TGameShip* A, const TGameShip* B);
  // One fixed step of 1/60 s (FixedUpdate runs as many as the time allows).
  void Step();
  // The head-up display's virtual canvas for a viewport.
  static void HudCanvasSize(int32_t Width, int32_t Height, int32_t& CanvasWidth, int32_t& CanvasHeight);
  // The countdown text for an interpolated clock value; empty outside 2..12.
  static std::string CountdownText(double Clock);
  // Logs a problem with the network file once per race: as an error, or
  // only to the log when the file is missing.
  void ReportBrainProblem(const std::string& Problem, bool Missing);
  // Reports a sound file the race goes on without, once per file (through
  // the game object when there is one).
  void ReportDamagedSound(const std::string& File);

  std::unique_ptr<TEngine> Engine;
  TGameMain* GameMain;
  std::unique_ptr<TSpriteBatch> SpriteBatch;
  TFontTTF* Font = nullptr;  // the game object's, not owned
  // The countdown has reached "go"; ships take controls only from then on.
  bool Started = false;
  TEngineModel* ShipModel = nullptr;  // "ship2", freed with the race
  std::vector<TGameShip*> Ships;       // spawn-plane order, owned
  std::vector<TGameShip*> RankedShips; // race order, leader first
  TGameShip* PlayerShip = nullptr;     // the last of Ships
  std::unique_ptr<TGameHud> Hud;
  int32_t Laps = 3;
  int32_t ShipCount = 0;
  double PreviousRaceClock = 0.0;
  double RaceClock = 0.0;
  double InterpolatedRaceClock = 0.0;
  TVector3 SmoothedEye{}, SmoothedTarget{}, SmoothedUp{};
  TVector3 CameraEye{}, CameraTarget{}, CameraUp{};
  bool CameraValid = false;
  double StepAccumulator = 0.0;
  TGameCameraState PreviousView, CurrentView, InterpolatedView;
  int32_t LastCameraMode = -1;
  // "countdownready", "countdownthree", "countdowntwo", "countdownone",
  // "countdowngo"; null without a mixer.
  std::array<TAudioSoundSample*, 5> CountdownSounds{};
  // 0 pending, 1 due (set in a fixed step), 2 played (on the mixing thread).
  std::array<std::atomic<int32_t>, 5> CountdownFlags{};
  std::unique_ptr<TEnginePhysicsObject> TrackObject;

private:
  void Destroy();
  // Raises Exception naming "materials.mtl" and the first material asked for
  // that the library lacks, or the first shader file of a material in use
  // that is missing; logs each base drawn with a stand-in.
  void CheckMaterials();
  void UpdateCamera();
  void UpdateCountdown();
  bool BrainProblemReported = false;
};

}  // namespace GameCore
