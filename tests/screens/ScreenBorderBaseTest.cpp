// The letterboxed 16:9 canvas: the fit of the area into windows of every
// shape, and the mapping of pointers into the 1280 x 720 canvas.
#include "game/screens/ScreenBorderBase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "graphics/BrixSpriteBatch.h"

namespace {

// Each case gives a window size and the expected area: 1920 x 1200 keeps the full width, so the
// height is 1920 * 9 / 16 = 1080 and the leftover 120 rows split into bars of 60, giving Y 60.
// Windows smaller than 80 x 45 still get that minimum area, centred, so the offsets go negative.
TEST(ScreenFitViewport, TheLargest16By9AreaIsCentredInTheWindow) {
  struct TCase {
    int32_t W, H, X, Y, VW, VH;
  };
  const TCase Cases[] = {
      {1280, 720, 0, 0, 1280, 720},   {1920, 1080, 0, 0, 1920, 1080}, {1366, 768, 0, 0, 1366, 768},
      {1920, 1200, 0, 60, 1920, 1080}, {2560, 1080, 320, 0, 1920, 1080}, {1024, 768, 0, 96, 1024, 576},
      {800, 600, 0, 75, 800, 450},    {1281, 720, 1, 0, 1279, 720},   {720, 1280, 0, 438, 720, 405},
      {40, 40, -19, -2, 80, 45},      {0, 0, -39, -22, 80, 45},       {3840, 2160, 0, 0, 3840, 2160},
  };
  for (const TCase& C : Cases) {
    const TScreenViewport V = ScreenFitViewport(C.W, C.H);
    EXPECT_EQ(C.X, V.X) << C.W << " x " << C.H;
    EXPECT_EQ(C.Y, V.Y) << C.W << " x " << C.H;
    EXPECT_EQ(C.VW, V.Width) << C.W << " x " << C.H;
    EXPECT_EQ(C.VH, V.Height) << C.W << " x " << C.H;
  }
}

TEST(ScreenFitViewport, AbsurdSizesStayInsideTheWindowWithoutOverflow) {
  // Covers sizes of one, just below and above the minimum, 2147483647 and negative values.
  for (int32_t W : {1, 79, 81, 65535, 1 << 20, 2147483647, -5})
    for (int32_t H : {1, 44, 46, 65535, 1 << 20, 2147483647, -5}) {
      const TScreenViewport V = ScreenFitViewport(W, H);
      EXPECT_GE(V.Width, 80);
      EXPECT_GE(V.Height, 45);
      // Within one pixel of 16:9.
      EXPECT_LE(std::abs(int64_t(V.Width) * 9 - int64_t(V.Height) * 16), 16) << W << " x " << H;
      // Containment is checked against the window clamped to 0 through 2^20 (2147483647 counts as
      // 1048576), and only where that clamped size reaches the 80 x 45 minimum.
      const int64_t CW = std::clamp<int64_t>(W, 0, 1 << 20), CH = std::clamp<int64_t>(H, 0, 1 << 20);
      if (CW >= 80 && CH >= 45) {
        EXPECT_LE(V.Width, CW);
        EXPECT_LE(V.Height, CH);
        EXPECT_GE(V.X, 0);
        EXPECT_GE(V.Y, 0);
      }
    }
}

TEST(ScreenMapPointer, PointsInsideTheAreaMapToTheCanvasAndOthersAreRefused) {
  // The canvas is 1280 wide and the area 1920, so one canvas unit is 1.5 pixels; (1919, 1139) maps
  // to (1919 / 1.5, (1139 - 60) / 1.5) = (1279.33, 719.33).
  const TScreenViewport Letterboxed = ScreenFitViewport(1920, 1200);  // 1920 x 1080 at y 60
  struct TCase {
    double X, Y;
    bool Inside;
    float CX, CY;
  };
  const TCase Cases[] = {
      {0, 60, true, 0, 0},
      {960, 600, true, 640, 360},
      {1919, 1139, true, 1279.3334f, 719.3333f},
      {1920, 600, false, 0, 0},   // right edge is outside
      {960, 59.5, false, 0, 0},   // in the top bar
      {960, 1140, false, 0, 0},   // in the bottom bar
      {-0.5, 600, false, 0, 0},
  };
  for (const TCase& C : Cases) {
    // The -1 values show that a refused point leaves the outputs unwritten.
    float X = -1, Y = -1;
    EXPECT_EQ(C.Inside, ScreenMapPointer(Letterboxed, C.X, C.Y, X, Y)) << C.X << ", " << C.Y;
    if (C.Inside) {
      EXPECT_FLOAT_EQ(C.CX, X);
      EXPECT_FLOAT_EQ(C.CY, Y);
    } else {
      EXPECT_EQ(-1.0f, X);
      EXPECT_EQ(-1.0f, Y);
    }
  }
}

TEST(ScreenBorderBase, ResizeFitsTheAreaAndSizesTheBarsCanvasToTheWindow) {
  // The graphics service the batch registers with.
  TGraphics Service;
  // The sprite batch registers with the global Graphics, so a local service stands in for it and
  // the old pointer is put back after the screen is deleted.
  TGraphics* Saved = Graphics;
  Graphics = &Service;
  TScreenBorderBase* Screen = new TScreenBorderBase();
  EXPECT_TRUE(Screen->AutoFree);
  EXPECT_EQ(1280, Screen->ViewportWidth);
  Screen->Resize(2560, 1080);
  EXPECT_EQ(2560, Screen->WindowWidth);
  EXPECT_EQ(1080, Screen->WindowHeight);
  EXPECT_EQ(320, Screen->ViewportX);
  EXPECT_EQ(0, Screen->ViewportY);
  EXPECT_EQ(1920, Screen->ViewportWidth);
  EXPECT_EQ(1080, Screen->ViewportHeight);
  // The batch spans the whole window, bars included, not just the 1920 x 1080 area.
  EXPECT_EQ(2560, Screen->SpriteBatch->Width);
  EXPECT_EQ(1080, Screen->SpriteBatch->Height);
  delete Screen;
  Graphics = Saved;
}

}  // namespace
