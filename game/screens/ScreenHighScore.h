#pragma once
// The page "High score": its title and the buttons "Back" and "Exit game".
// The key selection also passes through four positions that show nothing.
#include "game/screens/ScreenMenuPage.h"

class TScreenHighScore : public TScreenMenuPage {
public:
  // Reads the page's three images; raises when one cannot be read.
  TScreenHighScore();

  TSprite* ButtonsSprite = nullptr;
  TSprite* OptionSprite = nullptr;

protected:
  bool IsLeavingItem(int32_t Item) const override { return Item == 4 || Item == 5; }
  void HitTest(float X, float Y, int32_t& Hit) override;
  void LeaveFor(int32_t Item) override;
  void DrawContent() override;
};

TScreen* CreateScreenHighScore();
