// The game object: its settings and their file, the window it asks for, the
// volumes it hands to the mixer, the pointer-mode switch, the joystick menu
// actions and the deferred freeing of screen objects.
#include "game/GameMain.h"

#include "audio/BrixAudio.h"
#include "framework/BrixBackendSDL.h"
#include "tests/TestSupport.h"
#include "tests/game/ScriptedJoystick.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

std::string ReadText(const std::filesystem::path& Path) {
  std::vector<uint8_t> Bytes = ReadTestFile(Path);
  return std::string(Bytes.begin(), Bytes.end());
}

void WriteText(const std::filesystem::path& Path, const std::string& Text) {
  WriteTestFile(Path, std::vector<uint8_t>(Text.begin(), Text.end()));
}

// A game object whose settings live in "configuration.ini" of a temporary folder.
struct TGameWithSettings {
  explicit TGameWithSettings(const TTestTempDir& Folder) {
    Game.Preferences = std::make_unique<TSDLPreferences>(Folder.Path().string() + "/", "configuration");
  }
  TGameMain Game;
};

TEST(GameMainSettings, DefaultsWithoutAFileStartFullScreenAt1280x720) {
  TTestTempDir Folder;
  TGameWithSettings G(Folder);
  TSDLApplicationConfiguration Configuration;
  Configuration.Width = 1;
  Configuration.Height = 1;
  G.Game.Configure(Configuration);
  const TGameConfig& C = G.Game.Config;
  EXPECT_EQ(1280, C.ScreenWidth);
  EXPECT_EQ(720, C.ScreenHeight);
  EXPECT_EQ(32, C.ScreenBitsPerRate);
  EXPECT_EQ(60, C.ScreenRefreshRate);
  EXPECT_TRUE(C.ScreenFullScreen);
  EXPECT_TRUE(C.ScreenVSync);
  EXPECT_EQ(1.0, C.SoundEffectsVolume);
  EXPECT_EQ(0.375, C.SoundMusicVolume);
  EXPECT_EQ("Unnamed", C.PlayerName);
  EXPECT_EQ(0, C.ControlsType);
  EXPECT_EQ(1280, Configuration.Width);
  EXPECT_EQ(720, Configuration.Height);
  EXPECT_TRUE(Configuration.Fullscreen);
  EXPECT_TRUE(Configuration.VSync);
}

TEST(GameMainSettings, TheWindowSizeDependsOnTheFullScreenSetting) {
  struct TCase {
    const char* Text;
    int32_t Width, Height;
    bool Fullscreen, VSync;
  };
  const TCase Cases[] = {
      {"screenfullscreen=1\nscreenwidth=1920\nscreenheight=1080\nscreenvsync=0\n", 1920, 1080, true, false},
      {"screenfullscreen=0\nscreenwidth=1920\nscreenheight=1080\n", 1280, 720, false, true},
      {"screenfullscreen=0\nscreenwidth=640\nscreenheight=480\nscreenvsync=0\n", 1280, 720, false, false},
  };
  for (const TCase& Case : Cases) {
    TTestTempDir Folder;
    WriteText(Folder.Path() / "configuration.ini", std::string("[preferences]\n") + Case.Text);
    TGameWithSettings G(Folder);
    TSDLApplicationConfiguration Configuration;
    G.Game.Configure(Configuration);
    EXPECT_EQ(Case.Width, Configuration.Width) << Case.Text;
    EXPECT_EQ(Case.Height, Configuration.Height) << Case.Text;
    EXPECT_EQ(Case.Fullscreen, Configuration.Fullscreen) << Case.Text;
    EXPECT_EQ(Case.VSync, Configuration.VSync) << Case.Text;
  }
}

TEST(GameMainSettings, EverySettingRoundTripsThroughTheFile) {
  TTestTempDir Folder;
  TGameConfig Saved;
  Saved.ScreenWidth = 2560;
  Saved.ScreenHeight = 1440;
  Saved.ScreenBitsPerRate = 24;
  Saved.ScreenRefreshRate = 144;
  Saved.ScreenFullScreen = false;
  Saved.ScreenVSync = false;
  Saved.SoundEffectsVolume = 0.25;
  Saved.SoundMusicVolume = 0.8125;
  Saved.PlayerName = "Zoë Äåland";
  Saved.ControlsType = 4;
  {
    TGameWithSettings G(Folder);
    G.Game.Config = Saved;
    G.Game.SaveConfiguration();
  }
  const std::string Text = ReadText(Folder.Path() / "configuration.ini");
  for (const char* Key : {"screenwidth=", "screenheight=", "screenbitsperrate=", "screenrefreshrate=",
                          "screenfullscreen=", "screenvsync=", "soundeffectsvolume=", "soundmusicvolume=",
                          "playername=", "controlstype="})
    EXPECT_NE(std::string::npos, Text.find(Key)) << Key << " in " << Text;

  TGameWithSettings Reader(Folder);
  Reader.Game.LoadConfiguration();
  const TGameConfig& C = Reader.Game.Config;
  EXPECT_EQ(Saved.ScreenWidth, C.ScreenWidth);
  EXPECT_EQ(Saved.ScreenHeight, C.ScreenHeight);
  EXPECT_EQ(Saved.ScreenBitsPerRate, C.ScreenBitsPerRate);
  EXPECT_EQ(Saved.ScreenRefreshRate, C.ScreenRefreshRate);
  EXPECT_EQ(Saved.ScreenFullScreen, C.ScreenFullScreen);
  EXPECT_EQ(Saved.ScreenVSync, C.ScreenVSync);
  EXPECT_EQ(Saved.SoundEffectsVolume, C.SoundEffectsVolume);
  EXPECT_EQ(Saved.SoundMusicVolume, C.SoundMusicVolume);
  EXPECT_EQ(Saved.PlayerName, C.PlayerName);
  EXPECT_EQ(Saved.ControlsType, C.ControlsType);
}

TEST(GameMainSettings, UnreadableValuesGiveTheirDefaultsAndVolumesStayInRange) {
  struct TCase {
    const char* Effects;
    const char* Music;
    double ExpectedEffects, ExpectedMusic;
  };
  const TCase Cases[] = {
      {"0.5", "0.25", 0.5, 0.25},
      {"1e300", "1e300", 1.0, 1.0},
      {"-7", "-0.5", 0.0, 0.0},
      {"nan", "NaN", 1.0, 0.375},
      {"loud", "", 1.0, 0.375},
  };
  for (const TCase& Case : Cases) {
    TTestTempDir Folder;
    WriteText(Folder.Path() / "configuration.ini", std::string("[preferences]\nsoundeffectsvolume=") + Case.Effects +
                                                       "\nsoundmusicvolume=" + Case.Music +
                                                       "\nscreenwidth=wide\ncontrolstype=x\n");
    TGameWithSettings G(Folder);
    G.Game.LoadConfiguration();
    EXPECT_EQ(Case.ExpectedEffects, G.Game.Config.SoundEffectsVolume) << Case.Effects;
    EXPECT_EQ(Case.ExpectedMusic, G.Game.Config.SoundMusicVolume) << Case.Music;
    EXPECT_EQ(1280, G.Game.Config.ScreenWidth);
    EXPECT_EQ(0, G.Game.Config.ControlsType);
  }
}

TEST(GameMainSettings, VolumesAreClampedToTheirRange) {
  const double Inf = std::numeric_limits<double>::infinity();
  struct TCase {
    double Value, Expected;
  };
  const TCase Cases[] = {{0.5, 0.5}, {0.0, 0.0}, {1.0, 1.0}, {1.0000001, 1.0}, {-0.0001, 0.0},
                         {Inf, 1.0}, {-Inf, 0.0}, {std::nan(""), 0.375}};
  for (const TCase& Case : Cases) EXPECT_EQ(Case.Expected, ClampVolume(Case.Value, 0.375)) << Case.Value;
}

// Load hands the clamped volumes to the mixer, in its fixed-point units.
TEST(GameMainSettings, LoadGivesTheMixerTheClampedVolumes) {
  TTestTempDir Folder;
  WriteText(Folder.Path() / "configuration.ini", "[preferences]\nsoundeffectsvolume=1e30\nsoundmusicvolume=0.5\n");
  TGraphics GraphicsService;
  Graphics = &GraphicsService;
  {
    TAudio Mixer(44100, 2, 16, 1024);
    Audio = &Mixer;
    {
      TGameWithSettings G(Folder);
      G.Game.Load();
      EXPECT_EQ(32768, Mixer.SampleVolume);
      EXPECT_EQ(2048, Mixer.MusicVolume);
      // No assets service: no shared music, sound or font, and no screen.
      EXPECT_EQ(nullptr, G.Game.MenuMusic);
      EXPECT_EQ(nullptr, G.Game.SelectSound);
      EXPECT_EQ(nullptr, G.Game.Font);
      EXPECT_EQ(nullptr, G.Game.Screen);
      G.Game.Unload();
    }
    Audio = nullptr;
  }
  Graphics = nullptr;
}

// ------------------------------------------------------------ pointer mode

// Input whose pointers the test moves and presses.
class TScriptedInput : public TInput {
public:
  struct TPointer {
    float DX = 0, DY = 0;
    bool Down = false;
  };
  int32_t GetMaxPointer() override { return static_cast<int32_t>(Pointers.size()) - 1; }
  float GetPointerDeltaX(int32_t P) override { return Valid(P) ? Pointers[size_t(P)].DX : 0.0f; }
  float GetPointerDeltaY(int32_t P) override { return Valid(P) ? Pointers[size_t(P)].DY : 0.0f; }
  bool IsPointerDown(int32_t P) override { return Valid(P) && Pointers[size_t(P)].Down; }
  int32_t GetJoystickCount() override { return static_cast<int32_t>(Sticks.size()); }
  TJoystick* GetJoystick(int32_t Index) override {
    return Index >= 0 && Index < GetJoystickCount() ? Sticks[size_t(Index)] : nullptr;
  }
  void Still() {
    for (TPointer& P : Pointers) P = TPointer();
  }
  bool Valid(int32_t P) const { return P >= 0 && P < static_cast<int32_t>(Pointers.size()); }
  std::vector<TPointer> Pointers{TPointer()};
  std::vector<TJoystick*> Sticks;
};

class GameMainPointerMode : public ::testing::Test {
protected:
  void SetUp() override { Input = &Scripted; }
  void TearDown() override { Input = nullptr; }
  void Frame(double DeltaTime = 0.1) {
    Game.UpdateInputMode(DeltaTime);
    Scripted.Still();
  }
  TScriptedInput Scripted;
  TGameMain Game;
};

TEST_F(GameMainPointerMode, TheMouseWakesItByMovingMoreThanFiveUnitsOrByAPress) {
  struct TCase {
    float DX, DY;
    bool Down;
    bool Wakes;
  };
  const TCase Cases[] = {
      {4, 0, false, false}, {0, -4.9f, false, false}, {5, 0, false, false},
      {6, 0, false, true},  {0, -6, false, true},     {0, 0, true, true},
  };
  for (const TCase& Case : Cases) {
    Game.PointerMode = 0;
    Scripted.Pointers[0] = {Case.DX, Case.DY, Case.Down};
    Frame();
    EXPECT_EQ(Case.Wakes ? -1 : 0, Game.PointerMode) << Case.DX << " " << Case.DY << " " << Case.Down;
  }
}

TEST_F(GameMainPointerMode, ItEndsThreeSecondsAfterTheLastActivity) {
  Scripted.Pointers[0].Down = true;
  Frame();
  ASSERT_EQ(-1, Game.PointerMode);
  // Small movements keep it alive however long they go on.
  for (int i = 0; i < 50; i++) {
    Scripted.Pointers[0].DX = 0.07f;
    Frame();
  }
  EXPECT_EQ(-1, Game.PointerMode);
  // 0.06 is below the keep-alive threshold: 2.9 s of it keep the mode, 3 s end it.
  for (int i = 0; i < 29; i++) {
    Scripted.Pointers[0].DX = 0.06f;
    Frame();
  }
  EXPECT_EQ(-1, Game.PointerMode);
  Frame(0.1000001);
  EXPECT_EQ(0, Game.PointerMode);
}

TEST_F(GameMainPointerMode, AFingerEndsItAtOnceAndNeverStartsIt) {
  Scripted.Pointers.resize(2);
  Scripted.Pointers[0].Down = true;
  Frame();
  ASSERT_EQ(-1, Game.PointerMode);
  Scripted.Pointers[1].Down = true;
  Frame();
  EXPECT_EQ(0, Game.PointerMode);
  Scripted.Pointers[1] = {40, 40, true};
  Frame();
  EXPECT_EQ(0, Game.PointerMode);
}

TEST_F(GameMainPointerMode, OnceATouchWasSeenTheMouseIsIgnored) {
  Game.TouchSeen = -1;
  Scripted.Pointers[0] = {100, 100, true};
  Frame();
  EXPECT_EQ(0, Game.PointerMode);
}

// --------------------------------------------------------- joystick actions

// The set of actions 1..7 the game object reports for one device, as a string
// of their digits.
std::string ActionsOf(TScriptedJoystick* Stick) {
  TGameMain Game;
  Game.Joysticks = {nullptr, Stick};
  Game.JoystickCount = 2;
  std::string Actions;
  for (int32_t Action = 1; Action <= 7; Action++)
    if (Game.IsJoystickAction(Action)) Actions += char('0' + Action);
  Game.Joysticks.clear();  // the test owns the device
  return Actions;
}

TEST(GameMainJoystick, GameControllerActions) {
  struct TCase {
    std::map<int32_t, int32_t> Axes;
    std::map<int32_t, bool> Buttons;
    const char* Expected;
  };
  const TCase Cases[] = {
      {{}, {}, ""},
      {{{1, -32768}}, {}, "1"},  // left stick fully up
      {{{1, -16384}}, {}, ""},   // exactly at the threshold: not beyond it
      {{{3, 16385}}, {}, "2"},
      {{{0, -20000}, {2, 20000}}, {}, "34"},
      {{}, {{11, true}}, "1"},
      {{}, {{12, true}, {14, true}}, "24"},
      {{}, {{13, true}}, "3"},
      {{}, {{6, true}}, "5"},
      {{}, {{2, true}}, "5"},
      {{}, {{4, true}}, "6"},
      {{}, {{3, true}}, "6"},
      {{}, {{0, true}}, "7"},
      {{}, {{1, true}}, "7"},
      {{}, {{5, true}, {7, true}, {8, true}}, ""},
  };
  for (const TCase& Case : Cases) {
    TScriptedJoystick Pad;
    Pad.Controller = true;
    for (const auto& [Axis, Value] : Case.Axes) Pad.ControllerAxes[size_t(Axis)] = Value;
    for (const auto& [Button, Down] : Case.Buttons) Pad.ControllerButtons[size_t(Button)] = Down;
    EXPECT_EQ(Case.Expected, ActionsOf(&Pad)) << "expected " << Case.Expected;
  }
}

TEST(GameMainJoystick, PlainJoystickActions) {
  struct TCase {
    std::vector<int32_t> Axes;
    int32_t Hat;
    std::vector<bool> Buttons;
    const char* Expected;
  };
  const TCase Cases[] = {
      // One axis pushed to -20000 is "up", never "left".
      {{-20000}, -1, {}, "1"},
      {{20000}, -1, {}, "2"},
      {{0, -20000}, -1, {}, "3"},
      {{0, 20000}, -1, {}, "4"},
      {{}, 1, {}, "13"},
      {{}, 2, {}, "1"},
      {{}, 3, {}, "14"},
      {{}, 5, {}, ""},
      {{}, 7, {}, "23"},
      {{}, 9, {}, "24"},
      // Buttons in groups of three; button 4 of five lies past the last group.
      {{}, -1, {true, false, false, false, false}, "5"},
      {{}, -1, {false, true, false, false, false}, "6"},
      {{}, -1, {false, false, true, false, false}, "7"},
      {{}, -1, {false, false, false, true, false}, ""},
      {{}, -1, {false, false, false, false, true}, ""},
      {{}, -1, {false, false, false, true, false, false}, "5"},
      {{}, -1, {false, false, false, false, false, true}, "7"},
  };
  for (const TCase& Case : Cases) {
    TScriptedJoystick Stick;
    Stick.Axes = Case.Axes;
    Stick.Hat = Case.Hat;
    Stick.Buttons = Case.Buttons;
    EXPECT_EQ(Case.Expected, ActionsOf(&Stick)) << "hat " << Case.Hat << " expected " << Case.Expected;
  }
}

// ---------------------------------------------------------- deferred frees

TEST(GameMainDeferredFree, ObjectsHandedOverAreFreedAtTheNextUpdateOrAtUnload) {
  int Freed = 0;
  {
    TGameMain Game;
    Game.DeferFree([&] { Freed++; });
    EXPECT_EQ(0, Freed);
    Game.Update(1.0 / 60.0);
    EXPECT_EQ(1, Freed);
    Game.Update(1.0 / 60.0);
    EXPECT_EQ(1, Freed);
    Game.DeferFree([&] { Freed += 10; });
    Game.Unload();
    EXPECT_EQ(11, Freed);
    Game.DeferFree([&] { Freed += 100; });
  }
  EXPECT_EQ(111, Freed);
}

}  // namespace
