// CPU cost of 2D frames through the real sprite batch and GL driver. Needs a
// display: run it under its own Xvfb with Mesa's software renderer, as the GL
// tests do (tests/with-xvfb.sh build/release/bench/SpriteBatchGLBench).
//
// With a software renderer the driver rasterises on threads of its own, so the
// CPU column is the time of the whole process (every thread), and the Time
// column the wall-clock time of one frame.
//
// - DemonstrationScreenFrame: one frame of the game's first screen (sprites,
//   blending changes, a line of text) drawn into a shown 1280 x 720 window and
//   swapped, as one pass of the main loop draws it.
// - SmallRunFlushes: 64 flushes of one small quad each (the texture alternates),
//   finished with glFinish: the cost a flush adds beyond the pixels it fills.
// - ClearAndSwapOnly: the clear and the swap of the demonstration frame with
//   nothing drawn, the part of a frame the sprite batch cannot change.
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "framework/Brix.h"
#include "framework/BrixBackendSDL.h"
#include "framework/BrixPaths.h"
#include "framework/OpenGLBinding.h"
#include "game/GameMain.h"
#include "graphics/BrixSpriteBatch.h"
#include "graphics/BrixTexture.h"

namespace {

// SDL, a shown 1280 x 720 window with a GL context (swap interval 0, so the
// swap never waits for a display), the graphics service and the assets
// folder the build writes beside the benchmark programs.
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
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    Window = SDL_CreateWindow("SpriteBatchGLBench", 0, 0, 1280, 720, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    if (!Window) return;
    Context = SDL_GL_CreateContext(Window);
    if (!Context || !LoadGLVersionForConfiguration(0x300)) return;
    SDL_GL_SetSwapInterval(0);
    glViewport(0, 0, 1280, 720);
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

void BM_DemonstrationScreenFrame(benchmark::State& State) {
  TWindowContext& Context = WindowContext();
  if (!Context.Ready) {
    State.SkipWithError("no window with an OpenGL 3.0 context (run under Xvfb)");
    return;
  }
  // The game object's Load makes the demonstration screen its screen and
  // shows it (uploading its atlas, batch and font).
  TGameMain Game;
  Game.Load();
  if (!Game.GetScreen()) {
    State.SkipWithError("the game has no screen");
    return;
  }
  // The first frames rasterise and cache the glyphs of the text.
  for (int i = 0; i < 3; ++i) {
    Game.Update(1.0 / 60.0);
    Game.Draw(1.0 / 60.0);
    SDL_GL_SwapWindow(Context.Window);
  }
  for (auto _ : State) {
    Game.Update(1.0 / 60.0);
    Game.Draw(1.0 / 60.0);
    SDL_GL_SwapWindow(Context.Window);
  }
  Game.SetScreen(nullptr);
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_DemonstrationScreenFrame)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

void BM_SmallRunFlushes(benchmark::State& State) {
  TWindowContext& Context = WindowContext();
  if (!Context.Ready) {
    State.SkipWithError("no window with an OpenGL 3.0 context (run under Xvfb)");
    return;
  }
  std::vector<uint8_t> Pixels(4 * 4 * 4, 255);
  TTexture2D A(Pixels.data(), 4, 4, TextureFormatRGBA8, false, false, false, GL_NEAREST, GL_NEAREST,
               GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
  TTexture2D B(Pixels.data(), 4, 4, TextureFormatRGBA8, false, false, false, GL_NEAREST, GL_NEAREST,
               GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
  A.Upload();
  B.Upload();
  TSpriteBatch Batch(1280, 720);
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

// The floor under every frame: the demonstration screen's clear (colour and
// depth) and the swap, with nothing drawn.
void BM_ClearAndSwapOnly(benchmark::State& State) {
  TWindowContext& Context = WindowContext();
  if (!Context.Ready) {
    State.SkipWithError("no window with an OpenGL 3.0 context (run under Xvfb)");
    return;
  }
  for (auto _ : State) {
    glClearColor(0.04f, 0.06f, 0.12f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    SDL_GL_SwapWindow(Context.Window);
  }
}
BENCHMARK(BM_ClearAndSwapOnly)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

} // namespace
