// The menus driven as a player drives them: the real program under this
// test's Xvfb with dummy audio, real key presses and mouse clicks through
// xdotool, a screenshot of every page kept in the build tree
// ("menu-flow/*.png") as test output.
//
// Key runs: splash -> main menu -> level choice (a locked level refuses) ->
// back -> options (music volume, vertical sync, control scheme, a name typed
// on the on-screen keyboard) -> back -> exit confirmation -> "Yes", exit code
// 0; the settings file then holds all ten keys with the new values, and a
// restart loads and keeps them. The pointer run clicks its way through the
// same pages and out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/TestSupport.h"
#include "tests/screens/ScreenTestSupport.h"

namespace {

std::filesystem::path ShotFolder() { return TestBinaryDir() / "menu-flow"; }

// The runs take minutes and depend on the machine keeping up with real key
// presses (a heavily loaded machine drops or doubles them): they run when
// RACEGAME_DRIVE_MENUS is set.
bool DriveMenus() { return std::getenv("RACEGAME_DRIVE_MENUS") != nullptr; }

std::string ReadText(const std::filesystem::path& Path) {
  const std::vector<uint8_t> Bytes = ReadTestFile(Path);
  return std::string(Bytes.begin(), Bytes.end());
}

// The driver: starts the game, finds its window, then runs the actions.
// Actions are shell lines using: press KEY [SECONDS], typing TEXT,
// click X Y (canvas = window pixels), shot NAME, and sleep.
std::string Driver(const std::filesystem::path& Home, const std::string& Actions) {
  const std::string Game = TestProgram().string();
  return "set -u\n"
         "export HOME='" + Home.string() + "' SDL_AUDIODRIVER=dummy\n"
         "unset XDG_DATA_HOME\n"
         "shots='" + ShotFolder().string() + "'\n"
         "mkdir -p \"$shots\"\n"
         "'" + Game + "' > '" + (Home / "stdout").string() + "' 2>&1 < /dev/null & game=$!\n"
         "trap 'kill -KILL $game 2>/dev/null' EXIT\n"
         "wid=''\n"
         "for i in $(seq 1 300); do wid=$(xdotool search --pid $game 2>/dev/null | head -n 1); [ -n \"$wid\" ] && break; sleep 0.1; done\n"
         "[ -z \"$wid\" ] && { echo 'no window'; kill $game; exit 90; }\n"
         // One xdotool process presses and releases, so the hold is what
         // is asked for however slowly processes start on a busy machine:
         // long enough for a slow frame to see the key, shorter than the
         // menus' first repeat (0.3 s).
         "press() { xdotool keydown \"$1\" sleep \"${2:-0.25}\" keyup \"$1\"; sleep 0.4; }\n"
         "upper() { xdotool keydown shift keydown \"$1\" sleep 0.25 keyup \"$1\" keyup shift; sleep 0.4; }\n"
         // Waits (up to about a minute) until the window pixel (X, Y) has
         // about the colour R G B, then lets a page finish its fade: pages
         // are told apart by their artwork, so a slow machine only makes
         // the run slower.
         "rgb() { import -window \"$wid\" \"$shots/.probe.png\" 2>/dev/null && convert \"$shots/.probe.png\" -format \"%[fx:int(255*p{$1,$2}.r)] %[fx:int(255*p{$1,$2}.g)] %[fx:int(255*p{$1,$2}.b)]\" info: 2>/dev/null; }\n"
         "waitfor() { for i in $(seq 1 ${6:-120}); do set -- $1 $2 $3 $4 $5 $(rgb $1 $2); if [ $# -eq 8 ] && [ $(( ($6-$3)*($6-$3) + ($7-$4)*($7-$4) + ($8-$5)*($8-$5) )) -lt 2500 ]; then sleep 0.6; return 0; fi; sleep 0.25; done; echo \"timeout waiting for $1,$2\"; return 1; }\n"
         "waitmenu() { waitfor 20 470 252 140 10 ${1:-120}; }\n"
         "waitlevel() { waitfor 168 430 250 140 10 ${1:-120}; }\n"
         // From the main menu to its entry N (1 = "Start game") by DOWN
         // presses and RETURN; a press that a busy machine turned into two
         // lands elsewhere (or a missed one nowhere); ESCAPE and then "No"
         // bring back a main menu with no selection, and it tries again.
         "entry() { for t in 1 2 3; do for n in $(seq 1 $1); do press Down; done; press Return; sleep 3; \"$2\" 40 && return 0; press Escape; waitexit 60; press BackSpace; waitmenu; done; return 1; }\n"
         "waitoptions() { waitfor 710 290 255 255 255 ${1:-120}; }\n"
         "waitexit() { waitfor 540 380 252 133 0 ${1:-120}; }\n"
         "typing() { for c in $(echo \"$1\" | fold -w1); do case $c in [A-Z]) upper \"$(echo $c | tr A-Z a-z)\";; *) press \"$c\";; esac; done; }\n"
         "click() { xdotool mousemove --window \"$wid\" \"$1\" \"$2\"; sleep 0.2; xdotool mousemove --window \"$wid\" \"$(( $1 + 1 ))\" \"$2\" mousedown 1; sleep 0.15; xdotool mouseup 1; sleep 0.3; }\n"
         "shot() { import -window \"$wid\" \"$shots/$1.png\" 2>/dev/null; }\n"
         "xdotool mousemove 960 540\n" +
         Actions +
         "\nfor i in $(seq 1 300); do kill -0 $game 2>/dev/null || break; sleep 0.1; done\n"
         "if kill -0 $game 2>/dev/null; then kill -KILL $game; echo 'still running'; exit 91; fi\n"
         "wait $game; echo \"exit=$?\"\n";
}

TProcessResult Drive(const std::filesystem::path& Home, const std::string& Actions) {
  return RunProcess({"/bin/bash", "-c", Driver(Home, Actions)}, {}, 1200, 1260);
}

std::filesystem::path Settings(const TTestTempDir& Home) {
  return Home.Path() / ".local" / "share" / "Tessivane" / "configuration.ini";
}

void Windowed(const TTestTempDir& Home) {
  std::filesystem::create_directories(Settings(Home).parent_path());
  const std::string Text = "[preferences]\r\nscreenfullscreen=0\r\n";
  WriteTestFile(Settings(Home), std::vector<uint8_t>(Text.begin(), Text.end()));
}

// The main menu's orange number box of "Start game" and the level choice's
// first lock are where the layout puts them in a screenshot.
bool IsOrange(const TAssetImage& Shot, int32_t X, int32_t Y) {
  if (Shot.Width <= X || Shot.Height <= Y) return false;
  const uint8_t* P = &Shot.Pixels[(size_t(Y) * size_t(Shot.Width) + size_t(X)) * 4];
  return P[0] > 200 && P[1] > 90 && P[1] < 200 && P[2] < 90;
}

TAssetImage Shot(const std::string& Name) {
  if (!std::filesystem::exists(ShotFolder() / (Name + ".png"))) return TAssetImage{};
  const std::vector<uint8_t> Bytes = ReadTestFile(ShotFolder() / (Name + ".png"));
  TAssetImage Image;
  TImageBuffer Pixels;
  if (Bytes.empty() || !LoadImage(Bytes.data(), uint32_t(Bytes.size()), Pixels, Image.Width, Image.Height, false, 0))
    return Image;
  Image.Pixels.assign(Pixels.get(), Pixels.get() + size_t(Image.Width) * size_t(Image.Height) * 4);
  return Image;
}

TEST(MenuFlow, KeysDriveEveryPageAndTheOptionsAreSavedAndKept) {
  if (!DriveMenus()) GTEST_SKIP() << "set RACEGAME_DRIVE_MENUS to drive the menus";
  TTestTempDir Home;
  Windowed(Home);
  const TProcessResult Run = Drive(Home.Path(), R"(
sleep 8; shot keys-01-splash
press Escape; waitmenu; shot keys-02-main-menu
entry 1 waitlevel; shot keys-03-level-choice
press Right; press Right; press Return; sleep 1.5; shot keys-04-locked-level
press BackSpace; waitmenu
entry 2 waitoptions; shot keys-05-options
press Down; press Down; press Left 1.2; sleep 0.5
press Down; press Return
press Down; press Down; press Down; press Right
press Down; press Return; sleep 1.5
for i in 1 2 3 4 5 6 7 8 9; do press BackSpace; done; typing Ada; sleep 0.3; shot keys-06-keyboard
press Return; sleep 1.5; shot keys-07-options-changed
press BackSpace; waitmenu; shot keys-08-back-in-main-menu
press Escape; waitexit; shot keys-09-exit-confirmation
press Escape; sleep 3
)");
  EXPECT_NE(std::string::npos, Run.Output.find("exit=0")) << Run.Output << Run.ErrorOutput;

  const std::string Text = ReadText(Settings(Home));
  // All ten keys; the display mode is the one the mode row stood on.
  for (const char* Line : {"screenwidth=", "screenheight=", "screenbitsperrate=", "screenrefreshrate=",
                           "screenfullscreen=0\r\n", "screenvsync=0\r\n", "soundeffectsvolume=1\r\n",
                           "playername=Ada\r\n", "controlstype=1\r\n", "soundmusicvolume="})
    EXPECT_NE(std::string::npos, Text.find(Line)) << Line << " in " << Text;
  const size_t Music = Text.find("soundmusicvolume=");
  ASSERT_NE(std::string::npos, Music) << Text;
  const double Volume = std::stod(Text.substr(Music + 17));
  EXPECT_LT(Volume, 0.3) << "the held LEFT lowered the music";
  EXPECT_GT(Volume, 0.0);

  EXPECT_TRUE(IsOrange(Shot("keys-02-main-menu"), 20, 470)) << "the number box of \"Start game\"";
  EXPECT_TRUE(IsOrange(Shot("keys-03-level-choice"), 168, 430)) << "the first picture's lock";
  EXPECT_TRUE(IsOrange(Shot("keys-04-locked-level"), 168, 430)) << "a locked level keeps the page";
  for (const char* Name : {"keys-01-splash", "keys-05-options", "keys-06-keyboard", "keys-07-options-changed",
                           "keys-08-back-in-main-menu", "keys-09-exit-confirmation"})
    EXPECT_EQ(1280, Shot(Name).Width) << Name;

  // A restart loads every setting (and saves them unchanged at its end).
  const TProcessResult Again = Drive(Home.Path(), R"(
sleep 8; press Escape; waitmenu
entry 2 waitoptions; shot keys-10-options-after-restart
press Escape; waitexit; press Escape; sleep 3
)");
  EXPECT_NE(std::string::npos, Again.Output.find("exit=0")) << Again.Output << Again.ErrorOutput;
  EXPECT_EQ(Text, ReadText(Settings(Home)));
}

TEST(MenuFlow, ThePointerClicksThroughThePagesAndOut) {
  if (!DriveMenus()) GTEST_SKIP() << "set RACEGAME_DRIVE_MENUS to drive the menus";
  TTestTempDir Home;
  Windowed(Home);
  const TProcessResult Run = Drive(Home.Path(), R"(
sleep 8; click 640 360; waitmenu; shot mouse-01-main-menu
click 100 450; waitlevel; shot mouse-02-level-choice
click 380 300; sleep 1.5; shot mouse-03-locked-level
click 980 690; waitmenu; shot mouse-04-main-menu
click 1150 690; waitexit; shot mouse-05-exit-confirmation
click 600 360; sleep 3
)");
  EXPECT_NE(std::string::npos, Run.Output.find("exit=0")) << Run.Output << Run.ErrorOutput;
  EXPECT_TRUE(IsOrange(Shot("mouse-01-main-menu"), 20, 470));
  EXPECT_TRUE(IsOrange(Shot("mouse-02-level-choice"), 168, 430));
  EXPECT_TRUE(IsOrange(Shot("mouse-03-locked-level"), 168, 430));
  EXPECT_TRUE(IsOrange(Shot("mouse-04-main-menu"), 20, 470));
}

}  // namespace
