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

// The bytes are copied unchanged, with no line-ending translation, so tests can look for the
// "\r\n" the save writes.
std::string ReadText(const std::filesystem::path& Path) {
  std::vector<uint8_t> Bytes = ReadTestFile(Path);
  return std::string(Bytes.begin(), Bytes.end());
}

void WriteText(const std::filesystem::path& Path, const std::string& Text) {
  // Writes the text byte for byte, so a test controls exactly which line endings and bytes the
  // loader sees.
  WriteTestFile(Path, std::vector<uint8_t>(Text.begin(), Text.end()));
}

// A game object whose settings live in "configuration.ini" of a temporary folder.
struct TGameWithSettings {
  explicit TGameWithSettings(const TTestTempDir& Folder) {
    // The folder path with a trailing "/" and the name "configuration" make the preferences read
    // and write the "configuration.ini" that the tests write and read directly.
    Game.Preferences = std::make_unique<TSDLPreferences>(Folder.Path().string() + "/", "configuration");
  }
  TGameMain Game;
};

TEST(GameMainSettings, DefaultsWithoutAFileStartFullScreenAt1280x720) {
  TTestTempDir Folder;
  TGameWithSettings G(Folder);
  TSDLApplicationConfiguration Configuration;
  // Width and height start at 1 to show that Configure overwrites the caller's window size rather
  // than keeping it.
  Configuration.Width = 1;
  Configuration.Height = 1;
  G.Game.Configure(Configuration);
  // With no file, every field holds its default; the checks on Configuration show those defaults
  // reaching the window request.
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
  // A name outside ASCII checks that UTF-8 survives the write and the read unchanged.
  Saved.PlayerName = "Zoë Äåland";
  Saved.ControlsType = 4;
  {
    TGameWithSettings G(Folder);
    G.Game.Config = Saved;
    G.Game.SaveConfiguration();
  }
  const std::string Text = ReadText(Folder.Path() / "configuration.ini");
  // The keys are written in lower case, one "key=" each.
  for (const char* Key : {"screenwidth=", "screenheight=", "screenbitsperrate=", "screenrefreshrate=",
                          "screenfullscreen=", "screenvsync=", "soundeffectsvolume=", "soundmusicvolume=",
                          "playername=", "controlstype="})
    EXPECT_NE(std::string::npos, Text.find(Key)) << Key << " in " << Text;

  // Only LoadConfiguration runs, so every value compared comes from the file written above.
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
  // A volume outside 0..1 is a damaged value: it reads as its default.
  const TCase Cases[] = {
      {"0.5", "0.25", 0.5, 0.25},
      {"1e300", "1e300", 1.0, 0.375},
      {"-7", "-0.5", 1.0, 0.375},
      {"nan", "NaN", 1.0, 0.375},
      {"loud", "", 1.0, 0.375},
  };
  for (const TCase& Case : Cases) {
    TTestTempDir Folder;
    // Each file also damages screenwidth and controlstype. The first case shows that the two
    // volumes are still read, since 0.5 and 0.25 are kept.
    WriteText(Folder.Path() / "configuration.ini", std::string("[preferences]\nsoundeffectsvolume=") + Case.Effects +
                                                       "\nsoundmusicvolume=" + Case.Music +
                                                       "\nscreenwidth=wide\ncontrolstype=x\n");
    TGameWithSettings G(Folder);
    G.Game.LoadConfiguration();
    // "1e300", "-7", "nan" and "loud" all give the default, not a clamped value: music at 1e300
    // becomes 0.375, not 1.
    EXPECT_EQ(Case.ExpectedEffects, G.Game.Config.SoundEffectsVolume) << Case.Effects;
    EXPECT_EQ(Case.ExpectedMusic, G.Game.Config.SoundMusicVolume) << Case.Music;
    EXPECT_EQ(1280, G.Game.Config.ScreenWidth);
    EXPECT_EQ(0, G.Game.Config.ControlsType);
  }
}

// Every setting as a damaged file may hold it: out of its range, not a
// number, or too large for its type (integers whose low 32 bits would be a
// valid value included). Each reads as its default, and the default is what
// the next save writes; values at the ends of a range are kept.
TEST(GameMainSettings, DamagedSettingsReadAsTheirDefaultsAndAreSavedBackAsDefaults) {
  struct TCase {
    const char* Key;
    std::string Value;
    const char* Saved;  // the line's value after a load and a save
  };
  // One character past GameMaxPlayerNameLength must be refused, while exactly that length is kept
  // (the "B" case).
  const std::string LongName(GameMaxPlayerNameLength + 1, 'A');
  const std::string HugeName(100000, 'A');
  // The cases set the kept ranges: width 320 to 16384, height 200 to 16384, bits 8 to 32, refresh
  // rate 0 to 1000, controls 0 to 4, flags only 0 or 1. A name must be valid UTF-8 without control
  // bytes.
  const TCase Cases[] = {
      {"screenwidth", "-1280", "1280"},
      {"screenwidth", "100", "1280"},
      {"screenwidth", "100000", "1280"},
      {"screenwidth", "wide", "1280"},
      {"screenwidth", "4294968576", "1280"},  // 2^32 + 1280
      {"screenwidth", "99999999999999999999999", "1280"},
      {"screenwidth", "319", "1280"},
      {"screenwidth", "320", "320"},
      {"screenwidth", "16384", "16384"},
      {"screenwidth", "16385", "1280"},
      {"screenheight", "-720", "720"},
      {"screenheight", "1", "720"},
      {"screenheight", "100000", "720"},
      {"screenheight", "tall", "720"},
      {"screenheight", "4294967297", "720"},  // 2^32 + 1
      {"screenheight", "199", "720"},
      {"screenheight", "200", "200"},
      {"screenheight", "16384", "16384"},
      {"screenheight", "16385", "720"},
      {"screenbitsperrate", "0", "32"},
      {"screenbitsperrate", "64", "32"},
      {"screenbitsperrate", "deep", "32"},
      {"screenbitsperrate", "4294967312", "32"},  // 2^32 + 16
      {"screenbitsperrate", "16", "16"},
      {"screenbitsperrate", "7", "32"},
      {"screenbitsperrate", "8", "8"},
      // 32 itself is also the default: only the value past it shows the end.
      {"screenbitsperrate", "33", "32"},
      {"screenrefreshrate", "-60", "60"},
      {"screenrefreshrate", "100000", "60"},
      {"screenrefreshrate", "fast", "60"},
      {"screenrefreshrate", "4294967371", "60"},  // 2^32 + 75
      {"screenrefreshrate", "-1", "60"},
      {"screenrefreshrate", "0", "0"},
      {"screenrefreshrate", "1000", "1000"},
      {"screenrefreshrate", "1001", "60"},
      {"screenfullscreen", "2", "1"},
      {"screenfullscreen", "-1", "1"},
      {"screenfullscreen", "yes", "1"},
      {"screenfullscreen", "4294967296", "1"},  // 2^32: low bits 0
      {"screenfullscreen", "0", "0"},
      {"screenvsync", "7", "1"},
      {"screenvsync", "on", "1"},
      {"screenvsync", "18446744073709551617", "1"},
      {"soundeffectsvolume", "1.5", "1"},
      {"soundeffectsvolume", "-0.25", "1"},
      {"soundeffectsvolume", "loud", "1"},
      {"soundeffectsvolume", "1e308", "1"},
      {"soundeffectsvolume", "Infinity", "1"},
      {"soundeffectsvolume", "0", "0"},
      {"soundmusicvolume", "2", "0.375"},
      {"soundmusicvolume", "-1", "0.375"},
      {"soundmusicvolume", "quiet", "0.375"},
      {"soundmusicvolume", "1e999", "0.375"},
      {"soundmusicvolume", "NaN", "0.375"},
      {"soundmusicvolume", "1", "1"},
      {"playername", LongName, "Unnamed"},
      {"playername", HugeName, "Unnamed"},
      {"playername", "Bad\x01Name", "Unnamed"},
      {"playername", "\xff\xfe\xfd", "Unnamed"},
      {"playername", "Zo\xc3\xab", "Zo\xc3\xab"},
      {"playername", std::string(GameMaxPlayerNameLength, 'B'), ""},
      {"controlstype", "-3", "0"},
      {"controlstype", "5", "0"},
      {"controlstype", "touch", "0"},
      {"controlstype", "4294967299", "0"},  // 2^32 + 3
      {"controlstype", "4", "4"},
  };
  const TGameConfig Defaults;
  for (const TCase& Case : Cases) {
    // The value is cut to 40 characters so the 100000-character name does not flood a failure
    // message.
    const std::string Shown = std::string(Case.Key) + "=" + Case.Value.substr(0, 40);
    TTestTempDir Folder;
    // The file uses "\r\n" lines, and the key follows the section line, so the searched line is
    // never the file's first.
    WriteText(Folder.Path() / "configuration.ini", "[preferences]\r\n" + std::string(Case.Key) + "=" + Case.Value + "\r\n");
    TGameWithSettings G(Folder);
    G.Game.LoadConfiguration();
    G.Game.SaveConfiguration();
    // An empty Saved means the value must come back exactly as written.
    const std::string Saved = *Case.Saved ? Case.Saved : Case.Value;
    const std::string Text = ReadText(Folder.Path() / "configuration.ini");
    // Searching with "\r\n" on both sides matches the whole line, so "1280" cannot match inside
    // "12800".
    EXPECT_NE(std::string::npos, Text.find("\r\n" + std::string(Case.Key) + "=" + Saved + "\r\n")) << Shown;
    // The file holds only this one key, so every other setting is absent. The check shows that the
    // damaged key fell back to its default and that nothing else picked up a value.
    if (Saved != Case.Value) {
      // A damaged value leaves every setting at its default.
      const TGameConfig& C = G.Game.Config;
      EXPECT_EQ(Defaults.ScreenWidth, C.ScreenWidth) << Shown;
      EXPECT_EQ(Defaults.ScreenHeight, C.ScreenHeight) << Shown;
      EXPECT_EQ(Defaults.ScreenBitsPerRate, C.ScreenBitsPerRate) << Shown;
      EXPECT_EQ(Defaults.ScreenRefreshRate, C.ScreenRefreshRate) << Shown;
      EXPECT_EQ(Defaults.ScreenFullScreen, C.ScreenFullScreen) << Shown;
      EXPECT_EQ(Defaults.ScreenVSync, C.ScreenVSync) << Shown;
      EXPECT_EQ(Defaults.SoundEffectsVolume, C.SoundEffectsVolume) << Shown;
      EXPECT_EQ(Defaults.SoundMusicVolume, C.SoundMusicVolume) << Shown;
      EXPECT_EQ(Defaults.PlayerName, C.PlayerName) << Shown;
      EXPECT_EQ(Defaults.ControlsType, C.ControlsType) << Shown;
    }
  }
}

// A damaged screen size never reaches the window: the default size does.
TEST(GameMainSettings, ADamagedFullScreenSizeStartsAtTheDefaultSize) {
  // The first file damages only the height and the second makes both sizes too large; full screen
  // is on in both.
  for (const char* Text : {"screenheight=-720\n", "screenwidth=100000\nscreenheight=100000\n"}) {
    TTestTempDir Folder;
    WriteText(Folder.Path() / "configuration.ini", std::string("[preferences]\nscreenfullscreen=1\n") + Text);
    TGameWithSettings G(Folder);
    TSDLApplicationConfiguration Configuration;
    G.Game.Configure(Configuration);
    EXPECT_EQ(1280, Configuration.Width) << Text;
    EXPECT_EQ(720, Configuration.Height) << Text;
    EXPECT_TRUE(Configuration.Fullscreen) << Text;
  }
}

TEST(GameMainSettings, ADisplayModeIsShownOnlyWhenTheDisplayListsItsSize) {
  // The first listed mode reports 24 bits and rate 0; the second reports 32 bits at 60.
  const TGraphicsDisplayModes Modes = {{1920, 1080, 24, 0}, {1280, 720, 32, 60}};
  struct TCase {
    TGraphicsDisplayMode Mode;
    TGraphicsDisplayModes Listed;
    bool Shown;
  };
  const TCase Cases[] = {
      {{1280, 720, 32, 60}, Modes, true},
      {{1920, 1080, 32, 60}, Modes, true},   // bits and rate as near as the display allows
      {{1280, 1080, 32, 60}, Modes, false},  // a width and a height of two modes
      {{1000, 700, 32, 60}, Modes, false},
      {{1000, 700, 32, 60}, {}, true},  // a display that lists nothing is tried
  };
  for (const TCase& Case : Cases)
    EXPECT_EQ(Case.Shown, GameDisplayCanShow(Case.Mode, Case.Listed)) << Case.Mode.Width << "x" << Case.Mode.Height;
}

// The graphics service's side of the start: a display that lists its modes
// and records what it is asked for.
class TListingGraphics : public TGraphics {
public:
  TGraphicsDisplayModes Modes;
  std::vector<TGraphicsDisplayMode> DisplayRequests;
  std::vector<std::pair<int32_t, int32_t>> WindowRequests;
  void GetDisplayModes(TGraphicsDisplayModes& Out) override { Out = Modes; }
  // Every request is accepted and recorded, so a test sees exactly which display modes were asked
  // for.
  bool RequestDisplayMode(const TGraphicsDisplayMode& Mode) override {
    DisplayRequests.push_back(Mode);
    return true;
  }
  bool RequestWindowMode(int32_t Width, int32_t Height, bool Fullscreen) override {
    // Any fallback window must be windowed; a full-screen window request fails the test here.
    EXPECT_FALSE(Fullscreen);
    WindowRequests.emplace_back(Width, Height);
    return true;
  }
};

// A saved mode the display cannot show starts the default window; the saved
// mode itself is kept.
TEST(GameMainSettings, TheConfiguredModeIsAskedForOnlyWhenTheDisplayCanShowIt) {
  struct TCase {
    const char* Text;
    TGraphicsDisplayModes Modes;
    bool Mode, Window;
  };
  const TGraphicsDisplayModes Screen1080 = {{1920, 1080, 24, 0}};
  // The fifth case is windowed: with full screen off, neither a display mode nor a fallback window
  // is requested, even for a size the display lacks.
  const TCase Cases[] = {
      {"screenwidth=1920\nscreenheight=1080\n", Screen1080, true, false},
      {"screenwidth=1280\nscreenheight=720\n", Screen1080, false, true},
      {"screenwidth=2560\nscreenheight=1440\n", Screen1080, false, true},
      {"screenwidth=2560\nscreenheight=1440\n", {}, true, false},
      {"screenwidth=2560\nscreenheight=1440\nscreenfullscreen=0\n", Screen1080, false, false},
  };
  for (const TCase& Case : Cases) {
    TTestTempDir Folder;
    WriteText(Folder.Path() / "configuration.ini", std::string("[preferences]\n") + Case.Text);
    TListingGraphics Display;
    Display.Modes = Case.Modes;
    Graphics = &Display;
    TGameWithSettings G(Folder);
    G.Game.LoadConfiguration();
    G.Game.RequestConfiguredDisplay();
    // The global is cleared before the assertions, so a failing ASSERT cannot return with Graphics
    // still pointing at the destroyed Display.
    Graphics = nullptr;
    ASSERT_EQ(Case.Mode ? 1u : 0u, Display.DisplayRequests.size()) << Case.Text;
    if (Case.Mode) {
      // The request carries the saved size with 32 bits and 60 Hz, whatever the display lists.
      EXPECT_EQ((TGraphicsDisplayMode{G.Game.Config.ScreenWidth, G.Game.Config.ScreenHeight, 32, 60}),
                Display.DisplayRequests[0])
          << Case.Text;
    }
    ASSERT_EQ(Case.Window ? 1u : 0u, Display.WindowRequests.size()) << Case.Text;
    if (Case.Window) {
      EXPECT_EQ(std::make_pair(1280, 720), Display.WindowRequests[0]) << Case.Text;
    }
    // The saved mode stays as it was.
    G.Game.SaveConfiguration();
    // The first line of each case holds the saved width. It must appear in the file again even
    // when the display fell back to 1280x720.
    const std::string Width = std::string(Case.Text).substr(0, std::string(Case.Text).find('\n'));
    EXPECT_NE(std::string::npos, ReadText(Folder.Path() / "configuration.ini").find("\r\n" + Width + "\r\n"))
        << Case.Text;
  }
}

// An application that keeps what is logged as an error.
class TErrorRecorder : public TApplication {
public:
  // Installs itself as the global application while it lives and clears the global on destruction,
  // so each test's errors land in its own Lines.
  TErrorRecorder() : TApplication(nullptr) { Application = this; }
  ~TErrorRecorder() override { Application = nullptr; }
  void LogError(const std::string& Tag, const std::string& Message) override { Lines.push_back(Tag + ": " + Message); }
  std::vector<std::string> Lines;
};

TEST(GameMainSounds, ADamagedSoundIsReportedOnceWithItsFileName) {
  TErrorRecorder Log;
  TGameMain Game;
  // Three reports of each file must give one line each: a repeat report for the same file name is
  // dropped.
  for (int I = 0; I < 3; ++I) {
    Game.ReportDamagedSound("engine.wav");
    Game.ReportDamagedSound("countdownready.wav");
  }
  ASSERT_EQ(2u, Log.Lines.size());
  EXPECT_EQ("Game: \"engine.wav\" is missing or cannot be decoded; the game goes on without it", Log.Lines[0]);
  // Only the start of the second line is checked: the tag, then the quoted file name.
  EXPECT_EQ(0u, Log.Lines[1].find("Game: \"countdownready.wav\" ")) << Log.Lines[1];
}

// Without the menu music or the select sound the menus run silently; each
// missing file is reported once.
TEST(GameMainSounds, LoadReportsTheMenuSoundsItGoesOnWithout) {
  TErrorRecorder Log;
  TTestTempDir Empty;
  // Assets come from an empty temporary folder, so every asset load fails.
  TSDLAssets NoFiles(Empty.Path().string());
  TGraphics GraphicsService;
  Graphics = &GraphicsService;
  Assets = &NoFiles;
  {
    TAudio Mixer(44100, 2, 16, 1024);
    Audio = &Mixer;
    {
      // The game is destroyed in this inner scope before Audio is cleared and the mixer ends; the
      // globals are cleared in the reverse order they were set.
      TGameMain Game;
      Game.Load();
      EXPECT_EQ(nullptr, Game.MenuMusic);
      EXPECT_EQ(nullptr, Game.SelectSound);
      Game.Unload();
    }
    Audio = nullptr;
  }
  Assets = nullptr;
  Graphics = nullptr;
  size_t Music = 0, Select = 0;
  // Lines are counted by file name, so a missing file reported twice, or not at all, fails the
  // test.
  for (const std::string& Line : Log.Lines) {
    Music += Line.find("\"musicmenu.ogg\" is missing") != std::string::npos ? 1 : 0;
    Select += Line.find("\"menu_select.ogg\" is missing") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(1u, Music);
  EXPECT_EQ(1u, Select);
}

TEST(GameMainSettings, VolumesAreClampedToTheirRange) {
  const double Inf = std::numeric_limits<double>::infinity();
  struct TCase {
    double Value, Expected;
  };
  // ClampVolume clamps infinities and values just past either end to 0 or 1 and returns the
  // fallback only for NaN. Loading a file behaves differently: an out-of-range value there gives
  // the default.
  const TCase Cases[] = {{0.5, 0.5}, {0.0, 0.0}, {1.0, 1.0}, {1.0000001, 1.0}, {-0.0001, 0.0},
                         {Inf, 1.0}, {-Inf, 0.0}, {std::nan(""), 0.375}};
  for (const TCase& Case : Cases) EXPECT_EQ(Case.Expected, ClampVolume(Case.Value, 0.375)) << Case.Value;
}

// Load hands the clamped volumes to the mixer, in its fixed-point units.
TEST(GameMainSettings, LoadGivesTheMixerTheClampedVolumes) {
  TTestTempDir Folder;
  // 1e30 is out of range, so the effects volume reads as its default 1.0, and the mixer gets
  // 32768. Music at 0.5 gives 2048.
  WriteText(Folder.Path() / "configuration.ini", "[preferences]\nsoundeffectsvolume=1e30\nsoundmusicvolume=0.5\n");
  TGraphics GraphicsService;
  // Assets is left unset, so Load finds no assets service.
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
  // One pointer exists unless a test adds more, and pointer 0 plays the mouse. An index outside
  // the vector reports no movement and no press.
  int32_t GetMaxPointer() override { return static_cast<int32_t>(Pointers.size()) - 1; }
  float GetPointerDeltaX(int32_t P) override { return Valid(P) ? Pointers[size_t(P)].DX : 0.0f; }
  float GetPointerDeltaY(int32_t P) override { return Valid(P) ? Pointers[size_t(P)].DY : 0.0f; }
  bool IsPointerDown(int32_t P) override { return Valid(P) && Pointers[size_t(P)].Down; }
  int32_t GetJoystickCount() override { return static_cast<int32_t>(Sticks.size()); }
  TJoystick* GetJoystick(int32_t Index) override {
    return Index >= 0 && Index < GetJoystickCount() ? Sticks[size_t(Index)] : nullptr;
  }
  void Still() {
    // Clearing every pointer after each frame means a frame sees only what the test set for that
    // frame.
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
  // One update of the pointer mode with the given frame time, then all pointers go still.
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
  // The wake test is strict: a move of 5 units along one axis does not wake the mode and 6 does;
  // any press wakes it at once. -1 is on, 0 is off.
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
  // 29 still frames make 2.9 s. This frame of 0.1000001 s takes the total just past 3 s rather
  // than onto it, and the mode ends.
  Frame(0.1000001);
  EXPECT_EQ(0, Game.PointerMode);
}

TEST_F(GameMainPointerMode, AFingerEndsItAtOnceAndNeverStartsIt) {
  Scripted.Pointers.resize(2);
  Scripted.Pointers[0].Down = true;
  Frame();
  ASSERT_EQ(-1, Game.PointerMode);
  // A press on pointer 1, a finger, ends the mode in the same frame.
  Scripted.Pointers[1].Down = true;
  Frame();
  EXPECT_EQ(0, Game.PointerMode);
  // A finger that moves and presses still leaves the mode off.
  Scripted.Pointers[1] = {40, 40, true};
  Frame();
  EXPECT_EQ(0, Game.PointerMode);
}

TEST_F(GameMainPointerMode, OnceATouchWasSeenTheMouseIsIgnored) {
  // With TouchSeen set to -1, even a large mouse move with a press leaves the mode off.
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
  // The device sits in slot 1 behind a null slot 0, and the count is 2, so the null slot must be
  // skipped.
  Game.Joysticks = {nullptr, Stick};
  Game.JoystickCount = 2;
  std::string Actions;
  // Each of the actions 1 to 7 that the game reports adds its digit, so "34" means actions 3 and 4
  // only.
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
  // The axes must pass 16384 in magnitude: axis 1 gives 1 below it and axis 3 gives 2 above it,
  // axis 0 gives 3 below and axis 2 gives 4 above. Buttons 11 to 14 give actions 1 to 4, buttons 6
  // and 2 give 5, buttons 4 and 3 give 6, buttons 0 and 1 give 7, and buttons 5, 7 and 8 give
  // nothing.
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
  // Axis 0 gives 1 or 2 and axis 1 gives 3 or 4. Hat values 1, 2, 3, 7 and 9 map as listed, and
  // hat 5 gives nothing.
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
    // A deferral runs nothing at once. The next Update runs it exactly once, and a later Update
    // does not run it again.
    Game.DeferFree([&] { Freed++; });
    EXPECT_EQ(0, Freed);
    Game.Update(1.0 / 60.0);
    EXPECT_EQ(1, Freed);
    Game.Update(1.0 / 60.0);
    EXPECT_EQ(1, Freed);
    Game.DeferFree([&] { Freed += 10; });
    // Unload runs a pending deferral, which brings the count to 11.
    Game.Unload();
    EXPECT_EQ(11, Freed);
    // A deferral made after Unload still runs when the game object is destroyed, bringing the
    // total to 111.
    Game.DeferFree([&] { Freed += 100; });
  }
  EXPECT_EQ(111, Freed);
}

}  // namespace
