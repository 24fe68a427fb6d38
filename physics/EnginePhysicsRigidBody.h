#pragma once
// Rigid body: gives one collision object mass, inertia, velocities and a
// pose that the world advances in fixed steps. The game drives a body only
// through AddForce, AddAngularVelocity, a few fields and three step hooks.
//
// Mass properties come from the object's mass shape (box, sphere, cylinder,
// capsule analytically; mesh and hull from their triangles as a uniform
// solid of unit mass). A mass that is not a positive finite number makes a
// static body (it never moves and takes no impulse); an inertia that comes
// out non-finite leaves the body unable to turn from impulses. Damping
// fractions are taken within [0, 1]. No input makes a state NaN.
//
// Matrices are column-major; Orientation's columns are the body's axes in
// world space. Velocities in units per second and radians per second.
#include <cstdint>
#include <memory>

#include "physics/EnginePhysicsTypes.h"

class TEnginePhysicsRigidBody {
public:
  // Registers the body with World and makes it Obj's body. Obj must be
  // finished (EnginePhysicsObject.h).
  TEnginePhysicsRigidBody(TEnginePhysics* World, TEnginePhysicsObject* Obj, float Mass, float Restitution,
                          float Friction);
  // Unregisters the body (later bodies move down one place) and clears its
  // object's Body reference.
  ~TEnginePhysicsRigidBody();
  TEnginePhysicsRigidBody(const TEnginePhysicsRigidBody&) = delete;
  TEnginePhysicsRigidBody& operator=(const TEnginePhysicsRigidBody&) = delete;

  TEnginePhysics* World;
  int32_t ID;
  TEnginePhysicsObject* Object;
  std::unique_ptr<TEnginePhysicsCollisionDetection> CollisionDetection;  // this body's contacts
  float Mass = 0.0f;
  float InverseMass = 0.0f;
  float Restitution, Friction;  // used when this body owns the contact
  float Volume = 0.0f;
  TVector3 CenterOfMass{};  // reference point of the mesh inertia; never changed
  TVector3 Position{};
  TMatrix3x3 Orientation = Matrix3x3Identity;
  TMatrix4x4 Transform = Matrix4x4Identity, InverseTransform = Matrix4x4Identity;
  TMatrix4x4 PreviousTransform = Matrix4x4Identity, PreviousInverseTransform = Matrix4x4Identity;
  TVector3 LinearVelocity{}, AngularVelocity{};
  float MaximumLinearSpeed = 0.0f, MaximumAngularSpeed = 0.0f;  // at or below Epsilon: off
  float LinearDamping = 0.0f, AngularDamping = 0.0f;            // fractions lost per second
  bool RestDamping = false;
  float RestDampingFactor = 0.005f;
  float RestLinearThreshold = 0.01f, RestAngularThreshold = 0.01f;
  TVector3 Gravity{};  // the body's own, added to the world's
  TVector3 Force{}, Torque{};  // accumulators, cleared at the end of every step
  TMatrix3x3 LocalInertia = Matrix3x3Identity, LocalInverseInertia{};
  TMatrix3x3 WorldInertia = Matrix3x3Identity, WorldInverseInertia{};
  // Start-of-step state kept during a collision pass.
  TVector3 SavedLinearVelocity{}, SavedAngularVelocity{}, SavedPosition{};
  TMatrix3x3 SavedOrientation = Matrix3x3Identity;
  TMatrix3x3 SavedWorldInertia = Matrix3x3Identity, SavedWorldInverseInertia{};
  bool HasGravity = true;
  bool MaySleep = false;
  bool Sleeping = false;
  float SleepTimer = 0.0f;
  int32_t LastTouchCount = 0;
  bool Static = false;  // never moves, gets no gravity and no normal impulse from other bodies
  TEnginePhysicsRigidBodyCollisionHook OnCollision;
  TEnginePhysicsRigidBodyStepHook OnPreStep, OnPostStep, OnIntegrate;

  // Teleports the body: pose, world tensors, the object's pose and bounds.
  void SetTransform(const TMatrix4x4& Matrix);
  // Force accumulator += Force (force), * Mass (acceleration), / dt
  // (impulse), * Mass / dt (velocity change); other modes do nothing.
  void AddForce(const TVector3& Value, uint8_t Mode);
  // AngularVelocity += Value * (InverseMass * dt), * dt, * InverseMass, or
  // unchanged, by mode (the scalar inverse mass, not the tensor).
  void AddAngularVelocity(const TVector3& Value, uint8_t Mode);

  // Used by the world and the solver.
  void ClampVelocities();
  void ApplyImpulse(const TVector3& Arm, const TVector3& Impulse);
  void ApplyGravity(float DeltaTime);
  void ApplyForces(float DeltaTime);
  void Integrate(float DeltaTime);
  void ApplyDamping(float DeltaTime);
  void SaveState();
  void RestoreState();
  void Predict(float DeltaTime);
  // The body's angular velocity about world axes, -R AngularVelocity, in
  // the sense Integrate turns it; and a change of it taken into
  // AngularVelocity.
  TVector3 WorldSpin() const;
  void AddWorldSpin(const TVector3& Change);
  // One sequential-impulse sweep over this body's contacts (mode 0 velocity
  // pass with restitution, 1 penetration pass); true when it applied no
  // impulse (EnginePhysicsSolver.cpp).
  bool SolveContacts(float DeltaTime, int32_t Mode);

private:
  void UpdateWorldTensors();
  void ComputeMassProperties();
};
