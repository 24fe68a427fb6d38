// Narrow-phase front end: which pairs are tested, at which poses, and the
// collision passes of a step.
#include "physics/EnginePhysics.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/physics/PhysicsTestScene.h"

namespace {

TVector3 V(float x, float y, float z) { return {x, y, z}; }

// Records the pose of A every time a pair reaches its routine, and says
// whether to suppress it.
struct TFilterLog {
  static std::vector<TVector3> Poses;
  static bool Suppress;
  static bool Record(TEnginePhysicsCollisionDetection*, TEnginePhysicsObject* A, TEnginePhysicsObject*) {
    Poses.push_back(A->Position);
    return Suppress;
  }
};
std::vector<TVector3> TFilterLog::Poses;
bool TFilterLog::Suppress = false;

struct TNarrowFixture : testing::Test {
  TNarrowFixture() {
    TFilterLog::Poses.clear();
    TFilterLog::Suppress = false;
  }
  // A body of the given kind whose start-of-step pose is From and whose
  // predicted pose is To, as inside a collision pass.
  TEnginePhysicsRigidBody* Moving(int32_t Kind, const TVector3& From, const TVector3& To) {
    TEnginePhysicsObject* Obj = Scene.AddObject(MakeBoxObject(Scene.World.get(), V(-1, -1, -1), V(1, 1, 1), Kind));
    Obj->Transform = TranslationMatrix(From.X, From.Y, From.Z);
    TEnginePhysicsRigidBody* Body = Scene.AddBody(Obj, 1.0f, 0.0f, 0.0f);
    Body->SaveState();
    Body->SetTransform(TranslationMatrix(To.X, To.Y, To.Z));
    Body->PreviousTransform = TranslationMatrix(From.X, From.Y, From.Z);
    return Body;
  }
  TPhysicsTestScene Scene;
};

using EnginePhysicsNarrowPhaseTest = TNarrowFixture;

}  // namespace

TEST_F(EnginePhysicsNarrowPhaseTest, BodyThatDidNotMoveIsTestedOnceWhereItIs) {
  TEnginePhysicsRigidBody* A = Moving(pskBox, V(0, 0, 0), V(0, 0, 0));
  TEnginePhysicsObject* B = Scene.AddObject(MakeBoxObject(Scene.World.get(), V(-1, -1, -1), V(1, 1, 1)));
  B->Transform = TranslationMatrix(1.5f, 0, 0);
  B->InverseTransform = TranslationMatrix(-1.5f, 0, 0);
  B->SetPosition(V(1.5f, 0, 0));
  A->CollisionDetection->OnPairFilter = TFilterLog::Record;
  A->CollisionDetection->CollidePair(A->Object, B);
  ASSERT_EQ(TFilterLog::Poses.size(), 1u);
  EXPECT_TRUE(Vector3Equal(TFilterLog::Poses[0], V(0, 0, 0)));
  EXPECT_EQ(A->CollisionDetection->ContactCount, 1);  // box against box: one contact
}

TEST_F(EnginePhysicsNarrowPhaseTest, FastSphereIsTriedAtEvenSubSteps) {
  // A sphere of radius sqrt(3) (the unit box's) moving 2.5 * sqrt(3) past a
  // resting object: round(2.5) + 1 = 3 sub-steps, poses at t = 0, 1/3, 2/3, 1.
  const float r = 1.7320508f;
  TEnginePhysicsRigidBody* A = Moving(pskSphere, V(-1.25f * r, 4, 0), V(1.25f * r, 4, 0));
  TEnginePhysicsObject* Wide = Scene.AddObject(MakeGroundObject(Scene.World.get(), 20.0f, 0.0f, 2));
  A->CollisionDetection->OnPairFilter = TFilterLog::Record;
  TFilterLog::Suppress = true;  // no contacts: every pose is tried
  EXPECT_FALSE(A->CollisionDetection->CollidePair(A->Object, Wide));
  ASSERT_EQ(TFilterLog::Poses.size(), 4u);
  for (int32_t m = 0; m < 4; ++m)
    EXPECT_NEAR(TFilterLog::Poses[m].X, -1.25f * r + 2.5f * r * static_cast<float>(m) / 3.0f, 1e-5f);
  // The first pose with contacts ends the loop.
  TFilterLog::Poses.clear();
  TFilterLog::Suppress = false;
  TEnginePhysicsRigidBody* Falling = Moving(pskSphere, V(-1.25f * r, 1.5f, 0), V(1.25f * r, 1.5f, 0));
  Falling->CollisionDetection->OnPairFilter = TFilterLog::Record;
  EXPECT_TRUE(Falling->CollisionDetection->CollidePair(Falling->Object, Wide));
  EXPECT_EQ(TFilterLog::Poses.size(), 1u);
}

TEST_F(EnginePhysicsNarrowPhaseTest, PairsApartOrFilteredOutReachNoRoutine) {
  TEnginePhysicsRigidBody* A = Moving(pskBox, V(0, 0, 0), V(0, 0, 0));
  TEnginePhysicsObject* Far = Scene.AddObject(MakeBoxObject(Scene.World.get(), V(-1, -1, -1), V(1, 1, 1)));
  Far->Transform = TranslationMatrix(10, 0, 0);
  Far->SetPosition(V(10, 0, 0));
  A->CollisionDetection->OnPairFilter = TFilterLog::Record;
  EXPECT_FALSE(A->CollisionDetection->CollidePair(A->Object, Far));
  EXPECT_TRUE(TFilterLog::Poses.empty());

  TEnginePhysicsObject* Near = Scene.AddObject(MakeBoxObject(Scene.World.get(), V(-1, -1, -1), V(1, 1, 1)));
  Near->Transform = TranslationMatrix(1, 0, 0);
  Near->InverseTransform = TranslationMatrix(-1, 0, 0);
  Near->SetPosition(V(1, 0, 0));
  TFilterLog::Suppress = true;
  EXPECT_FALSE(A->CollisionDetection->CollidePair(A->Object, Near));
  EXPECT_EQ(TFilterLog::Poses.size(), 1u);
  EXPECT_EQ(A->CollisionDetection->ContactCount, 0);
  // Not responding, not collidable, itself: no test at all.
  TFilterLog::Poses.clear();
  Near->Collidable = false;
  EXPECT_FALSE(A->CollisionDetection->CollidePair(A->Object, Near));
  Near->Collidable = true;
  A->Object->Responds = false;
  EXPECT_FALSE(A->CollisionDetection->CollidePair(A->Object, Near));
  A->Object->Responds = true;
  EXPECT_FALSE(A->CollisionDetection->CollidePair(A->Object, A->Object));
  EXPECT_FALSE(A->CollisionDetection->CollidePair(A->Object, nullptr));
  EXPECT_TRUE(TFilterLog::Poses.empty());
}

TEST_F(EnginePhysicsNarrowPhaseTest, StepCallsCollisionHooksForEveryPairWithContacts) {
  Scene.World->Gravity = V(0, -9.84f, 0);
  Scene.AddObject(MakeGroundObject(Scene.World.get(), 20.0f, 0.0f, 2));
  TEnginePhysicsObject* Obj = Scene.AddObject(MakeBoxObject(Scene.World.get(), V(-1, -1, -1), V(1, 1, 1)));
  Obj->Transform = TranslationMatrix(0, 0.99f, 0);
  TEnginePhysicsRigidBody* Body = Scene.AddBody(Obj, 1.0f, 0.0f, 0.5f);
  Scene.World->Prepare();
  int32_t Collisions = 0;
  static int32_t ContactsSeen = 0;
  ContactsSeen = 0;
  Body->OnCollision = [&](TEnginePhysicsRigidBody* b) {
    EXPECT_EQ(b, Body);
    ++Collisions;
  };
  Obj->OnContact = [](TEnginePhysicsObject*, PEnginePhysicsContact c) {
    EXPECT_GT(c->Normal.Y, 0.9f);
    ++ContactsSeen;
  };
  Scene.World->Step(1.0 / 60);
  EXPECT_EQ(Collisions, 2);  // once in each collision pass
  EXPECT_GE(ContactsSeen, 8);  // four below the box, in both passes
  EXPECT_GT(Body->Position.Y, 0.98f);  // held up
}
