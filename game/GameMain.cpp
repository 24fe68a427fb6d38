#include "game/GameMain.h"

#include "framework/BrixBackendSDL.h"
#include "framework/OpenGLBinding.h"

TGameMain* GameMainInstance = nullptr;

namespace {

// The first screen of the run until the start splash exists: it clears the
// window to black every frame.
class TScreenBlank : public TScreen {
public:
  TScreenBlank() : TScreen(true) {}
  void Draw(double) override {
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }
};

}  // namespace

TGameMain::TGameMain() { GameMainInstance = this; }

TGameMain::~TGameMain() {
  GameMainInstance = nullptr;
  Preferences.reset();
}

void TGameMain::EnsurePreferences() {
  if (!Preferences && Application) Preferences = Application->CreatePreferences("configuration");
}

void TGameMain::LoadConfiguration() {
  const TGameConfig Defaults;
  if (!Preferences) {
    Config = Defaults;
    return;
  }
  TPreferences& P = *Preferences;
  Config.ScreenWidth = P.GetInteger("screenwidth", Defaults.ScreenWidth);
  Config.ScreenHeight = P.GetInteger("screenheight", Defaults.ScreenHeight);
  Config.ScreenBitsPerRate = P.GetInteger("screenbitsperrate", Defaults.ScreenBitsPerRate);
  Config.ScreenRefreshRate = P.GetInteger("screenrefreshrate", Defaults.ScreenRefreshRate);
  Config.ScreenFullScreen = P.GetBoolean("screenfullscreen", Defaults.ScreenFullScreen);
  Config.ScreenVSync = P.GetBoolean("screenvsync", Defaults.ScreenVSync);
  Config.SoundEffectsVolume = P.GetFloat("soundeffectsvolume", Defaults.SoundEffectsVolume);
  Config.SoundMusicVolume = P.GetFloat("soundmusicvolume", Defaults.SoundMusicVolume);
  Config.PlayerName = P.GetString("playername", Defaults.PlayerName);
  Config.ControlsType = P.GetInteger("controlstype", Defaults.ControlsType);
}

void TGameMain::SaveConfiguration() {
  if (!Preferences) return;
  TPreferences& P = *Preferences;
  P.SetInteger("screenwidth", Config.ScreenWidth);
  P.SetInteger("screenheight", Config.ScreenHeight);
  P.SetInteger("screenbitsperrate", Config.ScreenBitsPerRate);
  P.SetInteger("screenrefreshrate", Config.ScreenRefreshRate);
  P.SetBoolean("screenfullscreen", Config.ScreenFullScreen);
  P.SetBoolean("screenvsync", Config.ScreenVSync);
  P.SetFloat("soundeffectsvolume", Config.SoundEffectsVolume);
  P.SetFloat("soundmusicvolume", Config.SoundMusicVolume);
  P.SetString("playername", Config.PlayerName);
  P.SetInteger("controlstype", Config.ControlsType);
  P.Flush();
}

void TGameMain::Configure(TSDLApplicationConfiguration& Configuration) {
  EnsurePreferences();
  LoadConfiguration();
  if (Config.ScreenFullScreen) {
    Configuration.Width = Config.ScreenWidth;
    Configuration.Height = Config.ScreenHeight;
    Configuration.Fullscreen = true;
  } else {
    Configuration.Width = 1280;
    Configuration.Height = 720;
    Configuration.Fullscreen = false;
  }
  Configuration.VSync = Config.ScreenVSync;
}

void TGameMain::Load() {
  TGame::Load();
  EnsurePreferences();
  LoadConfiguration();
  SetScreen(new TScreenBlank());
}

void TGameMain::Unload() {
  SaveConfiguration();
  TGame::Unload();
}

void TGameMain::Pause() {}

void TGameMain::Resume() {}
