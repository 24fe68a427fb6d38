#pragma once
// The level choice, "Select level": four level pictures side by side, each
// with a lock sprite, and the buttons "Back" and "Exit game". Only the first
// level starts a race: choosing it fades the page and the menu music out and
// builds the race screen behind a loading gate that stops the music. The
// other three answer with the select sound only.
#include "game/screens/ScreenMenuPage.h"

class TScreenStartGameLevel : public TScreenMenuPage {
public:
  // Reads the page's eight images; raises when one cannot be read.
  TScreenStartGameLevel();

  // The menu music follows the fade once a level is chosen.
  void UpdateAudio() override;

  TSprite* ButtonsSprite = nullptr;
  TSprite* LevelSprites[4] = {nullptr, nullptr, nullptr, nullptr};
  TSprite* LockSprite = nullptr;
  TSprite* OptionSprite = nullptr;

protected:
  bool IsLeavingItem(int32_t Item) const override { return Item == 0 || Item == 4 || Item == 5; }
  void HitTest(float X, float Y, int32_t& Hit) override;
  void LeaveFor(int32_t Item) override;
  void DrawContent() override;
};

TScreen* CreateScreenStartGameLevel();

// Builds the race screen for the first level (worker thread).
TScreen* CreateScreenRace();
