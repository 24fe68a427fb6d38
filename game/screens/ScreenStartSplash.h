#pragma once
// The start splash: the program's first screen, made current directly by the
// game object. Three full-canvas images follow one another, four seconds each
// with a fade in and out; RETURN, SPACE, a pad's confirm or a click skips one
// image, ESCAPE, BACK, BACKSPACE or a pad's back or exit skips to the last
// image's fade-out. Then the doors close and the main menu follows through
// the loading gate. Silent, and never in pointer mode. Showing it asks for
// the configured full-screen display mode, or for the 1280 x 720 window when
// the display cannot show that mode.
//
// An image that is missing or cannot be decoded is reported and skipped: its
// four seconds are left out of the sequence (with all three gone the doors
// close at once). The display request does not depend on the images.
#include <memory>

#include "game/screens/ScreenBorderBase.h"

class TSprite;
class TSpriteAtlas;
class TSpriteBatch;

class TScreenStartSplash : public TScreenBorderBase {
public:
  // Reads the three images (no GL call); one that cannot be read stays null.
  TScreenStartSplash();
  ~TScreenStartSplash() override;

  void Show() override;
  void Hide() override;
  void Update(double DeltaTime) override;
  void Draw(double DeltaTime) override;

  std::unique_ptr<TSpriteBatch> PageBatch;
  std::unique_ptr<TSpriteAtlas> PageAtlas;
  TSprite* SplashSprites[3] = {nullptr, nullptr, nullptr};
  double FadeValue = 1.0;
  double FadeTime = 1.0;
  // Seconds of the sequence; advanced once per drawn frame.
  double Time = 0.0;
  double ImageAlpha = 0.0;
  int32_t ImageIndex = 0;
  bool FirstFrame = true;
  // 0 no skip key held, 1 a skip key was just pressed, 2 that press was used.
  int32_t SkipKeyState = 0;

private:
  void ResetState();
  // Moves Time past the images that could not be read.
  void SkipMissingImages();
};

// A new start splash (the game's first screen).
TScreen* CreateScreenStartSplash();
