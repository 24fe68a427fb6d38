/*
 * Plays the start splash from one clock: three images in four-second slots, each fading in over
 * its first second and out over its last, after which the doors close and the main menu follows.
 * Update skips empty slots, turns skip keys into clock jumps, derives the image and its opacity,
 * and runs the door fade. Draw paints and advances the clock. Show resets the state.
 */
#include "game/screens/ScreenStartSplash.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>

#include "framework/BrixStream.h"
#include "game/GameMain.h"
#include "game/screens/ScreenLoadingGate.h"
#include "game/screens/ScreenMainMenu.h"
#include "graphics/BrixSpriteAtlas.h"
#include "graphics/BrixSpriteBatch.h"

namespace {

constexpr double ImageSeconds = 4.0;

bool KeyDown(int32_t Key) { return Input && Input->IsKeyDown(Key); }
bool PadAction(int32_t Action) { return GameMainInstance && GameMainInstance->IsJoystickAction(Action); }

// Phase is the fraction of the slot gone and IndexAt the slot: 9 s gives 0.25 and 2, and from 12 s
// the slot is 3, past the last image.
double Phase(double Time) { return Time / ImageSeconds - std::floor(Time / ImageSeconds); }
int32_t IndexAt(double Time) { return int32_t(std::trunc(Time / ImageSeconds)); }

}  // namespace

TScreen* CreateScreenStartSplash() { return new TScreenStartSplash(); }

TScreenStartSplash::TScreenStartSplash()
    : PageBatch(std::make_unique<TSpriteBatch>(1280, 720)), PageAtlas(std::make_unique<TSpriteAtlas>()) {
  const char* const Files[3] = {"startsplash_0.png", "startsplash_1.png", "startsplash_2.png"};
  for (int32_t I = 0; I < 3; ++I) {
    try {
      SplashSprites[I] = GameLoadSprite(*PageAtlas, Files[I], "StartSplash_bg");
    } catch (const std::exception& Error) {
      if (Application) Application->LogError("Game", std::string(Error.what()) + "; the splash skips it");
    }
  }
  ResetState();
}

TScreenStartSplash::~TScreenStartSplash() = default;

void TScreenStartSplash::ResetState() {
  Time = 0.0;
  FadeTime = 1.0;
  FadeValue = 1.0;
  ImageAlpha = 0.0;
  ImageIndex = 0;
  SkipKeyState = 0;
  FirstFrame = true;
}

void TScreenStartSplash::SkipMissingImages() {
  // Moves the clock to the next slot's start while the current slot has no image. With image 1
  // missing, 4.3 s becomes 8 s; with none, the clock reaches 12 s and the doors close.
  for (int32_t Index = IndexAt(Time); Index >= 0 && Index <= 2 && !SplashSprites[Index]; Index = IndexAt(Time))
    Time = double(Index + 1) * ImageSeconds;
}

void TScreenStartSplash::Show() {
  TScreenBorderBase::Show();
  if (GameMainInstance) GameMainInstance->RequestConfiguredDisplay();
  PageBatch->Upload();
  PageAtlas->Upload();
  ResetState();
  if (GameMainInstance) GameMainInstance->PointerMode = 0;
}

void TScreenStartSplash::Hide() {
  PageAtlas->Unload();
  PageBatch->Unload();
  TScreenBorderBase::Hide();  // frees this screen
}

void TScreenStartSplash::Update(double DeltaTime) {
  TScreenBorderBase::Update(DeltaTime);
  if (GameMainInstance) GameMainInstance->UpdateInputMode(DeltaTime);
  if (Input) Input->SetCursorCatched(true);
  SkipMissingImages();

  const bool SkipOne = KeyDown(KEYCODE_RETURN) || KeyDown(KEYCODE_SPACE) || PadAction(gjaConfirm);
  if (SkipOne) {
    // A held key skips once: 1 marks a fresh press, the branch below sets 2, and only a release
    // resets it to 0.
    if (SkipKeyState == 0) SkipKeyState = 1;
  } else {
    SkipKeyState = 0;
  }
  const bool SkipAll = KeyDown(KEYCODE_ESCAPE) || KeyDown(KEYCODE_BACK) || KeyDown(KEYCODE_BACKSPACE) || PadAction(gjaBack) ||
                       PadAction(gjaExit);
  if (SkipAll) {
    if (Time < 8.75) {
      ImageIndex = 2;
      // To the last image's fade-out, at the opacity shown now.
      const double P = Phase(Time);
      // In a fade-in at phase P the clock goes to 12 - 4P, whose fade-out opacity is the same 4P:
      // 0.5 s (opacity 0.5) becomes 11.5 s. From 8.75 s on, these keys change nothing.
      Time = P >= 0.25 ? 2 * ImageSeconds + 3.0 : ImageSeconds - ImageSeconds * P + 2 * ImageSeconds;
    }
  } else if ((Input && Input->IsJustTouched()) || SkipKeyState == 1) {
    if (SkipKeyState == 1) SkipKeyState = 2;
    const double P = Phase(Time);
    if (P < 0.75) {
      ImageIndex = IndexAt(Time);
      // The same within the current slot: 4.5 s (slot 1, phase 0.125) becomes 7.5 s, phase 0.875,
      // still opacity 0.5. A fade-out already under way is left alone.
      Time = P >= 0.25 ? ImageIndex * ImageSeconds + 3.0 : ImageSeconds - ImageSeconds * P + ImageIndex * ImageSeconds;
    }
  } else {
    ImageIndex = IndexAt(Time);
  }

  if (ImageIndex > 2) {
    ImageAlpha = 0.0;
  } else {
    const double P = Phase(Time);
    ImageAlpha = P < 0.25 ? 4.0 * P : (P > 0.75 ? 1.0 - 4.0 * (P - 0.75) : 1.0);
  }
  // Eases the opacity while keeping 0 and 1: 0.5 becomes (1 - 0.25)² = 0.5625.
  ImageAlpha = std::pow(1.0 - (1.0 - ImageAlpha) * (1.0 - ImageAlpha), 2.0);

  const bool WasFirstFrame = FirstFrame;
  if (FirstFrame) {
    FirstFrame = false;
  } else if (ImageIndex > 2) {
    if (FadeTime > 0.0) {
      // Computed before the step, so it lags FadeTime by one update: FadeTime 0.5 gives 0.0625.
      FadeValue = std::pow(FadeTime, 4.0);
      FadeTime -= DeltaTime;
      // Reaching 0 exactly ends the fade too (an update of 1 s, the longest
      // the main loop passes, from full brightness), or it would never end.
      if (FadeTime <= 0.0) {
        FadeTime = 0.0;
        FadeValue = 0.0;
        ScreenChangeTo(CreateScreenMainMenu, false);
      }
    }
  } else if (FadeTime < 1.0) {
    FadeValue = 1.0 - std::pow(1.0 - FadeTime, 4.0);
    FadeTime += DeltaTime;
    if (FadeTime >= 1.0) {
      FadeTime = 1.0;
      FadeValue = 1.0;
    }
  }
  // Clamped only after the door step, which must see index 3; Draw clamps again itself.
  if (!WasFirstFrame) ImageIndex = std::clamp(ImageIndex, 0, 2);
  if (GameMainInstance) GameMainInstance->PointerMode = 0;
}

void TScreenStartSplash::Draw(double DeltaTime) {
  TScreenBorderBase::Draw(DeltaTime);
  SetPageViewport();
  const int32_t Index = std::clamp(ImageIndex, 0, 2);
  PageBatch->BeginDraw();
  PageBatch->SetBlending(true, false);
  if (SplashSprites[Index])
    PageBatch->DrawSpriteColored(SplashSprites[Index], 0, 0, TSpriteBatchColor{1, 1, 1, float(ImageAlpha)});
  if (std::fabs(1.0 - FadeValue) > 1e-8 && GameMainInstance) {
    // The doors close over the last image.
    TGameMain* Game = GameMainInstance;
    // At fade F the black cover has opacity (1 - F)², the left door is F of its width off the left
    // edge and the right door is (1 - F) of its width in. At 0.5 the cover is 0.25 and both doors
    // are half in.
    const float F = float(FadeValue), W = float(PageBatch->Width), H = float(PageBatch->Height);
    if (const TSprite* Black = Game->BlackSprite)
      PageBatch->DrawSpriteRectAlpha(Black, 0, 0, float(Black->Width), float(Black->Height), 0, 0, W, H,
                                     (1.0f - F) * (1.0f - F));
    if (const TSprite* Left = Game->OpenCloseLeftSprite) PageBatch->DrawSprite(Left, -float(Left->Width) * F, 0);
    if (const TSprite* Right = Game->OpenCloseRightSprite)
      PageBatch->DrawSprite(Right, W - (1.0f - F) * float(Right->Width), 0);
  }
  PageBatch->EndDraw();
  Time += DeltaTime;
}
