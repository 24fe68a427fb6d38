// Whole race frames at 1280 x 720 (or the size in the environment variable
// RACEGAME_BENCH_SIZE, e.g. 1920x1080) through the engine's renderer on the GL
// driver the machine has (Mesa's llvmpipe under Xvfb here: run it as
// tests/with-xvfb.sh build/release/bench/RaceFrameGLBench). The scene is the
// frame tool's: the built track, twelve ships on the grid plus one ahead of
// each named camera, their exhausts running.
//
// llvmpipe rasterises on threads of its own, so the CPU column is the whole
// process; the Time column is the wall-clock time of one frame.
//
// - RaceFrame/<camera>: one frame (ResetFrame, submissions, Render) finished
//   with glFinish, no buffer swap.
// - RaceFrameStages/<camera>: the same with the GL work finished after every
//   stage; the counters give each stage's wall-clock and processor
//   milliseconds (RendererStageTimer.h; the sum is a little above RaceFrame,
//   which lets stages overlap in the driver).
// - ParticleFill/<n>: writing and sending the billboards of n particles, as
//   the draw loop does once per drawn particle system and view.
// - LightGridLookup, LightProbeLookup: one evaluation of a model's lighting
//   at a point on the track (the probe search starting from the cell found
//   for the previous point, as an instance's cache does frame to frame).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>

#include "engine/EngineCore.h"
#include "engine/EngineParticles.h"
#include "engine/EngineRenderer.h"
#include "engine/EngineTrackMap.h"
#include "framework/OpenGLBinding.h"
#include "framework/BrixPaths.h"
#include "tools/frame/FrameScene.h"
#include "bench/RendererStageTimer.h"

namespace {

TFrameScene& Scene() {
  static TFrameScene* Instance = [] {
    const std::filesystem::path Assets = std::filesystem::path(GetExecutableFileName()).parent_path().parent_path() / "assets";
    int Width = 1280, Height = 720;
    const char* Size = std::getenv("RACEGAME_BENCH_SIZE");
    int w = 0, h = 0;
    if (Size && std::sscanf(Size, "%dx%d", &w, &h) == 2 && w >= 64 && h >= 64 && w <= 8192 && h <= 8192) {
      Width = w;
      Height = h;
    }
    return new TFrameScene(Width, Height, Assets.string());
  }();
  return *Instance;
}

TFrameCamera Camera(int64_t Index) {
  TFrameCamera c;
  Scene().NamedCamera(TFrameScene::CameraNames()[size_t(Index)], c);
  return c;
}

void RaceFrame(benchmark::State& State) {
  const TFrameCamera View = Camera(State.range(0));
  Scene().Render(View);
  glFinish();
  for (auto _ : State) {
    Scene().Render(View);
    glFinish();
  }
  State.SetLabel(TFrameScene::CameraNames()[size_t(State.range(0))]);
  State.counters["state_changes"] = Scene().Engine->Renderer->StateChanges;
}
BENCHMARK(RaceFrame)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void RaceFrameStages(benchmark::State& State) {
  const TFrameCamera View = Camera(State.range(0));
  TRendererStageTimer Timer(*Scene().Engine->Renderer);
  Timer.Install();
  Timer.Start();
  Scene().Render(View);
  Timer.Clear();
  for (auto _ : State) {
    Timer.Start();
    Scene().Render(View);
  }
  Timer.Report(State);
  State.SetLabel(TFrameScene::CameraNames()[size_t(State.range(0))] + " (ms per stage)");
}
BENCHMARK(RaceFrameStages)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void ParticleFill(benchmark::State& State) {
  TEngine& Engine = *Scene().Engine;
  TEngineParticleSystem System(&Engine);
  std::mt19937 Random(1);
  std::uniform_real_distribution<float> Place(-5.0f, 5.0f);
  for (int64_t i = 0; i < State.range(0); ++i) {
    TEngineParticle* p = System.Spawn();
    p->InterpolatedPosition = {Place(Random), Place(Random), Place(Random)};
    p->InterpolatedSize = 0.5f;
    p->InterpolatedColor = {1, 0.5f, 0.2f, 0.8f};
  }
  const TMatrix4x4 View = Matrix4x4LookAt({0, 3, 10}, {0, 0, 0}, Vector3YAxis);
  TEngineVertexBufferObject& Buffer = *Engine.ParticleCore->VertexBufferObject;
  for (auto _ : State) TEngineParticleCore::FillBillboards(System, Buffer, View);
  glFinish();
  State.SetItemsProcessed(State.iterations() * State.range(0));
}
BENCHMARK(ParticleFill)->Arg(32)->Arg(512)->Arg(10922)->Unit(benchmark::kMicrosecond);

// Points a ship passes: the path, a metre above the road.
std::vector<TVector3> PathPoints() {
  std::vector<TVector3> Points;
  for (const auto& Point : Scene().Engine->TrackMap->TrackPathNetworkPoints)
    Points.push_back(Vector3FromVector4(Point.Position));
  return Points;
}

void LightGridLookup(benchmark::State& State) {
  TEngineRenderer& Renderer = *Scene().Engine->Renderer;
  const std::vector<TVector3> Points = PathPoints();
  size_t i = 0;
  for (auto _ : State) {
    Renderer.LightPosition = Points[i++ % Points.size()];
    Renderer.LightGridDirty = true;
    Renderer.EvaluateLightGrid();
    benchmark::DoNotOptimize(Renderer.LightGridDiffuseColor);
  }
}
BENCHMARK(LightGridLookup)->Unit(benchmark::kNanosecond);

void LightProbeLookup(benchmark::State& State) {
  TEngineRenderer& Renderer = *Scene().Engine->Renderer;
  const std::vector<TVector3> Points = PathPoints();
  int32_t Cache = -1;
  Renderer.LightProbeCacheCell = &Cache;
  size_t i = 0;
  for (auto _ : State) {
    // A ship moves a fraction of a path segment per frame.
    const TVector3& a = Points[(i / 8) % Points.size()];
    const TVector3& b = Points[(i / 8 + 1) % Points.size()];
    Renderer.LightPosition = Vector3Lerp(a, b, float(i % 8) / 8.0f);
    ++i;
    Renderer.LightProbeDirty = true;
    Renderer.EvaluateLightProbes();
    benchmark::DoNotOptimize(Renderer.SphericalHarmonics[0]);
  }
  Renderer.LightProbeCacheCell = nullptr;
}
BENCHMARK(LightProbeLookup)->Unit(benchmark::kNanosecond);

}  // namespace
