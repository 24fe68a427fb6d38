// Contact solver: normal and friction impulses, restitution, penetration
// speed, and the agreement of impulses with the integrated motion.
#include "physics/EnginePhysics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tests/physics/PhysicsTestScene.h"

namespace {

TVector3 V(float x, float y, float z) { return {x, y, z}; }

struct TSolverFixture : testing::Test {
  TSolverFixture() {
    Scene.World->MaximumAngularSpeed = 0.0f;
    Ground = Scene.AddObject(MakeGroundObject(Scene.World.get(), 50.0f, 0.0f, 4));
  }
  TEnginePhysicsRigidBody* AddBox(const TVector3& At, float Mass = 1.0f, float Restitution = 0.0f,
                                  float Friction = 0.0f) {
    TEnginePhysicsObject* Obj = Scene.AddObject(MakeBoxObject(Scene.World.get(), V(-1, -1, -1), V(1, 1, 1)));
    Obj->Transform = TranslationMatrix(At.X, At.Y, At.Z);
    return Scene.AddBody(Obj, Mass, Restitution, Friction);
  }
  // A contact on Body's list at Point with the other object Other.
  void Touch(TEnginePhysicsRigidBody* Body, TEnginePhysicsObject* Other, const TVector3& Point,
             const TVector3& Normal, float Depth) {
    Body->CollisionDetection->AddContact(Other, Point, Normal, Depth, false, false, false);
  }
  TPhysicsTestScene Scene;
  TEnginePhysicsObject* Ground;
};

using EnginePhysicsSolverTest = TSolverFixture;

}  // namespace

TEST_F(EnginePhysicsSolverTest, NoContactsOrRestingContactsApplyNothing) {
  TEnginePhysicsRigidBody* Body = AddBox(V(0, 1, 0));
  EXPECT_TRUE(Body->SolveContacts(1.0f / 60, 0));
  EXPECT_TRUE(Body->SolveContacts(1.0f / 60, 1));
  Touch(Body, Ground, V(0, 0, 0), V(0, 1, 0), 0.0f);
  Touch(Body, Ground, V(1, 0, 1), V(0, 1, 0), 0.01f);  // resting with a little depth: still no impulse
  for (int32_t Mode : {0, 1}) {
    EXPECT_TRUE(Body->SolveContacts(1.0f / 60, Mode));
    EXPECT_TRUE(Vector3Equal(Body->LinearVelocity, Vector3Origin));
    EXPECT_TRUE(Vector3Equal(Body->AngularVelocity, Vector3Origin));
  }
}

TEST_F(EnginePhysicsSolverTest, RestitutionSetsTheBounce) {
  for (float Restitution : {0.0f, 0.5f, 1.0f}) {
    TEnginePhysicsRigidBody* Body = AddBox(V(0, 1, 0), 2.0f, Restitution);
    Body->LinearVelocity = V(0, -10, 0);
    Touch(Body, Ground, V(0, 0, 0), V(0, 1, 0), 0.0f);  // straight below the centre of mass
    EXPECT_FALSE(Body->SolveContacts(1.0f / 60, 0));
    EXPECT_TRUE(Body->SolveContacts(1.0f / 60, 0));  // nothing left to do
    EXPECT_NEAR(Body->LinearVelocity.Y, 10.0f * Restitution, 1e-5f) << Restitution;
    EXPECT_TRUE(Vector3Equal(Body->AngularVelocity, Vector3Origin));
  }
}

TEST_F(EnginePhysicsSolverTest, PenetrationPassAimsAtAShareOfTheDepth) {
  TEnginePhysicsRigidBody* Body = AddBox(V(0, 1, 0));
  Body->LinearVelocity = V(0, -1, 0);
  Touch(Body, Ground, V(0, 0, 0), V(0, 1, 0), 0.06f);
  EXPECT_FALSE(Body->SolveContacts(1.0f / 60, 1));
  // 0.2 * 60 * 0.06 + 1 = 1.72 added to the normal speed of -1.
  EXPECT_NEAR(Body->LinearVelocity.Y, 0.72f, 1e-5f);
}

TEST_F(EnginePhysicsSolverTest, EqualBodiesMeetingHeadOnLeaveAtTheSameSpeed) {
  TEnginePhysicsRigidBody* A = AddBox(V(-1, 5, 0));
  TEnginePhysicsRigidBody* B = AddBox(V(1, 5, 0));
  A->LinearVelocity = V(3, 0, 0);
  B->LinearVelocity = V(-1, 0, 0);
  Touch(A, B->Object, V(0, 5, 0), V(-1, 0, 0), 0.0f);
  A->SolveContacts(1.0f / 60, 0);
  EXPECT_NEAR(A->LinearVelocity.X, 1.0f, 1e-5f);
  EXPECT_NEAR(B->LinearVelocity.X, 1.0f, 1e-5f);
  // A static partner takes no normal impulse; the moving body takes it all
  // (as against the track).
  TEnginePhysicsRigidBody* C = AddBox(V(-1, 9, 0));
  TEnginePhysicsRigidBody* Wall = AddBox(V(1, 9, 0));
  Wall->Static = true;
  C->LinearVelocity = V(3, 0, 0);
  Touch(C, Wall->Object, V(0, 9, 0), V(-1, 0, 0), 0.0f);
  C->SolveContacts(1.0f / 60, 0);
  EXPECT_NEAR(C->LinearVelocity.X, 0.0f, 1e-5f);
  EXPECT_TRUE(Vector3Equal(Wall->LinearVelocity, Vector3Origin));
}

TEST_F(EnginePhysicsSolverTest, ImpulsesTurnTheBodyTheWayItsPointsThenMove) {
  // After an impulse J at arm r, the integrated motion of the body's point at
  // r must match the solver's point velocity, and must have gained along J
  // what the effective mass predicts.
  std::mt19937 Random(17);
  std::normal_distribution<float> n;
  for (int32_t Case = 0; Case < 50; ++Case) {
    TEnginePhysicsObject* Obj =
        Scene.AddObject(MakeBoxObject(Scene.World.get(), V(-0.9f, -0.35f, -1.8f), V(0.9f, 0.35f, 1.8f)));
    TEnginePhysicsRigidBody* Body = Scene.AddBody(Obj, 1.0f, 0.0f, 0.0f);
    Body->SetTransform(RotationMatrix(Vector3Normalize(V(n(Random), n(Random), n(Random))), n(Random), V(0, 20, 0)));
    const TVector3 Local = V(0.9f * std::tanh(n(Random)), 0.35f * std::tanh(n(Random)), 1.8f * std::tanh(n(Random)));
    const TVector3 Arm = Vector3TransformMatrix3x3(Local, Body->Orientation);
    const TVector3 J = Vector3Normalize(V(n(Random), n(Random), n(Random)));
    Body->ApplyImpulse(Arm, J);
    // Point velocity along J: 1/m + J . ((W (r x J)) x r).
    const float Expected = 1.0f + Vector3Dot(J, Vector3Cross(Vector3TransformMatrix3x3(Vector3Cross(Arm, J),
                                                                                          Body->WorldInverseInertia),
                                                              Arm));
    const TVector3 Velocity = Vector3Add(Vector3Cross(Body->WorldSpin(), Arm), Body->LinearVelocity);
    EXPECT_NEAR(Vector3Dot(Velocity, J), Expected, 1e-4f);
    const TVector3 Before = Vector3Add(Body->Position, Arm);
    const float dt = 1e-3f;
    Body->Integrate(dt);
    const TVector3 After =
        Vector3Add(Body->Position, Vector3TransformMatrix3x3(Local, Body->Orientation));
    const TVector3 Moved = Vector3Scale(Vector3Sub(After, Before), 1.0f / dt);
    EXPECT_TRUE(Vector3EqualWithin(Moved, Velocity, 0.02f * (1.0f + Vector3Length(Velocity))))
        << "moved (" << Moved.X << ", " << Moved.Y << ", " << Moved.Z << ") predicted (" << Velocity.X << ", "
        << Velocity.Y << ", " << Velocity.Z << ")";
    EXPECT_GT(Vector3Dot(Moved, J), 0.0f);
  }
}

TEST_F(EnginePhysicsSolverTest, FrictionStopsASlidingBox) {
  // A box resting on the ground and sliding at 5 units/s: friction brings it
  // to rest; without friction it keeps going.
  for (float Friction : {0.0f, 0.25f, 1.0f}) {
    TPhysicsTestScene Local;
    Local.World->Gravity = V(0, -9.84f, 0);
    Local.AddObject(MakeGroundObject(Local.World.get(), 200.0f, 0.0f, 8));
    TEnginePhysicsObject* Obj = Local.AddObject(MakeBoxObject(Local.World.get(), V(-1, -0.5f, -1), V(1, 0.5f, 1)));
    Obj->Transform = TranslationMatrix(0, 0.5f, 0);
    TEnginePhysicsRigidBody* Box = Local.AddBody(Obj, 1.0f, 0.0f, Friction);
    Local.World->Prepare();
    Local.Step(30);  // settle
    Box->LinearVelocity = V(5, Box->LinearVelocity.Y, 0);
    Local.Step(120);
    const float Speed = std::hypot(Box->LinearVelocity.X, Box->LinearVelocity.Z);
    if (Friction == 0.0f) {
      EXPECT_NEAR(Speed, 5.0f, 0.25f);
    } else {
      EXPECT_LT(Speed, 0.1f) << Friction;
      EXPECT_LT(Box->Position.X, 5.0f);
    }
    EXPECT_GT(Box->Position.Y, 0.3f);  // still on the ground, not in it
  }
}
