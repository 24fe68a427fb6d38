// The options page: rows built from the settings, volumes heard at once and
// stored squared, the display-mode list, the keys, the keyboard taking all
// input while shown, and what leaving the page writes into the settings.
#include "game/screens/ScreenOptions.h"

#include <cmath>

#include "audio/BrixAudio.h"
#include "tests/screens/ScreenTestSupport.h"

namespace {

class Options : public TScreenWorld {
protected:
  void SetUp() override {
    TScreenWorld::SetUp();
    Display.Modes = {{1920, 1080, 32, 60}, {800, 600, 32, 60}, {1280, 720, 32, 75}, {1280, 720, 32, 60},
                     {1280, 720, 16, 60}};
  }
  void TearDown() override {
    Page.reset();
    TScreenWorld::TearDown();
  }
  void Open() {
    Page.reset(new TScreenOptions());
    Page->Resize(1280, 720);
    Page->Update(0.01);
    for (int I = 0; I < 110; ++I) Page->Update(0.01);
  }
  void Tap(int32_t Key) {
    Keys.Keys = {Key};
    Page->Update(0.01);
    Keys.Keys.clear();
    Page->Update(0.01);
  }
  // Selects a position by keys from the reset state (down from -1).
  void Select(int32_t Position) {
    while (Page->SelectedItem != Position) Tap(KEYCODE_DOWN);
  }
  struct TFree {
    void operator()(TScreenOptions* P) const { delete P; }
  };
  std::unique_ptr<TScreenOptions, TFree> Page;
  TTestTempDir Folder;
};

TEST_F(Options, RowsFollowTheSettingsAndSlidersShowTheSquareRoot) {
  Game->Config.SoundEffectsVolume = 0.0;
  Game->Config.ControlsType = -7;
  Open();
  ASSERT_EQ(7, Page->ItemCount);
  const char* const Captions[] = {"Sound effects", "Music", "VSync", "Full screen", "Full screen mode", "Controls",
                                  "Player name"};
  for (int I = 0; I < 7; ++I) EXPECT_EQ(Captions[I], Page->Items[I]->Caption);
  EXPECT_EQ(0.0f, Page->EffectsItem->Value);
  EXPECT_NEAR(0.6124, Page->MusicItem->Value, 1e-4);
  EXPECT_EQ(2, Page->ControlsItem->ChoiceIndex);  // |-7| mod 5
  // Sorted ascending, the configured 1280 x 720 x 32 @ 60 nearest.
  const std::vector<std::string> Expected = {"800 x 600 x 32 @ 60 Hz", "1280 x 720 x 16 @ 60 Hz",
                                             "1280 x 720 x 32 @ 60 Hz", "1280 x 720 x 32 @ 75 Hz",
                                             "1920 x 1080 x 32 @ 60 Hz"};
  EXPECT_EQ(Expected, Page->ModeItem->Choices);
  EXPECT_EQ(2, Page->ModeItem->ChoiceIndex);
}

TEST_F(Options, WithoutDisplayModeChangesOnlyFourRowsAndNoModeRequests) {
  Display.CanChange = false;
  Open();
  EXPECT_EQ(4, Page->ItemCount);
  EXPECT_EQ(nullptr, Page->ModeItem);
  Tap(KEYCODE_BACKSPACE);
  EXPECT_EQ(4, Page->ChosenItem);
  for (int I = 0; I < 120; ++I) Page->Update(0.01);
  EXPECT_TRUE(Display.DisplayRequests.empty());
  EXPECT_TRUE(Display.WindowRequests.empty());
  EXPECT_NE(nullptr, Game->NextScreen);  // the gate to the main menu
  delete Game->NextScreen;
}

TEST_F(Options, NoModeListFromTheSystemGivesTheThreeFixedModes) {
  Display.Modes.clear();
  Open();
  ASSERT_EQ(3u, Page->ModeItem->Choices.size());
  EXPECT_EQ("1280 x 720 x 32 @ 60 Hz", Page->ModeItem->Choices[1]);
  EXPECT_EQ(1, Page->ModeItem->ChoiceIndex);
}

TEST_F(Options, ASliderClickSetsTheVolumeHeardInTheNextMixingPass) {
  Open();
  Game->PointerMode = -1;
  // The music row is row 1: y 270..323; x 950 is the middle of the slider.
  Keys.Mouse(950, 290, true);
  Page->Update(0.01);
  EXPECT_FLOAT_EQ(0.5f, Page->MusicItem->Value);
  EXPECT_DOUBLE_EQ(0.25, Game->Config.SoundMusicVolume);
  EXPECT_EQ(-1, Page->VolumeChangeRequest.load());
  TAudio Mixer(44100, 2, 16, 1024);
  TAudio* Saved = Audio;
  Audio = &Mixer;
  Page->UpdateAudio();
  Audio = Saved;
  EXPECT_EQ(0, Page->VolumeChangeRequest.load());
  EXPECT_EQ(1024, Mixer.MusicVolume);  // 0.25 of 4,096
}

TEST_F(Options, HoldingRightOnASliderStepsAtOnceAfterPointThreeThenEveryUpdate) {
  Open();
  Select(0);
  const float Start = Page->EffectsItem->Value = 0.5f;
  Keys.Keys = {KEYCODE_RIGHT};
  Page->Update(0.01);
  EXPECT_NEAR(Start + 0.01f, Page->EffectsItem->Value, 1e-6);
  for (int I = 0; I < 25; ++I) Page->Update(0.01);
  EXPECT_NEAR(Start + 0.01f, Page->EffectsItem->Value, 1e-6);
  for (int I = 0; I < 30; ++I) Page->Update(0.01);
  // After 0.3 s every other update at most: 0.01 s repeat at 0.01 s updates.
  EXPECT_GT(Page->EffectsItem->Value, Start + 0.1f);
}

TEST_F(Options, RightAndLeftMoveBetweenTheButtonsAndWrap) {
  Open();
  Tap(KEYCODE_LEFT);
  EXPECT_EQ(8, Page->SelectedItem);  // from the reset state to "Exit game"
  Tap(KEYCODE_RIGHT);
  EXPECT_EQ(0, Page->SelectedItem);  // past "Exit game" to the first row
  Tap(KEYCODE_UP);
  Tap(KEYCODE_RIGHT);
  EXPECT_EQ(0, Page->SelectedItem);
}

TEST_F(Options, TheKeyboardTakesAllInputUntilItIsDone) {
  Open();
  Select(6);
  Tap(KEYCODE_RETURN);
  ASSERT_TRUE(Page->Keyboard->IsVisible());
  Tap(KEYCODE_DOWN);
  EXPECT_EQ(6, Page->SelectedItem);
  Tap('b');
  Tap('o');
  Tap(KEYCODE_ESCAPE);  // works "done"; the page stays
  EXPECT_FALSE(Page->Keyboard->IsVisible());
  EXPECT_EQ(-1, Page->ChosenItem);
  EXPECT_EQ("Unnamedbo", Page->NameItem->Text);
}

TEST_F(Options, LeavingWritesEverySettingAndAsksForTheModeOnlyWhenItChanged) {
  Game->Preferences = std::make_unique<TSDLPreferences>(Folder.Path().string() + "/", "configuration");
  Open();
  Select(2);
  Tap(KEYCODE_RETURN);  // VSync off
  Select(3);
  Tap(KEYCODE_RETURN);  // full screen off
  Select(5);
  Tap(KEYCODE_RIGHT);  // controls: mouse
  Page->NameItem->Text = "Bad\nName";
  Tap(KEYCODE_BACKSPACE);
  for (int I = 0; I < 120; ++I) Page->Update(0.01);
  EXPECT_FALSE(Game->Config.ScreenVSync);
  EXPECT_FALSE(Game->Config.ScreenFullScreen);
  EXPECT_EQ(1, Game->Config.ControlsType);
  EXPECT_EQ("BadName", Game->Config.PlayerName);
  ASSERT_EQ(1u, Display.WindowRequests.size());
  EXPECT_EQ(std::make_pair(1280, 720), Display.WindowRequests[0]);
  EXPECT_TRUE(Display.DisplayRequests.empty());
  ASSERT_EQ(1u, Display.SwapIntervals.size());
  EXPECT_FALSE(Display.SwapIntervals[0]);
  const std::vector<uint8_t> Bytes = ReadTestFile(Folder.Path() / "configuration.ini");
  const std::string Text(Bytes.begin(), Bytes.end());
  EXPECT_NE(std::string::npos, Text.find("playername=BadName")) << Text;
  EXPECT_NE(std::string::npos, Text.find("screenvsync=0"));
  // The untouched music slider stores its volume again, up to single precision.
  EXPECT_NEAR(0.375, Game->Config.SoundMusicVolume, 1e-7);
  for (const char* Key : {"screenwidth=", "screenheight=", "screenbitsperrate=", "screenrefreshrate=",
                          "screenfullscreen=0", "soundeffectsvolume=", "soundmusicvolume=0.37", "controlstype=1"})
    EXPECT_NE(std::string::npos, Text.find(Key)) << Key;
  delete Game->NextScreen;
}

TEST_F(Options, ChoosingTheStoredModeAgainRequestsNoChange) {
  Open();
  Select(4);
  for (int I = 0; I < 5; ++I) Tap(KEYCODE_RIGHT);  // all the way round
  EXPECT_EQ(2, Page->ModeItem->ChoiceIndex);
  Page->ApplyOptions();
  EXPECT_TRUE(Display.DisplayRequests.empty());
  Select(4);
  Tap(KEYCODE_RIGHT);
  Page->ApplyOptions();
  ASSERT_EQ(1u, Display.DisplayRequests.size());
  EXPECT_EQ((TGraphicsDisplayMode{1280, 720, 32, 75}), Display.DisplayRequests[0]);
}

// The system lists no mode equal to the stored one (a 1920 x 1080 screen, a
// 1280 x 720 setting): the row stands on the nearest, yet leaving without
// touching it keeps the stored mode and changes no window, windowed or full
// screen.
TEST_F(Options, LeavingUntouchedKeepsAStoredModeTheSystemDoesNotList) {
  Display.Modes = {{1920, 1080, 24, 60}};
  for (bool FullScreen : {false, true}) {
    Game->Config.ScreenFullScreen = FullScreen;
    Game->Config.ScreenWidth = 1280;
    Game->Config.ScreenHeight = 720;
    Open();
    EXPECT_EQ("1920 x 1080 x 24 @ 60 Hz", Page->ModeItem->Choices[size_t(Page->ModeItem->ChoiceIndex)]);
    Page->ApplyOptions();
    EXPECT_TRUE(Display.DisplayRequests.empty()) << FullScreen;
    EXPECT_TRUE(Display.WindowRequests.empty()) << FullScreen;
    EXPECT_EQ(1280, Game->Config.ScreenWidth) << FullScreen;
    EXPECT_EQ(720, Game->Config.ScreenHeight) << FullScreen;
    EXPECT_EQ(FullScreen, Game->Config.ScreenFullScreen);
  }
  // Toggling full screen on still asks for the listed mode.
  Game->Config.ScreenFullScreen = false;
  Open();
  Select(3);
  Tap(KEYCODE_RETURN);
  Page->ApplyOptions();
  ASSERT_EQ(1u, Display.DisplayRequests.size());
  EXPECT_EQ((TGraphicsDisplayMode{1920, 1080, 24, 60}), Display.DisplayRequests[0]);
}

}  // namespace
