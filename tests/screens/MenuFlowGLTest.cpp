// The menus driven as a player drives them: the real program under this
// test's Xvfb with dummy audio, real key presses and mouse clicks through
// xdotool, a screenshot of every page kept in the build tree
// ("menu-flow/*.png") as test output. Every step waits for what the window
// shows (see GameWindowDriver.h), so a busy machine makes a run slower, not
// wrong.
//
// Key run: splash -> main menu -> level choice (a locked level refuses) ->
// loading gate -> race -> Escape -> main menu -> options (music volume,
// vertical sync, control scheme, a name typed on the on-screen keyboard) ->
// back -> exit confirmation -> "Yes", exit code 0; the settings file then
// holds all ten keys with the new values, and a restart shows and keeps
// them. The pointer run clicks its way through the same pages and out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/TestSupport.h"
#include "tests/screens/GameWindowDriver.h"
#include "tests/screens/ScreenTestSupport.h"

namespace {

std::filesystem::path ShotFolder() { return TestBinaryDir() / "menu-flow"; }

// The two runs take several minutes together (each waits out fades, the
// loading gate and a race's construction): they run when
// RACEGAME_DRIVE_MENUS is set. The race's program test plays the keys from
// the splash into a race on every run.
bool DriveMenus() { return std::getenv("RACEGAME_DRIVE_MENUS") != nullptr; }

std::string ReadText(const std::filesystem::path& Path) {
  const std::vector<uint8_t> Bytes = ReadTestFile(Path);
  return std::string(Bytes.begin(), Bytes.end());
}

// From the splash (Escape skips it) to the main menu standing still.
void ToMainMenu(TGameWindowDriver& Game) {
  ASSERT_FALSE(Game.WindowId().empty()) << "no game window";
  ASSERT_TRUE(Game.WaitFor(IsSplashShown)) << "the start splash";
  Game.Press("Escape", 0.2);
  ASSERT_TRUE(Game.WaitForStill(IsMainMenuShown)) << "the main menu";
}

// "Exit game" from a page, then "Yes": the game ends with exit code 0.
void ExitFromMainMenu(TGameWindowDriver& Game, const std::string& Shot) {
  ASSERT_TRUE(Game.Leave("Escape", IsMainMenuShown, IsExitConfirmationShown)) << "the exit confirmation";
  Game.Keep(Shot);
  const TAssetImage Question = Game.Last;
  ASSERT_TRUE(Game.Select(IsExitConfirmationShown, Question, ExitItems, 0, "Right", "Left")) << "\"Yes\"";
  ASSERT_TRUE(Game.PressUntil("Return", [](const TAssetImage&, const TAssetImage& Now) {
    return !IsExitConfirmationShown(Now);
  }));
  EXPECT_TRUE(Game.WaitForEnd(60)) << "the game ends after \"Yes\"";
}

TEST(MenuFlow, KeysDriveEveryPageIntoTheRaceAndBackAndTheOptionsAreSavedAndKept) {
  if (!DriveMenus()) GTEST_SKIP() << "set RACEGAME_DRIVE_MENUS to drive the menus";
  TTestTempDir Home;
  Windowed(Home);
  TAssetImage Changed;
  double MusicShown = 0.0;
  {
    TGameWindowDriver Game(Environment(Home), ShotFolder());
    ToMainMenu(Game);
    ASSERT_FALSE(HasFatalFailure());
    Game.Keep("keys-01-main-menu");
    const TAssetImage Menu = Game.Last;
    ASSERT_TRUE(Game.Select(IsMainMenuShown, Menu, MainMenuItems, 0)) << "\"Start game\"";
    ASSERT_TRUE(Game.Leave("Return", IsMainMenuShown, IsLevelChoiceShown)) << "the level choice";
    Game.Keep("keys-02-level-choice");
    const TAssetImage Levels = Game.Last;

    // A locked level refuses: the page stays, its picture highlighted.
    ASSERT_TRUE(Game.Select(IsLevelChoiceShown, Levels, LevelItems, 2, "Right", "Left")) << "the third level";
    Game.Press("Return", 0.25);
    for (int32_t Look = 0; Look < 3; ++Look) {
      ASSERT_TRUE(Game.WaitForStill(IsLevelChoiceShown, 20)) << "the level choice stays";
      EXPECT_EQ(2, HighlightedItem(Levels, Game.Last, LevelItems));
    }
    Game.Keep("keys-03-locked-level");

    // The first level: the loading gate, the race, and Escape back.
    ASSERT_TRUE(Game.Select(IsLevelChoiceShown, Levels, LevelItems, 0, "Right", "Left")) << "the first level";
    ASSERT_TRUE(Game.PressUntil("Return", [](const TAssetImage&, const TAssetImage& Now) {
      return !IsLevelChoiceShown(Now);
    }));
    ASSERT_TRUE(Game.WaitFor(IsGateShown, 60)) << "the loading gate";
    Game.Keep("keys-04-loading-gate");
    ASSERT_TRUE(Game.WaitFor(IsRaceShown, 180)) << "the race";
    Game.Keep("keys-05-race");
    ASSERT_TRUE(Game.Leave("Escape", IsRaceShown, IsMainMenuShown)) << "the main menu after the race";
    Game.Keep("keys-06-main-menu-after-race");

    // Options: music lowered, vertical sync switched, the next control
    // scheme, a name typed on the on-screen keyboard.
    const TAssetImage Again = Game.Last;
    ASSERT_TRUE(Game.Select(IsMainMenuShown, Again, MainMenuItems, 1)) << "\"Options\"";
    ASSERT_TRUE(Game.Leave("Return", IsMainMenuShown, IsOptionsShown)) << "the options";
    Game.Keep("keys-07-options");
    const TAssetImage Options = Game.Last;
    ASSERT_TRUE(Game.Select(IsOptionsShown, Options, OptionsItems, 1)) << "the music row";
    // Five presses, each checked by the slider's bar; the settings file
    // gets the square of the slider's value.
    const double Music = MusicBar(Game.Last);
    for (int32_t Step = 0; Step < 5; ++Step)
      ASSERT_TRUE(Game.PressUntil("Left", [](const TAssetImage& Before, const TAssetImage& Now) {
        return IsOptionsShown(Now) && MusicBar(Now) < MusicBar(Before) - 0.004;
      })) << Step;
    ASSERT_TRUE(Game.WaitForStill(IsOptionsShown));
    MusicShown = MusicBar(Game.Last);
    EXPECT_LT(MusicShown, Music);
    const auto Switched = [](int32_t Row) {
      return [Row](const TAssetImage& Before, const TAssetImage& Now) {
        return IsOptionsShown(Now) && AreaChanged(Before, Now, OptionValue(Row));
      };
    };
    ASSERT_TRUE(Game.Select(IsOptionsShown, Options, OptionsItems, 2)) << "the vertical sync row";
    ASSERT_TRUE(Game.PressUntil("Return", Switched(2)));
    ASSERT_TRUE(Game.Select(IsOptionsShown, Options, OptionsItems, 5)) << "the controls row";
    ASSERT_TRUE(Game.PressUntil("Right", Switched(5)));
    ASSERT_TRUE(Game.Select(IsOptionsShown, Options, OptionsItems, 6)) << "the player name row";
    ASSERT_TRUE(Game.PressUntil("Return", [](const TAssetImage&, const TAssetImage& Now) {
      return IsKeyboardShown(Now);
    }));
    ASSERT_TRUE(Game.WaitForStill(IsKeyboardShown));
    // Each key types once however long it is held: checked by the name,
    // with time for a slow frame before a key is pressed again. BACKSPACE
    // until the name no longer changes ("Unnamed" takes seven).
    const auto Typed = [](const TAssetImage& Before, const TAssetImage& Now) {
      return IsKeyboardShown(Now) && AreaChanged(Before, Now, OptionValue(6));
    };
    int32_t Removed = 0;
    while (Removed < 12 && Game.PressUntil("BackSpace", Typed, 6.0, 2)) ++Removed;
    EXPECT_GE(7, Removed);
    EXPECT_LT(0, Removed);
    ASSERT_TRUE(Game.PressShiftedUntil("a", Typed, 10.0));
    ASSERT_TRUE(Game.PressUntil("d", Typed, 10.0));
    ASSERT_TRUE(Game.PressUntil("a", Typed, 10.0));
    ASSERT_TRUE(Game.WaitForStill(IsKeyboardShown));
    Game.Keep("keys-08-keyboard");
    ASSERT_TRUE(Game.PressUntil("Return", [](const TAssetImage&, const TAssetImage& Now) {
      return !IsKeyboardShown(Now);
    }));
    ASSERT_TRUE(Game.WaitForStill(
        [](const TAssetImage& Now) { return IsOptionsShown(Now) && ArtworkShown(Now, "keyboard_keys.png", 0, 0) < 0.3; }));
    // A chosen row draws its value in the highlight colour, and a restarted
    // page has no row chosen: the choice moves to the first row, whose value
    // the restart check does not compare, before the page is kept.
    ASSERT_TRUE(Game.Select(IsOptionsShown, Options, OptionsItems, 0)) << "the sound effects row";
    ASSERT_TRUE(Game.WaitForStill(IsOptionsShown));
    Game.Keep("keys-09-options-changed");
    Changed = Game.Last;
    ASSERT_TRUE(Game.Leave("BackSpace", IsOptionsShown, IsMainMenuShown)) << "back in the main menu";
    Game.Keep("keys-10-back-in-main-menu");
    ExitFromMainMenu(Game, "keys-11-exit-confirmation");
    const TProcessResult& Run = Game.Finish();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(0, Run.ExitCode) << Run.Output << Run.ErrorOutput;
    EXPECT_EQ(0, Run.Signal);
  }

  const std::string Text = ReadText(Settings(Home));
  // All ten keys; the display mode is the one the mode row stood on.
  for (const char* Line : {"screenwidth=", "screenheight=", "screenbitsperrate=", "screenrefreshrate=",
                           "screenfullscreen=0\r\n", "screenvsync=0\r\n", "soundeffectsvolume=1\r\n",
                           "playername=Ada\r\n", "controlstype=1\r\n", "soundmusicvolume="})
    EXPECT_NE(std::string::npos, Text.find(Line)) << Line << " in " << Text;
  const size_t MusicAt = Text.find("soundmusicvolume=");
  ASSERT_NE(std::string::npos, MusicAt) << Text;
  const double Volume = std::stod(Text.substr(MusicAt + 17));
  EXPECT_NEAR(MusicShown * MusicShown, Volume, 0.02) << "the music volume as its slider showed it";

  // A restart shows every changed value as it stood, and saves the settings
  // unchanged at its end.
  {
    TGameWindowDriver Game(Environment(Home), ShotFolder());
    ToMainMenu(Game);
    ASSERT_FALSE(HasFatalFailure());
    const TAssetImage Menu = Game.Last;
    ASSERT_TRUE(Game.Select(IsMainMenuShown, Menu, MainMenuItems, 1)) << "\"Options\"";
    ASSERT_TRUE(Game.Leave("Return", IsMainMenuShown, IsOptionsShown)) << "the options";
    Game.Keep("keys-12-options-after-restart");
    for (int32_t Row : {1, 2, 5, 6}) {
      const TItemArea A = OptionValue(Row);
      EXPECT_LT(RegionDifference(Changed, Game.Last, A.X0, A.Y0, A.X1, A.Y1), 1.0) << "row " << Row;
    }
    ASSERT_TRUE(Game.Leave("BackSpace", IsOptionsShown, IsMainMenuShown));
    ExitFromMainMenu(Game, "keys-13-exit-confirmation");
    const TProcessResult& Run = Game.Finish();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(0, Run.ExitCode) << Run.Output << Run.ErrorOutput;
  }
  EXPECT_EQ(Text, ReadText(Settings(Home)));
}

TEST(MenuFlow, ThePointerClicksThroughThePagesIntoTheRaceAndOut) {
  if (!DriveMenus()) GTEST_SKIP() << "set RACEGAME_DRIVE_MENUS to drive the menus";
  TTestTempDir Home;
  Windowed(Home);
  TGameWindowDriver Game(Environment(Home), ShotFolder());
  ASSERT_FALSE(Game.WindowId().empty()) << "no game window";
  ASSERT_TRUE(Game.WaitFor(IsSplashShown)) << "the start splash";
  // Each click skips one splash image.
  for (int32_t Click = 0; Click < 6 && !IsMainMenuShown(Game.Last); ++Click) {
    Game.Click(640, 360, Game.Hold);
    Game.WaitFor([](const TAssetImage& Now) { return IsMainMenuShown(Now); }, 5);
  }
  ASSERT_TRUE(Game.WaitForStill(IsMainMenuShown)) << "the main menu";
  Game.Keep("mouse-01-main-menu");
  const auto Left = [](const TGameWindowDriver::TPage& Page) {
    return [Page](const TAssetImage&, const TAssetImage& Now) { return !Page(Now); };
  };
  ASSERT_TRUE(Game.ClickUntil(250, 464, Left(IsMainMenuShown))) << "\"Start game\"";
  ASSERT_TRUE(Game.WaitForStill(IsLevelChoiceShown)) << "the level choice";
  Game.Keep("mouse-02-level-choice");
  // A locked level refuses.
  Game.Click(590, 375, 0.25);
  for (int32_t Look = 0; Look < 3; ++Look) ASSERT_TRUE(Game.WaitForStill(IsLevelChoiceShown, 20)) << "it stays";
  Game.Keep("mouse-03-locked-level");
  ASSERT_TRUE(Game.ClickUntil(168, 300, Left(IsLevelChoiceShown))) << "the first level";
  ASSERT_TRUE(Game.WaitFor(IsGateShown, 60)) << "the loading gate";
  Game.Keep("mouse-04-loading-gate");
  ASSERT_TRUE(Game.WaitFor(IsRaceShown, 180)) << "the race";
  Game.Keep("mouse-05-race");
  ASSERT_TRUE(Game.Leave("Escape", IsRaceShown, IsMainMenuShown)) << "the main menu after the race";
  Game.Keep("mouse-06-main-menu-after-race");
  ASSERT_TRUE(Game.ClickUntil(1195, 694, Left(IsMainMenuShown))) << "\"Exit game\"";
  ASSERT_TRUE(Game.WaitForStill(IsExitConfirmationShown)) << "the exit confirmation";
  Game.Keep("mouse-07-exit-confirmation");
  ASSERT_TRUE(Game.ClickUntil(540, 360, Left(IsExitConfirmationShown))) << "\"Yes\"";
  EXPECT_TRUE(Game.WaitForEnd(60)) << "the game ends after \"Yes\"";
  const TProcessResult& Run = Game.Finish();
  EXPECT_EQ(0, Run.ExitCode) << Run.Output << Run.ErrorOutput;
  EXPECT_EQ(0, Run.Signal);
}

}  // namespace
