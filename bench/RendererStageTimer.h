#pragma once
// Times each stage of the renderer's frames for the frame benchmarks: the GL
// work is finished (glFinish) at the end of every stage, and both the
// wall-clock time and the whole process's processor time (the driver's
// rasteriser threads included) since the previous stage's end are summed
// per stage. On a machine shared with other work the wall-clock figures grow
// with the load; the processor time stays the work the stage costs.
//
// Use: Install before the timed loop, Start at the top of each timed frame
// (the frame's set-up then counts into the first stage), Report after the
// loop, which also removes the hook.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <string>

#include "engine/EngineRenderer.h"
#include "framework/OpenGLBinding.h"

class TRendererStageTimer {
public:
  explicit TRendererStageTimer(TEngineRenderer& Renderer) : Renderer(Renderer) {}

  void Install() {
    Renderer.OnStageEnd = [this](TEngineRendererStage Stage) {
      glFinish();
      const double Wall = WallSeconds(), Processor = ProcessorSeconds();
      WallTotal[Stage] += Wall - WallMark;
      ProcessorTotal[Stage] += Processor - ProcessorMark;
      WallMark = Wall;
      ProcessorMark = Processor;
    };
  }
  // Forgets what earlier frames added (after a warm-up frame).
  void Clear() {
    for (int32_t s = 0; s < ersStageCount; ++s) WallTotal[s] = ProcessorTotal[s] = 0.0;
  }
  void Start() {
    WallMark = WallSeconds();
    ProcessorMark = ProcessorSeconds();
  }
  // Counters "<stage>" (wall-clock ms per frame) and "<stage>_cpu"
  // (processor ms per frame).
  void Report(benchmark::State& State) {
    static const char* const Names[ersStageCount] = {"visibility", "depth_view", "shadow_map", "shadow_mask",
                                                     "main_view",  "glow_view",  "glow_blur",  "depth_of_field",
                                                     "fxaa",       "combine"};
    Renderer.OnStageEnd = nullptr;
    const double Frames = double(State.iterations());
    for (int32_t s = 0; s < ersStageCount; ++s) {
      State.counters[Names[s]] = benchmark::Counter(WallTotal[s] * 1000.0 / Frames);
      State.counters[std::string(Names[s]) + "_cpu"] = benchmark::Counter(ProcessorTotal[s] * 1000.0 / Frames);
    }
  }

private:
  static double WallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
  static double ProcessorSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
  }

  TEngineRenderer& Renderer;
  double WallTotal[ersStageCount] = {};
  double ProcessorTotal[ersStageCount] = {};
  double WallMark = 0.0, ProcessorMark = 0.0;
};
