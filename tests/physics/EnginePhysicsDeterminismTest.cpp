// The same inputs give bit-identical body states: replays and the computer
// drivers' training rely on it. Two tests:
// - EachSceneGivesItsPinnedHash: one run of 10,000 steps of each shared ship
//   scene (over the procedural ground and over the built track) against its
//   pinned hash, which the x86-64 and the i386 builds must both give. The
//   i386 build runs only this test (under an emulator it is slow):
//     --gtest_filter=EnginePhysicsDeterminism.EachSceneGivesItsPinnedHash
// - RepeatedRunsOverAnotherHeapAgree: a second run of each scene with the
//   heap laid out differently (so that nothing may depend on addresses) must
//   agree with the first bit for bit, at every thousandth step on the way.
//
// Pinning again: a deliberate change of the physics, or of the built track
// (which the track scenes drive on), changes the hashes. Then run the pinned
// test with RACEGAME_PRINT_PHYSICS_HASHES=1 in the environment, from the
// build tree (or with RACEGAME_BINARY_DIR set to it):
//   RACEGAME_PRINT_PHYSICS_HASHES=1 tests/EnginePhysicsDeterminismTest --gtest_filter='*PinnedHash'
// It prints the rows of Pins below with the current hashes: paste them over
// the old rows, and check that the i386 build gives the same.
#include "physics/EnginePhysics.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/physics/PhysicsTestScene.h"

namespace {

// The hash of each scene's body states after 10,000 steps.
const struct {
  const char* Scene;
  uint64_t Hash;
} Pins[] = {
    {"grid", 0x1a5446f5325ca977ull},
    {"pile", 0x65df290103e2ebeaull},
    {"track ships", 0x9797d84f3781109bull},
    {"track pile", 0x0177b1915c18a173ull},
};

struct TRun {
  uint64_t Final = 0;
  std::vector<uint64_t> Checkpoints;  // after every thousandth step
};

TRun RunScene(const std::function<void(TPhysicsTestScene&)>& Build) {
  TRun Run;
  TPhysicsTestScene Scene;
  Build(Scene);
  for (int32_t i = 0; i < 10000; ++i) {
    Scene.World->Step(1.0 / 60.0);
    if ((i + 1) % 1000 == 0) Run.Checkpoints.push_back(HashBodyStates(Scene));
  }
  for (const auto& Body : Scene.Bodies) {
    EXPECT_TRUE(std::isfinite(Body->Position.X) && std::isfinite(Body->Position.Y) && std::isfinite(Body->Position.Z));
    EXPECT_TRUE(std::isfinite(Body->LinearVelocity.X) && std::isfinite(Body->AngularVelocity.Y));
  }
  Run.Final = HashBodyStates(Scene);
  return Run;
}

class EnginePhysicsDeterminism : public ::testing::Test {
protected:
  struct TScene {
    const char* Name;
    void (*Build)(TPhysicsTestScene&);
  };

  static void TearDownTestSuite() {
    Track.reset();
    FirstRuns.clear();
  }

  // The built track, loaded once for every track scene of both tests.
  static TEngineTrackMap& TrackMap() {
    if (!Track) Track = std::make_unique<TBuiltTrack>();
    return Track->Map();
  }

  // The first run of a scene, made by whichever test asks first and kept:
  // the repeat test compares its run over another heap with it, so that the
  // whole program runs each scene twice and the pinned test alone once.
  static const TRun& FirstRun(const TScene& Scene) {
    auto Found = FirstRuns.find(Scene.Name);
    if (Found == FirstRuns.end()) Found = FirstRuns.emplace(Scene.Name, RunScene(Scene.Build)).first;
    return Found->second;
  }

  static const TScene Scenes[4];
  static std::unique_ptr<TBuiltTrack> Track;
  static std::map<std::string, TRun> FirstRuns;
};

const EnginePhysicsDeterminism::TScene EnginePhysicsDeterminism::Scenes[4] = {
    {"grid", &BuildShipGridScene},
    {"pile", &BuildShipPileScene},
    {"track ships", [](TPhysicsTestScene& Scene) { BuildTrackShipScene(Scene, TrackMap()); }},
    {"track pile", [](TPhysicsTestScene& Scene) { BuildTrackPileScene(Scene, TrackMap()); }},
};
std::unique_ptr<TBuiltTrack> EnginePhysicsDeterminism::Track;
std::map<std::string, TRun> EnginePhysicsDeterminism::FirstRuns;

TEST_F(EnginePhysicsDeterminism, EachSceneGivesItsPinnedHash) {
  const char* Print = std::getenv("RACEGAME_PRINT_PHYSICS_HASHES");
  ASSERT_EQ(std::size(Scenes), std::size(Pins));
  for (size_t i = 0; i < std::size(Scenes); ++i) {
    const TScene& Scene = Scenes[i];
    ASSERT_STREQ(Pins[i].Scene, Scene.Name);
    const uint64_t Hash = FirstRun(Scene).Final;
    if (Print && *Print) std::printf("    {\"%s\", 0x%016" PRIx64 "ull},\n", Scene.Name, Hash);
    EXPECT_EQ(Pins[i].Hash, Hash) << Scene.Name << ": 0x" << std::hex << Hash;
  }
}

TEST_F(EnginePhysicsDeterminism, RepeatedRunsOverAnotherHeapAgree) {
  for (const TScene& Scene : Scenes) {
    SCOPED_TRACE(Scene.Name);
    const TRun& First = FirstRun(Scene);
    std::vector<std::unique_ptr<char[]>> Ballast;
    for (int32_t i = 1; i < 200; ++i) Ballast.push_back(std::make_unique<char[]>(static_cast<size_t>(i) * 37));
    const TRun Second = RunScene(Scene.Build);
    EXPECT_EQ(First.Final, Second.Final);
    EXPECT_EQ(First.Checkpoints, Second.Checkpoints);
  }
}

}  // namespace
