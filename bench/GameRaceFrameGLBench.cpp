// The game's own race frame at 1280 x 720 (or the size in the environment
// variable RACEGAME_BENCH_SIZE, e.g. 1920x1080) through the engine's renderer on
// the GL driver the machine has (Mesa's llvmpipe under Xvfb here: run it as
// tests/with-xvfb.sh build/release/bench/GameRaceFrameGLBench). Unlike the
// frame tool's still scene, this is the race as a player sees it: twelve
// ships driving (the rule driver, the player's ship on autopilot) with the
// game's own exhausts, the race's chase camera at its speed-widened field of
// view. The head-up display is left out: it is drawn after the renderer and
// has a benchmark of its own (the sprite batch's).
//
// Each benchmark starts the race afresh and draws the same 60 frames (one
// second of racing): each iteration first moves the race on by one fixed
// step (not timed), then draws one frame and waits for the driver
// (glFinish, no buffer swap).
// llvmpipe rasterises on threads of its own, so the CPU column is the whole
// process; the Time column is the wall-clock time of one frame.
//
// - GameRaceFrame/<setting>: the frame at a quality setting:
//     0 as the game draws it;
//     1 the shadow map at half the size the driver gets (512 x 512, four
//       256 x 256 cascades, on llvmpipe, which gets 1,024 x 1,024);
//     2 glow and depth-of-field blurs over half their radius;
//     3 the whole frame at three quarters of each side (960 x 540), as a
//       render-scale switch would draw it before scaling up.
// - GameRaceFrameStages/<setting>: the same with the GL work finished after
//   every stage; the counters give each stage's wall-clock and processor
//   milliseconds (RendererStageTimer.h; the sum is a little above
//   GameRaceFrame, which lets stages overlap in the driver).
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/EngineCore.h"
#include "engine/EngineParticles.h"
#include "engine/EngineRenderer.h"
#include "framework/Brix.h"
#include "framework/BrixBackendSDL.h"
#include "framework/Exception.h"
#include "framework/OpenGLBinding.h"
#include "game/GameCore.h"
#include "game/GameMain.h"
#include "game/GameShip.h"
#include "graphics/BrixFrameBuffer.h"
#include "bench/RendererStageTimer.h"

namespace {

// The frame size: 1280 x 720 unless RACEGAME_BENCH_SIZE names another
// (WIDTHxHEIGHT, at most the Xvfb screen of tests/with-xvfb.sh).
struct TFrameSize {
  int32_t Width = 1280, Height = 720;
  TFrameSize() {
    const char* Text = std::getenv("RACEGAME_BENCH_SIZE");
    int w = 0, h = 0;
    if (Text && std::sscanf(Text, "%dx%d", &w, &h) == 2 && w >= 64 && h >= 64 && w <= 8192 && h <= 8192) {
      Width = w;
      Height = h;
    }
  }
};
const TFrameSize Size;
const int32_t FrameWidth = Size.Width, FrameHeight = Size.Height;

enum TQuality : int64_t { qGame, qSmallShadowMap, qHalfBlurs, qRenderScale, qCount };
const char* const QualityNames[qCount] = {"as the game", "half shadow map", "half blur radii", "3/4 size"};

// A window with a GL context and the race in it, driven past its countdown
// into traffic. One for the whole program: loading the track takes seconds.
class TBenchRace {
public:
  TBenchRace()
      : Files((std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "assets").string()),
        App(nullptr) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) throw Exception(std::string("SDL: ") + SDL_GetError());
    OpenGLBindingStartup();
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    Window = SDL_CreateWindow("race frame", 0, 0, FrameWidth, FrameHeight, SDL_WINDOW_OPENGL);
    if (!Window) throw Exception(std::string("SDL window: ") + SDL_GetError());
    Context = SDL_GL_CreateContext(Window);
    if (!Context) throw Exception(std::string("SDL GL context: ") + SDL_GetError());
    if (!LoadGLVersionForConfiguration(0x300)) throw Exception("OpenGL 3.0 is needed");
    Graphics = &GraphicsService;
    Assets = &Files;
    Application = &App;
    Restart();
    TEngineRenderer& Renderer = *Race->Engine->Renderer;
    ShadowMapSize = Renderer.ShadowMapWidth;
    GlowBlurRadius = Renderer.GlowBlurRadius;
    DepthOfFieldBlurRadius = Renderer.DepthOfFieldBlurRadius;
  }

  // A new race, driven through the countdown and 8 s of racing: the ships
  // are at speed and spread along the road, their exhausts long. The race
  // is deterministic, so every benchmark that restarts it draws the same
  // frames.
  void Restart() {
    Race.reset();
    Race = std::make_unique<GameCore::TGame>(&Main);
    Race->Upload();
    Race->Resize(FrameWidth, FrameHeight);
    Race->PlayerShip->Autopilot = true;
    while (Race->RaceClock < 18.0) Race->FixedUpdate(GameCore::StepTime);
  }

  // The race one fixed step on, as the main loop moves it between frames.
  void Advance() { Race->FixedUpdate(GameCore::StepTime); }

  // The renderer's part of the race's frame (TGame::DrawFrame without the
  // head-up display), finished.
  void Draw(int32_t Width, int32_t Height) {
    TEngineRenderer& Renderer = *Race->Engine->Renderer;
    Race->Engine->GameTime = Race->InterpolatedRaceClock;
    Renderer.ResetFrame();
    for (TGameShip* Ship : Race->Ships) Ship->Render();
    Renderer.FieldOfView = Race->InterpolatedView.FieldOfView;
    Renderer.WorldColor = Race->InterpolatedView.Tint;
    Renderer.CameraMatrix = Race->InterpolatedView.Matrix;
    Race->Engine->Render(0, 0, Width, Height);
    glFinish();
  }

  // Sets the renderer up for a quality setting; the frame size it draws at.
  void Apply(int64_t Quality, int32_t& Width, int32_t& Height) {
    TEngineRenderer& Renderer = *Race->Engine->Renderer;
    const int32_t MapSize = Quality == qSmallShadowMap ? ShadowMapSize / 2 : ShadowMapSize;
    Renderer.ShadowMapWidth = Renderer.ShadowMapHeight = MapSize;
    Renderer.ShadowMapBuffer->SetSize(MapSize, MapSize);
    Renderer.GlowBlurRadius = Quality == qHalfBlurs ? GlowBlurRadius / 2 : GlowBlurRadius;
    Renderer.DepthOfFieldBlurRadius = Quality == qHalfBlurs ? DepthOfFieldBlurRadius / 2 : DepthOfFieldBlurRadius;
    Width = Quality == qRenderScale ? FrameWidth * 3 / 4 : FrameWidth;
    Height = Quality == qRenderScale ? FrameHeight * 3 / 4 : FrameHeight;
    // The screen-sized buffers follow the size drawn at (they never shrink
    // below the renderer's screen size).
    Renderer.Width = Width;
    Renderer.Height = Height;
  }

  TGraphics GraphicsService;
  TSDLAssets Files;
  TApplication App;
  TGameMain Main;
  std::unique_ptr<GameCore::TGame> Race;
  SDL_Window* Window = nullptr;
  SDL_GLContext Context = nullptr;
  int32_t ShadowMapSize = 0, GlowBlurRadius = 0, DepthOfFieldBlurRadius = 0;
};

TBenchRace& Bench() {
  // Left to the process's end: the driver's threads and the window outlive
  // the benchmarks' own order of destruction.
  static TBenchRace* Instance = new TBenchRace();
  return *Instance;
}

// Every setting draws the same second of the race.
constexpr int64_t Frames = 60;

void GameRaceFrame(benchmark::State& State) {
  TBenchRace& b = Bench();
  b.Restart();
  int32_t Width = 0, Height = 0;
  b.Apply(State.range(0), Width, Height);
  b.Draw(Width, Height);
  double StateChanges = 0, Particles = 0;
  for (auto _ : State) {
    State.PauseTiming();
    b.Advance();
    State.ResumeTiming();
    b.Draw(Width, Height);
    State.PauseTiming();
    // What the frame's particle fills and model lighting cover (their unit
    // costs are RaceFrameGLBench's ParticleFill and light lookups).
    StateChanges += b.Race->Engine->Renderer->StateChanges;
    for (TGameShip* Ship : b.Race->Ships) Particles += Ship->ExhaustParticles->LiveCount;
    State.ResumeTiming();
  }
  State.counters["state_changes"] = benchmark::Counter(StateChanges, benchmark::Counter::kAvgIterations);
  State.counters["particles"] = benchmark::Counter(Particles, benchmark::Counter::kAvgIterations);
  State.counters["ships"] = double(b.Race->Ships.size());
  State.SetLabel(QualityNames[State.range(0)]);
  b.Apply(qGame, Width, Height);
}
BENCHMARK(GameRaceFrame)
    ->DenseRange(0, qCount - 1)
    ->Iterations(Frames)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

void GameRaceFrameStages(benchmark::State& State) {
  TBenchRace& b = Bench();
  b.Restart();
  int32_t Width = 0, Height = 0;
  b.Apply(State.range(0), Width, Height);
  TRendererStageTimer Timer(*b.Race->Engine->Renderer);
  Timer.Install();
  Timer.Start();
  b.Draw(Width, Height);
  Timer.Clear();
  for (auto _ : State) {
    State.PauseTiming();
    b.Advance();
    State.ResumeTiming();
    Timer.Start();
    b.Draw(Width, Height);
  }
  Timer.Report(State);
  State.SetLabel(std::string(QualityNames[State.range(0)]) + " (ms per stage)");
  b.Apply(qGame, Width, Height);
}
BENCHMARK(GameRaceFrameStages)
    ->DenseRange(0, qCount - 1)
    ->Iterations(Frames)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace
