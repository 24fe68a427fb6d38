// CPU cost of a frame of 10,000 sprites through the sprite batch: vertex
// emission, clipping against the trim and the clip-space conversion. The GL
// entry points the batch calls are replaced by empty functions, so the figure
// leaves out the driver and the GPU.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "framework/Brix.h"
#include "framework/OpenGLBinding.h"
#include "graphics/BrixSpriteAtlas.h"
#include "graphics/BrixSpriteBatch.h"

namespace {

// Returns a value-initialised TResult, or nothing when TResult is void.
template <class TResult, class... TArguments>
TResult GLAPIENTRY Ignore(TArguments...) {
  return TResult();
}

// The entry point is taken by reference and rebound; its own type deduces TResult and TArguments,
// so each stub has exactly that entry point's signature.
template <class TResult, class... TArguments>
void Stub(TResult(GLAPIENTRY*& Entry)(TArguments...)) {
  Entry = &Ignore<TResult, TArguments...>;
}

// Sixteen entry points are stubbed; this must run before the batch first draws.
void StubBatchEntryPoints() {
  Stub(glDisable);
  Stub(glEnable);
  Stub(glColorMask);
  Stub(glUseProgram);
  Stub(glUniform1i);
  Stub(glBindBuffer);
  Stub(glEnableVertexAttribArray);
  Stub(glDisableVertexAttribArray);
  Stub(glVertexAttribPointer);
  Stub(glBlendEquation);
  Stub(glBlendFunc);
  Stub(glActiveTexture);
  Stub(glBindTexture);
  Stub(glBufferData);
  Stub(glBufferSubData);
  Stub(glDrawElements);
}

constexpr int SpritesPerFrame = 10000;

// Points the global Graphics at its own service for the scene's lifetime.
struct TScene {
  TGraphics Service;
  std::unique_ptr<TSpriteAtlas> Atlas;
  std::vector<const TSprite*> Sprites;
  std::vector<float> X, Y;

  TScene() {
    Graphics = &Service;
    StubBatchEntryPoints();
    Atlas = std::make_unique<TSpriteAtlas>();
    std::mt19937 Random(1);
    // 64 menu-sized sprites with transparent margins, on one page.
    for (int i = 0; i < 64; ++i) {
      // Widths and heights from 16 to 127 pixels.
      const int32_t W = 16 + int32_t(Random() % 112), H = 16 + int32_t(Random() % 112);
      std::vector<uint8_t> Pixels(size_t(W) * size_t(H) * 4, 0);
      // Only the alpha byte (offset 3 of each RGBA pixel) is set, to 255, inside a margin of 2
      // rows and 3 columns left at zero.
      for (int32_t y = 2; y < H - 2; ++y)
        for (int32_t x = 3; x < W - 3; ++x) Pixels[(size_t(y) * size_t(W) + size_t(x)) * 4 + 3] = 255;
      Sprites.push_back(Atlas->AddSprite("s" + std::to_string(i), Pixels.data(), W, H, false));
    }
    for (int i = 0; i < SpritesPerFrame; ++i) {
      X.push_back(float(Random() % 1280));
      Y.push_back(float(Random() % 720));
    }
  }
  ~TScene() {
    // The atlas is released while Graphics still points at the service; the global is cleared only
    // afterwards.
    Atlas.reset();
    Graphics = nullptr;
  }
};

TScene& Scene() {
  // Built once, so the stubs and atlas are shared by all three benchmarks.
  static TScene Instance;
  return Instance;
}

// One frame of SpritesPerFrame sprites per iteration; DrawOne(Batch, Sprite, i)
// emits sprite i.
template <class TDrawOne>
void DrawFrames(benchmark::State& State, TDrawOne DrawOne) {
  TScene& S = Scene();
  // The batch lives outside the loop and is reused frame after frame.
  TSpriteBatch Batch(1280, 720);
  for (auto _ : State) {
    Batch.BeginDraw();
    Batch.SetBlending(true, false);
    // i & 63 cycles through the 64 sprites, while each i keeps its own position.
    for (int i = 0; i < SpritesPerFrame; ++i) DrawOne(Batch, S.Sprites[size_t(i) & 63], S.X[size_t(i)], S.Y[size_t(i)], i);
    Batch.EndDraw();
    benchmark::DoNotOptimize(Batch.Vertices.data());
  }
  State.SetItemsProcessed(State.iterations() * SpritesPerFrame);
}

void BM_DrawSprite(benchmark::State& State) {
  DrawFrames(State, [](TSpriteBatch& Batch, const TSprite* Sprite, float x, float y, int) {
    Batch.DrawSprite(Sprite, x, y);
  });
}
BENCHMARK(BM_DrawSprite)->Unit(benchmark::kMicrosecond);

void BM_DrawSpriteRectTinted(benchmark::State& State) {
  DrawFrames(State, [](TSpriteBatch& Batch, const TSprite* Sprite, float x, float y, int) {
    // The source is inset one pixel on each side and drawn 1.5 times larger: a 100-pixel-wide
    // sprite covers 150 pixels.
    Batch.DrawSpriteRect(Sprite, SpriteBatchRect(1, 1, float(Sprite->Width) - 1, float(Sprite->Height) - 1),
                         SpriteBatchRect(x, y, x + 1.5f * float(Sprite->Width), y + 1.5f * float(Sprite->Height)),
                         TSpriteBatchColor{1.0f, 0.8f, 0.6f, 0.9f});
  });
}
BENCHMARK(BM_DrawSpriteRectTinted)->Unit(benchmark::kMicrosecond);

void BM_DrawSpriteRotated(benchmark::State& State) {
  DrawFrames(State, [](TSpriteBatch& Batch, const TSprite* Sprite, float x, float y, int i) {
    const float w = float(Sprite->Width), h = float(Sprite->Height);
    // Rotated about the sprite's centre; the angle grows 0.001 radians per sprite, reaching about
    // 10 radians by the last one.
    Batch.DrawSpriteRotated(Sprite, SpriteBatchRect(0, 0, w, h), SpriteBatchRect(x, y, x + w, y + h),
                            TVector2{w / 2, h / 2}, float(i) * 0.001f, TSpriteBatchColor{1, 1, 1, 1});
  });
}
BENCHMARK(BM_DrawSpriteRotated)->Unit(benchmark::kMicrosecond);

} // namespace
