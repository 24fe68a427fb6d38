// The world and its step: hooks, order, pairs, clocks, sleep flags, pushing a
// point out of geometry, and a long run under a constant force.
#include "physics/EnginePhysics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/physics/PhysicsTestScene.h"

namespace {

TVector3 V(float x, float y, float z) { return {x, y, z}; }

bool Finite(const TVector3& v) { return std::isfinite(v.X) && std::isfinite(v.Y) && std::isfinite(v.Z); }

}  // namespace

TEST(EnginePhysicsWorldTest, DefaultsAsCreated) {
  TEnginePhysics World(nullptr);
  EXPECT_EQ(World.BroadPhase, pbpSweepAndPrune);
  EXPECT_EQ(World.TraversalStack.size(), 32u);
  EXPECT_EQ(World.Pairs.size(), 1024u);
  EXPECT_EQ(World.CollisionDetection->Contacts.size(), 1024u);
  EXPECT_EQ(World.CollisionDetection->Owner, nullptr);
  EXPECT_FLOAT_EQ(World.Gravity.Y, -9.84f);
  EXPECT_FLOAT_EQ(World.MaximumAngularSpeed, 1.5707964f);
  EXPECT_EQ(World.StaticTree->Root, -1);
  EXPECT_EQ(World.StaticTree->NodeCapacity, 16);
}

TEST(EnginePhysicsWorldTest, HooksRunInStepOrder) {
  TPhysicsTestScene Scene;
  Scene.World->MaximumAngularSpeed = 0.0f;
  std::vector<std::string> Log;
  std::vector<double> IntegrateSteps;
  TEnginePhysicsRigidBody* Low = Scene.AddBody(Scene.AddObject(MakeBoxObject(Scene.World.get(), V(-1, -1, -1),
                                                                             V(1, 1, 1))),
                                               1.0f, 0.0f, 0.0f);
  TEnginePhysicsObject* HighObject = Scene.AddObject(MakeBoxObject(Scene.World.get(), V(-1, -1, -1), V(1, 1, 1)));
  HighObject->Transform = TranslationMatrix(0, 10, 0);
  TEnginePhysicsRigidBody* High = Scene.AddBody(HighObject, 1.0f, 0.0f, 0.0f);
  TEnginePhysicsRigidBody* Quiet = Scene.AddBody(
      Scene.AddObject(MakeBoxObject(Scene.World.get(), V(-1, -1, -1), V(1, 1, 1))), 1.0f, 0.0f, 0.0f);
  Quiet->SetTransform(TranslationMatrix(0, 50, 0));
  auto Hooks = [&](TEnginePhysicsRigidBody* Body, const std::string& Name, bool Pre) {
    if (Pre) Body->OnPreStep = [&Log, Name](TEnginePhysicsRigidBody*, double) { Log.push_back("pre " + Name); };
    Body->OnIntegrate = [&Log, &IntegrateSteps, Name](TEnginePhysicsRigidBody*, double dt) {
      Log.push_back("integrate " + Name);
      IntegrateSteps.push_back(dt);
    };
    Body->OnPostStep = [&Log, Name](TEnginePhysicsRigidBody*, double) { Log.push_back("post " + Name); };
  };
  Hooks(Low, "low", true);
  Hooks(High, "high", false);  // post-step without pre-step still runs

  Scene.World->Step(0.1);
  // Pre-step hooks in array (creation) order; then the bodies are sorted by
  // height, highest first: two predictions and the real integration each,
  // then the post-step hooks.
  const std::vector<std::string> Expected = {
      "pre low",         "integrate high", "integrate low",  "integrate high", "integrate low",
      "integrate high",  "integrate low",  "post high",      "post low"};
  EXPECT_EQ(Log, Expected);
  EXPECT_EQ(Scene.World->RigidBodies[0], Quiet);
  EXPECT_EQ(Scene.World->RigidBodies[1], High);
  EXPECT_EQ(Scene.World->RigidBodies[2], Low);
  for (double dt : IntegrateSteps) EXPECT_EQ(dt, static_cast<double>(static_cast<float>(0.1)));
}

TEST(EnginePhysicsWorldTest, StepsThatCannotBeTakenChangeNothing) {
  TPhysicsTestScene Scene;
  TEnginePhysicsRigidBody* Body = Scene.AddShip(TranslationMatrix(0, 5, 0));
  Body->LinearVelocity = V(1, 2, 3);
  for (double dt : {0.0, -1.0 / 60, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    Scene.World->Step(dt);
    EXPECT_EQ(Scene.World->Time, 0.0);
    EXPECT_TRUE(Vector3Equal(Body->Position, V(0, 5, 0)));
    EXPECT_TRUE(Vector3Equal(Body->LinearVelocity, V(1, 2, 3)));
  }
}

TEST(EnginePhysicsWorldTest, ClocksAdvanceEvenWithoutBodies) {
  TEnginePhysics World(nullptr);
  auto Obj = MakeBoxObject(&World, V(-1, -1, -1), V(1, 1, 1));
  for (int32_t i = 0; i < 60; ++i) World.Step(1.0 / 60);
  EXPECT_NEAR(World.Time, 1.0, 1e-12);
  EXPECT_NEAR(Obj->Time, 1.0f, 1e-6f);
  EXPECT_EQ(World.DeltaTime, 1.0 / 60);
  EXPECT_EQ(World.InverseDeltaTime, 60.0);
}

TEST(EnginePhysicsWorldTest, ConstantForceForTenThousandSteps) {
  // Semi-implicit Euler under a constant force F on mass m: after n steps
  // v = n a dt and x = a dt^2 n (n + 1) / 2. The two predictions of every
  // step must leave no trace in the real state.
  TPhysicsTestScene Scene;
  Scene.World->MaximumLinearSpeed = 0.0f;
  TEnginePhysicsRigidBody* Body = Scene.AddShip(Matrix4x4Identity);
  Body->Gravity = V(0, 0, 0);
  Body->LinearDamping = Body->AngularDamping = 0.0f;
  Body->MaximumLinearSpeed = Body->MaximumAngularSpeed = 0.0f;
  const float Mass = 1.0f, a = 0.5f;
  const TVector3 F = V(a * Mass * 0.6f, 0.0f, -a * Mass * 0.8f);
  int32_t PreSteps = 0;
  Body->OnPreStep = [&](TEnginePhysicsRigidBody* b, double) {
    b->AddForce(F, pfmForce);
    ++PreSteps;
  };
  Body->AngularVelocity = V(0.2f, 1.0f, -0.3f);  // a spin that the force does not change
  const int32_t n = 10000;
  const double dt = 1.0 / 60;
  Scene.Step(n, dt);
  EXPECT_EQ(PreSteps, n);
  ASSERT_TRUE(Finite(Body->Position) && Finite(Body->LinearVelocity) && Finite(Body->AngularVelocity));
  const double Speed = n * a * dt;
  const double Distance = a * dt * dt * n * (n + 1.0) / 2.0;  // semi-implicit Euler
  const double Exact = a * dt * dt * n * static_cast<double>(n) / 2.0;  // the continuous motion
  // Single-precision sums over 10,000 steps stay within 1e-4 of the
  // prediction, nearer to it than to the continuous motion.
  EXPECT_NEAR(Vector3Length(Body->LinearVelocity), Speed, Speed * 1e-4);
  EXPECT_NEAR(Vector3Length(Body->Position), Distance, (Distance - Exact) / 2);
  // Kinetic energy and the work of the force as those predict.
  const double Kinetic = 0.5 * Mass * Vector3LengthSquared(Body->LinearVelocity);
  EXPECT_NEAR(Kinetic, 0.5 * Mass * Speed * Speed, 0.5 * Mass * Speed * Speed * 2e-4);
  const double Work = Vector3Dot(F, Body->Position);
  EXPECT_NEAR(Work, Mass * a * Distance, Mass * a * Distance * 1e-4);
  // The orientation stays a rotation.
  const TMatrix3x3& R = Body->Orientation;
  TMatrix3x3 RtR = Matrix3x3Transpose(R);
  Matrix3x3MultiplyInPlace(RtR, R);
  for (int32_t k = 0; k < 9; ++k) EXPECT_NEAR(RtR[k], Matrix3x3Identity[k], 1e-5f);
  EXPECT_TRUE(Vector3Equal(Body->Force, Vector3Origin));  // cleared after every step
}

TEST(EnginePhysicsWorldTest, PairsAreStoredOnceInTheOrderFirstFound) {
  TEnginePhysics World(nullptr);
  auto A = MakeBoxObject(&World, V(-1, -1, -1), V(1, 1, 1));
  auto B = MakeBoxObject(&World, V(0, 0, 0), V(2, 2, 2));
  auto C = MakeBoxObject(&World, V(1, 1, 1), V(3, 3, 3));     // touches A's corner
  auto Far = MakeBoxObject(&World, V(5, 5, 5), V(6, 6, 6));
  World.AddPair(A.get(), B.get());
  World.AddPair(B.get(), A.get());
  World.AddPair(A.get(), C.get());
  World.AddPair(A.get(), B.get());
  World.AddPair(A.get(), Far.get());
  ASSERT_EQ(World.PairCount, 2);
  EXPECT_EQ(World.Pairs[0].A, A.get());
  EXPECT_EQ(World.Pairs[0].B, B.get());
  EXPECT_EQ(World.Pairs[1].B, C.get());
  // The list grows to twice the needed length when full.
  World.Pairs.resize(2);
  World.AddPair(B.get(), C.get());
  EXPECT_EQ(World.PairCount, 3);
  EXPECT_EQ(World.Pairs.size(), 6u);
}

TEST(EnginePhysicsWorldTest, EveryBroadPhaseFindsTheSamePairs) {
  // Bodies on a line, each overlapping its neighbours, and static boxes
  // between them.
  auto PairsFor = [](int32_t BroadPhase, int32_t AxisMode) {
    TPhysicsTestScene Scene;
    Scene.World->BroadPhase = BroadPhase;
    Scene.World->SweepAndPruneAxisMode = AxisMode;
    for (int32_t i = 0; i < 6; ++i) {
      TEnginePhysicsObject* Obj = Scene.AddObject(MakeBoxObject(Scene.World.get(), V(-1, -1, -1), V(1, 1, 1)));
      const TVector3 p = V(1.5f * static_cast<float>(i), 0.3f * static_cast<float>(i % 2), 0);
      Obj->Transform = TranslationMatrix(p.X, p.Y, p.Z);
      Obj->InverseTransform = TranslationMatrix(-p.X, -p.Y, -p.Z);
      if (i % 3 != 2) Scene.AddBody(Obj, 1.0f, 0.0f, 0.0f);
      else Obj->SetPosition(p);
    }
    Scene.World->Prepare();
    if (BroadPhase == pbpSweepAndPrune) Scene.World->SweepAndPrune->Update();
    Scene.World->PairCount = 0;
    Scene.World->FindPairs();
    std::vector<std::pair<int32_t, int32_t>> Pairs;
    for (int32_t i = 0; i < Scene.World->PairCount; ++i) {
      const int32_t a = Scene.World->Pairs[i].A->ID, b = Scene.World->Pairs[i].B->ID;
      Pairs.push_back({std::min(a, b), std::max(a, b)});
    }
    std::sort(Pairs.begin(), Pairs.end());
    return Pairs;
  };
  const auto Reference = PairsFor(pbpBruteForce, 0);
  EXPECT_EQ(Reference, (std::vector<std::pair<int32_t, int32_t>>{{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}));
  EXPECT_EQ(PairsFor(pbpAABBTrees, 0), Reference);
  EXPECT_EQ(PairsFor(pbpSweepAndPrune, -1), Reference);
  EXPECT_EQ(PairsFor(pbpSweepAndPrune, 0), Reference);
  EXPECT_EQ(PairsFor(pbpSweepAndPrune, 4), Reference);
}

TEST(EnginePhysicsWorldTest, PushOutOfGeometryMovesByTheMeanContact) {
  TEnginePhysics World(nullptr);
  World.BroadPhase = pbpBruteForce;
  auto Left = MakeBoxObject(&World, V(-1, -1, -1), V(1, 1, 1));
  auto Right = MakeBoxObject(&World, V(-1, -1, -1), V(1, 1, 1));
  Left->Transform = TranslationMatrix(-1.5f, 0, 0);
  Left->InverseTransform = TranslationMatrix(1.5f, 0, 0);
  Left->Position = V(-1.5f, 0, 0);
  Right->Transform = TranslationMatrix(1.5f, 0, 0);
  Right->InverseTransform = TranslationMatrix(-1.5f, 0, 0);
  Right->Position = V(1.5f, 0, 0);

  TVector3 Far = V(0, 5, 0);
  EXPECT_FALSE(World.PushOutOfGeometry(Far, 0.25f));
  EXPECT_TRUE(Vector3Equal(Far, V(0, 5, 0)));

  // Above the right box: pushed up by its depth.
  TVector3 Above = V(1.5f, 1.1f, 0);
  EXPECT_TRUE(World.PushOutOfGeometry(Above, 0.25f));
  EXPECT_TRUE(Vector3EqualWithin(Above, V(1.5f, 1.25f, 0), 1e-5f));

  // In the gap between the two (walls at -0.5 and 0.5), nearer the right
  // one: 0.1 into the left wall and 0.3 into the right one, so the mean
  // push is (0.1 - 0.3) / 2 along x.
  TVector3 Middle = V(0.1f, 0, 0);
  EXPECT_TRUE(World.PushOutOfGeometry(Middle, 0.7f));
  EXPECT_EQ(World.CollisionDetection->ContactCount, 2);
  EXPECT_TRUE(Vector3EqualWithin(Middle, V(0.0f, 0, 0), 1e-5f));
}

TEST(EnginePhysicsWorldTest, BodiesThatMayNotSleepNeverDo) {
  TPhysicsTestScene Scene;
  BuildShipGridScene(Scene);
  for (int32_t i = 0; i < 120; ++i) {
    Scene.Step(1);
    for (const auto& Body : Scene.Bodies) {
      EXPECT_FALSE(Body->Sleeping);
      EXPECT_EQ(Body->SleepTimer, 0.0f);
    }
  }
}

TEST(EnginePhysicsWorldTest, PrepareGivesEveryObjectALeaf) {
  TPhysicsTestScene Scene;
  BuildShipGridScene(Scene);
  for (const auto& Obj : Scene.Objects) {
    EXPECT_EQ(Obj->ProxyTree, Obj->Body ? 1 : 0);
    EXPECT_GE(Obj->Proxy, 0);
  }
  EXPECT_TRUE(Scene.World->StaticTree->Validate());
  EXPECT_TRUE(Scene.World->DynamicTree->Validate());
  EXPECT_EQ(Scene.World->DynamicTree->NodeCount, 2 * 8 - 1);
}
