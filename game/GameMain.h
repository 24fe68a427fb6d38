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
// Volumes are 0..1 (clamped when read: a hand-edited value outside the range
// never reaches the mixer); pointer thresholds are in pixels per frame.
#include "framework/Brix.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class TAudioSoundOGG;
class TAudioSoundSample;
class TFontTTF;
class TSprite;
class TSpriteAtlas;

// Control schemes of TGameConfig::ControlsType; any other value leaves the
// player's ship without control.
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

// A volume as it may reach the mixer: within 0..1, and the default for a
// value that is not a number.
double ClampVolume(double Volume, double Default);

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

  void LoadConfiguration();
  void SaveConfiguration();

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
};

extern TGameMain* GameMainInstance;
