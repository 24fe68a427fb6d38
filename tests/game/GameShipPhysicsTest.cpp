// The ship's hover hook (spring, own gravity, thrust, turning), its drawn
// and chase frames, and the lap bookkeeping, on ships of a race on the
// built track. The hook is called directly and its effect read from the
// body's force accumulator and spin.
#include "tests/game/GameRaceTestSupport.h"

#include <cmath>

#include "engine/EngineTrackPath.h"
#include "game/GameShipMath.h"
#include "physics/EnginePhysics.h"

using namespace RaceTest;

namespace {

class GameShipPhysics : public TSharedRaceTest<> {
protected:
  // The first ship, standing at Height above the ground under its spawn
  // place, upright and facing along the spawn plane, at rest.
  void SetUp() override {
    TGameShip& S = Ship();
    const TEngineTrackMapSpawnPlane& Spawn = Race->Engine->TrackMap->SpawnPlanes[0];
    TEngineTrackMapRayCastHit Hit;
    Hit.Distance = 1000.0f;
    ASSERT_TRUE(Race->Engine->TrackMap->RayCast(Vector3Add(Spawn.Position, TVector3{0, 10, 0}),
                                                TVector3{0, -1, 0}, Hit, 1, false, nullptr));
    Ground = Hit.Point;
    Normal = Hit.Normal;
    Forward = Spawn.Plane.Normal;
    S.Controls = TGameShipControls();
    S.Boosting = false;
    S.Bank = S.PitchSmoothed = 0.0f;
  }
  void Place(float Height, const TVector3& Velocity = TVector3{0, 0, 0}) {
    TGameShip& S = Ship();
    const TVector3 P = Vector3Add(Ground, TVector3{0, Height, 0});
    S.PlaceAt(Matrix4x4LookAtInverse(P, Vector3Add(P, Forward), TVector3{0, 1, 0}));
    S.RigidBody->LinearVelocity = Velocity;
    S.RigidBody->AngularVelocity = TVector3{0, 0, 0};
    S.RigidBody->Force = TVector3{0, 0, 0};
  }
  // The force of one hover hook call.
  TVector3 Hook() {
    Ship().ApplyHoverForces(Ship().RigidBody.get(), GameCore::StepTime);
    return Ship().RigidBody->Force;
  }
  static TGameShip& Ship() { return *Race->Ships[0]; }
  TVector3 Ground{}, Normal{}, Forward{};
};

TEST_F(GameShipPhysics, TheSpringHoldsTheHoverHeightAndGravityPullsTowardTheGround) {
  // The grid is level: the ground normal is the world's up axis.
  ASSERT_NEAR(1.0f, Normal.Y, 0.01f);
  const float Hover = Ship().HoverHeight;
  // At the hover height (or above) no spring; 1 unit lower 5 x mass / step
  // = 300 along the normal. A ship below the ground counts as lying on its
  // floor (the hover height less the floor height: 1.5 units lower).
  struct TCase {
    float Below;
    float Spring;
  };
  const TCase Cases[] = {{-0.01f, 0.0f}, {-1.0f, 0.0f}, {1.0f, 300.0f}, {0.5f, 150.0f}, {2.5f, 450.0f}};
  for (const TCase& Case : Cases) {
    Place(Hover - Case.Below);
    const TVector3 Force = Hook();
    EXPECT_NEAR(Case.Spring, Vector3Length(Force), Case.Spring * 0.01f + 1e-3f) << Case.Below;
    if (Case.Spring > 0) {
      EXPECT_GT(Vector3Dot(Vector3Normalize(Force), Normal), 0.999f) << Case.Below;
    }
    // Its own gravity, toward the ground under it.
    EXPECT_LT(Vector3Distance(Vector3Scale(Normal, -49.05f), Ship().RigidBody->Gravity), 1e-3f);
    EXPECT_EQ(400.0f, Ship().RigidBody->MaximumLinearSpeed);
  }
}

TEST_F(GameShipPhysics, ThrustBoostBrakesAndReverse) {
  const float Speed = 100.0f;
  struct TCase {
    const char* Name;
    float Throttle;
    float AirbrakeLeft, AirbrakeRight;
    bool Boosting;
    float Moving;  // speed along the forward axis
    float Thrust;  // along the forward axis, mass 1
  };
  const TCase Cases[] = {
      {"full throttle", 1, 0, 0, false, 0, 250},
      {"half throttle", 0.5f, 0, 0, false, Speed, 125},
      {"boost", 0, 0, 0, true, Speed, 500},
      {"both airbrakes ahead", 1, 1, 1, false, Speed, -62.5f},
      {"one airbrake ahead", 1, 1, 0, false, Speed, -62.5f},
      {"both airbrakes at rest", 1, 1, 1, false, 0, 0},
      {"reverse at rest", -1, 0, 0, false, 0, 0},
      {"reverse ahead", -1, 0, 0, false, Speed, -62.5f},
      {"reverse backwards", -1, 0, 0, false, -Speed, 0},
  };
  for (const TCase& Case : Cases) {
    Place(Ship().HoverHeight + 0.5f, Vector3Scale(Forward, Case.Moving));
    Ship().Controls.Throttle = Case.Throttle;
    Ship().Controls.AirbrakeLeft = Case.AirbrakeLeft;
    Ship().Controls.AirbrakeRight = Case.AirbrakeRight;
    Ship().Boosting = Case.Boosting;
    Ship().BoostTime = 3.0f;
    const TVector3 Force = Hook();
    EXPECT_NEAR(Case.Thrust, Vector3Dot(Force, Forward), 0.01f) << Case.Name;
    EXPECT_LT(Vector3Length(Vector3Sub(Force, Vector3Scale(Forward, Vector3Dot(Force, Forward)))), 0.01f) << Case.Name;
  }
}

TEST_F(GameShipPhysics, BoostLastsThreeSecondsOfSteps) {
  Place(Ship().HoverHeight + 0.5f);
  Ship().Boosting = true;
  Ship().BoostTime = 3.0f;
  int Steps = 0;
  while (Ship().Boosting && Steps < 1000) {
    Hook();
    Steps++;
  }
  EXPECT_NEAR(180, Steps, 1);
  EXPECT_EQ(0.0f, Ship().BoostTime);
}

TEST_F(GameShipPhysics, SteeringAndSingleAirbrakesTurnAboutTheWorldUpAxis) {
  struct TCase {
    const char* Name;
    float Steer, AirbrakeLeft, AirbrakeRight;
    float Moving;
    float Spin;  // angular velocity Y before the hook
    float Expected;
  };
  const TCase Cases[] = {
      {"steer right", 1, 0, 0, 0, 0, 1},
      {"steer half left", -0.5f, 0, 0, 0, 0, -0.5f},
      {"right airbrake ahead", 0, 0, 1, 100, 0, 1},
      {"left airbrake ahead", 0, 1, 0, 100, 0, -1},
      {"right airbrake at rest", 0, 0, 1, 0, 0, 0},
      {"both airbrakes", 0.5f, 1, 1, 100, 0, 0.5f},
      {"spin damped", 0, 0, 0, 0, 0.4f, 0.1f},
  };
  for (const TCase& Case : Cases) {
    Place(Ship().HoverHeight + 0.5f, Vector3Scale(Forward, Case.Moving));
    Ship().RigidBody->AngularVelocity = TVector3{0, Case.Spin, 0};
    Ship().Controls.Steer = Case.Steer;
    Ship().Controls.AirbrakeLeft = Case.AirbrakeLeft;
    Ship().Controls.AirbrakeRight = Case.AirbrakeRight;
    Hook();
    EXPECT_NEAR(Case.Expected, Ship().RigidBody->AngularVelocity.Y, 1e-5f) << Case.Name;
  }
  // Steering right turns a moving ship toward its right.
  Place(Ship().HoverHeight);
  Ship().Controls.Steer = 1.0f;
  const TVector3 Right = Vector3Normalize(MatrixColumn(Ship().RigidBody->Transform, 0));
  for (int i = 0; i < 30; i++) Race->Engine->Physics->Step(GameCore::StepTime);
  const TVector3 Heading = Vector3Normalize(Vector3Neg(MatrixColumn(Ship().RigidBody->Transform, 2)));
  EXPECT_GT(Vector3Dot(Heading, Right), 0.1f);
}

TEST_F(GameShipPhysics, WithoutGroundTheShipGoesBackToWhereItHadSome) {
  Place(Ship().HoverHeight);
  Hook();
  const TVector3 Good = Ship().LastGoodPosition;
  // Far outside the track: neither ray finds ground.
  Ship().RigidBody->Position = TVector3{1e5f, 0, 1e5f};
  Hook();
  EXPECT_LT(Vector3Distance(Good, Ship().RigidBody->Position), 1e-5f);
  EXPECT_LT(Vector3Distance(Vector3Scale(Ship().SurfaceNormal, -49.05f), Ship().RigidBody->Gravity), 1e-4f);
}

// --------------------------------------------------------------- laps

class GameShipLaps : public GameShipPhysics {
protected:
  // A place on the racing line at a given distance from the path's point 0.
  TVector3 OnPath(double Distance) {
    TEngineTrackPath Walker(Race->Engine->TrackMap.get());
    Walker.Advance(Distance < 0 ? 0.0 : Distance);
    if (Distance < 0) Walker.Advance(Distance);
    TVector4 P;
    Walker.GetPosition(P);
    return TVector3{P.X, P.Y, P.Z};
  }
  void MoveTo(double Distance, bool Initial = false) {
    const TVector3 P = OnPath(Distance);
    Ship().RigidBody->Position = P;
    Ship().UpdateLapProgress(Initial);
  }
};

TEST_F(GameShipLaps, CrossingTheLineCountsLapsAndDrivingBackwardsIsWrongWay) {
  // Steps of 40 units: more than the 0.0025 of a lap that the direction
  // test needs.
  TGameShip& S = Ship();
  S.Lap = 0;
  S.WrongWay = false;
  MoveTo(-120.0, true);
  EXPECT_GT(S.LastTrackFraction, 0.9f);
  EXPECT_EQ(0, S.Lap);
  // Forward over the line: lap 1, progress just above 1.
  for (double d = -80.0; d <= 120.0; d += 40.0) MoveTo(d);
  EXPECT_EQ(1, S.Lap);
  EXPECT_FALSE(S.WrongWay);
  EXPECT_GT(S.RaceProgress, 1.0);
  EXPECT_LT(S.RaceProgress, 1.1);
  // Backwards: wrong way from the second update that goes back (the
  // bookkeeping compares the two fractions before the current one), and
  // back over the line loses the lap.
  MoveTo(80.0);
  EXPECT_FALSE(S.WrongWay);
  MoveTo(40.0);
  EXPECT_TRUE(S.WrongWay);
  for (double d = 0.0; d >= -120.0; d -= 40.0) MoveTo(d);
  EXPECT_EQ(0, S.Lap);
  EXPECT_TRUE(S.WrongWay);
  EXPECT_LT(S.RaceProgress, 1.0);
  // Forward again clears it.
  MoveTo(-80.0);
  MoveTo(-40.0);
  EXPECT_FALSE(S.WrongWay);
}

TEST_F(GameShipLaps, CrossingTheLineDuringSetUpNeverCountsALap) {
  TGameShip& S = Ship();
  S.Lap = 0;
  S.WrongWay = false;
  MoveTo(-80.0, true);
  MoveTo(80.0, true);
  EXPECT_EQ(0, S.Lap);
  EXPECT_FALSE(S.WrongWay);
  EXPECT_LT(S.RaceProgress, 0.1);
}

}  // namespace
