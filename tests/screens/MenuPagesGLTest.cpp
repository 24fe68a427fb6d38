// Menu pages drawn by the GPU with their real artwork (off-screen, under this
// test's own Xvfb): a page keeps its pixels across the unload and upload of
// every graphics resource that a display-mode change makes, also when that
// change comes while the page's artwork is still being loaded, and the level
// choice puts its lock on the three locked levels only.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "game/screens/ScreenMainMenu.h"
#include "game/screens/ScreenStartGameLevel.h"
#include "graphics/BrixSpriteAtlas.h"
#include "graphics/BrixSpriteBatch.h"
#include "tests/GLCanvasSupport.h"
#include "tests/GLTestContext.h"
#include "tests/screens/ScreenTestSupport.h"

namespace {

const bool ContextInstalled = InstallGLTestContext();

// A quarter of the canvas: every canvas pixel position divides by 4.
constexpr int32_t FrameWidth = 320, FrameHeight = 180;
const uint8_t Background[4] = {0, 0, 0, 255};

class MenuPagesGL : public TScreenWorld {
protected:
  template <class TPage>
  TPage* OpenShown() {
    auto* Page = new TPage();
    Pages.emplace_back(Page);
    Page->Resize(FrameWidth, FrameHeight);
    Page->Show();
    for (int I = 0; I < 120; ++I) Page->Update(0.01);
    return Page;
  }
  TImage Draw(TScreen* Page) {
    Canvas->Begin();
    Page->Draw(0.0);
    return Canvas->Read();
  }
  void SetUp() override {
    TScreenWorld::SetUp();
    Canvas = std::make_unique<TCanvas>(FrameWidth, FrameHeight, Background);
  }
  void TearDown() override {
    Pages.clear();
    Canvas.reset();
    TScreenWorld::TearDown();
  }
  // Hidden pages free themselves; these are only shown, so the test frees them.
  struct TFree {
    void operator()(TScreen* S) const { delete S; }
  };
  std::vector<std::unique_ptr<TScreen, TFree>> Pages;
  std::unique_ptr<TCanvas> Canvas;
};

// Sum of the channel differences over a canvas rectangle (in canvas pixels).
int64_t RegionDifference(const TImage& A, const TImage& B, int32_t Left, int32_t Top, int32_t Right, int32_t Bottom) {
  int64_t Sum = 0;
  for (int32_t y = Top / 4; y < Bottom / 4; ++y)
    for (int32_t x = Left / 4; x < Right / 4; ++x)
      for (int c = 0; c < 3; ++c) Sum += std::abs(int(A.At(x, y)[c]) - int(B.At(x, y)[c]));
  return Sum;
}

int64_t Brightness(const TImage& Frame) {
  int64_t Sum = 0;
  for (size_t i = 0; i < Frame.Pixels.size(); i += 4) Sum += Frame.Pixels[i] + Frame.Pixels[i + 1] + Frame.Pixels[i + 2];
  return Sum;
}

TEST_F(MenuPagesGL, TheMainMenuDrawsTheSameAfterUnloadAllAndUploadAll) {
  TScreenMainMenu* Page = OpenShown<TScreenMainMenu>();
  const TImage Before = Draw(Page);
  ASSERT_GT(Brightness(Before), int64_t(FrameWidth) * FrameHeight * 60) << "the artwork is drawn";
  Display.UnloadAll();
  Display.UploadAll();
  EXPECT_EQ(0, CompareFrames(Draw(Page), Before, 0, "after UnloadAll and UploadAll"));
}

// The loading gate builds the next page on its worker while the main loop
// runs: a display-mode change then comes between the page's first sprites and
// its last, before the page is shown. Once shown, it draws as a page built
// without the change.
TEST_F(MenuPagesGL, AModeChangeWhileAPageLoadsItsArtworkLeavesItWhole) {
  const TImage Reference = Draw(OpenShown<TScreenMainMenu>());

  // The change comes at the end of the page's construction, before the last
  // sprite of its atlas is packed ...
  auto* Page = new TScreenMainMenu();
  Pages.emplace_back(Page);
  Display.UnloadAll();
  Display.UploadAll();
  // ... which the builder then packs into the same page texture: a white
  // square over the top-left corner of the background.
  const int32_t Side = 64;
  auto* White = static_cast<uint8_t*>(std::malloc(size_t(Side) * Side * 4));
  ASSERT_NE(nullptr, White);
  std::memset(White, 255, size_t(Side) * Side * 4);
  TSprite* Square = Page->PageAtlas->AddSprite("square", White, Side, Side, true);
  ASSERT_EQ(Page->BackgroundSprite->Texture, Square->Texture) << "packed beside the background";

  Page->Resize(FrameWidth, FrameHeight);
  Page->Show();
  for (int I = 0; I < 120; ++I) Page->Update(0.01);
  // The square lies in the page texture beside the artwork, so the mipmaps
  // the page is drawn from may differ a little near it: the frame is compared
  // by its overall brightness.
  const int64_t Shown = Brightness(Draw(Page)), Expected = Brightness(Reference);
  EXPECT_NEAR(double(Expected), double(Shown), double(Expected) / 100) << "the page shown after the change";
  // The square's texels reached the GPU with the rest of its page.
  Canvas->Begin();
  Page->PageBatch->BeginDraw();
  Page->PageBatch->SetBlending(false, false);
  Page->PageBatch->DrawSprite(Square, 0, 0);
  Page->PageBatch->EndDraw();
  const TImage Drawn = Canvas->Read();
  for (int32_t y = 3; y < Side / 4 - 3; ++y)
    for (int32_t x = 3; x < Side / 4 - 3; ++x) ASSERT_EQ(255, Drawn.At(x, y)[0]) << x << ", " << y;
}

// The batches draw each run of quads the cheapest way (nearest sampling where
// every texel lands on one pixel, no mipmaps where the page is magnified, no
// colour product for white quads) and a page that fills a window without bars
// is not cleared first. None of it may change a pixel: each window is drawn
// once so and once with the batches on the textures' own filters and the full
// program onto a cleared target. The fast frame's target starts magenta, so a
// pixel the page leaves undrawn shows.
TEST_F(MenuPagesGL, TheMainMenuDrawsTheSamePixelsWhateverItsBatchesSampleWith) {
  struct TCase {
    const char* Name;
    int32_t Width, Height;
    int Updates;  // of 0.01 s after the first
  };
  const TCase Cases[] = {
      {"fully shown one to one", 1280, 720, 120},
      {"sliding in one to one", 1280, 720, 37},
      {"magnified", 1920, 1080, 120},
      {"minified", 640, 360, 120},
      {"letterboxed", 1280, 800, 120},
  };
  static const uint8_t Magenta[4] = {255, 0, 255, 255};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    auto* Page = new TScreenMainMenu();
    Pages.emplace_back(Page);
    Page->Resize(Case.Width, Case.Height);
    Page->Show();
    for (int I = 0; I <= Case.Updates; ++I) Page->Update(0.01);

    TCanvas ReferenceCanvas(Case.Width, Case.Height, Background);
    ReferenceCanvas.Begin();
    Page->PageBatch->AdaptRuns = Page->SpriteBatch->AdaptRuns = false;
    Page->Draw(0.0);
    const TImage Reference = ReferenceCanvas.Read();

    TCanvas FastCanvas(Case.Width, Case.Height, Magenta);
    FastCanvas.Begin();
    Page->PageBatch->AdaptRuns = Page->SpriteBatch->AdaptRuns = true;
    Page->Draw(0.0);
    const TImage Fast = FastCanvas.Read();
    ASSERT_GT(Brightness(Reference), int64_t(Case.Width) * Case.Height * 60) << "the artwork is drawn";
    EXPECT_EQ(0, CompareFrames(Fast, Reference, 0, Case.Name));
  }
}

TEST_F(MenuPagesGL, TheLevelChoiceLocksAllLevelsButTheFirst) {
  TScreenStartGameLevel* Page = OpenShown<TScreenStartGameLevel>();
  const TImage WithLocks = Draw(Page);
  // The same page with the lock drawn nowhere (a sprite without a texture
  // draws nothing).
  TTexture* LockTexture = Page->LockSprite->Texture;
  Page->LockSprite->Texture = nullptr;
  const TImage WithoutLocks = Draw(Page);
  Page->LockSprite->Texture = LockTexture;

  const int32_t LockX[4] = {100, 310, 520, 730}, LockY = 350;
  const int32_t W = Page->LockSprite->Width, H = Page->LockSprite->Height;
  for (int32_t Level = 0; Level < 4; ++Level) {
    const int64_t Difference =
        RegionDifference(WithLocks, WithoutLocks, LockX[Level], LockY, LockX[Level] + W, LockY + H);
    if (Level == 0)
      EXPECT_EQ(0, Difference) << "a lock on the open first level";
    else
      EXPECT_GT(Difference, int64_t(W / 4) * (H / 4) * 10) << "no lock on level " << Level;
  }
}

}  // namespace
