#pragma once
// The main menu, hub of the game: four numbered entries ("Start game",
// "Options", "High score", "Extras") on the slanted panel at the lower left,
// the buttons "Back" (select sound only) and "Exit game" at the lower right,
// the logo and the picture panel; the artwork slides in from the four
// corners as the page fades in.
#include "game/screens/ScreenMenuPage.h"

class TScreenMainMenu : public TScreenMenuPage {
public:
  // Reads the page's five images; raises when one cannot be read.
  TScreenMainMenu();

  TSprite* ButtonsSprite = nullptr;
  TSprite* LogoSprite = nullptr;
  TSprite* LinesSprite = nullptr;
  TSprite* ScreenSprite = nullptr;

protected:
  bool IsLeavingItem(int32_t Item) const override { return Item >= 0 && Item != 4; }
  void HitTest(float X, float Y, int32_t& Hit) override;
  void ChoiceLeadsNowhere(int32_t Item) override;
  void LeaveFor(int32_t Item) override;
  void DrawContent() override;
};

TScreen* CreateScreenMainMenu();
