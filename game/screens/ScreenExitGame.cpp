/*
 * Confirmation page with two boxes side by side at the canvas centre. HitTest turns the pointer
 * into item 0 (left box) or item 1 (right box), LeaveFor acts on the chosen item, and DrawContent
 * slides the boxes in with the page's fade. Item 0 asks the application to exit and leaves the
 * page showing. Meanwhile UpdateAudio fades the menu music by the fade time and stops it once it
 * is silent.
 */
#include "game/screens/ScreenExitGame.h"

#include <algorithm>

#include "audio/BrixAudioMusic.h"
#include "game/screens/ScreenMainMenu.h"
#include "graphics/BrixSpriteAtlas.h"

TScreen* CreateScreenExitGame() { return new TScreenExitGame(); }

TScreenExitGame::TScreenExitGame() {
  BackgroundSprite = LoadSprite("generic_bg.png", "generic_bg");
  OptionSprite = LoadSprite("textoption_bg.png", "textoption_bg");
}

// Hit is left unchanged outside both boxes. The shared edge X = 640 goes to item 0 because that
// box is tested first.
void TScreenExitGame::HitTest(float X, float Y, int32_t& Hit) {
  const float W = float(OptionSprite->Width), H = float(OptionSprite->Height);
  if (Y >= 360.0f - H / 2.0f && Y <= 360.0f + H / 2.0f) {
    if (X >= 640.0f - W && X <= 640.0f)
      Hit = 0;
    else if (X >= 640.0f && X <= 640.0f + W)
      Hit = 1;
  }
}

void TScreenExitGame::LeaveFor(int32_t Item) {
  if (Item == 0) {
    // The main loop ends after this pass; the page keeps drawing until then.
    if (!ExitRequested && Application) Application->Exit();
    // The flag makes repeated choices of item 0 call Exit only once.
    ExitRequested = true;
  } else if (Item == 1) {
    ScreenChangeTo(CreateScreenMainMenu, false);
  }
}

void TScreenExitGame::UpdateAudio() {
  if (MenuMusic) {
    if (AudioChosenItem.load() == 0) {
      const double Fade = AudioFadeTime.load();
      // A fade under 1e-5 counts as silence, so music that is still playing is stopped instead of
      // being set to near zero.
      if (Fade >= 1e-5 || !MenuMusic->IsPlaying())
        MenuMusic->SetVolume(float(Fade));
      else
        MenuMusic->Stop();
    } else {
      PlayMenuMusic();
    }
  }
  StopRaceMusic();
  ServeSelectSound();
  TScreenBorderBase::UpdateAudio();
}

void TScreenExitGame::DrawContent() {
  DrawTitle("Exit game");
  const float F = float(FadeValue), W = float(OptionSprite->Width), H = float(OptionSprite->Height);
  // At fade 0 the left box sits at 1920 - W, off the canvas; at fade 1 it ends flush against the
  // centre line.
  const float X0 = (1.0f - F) * 1280.0f + 640.0f - W;
  PageBatch->DrawSprite(OptionSprite, X0, 360.0f - H / 2.0f);
  const double H0 = Highlights[0];
  SetTextStyle(-32, MenuHighlightColor(H0));
  // The text grows up to 1 + 1/16 at full highlight.
  DrawTextCentred("Yes", X0 + W / 2.0f, 358.0f, float(1.0 + H0 / 16.0));
  // The right box waits for the first half of the fade. At F = 0.75, K is 0.5, so X1 is 1280.
  const float K = std::max((F - 0.5f) * 2.0f, 0.0f);
  const float X1 = (1.0f - K) * 1280.0f + 640.0f;
  PageBatch->DrawSprite(OptionSprite, X1, 360.0f - H / 2.0f);
  const double H1 = Highlights[1];
  SetTextStyle(-32, MenuHighlightColor(H1));
  DrawTextCentred("No", X1 + W / 2.0f, 358.0f, float(1.0 + H1 / 16.0));
}
