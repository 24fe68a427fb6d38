// The engine owns one physics world: created with it (knowing its engine),
// freed with it, before the models whose geometry collision objects use.
#include "physics/EnginePhysics.h"

#include <gtest/gtest.h>

#include "engine/EngineCore.h"
#include "tests/engine/EngineTestSupport.h"

TEST(EnginePhysicsEngineTest, TheEngineCreatesAndFreesItsWorld) {
  TTestGraphicsService Service;
  TBuiltAssets Files;
  auto Engine = std::make_unique<TEngine>();
  ASSERT_NE(Engine->Physics, nullptr);
  EXPECT_EQ(Engine->Physics->Engine, Engine.get());
  // The race's settings and a ship built on the model cache's racer, all
  // freed before the engine.
  TEnginePhysics& World = *Engine->Physics;
  World.BroadPhase = pbpAABBTrees;
  World.MaximumAngularSpeed = 0.0f;
  World.Gravity = {0, 0, 0};
  TEngineModel* Ship = Engine->Models->Load("ship2");
  ASSERT_NE(Ship, nullptr);
  {
    TEnginePhysicsObject Obj(&World, pskBox, pskBox);
    Obj.AddModel(Ship);
    Obj.Finish();
    TEnginePhysicsRigidBody Body(&World, &Obj, 1.0f, 0.0f, 0.25f);
    World.Prepare();
    Body.AddForce({0, 0, -10}, pfmAcceleration);
    World.Step(1.0 / 60);
    EXPECT_LT(Body.LinearVelocity.Z, 0.0f);
  }
  EXPECT_EQ(World.FirstObject, nullptr);
  Engine.reset();
}
