/*
 * The Extras page shows only its title and the bottom buttons. Item 4 goes to the main menu and
 * item 5 to the exit confirmation, each through a loading gate that keeps the music.
 */
#include "game/screens/ScreenExtras.h"

#include "game/screens/ScreenExitGame.h"
#include "game/screens/ScreenMainMenu.h"

TScreen* CreateScreenExtras() { return new TScreenExtras(); }

TScreenExtras::TScreenExtras() {
  BackgroundSprite = LoadSprite("generic_bg.png", "generic_bg");
  ButtonsSprite = LoadSprite("generic_bottom_buttons.png", "generic_bottom_buttons");
  OptionSprite = LoadSprite("textoption_bg.png", "textoption_bg");
}

void TScreenExtras::UpdateAudio() {
  PlayMenuMusic();
  ServeSelectSound();
  TScreenBorderBase::UpdateAudio();
}

void TScreenExtras::HitTest(float X, float Y, int32_t& Hit) {
  // A negative result means neither button, and then Hit keeps any earlier value.
  const int32_t Button = MenuBottomButtonsHit(X, Y, 4, 5);
  if (Button >= 0) Hit = Button;
}

void TScreenExtras::LeaveFor(int32_t Item) {
  if (Item == 4) ScreenChangeTo(CreateScreenMainMenu, false);
  if (Item == 5) ScreenChangeTo(CreateScreenExitGame, false);
}

void TScreenExtras::DrawContent() {
  DrawTitle("Extras");
  DrawBottomButtons(ButtonsSprite);
}
