// The ship's engine sound, exhaust, drawing and driving records.
//
// The engine sound crosses threads through the ship's own ring of two
// 92-byte states: the main thread writes one state per frame (dropped when
// the ring is full), the mixing thread reads one per pass. The ring is the
// only thing both threads touch; the race frees its ships only after its
// screen has left the framework game under the game's lock, so the mixing
// thread can no longer reach them.
//
// Driving records are written as training data (GameTrainingData.h).
#include <algorithm>
#include <cmath>
#include <string>

#include "audio/BrixAudio.h"
#include "engine/EngineCore.h"
#include "engine/EngineModel.h"
#include "engine/EngineParticles.h"
#include "framework/Brix.h"
#include "framework/BrixPaths.h"
#include "framework/BrixRingBuffer.h"
#include "game/GameCore.h"
#include "game/GameShip.h"
#include "game/GameShipMath.h"
#include "game/GameTrainingData.h"
#include "physics/EnginePhysics.h"

std::string GameShipTrainingDataFolder;

namespace {

constexpr int32_t AudioStateSize = static_cast<int32_t>(sizeof(TGameShipAudioState));
void LogError(const std::string& Message) {
  if (Application) Application->LogError("Game", Message);
}

}  // namespace

// ---------------------------------------------------------------------------
// State after each physics step

void TGameShip::UpdateForwardSpeed() {
  ForwardSpeed = std::fabs(Vector3Dot(RigidBody->LinearVelocity, BodyAxis(*RigidBody, 2)));
}

void TGameShip::RecordTimeState() {
  if (!Game->Started || RecordStart < 0) return;
  if (TimeStates.Count >= GameShipMaxRecordedSteps) return;  // the recording is full
  const int32_t Index = TimeStates.Count++;
  if (static_cast<size_t>(TimeStates.Count) > TimeStates.States.size())
    TimeStates.States.resize(std::min<size_t>(size_t(2) * size_t(TimeStates.Count), GameShipMaxRecordedSteps));
  TGameShipTimeState& State = TimeStates.States[static_cast<size_t>(Index)];
  State.ForwardSpeed = ForwardSpeed;
  State.BodyTransform = RigidBody->Transform;
  State.Velocity = RigidBody->LinearVelocity;
  std::copy(SensorInputs.begin(), SensorInputs.end(), State.Inputs);
  State.Controls = Controls;
}

void TGameShip::StartRecording() {
  if (TimeStates.States.size() < 65536) TimeStates.States.resize(65536);
  TimeStates.Count = 0;
  RecordStart = 0;
}

bool TGameShip::SaveTrainingData() {
  RecordEnd = TimeStates.Count;
  if (RecordStart < 0 || RecordEnd < RecordStart || Controller != gscPlayer) {
    RecordStart = RecordEnd = -1;
    return true;
  }
  const std::string Folder = GameShipTrainingDataFolder.empty()
                                 ? IncludeTrailingPathDelimiter(GetExecutableFolder()) + "aitrainingdata"
                                 : GameShipTrainingDataFolder;
  std::string FileName, Problem;
  if (GameTrainingDataWriteNewFile(Folder, GameTrainingDataBytes(TimeStates, RecordStart, RecordEnd), FileName,
                                   Problem)) {
    RecordStart = RecordEnd = -1;
    return true;
  }
  // The recording stays in memory and goes on; a later save writes all of it.
  LogError(Problem + "; the recording is kept");
  RecordEnd = -1;
  return false;
}

// ---------------------------------------------------------------------------
// Engine sound

void TGameShip::SendAudioState() {
  if (AudioStateBuffer->AvailableForWrite() < AudioStateSize) return;  // this frame's state is dropped
  TGameShipAudioState State;
  State.Speed = Vector3Length(RigidBody->LinearVelocity);
  State.Position = RigidBody->Position;
  State.Velocity = RigidBody->LinearVelocity;
  State.Orientation = RigidBody->Transform;
  AudioStateBuffer->Write(&State, AudioStateSize);
}

void TGameShip::UpdateAudio() {
  if (AudioStateBuffer->AvailableForRead() < AudioStateSize) return;
  AudioStateBuffer->Read(&AudioState, AudioStateSize);
  const TGameShip* Player = Game->PlayerShip;
  if (EngineSound && Player && Player->AudioWarmup > 30) {
    if (EngineVoice < 0 || !EngineSound->IsPlaying())
      EngineVoice = EngineSound->Play(Controller == gscPlayer ? 0.03125f : 0.0625f, 0.0f, 1.0f);
    EngineSound->SetPosition(EngineVoice, true, AudioState.Position, AudioState.Velocity);
    EngineSound->SetRate(EngineVoice, std::clamp(AudioState.Speed / 400.0f, 0.1f, 1.0f));
  }
  if (AudioWarmup <= 30) AudioWarmup++;
}

// ---------------------------------------------------------------------------
// Drawing and exhaust

void TGameShip::Render() {
  // The player's own ship in the cockpit view casts its shadow only.
  Instance->RenderFlags = Controller == gscPlayer && CameraMode == gcmCockpit ? 2 : 3;
  TEngineRenderer& Renderer = *Game->Engine->Renderer;
  Renderer.AddModelInstance(Instance.get());
  Renderer.AddParticleSystem(ExhaustParticles.get());
}

void TGameShip::UpdateExhaust(double DeltaTime) {
  const TMatrix4x4& M = Instance->InterpolatedTransform;
  const TVector3 X = MatrixColumn(M, 0), Y = MatrixColumn(M, 1), Z = MatrixColumn(M, 2), T = MatrixColumn(M, 3);
  const TVector3 V = RigidBody->LinearVelocity;
  const double Target =
      std::min(std::max(-static_cast<double>(Vector3Dot(V, Z)) * DeltaTime, 0.0) * 0.25, 1.0);
  // It grows fast and shrinks slowly.
  const double Rate = ExhaustLength < Target ? 20.0 : 2.0;
  ExhaustLength = FloatLerp(ExhaustLength, static_cast<float>(Target), SmoothingFactor(Rate, DeltaTime));
  const int32_t Rows = std::clamp(static_cast<int32_t>(std::lround(ExhaustLength / 0.015625f)), 1, 32);

  TEngineParticleSystem& System = *ExhaustParticles;
  System.Clear();
  const TVector4 Blue{0.125f, 0.125f, 1.0f, 1.0f};
  for (int32_t Row = 0; Row <= Rows; Row++) {
    const float h = static_cast<float>(Row) / static_cast<float>(Rows);
    for (int Side = -1; Side <= 1; Side += 2) {
      TEngineParticle* Particle = System.Spawn();
      if (!Particle) break;
      const TVector3 Position =
          Vector3Sub(Vector3Add(Vector3Add(T, Vector3Scale(Z, ExhaustLength * h + 2.875f)),
                                Vector3Scale(X, 0.3f * static_cast<float>(Side))),
                     Vector3Scale(Y, 0.125f));
      Particle->Position = Particle->LastPosition = Position;
      Particle->PreviousPosition = Particle->InterpolatedPosition = Position;
      Particle->Velocity = Particle->Acceleration = TVector3{0.0f, 0.0f, 0.0f};
      Particle->StartColor = Blue;
      Particle->EndColor = TVector4{0.0f, 0.0f, 0.0f, 0.0f};
      Particle->Color = Particle->PreviousColor = Particle->InterpolatedColor = Blue;
      Particle->EndSize = 0.3275f * 0.5f;
      const float Size = FloatLerp(0.3275f, 0.16375f, h * h * h * h);
      Particle->Size = Particle->StartSize = Particle->PreviousSize = Particle->InterpolatedSize = Size;
      Particle->LifeTime = -1.0f;  // never expires
    }
  }
  System.StorePreviousState();
  System.Update(static_cast<float>(DeltaTime));
  System.Interpolate(1.0f);
}
