// One world step (1/60 s) of the physics test scenes: eight ships hovering
// and driving over the ground (few contacts), and eight ships in a settled
// pile (every ship touching the ground or another ship). The race steps the
// world 60 times a second, so a step has about 16 ms at most; the figures
// show how much of it the physics takes. No reference: no other engine runs
// these rules.
#include <benchmark/benchmark.h>

#include "tests/physics/PhysicsTestScene.h"

namespace {

void RunSteps(benchmark::State& State, void (*Build)(TPhysicsTestScene&), int32_t WarmUp) {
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

void BM_WorldStepShipsOverGround(benchmark::State& State) { RunSteps(State, BuildShipGridScene, 120); }
void BM_WorldStepShipPile(benchmark::State& State) { RunSteps(State, BuildShipPileScene, 300); }

}  // namespace

BENCHMARK(BM_WorldStepShipsOverGround)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WorldStepShipPile)->Unit(benchmark::kMicrosecond);
