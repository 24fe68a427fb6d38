/*
 * Fits a fixed 1280 x 720 canvas into any window as a centred 16:9 rectangle in whole pixels, maps
 * pointer positions back into that canvas, and draws the bars around the rectangle. Resize
 * computes the rectangle with ScreenFitViewport and keeps it in the screen's fields. Draw clears
 * the window when needed, then stretches the game object's letterbox sprites over the margins
 * using a batch whose canvas is the window itself, and only then lets the base screen draw. Pages
 * call SetPageViewport to draw inside the rectangle.
 */
#include "game/screens/ScreenBorderBase.h"

#include <algorithm>

#include "framework/OpenGLBinding.h"
#include "game/GameMain.h"
#include "graphics/BrixSpriteAtlas.h"
#include "graphics/BrixSpriteBatch.h"

namespace {

// The clamp bound 2^20 keeps W * One at or below 2^52, so the 32.32 products below cannot overflow
// int64.
constexpr int64_t MaxWindowSide = int64_t(1) << 20;
constexpr int64_t One = int64_t(1) << 32;  // 1.0 in 32.32 fixed point

}  // namespace

TScreenViewport ScreenFitViewport(int32_t Width, int32_t Height) {
  const int64_t W = std::clamp<int64_t>(Width, 0, MaxWindowSide);
  const int64_t H = std::clamp<int64_t>(Height, 0, MaxWindowSide);
  // The canvas ratio in lowest terms that keep it at least 128 wide: 80:45.
  int64_t A = 1280, B = 720;
  // Halving runs 1280:720, 640:360, 320:180, 160:90, 80:45 and stops because 80 is under 128 and
  // 45 is odd.
  while (std::max(A, B) >= 128 && A % 2 == 0 && B % 2 == 0) {
    A /= 2;
    B /= 2;
  }
  int64_t VW, VH, Scale = One;
  // For a 600 x 800 window the full-height width is 1422, which is too wide, so Scale is about
  // 0.4219 and the result is 600 x 338 at (0, 231).
  if (W < H) {
    // Adding half the divisor, (B + 1) / 2 = 23, rounds to the nearest pixel instead of
    // truncating.
    VW = (H * A + (B + 1) / 2) / B;
    VH = H;
    if (VW > W) Scale = (W * One + VW / 2) / VW;
  } else {
    // A 2000 x 1000 window gives VH 1125, which is too tall, so Scale is about 0.889 and the
    // result is 1778 x 1000 at (111, 0).
    VW = W;
    VH = (W * B + (A + 1) / 2) / A;
    if (VH > H) Scale = (H * One + VH / 2) / VH;
  }
  // Scale is 32.32 fixed point, so multiplying and dividing by One, with One / 2 added, rounds the
  // scaled side to the nearest pixel.
  if (Scale < One) {
    VW = (VW * Scale + One / 2) / One;
    VH = (VH * Scale + One / 2) / One;
  }
  // The floor applies to tiny windows: a 0 x 0 window gives 80 x 45 at (-39, -22), because the
  // division truncates toward zero.
  VW = std::max(VW, A);
  VH = std::max(VH, B);
  TScreenViewport Result;
  Result.Width = int32_t(VW);
  Result.Height = int32_t(VH);
  // When the leftover is odd, the + 1 gives the extra pixel to the left (or lower) margin.
  Result.X = int32_t((W - VW + 1) / 2);
  Result.Y = int32_t((H - VH + 1) / 2);
  return Result;
}

// The test is half open, so the right and lower edges fall outside. With the area at X 111 and
// 1778 wide, window X 1000 maps to canvas X 640.
bool ScreenMapPointer(const TScreenViewport& Viewport, double X, double Y, float& CanvasX, float& CanvasY) {
  if (X < Viewport.X || X >= double(Viewport.X) + Viewport.Width) return false;
  if (Y < Viewport.Y || Y >= double(Viewport.Y) + Viewport.Height) return false;
  CanvasX = float(1280.0 / Viewport.Width * (X - Viewport.X));
  CanvasY = float(720.0 / Viewport.Height * (Y - Viewport.Y));
  return true;
}

// The batch's canvas starts at 1280 x 720 and becomes the window size at each Resize.
TScreenBorderBase::TScreenBorderBase() : TScreen(true), SpriteBatch(std::make_unique<TSpriteBatch>(1280, 720)) {}

TScreenBorderBase::~TScreenBorderBase() = default;

// The bar batch takes the window size, so the bars are drawn in window pixels. The base Resize
// runs only after the area is stored.
void TScreenBorderBase::Resize(int32_t Width, int32_t Height) {
  WindowWidth = Width;
  WindowHeight = Height;
  SpriteBatch->Width = Width;
  SpriteBatch->Height = Height;
  const TScreenViewport Fit = ScreenFitViewport(Width, Height);
  ViewportX = Fit.X;
  ViewportY = Fit.Y;
  ViewportWidth = Fit.Width;
  ViewportHeight = Fit.Height;
  TScreen::Resize(Width, Height);
}

void TScreenBorderBase::Show() {
  TScreen::Show();
  // Hide undoes this in reverse order, and it must unload before the base Hide, because that call
  // frees the screen.
  SpriteBatch->Upload();
}

void TScreenBorderBase::Hide() {
  SpriteBatch->Unload();
  TScreen::Hide();  // frees this screen
}

void TScreenBorderBase::Draw(double DeltaTime) {
  // The whole window is targeted because a page's SetPageViewport from the previous frame may
  // still be in effect.
  glViewport(0, 0, WindowWidth, WindowHeight);
  // A page that fills a window without bars overwrites every pixel, and no
  // page tests depth: clearing would cost a software renderer two passes over
  // the window for nothing.
  const bool AreaIsWindow =
      ViewportX == 0 && ViewportY == 0 && ViewportWidth == WindowWidth && ViewportHeight == WindowHeight;
  if (!AreaIsWindow || !FillsArea()) {
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }
  // Zero or negative offsets draw no bars; negative offsets come from windows smaller than 80 x
  // 45.
  if (ViewportX > 0 || ViewportY > 0) {
    const TSprite* BarX = GameMainInstance ? GameMainInstance->LetterboxXSprite : nullptr;
    const TSprite* BarY = GameMainInstance ? GameMainInstance->LetterboxYSprite : nullptr;
    const float W = float(WindowWidth), H = float(WindowHeight);
    SpriteBatch->BeginDraw();
    if (ViewportX > 0 && BarX) {
      const float SW = float(BarX->Width), SH = float(BarX->Height), VX = float(ViewportX);
      // The whole bar sprite is stretched over the left margin (0 to VX) and over the right margin
      // (W - VX to W).
      SpriteBatch->DrawSpriteRectAlpha(BarX, 0, 0, SW, SH, 0, 0, VX, H, 1.0f);
      SpriteBatch->DrawSpriteRectAlpha(BarX, 0, 0, SW, SH, W - VX, 0, W, H, 1.0f);
    }
    if (ViewportY > 0 && BarY) {
      const float SW = float(BarY->Width), SH = float(BarY->Height), VY = float(ViewportY);
      // The top and bottom margins mirror the left and right bars: 0 to VY, and H - VY to H.
      SpriteBatch->DrawSpriteRectAlpha(BarY, 0, 0, SW, SH, 0, 0, W, VY, 1.0f);
      SpriteBatch->DrawSpriteRectAlpha(BarY, 0, 0, SW, SH, 0, H - VY, W, H, 1.0f);
    }
    SpriteBatch->EndDraw();
  }
  // The page draws after the bars and the clear.
  TScreen::Draw(DeltaTime);
}

void TScreenBorderBase::SetPageViewport() const { glViewport(ViewportX, ViewportY, ViewportWidth, ViewportHeight); }
