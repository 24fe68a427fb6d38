/*
 * Implements the game object: settings kept in the "configuration" preferences with every value
 * range-checked on read, the shared menu assets, and the menu-input helpers. Configure reads the
 * settings to size the window, and Load reads them again. Load then sets the mixer volumes and
 * loads the menu sounds, the sprite atlas, the font and the joysticks, and builds the first screen
 * last. Unload and the destructor free the same assets. Work handed to DeferFree from any thread
 * runs at the start of the next Update, in Unload and in the destructor.
 */
#include "game/GameMain.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "audio/BrixAudio.h"
#include "framework/BrixBackendSDL.h"
#include "framework/BrixStream.h"
#include "framework/Exception.h"
#include "framework/UTF8Utils.h"
#include "graphics/BrixFontTTF.h"
#include "graphics/BrixSpriteAtlas.h"

// Set by the TGameMain constructor and cleared by its destructor. Code elsewhere, such as the
// ship's input reader, reads settings and joysticks through it and must handle null.
TGameMain* GameMainInstance = nullptr;

namespace {

// Axis deflection that counts as a pressed direction (signed 16-bit axes).
constexpr int32_t AxisThreshold = 16384;

// Null when there is no asset service; every caller treats a null result as a missing file.
std::unique_ptr<TStream> OpenAsset(const std::string& Name) {
  return Assets ? Assets->GetAssetStream(Name) : nullptr;
}

// The eight shared sprites in the order they are added to the atlas.
struct TSharedSprite {
  const char* File;
  const char* Name;
  // Pointer to the TGameMain member that receives the loaded sprite, so Load fills all eight
  // fields in one loop.
  TSprite* TGameMain::*Field;
};
constexpr TSharedSprite SharedSprites[] = {
    {"letterbox_x.png", "letterbox_x", &TGameMain::LetterboxXSprite},
    {"letterbox_y.png", "letterbox_y", &TGameMain::LetterboxYSprite},
    {"black.png", "black", &TGameMain::BlackSprite},
    {"openclose_left.png", "openclose_left", &TGameMain::OpenCloseLeftSprite},
    {"openclose_right.png", "openclose_right", &TGameMain::OpenCloseRightSprite},
    {"openclose_both.png", "openclose_both", &TGameMain::OpenCloseBothSprite},
    {"loading_circle.png", "loading_circle", &TGameMain::LoadingCircleSprite},
    {"mousecursor.png", "mousecursor", &TGameMain::MouseCursorSprite},
};

void LogMessage(const std::string& Message) {
  if (Application) Application->Log("Game", Message);
}

void LogError(const std::string& Message) {
  if (Application) Application->LogError("Game", Message);
}

}  // namespace

// The NaN test comes first because std::clamp only compares, and every comparison with NaN is
// false, so NaN would pass through unchanged. Infinities are clamped: +inf gives 1.0 and -inf
// gives 0.0.
double ClampVolume(double Volume, double Default) {
  if (std::isnan(Volume)) return Default;
  return std::clamp(Volume, 0.0, 1.0);
}

bool GamePlayerNameValid(const std::string& Name) {
  // A code point takes at most four UTF-8 bytes, so a string over 4 × 24 = 96 bytes cannot hold 24
  // or fewer characters and is refused before any decoding.
  if (Name.empty() || Name.size() > 4 * GameMaxPlayerNameLength || !UTF8Validate(Name)) return false;
  size_t Count = 0;
  int32_t Position = 1;
  while (Position <= int32_t(Name.size())) {
    const uint32_t CodePoint = UTF8CodePointAt(Name, Position);
    // Refuses C0 controls (below 0x20), DEL (0x7f) and C1 controls (0x80 to 0x9f).
    if (CodePoint < 0x20 || (CodePoint >= 0x7f && CodePoint < 0xa0)) return false;
    // Counting inside the loop stops at the 25th character without decoding the rest.
    if (++Count > GameMaxPlayerNameLength) return false;
  }
  return true;
}

bool GameDisplayCanShow(const TGraphicsDisplayMode& Mode, const TGraphicsDisplayModes& Modes) {
  if (Modes.empty()) return true;
  // Only width and height are compared: a request for 1920x1080 matches a listed 1920x1080 mode at
  // any depth or rate.
  for (const TGraphicsDisplayMode& Shown : Modes)
    if (Shown.Width == Mode.Width && Shown.Height == Mode.Height) return true;
  return false;
}

TGraphicsDisplayMode GameConfiguredMode(const TGameConfig& Config) {
  TGraphicsDisplayMode Mode;
  Mode.Width = Config.ScreenWidth;
  Mode.Height = Config.ScreenHeight;
  Mode.BitsPerPixel = Config.ScreenBitsPerRate;
  Mode.RefreshRate = Config.ScreenRefreshRate;
  return Mode;
}

TSprite* GameLoadSprite(TSpriteAtlas& Atlas, const std::string& File, const std::string& Name) {
  std::unique_ptr<TStream> Stream = OpenAsset(File);
  // A missing file and a decode failure both become an Exception whose message starts with the
  // quoted file name, which Load logs as it is.
  if (!Stream) throw Exception("\"" + File + "\": file not found");
  try {
    // release() gives up the unique_ptr's hold, so this function no longer frees the stream
    // whether or not the call succeeds.
    return Atlas.LoadSpriteFromStream(Name, Stream.release(), true);
  } catch (const std::exception& Error) {
    throw Exception("\"" + File + "\": " + Error.what());
  }
}

void GameLogDamagedSound(const std::string& File) {
  LogError("\"" + File + "\" is missing or cannot be decoded; the game goes on without it");
}

TGameMain::TGameMain() { GameMainInstance = this; }

// Pending deferred frees run before the joysticks and shared assets are freed. The preferences are
// dropped last and are not saved here, unlike in Unload.
TGameMain::~TGameMain() {
  GameMainInstance = nullptr;
  FreeDeferred();
  FreeJoysticks();
  FreeAssets();
  Preferences.reset();
}

void TGameMain::EnsurePreferences() {
  // Creates the store once. Without an application it stays null, so LoadConfiguration uses the
  // defaults and SaveConfiguration writes nothing.
  if (!Preferences && Application) Preferences = Application->CreatePreferences("configuration");
}

namespace {

// An integer setting within [Min, Max], else Default. Read as 64 bits, so a
// value past the 32-bit range is refused rather than cut to its low bits.
int32_t ReadRanged(TPreferences& P, const char* Key, int32_t Default, int64_t Min, int64_t Max) {
  const int64_t Value = P.GetInt64(Key, Default);
  // Example: a saved screenwidth of 70000 exceeds MaxScreenWidth 16384 and reads as 1280.
  return Value >= Min && Value <= Max ? int32_t(Value) : Default;
}

// A Boolean setting saved as 0 or 1, else Default.
bool ReadFlag(TPreferences& P, const char* Key, bool Default) {
  const int64_t Value = P.GetInt64(Key, Default ? 1 : 0);
  // A saved 2 or -1 is neither 0 nor 1, so it reads as Default.
  return Value == 0 || Value == 1 ? Value == 1 : Default;
}

// A volume within 0..1 (no NaN, no infinity), else Default.
double ReadVolume(TPreferences& P, const char* Key, double Default) {
  const double Value = P.GetFloat(Key, Default);
  return Value >= TGameConfigRanges::MinVolume && Value <= TGameConfigRanges::MaxVolume ? Value : Default;
}

}  // namespace

void TGameMain::LoadConfiguration() {
  namespace R = TGameConfigRanges;
  const TGameConfig Defaults;
  if (!Preferences) {
    Config = Defaults;
    return;
  }
  TPreferences& P = *Preferences;
  Config.ScreenWidth = ReadRanged(P, "screenwidth", Defaults.ScreenWidth, R::MinScreenWidth, R::MaxScreenWidth);
  Config.ScreenHeight = ReadRanged(P, "screenheight", Defaults.ScreenHeight, R::MinScreenHeight, R::MaxScreenHeight);
  Config.ScreenBitsPerRate =
      ReadRanged(P, "screenbitsperrate", Defaults.ScreenBitsPerRate, R::MinBitsPerPixel, R::MaxBitsPerPixel);
  Config.ScreenRefreshRate =
      ReadRanged(P, "screenrefreshrate", Defaults.ScreenRefreshRate, R::MinRefreshRate, R::MaxRefreshRate);
  Config.ScreenFullScreen = ReadFlag(P, "screenfullscreen", Defaults.ScreenFullScreen);
  Config.ScreenVSync = ReadFlag(P, "screenvsync", Defaults.ScreenVSync);
  Config.SoundEffectsVolume = ReadVolume(P, "soundeffectsvolume", Defaults.SoundEffectsVolume);
  Config.SoundMusicVolume = ReadVolume(P, "soundmusicvolume", Defaults.SoundMusicVolume);
  Config.PlayerName = P.GetString("playername", Defaults.PlayerName);
  // A name that is empty, too long or holds control characters is replaced whole by the default
  // name, not trimmed.
  if (!GamePlayerNameValid(Config.PlayerName)) Config.PlayerName = Defaults.PlayerName;
  // The range is 0..4 (gctKeyboard to gctJoystick); a saved 7 reads as the keyboard.
  Config.ControlsType = ReadRanged(P, "controlstype", Defaults.ControlsType, gctKeyboard, gctJoystick);
}

void TGameMain::SaveConfiguration() {
  // Writes Config as it stands, so a setting that was out of range on load is saved back as its
  // default.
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
  // Settings are read here because the size and full-screen flag of the application configuration
  // come from them.
  EnsurePreferences();
  LoadConfiguration();
  if (Config.ScreenFullScreen) {
    Configuration.Width = Config.ScreenWidth;
    Configuration.Height = Config.ScreenHeight;
    Configuration.Fullscreen = true;
  } else {
    // Windowed play always opens at 1280x720; the saved width and height apply only to full
    // screen.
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
  if (Audio) {
    // Config is read in range; a value set in code is kept in range at the mixer.
    const TGameConfig Defaults;
    // ClampVolume also turns a NaN set in code into the default before the value is narrowed to
    // float for the mixer.
    Audio->SetSampleVolume(static_cast<float>(ClampVolume(Config.SoundEffectsVolume, Defaults.SoundEffectsVolume)));
    Audio->SetMusicVolume(static_cast<float>(ClampVolume(Config.SoundMusicVolume, Defaults.SoundMusicVolume)));
    // Both loaders answer null for a missing or unreadable file: the menus
    // then run without music or select sound.
    MenuMusic = Audio->SoundOGGs->Load("musicmenu", OpenAsset("musicmenu.ogg"));
    if (!MenuMusic) ReportDamagedSound("musicmenu.ogg");
    SelectSound = Audio->SoundSamples->Load("menu_select", OpenAsset("menu_select.ogg"), 3, 0);
    if (!SelectSound) ReportDamagedSound("menu_select.ogg");
  }
  RaceMusic = nullptr;

  // All eight images are added first and uploaded together once, since GameLoadSprite makes no GL
  // call.
  SpriteAtlas = std::make_unique<TSpriteAtlas>();
  for (const TSharedSprite& Shared : SharedSprites) {
    try {
      // On failure the field keeps its earlier value, which is null both after construction and
      // after FreeAssets.
      this->*Shared.Field = GameLoadSprite(*SpriteAtlas, Shared.File, Shared.Name);
    } catch (const Exception& Error) {
      // Bars, doors, loading circle and cursor are drawn only when present:
      // the pages go on without them.
      LogError(Error.what());
    }
  }
  SpriteAtlas->Upload();

  try {
    std::unique_ptr<TStream> FontStream = OpenAsset("font1.ttf");
    if (!FontStream) throw Exception("file not found");
    Font = std::make_unique<TFontTTF>(FontStream.release(), true, 1.0, 96, false, 3, 1, 0x409, 0);
    Font->Hinting = false;
    Font->PixelSnapping = false;
  } catch (const std::exception& Error) {
    // Every text of the game goes through this font: without it no page can
    // be read, so the program ends (after this start-up step).
    Font.reset();
    // Font is reset first, so it is null after a failure whichever step threw.
    if (Application) Application->Fail(std::string("\"font1.ttf\": ") + Error.what());
  }

  // The wake threshold (5) is far above the move threshold (0.0625). Only a clear movement enters
  // pointer mode, while any small movement keeps it.
  PointerMode = 0;
  PointerModeTime = 0.0;
  PointerMoveThreshold = 0.0625;
  PointerWakeThreshold = 5.0;
  PointerHoldTime = 3.0;
  TouchSeen = 0;

  // Freed first so that a repeated Load does not leave the earlier devices open. A negative count
  // from the input service becomes 0.
  FreeJoysticks();
  JoystickCount = Input ? std::max(Input->GetJoystickCount(), 0) : 0;
  Joysticks.assign(static_cast<size_t>(JoystickCount), nullptr);
  // An entry stays null when GetJoystick returns null; IsJoystickAction skips such entries.
  for (int32_t Index = 0; Index < JoystickCount; Index++) Joysticks[static_cast<size_t>(Index)] = Input->GetJoystick(Index);

  // The first screen is built last, after every shared asset is in place.
  if (CreateFirstScreen) SetScreen(CreateFirstScreen());
}

void TGameMain::RequestConfiguredDisplay() {
  // Windowed play asks for nothing here, since Configure already set the 1280x720 window.
  if (!Config.ScreenFullScreen || !Graphics) return;
  const TGraphicsDisplayMode Mode = GameConfiguredMode(Config);
  TGraphicsDisplayModes Modes;
  Graphics->GetDisplayModes(Modes);
  if (GameDisplayCanShow(Mode, Modes)) {
    Graphics->RequestDisplayMode(Mode);
    return;
  }
  LogMessage("The display cannot show " + std::to_string(Mode.Width) + "x" + std::to_string(Mode.Height) +
             "; a 1280x720 window instead");
  Graphics->RequestWindowMode(1280, 720, false);
}

void TGameMain::ReportDamagedSound(const std::string& File) {
  {
    std::lock_guard<std::mutex> Guard(ReportedLock);
    // insert reports false for a file already in the set, so a repeat returns without logging.
    if (!ReportedSounds.insert(File).second) return;
  }
  // Logging happens after the lock is released, so a slow log does not block other threads
  // reporting sounds.
  GameLogDamagedSound(File);
}

void TGameMain::FreeJoysticks() {
  // A joystick's destructor unlinks it from the input service.
  for (TJoystick* Joystick : Joysticks) delete Joystick;
  Joysticks.clear();
  JoystickCount = 0;
}

void TGameMain::FreeAssets() {
  // The atlas owns the sprites, so the eight pointers are cleared right after it goes, leaving
  // none that point into freed memory.
  SpriteAtlas.reset();
  LetterboxXSprite = LetterboxYSprite = BlackSprite = nullptr;
  OpenCloseLeftSprite = OpenCloseRightSprite = OpenCloseBothSprite = nullptr;
  LoadingCircleSprite = MouseCursorSprite = nullptr;
  // The mixing thread reads the two tracks and the sample only inside its
  // pass, under the mixer lock.
  if (Audio) {
    std::lock_guard<std::recursive_mutex> Guard(Audio->CriticalSection);
    delete RaceMusic;
    RaceMusic = nullptr;
    if (SelectSound) SelectSound->Release();
    SelectSound = nullptr;
    delete MenuMusic;
    MenuMusic = nullptr;
  } else {
    RaceMusic = nullptr;
    SelectSound = nullptr;
    MenuMusic = nullptr;
  }
  Font.reset();
}

void TGameMain::Unload() {
  // Settings are saved first, while Config still holds this session's values.
  SaveConfiguration();
  FreeJoysticks();
  FreeAssets();
  TGame::Unload();
  // The screens just hidden may have handed objects over for freeing.
  FreeDeferred();
}

void TGameMain::Update(double DeltaTime) {
  // Pending frees run before the framework update, so objects handed over during the last frame
  // are gone before the screens update again.
  FreeDeferred();
  TGame::Update(DeltaTime);
}

void TGameMain::Pause() {
  // The objects themselves are kept, so Resume can upload them again.
  if (SpriteAtlas) SpriteAtlas->Unload();
  if (Font) Font->Unload();
}

void TGameMain::Resume() {
  if (SpriteAtlas) SpriteAtlas->Upload();
  if (Font) Font->Upload();
  PointerMode = 0;
}

void TGameMain::DeferFree(std::function<void()> Free) {
  std::lock_guard<std::mutex> Guard(DeferredLock);
  Deferred.push_back(std::move(Free));
}

void TGameMain::FreeDeferred() {
  std::vector<std::function<void()>> Pending;
  {
    std::lock_guard<std::mutex> Guard(DeferredLock);
    // Swapping under the lock and running outside it lets a free call DeferFree without deadlock.
    // Anything it adds waits for the next call.
    Pending.swap(Deferred);
  }
  for (std::function<void()>& Free : Pending)
    if (Free) Free();
}

int32_t TGameMain::FindActivePointer(double Threshold) {
  if (!Input) return -1;
  // A negative maximum becomes 0, so pointer 0 is still checked.
  const int32_t MaxPointer = std::max(Input->GetMaxPointer(), 0);
  for (int32_t Pointer = 0; Pointer <= MaxPointer; Pointer++) {
    if (Pointer == 0 && TouchSeen != 0) continue;
    // Movement is the larger of the absolute x and y deltas: a delta of (0.1, -3) gives 3.
    const double Movement = std::max(std::fabs(static_cast<double>(Input->GetPointerDeltaX(Pointer))),
                                     std::fabs(static_cast<double>(Input->GetPointerDeltaY(Pointer))));
    if (Input->IsPointerDown(Pointer) || Movement > Threshold) return Pointer;
  }
  return -1;
}

void TGameMain::UpdateInputMode(double DeltaTime) {
  // A PointerMode of -1 is pointer mode. PointerModeTime counts the hold down while no pointer is
  // active.
  if (PointerMode != 0) {
    const int32_t Active = FindActivePointer(PointerMoveThreshold);
    if (Active >= 0) {
      // A finger ends pointer mode at once; the mouse keeps it alive.
      PointerMode = Active == 0 ? -1 : 0;
      PointerModeTime = PointerHoldTime;
    } else if (PointerModeTime > 0.0) {
      PointerModeTime -= DeltaTime;
      if (PointerModeTime <= 0.0) PointerMode = 0;
    } else {
      PointerMode = 0;
    }
  } else {
    // Entering needs the larger wake threshold. An active pointer above index 0 leaves PointerMode
    // at 0.
    const int32_t Active = FindActivePointer(PointerWakeThreshold);
    if (Active >= 0) {
      PointerMode = Active == 0 ? -1 : 0;
      PointerModeTime = PointerHoldTime;
    }
  }
}

namespace {

bool ControllerAction(TJoystick& Pad, int32_t Action) {
  auto Button = [&](int32_t Index) { return Pad.GetControllerButton(Index); };
  auto Axis = [&](int32_t Index) { return Pad.GetControllerAxis(Index); };
  switch (Action) {
    // Each direction accepts one button, or either of two axes pushed past half deflection.
    case gjaUp: return Button(11) || Axis(1) < -AxisThreshold || Axis(3) < -AxisThreshold;
    case gjaDown: return Button(12) || Axis(1) > AxisThreshold || Axis(3) > AxisThreshold;
    case gjaLeft: return Button(13) || Axis(0) < -AxisThreshold || Axis(2) < -AxisThreshold;
    case gjaRight: return Button(14) || Axis(0) > AxisThreshold || Axis(2) > AxisThreshold;
    case gjaConfirm: return Button(6) || Button(2);
    case gjaBack: return Button(4) || Button(3);
    case gjaExit: return Button(0) || Button(1);
    default: return false;
  }
}

bool PlainJoystickAction(TJoystick& Stick, int32_t Action) {
  const bool HasHat = Stick.GetHatCount() > 0;
  const int32_t Hat = HasHat ? Stick.GetHat(0) : 0;
  const int32_t Axes = Stick.GetAxisCount();
  // Hat values are read as a 3 x 3 grid numbered 1 to 9 by rows: 1 to 3 is the top row and 1, 4, 7
  // the left column. A corner such as 1 therefore counts as both up and left.
  auto HatIs = [&](int32_t A, int32_t B, int32_t C) { return HasHat && (Hat == A || Hat == B || Hat == C); };
  switch (Action) {
    // Axis 0 is read as vertical here and axis 1 as horizontal; each is read only when the stick
    // reports it.
    case gjaUp: return HatIs(1, 2, 3) || (Axes >= 1 && Stick.GetAxis(0) < -AxisThreshold);
    case gjaDown: return HatIs(7, 8, 9) || (Axes >= 1 && Stick.GetAxis(0) > AxisThreshold);
    case gjaLeft: return HatIs(1, 4, 7) || (Axes >= 2 && Stick.GetAxis(1) < -AxisThreshold);
    case gjaRight: return HatIs(3, 6, 9) || (Axes >= 2 && Stick.GetAxis(1) > AxisThreshold);
    case gjaConfirm:
    case gjaBack:
    case gjaExit: {
      // Buttons in groups of three; buttons past the last whole group never count.
      const int32_t Offset = Action - gjaConfirm;
      const int32_t Groups = std::max(Stick.GetButtonCount(), 0) / 3;
      for (int32_t Group = 0; Group < Groups; Group++)
        if (Stick.GetButton(Group * 3 + Offset)) return true;
      return false;
    }
    default: return false;
  }
}

}  // namespace

bool TGameMain::IsJoystickAction(int32_t Action) {
  // One device pressing the action is enough. Game controllers use their mapped buttons and axes;
  // other devices use the hat, axis and button-group rules.
  for (TJoystick* Joystick : Joysticks) {
    if (!Joystick) continue;
    const bool Pressed =
        Joystick->IsGameController() ? ControllerAction(*Joystick, Action) : PlainJoystickAction(*Joystick, Action);
    if (Pressed) return true;
  }
  return false;
}
