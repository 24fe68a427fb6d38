// A damaged install as the screens meet it, without a window: each of the
// main menu's art, a splash image, a race sound and the track deleted, cut
// to its first half or overwritten with random bytes. A file a screen cannot
// be built without ends the program through the loading gate with one
// "Main: " line naming it and exit code 1; a splash image is skipped; a race
// sound is reported and the race screen is built without it.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "game/screens/ScreenGame.h"
#include "game/screens/ScreenLoadingGate.h"
#include "game/screens/ScreenMainMenu.h"
#include "game/screens/ScreenStartSplash.h"
#include "tests/game/GameRaceTestSupport.h"
#include "tests/screens/ScreenTestSupport.h"

namespace {

using RaceTest::TAssetsCopy;

const TAssetsCopy::TDamage Damages[] = {TAssetsCopy::Missing, TAssetsCopy::Truncated, TAssetsCopy::RandomBytes};

class DamagedAssets : public TScreenWorld {
protected:
  // The screens read Copy from here on.
  void Use(const TAssetsCopy& Copy) {
    Damaged = std::make_unique<TSDLAssets>(Copy.Path());
    Assets = Damaged.get();
  }
  void TearDown() override {
    Game->FreeDeferred();
    Damaged.reset();
    TScreenWorld::TearDown();
  }
  // Runs a change of screen to Target through a gate as the game does and
  // answers the screen the gate handed over (null when none was).
  TScreen* ThroughTheGate(const TScreenCreateProc& Target) {
    TScreen* HandedOver = nullptr;
    TScreenLoadingGate Gate(Target, [&HandedOver](TScreen* S) { HandedOver = S; }, false);
    EXPECT_TRUE(Gate.Thread->Start());
    for (int I = 0; I < 120000 && Gate.Job->Done.load() == 0; ++I)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int I = 0; I < 3; ++I) Gate.Update(0.01);
    return HandedOver;
  }
  std::unique_ptr<TSDLAssets> Damaged;
};

TEST_F(DamagedAssets, TheMainMenuArtEndsTheProgramNamingTheFile) {
  for (const TAssetsCopy::TDamage Kind : Damages) {
    SCOPED_TRACE(TAssetsCopy::DamageName(Kind));
    TAssetsCopy Copy;
    Copy.Damage("mainmenu_bg.png", Kind);
    Use(Copy);
    TEndingApplication App;
    EXPECT_EQ(nullptr, ThroughTheGate(CreateScreenMainMenu));
    ASSERT_EQ(1u, App.Lines.size());
    EXPECT_EQ(0u, App.Lines[0].find("Main: \"mainmenu_bg.png\": ")) << App.Lines[0];
    EXPECT_EQ(1, App.Exits);
    EXPECT_EQ(1, App.ExitCode());
  }
}

// The splash is built without the damaged image, whose four seconds are left
// out: the first update moves on to the second image. It is still the first
// screen (its Show asks for the display mode as with every image there).
TEST_F(DamagedAssets, ASplashImageIsReportedAndSkipped) {
  for (const TAssetsCopy::TDamage Kind : Damages) {
    SCOPED_TRACE(TAssetsCopy::DamageName(Kind));
    TAssetsCopy Copy;
    Copy.Damage("startsplash_0.png", Kind);
    Use(Copy);
    TEndingApplication App;
    std::unique_ptr<TScreen> First(CreateScreenStartSplash());
    auto* Splash = dynamic_cast<TScreenStartSplash*>(First.get());
    ASSERT_NE(nullptr, Splash);
    EXPECT_EQ(nullptr, Splash->SplashSprites[0]);
    EXPECT_NE(nullptr, Splash->SplashSprites[1]);
    EXPECT_NE(nullptr, Splash->SplashSprites[2]);
    ASSERT_EQ(1u, App.Lines.size());
    EXPECT_EQ(0u, App.Lines[0].find("Game: \"startsplash_0.png\": ")) << App.Lines[0];
    Splash->Update(0.01);
    EXPECT_DOUBLE_EQ(4.0, Splash->Time);
    EXPECT_EQ(1, Splash->ImageIndex);
    EXPECT_EQ(0, App.Exits);
  }
}

// With no image left the doors close at once and the main menu follows.
TEST_F(DamagedAssets, WithoutAnySplashImageTheMainMenuFollowsAtOnce) {
  TAssetsCopy Copy;
  for (const char* File : {"startsplash_0.png", "startsplash_1.png", "startsplash_2.png"}) Copy.Remove(File);
  Use(Copy);
  TEndingApplication App;
  TScreenStartSplash Splash;
  EXPECT_EQ(3u, App.Lines.size());
  for (int I = 0; I < 200 && !Game->NextScreen; ++I) {
    Splash.Update(0.02);
    Splash.Time += 0.02;  // the draw's advance of the splash clock
  }
  EXPECT_NE(nullptr, dynamic_cast<TScreenLoadingGate*>(Game->NextScreen));
  EXPECT_LT(Splash.Time, 13.5);
  delete Game->NextScreen;
  Game->NextScreen = nullptr;
}

// A race sound is reported once and the race screen is built without it;
// a damaged track ends the program naming the file, never a silent return
// to the level choice.
TEST_F(DamagedAssets, ARaceSoundIsLeftOutAndTheTrackEndsTheProgram) {
  TAudio Mixer(44100, 2, 16, 1024);
  Audio = &Mixer;
  struct TCase {
    const char* File;
    bool Fatal;
  };
  for (const TCase& Case : {TCase{"countdownready.wav", false}, TCase{"engine.wav", false},
                            TCase{"moon_track.trk", true}})
    for (const TAssetsCopy::TDamage Kind : Damages) {
      SCOPED_TRACE(std::string(Case.File) + " " + TAssetsCopy::DamageName(Kind));
      TAssetsCopy Copy;
      Copy.Damage(Case.File, Kind);
      Use(Copy);
      TEndingApplication App;
      TScreen* Race = ThroughTheGate([] { return new TScreenGame(); });
      if (Case.Fatal) {
        EXPECT_EQ(nullptr, Race);
        ASSERT_EQ(1u, App.Lines.size());
        EXPECT_EQ(0u, App.Lines[0].find(std::string("Main: \"") + Case.File + "\": ")) << App.Lines[0];
        EXPECT_EQ(1, App.ExitCode());
      } else {
        EXPECT_NE(nullptr, dynamic_cast<TScreenGame*>(Race));
        ASSERT_EQ(1u, App.Lines.size());
        EXPECT_EQ(std::string("Game: \"") + Case.File + "\" is missing or cannot be decoded; the game goes on without it",
                  App.Lines[0]);
        EXPECT_EQ(0, App.Exits);
        delete Race;
      }
      Game->FreeDeferred();
      // Each case is a fresh start: the next one reports its file again.
      Game.reset();
      Game = std::make_unique<TGameMain>();
    }
  Audio = nullptr;
}

}  // namespace
