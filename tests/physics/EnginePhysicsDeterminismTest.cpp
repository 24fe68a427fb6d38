// The same inputs give bit-identical body states: replays and the computer
// drivers' training rely on it. Runs of the shared ship scenes, the second
// with the heap laid out differently (so that nothing may depend on
// addresses), must agree bit for bit after 10,000 steps; the scenes over the
// procedural ground also against pinned hashes, which the x86-64 and the
// i386 builds must both give. (A deliberate change of the physics changes
// them; the new values are then pinned again.)
#include "physics/EnginePhysics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "tests/physics/PhysicsTestScene.h"

namespace {

uint64_t RunScene(const std::function<void(TPhysicsTestScene&)>& Build, int32_t Steps,
                  std::vector<uint64_t>& Checkpoints) {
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

// Two runs, the second over a shifted heap; returns the final hash.
uint64_t RunTwice(const std::function<void(TPhysicsTestScene&)>& Build) {
  std::vector<uint64_t> First, Second;
  const uint64_t a = RunScene(Build, 10000, First);
  std::vector<std::unique_ptr<char[]>> Ballast;
  for (int32_t i = 1; i < 200; ++i) Ballast.push_back(std::make_unique<char[]>(static_cast<size_t>(i) * 37));
  const uint64_t b = RunScene(Build, 10000, Second);
  EXPECT_EQ(a, b);
  EXPECT_EQ(First, Second);  // and at every thousandth step on the way
  return a;
}

}  // namespace

TEST(EnginePhysicsDeterminismTest, ShipsOverTheGroundAreBitIdentical) {
  const uint64_t Grid = RunTwice(BuildShipGridScene);
  const uint64_t Pile = RunTwice(BuildShipPileScene);
  EXPECT_EQ(Grid, 0x1a5446f5325ca977ull) << std::hex << Grid;
  EXPECT_EQ(Pile, 0x65df290103e2ebeaull) << std::hex << Pile;
}

TEST(EnginePhysicsDeterminismTest, ShipsOnTheBuiltTrackAreBitIdentical) {
  TBuiltTrack Track;
  RunTwice([&](TPhysicsTestScene& Scene) { BuildTrackShipScene(Scene, Track.Map()); });
  RunTwice([&](TPhysicsTestScene& Scene) { BuildTrackPileScene(Scene, Track.Map()); });
}
