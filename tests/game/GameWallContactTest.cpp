// A ship driven head-on into a wall with the throttle held turns away from
// it when steered: on the open road and in the tunnel, against the wall on
// either side, steering either way.
#include "tests/game/GameRaceTestSupport.h"

#include <cstdio>

#include "engine/EngineTrackPath.h"
#include "game/GameShipMath.h"
#include "physics/EnginePhysics.h"

using namespace RaceTest;

namespace {

// Distance to the track along a ray of at most 100 units (100 when nothing
// is hit) against the triangles of Mask.
float RayDistance(GameCore::TGame& Race, const TVector3& Origin, const TVector3& Direction, uint32_t Mask) {
  TEngineTrackMapRayCastHit Hit;
  Hit.Distance = 100.0f;
  Hit.Unlimited = false;
  Race.Engine->TrackMap->RayCast(Origin, Direction, Hit, Mask, false, nullptr);
  return Hit.Distance;
}

TVector3 Forward(const TGameShip& Ship) { return Vector3Normalize(Vector3Neg(BodyAxis(*Ship.RigidBody, 2))); }

struct TPlace {
  TVector3 Position;  // on the path, one unit above the ground
  TVector3 Along;     // the path's direction there (level)
};

// The place Distance units along the path from the player's grid place.
TPlace PlaceAlongPath(GameCore::TGame& Race, double Distance) {
  TEngineTrackPath Path(Race.Engine->TrackMap.get());
  Path.SnapToPosition(Race.PlayerShip->RigidBody->Position);
  Path.Advance(Distance);
  TVector4 A, B;
  Path.GetPosition(A);
  Path.Advance(5.0);
  Path.GetPosition(B);
  TPlace Place;
  Place.Position = TVector3{A.X, A.Y, A.Z};
  Place.Along = Vector3Normalize(TVector3{B.X - A.X, 0.0f, B.Z - A.Z});
  TEngineTrackMapRayCastHit Hit;
  Hit.Distance = 1000.0f;
  Hit.Unlimited = false;
  if (Race.Engine->TrackMap->RayCast(Vector3Add(Place.Position, TVector3{0, 10, 0}), TVector3{0, -1, 0}, Hit, 1, false,
                                     nullptr))
    Place.Position = Vector3Add(Hit.Point, TVector3{0, 1, 0});
  return Place;
}

// How far along the path the tunnel begins: the first place whose ceiling
// (mask 4) is within 20 units straight up.
double TunnelDistance(GameCore::TGame& Race) {
  for (double d = 0.0; d < 8000.0; d += 10.0)
    if (RayDistance(Race, PlaceAlongPath(Race, d).Position, TVector3{0, 1, 0}, 4) < 20.0f) return d;
  ADD_FAILURE() << "no tunnel along the path";
  return 0.0;
}

TEST(GameWallContact, AShipPressedHeadOnAgainstAWallTurnsAwayWithinTwoSecondsWhenSteered) {
  TRaceServices Services;
  GameCore::TGame Race(&Services.GameMain);
  TGameShip& Player = *Race.PlayerShip;
  RunCountdown(Race);
  const double Tunnel = TunnelDistance(Race);
  struct TCase {
    const char* Name;
    double Distance;  // along the path from the grid
    float Side;       // +1 the right-hand wall, -1 the left-hand one
    int32_t SteerKey;
  };
  const TCase Cases[] = {
      {"open road, right wall, steering left", 60.0, 1.0f, KEYCODE_LEFT},
      {"open road, right wall, steering right", 60.0, 1.0f, KEYCODE_RIGHT},
      {"open road, left wall, steering right", 60.0, -1.0f, KEYCODE_RIGHT},
      {"tunnel, left wall, steering left", Tunnel + 80.0, -1.0f, KEYCODE_LEFT},
      {"tunnel, right wall, steering right", Tunnel + 80.0, 1.0f, KEYCODE_RIGHT},
  };
  for (const TCase& Case : Cases) {
    const TPlace Place = PlaceAlongPath(Race, Case.Distance);
    const TVector3 Wall = Vector3Scale(Vector3Normalize(Vector3Cross(Place.Along, TVector3{0, 1, 0})), Case.Side);
    Player.PlaceAt(Matrix4x4LookAtInverse(Place.Position, Vector3Add(Place.Position, Wall), TVector3{0, 1, 0}));
    Player.RigidBody->LinearVelocity = Vector3Origin;
    Player.RigidBody->AngularVelocity = Vector3Origin;
    Services.Keys.Keys.clear();
    // Two seconds of full throttle straight at the wall: the ship ends
    // pressed against it, nose first.
    Services.Keys.Press(KEYCODE_UP);
    const int32_t ContactsBefore = Player.WallContacts;
    for (int i = 0; i < 120; i++) Frame(Race);
    ASSERT_GT(Player.WallContacts, ContactsBefore) << Case.Name;
    ASSERT_GT(Vector3Dot(Forward(Player), Wall), 0.95f) << Case.Name;
    ASSERT_LT(RayDistance(Race, Player.RigidBody->Position, Forward(Player), 2), 4.0f) << Case.Name;
    // Steering with the throttle still held turns the nose at least 60
    // degrees off the wall within two seconds, and the ship drives on.
    Services.Keys.Press(Case.SteerKey);
    int Steps = 0;
    while (Steps < 120 && !(Vector3Dot(Forward(Player), Wall) < 0.5f && Vector3Length(Player.RigidBody->LinearVelocity) > 20.0f)) {
      Frame(Race);
      Steps++;
    }
    if (Steps < 120) std::printf("%s: turned away in %.2f s\n", Case.Name, Steps / 60.0);
    EXPECT_LT(Steps, 120) << Case.Name << ": still facing the wall at " << Vector3Dot(Forward(Player), Wall)
                          << ", speed " << Vector3Length(Player.RigidBody->LinearVelocity);
  }
}

}  // namespace
