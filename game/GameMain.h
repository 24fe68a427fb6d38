#pragma once
// The program's game object: the framework game the main program hands to the
// application. It owns the player's settings and their storage in the
// preferences object "configuration", the assets every menu screen shares
// (menu music, select sound, the eight shared sprites and the font), the
// joysticks taken at load, and two services of the menu screens: the switch
// between pointer input and key or pad input, and the joystick menu actions.
//
// One instance exists; GameMainInstance points to it from its constructor to
// its destructor. Everything here runs on the main thread except that the
// mixing thread reads MenuMusic and RaceMusic from the screens' audio hooks,
// under the mixer lock: whoever replaces one of the two holds that lock.
//
// Settings are checked against their ranges (TGameConfigRanges) when read:
// a value outside its range, unreadable or too large for its type reads as
// its default, and that default is what the next save writes. Volumes are
// 0..1; pointer thresholds are in pixels per frame.
//
// Damaged files. A sound the game can run without (menu music, select sound,
// race music, countdown words, engine loop) that is missing or cannot be
// decoded is reported once per file (ReportDamagedSound) and left out. An
// image a page cannot be drawn without raises an Exception naming its file
// (GameLoadSprite); the loading gate then ends the program. Without the font
// no page can be read: Load ends the program (TApplication::Fail).
#include "framework/Brix.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class TAudioSoundOGG;
class TAudioSoundSample;
class TFontTTF;
class TSprite;
class TSpriteAtlas;

// Control schemes of TGameConfig::ControlsType; a saved value outside them
// reads as the keyboard.
enum : int32_t {
  gctKeyboard = 0,
  gctMouse = 1,
  gctAccelerometer = 2,
  gctTouchScreen = 3,
  gctJoystick = 4,
};

// Menu actions of TGameMain::IsJoystickAction.
enum : int32_t {
  gjaUp = 1,
  gjaDown = 2,
  gjaLeft = 3,
  gjaRight = 4,
  gjaConfirm = 5,
  gjaBack = 6,
  gjaExit = 7,
};

struct TGameConfig {
  int32_t ScreenWidth = 1280;
  int32_t ScreenHeight = 720;
  int32_t ScreenBitsPerRate = 32;
  int32_t ScreenRefreshRate = 60;
  bool ScreenFullScreen = true;
  bool ScreenVSync = true;
  double SoundEffectsVolume = 1.0;
  double SoundMusicVolume = 0.375;
  std::string PlayerName = "Unnamed";
  int32_t ControlsType = gctKeyboard;
};

// The ranges a saved setting must lie in (both ends included). The display
// mode's bounds take what any display reports (a refresh rate of 0 is a mode
// whose rate the display does not tell); whether the display can show the
// mode is checked when it is asked for (GameDisplayCanShow).
namespace TGameConfigRanges {
constexpr int64_t MinScreenWidth = 320, MaxScreenWidth = 16384;
constexpr int64_t MinScreenHeight = 200, MaxScreenHeight = 16384;
constexpr int64_t MinBitsPerPixel = 8, MaxBitsPerPixel = 32;
constexpr int64_t MinRefreshRate = 0, MaxRefreshRate = 1000;
constexpr double MinVolume = 0.0, MaxVolume = 1.0;
}  // namespace TGameConfigRanges

// The longest player name in characters (code points), as the on-screen
// keyboard types it.
constexpr size_t GameMaxPlayerNameLength = 24;

// A volume as it may reach the mixer: within 0..1, and the default for a
// value that is not a number.
double ClampVolume(double Volume, double Default);

// Whether Name is one the player could have typed: valid UTF-8, no control
// characters, 1 to GameMaxPlayerNameLength characters.
bool GamePlayerNameValid(const std::string& Name);

// Whether the display can show Mode: its width and height are among Modes
// (bits and refresh rate are matched as near as the display allows). An
// empty list means the display does not tell, and any mode is tried.
bool GameDisplayCanShow(const TGraphicsDisplayMode& Mode, const TGraphicsDisplayModes& Modes);

// The full-screen mode the settings name.
TGraphicsDisplayMode GameConfiguredMode(const TGameConfig& Config);

// Adds the image asset File to Atlas under Name (no GL call). Raises an
// Exception whose message names the file when it is missing or cannot be
// decoded.
TSprite* GameLoadSprite(TSpriteAtlas& Atlas, const std::string& File, const std::string& Name);

// Logs as the game's error that the sound File is missing or cannot be
// decoded and that the game goes on without it; every call logs.
// TGameMain::ReportDamagedSound keeps it to once per file.
void GameLogDamagedSound(const std::string& File);

class TGameMain : public TGame {
public:
  TGameMain();
  ~TGameMain() override;

  void Configure(TSDLApplicationConfiguration& Configuration) override;
  // GL context current: settings, volumes, shared assets, joysticks, then
  // the first screen.
  void Load() override;
  // Saves the settings, frees the joysticks and the shared assets (and any
  // screen object still waiting to be freed), then the framework's unload.
  void Unload() override;
  // Frees what screens handed over for freeing (see DeferFree), then the
  // framework's update.
  void Update(double DeltaTime) override;
  // Neither calls the framework's operation: the current screen gets no
  // Pause or Resume from the main loop. Pause unloads the shared atlas and
  // font, Resume uploads them again and ends pointer mode.
  void Pause() override;
  void Resume() override;

  // Reads the ten settings, each checked against its range (see above).
  void LoadConfiguration();
  void SaveConfiguration();

  // With ScreenFullScreen set, asks the graphics service for the configured
  // full-screen mode, or for the 1280 x 720 window when the display cannot
  // show that mode (GameDisplayCanShow); the saved mode is kept for a
  // display that can. Without it, asks for nothing.
  void RequestConfiguredDisplay();

  // Reports, once per file over the game object's life, that the sound File
  // is missing or cannot be decoded and that the game goes on without it.
  // Any thread (the race loads its sounds on the loading thread).
  void ReportDamagedSound(const std::string& File);

  // Called first in the update of every menu screen.
  void UpdateInputMode(double DeltaTime);
  // Whether the menu action (gjaUp .. gjaExit) is pressed on any joystick.
  bool IsJoystickAction(int32_t Action);

  // Takes an object to be freed at the start of the next update on the main
  // thread, outside the game's lock. A screen hidden under the game's lock
  // hands over what releases sounds (which takes the mixer lock), so the lock
  // order stays mixer, then game. Unload and the destructor free what is left.
  void DeferFree(std::function<void()> Free);
  // Runs (and forgets) every pending free now.
  void FreeDeferred();

  // The first screen's factory, called at the end of Load on the main
  // thread; the main program sets it. Without one the game starts with no
  // screen.
  std::function<TScreen*()> CreateFirstScreen;

  TAudioSoundOGG* MenuMusic = nullptr;
  TAudioSoundSample* SelectSound = nullptr;
  // Replaced by each race screen under the mixer lock (see above).
  TAudioSoundOGG* RaceMusic = nullptr;
  std::unique_ptr<TSpriteAtlas> SpriteAtlas;
  // Owned by SpriteAtlas; null when its image could not be loaded.
  TSprite* LetterboxXSprite = nullptr;
  TSprite* LetterboxYSprite = nullptr;
  TSprite* BlackSprite = nullptr;
  TSprite* OpenCloseLeftSprite = nullptr;
  TSprite* OpenCloseRightSprite = nullptr;
  TSprite* OpenCloseBothSprite = nullptr;
  TSprite* LoadingCircleSprite = nullptr;
  TSprite* MouseCursorSprite = nullptr;
  std::unique_ptr<TFontTTF> Font;
  TGameConfig Config;
  std::unique_ptr<TPreferences> Preferences;
  // 0 / -1: the mouse pointer is the active menu input.
  int32_t PointerMode = 0;
  double PointerModeTime = 0.0;
  double PointerMoveThreshold = 0.0625;
  double PointerWakeThreshold = 5.0;
  double PointerHoldTime = 3.0;
  // 0 / -1: a touch pointer has been seen; pointer 0 is ignored from then on.
  int32_t TouchSeen = 0;
  // Owned (a null entry for a device the input service could not open).
  std::vector<TJoystick*> Joysticks;
  int32_t JoystickCount = 0;

private:
  void EnsurePreferences();
  void FreeJoysticks();
  void FreeAssets();
  // The first pointer (0 .. max(GetMaxPointer, 0), pointer 0 skipped while
  // TouchSeen is set) that is down or moved more than Threshold this frame;
  // -1 for none.
  int32_t FindActivePointer(double Threshold);

  std::mutex DeferredLock;
  std::vector<std::function<void()>> Deferred;
  std::mutex ReportedLock;
  std::set<std::string> ReportedSounds;
};

extern TGameMain* GameMainInstance;
