#include "game/GameCore.h"

#include <algorithm>
#include <cmath>

#include "audio/BrixAudio.h"
#include "engine/EngineCore.h"
#include "engine/EngineMaterial.h"
#include "engine/EngineModel.h"
#include "engine/EngineTrackPath.h"
#include "framework/Brix.h"
#include "framework/BrixRingBuffer.h"
#include "framework/BrixStream.h"
#include "framework/Exception.h"
#include "framework/OpenGLBinding.h"
#include "framework/SortUtils.h"
#include "game/GameHud.h"
#include "game/GameMain.h"
#include "game/GameShip.h"
#include "game/GameShipMath.h"
#include "graphics/BrixFontTTF.h"
#include "graphics/BrixSpriteBatch.h"
#include "physics/EnginePhysics.h"

namespace GameCore {

namespace {

// 1 - e^(-10/60), 1 - e^(-20/60) and 1 - e^(-5/60): smoothing at 10, 20 and 5
// per second over one fixed step.
constexpr double Smooth10 = 0.15351827510938593;
constexpr double Smooth20 = 0.28346868942621073;
constexpr double Smooth5 = 0.07995558537067675;

struct TCountdownSound {
  const char* File;
  const char* Name;
};
constexpr TCountdownSound CountdownSoundFiles[5] = {
    {"countdownready.wav", "countdownready"}, {"countdownthree.wav", "countdownthree"},
    {"countdowntwo.wav", "countdowntwo"},     {"countdownone.wav", "countdownone"},
    {"countdowngo.wav", "countdowngo"},
};

std::unique_ptr<TStream> OpenAsset(const std::string& Name) {
  return Assets ? Assets->GetAssetStream(Name) : nullptr;
}

// Runs Load, which reads the asset File; an error it raises comes back as an
// Exception whose message names the file (the engine's loaders know only
// their stream).
template <class TLoad> void LoadNamed(const std::string& File, TLoad&& Load) {
  try {
    Load();
  } catch (const std::exception& Error) {
    const std::string Message = FileErrorMessage(File, Error.what());
    if (Message == Error.what()) throw;
    throw Exception(Message);
  }
}

}  // namespace

TGame::TGame(TGameMain* GameMain_) : GameMain(GameMain_) {
  for (std::atomic<int32_t>& Flag : CountdownFlags) Flag = 0;
  try {
    Font = GameMain ? GameMain->Font.get() : nullptr;
    // The engine reads the material library.
    LoadNamed("materials.mtl", [&] { Engine = std::make_unique<TEngine>(); });
    SpriteBatch = std::make_unique<TSpriteBatch>(1280, 720);
    Hud = std::make_unique<TGameHud>(this);

    LoadNamed("moon_track.trk", [&] {
      std::unique_ptr<TStream> Track = OpenAsset("moon_track.trk");
      if (!Track) throw Exception("file not found");
      Engine->LoadTrackMap(Track.release(), true);
    });

    TEnginePhysics& World = *Engine->Physics;
    World.BroadPhase = pbpAABBTrees;
    World.MaximumAngularSpeed = 0.0f;
    World.Gravity = TVector3{0.0f, 0.0f, 0.0f};

    Started = false;
    LoadNamed("ship2.mdl", [&] {
      ShipModel = Engine->Models->Load("ship2");
      if (!ShipModel) throw Exception("file not found");
    });

    if (Audio) {
      std::lock_guard<std::recursive_mutex> Guard(Audio->CriticalSection);
      Audio->SpatialMode = 1;
    }
    for (size_t i = 0; i < CountdownSounds.size(); i++) {
      if (!Audio) break;
      CountdownSounds[i] =
          Audio->SoundSamples->Load(CountdownSoundFiles[i].Name, OpenAsset(CountdownSoundFiles[i].File), 1, 1);
      // The audio hook skips a missing word; the text still counts down.
      if (!CountdownSounds[i]) ReportDamagedSound(CountdownSoundFiles[i].File);
    }
    LastCameraMode = -1;

    Laps = 3;
    TEngineTrackMap& TrackMap = *Engine->TrackMap;
    ShipCount = TrackMap.SpawnPlaneCount;
    if (ShipCount < 1) throw Exception("The track has no spawn planes");
    Ships.reserve(static_cast<size_t>(ShipCount));
    for (int32_t i = 0; i < ShipCount; i++) {
      const TEngineTrackMapSpawnPlane& Spawn = TrackMap.SpawnPlanes[static_cast<size_t>(i)];
      // Dropped onto the ground under the spawn place, one unit above it.
      TVector3 P = Spawn.Position;
      TEngineTrackMapRayCastHit Hit;
      Hit.Distance = 1000.0f;
      Hit.Unlimited = false;
      if (TrackMap.RayCast(Vector3Add(P, TVector3{0.0f, 10.0f, 0.0f}), TVector3{0.0f, -1.0f, 0.0f}, Hit, 1, false,
                           nullptr))
        P = Vector3Add(Hit.Point, TVector3{0.0f, 1.0f, 0.0f});
      const TMatrix4x4 Transform = Matrix4x4LookAtInverse(P, Vector3Add(P, Spawn.Plane.Normal), TVector3{0, 1, 0});
      Ships.push_back(new TGameShip(this, ShipModel, Transform));
      const uint64_t Seed = static_cast<uint64_t>(HighResolutionTimer ? HighResolutionTimer->GetTime() : 0) -
                            static_cast<uint64_t>(i) * 1267784761ull;
      Ships.back()->TrackPath->Seed(Seed);
    }
    RankedShips = Ships;
    for (TGameShip* Ship : Ships) Ship->UpdateLapProgress(true);
    UpdateRanking();

    PlayerShip = Ships.back();
    PlayerShip->Controller = gscPlayer;

    TrackObject = std::make_unique<TEnginePhysicsObject>(&World, pskMesh, -1);
    TrackObject->AddTrackMap(&TrackMap);
    TrackObject->Finish();

    World.Prepare();
    // The ship model has added its materials to the library since the track
    // load sorted and linked it: again, so the renderer prepares sets for them.
    Engine->Materials->SortBySortKey();
    Engine->Materials->Link();
    Engine->Renderer->Prepare();
    Engine->Renderer->FieldOfView = 120.0f;
    CheckMaterials();

    InterpolatedRaceClock = RaceClock = PreviousRaceClock = 0.0;
    StepAccumulator = 0.0;
    CameraValid = false;
    PreviousView = CurrentView = InterpolatedView = TGameCameraState();
    for (TGameShip* Ship : Ships) Ship->ResetInterpolation();
  } catch (...) {
    Destroy();
    throw;
  }
}

TGame::~TGame() { Destroy(); }

void TGame::Destroy() {
  if (Audio) {
    std::lock_guard<std::recursive_mutex> Guard(Audio->CriticalSection);
    for (TAudioSoundSample*& Sound : CountdownSounds) {
      if (Sound) Sound->Release();
      Sound = nullptr;
    }
  }
  TrackObject.reset();
  for (TGameShip* Ship : Ships) delete Ship;
  Ships.clear();
  RankedShips.clear();
  PlayerShip = nullptr;
  Hud.reset();
  // The model leaves the engine's cache as it goes.
  delete ShipModel;
  ShipModel = nullptr;
  SpriteBatch.reset();
  Engine.reset();
}

void TGame::CheckMaterials() {
  // A material that the track, the ship model, the ships or the renderer
  // ask for by name and the library lacks, or a shader file that a material
  // in use names and that is missing: the install is damaged (the library
  // cut short, say), and the race would draw black or nothing where it
  // belongs.
  const TEngineMaterials& Library = *Engine->Materials;
  if (!Library.MissingNames.empty())
    throw Exception("\"materials.mtl\" has no material \"" + Library.MissingNames.front() + "\"");
  if (!Library.MissingShaderFiles.empty())
    throw Exception(FileErrorMessage(Library.MissingShaderFiles.front(), "file not found"));
  // A missing base that "default" stands in for draws with it, plainer: one
  // line for each.
  if (!Application) return;
  for (const auto& [Wanted, StandIn] : Library.StandIns)
    Application->LogError("Game", "\"materials.mtl\" has no material \"" + Wanted + "\"; \"" + StandIn +
                                      "\" is drawn in its place");
}

void TGame::ReportBrainProblem(const std::string& Problem, bool Missing) {
  if (BrainProblemReported || !Application) return;
  BrainProblemReported = true;
  // A missing file is a set-up without a trained network; a file that is
  // there but refused is an error worth showing.
  const std::string Message = Problem + "; the computer drives by rules";
  if (Missing) Application->Log("Game", Message);
  else Application->LogError("Game", Message);
}

void TGame::ReportDamagedSound(const std::string& File) {
  if (GameMain)
    GameMain->ReportDamagedSound(File);
  else
    GameLogDamagedSound(File);
}

// ---------------------------------------------------------------------------
// Upload and unload (main thread)

void TGame::Upload() {
  Engine->Upload();
  SpriteBatch->Upload();
  for (TGameShip* Ship : Ships) {
    Ship->Instance->Model->Upload();
    if (Ship->ExhaustMaterial) Ship->ExhaustMaterial->Upload();
  }
}

void TGame::Unload() {
  Engine->Unload();
  SpriteBatch->Unload();
  for (TGameShip* Ship : Ships) {
    Ship->Instance->Model->Unload();
    if (Ship->ExhaustMaterial) Ship->ExhaustMaterial->Unload();
  }
}

// ---------------------------------------------------------------------------
// Fixed steps

void TGame::FixedUpdate(double DeltaTime) {
  StepAccumulator += DeltaTime;
  if (StepAccumulator > MaxStepBacklog) StepAccumulator = MaxStepBacklog;
  while (StepAccumulator >= StepTime) {
    StepAccumulator -= StepTime;
    Step();
  }
  Interpolate(StepAccumulator / StepTime);
  for (TGameShip* Ship : Ships) {
    Ship->UpdateExhaust(DeltaTime);
    Ship->SendAudioState();
  }
}

void TGame::Step() {
  StorePreviousState();
  for (TGameShip* Ship : Ships) Ship->Update(StepTime);
  Engine->Physics->Step(StepTime);
  for (TGameShip* Ship : Ships) {
    Ship->UpdateForwardSpeed();
    Ship->RecordTimeState();
  }
  UpdateCamera();
  UpdateCountdown();
  UpdateRanking();
  RaceClock += StepTime;
}

void TGame::StorePreviousState() {
  PreviousRaceClock = RaceClock;
  for (TGameShip* Ship : Ships) Ship->StorePreviousState();
  PreviousView = CurrentView;
}

void TGame::Interpolate(double Alpha) {
  InterpolatedRaceClock = (1.0 - Alpha) * PreviousRaceClock + Alpha * RaceClock;
  for (TGameShip* Ship : Ships) Ship->Interpolate(Alpha);
  InterpolatedView.Matrix = Matrix4x4Lerp(PreviousView.Matrix, CurrentView.Matrix, static_cast<float>(Alpha));
  InterpolatedView.FieldOfView = static_cast<float>((1.0 - Alpha) * PreviousView.FieldOfView +
                                                    Alpha * CurrentView.FieldOfView);
  InterpolatedView.Tint = Vector4Lerp(PreviousView.Tint, CurrentView.Tint, static_cast<float>(Alpha));
}

void TGame::UpdateCountdown() {
  auto Due = [this](int32_t Index) { AtomicCompareExchange(CountdownFlags[static_cast<size_t>(Index)], 1, 0); };
  if (!Started && RaceClock >= 10.0) {
    Started = true;
    Due(4);
  } else if (RaceClock >= 8.0) {
    Due(3);
  } else if (RaceClock >= 6.0) {
    Due(2);
  } else if (RaceClock >= 4.0) {
    Due(1);
  } else if (RaceClock >= 2.0) {
    Due(0);
  }
}

int32_t TGame::CompareRanking(const TGameShip* A, const TGameShip* B) {
  if (A->RaceProgress < B->RaceProgress) return 1;
  if (A->RaceProgress > B->RaceProgress) return -1;
  return 0;
}

void TGame::UpdateRanking() {
  if (ShipCount > 1)
    IntroSortPointers(RankedShips.data(), 0, static_cast<int32_t>(RankedShips.size()) - 1, &CompareRanking);
  for (size_t i = 0; i < RankedShips.size(); i++) {
    TGameShip& Ship = *RankedShips[i];
    Ship.RacePosition = static_cast<int32_t>(i);
    if (Ship.FinishPosition < 0 && Laps > 0 && Ship.Lap > Laps) {
      // The finish is timed in the step in which the lap changed (the clock
      // advances at the end of this step), not by the drawn frame, which may
      // hold several steps.
      Ship.FinishPosition = static_cast<int32_t>(i);
      Ship.FinishClock = RaceClock + StepTime;
    }
  }
}

void TGame::UpdateCamera() {
  TGameShip& Ship = *PlayerShip;
  TEnginePhysicsRigidBody& Body = *Ship.RigidBody;
  TEngineRenderer& Renderer = *Engine->Renderer;

  // The field of view widens with speed, smoothed toward its target.
  const float Speed = Vector3Dot(Body.LinearVelocity, Vector3Neg(BodyAxis(Body, 2)));
  const float Target = std::min(std::max(Speed / 60.0f - 3.0f, 0.0f) * 12.5f + 90.0f, 160.0f);
  CurrentView.FieldOfView = static_cast<float>(Smooth10 * Target + (1.0 - Smooth10) * Renderer.FieldOfView);

  if (Ship.CameraMode != LastCameraMode) {
    LastCameraMode = Ship.CameraMode;
    CameraValid = false;
  }
  const bool Cockpit = Ship.CameraMode == gcmCockpit;
  const TMatrix4x4& Frame = Cockpit ? Ship.Transform : Ship.CameraFrame;
  TVector3 Y = MatrixColumn(Frame, 1), Z = MatrixColumn(Frame, 2);
  const TVector3 T = MatrixColumn(Frame, 3);
  Vector3NormalizeInPlace(Y);
  Vector3NormalizeInPlace(Z);
  if (Cockpit) {
    // From the ship's own pose, one unit ahead; never smoothed.
    CameraEye = T;
    CameraTarget = Vector3Sub(T, Vector3Normalize(Z));
    CameraUp = Y;
    CameraValid = false;
  } else {
    // Behind and above the chase frame; nearer at a wide field of view.
    const float Distance = 4.0f - (CurrentView.FieldOfView - 90.0f) / 40.0f;
    CameraEye = Vector3Add(TVector3{T.X, T.Y + 1.0f, T.Z}, Vector3Scale(Z, Distance));
    CameraTarget = Vector3Sub(T, CameraEye);  // a direction in this mode
    CameraUp = Y;
    Engine->Physics->PushOutOfGeometry(CameraEye, 0.001f);
  }
  if (CameraValid) {
    CameraEye = Vector3Lerp(SmoothedEye, CameraEye, 1.0f);
    CameraTarget = Vector3Lerp(SmoothedTarget, CameraTarget, static_cast<float>(Smooth10));
    CameraUp = Vector3Lerp(SmoothedUp, CameraUp, static_cast<float>(Smooth20));
  }
  SmoothedEye = CameraEye;
  SmoothedTarget = CameraTarget;
  SmoothedUp = CameraUp;
  CurrentView.Matrix = Cockpit ? Matrix4x4LookAt(CameraEye, CameraTarget, CameraUp)
                               : Matrix4x4LookAt(CameraEye, Vector3Add(CameraEye, CameraTarget), CameraUp);
  CameraValid = true;

  // Boosting tints the world blue and the ship orange.
  const float Factor = static_cast<float>(Smooth5);
  const TVector4 White{1, 1, 1, 1};
  TVector4& ShipColor = Ship.Instance->Color;
  if (Ship.Boosting) {
    CurrentView.Tint = Vector4Lerp(Renderer.WorldColor, TVector4{0.3125f, 0.625f, 1.25f, 1.0f}, Factor);
    ShipColor = Vector4Lerp(ShipColor, TVector4{1.25f, 0.625f, 0.3125f, 1.0f}, Factor);
  } else {
    CurrentView.Tint = Vector4Lerp(Renderer.WorldColor, White, Factor);
    ShipColor = Vector4Lerp(ShipColor, White, Factor);
  }
}

// ---------------------------------------------------------------------------
// Mixing thread

void TGame::UpdateAudio() {
  for (size_t k = 0; k < CountdownFlags.size(); k++)
    if (AtomicCompareExchange(CountdownFlags[k], 2, 1) == 1 && CountdownSounds[k])
      CountdownSounds[k]->Play(1.0f, 0.0f, 1.0f);
  for (TGameShip* Ship : Ships) Ship->UpdateAudio();
  if (Audio && PlayerShip) {
    const TGameShipAudioState& State = PlayerShip->AudioState;
    Audio->ListenerPosition = State.Position;
    Audio->ListenerVelocity = State.Velocity;
    Audio->ListenerMatrix = State.Orientation;
  }
}

// ---------------------------------------------------------------------------
// Drawing (main thread)

void TGame::HudCanvasSize(int32_t Width, int32_t Height, int32_t& CanvasWidth, int32_t& CanvasHeight) {
  if (Width <= 0 || Height <= 0) {
    CanvasWidth = 1280;
    CanvasHeight = 720;
  } else if (Width < Height) {
    const float Ratio = static_cast<float>(Height) / static_cast<float>(Width);
    CanvasWidth = 1280;
    CanvasHeight = static_cast<int32_t>(static_cast<double>(Ratio) * 1.7777777777777777 * 720.0);
  } else {
    const float Ratio = static_cast<float>(Width) / static_cast<float>(Height);
    CanvasWidth = static_cast<int32_t>(static_cast<double>(Ratio) * 0.5625 * 1280.0);
    CanvasHeight = 720;
  }
}

std::string TGame::CountdownText(double Clock) {
  if (Clock < 2.0 || Clock >= 12.0) return std::string();
  if (Clock < 4.0) return "GET READY!";
  if (Clock < 10.0) return std::to_string(3 - static_cast<int32_t>((Clock - 4.0) * 0.5));
  return "GO!";
}

void TGame::DrawFrame(int32_t X, int32_t Y, int32_t Width, int32_t Height) {
  TEngineRenderer& Renderer = *Engine->Renderer;
  Engine->GameTime = InterpolatedRaceClock;
  Renderer.ResetFrame();
  for (TGameShip* Ship : Ships) Ship->Render();
  Renderer.FieldOfView = InterpolatedView.FieldOfView;
  Renderer.WorldColor = InterpolatedView.Tint;
  Renderer.CameraMatrix = InterpolatedView.Matrix;
  Engine->Render(X, Y, Width, Height);
  glViewport(X, Y, Width, Height);

  int32_t CanvasWidth, CanvasHeight;
  HudCanvasSize(Width, Height, CanvasWidth, CanvasHeight);
  if (SpriteBatch->Width != CanvasWidth || SpriteBatch->Height != CanvasHeight) {
    SpriteBatch->Width = CanvasWidth;
    SpriteBatch->Height = CanvasHeight;
  }
  const std::string Countdown = CountdownText(InterpolatedRaceClock);
  if (!Countdown.empty()) Hud->SetCenterMessage(Countdown, 2.0);
  SpriteBatch->BeginDraw();
  Hud->Draw(CanvasWidth, CanvasHeight, SpriteBatch.get(), Font);
  SpriteBatch->EndDraw();
}

void TGame::Resize(int32_t Width, int32_t Height) {
  SpriteBatch->Width = Width;
  SpriteBatch->Height = Height;
  Engine->Renderer->Width = Width;
  Engine->Renderer->Height = Height;
}

}  // namespace GameCore
