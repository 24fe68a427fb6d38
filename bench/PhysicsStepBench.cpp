// One world step (1/60 s) of the physics test scenes: eight ships driving
// laps on the built moon track (hovering, rarely touching it), eight ships in
// a settled pile on its road (every ship touching the road or another ship),
// and the same two over a flat procedural ground. The race steps the world
// 60 times a second; the figures show how much of a step's time the physics
// takes (target for the pile on the track: under 0.3 ms). No reference: no
// other engine runs these rules.
#include <benchmark/benchmark.h>

#include <memory>

#include "engine/EngineTrackMap.h"
#include "tests/physics/PhysicsTestScene.h"

namespace {

TBuiltTrack& Track() {
  static TBuiltTrack Built;
  return Built;
}

template <class TBuild>
void RunSteps(benchmark::State& State, TBuild&& Build, int32_t WarmUp) {
  TPhysicsTestScene Scene;
  Build(Scene);
  Scene.Step(WarmUp);
  int64_t Contacts = 0;
  for (auto _ : State) {
    Scene.World->Step(1.0 / 60.0);
    for (const auto& Body : Scene.Bodies) Contacts += Body->CollisionDetection->ContactCount;
  }
  State.counters["contacts/step"] =
      benchmark::Counter(static_cast<double>(Contacts) / static_cast<double>(State.iterations()));
}

void BM_WorldStepShipsOnTrack(benchmark::State& State) {
  RunSteps(State, [](TPhysicsTestScene& s) { BuildTrackShipScene(s, Track().Map()); }, 120);
}
void BM_WorldStepShipPileOnTrack(benchmark::State& State) {
  RunSteps(State, [](TPhysicsTestScene& s) { BuildTrackPileScene(s, Track().Map()); }, 300);
}
void BM_WorldStepShipsOverGround(benchmark::State& State) { RunSteps(State, BuildShipGridScene, 120); }
void BM_WorldStepShipPileOnGround(benchmark::State& State) { RunSteps(State, BuildShipPileScene, 300); }

}  // namespace

BENCHMARK(BM_WorldStepShipsOnTrack)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WorldStepShipPileOnTrack)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WorldStepShipsOverGround)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WorldStepShipPileOnGround)->Unit(benchmark::kMicrosecond);
