// The same inputs give bit-identical body states: replays and the computer
// drivers' training rely on it. Two runs of the shared ship scene, the
// second with the heap laid out differently (so that nothing may depend on
// addresses), must agree bit for bit after 10,000 steps.
#include "physics/EnginePhysics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "tests/physics/PhysicsTestScene.h"

namespace {

uint64_t RunShipScene(void (*Build)(TPhysicsTestScene&), int32_t Steps, std::vector<uint64_t>& Checkpoints) {
  TPhysicsTestScene Scene;
  Build(Scene);
  for (int32_t i = 0; i < Steps; ++i) {
    Scene.World->Step(1.0 / 60.0);
    if ((i + 1) % 1000 == 0) Checkpoints.push_back(HashBodyStates(Scene));
  }
  for (const auto& Body : Scene.Bodies) {
    EXPECT_TRUE(std::isfinite(Body->Position.X) && std::isfinite(Body->Position.Y) && std::isfinite(Body->Position.Z));
    EXPECT_TRUE(std::isfinite(Body->LinearVelocity.X) && std::isfinite(Body->AngularVelocity.Y));
  }
  return HashBodyStates(Scene);
}

}  // namespace

TEST(EnginePhysicsDeterminismTest, TenThousandStepsAreBitIdentical) {
  for (auto Build : {BuildShipGridScene, BuildShipPileScene}) {
    std::vector<uint64_t> First, Second;
    const uint64_t a = RunShipScene(Build, 10000, First);
    // Shift the heap: blocks of odd sizes kept alive during the second run.
    std::vector<std::unique_ptr<char[]>> Ballast;
    for (int32_t i = 1; i < 200; ++i) Ballast.push_back(std::make_unique<char[]>(static_cast<size_t>(i) * 37));
    const uint64_t b = RunShipScene(Build, 10000, Second);
    EXPECT_EQ(a, b);
    EXPECT_EQ(First, Second);  // and at every thousandth step on the way
  }
}
