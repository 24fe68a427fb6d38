#pragma once
// Names shared by every part of the rigid-body world: the shape kinds, the
// force modes, the hook types through which the game drives bodies, and the
// small power-of-two helper the growing pools use.
//
// Units: positions in world units, times in seconds (steps are doubles, the
// bodies' own arithmetic is single precision), masses in mass units.
#include <cstdint>
#include <functional>

#include "math/VectorMath.h"

class TEngine;
class TEngineTrackMap;
class TEngineModel;

class TEnginePhysics;
class TEnginePhysicsObject;
class TEnginePhysicsObjectMesh;
class TEnginePhysicsRigidBody;
class TEnginePhysicsCollisionDetection;
class TEnginePhysicsDynamicAABBTree;
class TEnginePhysicsSweepAndPrune;
struct TEnginePhysicsContact;
using PEnginePhysicsContact = TEnginePhysicsContact*;

// Stored as a 32-bit integer in objects; values outside 0..7 are possible and
// handled where the dispatch says so.
enum TEnginePhysicsShapeKind : int32_t {
  pskMesh = 0,
  pskBox = 1,
  pskSphere = 2,
  pskCylinder = 3,
  pskCapsule = 4,
  pskPlane = 5,
  pskHeightField = 6,
  pskConvexHull = 7,
};

// One byte; values above 3 do nothing.
enum TEnginePhysicsForceMode : uint8_t {
  pfmForce = 0,
  pfmAcceleration = 1,
  pfmImpulse = 2,
  pfmVelocityChange = 3,
};

// 0 two dynamic AABB trees, 1 sweep and prune, anything else every body
// against every object.
enum TEnginePhysicsBroadPhase : int32_t {
  pbpAABBTrees = 0,
  pbpSweepAndPrune = 1,
  pbpBruteForce = 2,
};

// Hooks are called synchronously inside TEnginePhysics::Step, in body order.
using TEnginePhysicsRigidBodyStepHook = std::function<void(TEnginePhysicsRigidBody* Body, double DeltaTime)>;
using TEnginePhysicsRigidBodyCollisionHook = std::function<void(TEnginePhysicsRigidBody* Body)>;
// Called for each new contact of a pair (plain procedure, no receiver).
using TEnginePhysicsObjectContactHook = void (*)(TEnginePhysicsObject* Obj, PEnginePhysicsContact Contact);

// The smallest power of two >= Value by smearing the bits of Value - 1; 0
// gives 0 (and so does anything above 2^31).
uint32_t CeilPowerOfTwo(uint32_t Value);
