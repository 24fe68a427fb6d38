#pragma once
// The program's game object: the player's settings and their storage in the
// preferences object "configuration", and the first screen of the run.
#include "framework/Brix.h"

#include <memory>
#include <string>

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
  int32_t ControlsType = 0;
};

class TGameMain : public TGame {
public:
  TGameMain();
  ~TGameMain() override;

  void Configure(TSDLApplicationConfiguration& Configuration) override;
  void Load() override;
  void Unload() override;
  // Neither calls the framework's operation: the current screen gets no
  // Pause or Resume from the main loop.
  void Pause() override;
  void Resume() override;

  void LoadConfiguration();
  void SaveConfiguration();

  TGameConfig Config;
  std::unique_ptr<TPreferences> Preferences;

private:
  void EnsurePreferences();
};

extern TGameMain* GameMainInstance;
