/*
 * Builds the physics of a race object from its model instance. A collision object with box shapes
 * is made from the model and tagged with the instance, and it is finished before a rigid body is
 * created on it. Every per-step and per-frame operation is empty here.
 */
#include "game/GameObject.h"

#include "engine/EngineCore.h"
#include "engine/EngineModel.h"
#include "game/GameCore.h"
#include "physics/EnginePhysics.h"

TGameObject::TGameObject(GameCore::TGame* Game_, TEngineModelInstance* Instance_, float Mass, float Restitution,
                         float Friction, bool Static)
    : Game(Game_), Instance(Instance_) {
  TEnginePhysics* World = Game->Engine->Physics.get();
  PhysicsObject = std::make_unique<TEnginePhysicsObject>(World, pskBox, pskBox);
  PhysicsObject->AddModel(Instance->Model);
  PhysicsObject->SetUserData(Instance.get());
  PhysicsObject->Finish();
  RigidBody = std::make_unique<TEnginePhysicsRigidBody>(World, PhysicsObject.get(), Mass, Restitution, Friction);
  RigidBody->Static = Static;
  // This runs during base construction, so it always calls TGameObject's empty version, even for a
  // derived class that overrides it.
  SetupRigidBody(RigidBody.get());
}

TGameObject::~TGameObject() {
  RigidBody.reset();
  PhysicsObject.reset();
  Instance.reset();
}

void TGameObject::SetupRigidBody(TEnginePhysicsRigidBody*) {}
void TGameObject::Update(double) {}
void TGameObject::SendAudioState() {}
void TGameObject::UpdateAudio() {}
void TGameObject::Render() {}
void TGameObject::ResetInterpolation() {}
void TGameObject::StorePreviousState() {}
void TGameObject::Interpolate(double) {}
