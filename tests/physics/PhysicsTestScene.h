#pragma once
// Objects and scenes shared by the physics tests and the world-step
// benchmark: box, ground and wall objects, a world set up the way the race
// sets it up (trees, no world gravity, no world angular cap), ship bodies with
// their own gravity and driving hooks, and a bit-exact hash of every body's
// state for the determinism checks.
//
// A scene owns its world, objects and bodies and frees them in the order the
// world needs: bodies, then objects, then the world.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/Brix.h"
#include "physics/EnginePhysics.h"

class TEngineTrackMap;

TMatrix4x4 TranslationMatrix(float x, float y, float z);
// Rotation about a unit axis by Angle radians, then the translation.
TMatrix4x4 RotationMatrix(const TVector3& Axis, float Angle, const TVector3& Translation = {0, 0, 0});

// An object whose one mesh is the closed box (Min, Max), finished.
std::unique_ptr<TEnginePhysicsObject> MakeBoxObject(TEnginePhysics* World, const TVector3& Min, const TVector3& Max,
                                                    int32_t MassShape = pskBox, int32_t CollisionShape = -1);
// A static mesh object: a flat square grid of Cells x Cells quads of side
// 2 * HalfSize at height Y, facing up.
std::unique_ptr<TEnginePhysicsObject> MakeGroundObject(TEnginePhysics* World, float HalfSize, float Y,
                                                       int32_t Cells = 8);

class TPhysicsTestScene {
public:
  // World as the race configures it: trees, world gravity off, angular cap off.
  TPhysicsTestScene();
  ~TPhysicsTestScene();
  TPhysicsTestScene(const TPhysicsTestScene&) = delete;
  TPhysicsTestScene& operator=(const TPhysicsTestScene&) = delete;

  std::unique_ptr<TEnginePhysics> World;
  std::vector<std::unique_ptr<TEnginePhysicsObject>> Objects;
  std::vector<std::unique_ptr<TEnginePhysicsRigidBody>> Bodies;

  TEnginePhysicsObject* AddObject(std::unique_ptr<TEnginePhysicsObject> Obj);
  TEnginePhysicsRigidBody* AddBody(TEnginePhysicsObject* Obj, float Mass, float Restitution, float Friction);
  // A ship: mass 1, restitution 0, friction 0.25 on a box object of the
  // ship's size, placed at Transform, with the race's body settings: a
  // gravity of its own (ShipGravity down), speed 400 and spin pi at most,
  // damping 0.75 of both velocities per second.
  TEnginePhysicsRigidBody* AddShip(const TMatrix4x4& Transform);
  void Step(int32_t Count, double DeltaTime = 1.0 / 60.0);

  // Half extents of the test ship's box.
  static constexpr TVector3 ShipHalfExtents{0.9f, 0.35f, 1.8f};
  static constexpr float ShipGravity = 49.05f;
};

// Eight ships in two rows of four over a flat ground, each driven forward by
// a constant force and a steering impulse from its pre-step hook (a stand-in
// for the race's ship update). The ground object is the scene's first.
void BuildShipGridScene(TPhysicsTestScene& Scene);

// Eight ships released in an overlapping pile over the flat ground, with
// gravity and no hover: they push apart and settle.
void BuildShipPileScene(TPhysicsTestScene& Scene);

// The build's asset file Name: under $RACEGAME_BINARY_DIR/assets, else
// "assets" beside the running program or its parent folder.
std::string BuiltAssetPath(const std::string& Name);

// The moon track the build writes ("moon_track.trk"), loaded without an
// engine. Its buffers register with a graphics service of its own, which is
// the global Graphics for the object's life. Throws when the file is missing.
class TBuiltTrack {
public:
  TBuiltTrack();
  ~TBuiltTrack();
  TBuiltTrack(const TBuiltTrack&) = delete;
  TBuiltTrack& operator=(const TBuiltTrack&) = delete;
  TEngineTrackMap& Map() { return *Track; }

private:
  TGraphics Service;
  TGraphics* Saved;
  std::unique_ptr<TEngineTrackMap> Track;
};

// The track's collision object (every collision triangle), added to Scene.
TEnginePhysicsObject* AddTrackObject(TPhysicsTestScene& Scene, TEngineTrackMap& Map);
// Eight ships driving laps on the track as the race drives them: a hover
// spring over the ground found by a ray cast, their own gravity, thrust, and
// steering toward the path ahead.
void BuildTrackShipScene(TPhysicsTestScene& Scene, TEngineTrackMap& Map);
// Eight ships released in an overlapping pile over the track's road.
void BuildTrackPileScene(TPhysicsTestScene& Scene, TEngineTrackMap& Map);

// FNV-1a over the bit patterns of every body's position, orientation and
// velocities, in ID order.
uint64_t HashBodyStates(const TPhysicsTestScene& Scene);
// The states as text, for a failure message.
std::string DescribeBodyStates(const TPhysicsTestScene& Scene);
