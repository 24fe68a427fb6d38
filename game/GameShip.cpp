// Ship creation and destruction, the fixed-step update and the player's
// control schemes.
#include "game/GameShip.h"

#include <algorithm>
#include <cmath>

#include "audio/BrixAudio.h"
#include "engine/EngineCore.h"
#include "engine/EngineModel.h"
#include "engine/EngineParticles.h"
#include "engine/EngineTrackPath.h"
#include "framework/Brix.h"
#include "framework/BrixRingBuffer.h"
#include "framework/BrixStream.h"
#include "game/GameCore.h"
#include "game/GameFFNN.h"
#include "game/GameMain.h"
#include "game/GameShipMath.h"
#include "physics/EnginePhysics.h"

namespace {

// Moves a control toward a value by a smoothing factor.
void Toward(float& Control, double Value, double Factor) {
  // FloatLerp moves Control by the fraction Factor of the remaining gap: from 0 toward 1 with
  // Factor 0.25 it gives 0.25, then 0.4375.
  Control = FloatLerp(Control, static_cast<float>(Value), static_cast<float>(Factor));
}

}  // namespace

TGameShip::TGameShip(GameCore::TGame* Game_, TEngineModel* Model, const TMatrix4x4& StartTransform)
    : TGameObject(Game_, Model->CreateInstance(), 1.0f, 0.0f, 0.25f, false) {
  TEngine& Engine = *Game->Engine;
  GameShipBuildSensorDirections();

  // The network of the default layout, replaced by "aibrain.bin" when that
  // file is sound and fits the drivers' 63 inputs and 3 outputs.
  Brain = std::make_unique<TGameFFNN>(std::initializer_list<int32_t>{11, 22, 22, 22, 3}, 0.1f, 0.9f);
  {
    std::unique_ptr<TStream> Stream = Assets ? Assets->GetAssetStream("aibrain.bin") : nullptr;
    // A null stream fails the load as well. The second argument tells ReportBrainProblem whether
    // the file was absent rather than unreadable.
    if (!Brain->LoadFromStream(Stream.get())) {
      Game->ReportBrainProblem("\"aibrain.bin\": " + Brain->LoadError, !Stream);
    } else if (Brain->InputCount() < GameShipSensorCount || Brain->OutputCount() < 3) {
      Game->ReportBrainProblem("\"aibrain.bin\": the network has " + std::to_string(Brain->InputCount()) +
                               " inputs and " + std::to_string(Brain->OutputCount()) +
                               " outputs, the drivers need 63 and 3",
                               false);
    } else {
      // NetLoaded is set only here; otherwise the ship drives by rules (see Update).
      NetLoaded = true;
    }
  }
  Autopilot = false;

  // Without its sound (reported once) the ship drives silently.
  if (Audio) {
    EngineSound = Audio->SoundSamples->Load("engine", Assets ? Assets->GetAssetStream("engine.wav") : nullptr, 16, 1);
    if (!EngineSound) Game->ReportDamagedSound("engine.wav");
  }
  EngineVoice = -1;
  AudioStateBuffer = std::make_unique<TRingBuffer>(2 * static_cast<int32_t>(sizeof(TGameShipAudioState)));
  AudioState = TGameShipAudioState{};
  AudioWarmup = 0;

  ExhaustParticles = std::make_unique<TEngineParticleSystem>(&Engine);
  // The material may be missing. When found, its use count is raised here and lowered in the
  // destructor; a null material is still handed to the particle system.
  ExhaustMaterial = Engine.Materials->FindNeeded("particle_engine");
  if (ExhaustMaterial) {
    ExhaustMaterial->IncUseCount();
    ExhaustMaterial->Prepare();
  }
  ExhaustParticles->Material = ExhaustMaterial;
  ExhaustLength = 0.0f;

  // Computer control until the owner sets Controller otherwise.
  Controller = gscComputer;

  TEnginePhysicsRigidBody* Body = RigidBody.get();
  // The three callbacks capture this: hover forces are applied before each body step, the visual
  // transform is updated after it, and the orientation is aligned during integration.
  Body->OnPreStep = [this](TEnginePhysicsRigidBody* B, double Dt) { ApplyHoverForces(B, Dt); };
  Body->OnPostStep = [this](TEnginePhysicsRigidBody* B, double Dt) { UpdateVisualTransform(B, Dt); };
  Body->OnIntegrate = [this](TEnginePhysicsRigidBody* B, double Dt) { AlignOrientation(B, Dt); };
  Body->MaximumLinearSpeed = 300.0f;
  Body->MaximumAngularSpeed = 3.14159274f;
  Body->LinearDamping = 0.75f;
  Body->AngularDamping = 0.75f;
  Body->Gravity = TVector3{0.0f, -196.2f, 0.0f};

  // Example: a bounding box 4 units tall gives HoverHeight 3.5 and HoverFloor 2.
  const float HalfHeight = (Model->BoundingBox.Max.Y - Model->BoundingBox.Min.Y) * 0.5f;
  HoverHeight = HalfHeight + 1.5f;
  HoverFloor = HalfHeight + 0.0f;

  SensorInputs.fill(0.0f);
  Controls = TGameShipControls();
  Boosting = false;
  BoostTime = 1.0f;
  LastGoodPosition = Body->Position;
  SurfaceNormal = BodyAxis(*Body, 1);

  TrackPath = std::make_unique<TEngineTrackPath>(Engine.TrackMap.get());
  TrackPath->RandomBranches = true;
  // PlaceAt uses TrackPath, so it must follow the path's creation. It also resets LastGoodPosition
  // and SurfaceNormal for the start transform.
  PlaceAt(StartTransform);
  // The recording array is sized when a recording starts: only the player's
  // ship ever records, and 65,536 states are 23 MB.
  RecordStart = RecordEnd = -1;
}

TGameShip::~TGameShip() {
  TimeStates.States.clear();
  TimeStates.Count = 0;
  TrackPath.reset();
  if (EngineSound) {
    // Under the mixer lock: the mixing thread may be inside its pass.
    std::lock_guard<std::recursive_mutex> Guard(Audio->CriticalSection);
    EngineSound->Release();
    EngineSound = nullptr;
  }
  AudioStateBuffer.reset();
  // Balances the constructor's IncUseCount; skipped when the material was not found.
  if (ExhaustMaterial) ExhaustMaterial->DecUseCount();
  ExhaustParticles.reset();
  Brain.reset();
}

void TGameShip::SetupRigidBody(TEnginePhysicsRigidBody* Body) { TGameObject::SetupRigidBody(Body); }

void TGameShip::PlaceAt(const TMatrix4x4& NewTransform) {
  // The visual and physics transforms are set together, so the drawn ship and its body agree.
  Transform = NewTransform;
  RigidBody->SetTransform(NewTransform);
  LastGoodPosition = RigidBody->Position;
  SurfaceNormal = BodyAxis(*RigidBody, 1);
  // The path is snapped to the new position, so it continues from the placement rather than from
  // the previous position.
  TrackPath->SnapToPosition(RigidBody->Position);
}

void TGameShip::ClearControls() { Controls = TGameShipControls(); }

// Laps of 0 or below means no lap limit. Example: with Laps 3 the ship is still racing on lap 3
// and has finished once Lap reaches 4.
bool TGameShip::StillRacing() const { return Game->Laps <= 0 || Lap <= Game->Laps; }

void TGameShip::EdgeButton(bool Down, bool& Pressed, bool& Held) {
  // Pressed is true only on the step the button goes down: a button held for three steps gives
  // true, false, false.
  Pressed = Down && !Held;
  Held = Down;
}

void TGameShip::Update(double DeltaTime) {
  // Sensors are refreshed first, so every driver below reads this step's values.
  UpdateSensors();
  if (Controller == gscPlayer) {
    // Debug keys: the first one held acts.
    if (Input) {
      // Only one key acts per step, in this order: holding F1 and F6 together changes only the
      // camera.
      if (Input->IsKeyDown(KEYCODE_F1)) CameraMode = gcmCockpit;
      else if (Input->IsKeyDown(KEYCODE_F2)) CameraMode = gcmChase;
      else if (Input->IsKeyDown(KEYCODE_F5)) Autopilot = false;
      else if (Input->IsKeyDown(KEYCODE_F6)) Autopilot = true;
      else if (Input->IsKeyDown(KEYCODE_F7)) StartRecording();
      else if (Input->IsKeyDown(KEYCODE_F8) && !SaveFailedHeld) SaveFailedHeld = !SaveTrainingData();
      // A save that failed is tried again on the next press, not every step.
      if (!Input->IsKeyDown(KEYCODE_F8)) SaveFailedHeld = false;
    }
    // A player who has finished is driven by the computer.
    if (!Autopilot && StillRacing()) ReadPlayerInput(DeltaTime);
    else if (NetLoaded) DriveByNeuralNet(DeltaTime);
    else DriveByRules(DeltaTime);
  } else if (Controller == gscNone) {
    // gscNone ships get neutral controls every step.
    ClearControls();
  } else if (NetLoaded) {
    DriveByNeuralNet(DeltaTime);
  } else {
    DriveByRules(DeltaTime);
  }
  TGameShipControls& C = Controls;
  // Every driver's result is clamped here, so a driver may produce values past the range, as the
  // accelerometer targets can.
  C.Steer = std::clamp(C.Steer, -1.0f, 1.0f);
  C.Pitch = std::clamp(C.Pitch, -1.0f, 1.0f);
  C.Throttle = std::clamp(C.Throttle, -1.0f, 1.0f);
  C.AirbrakeLeft = std::clamp(C.AirbrakeLeft, 0.0f, 1.0f);
  C.AirbrakeRight = std::clamp(C.AirbrakeRight, 0.0f, 1.0f);
  C.Boost = std::clamp(C.Boost, 0.0f, 1.0f);
  C.SpareControl = std::clamp(C.SpareControl, 0.0f, 1.0f);
  // Boost starts only when the ship is not already boosting, and sets 3 units of boost time.
  // Holding boost during a boost does not restart it.
  if (static_cast<double>(C.Boost) > 0.9 && !Boosting) {
    Boosting = true;
    BoostTime = 3.0f;
  }
  // Airbrakes end fully on or off: 0.95 becomes 1 and 0.5 becomes 0.
  C.AirbrakeLeft = static_cast<double>(C.AirbrakeLeft) > 0.9 ? 1.0f : 0.0f;
  C.AirbrakeRight = static_cast<double>(C.AirbrakeRight) > 0.9 ? 1.0f : 0.0f;
}

void TGameShip::ReadPlayerInput(double DeltaTime) {
  // The smoothing factors scale with the step. At DeltaTime 1/60, Fast is 1 - exp(-1/3) ≈ 0.28 and
  // Slow is 1 - exp(-1/6) ≈ 0.15.
  const double Fast = 1.0 - std::exp(-20.0 * DeltaTime);
  const double Slow = 1.0 - std::exp(-10.0 * DeltaTime);
  // Without a game object the keyboard scheme is used.
  const int32_t Scheme = GameMainInstance ? GameMainInstance->Config.ControlsType : gctKeyboard;
  TGameShipControls& C = Controls;
  if (!Input) {
    ClearControls();
    return;
  }
  const bool Started = Game->Started;
  const float Width = Graphics ? static_cast<float>(Graphics->GetWidth()) : 0.0f;
  const float Height = Graphics ? static_cast<float>(Graphics->GetHeight()) : 0.0f;
  // Every scheme except the joystick clears the controls before the start. The joystick reader
  // makes that check itself, so its camera toggle works earlier.
  switch (Scheme) {
    case gctKeyboard:
      if (!Started) {
        ClearControls();
        return;
      }
      ReadKeyboard(Fast, Slow);
      return;
    case gctMouse:
      if (!Started) {
        ClearControls();
        return;
      }
      EdgeButton(Input->IsKeyDown(KEYCODE_SPACE) || Input->IsMouseButtonDown(1), BoostPressed, BoostHeld);
      // Boost is a one-step pulse; Update's 0.9 test starts the boost from that single step.
      C.Boost = BoostPressed ? 1.0f : 0.0f;
      if (Width > 0 && Height > 0) {
        // Steer and throttle follow the pointer's offset from the screen centre in half-screen
        // units. Example: width 1280 and x 960 give (960 - 640) / 640 = 0.5. Y is negated, so a
        // pointer above the centre means forward.
        Toward(C.Steer, (Input->GetPointerX(0) - Width / 2) / (Width / 2), Fast);
        Toward(C.Throttle, -(Input->GetPointerY(0) - Height / 2) / (Height / 2), Fast);
      }
      return;
    case gctAccelerometer:
      if (!Started) {
        ClearControls();
        return;
      }
      EdgeButton(Input->IsKeyDown(KEYCODE_SPACE) || Input->IsJustTouched(), BoostPressed, BoostHeld);
      C.Boost = BoostPressed ? 1.0f : 0.0f;
      // Raw accelerometer readings are used as targets; Update clamps the result to -1..1.
      Toward(C.Steer, Input->GetAccelerometerX(), Fast);
      Toward(C.Throttle, Input->GetAccelerometerY(), Fast);
      return;
    case gctTouchScreen:
      if (!Started) {
        ClearControls();
        return;
      }
      EdgeButton(Input->IsKeyDown(KEYCODE_SPACE), BoostPressed, BoostHeld);
      C.Boost = BoostPressed ? 1.0f : 0.0f;
      if (Width > 0 && Height > 0) {
        // Half the mouse's sensitivity.
        Toward(C.Steer, (Input->GetPointerX(0) - Width / 2) / Width, Fast);
        Toward(C.Throttle, -(Input->GetPointerY(0) - Height / 2) / Height, Fast);
      }
      return;
    case gctJoystick:
      ReadJoystick(Fast, Slow);
      return;
    // An unknown scheme drives with neutral controls.
    default:
      ClearControls();
      return;
  }
}

void TGameShip::ReadKeyboard(double Fast, double Slow) {
  TGameShipControls& C = Controls;
  auto Down = [](int32_t Key) { return Input->IsKeyDown(Key); };
  EdgeButton(Down(KEYCODE_SPACE), BoostPressed, BoostHeld);
  C.Boost = BoostPressed ? 1.0f : 0.0f;
  // "r" is page up and home at once, "f" page down and end.
  const bool R = Down('r'), F = Down('f');
  if (Down(KEYCODE_PAGEUP) || R) Toward(C.Pitch, -1.0, Fast);
  else if (Down(KEYCODE_PAGEDOWN) || F) Toward(C.Pitch, 1.0, Fast);
  else Toward(C.Pitch, 0.0, Slow);
  // Airbrakes switch at once, without smoothing.
  C.AirbrakeLeft = Down(KEYCODE_HOME) || R ? 1.0f : 0.0f;
  C.AirbrakeRight = Down(KEYCODE_END) || F ? 1.0f : 0.0f;
  if (Down(KEYCODE_UP) || Down('w')) Toward(C.Throttle, 1.0, Fast);
  else if (Down(KEYCODE_DOWN) || Down('s')) Toward(C.Throttle, -1.0, Fast);
  else Toward(C.Throttle, 0.0, Slow);
  if (Down(KEYCODE_LEFT) || Down('a')) Toward(C.Steer, -1.0, Fast);
  else if (Down(KEYCODE_RIGHT) || Down('d')) Toward(C.Steer, 1.0, Fast);
  else Toward(C.Steer, 0.0, Slow);
}

void TGameShip::ReadJoystick(double Fast, double Slow) {
  TGameShipControls& C = Controls;
  TJoystick* Stick = nullptr;
  // Only the first joystick drives the ship, and its entry may be null.
  if (GameMainInstance && GameMainInstance->JoystickCount >= 1 && !GameMainInstance->Joysticks.empty())
    Stick = GameMainInstance->Joysticks[0];
  if (!Stick) {
    ClearControls();
    return;
  }
  const bool Started = Game->Started;
  // Example: a raw -32768 gives -1.0 and 16384 gives 0.5.
  auto AxisValue = [](int32_t Raw) { return static_cast<double>(Raw) / 32768.0; };
  if (Stick->IsGameController()) {
    auto Button = [&](int32_t Index) { return Stick->GetControllerButton(Index); };
    auto Axis = [&](int32_t Index) { return AxisValue(Stick->GetControllerAxis(Index)); };
    // The camera toggle is read before the start check, so it also works before the race starts.
    EdgeButton(Button(3), CameraTogglePressed, CameraToggleHeld);
    if (CameraTogglePressed) CameraMode = CameraMode == gcmCockpit ? gcmChase : gcmCockpit;
    if (!Started) {
      ClearControls();
      return;
    }
    EdgeButton(Input->IsKeyDown(KEYCODE_SPACE) || Button(2), BoostPressed, BoostHeld);
    C.Boost = BoostPressed ? 1.0f : 0.0f;
    C.AirbrakeLeft = Button(9) ? 1.0f : 0.0f;
    C.AirbrakeRight = Button(10) ? 1.0f : 0.0f;
    // Buttons take priority over the stick. Any stick value with magnitude at least 1e-8 is
    // followed directly, with no larger dead zone.
    if (Button(13)) Toward(C.Steer, -1.0, Fast);
    else if (Button(14)) Toward(C.Steer, 1.0, Fast);
    else if (std::fabs(Axis(0)) >= 1e-8) Toward(C.Steer, Axis(0), Fast);
    else Toward(C.Steer, 0.0, Slow);
    // Reversing uses the slow factor, so it builds up more gently than forward throttle.
    if (Button(0)) Toward(C.Throttle, 1.0, Fast);
    else if (Button(1)) Toward(C.Throttle, -1.0, Slow);
    else if (std::fabs(Axis(3)) >= 1e-8) Toward(C.Throttle, -Axis(3), Fast);
    else Toward(C.Throttle, 0.0, Slow);
    if (Button(11)) Toward(C.Pitch, 1.0, Fast);
    else if (Button(12)) Toward(C.Pitch, -1.0, Fast);
    else if (std::fabs(Axis(1)) >= 1e-8) Toward(C.Pitch, -Axis(1), Fast);
    else Toward(C.Pitch, 0.0, Slow);
    return;
  }
  // On plain joysticks the last button toggles the camera and the one before it boosts; both need
  // at least two buttons.
  const int32_t Buttons = Stick->GetButtonCount();
  const int32_t Axes = Stick->GetAxisCount();
  if (Buttons >= 2) {
    EdgeButton(Stick->GetButton(Buttons - 1), CameraTogglePressed, CameraToggleHeld);
    if (CameraTogglePressed) CameraMode = CameraMode == gcmCockpit ? gcmChase : gcmCockpit;
  }
  if (!Started) {
    ClearControls();
    return;
  }
  EdgeButton(Input->IsKeyDown(KEYCODE_SPACE) || (Buttons >= 2 && Stick->GetButton(Buttons - 2)), BoostPressed,
             BoostHeld);
  C.Boost = BoostPressed ? 1.0f : 0.0f;
  // With fewer than two axes, the hat drives throttle and steering, using the same 3 x 3 numbering
  // as the menu actions.
  if (Axes < 2) {
    // Without a hat the three keep their values.
    if (Stick->GetHatCount() > 0) {
      const int32_t Hat = Stick->GetHat(0);
      if (Hat == 1 || Hat == 2 || Hat == 3) Toward(C.Throttle, 1.0, Fast);
      else if (Hat == 7 || Hat == 8 || Hat == 9) Toward(C.Throttle, -1.0, Fast);
      else Toward(C.Throttle, 0.0, Slow);
      if (Hat == 1 || Hat == 4 || Hat == 7) Toward(C.Steer, -1.0, Fast);
      else if (Hat == 3 || Hat == 6 || Hat == 9) Toward(C.Steer, 1.0, Fast);
      else Toward(C.Steer, 0.0, Slow);
      // With exactly one axis, that axis controls pitch; with none, pitch is zeroed.
      if (Axes < 1) C.Pitch = 0.0f;
      else Toward(C.Pitch, -AxisValue(Stick->GetAxis(0)), Fast);
    }
  } else {
    Toward(C.Steer, AxisValue(Stick->GetAxis(0)), Fast);
    Toward(C.Throttle, -AxisValue(Stick->GetAxis(1)), Fast);
    // The pitch axis depends on the axis count: 5 or more axes use axis 4, 4 use axis 3, 3 use
    // axis 2. With 2 axes, pitch is zeroed.
    if (Axes >= 5) Toward(C.Pitch, -AxisValue(Stick->GetAxis(4)), Fast);
    else if (Axes == 4) Toward(C.Pitch, -AxisValue(Stick->GetAxis(3)), Fast);
    else if (Axes == 3) Toward(C.Pitch, -AxisValue(Stick->GetAxis(2)), Fast);
    else C.Pitch = 0.0f;
  }
  // The airbrakes keep their values.
}
