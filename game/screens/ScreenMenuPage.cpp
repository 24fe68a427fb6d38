/*
 * Holds the behaviour shared by the menu pages. Each Update goes through StepPage, which skips the
 * first update after a reset and then steps the fade. Pointers and then keys or pads move the
 * hover, selection and choice, and the highlights ease towards their targets. Changes of hover or
 * choice become select-sound requests, and a leaving choice becomes a fade-out that ends in
 * LeaveFor. Pages plug in through the virtual item operations, Update copies the choice and fade
 * into atomics for the mixing thread, and Draw layers background, content, cursor and doors into
 * the page batch.
 */
#include "game/screens/ScreenMenuPage.h"

#include <algorithm>
#include <cmath>

#include "audio/BrixAudioMusic.h"
#include "audio/BrixAudioSample.h"
#include "framework/BrixStream.h"
#include "framework/OpenGLBinding.h"
#include "game/GameMain.h"
#include "game/screens/ScreenMenuLayout.h"
#include "graphics/BrixFontTTF.h"
#include "graphics/BrixSpriteAtlas.h"

namespace {

// Both read as not held while the input or game object is absent.
bool KeyDown(int32_t Key) { return Input && Input->IsKeyDown(Key); }
bool PadAction(int32_t Action) { return GameMainInstance && GameMainInstance->IsJoystickAction(Action); }

// The first action of the table that holds, or -1.
int32_t HeldMenuAction() {
  // Tested top to bottom, so only the first group that holds counts: Up together with Return
  // yields mkaPrevious, and the Return press is ignored while the direction stays down.
  if (KeyDown(KEYCODE_UP) || KeyDown(KEYCODE_LEFT) || PadAction(gjaUp) || PadAction(gjaLeft)) return mkaPrevious;
  if (KeyDown(KEYCODE_DOWN) || KeyDown(KEYCODE_RIGHT) || PadAction(gjaDown) || PadAction(gjaRight)) return mkaNext;
  if (KeyDown(KEYCODE_RETURN) || KeyDown(KEYCODE_SPACE) || PadAction(gjaConfirm)) return mkaChoose;
  if (KeyDown(KEYCODE_BACK) || KeyDown(KEYCODE_BACKSPACE) || PadAction(gjaBack)) return mkaBack;
  if (KeyDown(KEYCODE_ESCAPE) || PadAction(gjaExit)) return mkaExit;
  return -1;
}

}  // namespace

// Linear in H: H 0 gives white (1, 1, 1), H 1 gives (252/255, 133/255, 0), and H 0.5 gives about
// (0.994, 0.761, 0.5); Alpha passes through.
TSpriteBatchColor MenuHighlightColor(double H, float Alpha) {
  return TSpriteBatchColor{float(1.0 - H + H * 252.0 / 255.0), float(1.0 - H + H * 133.0 / 255.0), float(1.0 - H),
                           Alpha};
}

int32_t MenuBottomButtonsHit(float X, float Y, int32_t BackItem, int32_t ExitItem) {
  namespace L = MenuLayout;
  if (Y < L::ButtonsTop || Y >= L::ButtonsBottom) return -1;
  // Shifts each point by how far down the band it lies, so the slanted edges become vertical: x
  // 900 at y 693 gives U = 27 / 54 * 53 + 900 = 926.5, which is Back; x 1100 at y 719 gives about
  // 1152, which is Exit. U from 1109 to 1120 falls in the gap and hits nothing.
  const double U = (double(Y) - L::ButtonsTop) / (L::ButtonsBottom - L::ButtonsTop) * L::ButtonsLean + double(X);
  if (U >= L::BackLeft && U < L::BackRight) return BackItem;
  if (U >= L::ExitLeft && U < L::ExitRight) return ExitItem;
  return -1;
}

// Highlights gets one value per position; DrawBottomButtons indexes it by BackItem and ExitItem,
// so HighlightCount must exceed both, and a negative count gives an empty list.
TScreenMenuPage::TScreenMenuPage(int32_t HighlightCount)
    : PageBatch(std::make_unique<TSpriteBatch>(1280, 720)),
      PageAtlas(std::make_unique<TSpriteAtlas>()),
      Highlights(size_t(std::max(HighlightCount, 0)), 0.0) {
  // Without a game object, the music, sound and font stay null, and the audio and text steps below
  // then do nothing.
  if (GameMainInstance) {
    MenuMusic = GameMainInstance->MenuMusic;
    SelectSound = GameMainInstance->SelectSound;
    Font = GameMainInstance->Font.get();
  }
  ResetPageState();
}

TScreenMenuPage::~TScreenMenuPage() = default;

TSprite* TScreenMenuPage::LoadSprite(const std::string& File, const std::string& Name) {
  return GameLoadSprite(*PageAtlas, File, Name);
}

// Returns to nothing selected, hovered, chosen or held, with FadeTime 0 so the next fade-in starts
// from black. It drops a pending select sound and publishes the cleared choice and fade at once
// for the mixing thread.
void TScreenMenuPage::ResetPageState() {
  FadeValue = 0.0;
  FadeTime = 0.0;
  FirstFrame = true;
  std::fill(Highlights.begin(), Highlights.end(), 0.0);
  SelectedItem = HoverItem = LastHoverItem = ChosenItem = LastChosenItem = -1;
  HeldAction = LastHeldAction = -1;
  RepeatTimer = 0.0;
  SelectSoundRequest.exchange(0);
  PublishAudioState();
}

void TScreenMenuPage::PublishAudioState() {
  AudioChosenItem.store(ChosenItem);
  AudioFadeTime.store(FadeTime);
}

void TScreenMenuPage::Show() {
  TScreenBorderBase::Show();
  // Uploads here on the main thread because construction runs without GL calls; the reset
  // afterwards makes each showing start with a fresh fade-in.
  PageBatch->Upload();
  PageAtlas->Upload();
  ResetPageState();
}

void TScreenMenuPage::Hide() {
  // Unloads before the base Hide because nothing may touch this object's members after that call.
  PageAtlas->Unload();
  PageBatch->Unload();
  TScreenBorderBase::Hide();  // frees this screen
}

bool TScreenMenuPage::FillsArea() const {
  const TSprite* Background = BackgroundSprite;
  if (!Background || !Background->Texture || Background->Rotated) return false;
  // True only for a textured, unrotated background with no trim offset and a trimmed size of at
  // least the batch's 1280 x 720, that is, one covering every canvas pixel.
  return Background->OffsetX == 0 && Background->OffsetY == 0 && Background->TrimmedWidth >= PageBatch->Width &&
         Background->TrimmedHeight >= PageBatch->Height;
}

// Clearing the choice and its last copy lets the same item be chosen again by a later press.
void TScreenMenuPage::ChoiceLeadsNowhere(int32_t) { LastChosenItem = ChosenItem = -1; }

// ---------------------------------------------------------------------------
// Update

void TScreenMenuPage::StepFade(double DeltaTime) {
  if (ChosenItem >= 0 && IsLeavingItem(ChosenItem)) {
    if (FadeTime > 0.0) {
      // FadeValue is taken before FadeTime drops, so it lags one update; FadeTime 0.5 gives
      // 0.0625, an ease-in towards black.
      FadeValue = std::pow(FadeTime, 4.0);
      FadeTime -= DeltaTime;
      // Reaching 0 exactly ends the fade too (an update of 1 s, the longest
      // the main loop passes, from full brightness), or it would never end.
      if (FadeTime <= 0.0) {
        FadeTime = 0.0;
        FadeValue = 0.0;
        LeaveFor(ChosenItem);
      }
    }
  } else if (FadeTime < 1.0) {
    // Eases out the fade-in: FadeTime 0.5 gives 1 - 0.5^4 = 0.9375, so the page is nearly shown
    // halfway through.
    FadeValue = 1.0 - std::pow(1.0 - FadeTime, 4.0);
    FadeTime += DeltaTime;
    if (FadeTime >= 1.0) {
      FadeTime = 1.0;
      FadeValue = 1.0;
    }
  }
}

void TScreenMenuPage::StepPointers() {
  TGameMain* Game = GameMainInstance;
  // Pointers count only after the fade-in has finished and while nothing is chosen, so no press
  // lands during a fade.
  if (!Input || !Game || ChosenItem >= 0 || std::fabs(1.0 - FadeTime) >= 1e-12) return;
  if (Game->PointerMode == 0 && Game->TouchSeen == 0) return;
  int32_t Hit = -1;
  const int32_t MaxPointer = std::max(Input->GetMaxPointer(), 0);
  for (int32_t Pointer = 0; Pointer <= MaxPointer; ++Pointer) {
    // Once touch has been seen, pointer 0 (the mouse) is skipped. The first update that reports a
    // second pointer marks touch as seen, and from the next update on pointer 0 is skipped too.
    if (Pointer == 0 && Game->TouchSeen != 0) continue;
    if (Pointer > 0 && Game->TouchSeen == 0) Game->TouchSeen = -1;
    float X, Y;
    // Only points that map inside the viewport reach HitTest. Hit is set to -1 once before the
    // loop, not once for each pointer.
    if (ScreenMapPointer(Viewport(), Input->GetPointerX(Pointer), Input->GetPointerY(Pointer), X, Y)) HitTest(X, Y, Hit);
    if (Hit >= 0) {
      HoverItem = Hit;
      if (SelectedItem >= 0) SelectedItem = -1;
      // A press over an item chooses it in the same update, without waiting for a release.
      if (Input->IsPointerDown(Pointer)) ChosenItem = HoverItem;
    }
  }
}

void TScreenMenuPage::StepHighlights(double DeltaTime) {
  if (DeltaTime <= 1e-12) return;
  // Frame-rate-independent easing with time constants of 125 ms rising and 250 ms falling; at 1/60
  // s, Rise is about 0.125 and Fall about 0.065 of the remaining distance.
  const double Rise = 1.0 - std::exp(-DeltaTime * 1000.0 / 125.0);
  const double Fall = 1.0 - std::exp(-DeltaTime * 1000.0 / 250.0);
  for (size_t I = 0; I < Highlights.size(); ++I) {
    double& H = Highlights[I];
    if (int32_t(I) == HoverItem || int32_t(I) == ChosenItem)
      H += (1.0 - H) * Rise;
    else
      H += (0.0 - H) * Fall;
  }
}

void TScreenMenuPage::Update(double DeltaTime) {
  StepPage(DeltaTime);
  PublishAudioState();
}

void TScreenMenuPage::StepPageStart(double DeltaTime) {
  TScreenBorderBase::Update(DeltaTime);
  if (GameMainInstance) GameMainInstance->UpdateInputMode(DeltaTime);
  // The menus follow the pointer where the system puts it: relative mouse
  // mode would swallow the moves of absolute pointers (tablets, remote
  // desktops, virtual machines). The race catches it again (the loading
  // gate before it does).
  if (Input) Input->SetCursorCatched(false);
}

void TScreenMenuPage::StepRepeatTimer(double DeltaTime) {
  // Keeps this update's held action so that, once the timer clears HeldAction, the next update can
  // tell a repeat from a fresh press.
  LastHeldAction = HeldAction;
  if (RepeatTimer > 0.0) {
    RepeatTimer -= DeltaTime;
    // Reaching 0 exactly counts too: an update time that divides the repeat
    // interval would otherwise leave the timer at 0 and the key never repeats.
    if (RepeatTimer <= 0.0) {
      HeldAction = -1;
      // Clearing HeldAction makes the still-held action act on the next update. Trace: a press at
      // 0 s arms 0.3 s; at 0.3 s the action is cleared, acts again, and the matching
      // LastHeldAction then arms 0.1 s for each later repeat.
      RepeatTimer = MenuRepeatInterval;
    }
  }
}

void TScreenMenuPage::StepPage(double DeltaTime) {
  StepPageStart(DeltaTime);
  // The first update after a reset runs only the start step, and FadeTime is still 0 when the fade
  // begins an update later.
  if (FirstFrame) {
    FirstFrame = false;
    return;
  }
  StepFade(DeltaTime);
  // Rebuilding the hover from the key selection each update means a pointer hovers only while it
  // stays over an item.
  HoverItem = SelectedItem >= 0 ? SelectedItem : -1;
  StepPointers();

  const int32_t Action = HeldMenuAction();
  if (Action >= 0) {
    if (HeldAction != Action) {
      HeldAction = Action;
      RepeatTimer = LastHeldAction == Action ? MenuRepeatInterval : MenuRepeatDelay;
      switch (Action) {
        case mkaPrevious:
          SelectedItem -= 1;
          // Selection wraps: Previous from 0, or from -1 with nothing selected, goes to
          // LastPosition, and Next from LastPosition goes to 0.
          if (SelectedItem < 0) SelectedItem = LastPosition();
          HoverItem = SelectedItem;
          break;
        case mkaNext:
          SelectedItem += 1;
          if (SelectedItem > LastPosition()) SelectedItem = 0;
          HoverItem = SelectedItem;
          break;
        case mkaChoose:
          ChosenItem = HoverItem;
          break;
        case mkaBack:
          // Back and Exit select, hover and choose their button at once, with no need to move the
          // selection first.
          SelectedItem = HoverItem = ChosenItem = BackItem();
          break;
        case mkaExit:
          SelectedItem = HoverItem = ChosenItem = ExitItem();
          break;
        default:
          break;
      }
    }
  } else {
    HeldAction = -1;
    LastHeldAction = -1;
    RepeatTimer = 0.0;
  }
  StepRepeatTimer(DeltaTime);

  StepHighlights(DeltaTime);

  // A hover that moves onto an item requests a sound; moving off every item stays silent.
  if (LastHoverItem != HoverItem) {
    LastHoverItem = HoverItem;
    if (HoverItem >= 0) RequestSelectSound();
  }
  if (LastChosenItem != ChosenItem) {
    LastChosenItem = ChosenItem;
    if (ChosenItem >= 0) {
      RequestSelectSound();
      // A leaving item restarts FadeTime at 1, so StepFade counts down towards LeaveFor; any other
      // choice is undone so it can be made again.
      if (IsLeavingItem(ChosenItem))
        FadeTime = 1.0;
      else
        ChoiceLeadsNowhere(ChosenItem);
    }
  }
}

// ---------------------------------------------------------------------------
// Audio (mixing thread)

void TScreenMenuPage::PlayMenuMusic() {
  if (MenuMusic && !MenuMusic->IsPlaying()) MenuMusic->Play(1.0f, 0.0f, 1.0f, true);
}

void TScreenMenuPage::StopRaceMusic() {
  TAudioSoundOGG* RaceMusic = GameMainInstance ? GameMainInstance->RaceMusic : nullptr;
  if (RaceMusic && RaceMusic->IsPlaying()) RaceMusic->Stop();
}

void TScreenMenuPage::ServeSelectSound() {
  int32_t Expected = -1;
  // Consumes a -1 request by turning it into 0; a request made while the sound still plays is
  // consumed without a second sound.
  if (SelectSoundRequest.compare_exchange_strong(Expected, 0) && SelectSound && !SelectSound->IsPlaying())
    SelectSound->Play(1.0f, 0.0f, 1.0f);
}

void TScreenMenuPage::UpdateAudio() {
  PlayMenuMusic();
  StopRaceMusic();
  ServeSelectSound();
  TScreenBorderBase::UpdateAudio();
}

// ---------------------------------------------------------------------------
// Drawing

void TScreenMenuPage::SetTextStyle(int32_t Size, const TSpriteBatchColor& Color) {
  if (!Font) return;
  // Clears every style flag so a page's text never inherits bold, italic, hinting or snapping left
  // on the shared font.
  Font->Bold = Font->Heavy = Font->Italic = Font->Hinting = Font->PixelSnapping = false;
  Font->Size = Size;
  Font->Color = Color;
}

void TScreenMenuPage::DrawTextCentred(const std::string& Text, float CX, float CY, float Scale) {
  if (!Font) return;
  const float W = Font->TextWidth(Text, PageBatch.get()), H = Font->TextHeight(Text, PageBatch.get());
  // Measures the text unscaled and multiplies by Scale, so the scaled text stays centred on (CX,
  // CY).
  Font->DrawText(PageBatch.get(), CX - W * Scale / 2.0f, CY - H * Scale / 2.0f, Text, Scale, Scale);
}

void TScreenMenuPage::DrawTitle(const std::string& Title) {
  if (!Font) return;
  SetTextStyle(-25, TSpriteBatchColor{1, 1, 1, 1});
  Font->DrawText(PageBatch.get(), float(MenuLayout::TitleX), float(MenuLayout::TitleY), Title, 1.0f, 1.0f);
}

void TScreenMenuPage::DrawBottomButtons(const TSprite* ButtonsSprite) {
  namespace L = MenuLayout;
  const float F = float(FadeValue), W = float(PageBatch->Width), H = float(PageBatch->Height);
  // The panel slides in with the fade: it sits at x 440 at FadeValue 0 and at x 0 when fully
  // shown.
  if (ButtonsSprite) PageBatch->DrawSprite(ButtonsSprite, float(L::ButtonsSlide) - float(L::ButtonsSlide) * F, 0);
  // At FadeValue 1, X is 840, which centres Back at x 978 and Exit at x 1195, both at y 92 + 720 -
  // 118 = 694; a lit caption grows by up to 1/16.
  const float X = W - float(L::ButtonsSlide) * F, Y = float(L::CaptionY) + H - float(L::ButtonsPanelHeight);
  const double HB = Highlights[size_t(BackItem())], HE = Highlights[size_t(ExitItem())];
  SetTextStyle(-24, MenuHighlightColor(HB));
  DrawTextCentred("Back", float(L::BackCaptionX) + X, Y, float(1.0 + HB / 16.0));
  SetTextStyle(-24, MenuHighlightColor(HE));
  DrawTextCentred("Exit game", float(L::ExitCaptionX) + X, Y, float(1.0 + HE / 16.0));
}

void TScreenMenuPage::Draw(double DeltaTime) {
  TScreenBorderBase::Draw(DeltaTime);
  SetPageViewport();
  TGameMain* Game = GameMainInstance;
  const float W = float(PageBatch->Width), H = float(PageBatch->Height);
  PageBatch->BeginDraw();
  PageBatch->SetBlending(false, false);
  if (BackgroundSprite) PageBatch->DrawSprite(BackgroundSprite, 0, 0);
  PageBatch->SetBlending(true, false);
  DrawContent();
  if (Game && Game->MouseCursorSprite && Game->PointerMode != 0 && Input) {
    // Placed by the same mapping as pointers, without the inside test.
    const float X = (Input->GetPointerX(0) - float(ViewportX)) * 1280.0f / float(ViewportWidth);
    const float Y = (Input->GetPointerY(0) - float(ViewportY)) * 720.0f / float(ViewportHeight);
    PageBatch->DrawSprite(Game->MouseCursorSprite, X, Y);
  }
  if (std::fabs(1.0 - FadeValue) > 1e-8 && Game) {
    const float F = float(FadeValue);
    // The overlay's alpha is (1 - F)^2, so it is 1 at F 0 and 0.25 at F 0.5.
    if (const TSprite* Black = Game->BlackSprite)
      PageBatch->DrawSpriteRectAlpha(Black, 0, 0, float(Black->Width), float(Black->Height), 0, 0, W, H,
                                     (1.0f - F) * (1.0f - F));
    // The left door sits at x 0 and the right door ends at the canvas edge at F 0; at F 1, each
    // has moved its full width off the canvas.
    if (const TSprite* Left = Game->OpenCloseLeftSprite) PageBatch->DrawSprite(Left, -float(Left->Width) * F, 0);
    if (const TSprite* Right = Game->OpenCloseRightSprite)
      PageBatch->DrawSprite(Right, W - (1.0f - F) * float(Right->Width), 0);
  }
  PageBatch->EndDraw();
}
