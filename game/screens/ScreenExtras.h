#pragma once
// The page "Extras": its title and the buttons "Back" and "Exit game". It
// keeps the menu music playing and leaves the race music alone.
#include "game/screens/ScreenMenuPage.h"

class TScreenExtras : public TScreenMenuPage {
public:
  // Reads the page's three images; raises when one cannot be read.
  TScreenExtras();

  void UpdateAudio() override;

  TSprite* ButtonsSprite = nullptr;
  TSprite* OptionSprite = nullptr;

protected:
  bool IsLeavingItem(int32_t Item) const override { return Item == 4 || Item == 5; }
  void HitTest(float X, float Y, int32_t& Hit) override;
  void LeaveFor(int32_t Item) override;
  void DrawContent() override;
};

TScreen* CreateScreenExtras();
