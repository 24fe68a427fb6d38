/*
 * The hub page. DrawContent slides four sprites in from the corners with FadeValue, draws the
 * numbered entries on the lines panel in a shadow pass and then a text pass, and captions the
 * bottom buttons. HitTest tests entries against the MenuLayout bands and the panel's slanted right
 * edge. LeaveFor sends items 0 to 3 and item 5 through loading gates, while item 4 does not leave
 * and ChoiceLeadsNowhere clears the selection.
 */
#include "game/screens/ScreenMainMenu.h"

#include "game/screens/ScreenExitGame.h"
#include "game/screens/ScreenExtras.h"
#include "game/screens/ScreenHighScore.h"
#include "game/screens/ScreenMenuLayout.h"
#include "game/screens/ScreenOptions.h"
#include "game/screens/ScreenStartGameLevel.h"
#include "graphics/BrixFontTTF.h"
#include "graphics/BrixSpriteAtlas.h"

namespace L = MenuLayout;

namespace {

// The index is the item number 0 to 3, which matches the cases in LeaveFor and the Highlights
// slots.
const char* const EntryTexts[4] = {"Start game", "Options", "High score", "Extras"};
const char* const EntryNumbers[4] = {"01", "02", "03", "04"};

}  // namespace

TScreen* CreateScreenMainMenu() { return new TScreenMainMenu(); }

TScreenMainMenu::TScreenMainMenu() {
  BackgroundSprite = LoadSprite("mainmenu_bg.png", "mainmenu_bg");
  ButtonsSprite = LoadSprite("mainmenu_bottom_buttons.png", "mainmenu_back_buttons");
  LogoSprite = LoadSprite("mainmenu_logobig.png", "mainmenu_logobig");
  LinesSprite = LoadSprite("mainmenu_menulines.png", "mainmenu_menulines");
  ScreenSprite = LoadSprite("mainmenu_tvscreen.png", "mainmenu_tvscreen");
}

void TScreenMainMenu::HitTest(float X, float Y, int32_t& Hit) {
  // The entries, shifted by the panel's slide (none once fully shown).
  const double LX = double(X) - (1.0 - FadeValue) * LinesSprite->Width;
  const double LY = double(Y) + LinesSprite->Height * (1.0 - FadeValue);
  // The right edge slants: the allowed LX shrinks by EntriesSlope for each unit that LY lies below
  // EntriesEdgeY.
  if (LX >= 0.0 && LX <= L::EntriesEdgeX - (LY - L::EntriesEdgeY) * L::EntriesSlope)
    for (int32_t Entry = 0; Entry < 4; ++Entry)
      if (LY >= L::EntryTop[Entry] && LY < L::EntryBottom[Entry]) Hit = Entry;
  // Buttons are tested after the entries, so a button wins where both match.
  const int32_t Button = MenuBottomButtonsHit(X, Y, 4, 5);
  if (Button >= 0) Hit = Button;
}

void TScreenMainMenu::ChoiceLeadsNowhere(int32_t) {
  // "Back" on the hub: the sound only; a key selection stays on it.
  LastChosenItem = ChosenItem = LastHoverItem = HoverItem = -1;
}

void TScreenMainMenu::LeaveFor(int32_t Item) {
  switch (Item) {
    case 0: ScreenChangeTo(CreateScreenStartGameLevel, false); break;
    case 1: ScreenChangeTo(CreateScreenOptions, false); break;
    case 2: ScreenChangeTo(CreateScreenHighScore, false); break;
    case 3: ScreenChangeTo(CreateScreenExtras, false); break;
    case 5: ScreenChangeTo(CreateScreenExitGame, false); break;
    default: break;
  }
}

void TScreenMainMenu::DrawContent() {
  const float F = float(FadeValue), CW = float(PageBatch->Width), CH = float(PageBatch->Height);
  // At fade 0 the buttons sit at the canvas's lower right corner, off the canvas; at fade 1 they
  // are flush with it. The logo comes from the upper left, the lines from the lower left and the
  // picture panel from the upper right.
  const float BX = CW - float(ButtonsSprite->Width) * F, BY = CH - float(ButtonsSprite->Height) * F;
  PageBatch->DrawSprite(ButtonsSprite, BX, BY);
  PageBatch->DrawSprite(LogoSprite, -(1.0f - F) * float(LogoSprite->Width), -(1.0f - F) * float(LogoSprite->Height));
  const float LX = -(1.0f - F) * float(LinesSprite->Width), LY = CH - float(LinesSprite->Height) * F;
  PageBatch->DrawSprite(LinesSprite, LX, LY);
  PageBatch->DrawSprite(ScreenSprite, CW - float(ScreenSprite->Width) * F, -(1.0f - F) * float(ScreenSprite->Height));
  // Without a font, only the artwork is drawn.
  if (!Font) return;
  SetTextStyle(-25, TSpriteBatchColor{0, 0, 0, 1});
  for (int32_t Entry = 0; Entry < 4; ++Entry)
    DrawTextCentred(EntryNumbers[Entry], LX + float(L::EntryNumberX), LY + float(L::EntryNumberY[Entry]), 1.0f);
  SetTextStyle(-32, TSpriteBatchColor{0, 0, 0, 1});
  for (int32_t Entry = 0; Entry < 4; ++Entry) {
    const float H = float(Highlights[size_t(Entry)]);
    // The shadow fades and drifts as the highlight rises. At H = 1 its alpha is 0.5, its offset is
    // (6, 4) and its scale is 1.125.
    Font->Color = TSpriteBatchColor{0, 0, 0, 1.0f - H / 2.0f};
    Font->DrawText(PageBatch.get(), LX + float(L::EntryTextX) + 2 + 4 * H, LY + float(L::EntryShadowY[Entry]) + 4 * H,
                   EntryTexts[Entry], 1.0f + H / 8.0f, 1.0f);
  }
  Font->Color = TSpriteBatchColor{1, 1, 1, 1};
  // The white pass runs after all the shadows, so no shadow covers another entry's text.
  for (int32_t Entry = 0; Entry < 4; ++Entry) {
    const float H = float(Highlights[size_t(Entry)]);
    Font->DrawText(PageBatch.get(), LX + float(L::EntryTextX), LY + float(L::EntryTextY[Entry]), EntryTexts[Entry],
                   1.0f + H / 8.0f, 1.0f);
  }
  // Highlights 4 and 5 belong to the bottom buttons. Their captions are placed from BX and BY, so
  // they slide with the buttons sprite.
  const double HB = Highlights[4], HE = Highlights[5];
  SetTextStyle(-24, MenuHighlightColor(HB));
  DrawTextCentred("Back", BX + float(L::BackCaptionX), BY + float(L::CaptionY), float(1.0 + HB / 16.0));
  SetTextStyle(-24, MenuHighlightColor(HE));
  DrawTextCentred("Exit game", BX + float(L::ExitCaptionX), BY + float(L::CaptionY), float(1.0 + HE / 16.0));
}
