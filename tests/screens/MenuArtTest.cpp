// The menu artwork as the build paints it: every image the pages read is
// there at the size the layout places it with, what a player sees lies where
// the pages hit-test (buttons, entries, level pictures, keys), and the tool
// paints the same bytes every time.
#include "game/screens/ComponentKeyboardLayout.h"
#include "game/screens/ScreenMenuLayout.h"
#include "tests/screens/ScreenTestSupport.h"

namespace {

namespace L = MenuLayout;

TEST(MenuArt, EveryImageIsThereAtItsSize) {
  struct TCase {
    const char* Name;
    int32_t Width, Height;  // 0: any size
    bool Opaque;
  };
  const TCase Cases[] = {
      {"letterbox_x.png", 0, 0, true},          {"letterbox_y.png", 0, 0, true},
      {"black.png", 0, 0, true},                {"white.png", 0, 0, true},
      {"openclose_left.png", 640, 720, true},   {"openclose_right.png", 640, 720, true},
      {"openclose_both.png", 1280, 720, true},  {"loading_circle.png", 48, 48, false},
      {"mousecursor.png", 0, 0, false},         {"startsplash_0.png", 1280, 720, true},
      {"startsplash_1.png", 1280, 720, true},   {"startsplash_2.png", 1280, 720, true},
      {"mainmenu_bg.png", 1280, 720, true},     {"mainmenu_bottom_buttons.png", 440, 118, false},
      {"mainmenu_logobig.png", 0, 0, false},    {"mainmenu_menulines.png", 937, 314, false},
      {"mainmenu_tvscreen.png", 0, 0, false},   {"generic_bg.png", 1280, 720, true},
      {"generic_bottom_buttons.png", 1280, 720, false},
      {"startgame_level_tutorial.png", 1280, 720, false}, {"startgame_level_beginner.png", 1280, 720, false},
      {"startgame_level_medium.png", 1280, 720, false},   {"startgame_level_hardcore.png", 1280, 720, false},
      {"startgame_level_lock.png", 136, 136, false},      {"textoption_bg.png", 0, 52, false},
      {"textlongoption_bg.png", 0, 52, false},  {"textline_bg.png", 1176, 52, false},
      {"keyboard_bg.png", 0, 720, false},       {"keyboard_keys.png", 640, 720, false},
      {"keyboard_keys_pressed.png", 640, 720, false},
  };
  for (const TCase& C : Cases) {
    const TAssetImage Image = LoadAssetImage(C.Name);
    ASSERT_GT(Image.Width, 0) << C.Name;
    if (C.Width) {
      EXPECT_EQ(C.Width, Image.Width) << C.Name;
    }
    if (C.Height) {
      EXPECT_EQ(C.Height, Image.Height) << C.Name;
    }
    if (!C.Opaque) continue;
    for (int32_t Y = 0; Y < Image.Height; Y += 7)
      for (int32_t X = 0; X < Image.Width; X += 7) ASSERT_EQ(255, Image.Alpha(X, Y)) << C.Name << " " << X << "," << Y;
  }
  // The option boxes fit the rows: two toggles and the long box from x 650
  // end before the row's end, and the slider lies inside the row.
  EXPECT_LE(L::RowValueX + 2 * LoadAssetImage("textoption_bg.png").Width, L::RowsRight);
  EXPECT_LE(L::RowValueX + LoadAssetImage("textlongoption_bg.png").Width, L::RowsRight);
}

// Every point of the canvas as hit and as seen: inside a hit area the art is
// opaque, outside (beyond a margin for the soft edges) it is clear.
TEST(MenuArt, BottomButtonsLieWhereTheyAreHit) {
  const TAssetImage Generic = LoadAssetImage("generic_bottom_buttons.png");
  const TAssetImage Main = LoadAssetImage("mainmenu_bottom_buttons.png");
  ASSERT_GT(Generic.Width, 0);
  ASSERT_GT(Main.Width, 0);
  int Checked = 0;
  for (int32_t Y = int32_t(L::ButtonsTop) + 3; Y < 717; Y += 3)
    for (int32_t X = 800; X < 1280; X += 3) {
      const double U = (Y - L::ButtonsTop) / (L::ButtonsBottom - L::ButtonsTop) * L::ButtonsLean + X;
      const bool Deep = (U >= L::BackLeft + 5 && U < L::BackRight - 5) || (U >= L::ExitLeft + 5 && U < L::ExitRight - 5);
      const bool Gap = U > L::BackRight + 1 && U < L::ExitLeft - 1;
      if (Deep) {
        ASSERT_GT(Generic.Alpha(X, Y), 200) << X << "," << Y;
        ASSERT_EQ(Generic.Alpha(X, Y), Main.Alpha(X - 840, Y - 602)) << "both panels alike at " << X << "," << Y;
        ++Checked;
      }
      if (Gap) {
        // The gap shows the plate behind the buttons, not a button.
        ASSERT_LT(Generic.Alpha(X, Y), 200) << X << "," << Y;
      }
    }
  EXPECT_GT(Checked, 1000);
}

TEST(MenuArt, MainMenuEntriesLieInsideTheSlantedPanel) {
  const TAssetImage Lines = LoadAssetImage("mainmenu_menulines.png");
  ASSERT_GT(Lines.Width, 0);
  const int32_t OY = 720 - Lines.Height;
  for (int Entry = 0; Entry < 4; ++Entry)
    for (int32_t Y = int32_t(L::EntryTop[Entry]) + 2; Y < int32_t(L::EntryBottom[Entry]) - 2; Y += 2) {
      const double Edge = L::EntriesEdgeX - (Y - L::EntriesEdgeY) * L::EntriesSlope;
      for (int32_t X = 2; X < int32_t(Edge) - 4; X += 5) ASSERT_GT(Lines.Alpha(X, Y - OY), 120) << X << "," << Y;
      for (int32_t X = int32_t(Edge) + 6; X < Lines.Width; X += 5) ASSERT_LT(Lines.Alpha(X, Y - OY), 60) << X << "," << Y;
    }
}

TEST(MenuArt, EachLevelPictureLiesInItsOwnHitArea) {
  const char* const Names[4] = {"startgame_level_tutorial.png", "startgame_level_beginner.png",
                                "startgame_level_medium.png", "startgame_level_hardcore.png"};
  for (int Level = 0; Level < 4; ++Level) {
    const TAssetImage Picture = LoadAssetImage(Names[Level]);
    ASSERT_GT(Picture.Width, 0);
    for (int Other = 0; Other < 4; ++Other) {
      const int32_t CX = int32_t((L::LevelLeft[Other] + L::LevelRight[Other]) / 2);
      for (int32_t Y = 200; Y < 600; Y += 20) {
        if (Other == Level)
          ASSERT_EQ(255, Picture.Alpha(CX, Y)) << Names[Level] << " " << Y;
        else
          ASSERT_EQ(0, Picture.Alpha(CX, Y)) << Names[Level] << " over level " << Other;
      }
    }
  }
}

TEST(MenuArt, EveryKeyCapIsPaintedAtItsKeyAndTheGapsAreClear) {
  for (const char* Name : {"keyboard_keys.png", "keyboard_keys_pressed.png"}) {
    const TAssetImage Keys = LoadAssetImage(Name);
    ASSERT_GT(Keys.Width, 0);
    for (const TComponentKeyboardKeyLayout& Key : ComponentKeyboardLayout) {
      ASSERT_GT(Keys.Alpha(Key.X + 4, Key.Y + Key.Height / 2), 200) << Name << " " << Key.Caption;
      ASSERT_GT(Keys.Alpha(Key.X + Key.Width - 5, Key.Y + Key.Height - 5), 200) << Name << " " << Key.Caption;
    }
    // Between "0" and "1", and between the rows.
    EXPECT_EQ(0, Keys.Alpha(71, 240)) << Name;
    EXPECT_EQ(0, Keys.Alpha(300, 285)) << Name;
  }
}

TEST(MenuArt, TheToolPaintsTheSameBytesEveryRun) {
  TTestTempDir Folder;
  const std::filesystem::path Tool = TestToolsDir() / "menuart";
  const std::vector<std::string> Names = {"mainmenu_bottom_buttons", "startgame_level_lock", "loading_circle",
                                          "keyboard_bg"};
  std::vector<std::string> Arguments = {Tool.string(), (TestBinaryDir() / "assets" / "font1.ttf").string(),
                                        Folder.Path().string()};
  Arguments.insert(Arguments.end(), Names.begin(), Names.end());
  const TProcessResult Result = RunProcess(Arguments, {}, 0, 120);
  ASSERT_EQ(0, Result.ExitCode) << Result.ErrorOutput;
  for (const std::string& Name : Names)
    EXPECT_EQ(ReadTestFile(TestBinaryDir() / "assets" / (Name + ".png")), ReadTestFile(Folder.Path() / (Name + ".png")))
        << Name;
  // An unknown image name is an error, not a silent success.
  const TProcessResult Wrong = RunProcess({Tool.string(), Arguments[1], Folder.Path().string(), "no_such_image"}, {}, 0, 60);
  EXPECT_NE(0, Wrong.ExitCode);
}

}  // namespace
