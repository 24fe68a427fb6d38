/*
 * The High score page shows its title and the bottom buttons. Item 4 leads to the main menu and
 * item 5 to the exit confirmation, and audio is left to the base page.
 */
#include "game/screens/ScreenHighScore.h"

#include "game/screens/ScreenExitGame.h"
#include "game/screens/ScreenMainMenu.h"

TScreen* CreateScreenHighScore() { return new TScreenHighScore(); }

TScreenHighScore::TScreenHighScore() {
  BackgroundSprite = LoadSprite("generic_bg.png", "generic_bg");
  ButtonsSprite = LoadSprite("generic_bottom_buttons.png", "generic_bottom_buttons");
  OptionSprite = LoadSprite("textoption_bg.png", "textoption_bg");
}

void TScreenHighScore::HitTest(float X, float Y, int32_t& Hit) {
  // Hit changes only when a bottom button is under the pointer.
  const int32_t Button = MenuBottomButtonsHit(X, Y, 4, 5);
  if (Button >= 0) Hit = Button;
}

void TScreenHighScore::LeaveFor(int32_t Item) {
  if (Item == 4) ScreenChangeTo(CreateScreenMainMenu, false);
  if (Item == 5) ScreenChangeTo(CreateScreenExitGame, false);
}

void TScreenHighScore::DrawContent() {
  DrawTitle("High score");
  DrawBottomButtons(ButtonsSprite);
}
