/*
 * Runs the level-choice menu page. HitTest maps a pointer to items 0 to 3 for the pictures and to
 * 4 and 5 for the bottom buttons, and LeaveFor maps leaving items to their next screens.
 * UpdateAudio ties the menu music to the page fade once a level is chosen, and DrawContent slides
 * the pictures in.
 */
#include "game/screens/ScreenStartGameLevel.h"

#include <algorithm>

#include "audio/BrixAudioMusic.h"
#include "game/GameMain.h"
#include "game/screens/ScreenExitGame.h"
#include "game/screens/ScreenGame.h"
#include "game/screens/ScreenMainMenu.h"
#include "game/screens/ScreenMenuLayout.h"
#include "graphics/BrixSpriteAtlas.h"

namespace L = MenuLayout;

TScreen* CreateScreenStartGameLevel() { return new TScreenStartGameLevel(); }

TScreen* CreateScreenRace() {
  // The sleep follows the build, so it adds a full second to the build time rather than padding up
  // to one.
  TScreen* Race = new TScreenGame();
  // The gate stays at least a second, whatever the machine.
  BrixSleep(1000);
  return Race;
}

TScreenStartGameLevel::TScreenStartGameLevel() {
  BackgroundSprite = LoadSprite("generic_bg.png", "generic_bg");
  ButtonsSprite = LoadSprite("generic_bottom_buttons.png", "generic_bottom_buttons");
  LevelSprites[0] = LoadSprite("startgame_level_tutorial.png", "startgame_level_tutorial");
  LevelSprites[1] = LoadSprite("startgame_level_beginner.png", "startgame_level_beginner");
  LevelSprites[2] = LoadSprite("startgame_level_medium.png", "startgame_level_medium");
  LevelSprites[3] = LoadSprite("startgame_level_hardcore.png", "startgame_level_hardcore");
  LockSprite = LoadSprite("startgame_level_lock.png", "startgame_level_lock");
  OptionSprite = LoadSprite("textoption_bg.png", "textoption_bg");
}

void TScreenStartGameLevel::HitTest(float X, float Y, int32_t& Hit) {
  if (Y >= L::LevelTop && Y < L::LevelBottom)
    for (int32_t Level = 0; Level < 4; ++Level)
      if (X >= L::LevelLeft[Level] && X < L::LevelRight[Level]) Hit = Level;
  // Checked last, so a button wins over a picture; a negative result leaves Hit unchanged.
  const int32_t Button = MenuBottomButtonsHit(X, Y, 4, 5);
  if (Button >= 0) Hit = Button;
}

void TScreenStartGameLevel::LeaveFor(int32_t Item) {
  switch (Item) {
    case 0: ScreenChangeTo(CreateScreenRace, true); break;
    case 4: ScreenChangeTo(CreateScreenMainMenu, false); break;
    case 5: ScreenChangeTo(CreateScreenExitGame, false); break;
    default: break;
  }
}

void TScreenStartGameLevel::UpdateAudio() {
  const int32_t Chosen = AudioChosenItem.load();
  const double Fade = AudioFadeTime.load();
  if (Chosen >= 0 && Chosen <= 3) {
    if (MenuMusic) {
      // Above 1e-5 the volume tracks the fade. Below it, a playing track is stopped and a stopped
      // one just takes the tiny volume.
      if (Fade >= 1e-5)
        MenuMusic->SetVolume(float(Fade));
      else if (MenuMusic->IsPlaying())
        MenuMusic->Stop();
      else
        MenuMusic->SetVolume(float(Fade));
    }
  } else {
    PlayMenuMusic();
    StopRaceMusic();
  }
  ServeSelectSound();
  TScreenBorderBase::UpdateAudio();
}

void TScreenStartGameLevel::DrawContent() {
  const double F = FadeValue;
  DrawTitle("Select level");
  // The pictures come in from the right one after another.
  const double Slide[4] = {F, std::max((F - 0.25) * 4.0 / 3.0, 0.0), std::max((F - 0.5) * 2.0, 0.0),
                           std::max((F - 0.75) * 4.0, 0.0)};
  // Picture n starts moving as F passes n/4, and all arrive at F = 1. At F = 0.5, Slide is {0.5,
  // 0.33, 0, 0}, putting pictures 0 and 1 at x = 640 and about 853 and the rest at 1280, off the
  // canvas. A highlight of 1 halves the opacity.
  for (int32_t Level = 0; Level < 4; ++Level) {
    const TSpriteBatchColor Color{1, 1, 1, float(1.0 - Highlights[size_t(Level)] / 2.0)};
    PageBatch->DrawSpriteColored(LevelSprites[Level], float((1.0 - Slide[Level]) * 1280.0), 0, Color);
  }
  // The first level is open; the lock marks the other three.
  for (int32_t Level = 1; Level < 4; ++Level) {
    const TSpriteBatchColor Color{1, 1, 1, float(1.0 - Highlights[size_t(Level)] / 2.0)};
    PageBatch->DrawSpriteColored(LockSprite, float((1.0 - Slide[Level]) * 1280.0 + L::LockX[Level]), float(L::LockY),
                                 Color);
  }
  DrawBottomButtons(ButtonsSprite);
}
