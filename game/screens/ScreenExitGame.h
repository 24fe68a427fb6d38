#pragma once
// The exit confirmation "Exit game" with the boxes "Yes" and "No". "Yes"
// (also ESCAPE) fades the page and the menu music out and ends the program;
// "No" (also BACK and BACKSPACE) returns to the main menu.
#include "game/screens/ScreenMenuPage.h"

class TScreenExitGame : public TScreenMenuPage {
public:
  // Reads the page's two images; raises when one cannot be read.
  TScreenExitGame();

  void UpdateAudio() override;

  TSprite* OptionSprite = nullptr;
  // TApplication::Exit was called.
  bool ExitRequested = false;

protected:
  bool IsLeavingItem(int32_t Item) const override { return Item == 0 || Item == 1; }
  int32_t BackItem() const override { return 1; }
  int32_t ExitItem() const override { return 0; }
  int32_t LastPosition() const override { return 1; }
  void HitTest(float X, float Y, int32_t& Hit) override;
  void LeaveFor(int32_t Item) override;
  void DrawContent() override;
};

TScreen* CreateScreenExitGame();
