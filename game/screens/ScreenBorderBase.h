#pragma once
// The base of every menu screen and of the loading gate: a fixed virtual
// canvas of 1280 x 720 units shown in the largest 16:9 rectangle that fits
// the window, with letterbox bars over the rest of the window.
//
// The fit is computed in integer pixels with 64-bit intermediates. Window
// sizes are taken between 0 and 1,048,576 pixels a side, far beyond any
// display, so that no product overflows. Construction makes no GL call (it
// may run on the loading gate's worker); everything else runs on the main
// thread.
#include <cstdint>
#include <memory>

#include "framework/Brix.h"

class TSpriteBatch;

// The 16:9 area inside a window, in window pixels.
struct TScreenViewport {
  int32_t X = 0;
  int32_t Y = 0;
  int32_t Width = 1280;
  int32_t Height = 720;
};

// The largest 16:9 area that fits a Width x Height window, centred; never
// smaller than 80 x 45 (its offsets are then negative).
TScreenViewport ScreenFitViewport(int32_t Width, int32_t Height);

// Maps a pointer at window pixel (X, Y) into the 1280 x 720 canvas. False
// (and the outputs untouched) when the pointer lies outside the area.
bool ScreenMapPointer(const TScreenViewport& Viewport, double X, double Y, float& CanvasX, float& CanvasY);

class TScreenBorderBase : public TScreen {
public:
  // Always auto-free: Hide frees the screen.
  TScreenBorderBase();
  ~TScreenBorderBase() override;

  // The letterbox bars over the whole window, after clearing it; the clear
  // is left out when the page fills a window that has no bars.
  void Draw(double DeltaTime) override;
  // Fits the 16:9 area into the new window size.
  void Resize(int32_t Width, int32_t Height) override;
  void Show() override;
  // Unloads the bars' batch, then frees the screen.
  void Hide() override;

  TScreenViewport Viewport() const { return TScreenViewport{ViewportX, ViewportY, ViewportWidth, ViewportHeight}; }

  // Draws the bars; its canvas is the window in pixels.
  std::unique_ptr<TSpriteBatch> SpriteBatch;
  int32_t WindowWidth = 1280;
  int32_t WindowHeight = 720;
  int32_t ViewportX = 0;
  // Also the GL viewport's lower edge: the area is centred, so the offset
  // from the top and from the bottom agree.
  int32_t ViewportY = 0;
  int32_t ViewportWidth = 1280;
  int32_t ViewportHeight = 720;

protected:
  // Whether the page draws every pixel of its 16:9 area opaquely before
  // anything that blends, so a clear under it could not be seen.
  virtual bool FillsArea() const { return false; }
  // Sets the GL viewport to the 16:9 area, for a page drawing on its canvas.
  void SetPageViewport() const;
};
