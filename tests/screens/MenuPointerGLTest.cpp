// The menus follow a pointer that jumps to absolute positions, as tablets,
// remote desktops and virtual machines move it (X warps it and sends no
// relative motion): the real program under this test's Xvfb, the pointer put
// on an item with xdotool and clicked there. A click on "Options" opens the
// options, and a click on the music slider sets the music volume, leaving
// vertical sync (the row under the window's centre) as it was. Every step
// waits for what the window shows (see GameWindowDriver.h).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/TestSupport.h"
#include "tests/screens/GameWindowDriver.h"
#include "tests/screens/ScreenTestSupport.h"

namespace {

TEST(MenuPointer, AClickAtAnAbsolutePointerPositionLandsOnTheItemUnderIt) {
  TTestTempDir Home;
  Windowed(Home);
  TGameWindowDriver Game(Environment(Home), TestBinaryDir() / "menu-pointer");
  ASSERT_FALSE(Game.WindowId().empty()) << "no game window";
  ASSERT_TRUE(Game.WaitFor(IsSplashShown)) << "the start splash";
  Game.Press("Escape", 0.2);
  ASSERT_TRUE(Game.WaitForStill(IsMainMenuShown)) << "the main menu";

  // "Options", the second entry of the main menu.
  const TItemArea Options = MainMenuItems[1];
  ASSERT_TRUE(Game.ClickUntil((Options.X0 + Options.X1) / 2, (Options.Y0 + Options.Y1) / 2,
                              [](const TAssetImage&, const TAssetImage& Now) { return !IsMainMenuShown(Now); }))
      << "a click on \"Options\" leaves the main menu";
  ASSERT_TRUE(Game.WaitForStill(IsOptionsShown)) << "the options";
  const TAssetImage Before = Game.Last;
  const double Music = MusicBar(Before);
  ASSERT_GT(Music, 0.5) << "the music slider starts well filled";

  // A fifth of the way along the music slider (x 700 to 1200 on row 1).
  ASSERT_TRUE(Game.ClickUntil(800, 296, [&](const TAssetImage&, const TAssetImage& Now) {
    return IsOptionsShown(Now) && MusicBar(Now) < Music - 0.2;
  })) << "the music slider follows the click";
  ASSERT_TRUE(Game.WaitForStill(IsOptionsShown));
  Game.Keep("music-slider-clicked");
  EXPECT_NEAR(0.2, MusicBar(Game.Last), 0.05) << "the bar ends where the click was";
  // Vertical sync (row 2) and the sound effects (row 0) keep their values.
  EXPECT_FALSE(AreaChanged(Before, Game.Last, OptionValue(2))) << "vertical sync changed";
  EXPECT_FALSE(AreaChanged(Before, Game.Last, OptionValue(0))) << "the effects volume changed";

  const TProcessResult& Run = Game.Finish();
  EXPECT_EQ(0, Run.ExitCode) << Run.Output << Run.ErrorOutput;
  EXPECT_EQ(0, Run.Signal);
}

}  // namespace
