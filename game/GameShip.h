#pragma once
// A racing ship: a game object whose rigid body hovers over the track, is
// steered by the player's input devices, the network or the rule driver,
// counts its laps, sounds its engine on the mixing thread, draws its model
// and exhaust, and can record its driving as training data.
//
// The module is split at its seams:
//   GameShip.cpp         creation, destruction, the fixed-step update and the
//                        player's control schemes;
//   GameShipPhysics.cpp  the three physics hooks (hover, orientation, frames),
//                        laps and interpolation;
//   GameShipSensors.cpp  the 63 sensor inputs and the two computer drivers;
//   GameShipEffects.cpp  engine sound, exhaust, drawing and driving records.
//
// Units: world units and seconds; the race clock counts about two units a
// second. Controls: Steer, Pitch and Throttle in [-1, 1] (steer negative to
// the left, throttle negative backwards), the airbrakes 0 or 1 after each
// update, Boost and SpareControl in [0, 1]. The ship's forward direction is
// its body's -Z axis.
//
// Threads: built on the loading thread with its race (no GL); everything
// runs on the main thread except UpdateAudio (mixing thread), which reads
// only what SendAudioState writes into the ship's lock-free ring.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "game/GameObject.h"
#include "math/VectorMath.h"

class TAudioSoundSample;
class TEngineMaterial;
class TEngineModel;
class TEngineParticleSystem;
class TEngineTrackPath;
class TGameFFNN;
class TRingBuffer;

constexpr int32_t GameShipSensorCount = 63;

// The seven controls, in the order the records and the training file keep them.
struct TGameShipControls {
  float Steer = 0.0f;
  float Pitch = 0.0f;
  float Throttle = 0.0f;
  float AirbrakeLeft = 0.0f;
  float AirbrakeRight = 0.0f;
  float Boost = 0.0f;
  float SpareControl = 0.0f;  // always 0; the records carry it
};
// Written to the training file as seven Singles.
static_assert(sizeof(TGameShipControls) == 28, "seven Single controls");

// The engine-sound state handed from the main thread to the mixing thread,
// written and read through the ship's ring as one block.
struct TGameShipAudioState {
  float Speed;            // |LinearVelocity|
  TVector3 Position;      // the body's position
  TVector3 Velocity;      // the body's linear velocity
  TMatrix4x4 Orientation; // the body's transform
};
// The ring holds exactly two of these 92-byte records.
static_assert(sizeof(TGameShipAudioState) == 92, "the audio state is one 92-byte block");

// One recorded physics step.
struct TGameShipTimeState {
  float ForwardSpeed;
  TMatrix4x4 BodyTransform;
  TVector3 Velocity;
  float Inputs[GameShipSensorCount];
  TGameShipControls Controls;
};

struct TGameShipTimeStates {
  std::vector<TGameShipTimeState> States;
  int32_t Count = 0;
};

// Controller kinds of TGameShip::Controller; any other value is the computer.
enum : int32_t { gscPlayer = 0, gscNone = 1, gscComputer = 2 };
// Camera modes of TGameShip::CameraMode.
enum : int32_t { gcmCockpit = 0, gcmChase = 1 };

// Recording stops adding steps at this length (about 73 minutes at 60 steps
// a second, 94 MB); what was recorded stays and can be saved.
constexpr int32_t GameShipMaxRecordedSteps = 1 << 18;

// The folder training-data files go to; empty (the default) means
// "aitrainingdata" beside the executable. Tests and tools point it elsewhere.
extern std::string GameShipTrainingDataFolder;

// One step of the rule driver on a ship's 63 inputs: Controls move toward
// the driver's targets at rate 100 per second. Racing: the ship has laps to
// go; DrawBoost gives a draw of 0..65535 and is asked only while racing and
// not boosting (16 of them start a boost). DriveByRules runs it on the ship.
void GameRuleDriverStep(const float* Inputs, bool Racing, bool Boosting, double DeltaTime,
                        const std::function<uint32_t()>& DrawBoost, TGameShipControls& Controls);

class TGameShip : public TGameObject {
public:
  // Builds the ship on Game's engine at Transform (loading thread). Without
  // "engine.wav" (reported through Game) the ship has no engine sound.
  TGameShip(GameCore::TGame* Game, TEngineModel* Model, const TMatrix4x4& Transform);
  ~TGameShip() override;

  void SetupRigidBody(TEnginePhysicsRigidBody* Body) override;
  // One fixed step before the physics step: sensors, then the controls from
  // the controller, clamped; a boost starts here.
  void Update(double DeltaTime) override;
  void SendAudioState() override;
  void UpdateAudio() override;
  void Render() override;
  void ResetInterpolation() override;
  void StorePreviousState() override;
  void Interpolate(double Alpha) override;
  bool IsShip() const override { return true; }

  // Teleports the ship and re-attaches its walker near the new place.
  void PlaceAt(const TMatrix4x4& NewTransform);
  void ReadPlayerInput(double DeltaTime);
  void ClearControls();
  // The ship still has laps to race: its lap counter has not passed the
  // race's laps (the last lap is lap Laps itself), or the race has no lap
  // limit. The player's controls and the rule driver's racing throttle and
  // boosts both follow it.
  bool StillRacing() const;

  // Physics hooks (GameShipPhysics.cpp), called inside the world's step.
  void ApplyHoverForces(TEnginePhysicsRigidBody* Body, double DeltaTime);
  void AlignOrientation(TEnginePhysicsRigidBody* Body, double DeltaTime);
  void UpdateVisualTransform(TEnginePhysicsRigidBody* Body, double DeltaTime);
  void UpdateLapProgress(bool Initial);

  // Sensors and drivers (GameShipSensors.cpp).
  void UpdateSensors();
  void DriveByNeuralNet(double DeltaTime);
  void DriveByRules(double DeltaTime);

  // After every physics step (GameShipEffects.cpp).
  void UpdateForwardSpeed();
  void RecordTimeState();
  void StartRecording();
  // Writes the recording as the next free "dataset<N>.bin"; false (with the
  // reason logged) when the file cannot be written, and the recording then
  // stays in memory and goes on, so a later save can still write it.
  bool SaveTrainingData();
  // Once per frame after the race's interpolation.
  void UpdateExhaust(double DeltaTime);

  // The network was read from "aibrain.bin" and fits the drivers (63 inputs,
  // 3 outputs); else the rule driver drives.
  bool NetLoaded = false;
  bool Autopilot = false;
  std::unique_ptr<TGameFFNN> Brain;
  TAudioSoundSample* EngineSound = nullptr;  // one reference held
  int32_t EngineVoice = -1;
  std::unique_ptr<TRingBuffer> AudioStateBuffer;
  TGameShipAudioState AudioState{};  // mixing thread only
  int32_t AudioWarmup = 0;           // mixing thread only
  int32_t Controller = gscComputer;
  std::array<float, GameShipSensorCount> SensorInputs{};
  TGameShipControls Controls;
  bool Boosting = false;
  float BoostTime = 1.0f;
  float ForwardSpeed = 0.0f;
  bool FirstVisualUpdate = true;
  TVector3 SmoothedForward{}, SmoothedUp{};
  bool FirstCameraUpdate = true;
  TVector3 CameraForward{}, CameraUp{};
  int32_t CameraMode = gcmChase;
  float HoverHeight = 0.0f, HoverFloor = 0.0f;
  TVector3 LastGoodPosition{}, SurfaceNormal{}, DesiredUp{};
  float Bank = 0.0f, PitchSmoothed = 0.0f;
  int32_t RacePosition = 0;
  int32_t FinishPosition = -1;
  // The race clock at the end of the fixed step that gave FinishPosition.
  double FinishClock = 0.0;
  double RaceProgress = 0.0;
  float LastTrackFraction = 0.0f, ProgressMark = 0.0f;
  int32_t Lap = 0;
  bool WrongWay = false;
  std::unique_ptr<TEngineTrackPath> TrackPath;
  bool CameraTogglePressed = false, CameraToggleHeld = false, BoostPressed = false, BoostHeld = false;
  std::unique_ptr<TEngineParticleSystem> ExhaustParticles;
  TEngineMaterial* ExhaustMaterial = nullptr;  // one use count held
  float ExhaustLength = 0.0f;
  TGameShipTimeStates TimeStates;
  int32_t RecordStart = -1, RecordEnd = -1;
  // Wall contacts begun (touching nothing in the step before); the driving
  // tests and the training tool count them.
  int32_t WallContacts = 0;

private:
  // A button that acts once per press: Pressed is set on the step the
  // button goes down.
  static void EdgeButton(bool Down, bool& Pressed, bool& Held);
  void ReadKeyboard(double Fast, double Slow);
  void ReadJoystick(double Fast, double Slow);
  bool Touching = false;
  // The normal of the last wall touched and how much longer (seconds) the
  // thrust keeps out of it.
  TVector3 WallNormal{};
  float WallHold = 0.0f;
  bool SaveFailedHeld = false;
};
