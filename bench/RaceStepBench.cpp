// One fixed step (1/60 s) of a race on the built moon track with all twelve
// ships driving (the rule driver, the player's ship on autopilot): the whole
// step (ships, physics world, camera, countdown, race order), and its two
// large parts on their own, the ships' updates (25 sensor rays, the path
// look-ahead and the driver each) and the physics world's step with the
// ships' hooks. No drawing: the render cost is the renderer's own. A step
// must stay well under 16.7 ms; no reference exists for these rules.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "engine/EngineCore.h"
#include "framework/Brix.h"
#include "framework/BrixBackendSDL.h"
#include "game/GameCore.h"
#include "game/GameMain.h"
#include "game/GameShip.h"
#include "physics/EnginePhysics.h"

namespace {

// A race without window or mixer, driven past its countdown into traffic.
class TBenchRace {
public:
  TBenchRace()
      : Files(
            (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "assets").string()),
        App(nullptr) {
    Graphics = &GraphicsService;
    Assets = &Files;
    Application = &App;
    Race = std::make_unique<GameCore::TGame>(&Main);
    Race->PlayerShip->Autopilot = true;
    // Countdown and 5 s of racing: the ships are spread along the road.
    while (Race->RaceClock < 20.0) {
      Race->FixedUpdate(GameCore::StepTime);
      Race->RaceClock += GameCore::StepTime;
    }
  }
  ~TBenchRace() {
    Race.reset();
    Application = nullptr;
    Assets = nullptr;
    while (GraphicsService.First) delete GraphicsService.First;
    Graphics = nullptr;
  }
  TGraphics GraphicsService;
  TSDLAssets Files;
  TApplication App;
  TGameMain Main;
  std::unique_ptr<GameCore::TGame> Race;
};

void BM_RaceStep(benchmark::State& State) {
  TBenchRace Bench;
  for (auto _ : State) Bench.Race->Step();
  State.counters["ships"] = double(Bench.Race->ShipCount);
}

void BM_RaceShipUpdates(benchmark::State& State) {
  TBenchRace Bench;
  for (auto _ : State) {
    for (TGameShip* Ship : Bench.Race->Ships) Ship->Update(GameCore::StepTime);
    State.PauseTiming();
    Bench.Race->Engine->Physics->Step(GameCore::StepTime);
    State.ResumeTiming();
  }
}

void BM_RacePhysicsStep(benchmark::State& State) {
  TBenchRace Bench;
  for (auto _ : State) {
    State.PauseTiming();
    for (TGameShip* Ship : Bench.Race->Ships) Ship->Update(GameCore::StepTime);
    State.ResumeTiming();
    Bench.Race->Engine->Physics->Step(GameCore::StepTime);
  }
}

}  // namespace

BENCHMARK(BM_RaceStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RaceShipUpdates)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RacePhysicsStep)->Unit(benchmark::kMicrosecond);
