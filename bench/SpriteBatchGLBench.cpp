// CPU cost of 2D frames through the real sprite batch and GL driver. Needs a
// display: run it under its own Xvfb with Mesa's software renderer, as the GL
// tests do (tests/with-xvfb.sh build/release/bench/SpriteBatchGLBench).
//
// With a software renderer the driver rasterises on threads of its own, so the
// CPU column is the time of the whole process (every thread), and the Time
// column the wall-clock time of one frame. The counters cpu_ms_per_frame and
// cpu_fps restate the process CPU time (CLOCK_PROCESS_CPUTIME_ID) per frame
// and the frames a second one core of it would give.
//
// - MainMenuFrame: one frame of the game's main menu, fully shown, from its
//   real artwork in the build's assets folder, drawn into a shown 1280 x 720
//   window and swapped, as one pass of the main loop updates, draws and
//   swaps it.
// - SmallRunFlushes: 64 flushes of one small quad each (the texture alternates),
//   finished with glFinish: the cost a flush adds beyond the pixels it fills.
// - ClearAndSwapOnly: a menu frame's clear (colour and depth) and the swap
//   with nothing drawn, the part of a frame no drawing change can remove.
// - SwapOnly: the swap alone, the floor under every frame.
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "framework/Brix.h"
#include "framework/BrixBackendSDL.h"
#include "framework/BrixPaths.h"
#include "framework/OpenGLBinding.h"
#include "game/GameMain.h"
#include "game/screens/ScreenMainMenu.h"
#include "graphics/BrixSpriteBatch.h"
#include "graphics/BrixTexture.h"

namespace {

constexpr int32_t WindowWidth = 1280, WindowHeight = 720;

// SDL, a shown 1280 x 720 window with the game's frame-buffer format (RGBA8,
// 24-bit depth, no stencil, double-buffered) and a GL context (swap interval
// 0, so the swap never waits for a display), the graphics service and the
// assets folder the build writes beside the benchmark programs.
struct TWindowContext {
  SDL_Window* Window = nullptr;
  SDL_GLContext Context = nullptr;
  std::unique_ptr<TGraphics> Service;
  std::unique_ptr<TSDLAssets> AssetFolder;
  bool Ready = false;

  TWindowContext() {
    BrixStartup();
    OpenGLBindingStartup();
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return;
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    Window = SDL_CreateWindow("SpriteBatchGLBench", 0, 0, WindowWidth, WindowHeight,
                              SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    if (!Window) return;
    Context = SDL_GL_CreateContext(Window);
    if (!Context || !LoadGLVersionForConfiguration(0x300)) return;
    SDL_GL_SetSwapInterval(0);
    glViewport(0, 0, WindowWidth, WindowHeight);
    Service = std::make_unique<TGraphics>();
    Graphics = Service.get();
    AssetFolder = std::make_unique<TSDLAssets>(GetExecutableFolder() + "../assets");
    Assets = AssetFolder.get();
    Ready = true;
  }
  ~TWindowContext() {
    Assets = nullptr;
    AssetFolder.reset();
    Service.reset();
    Graphics = nullptr;
    if (Context) SDL_GL_DeleteContext(Context);
    if (Window) SDL_DestroyWindow(Window);
    SDL_Quit();
  }
};

TWindowContext& WindowContext() {
  static TWindowContext Instance;
  return Instance;
}

double ProcessCPUSeconds() {
  timespec Now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &Now);
  return double(Now.tv_sec) + double(Now.tv_nsec) * 1e-9;
}

// Runs Frame once per iteration and reports the process CPU time per frame.
template <class TFrame>
void MeasureFrames(benchmark::State& State, TFrame&& Frame) {
  const double Start = ProcessCPUSeconds();
  for (auto _ : State) Frame();
  const double Seconds = ProcessCPUSeconds() - Start;
  const double PerFrame = State.iterations() > 0 ? Seconds / double(State.iterations()) : 0.0;
  State.counters["cpu_ms_per_frame"] = PerFrame * 1e3;
  State.counters["cpu_fps"] = PerFrame > 0.0 ? 1.0 / PerFrame : 0.0;
  State.SetItemsProcessed(State.iterations());
}

bool NeedWindow(benchmark::State& State) {
  if (WindowContext().Ready) return true;
  State.SkipWithError("no window with an OpenGL 3.0 context (run under Xvfb)");
  return false;
}

void BM_MainMenuFrame(benchmark::State& State) {
  if (!NeedWindow(State)) return;
  TWindowContext& Context = WindowContext();
  // The game object's Load reads the shared menu sprites and the font; the
  // main menu is then made the screen as the screen flow does it.
  TGameMain Game;
  Game.Load();
  Game.SetScreen(new TScreenMainMenu());
  Game.Resize(WindowWidth, WindowHeight);
  // Past the fade-in (one second), with the glyphs of every text rasterised
  // and cached by the first frames.
  for (int i = 0; i < 90; ++i) {
    Game.Update(1.0 / 60.0);
    Game.Draw(1.0 / 60.0);
    SDL_GL_SwapWindow(Context.Window);
  }
  MeasureFrames(State, [&] {
    Game.Update(1.0 / 60.0);
    Game.Draw(1.0 / 60.0);
    SDL_GL_SwapWindow(Context.Window);
  });
  Game.SetScreen(nullptr);
  Game.Unload();
}
BENCHMARK(BM_MainMenuFrame)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SmallRunFlushes(benchmark::State& State) {
  if (!NeedWindow(State)) return;
  std::vector<uint8_t> Pixels(4 * 4 * 4, 255);
  TTexture2D A(Pixels.data(), 4, 4, TextureFormatRGBA8, false, false, false, GL_NEAREST, GL_NEAREST,
               GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
  TTexture2D B(Pixels.data(), 4, 4, TextureFormatRGBA8, false, false, false, GL_NEAREST, GL_NEAREST,
               GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
  A.Upload();
  B.Upload();
  TSpriteBatch Batch(WindowWidth, WindowHeight);
  Batch.Upload();
  const TSpriteBatchRect Src = SpriteBatchRect(0, 0, 4, 4);
  const TSpriteBatchColor White{1, 1, 1, 1};
  for (auto _ : State) {
    Batch.BeginDraw();
    for (int i = 0; i < 64; ++i)
      Batch.DrawTexturedQuad(i % 2 ? &B : &A, Src, SpriteBatchRect(float(i * 8), 0, float(i * 8 + 4), 4), White);
    Batch.EndDraw();
    glFinish();
  }
  State.SetItemsProcessed(State.iterations() * 64);
}
BENCHMARK(BM_SmallRunFlushes)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

void BM_ClearAndSwapOnly(benchmark::State& State) {
  if (!NeedWindow(State)) return;
  TWindowContext& Context = WindowContext();
  glViewport(0, 0, WindowWidth, WindowHeight);
  MeasureFrames(State, [&] {
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    SDL_GL_SwapWindow(Context.Window);
  });
}
BENCHMARK(BM_ClearAndSwapOnly)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SwapOnly(benchmark::State& State) {
  if (!NeedWindow(State)) return;
  TWindowContext& Context = WindowContext();
  MeasureFrames(State, [&] { SDL_GL_SwapWindow(Context.Window); });
}
BENCHMARK(BM_SwapOnly)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
