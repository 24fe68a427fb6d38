#pragma once
// A race object with a body: it owns a drawn model instance, a collision
// object built from the instance's model (box mass and collision shapes) and
// the rigid body of that object, and offers the per-step, per-frame and
// mixing-thread operations the race calls on every object. The base class's
// operations do nothing; ships override them all.
//
// Threads: constructed with the race on the loading thread (no GL); Update,
// the interpolation operations, SendAudioState and Render run on the main
// thread, UpdateAudio on the mixing thread.
#include <cstdint>
#include <memory>

#include "math/VectorMath.h"

class TEngineModelInstance;
class TEnginePhysicsObject;
class TEnginePhysicsRigidBody;
namespace GameCore {
class TGame;
}

class TGameObject {
public:
  // Takes over Instance. Mass, restitution and friction are the body's; a
  // static body never moves.
  TGameObject(GameCore::TGame* Game, TEngineModelInstance* Instance, float Mass, float Restitution, float Friction,
              bool Static);
  // Frees the body, the collision object and the instance, in that order.
  virtual ~TGameObject();
  TGameObject(const TGameObject&) = delete;
  TGameObject& operator=(const TGameObject&) = delete;

  // Called once by the constructor with the new body.
  virtual void SetupRigidBody(TEnginePhysicsRigidBody* Body);
  // One fixed step of the object's own logic, before the physics step.
  virtual void Update(double DeltaTime);
  // Once per frame on the main thread: hands the mixing thread its state.
  virtual void SendAudioState();
  // Once per mixing pass on the mixing thread.
  virtual void UpdateAudio();
  // Once per drawn frame: submits what it draws to the renderer.
  virtual void Render();
  virtual void ResetInterpolation();
  virtual void StorePreviousState();
  virtual void Interpolate(double Alpha);
  virtual bool IsShip() const { return false; }

  GameCore::TGame* Game;
  std::unique_ptr<TEngineModelInstance> Instance;
  // The visual transform and the chase-camera frame (model to world).
  TMatrix4x4 Transform = Matrix4x4Identity;
  TMatrix4x4 CameraFrame = Matrix4x4Identity;
  std::unique_ptr<TEnginePhysicsObject> PhysicsObject;
  std::unique_ptr<TEnginePhysicsRigidBody> RigidBody;
};
