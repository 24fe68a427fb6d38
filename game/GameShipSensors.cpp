// The ship's 63 sensor inputs and the two computer drivers that read them.
//
// Inputs: 0 the direction to the path 100 units ahead (0 left, 0.5 ahead,
// 1 right); 1 the forward speed / 512; 2..20 the distances / 100 along the
// 19 horizontal rays (mask 2, walls); 21..23 along the 3 downward rays
// (mask 1, ground); 24..26 along the 3 upward rays (mask 4); 27..62 always 1.
// A ray that hits nothing within 100 units reads 1.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "engine/EngineCore.h"
#include "engine/EngineTrackPath.h"
#include "game/GameCore.h"
#include "game/GameFFNN.h"
#include "game/GameShip.h"
#include "game/GameShipMath.h"
#include "physics/EnginePhysics.h"

namespace {

TGameShipSensorDirections SensorDirections;
std::once_flag SensorDirectionsBuilt;

void BuildDirections() {
  const double Angles[19] = {-90, -75, -60, -45, -30, -20, -15, -10, -5, 0, 5, 10, 15, 20, 30, 45, 60, 75, 90};
  TGameShipSensorDirections& D = SensorDirections;
  for (int i = 0; i < 19; i++) {
    const double Radians = Angles[i] * 0.017453292519943295;
    D.Horizontal[i] =
        Vector3Normalize(TVector3{static_cast<float>(std::sin(Radians)), 0.0f, static_cast<float>(std::cos(Radians))});
  }
  D.Horizontal[0] = TVector3{-1.0f, 0.0f, 0.0f};
  D.Horizontal[9] = TVector3{0.0f, 0.0f, 1.0f};
  D.Horizontal[18] = TVector3{1.0f, 0.0f, 0.0f};
  D.Down[0] = Vector3Normalize(TVector3{0.0f, -0.7071067f, -0.7071067f});
  D.Down[1] = TVector3{0.0f, -1.0f, 0.0f};
  D.Down[2] = Vector3Normalize(TVector3{0.0f, -0.7071067f, 0.7071067f});
  D.Up[0] = Vector3Normalize(TVector3{0.0f, 0.7071067f, -0.7071067f});
  D.Up[1] = TVector3{0.0f, 1.0f, 0.0f};
  D.Up[2] = Vector3Normalize(TVector3{0.0f, 0.7071067f, 0.7071067f});
}

// Distance / 100 along a ray of at most 100 units; 1 when nothing is hit.
float RayInput(TEngineTrackMap& TrackMap, const TVector3& Origin, const TVector3& Direction, uint32_t Mask) {
  TEngineTrackMapRayCastHit Hit;
  Hit.Distance = 100.0f;
  Hit.Unlimited = false;
  TrackMap.RayCast(Origin, Direction, Hit, Mask, false, nullptr);
  return Hit.Distance / 100.0f;
}

// A network output in [0, 1] as a control in [-1, 1]; a value that is not a
// number (huge weights can give one) counts as the middle.
float OutputControl(float Output) {
  if (std::isnan(Output)) return 0.0f;
  return std::clamp(2.0f * Output - 1.0f, -1.0f, 1.0f);
}

// The rule driver's clearance thresholds of the 19 horizontal rays.
constexpr double ClearThresholds[19] = {0.155, 0.16, 0.17, 0.2,  0.25, 0.375, 0.5,  0.75, 0.875, 0.9,
                                        0.875, 0.75, 0.5,  0.375, 0.25, 0.2,   0.17, 0.16, 0.155};
// Those compared in double precision (the others in single).
constexpr bool ClearThresholdInDouble[19] = {true,  true,  true,  true,  false, false, false, false, false, true,
                                             false, false, false, false, false, true,  true,  true,  true};

}  // namespace

const TGameShipSensorDirections& GameShipSensorDirections() {
  GameShipBuildSensorDirections();
  return SensorDirections;
}

void GameShipBuildSensorDirections() { std::call_once(SensorDirectionsBuilt, BuildDirections); }

void TGameShip::UpdateSensors() {
  SensorInputs.fill(0.0f);
  if (!Game->Started) return;
  const TEnginePhysicsRigidBody& Body = *RigidBody;
  TEngineTrackMap& TrackMap = *Game->Engine->TrackMap;

  // The frame rebuilt around the ground normal: right and up.
  const TVector3 F = Vector3Normalize(Vector3Neg(MatrixColumn(Body.Transform, 2)));
  const TVector3 P = MatrixColumn(Body.Transform, 3);
  const TVector3 X = Vector3Normalize(Vector3Cross(SurfaceNormal, Vector3Neg(F)));
  const TVector3 Y = Vector3Normalize(Vector3Cross(Vector3Neg(F), X));

  // Where the path leads 100 units ahead, looked up without moving the walker.
  TrackPath->SnapToPosition(P);
  TrackPath->SaveState();
  TrackPath->Advance(100.0);
  TVector4 Ahead;
  TrackPath->GetPosition(Ahead);
  TrackPath->RestoreState();
  const TVector3 ToAhead = Vector3Normalize(Vector3Sub(TVector3{Ahead.X, Ahead.Y, Ahead.Z}, P));
  SensorInputs[0] = std::clamp(0.5f * std::clamp(Vector3Dot(X, ToAhead), -1.0f, 1.0f) + 0.5f, 0.0f, 1.0f);

  const TVector3 Z = BodyAxis(Body, 2);
  SensorInputs[1] =
      static_cast<float>(std::min(std::fabs(static_cast<double>(Vector3Dot(Body.LinearVelocity, Z))) / 512.0, 1.0));

  const TGameShipSensorDirections& D = GameShipSensorDirections();
  auto Direction = [&](const TVector3& d) {
    return Vector3Add(Vector3Add(Vector3Scale(X, d.X), Vector3Scale(Y, d.Y)), Vector3Scale(F, d.Z));
  };
  for (int i = 0; i < 19; i++) SensorInputs[size_t(2 + i)] = RayInput(TrackMap, P, Direction(D.Horizontal[i]), 2);
  for (int i = 0; i < 3; i++) SensorInputs[size_t(21 + i)] = RayInput(TrackMap, P, Direction(D.Down[i]), 1);
  for (int i = 0; i < 3; i++) SensorInputs[size_t(24 + i)] = RayInput(TrackMap, P, Direction(D.Up[i]), 4);
  for (size_t i = 27; i < SensorInputs.size(); i++) SensorInputs[i] = 1.0f;
}

void TGameShip::DriveByNeuralNet(double DeltaTime) {
  if (!Game->Started) {
    ClearControls();
    return;
  }
  const float k = SmoothingFactor(100.0, DeltaTime);
  for (int32_t i = 0; i < GameShipSensorCount; i++) Brain->SetInput(i, SensorInputs[size_t(i)]);
  Brain->FeedForward();
  Controls.Steer = FloatLerp(Controls.Steer, OutputControl(Brain->GetOutput(0)), k);
  Controls.Throttle = FloatLerp(Controls.Throttle, OutputControl(Brain->GetOutput(1)), k);
  Controls.Pitch = FloatLerp(Controls.Pitch, OutputControl(Brain->GetOutput(2)), k);
}

void TGameShip::DriveByRules(double DeltaTime) {
  if (!Game->Started) {
    ClearControls();
    return;
  }
  GameRuleDriverStep(SensorInputs.data(), StillRacing(), Boosting, DeltaTime,
                     [this] { return TrackPath->Random(65536); }, Controls);
}

void GameRuleDriverStep(const float* Inputs, bool Racing, bool Boosting, double DeltaTime,
                        const std::function<uint32_t()>& DrawBoost, TGameShipControls& Controls) {
  const float k = SmoothingFactor(100.0, DeltaTime);
  const float* r = &Inputs[2];
  const float s = Inputs[1];
  const float e = 2.0f * Inputs[0] - 1.0f;
  Controls.Steer = FloatLerp(Controls.Steer, std::clamp(100.0f * e, -1.0f, 1.0f), k);

  // A sharp bend: back off and steer.
  if (std::fabs(e) > 0.5f) {
    Controls.Throttle = FloatLerp(Controls.Throttle, -1.0f, k);
    Controls.AirbrakeLeft = Controls.AirbrakeRight = 0.0f;
    return;
  }

  bool Clear = true;
  for (int i = 0; i < 19 && Clear; i++)
    Clear = ClearThresholdInDouble[i] ? static_cast<double>(r[i]) > ClearThresholds[i]
                                      : r[i] > static_cast<float>(ClearThresholds[i]);
  float Target;
  if (Clear) {
    Target = 1.0f;
  } else {
    // Each ray limits the throttle by how near its wall is; the rays ahead
    // and straight to the sides may bring it down to 0.1.
    auto Limit = [](float Value, double Low) {
      return static_cast<float>(std::clamp(static_cast<double>(Value), Low, 1.0));
    };
    Target = Limit(8.0f * r[0], 0.1);
    Target = std::min(Target, std::clamp(4.0f * r[1], 0.5f, 1.0f));
    for (int i = 2; i <= 8; i++) Target = std::min(Target, std::clamp(3.0f * r[i], 0.5f, 1.0f));
    Target = std::min(Target, Limit(2.0f * r[9], 0.1));
    for (int i = 10; i <= 16; i++) Target = std::min(Target, std::clamp(3.0f * r[i], 0.5f, 1.0f));
    Target = std::min(Target, std::clamp(4.0f * r[17], 0.5f, 1.0f));
    Target = std::min(Target, Limit(8.0f * r[18], 0.1));
    if (Racing) Target = std::min(2.0f * Target, 1.0f);
  }
  Target = static_cast<float>(std::max(static_cast<double>(Target), 0.1));

  // Braking near a wall at speed.
  const double S = s;
  const bool Brake = (S > 0.275 && (static_cast<double>(r[0]) < 0.1 || r[9] < 0.25f || static_cast<double>(r[18]) < 0.1)) ||
                     (S > 0.3125 && (r[0] < 0.125f || r[9] < 0.125f || r[18] < 0.125f));
  if (Brake) {
    Target = 0.0f;
    Controls.AirbrakeLeft = Controls.AirbrakeRight = 1.0f;
  } else {
    Controls.AirbrakeLeft = Controls.AirbrakeRight = 0.0f;
  }
  Controls.Throttle = FloatLerp(Controls.Throttle, Target, k);

  // Now and then a boost while racing.
  if (Racing && !Boosting) {
    const uint32_t Draw = DrawBoost();
    Controls.Boost = Draw >= 16 && Draw <= 31 ? 1.0f : 0.0f;
  } else {
    Controls.Boost = 0.0f;
  }
}
