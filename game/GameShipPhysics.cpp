// The ship's three physics hooks, its lap bookkeeping and its interpolation.
//
// The race's world has no gravity of its own: before each step the hover
// hook pulls the ship toward the ground under it, springs it up to its hover
// height, thrusts and turns it; inside the integration the orientation hook
// turns the body toward a desired up axis (the ground normal tilted by bank
// and pitch); after the step the frame hook smooths the drawn transform and
// the chase-camera frame and counts laps.
#include <algorithm>
#include <cmath>

#include "engine/EngineCore.h"
#include "engine/EngineModel.h"
#include "game/GameCore.h"
#include "game/GameShip.h"
#include "game/GameShipMath.h"
#include "physics/EnginePhysics.h"

namespace {

// The body's right, up and forward axes, normalised, and its position.
struct TShipAxes {
  TVector3 X, Y, F, P;
};

TShipAxes AxesOf(const TEnginePhysicsRigidBody& Body) {
  TShipAxes A;
  A.X = BodyAxis(Body, 0);
  A.Y = BodyAxis(Body, 1);
  A.F = Vector3Neg(BodyAxis(Body, 2));
  Vector3NormalizeInPlace(A.X);
  Vector3NormalizeInPlace(A.Y);
  Vector3NormalizeInPlace(A.F);
  A.P = Body.Position;
  return A;
}

// A ray of at most 1,000 units against the track's ground (mask 1).
bool GroundRay(TEngineTrackMap& TrackMap, const TVector3& Origin, const TVector3& Direction,
               TEngineTrackMapRayCastHit& Hit) {
  Hit = TEngineTrackMapRayCastHit();
  Hit.Distance = 1000.0f;
  Hit.Unlimited = false;
  return TrackMap.RayCast(Origin, Direction, Hit, 1, false, nullptr);
}

}  // namespace

void TGameShip::ApplyHoverForces(TEnginePhysicsRigidBody* Body, double DeltaTime) {
  // 1. The boost runs out.
  if (Boosting) {
    if (BoostTime > 0.0f) {
      BoostTime -= static_cast<float>(DeltaTime);
      if (BoostTime <= 0.0f) {
        BoostTime = 0.0f;
        Boosting = false;
      }
    } else {
      Boosting = false;
    }
  }

  // 2. Axes.
  const TShipAxes A = AxesOf(*Body);
  TVector3 P = A.P;
  const TVector3 V = Body->LinearVelocity;
  const float Speed = Vector3Length(V);

  // 3. Bank builds up with the spin about the world's up axis, faster at speed.
  const float Spin = std::clamp(Body->AngularVelocity.Y, -1.0f, 1.0f);
  if (std::fabs(Spin) > 1e-12f && std::fabs(Spin) >= std::fabs(Bank)) {
    const float Rate = FloatLerp(4.0f, 8.0f, Speed / 128.0f);
    Bank = FloatLerp(Bank, Spin, SmoothingFactor(Rate, DeltaTime));
  } else {
    const float Rate = FloatLerp(2.0f, 4.0f, Speed / 128.0f);
    Bank = FloatLerp(Bank, 0.0f, SmoothingFactor(Rate, DeltaTime));
  }

  // 4. Pitch follows its control slowly.
  PitchSmoothed = FloatLerp(PitchSmoothed, Controls.Pitch, SmoothingFactor(2.0, DeltaTime));

  // 5. The ground under the ship: along its own down axis, else along the
  // world axis nearest its up axis.
  TEngineTrackMap& TrackMap = *Game->Engine->TrackMap;
  TEngineTrackMapRayCastHit Hit;
  bool Found = GroundRay(TrackMap, Vector3Add(P, Vector3Scale(A.Y, 10.0f)), Vector3Neg(A.Y), Hit);
  if (!Found) {
    const float AX = std::fabs(A.Y.X), AY = std::fabs(A.Y.Y), AZ = std::fabs(A.Y.Z);
    TVector3 Axis{0.0f, 0.0f, 1.0f};
    if (AX > AY && AX > AZ) Axis = TVector3{1.0f, 0.0f, 0.0f};
    else if (AY > AX && AY > AZ) Axis = TVector3{0.0f, 1.0f, 0.0f};
    Found = GroundRay(TrackMap, Vector3Add(P, Vector3Scale(Axis, 10.0f)), Vector3Neg(Axis), Hit);
  }

  // 6. The hover spring toward the hover height above the ground plane.
  TVector3 N;
  if (Found) {
    const TVector3 H = Hit.Point;
    N = Hit.Normal;
    const float GroundLevel = Vector3Dot(H, N);
    if (GroundLevel > Vector3Dot(P, N)) P = Vector3Add(H, Vector3Scale(N, HoverFloor));
    const float Level = Vector3Dot(P, N);
    if (Level < GroundLevel + HoverHeight) {
      const float Strength = (GroundLevel + HoverHeight - Level) * Body->Mass * 5.0f / static_cast<float>(DeltaTime);
      Body->AddForce(Vector3Scale(N, Strength), pfmForce);
    }
    LastGoodPosition = Body->Position;
    SurfaceNormal = N;
  } else {
    // No ground either way: back to where there was some.
    Body->Position = LastGoodPosition;
    N = SurfaceNormal;
  }

  // 7. The ship's own gravity, toward the ground.
  Body->Gravity = Vector3Scale(N, -49.05f);
  Body->MaximumLinearSpeed = 400.0f;

  // 8. Thrust; braking and reverse act only while moving forward.
  const bool LeftBrake = static_cast<double>(Controls.AirbrakeLeft) > 0.9;
  const bool RightBrake = static_cast<double>(Controls.AirbrakeRight) > 0.9;
  float Thrust = Boosting ? 2.0f : (LeftBrake || RightBrake) ? -1.0f : Controls.Throttle;
  const float Forwardness = std::max(Vector3Dot(A.F, Vector3Normalize(V)), 0.0f);
  if (LeftBrake || RightBrake || Thrust < 0.0f) Thrust *= std::min(0.25f * Forwardness, 0.5f);
  // A wall the ship touched lately takes the thrust's share that pushes into
  // it: that share cannot move the ship, and pressed through the corners of
  // the flat nose it only turns the nose back square against the wall, harder
  // than any steering can turn it away. The wall is kept for a moment after
  // the contact ends, as the push out of the wall parts them every other step.
  bool WallSeen = false;
  if (const TEnginePhysicsCollisionDetection* Contacts = Body->CollisionDetection.get())
    for (int32_t i = 0; i < Contacts->ContactCount && !WallSeen; i++) {
      const TEnginePhysicsContact* Contact = Contacts->Contacts[static_cast<size_t>(i)];
      if (!Contact->Other || !Contact->Other->IsTrack || std::fabs(Vector3Dot(Contact->Normal, N)) >= 0.5f) continue;
      WallNormal = Contact->Normal;
      WallSeen = true;
    }
  WallHold = WallSeen ? 0.25f : std::max(WallHold - static_cast<float>(DeltaTime), 0.0f);
  TVector3 ThrustAxis = Vector3Scale(A.F, Thrust);
  const float Into = Vector3Dot(ThrustAxis, WallNormal);
  if (WallHold > 0.0f && Into < 0.0f) ThrustAxis = Vector3Sub(ThrustAxis, Vector3Scale(WallNormal, Into));
  Body->AddForce(Vector3Scale(ThrustAxis, 250.0f), pfmAcceleration);

  // 9. Turning about the world's up axis, damping the present spin; one
  // airbrake alone turns while moving forward.
  float Turn = Controls.Steer;
  if (LeftBrake != RightBrake)
    Turn = (Controls.AirbrakeRight - Controls.AirbrakeLeft) * std::min(2.0f * Forwardness, 1.0f);
  const TVector3 TurnChange =
      Vector3Sub(TVector3{0.0f, std::clamp(Turn, -1.0f, 1.0f), 0.0f}, Vector3Scale(Body->AngularVelocity, 0.75f));
  Body->AddAngularVelocity(TurnChange, pfmVelocityChange);

  // 10. The up axis the orientation hook turns toward.
  const float Lean = FloatLerp(0.875f, 0.5f, Speed / 128.0f);
  DesiredUp = Vector3Normalize(
      Vector3Add(Vector3Add(N, Vector3Scale(A.X, Bank * Lean)), Vector3Scale(A.F, 0.25f * PitchSmoothed)));
}

void TGameShip::AlignOrientation(TEnginePhysicsRigidBody* Body, double DeltaTime) {
  const TVector3 Up = Vector3Normalize(BodyAxis(*Body, 1));
  const TQuaternion Current = QuaternionFromMatrix3x3(Body->Orientation);
  const TQuaternion Turn = QuaternionFromTwoVectors(DesiredUp, Up);
  Body->Orientation = QuaternionToMatrix3x3(
      QuaternionSlerp(Current, QuaternionMultiply(Current, Turn), SmoothingFactor(10.0, DeltaTime)));
}

void TGameShip::UpdateVisualTransform(TEnginePhysicsRigidBody* Body, double DeltaTime) {
  const TShipAxes A = AxesOf(*Body);
  if (FirstVisualUpdate) {
    FirstVisualUpdate = false;
    SmoothedForward = A.F;
    SmoothedUp = A.Y;
  } else {
    const float Factor = SmoothingFactor(20.0, DeltaTime);
    SmoothedForward = Vector3Lerp(SmoothedForward, A.F, Factor);
    SmoothedUp = Vector3Lerp(SmoothedUp, A.Y, Factor);
  }
  Transform = Matrix4x4LookAtInverse(A.P, Vector3Add(A.P, SmoothedForward), SmoothedUp);

  if (FirstCameraUpdate) {
    FirstCameraUpdate = false;
    CameraForward = A.F;
    CameraUp = Vector3Normalize(A.Y);
  } else {
    const float Factor = SmoothingFactor(10.0, DeltaTime);
    CameraForward = Vector3Lerp(CameraForward, A.F, Factor);
    CameraUp = Vector3Lerp(CameraUp, Vector3Normalize(A.Y), Factor);
  }
  CameraFrame = Matrix4x4LookAtInverse(A.P, Vector3Add(A.P, CameraForward), CameraUp);

  // A wall contact begins when the ship touches the track with a contact
  // whose normal lies across its ground normal, after a step without one.
  bool WallTouch = false;
  if (const TEnginePhysicsCollisionDetection* Contacts = Body->CollisionDetection.get())
    for (int32_t i = 0; i < Contacts->ContactCount; i++) {
      const TEnginePhysicsContact* Contact = Contacts->Contacts[static_cast<size_t>(i)];
      if (Contact->Other && Contact->Other->IsTrack &&
          std::fabs(Vector3Dot(Contact->Normal, Vector3Normalize(SurfaceNormal))) < 0.5f) {
        WallTouch = true;
        break;
      }
    }
  if (WallTouch && !Touching) WallContacts++;
  Touching = WallTouch;

  UpdateLapProgress(false);
}

void TGameShip::UpdateLapProgress(bool Initial) {
  const float Fraction = Game->Engine->TrackMap->GetTrackProgress(RigidBody->Position);
  if (std::fabs(Fraction - LastTrackFraction) > 0.5f) {
    // The start line was crossed: forward when the fraction wrapped down.
    if (!Initial) {
      if (Fraction < LastTrackFraction) Lap++;
      else if (Fraction > LastTrackFraction) Lap--;
    }
  } else {
    const float Mark = static_cast<float>(Lap) + LastTrackFraction;
    if (std::fabs(ProgressMark - Mark) > 0.0025f) {
      if (!Initial) {
        if (ProgressMark < Mark) WrongWay = false;
        else if (ProgressMark > Mark) WrongWay = true;
      }
      ProgressMark = Mark;
    }
  }
  LastTrackFraction = Fraction;
  RaceProgress = static_cast<double>(static_cast<float>(Lap) + Fraction);
}

void TGameShip::ResetInterpolation() {
  // The previous pose too, so a frame drawn before the first step shows the
  // ship where it stands.
  Instance->PreviousTransform = Transform;
  Instance->Transform = Transform;
  Instance->InterpolatedTransform = Transform;
  Instance->UpdateBounds();
}

void TGameShip::StorePreviousState() {
  Instance->Transform = Transform;
  Instance->StorePreviousState();
}

void TGameShip::Interpolate(double Alpha) {
  Instance->Transform = Transform;
  Instance->Interpolate(Alpha);
}
