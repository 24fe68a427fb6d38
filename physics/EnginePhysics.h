#pragma once
// The rigid-body world: simulation settings, the list of collision objects,
// the array of rigid bodies, the broad phase, the candidate pairs of the
// current collision pass and a contact collector of its own for sphere
// queries. Step advances every body by one fixed step (the race uses 1/60 s):
// pre-step hooks, a collision pass at the start and predicted poses, the
// velocity pass of the contact solver, a second collision pass, gravity and
// forces, the penetration pass, integration and damping, post-step hooks.
//
// The world starts no thread, takes no lock and raises nothing; it is built
// and prepared on one thread and stepped afterwards on another, never both
// at once. Objects and bodies belong to whoever created them; they register
// with the world in their constructors and unregister in their destructors,
// and all are freed before the world (a body before its object).
//
// Determinism: the same calls give bit-identical states. Bodies, objects and
// pairs are visited in array or list order, never by address or hash.
#include <cstdint>
#include <memory>
#include <vector>

#include "physics/EnginePhysicsBroadPhase.h"
#include "physics/EnginePhysicsContacts.h"
#include "physics/EnginePhysicsObject.h"
#include "physics/EnginePhysicsRigidBody.h"
#include "physics/EnginePhysicsTypes.h"

struct TEnginePhysicsPair {
  TEnginePhysicsObject* A;  // always the object of a rigid body
  TEnginePhysicsObject* B;
};

class TEnginePhysics {
public:
  // Engine may be null (a world of its own, as the tests use).
  explicit TEnginePhysics(TEngine* Engine);
  ~TEnginePhysics();
  TEnginePhysics(const TEnginePhysics&) = delete;
  TEnginePhysics& operator=(const TEnginePhysics&) = delete;

  std::vector<int32_t> TraversalStack;  // walks of the track map's collision tree
  std::unique_ptr<TEnginePhysicsCollisionDetection> CollisionDetection;  // sphere queries
  TEngine* Engine;
  int32_t BroadPhase = pbpSweepAndPrune;
  int32_t SweepAndPruneAxisMode = 3;
  int32_t SweepAndPruneAxis = 0;
  float SweepTime = 1.0f / 60.0f;  // time over which world boxes are stretched by velocity
  int32_t ConvexHullMode = 3;
  int32_t ConvexHullSimplify = -1;
  bool ConvexHullBuildUsesPlanes = false;
  bool ConvexHullCheckUsesPlanes = true;
  double Time = 0.0;  // simulated seconds
  TVector3 Gravity{0.0f, -9.84f, 0.0f};
  float MaximumLinearSpeed = 1000.0f;  // at or below Epsilon the cap is off
  float SleepLinearThreshold = 0.01f;  // against |v|^2
  float MaximumAngularSpeed = 1.5707964f;
  float SleepAngularThreshold = 0.0012184697f;  // (2 degrees)^2, against |w|^2
  float SleepTime = 0.1f;
  float PenetrationCorrection = 0.2f;  // share of a depth removed per step
  double DeltaTime = 0.0, InverseDeltaTime = 0.0;
  int32_t CollisionIterations = 5;
  int32_t ContactIterations = 15;
  int32_t RigidBodyCapacity = 0, RigidBodyCount = 0;
  std::vector<TEnginePhysicsRigidBody*> RigidBodies;  // size RigidBodyCapacity; not owned
  int32_t NextRigidBodyID = 0;
  TEnginePhysicsObject* FirstObject = nullptr;
  TEnginePhysicsObject* LastObject = nullptr;
  int32_t NextObjectID = 0;
  std::vector<TEnginePhysicsPair> Pairs;  // its size is a capacity
  int32_t PairCount = 0;
  std::unique_ptr<TEnginePhysicsSweepAndPrune> SweepAndPrune;
  std::unique_ptr<TEnginePhysicsDynamicAABBTree> StaticTree;
  std::unique_ptr<TEnginePhysicsDynamicAABBTree> DynamicTree;

  // Once after the scene is built: with the trees, every object gets its
  // leaf and both trees are rebuilt bottom-up.
  void Prepare();
  // One simulation step. A DeltaTime that is not a positive finite number
  // changes nothing.
  void Step(double DeltaTime);
  // Moves Point out of every collidable object its sphere overlaps by the
  // mean of Normal * Depth over the contacts; true when it moved it.
  bool PushOutOfGeometry(TVector3& Point, float Radius);

  void DetectCollisions(double DeltaTime);
  void FindPairs();
  void AddPair(TEnginePhysicsObject* A, TEnginePhysicsObject* B);
  void QueryTreePairs(TEnginePhysicsObject* A, TEnginePhysicsDynamicAABBTree& Tree);
  void SyncStaticObjects();

  // Bodies register and unregister themselves.
  void AddRigidBody(TEnginePhysicsRigidBody* Body);
  void RemoveRigidBody(TEnginePhysicsRigidBody* Body);

private:
  void SortBodiesByHeight();
  void SleepTest(double DeltaTime);
};

// -1 when A is higher (larger Position.Y) than B, 1 when lower, else 0.
int32_t CompareRigidBodiesByHeight(const TEnginePhysicsRigidBody* A, const TEnginePhysicsRigidBody* B);
