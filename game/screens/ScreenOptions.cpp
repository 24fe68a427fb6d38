/*
 * Runs the options page as a column of rows: two volume sliders, VSync, full-screen and
 * display-mode rows (only when the display mode can change), the controls choice, and the player
 * name. Rows take positions 0 to ItemCount - 1, and the Back and Exit buttons take ItemCount and
 * ItemCount + 1. Keys, pads and pointers edit rows in place, and only the buttons become a choice,
 * whose fade-out leads to LeaveFor, which applies and saves the config. Slider moves are written
 * under Lock and flagged in VolumeChangeRequest, which UpdateAudio consumes on the mixing thread.
 * Update replaces the shared page step but reuses its start, fade and repeat steps.
 */
#include "game/screens/ScreenOptions.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "audio/BrixAudio.h"
#include "game/GameMain.h"
#include "game/screens/ScreenExitGame.h"
#include "game/screens/ScreenMainMenu.h"
#include "game/screens/ScreenMenuLayout.h"
#include "graphics/BrixFontTTF.h"
#include "graphics/BrixSpriteAtlas.h"

namespace L = MenuLayout;

namespace {

// The page's actions in the order they are tested, with their repeat codes
// (exit shares the code of choose).
enum : int32_t { ActUp, ActDown, ActDecrease, ActIncrease, ActChoose, ActBack, ActExit };
// Indexed by action. ActExit shares code 4 with ActChoose, so moving from holding Choose to
// holding Exit, with a key down throughout, is not a new press.
constexpr int32_t RepeatCodes[] = {0, 1, 2, 3, 4, 5, 4};
// A held arrow on a slider moves it 0.01 per repeat. At 60 updates a second, the 0.01 s timer
// expires in the update that arms it, so the slider steps every update, 0.6 per second.
constexpr double SliderRepeatInterval = 0.01;
constexpr float SliderStep = 0.01f;

bool KeyDown(int32_t Key) { return Input && Input->IsKeyDown(Key); }
bool PadAction(int32_t Action) { return GameMainInstance && GameMainInstance->IsJoystickAction(Action); }

int32_t HeldOptionsAction() {
  if (KeyDown(KEYCODE_UP) || PadAction(gjaUp)) return ActUp;
  if (KeyDown(KEYCODE_DOWN) || PadAction(gjaDown)) return ActDown;
  if (KeyDown(KEYCODE_LEFT) || PadAction(gjaLeft)) return ActDecrease;
  if (KeyDown(KEYCODE_RIGHT) || PadAction(gjaRight)) return ActIncrease;
  if (KeyDown(KEYCODE_RETURN) || KeyDown(KEYCODE_SPACE) || PadAction(gjaConfirm)) return ActChoose;
  if (KeyDown(KEYCODE_BACK) || KeyDown(KEYCODE_BACKSPACE) || PadAction(gjaBack)) return ActBack;
  if (KeyDown(KEYCODE_ESCAPE) || PadAction(gjaExit)) return ActExit;
  return -1;
}

// Sorts by width, then height, depth and refresh rate, smallest first.
bool ModeLess(const TGraphicsDisplayMode& A, const TGraphicsDisplayMode& B) {
  if (A.Width != B.Width) return A.Width < B.Width;
  if (A.Height != B.Height) return A.Height < B.Height;
  if (A.BitsPerPixel != B.BitsPerPixel) return A.BitsPerPixel < B.BitsPerPixel;
  return A.RefreshRate < B.RefreshRate;
}

// Squares in 64 bits so large differences cannot overflow. Against a wanted 1920 x 1080 x 32 @ 60,
// a mode at 59 Hz scores 1, and 1280 x 720 x 32 @ 60 scores 640^2 + 360^2 = 539200.
int64_t ModeDistance(const TGraphicsDisplayMode& A, const TGraphicsDisplayMode& B) {
  auto Square = [](int64_t D) { return D * D; };
  return Square(int64_t(A.Width) - B.Width) + Square(int64_t(A.Height) - B.Height) +
         Square(int64_t(A.BitsPerPixel) - B.BitsPerPixel) + Square(int64_t(A.RefreshRate) - B.RefreshRate);
}

}  // namespace

std::string ScreenOptionsModeText(const TGraphicsDisplayMode& Mode) {
  return std::to_string(Mode.Width) + " x " + std::to_string(Mode.Height) + " x " + std::to_string(Mode.BitsPerPixel) +
         " @ " + std::to_string(Mode.RefreshRate) + " Hz";
}

TScreen* CreateScreenOptions() { return new TScreenOptions(); }

TScreenOptions::TScreenOptions() : TScreenMenuPage(MaxItems) {
  BackgroundSprite = LoadSprite("generic_bg.png", "generic_bg");
  ButtonsSprite = LoadSprite("generic_bottom_buttons.png", "generic_bottom_buttons");
  LineSprite = LoadSprite("textline_bg.png", "textline_bg");
  OptionSprite = LoadSprite("textoption_bg.png", "textoption_bg");
  LongOptionSprite = LoadSprite("textlongoption_bg.png", "textlongoption_bg");
  WhiteSprite = LoadSprite("white.png", "white");
  Keyboard = std::make_unique<TComponentKeyboard>(PageBatch.get());
  // Set after the reset, which keeps LastHeldAction; -2 matches no code, so the first press of any
  // action waits the full delay.
  ResetPageState();
  LastHeldAction = -2;

  const TGameConfig C = GameMainInstance ? GameMainInstance->Config : TGameConfig();
  // Without display-mode changes, the VSync, full-screen and mode rows are not added, and the
  // later rows take their positions.
  const bool DisplayRows = Graphics && Graphics->CanChangeDisplayMode();
  EffectsItem = AddItem();
  EffectsItem->Kind = oikSlider;
  EffectsItem->Caption = "Sound effects";
  // The config stores the square of the slider value, so a volume of 0.25 shows as 0.5; a volume
  // of zero or below shows as 0.
  EffectsItem->Value = C.SoundEffectsVolume > 0.0 ? float(std::sqrt(C.SoundEffectsVolume)) : 0.0f;
  MusicItem = AddItem();
  MusicItem->Kind = oikSlider;
  MusicItem->Caption = "Music";
  MusicItem->Value = C.SoundMusicVolume > 0.0 ? float(std::sqrt(C.SoundMusicVolume)) : 0.0f;
  if (DisplayRows) {
    VSyncItem = AddItem();
    VSyncItem->Kind = oikToggle;
    VSyncItem->Caption = "VSync";
    // Toggles hold -1 for on and 0 for off; any nonzero value reads as on.
    VSyncItem->Enabled = C.ScreenVSync ? -1 : 0;
    FullScreenItem = AddItem();
    FullScreenItem->Kind = oikToggle;
    FullScreenItem->Caption = "Full screen";
    FullScreenItem->Enabled = C.ScreenFullScreen ? -1 : 0;
    ModeItem = AddItem();
    ModeItem->Kind = oikChoice;
    ModeItem->Caption = "Full screen mode";
    BuildModeList();
  }
  ControlsItem = AddItem();
  ControlsItem->Kind = oikChoice;
  ControlsItem->Caption = "Controls";
  ControlsItem->Choices = {"Keyboard", "Mouse", "Accelometer", "Touchscreen", "Joystick / GamePad"};
  // Maps any stored number onto the five choices: 7 gives 2, and -3 gives 3.
  ControlsItem->ChoiceIndex = int32_t(std::llabs(int64_t(C.ControlsType)) % 5);
  NameItem = AddItem();
  NameItem->Kind = oikText;
  NameItem->Caption = "Player name";
  // A name from a hand-edited file is shown and kept only as far as it is
  // printable text the keyboard can hold.
  NameItem->Text = ComponentKeyboardSanitize(C.PlayerName);
}

TScreenOptions::~TScreenOptions() = default;

TScreenOptionsItem* TScreenOptions::AddItem() {
  // Past MaxItems, nothing is added and null is returned; Items keeps the row order, and ItemList
  // owns the rows.
  if (ItemCount >= MaxItems) return nullptr;
  ItemList.push_back(std::make_unique<TScreenOptionsItem>());
  Items[ItemCount] = ItemList.back().get();
  ItemCount += 1;
  return ItemList.back().get();
}

void TScreenOptions::BuildModeList() {
  DisplayModes.clear();
  if (Graphics) Graphics->GetDisplayModes(DisplayModes);
  const TGameConfig C = GameMainInstance ? GameMainInstance->Config : TGameConfig();
  if (!DisplayModes.empty()) {
    std::stable_sort(DisplayModes.begin(), DisplayModes.end(), ModeLess);
    const TGraphicsDisplayMode Wanted = GameConfiguredMode(C);
    size_t Nearest = 0;
    for (size_t I = 0; I < DisplayModes.size(); ++I) {
      ModeItem->Choices.push_back(ScreenOptionsModeText(DisplayModes[I]));
      // Strict comparison keeps the first of equally near modes, the smallest in sort order.
      if (ModeDistance(DisplayModes[I], Wanted) < ModeDistance(DisplayModes[Nearest], Wanted)) Nearest = I;
    }
    ModeItem->ChoiceIndex = int32_t(Nearest);
    DisplayMode = DisplayModes[Nearest];
  } else {
    // Without a mode list, three 32-bit 60 Hz modes are offered, with 1280 x 720 preselected.
    DisplayModes = {TGraphicsDisplayMode{640, 360, 32, 60}, TGraphicsDisplayMode{1280, 720, 32, 60},
                    TGraphicsDisplayMode{1920, 1080, 32, 60}};
    for (const TGraphicsDisplayMode& Mode : DisplayModes) ModeItem->Choices.push_back(ScreenOptionsModeText(Mode));
    ModeItem->ChoiceIndex = 1;
    DisplayMode = DisplayModes[1];
  }
  // Kept so ApplyOptions can tell a mode actually picked from the one shown at opening.
  OpenedModeIndex = ModeItem->ChoiceIndex;
}

void TScreenOptions::ResetPageState() {
  // The held action of the page before carries over (LastHeldAction).
  const int32_t KeptLastHeldAction = LastHeldAction;
  TScreenMenuPage::ResetPageState();
  LastHeldAction = KeptLastHeldAction;
  PressedItem = PressingPointer = -1;
  // Drops a volume change not yet handed to the mixing thread.
  VolumeChangeRequest.exchange(0);
}

void TScreenOptions::Show() {
  TScreenMenuPage::Show();
  // The keyboard's resources follow the page's: uploaded after them and unloaded before the base
  // Hide.
  Keyboard->Upload();
}

void TScreenOptions::Hide() {
  Keyboard->Unload();
  TScreenMenuPage::Hide();  // frees this screen
}

// ---------------------------------------------------------------------------
// Rows

void TScreenOptions::SetSliderValue(TScreenOptionsItem* Item, float Value) {
  {
    // Written under Lock because UpdateAudio reads the slider values on the mixing thread under
    // the same lock; slider 0.5 stores 0.25 in the config.
    std::lock_guard<std::mutex> Guard(Lock);
    Item->Value = Value;
    if (GameMainInstance) {
      if (Item == EffectsItem) GameMainInstance->Config.SoundEffectsVolume = double(Value) * double(Value);
      if (Item == MusicItem) GameMainInstance->Config.SoundMusicVolume = double(Value) * double(Value);
    }
  }
  // Raised after the lock is released; one flag covers any number of moves made since the mixing
  // thread last consumed it.
  VolumeChangeRequest.exchange(-1);
}

void TScreenOptions::StepChoice(TScreenOptionsItem* Item, int32_t Step) {
  const int32_t Count = int32_t(Item->Choices.size());
  if (Count == 0) return;
  Item->ChoiceIndex += Step;
  // Wraps in both directions; a row with no choices is left unchanged.
  if (Item->ChoiceIndex >= Count) Item->ChoiceIndex = 0;
  if (Item->ChoiceIndex < 0) Item->ChoiceIndex = Count - 1;
  // Keeps DisplayMode matching the shown text, since ApplyOptions requests DisplayMode.
  if (Item == ModeItem && size_t(Item->ChoiceIndex) < DisplayModes.size()) DisplayMode = DisplayModes[size_t(Item->ChoiceIndex)];
}

void TScreenOptions::ActivateItem(TScreenOptionsItem* Item) {
  if (!Item) return;
  switch (Item->Kind) {
    case oikToggle: Item->Enabled = Item->Enabled != 0 ? 0 : -1; break;
    case oikChoice: StepChoice(Item, 1); break;
    case oikText:
      if (Item != NameItem) break;
      if (Keyboard->IsVisible()) {
        Keyboard->Hide();
      } else {
        // Opens the keyboard on the current name, with the row's text as its target.
        Keyboard->Text = Item->Text;
        Keyboard->Target = &Item->Text;
        Keyboard->Show();
      }
      break;
    default: break;
  }
}

void TScreenOptions::ApplyOptions() {
  TGameMain* Game = GameMainInstance;
  if (!Game) return;
  TGameConfig& C = Game->Config;
  // Display settings apply only when all three display rows exist. VSync is set at once, but a new
  // window or display mode is requested only when full screen was switched or another mode was
  // picked.
  if (FullScreenItem && ModeItem && VSyncItem) {
    C.ScreenVSync = VSyncItem->Enabled != 0;
    if (Graphics) Graphics->SetSwapInterval(C.ScreenVSync);
    const bool FullScreen = FullScreenItem->Enabled != 0;
    // Cycling back to the configured mode, or leaving the index where it opened, counts as no
    // pick.
    const bool ModeChosen = ModeItem->ChoiceIndex != OpenedModeIndex && !(DisplayMode == GameConfiguredMode(C));
    if (FullScreen != C.ScreenFullScreen || ModeChosen) {
      C.ScreenFullScreen = FullScreen;
      C.ScreenWidth = DisplayMode.Width;
      C.ScreenHeight = DisplayMode.Height;
      C.ScreenBitsPerRate = DisplayMode.BitsPerPixel;
      C.ScreenRefreshRate = DisplayMode.RefreshRate;
      if (Graphics) {
        // Leaving full screen asks for a 1280 x 720 window; the picked mode is still written to
        // the config.
        if (FullScreen)
          Graphics->RequestDisplayMode(DisplayMode);
        else
          Graphics->RequestWindowMode(1280, 720, false);
      }
    }
  }
  // Volumes, name and controls are written on every leave, squared and sanitised as on load,
  // before the whole config is saved.
  C.SoundEffectsVolume = double(EffectsItem->Value) * double(EffectsItem->Value);
  C.SoundMusicVolume = double(MusicItem->Value) * double(MusicItem->Value);
  C.PlayerName = ComponentKeyboardSanitize(NameItem->Text);
  C.ControlsType = ControlsItem->ChoiceIndex;
  Game->SaveConfiguration();
}

void TScreenOptions::LeaveFor(int32_t Item) {
  ApplyOptions();
  // Both buttons apply the options first; Back leads to the main menu, and Exit to the exit
  // confirmation.
  if (Item == ItemCount) ScreenChangeTo(CreateScreenMainMenu, false);
  if (Item == ItemCount + 1) ScreenChangeTo(CreateScreenExitGame, false);
}

// ---------------------------------------------------------------------------
// Update

void TScreenOptions::StepOptionPointers(bool& Activated) {
  TGameMain* Game = GameMainInstance;
  if (!Input || !Game || ChosenItem >= 0 || std::fabs(1.0 - FadeTime) >= 1e-12) return;
  if (Game->PointerMode == 0 && Game->TouchSeen == 0) return;
  int32_t Hit = -1;
  const int32_t MaxPointer = std::max(Input->GetMaxPointer(), 0);
  for (int32_t Pointer = 0; Pointer <= MaxPointer; ++Pointer) {
    if (Pointer == 0 && Game->TouchSeen != 0) continue;
    if (Pointer > 0 && Game->TouchSeen == 0) Game->TouchSeen = -1;
    const bool Down = Input->IsPointerDown(Pointer);
    float X, Y;
    if (ScreenMapPointer(Viewport(), Input->GetPointerX(Pointer), Input->GetPointerY(Pointer), X, Y)) {
      // Rows are 53 units tall from y 217, so y 300 gives (300 - 217) / 53 = 1.57, which is row 1.
      if (Y >= L::RowsTop && Y < L::RowsTop + L::RowPitch * ItemCount && X >= L::RowsLeft && X < L::RowsRight) {
        Hit = std::clamp(int32_t((Y - L::RowsTop) / L::RowPitch), 0, ItemCount - 1);
        TScreenOptionsItem* Row = Items[Hit];
        // A pressed pointer anywhere on a slider row sets the value from x on every update, so
        // dragging works. For example, x 950 gives (950 - 700) / 500 = 0.5, and x beyond either
        // end of the track clamps to 0 or 1.
        if (Down && Row->Kind == oikSlider)
          SetSliderValue(Row, float(std::clamp(double(X) - L::SliderLeft, 0.0, L::SliderWidth) / L::SliderWidth));
      }
      // The buttons are tested after the rows, and a button hit replaces a row hit.
      const int32_t Button = MenuBottomButtonsHit(X, Y, ItemCount, ItemCount + 1);
      if (Button >= 0) Hit = Button;
    }
    if (Hit < 0) continue;
    HoverItem = Hit;
    if (SelectedItem >= 0) SelectedItem = -1;
    if (Down) {
      if (HoverItem >= ItemCount) ChosenItem = HoverItem;
      // A press activates a row once; PressedItem stops a held pointer from activating it again
      // until that pointer is released or moves to another item.
      if (PressedItem != HoverItem) {
        PressedItem = HoverItem;
        PressingPointer = Pointer;
        Activated = true;
        if (HoverItem < ItemCount) ActivateItem(Items[HoverItem]);
      }
    } else if (Pointer == PressingPointer) {
      PressedItem = PressingPointer = -1;
    }
  }
}

// Wraps over the rows and both buttons: up from 0 goes to Exit at ItemCount + 1, down from there
// goes to 0, and down from -1 goes to 0.
void TScreenOptions::MoveSelection(int32_t Step) {
  SelectedItem += Step;
  if (SelectedItem < 0) SelectedItem = ItemCount + 1;
  if (SelectedItem > ItemCount + 1) SelectedItem = 0;
  HoverItem = SelectedItem;
}

void TScreenOptions::StepOptionKeys() {
  const int32_t Action = HeldOptionsAction();
  if (Action >= 0) {
    const int32_t Code = RepeatCodes[Action];
    if (HeldAction != Code) {
      const bool Repeat = LastHeldAction == Code;
      TScreenOptionsItem* Row = HoverItem >= 0 && HoverItem < ItemCount ? Items[HoverItem] : nullptr;
      const bool OnSlider = Row && Row->Kind == oikSlider && (Action == ActDecrease || Action == ActIncrease);
      HeldAction = Code;
      RepeatTimer = Repeat ? (OnSlider ? SliderRepeatInterval : MenuRepeatInterval) : MenuRepeatDelay;
      switch (Action) {
        case ActUp:
          MoveSelection(-1);
          // Resetting LastHoverItem makes Update request the select sound even when the hover is
          // unchanged, so each key step clicks.
          LastHoverItem = -1;
          break;
        case ActDown:
          MoveSelection(1);
          LastHoverItem = -1;
          break;
        case ActDecrease:
        case ActIncrease: {
          const int32_t Step = Action == ActDecrease ? -1 : 1;
          // On a button, or with nothing selected, left and right move the selection like up and
          // down.
          if (!Row) {
            MoveSelection(Step);
            LastHoverItem = -1;
            break;
          }
          if (Row->Kind == oikToggle)
            Row->Enabled = Row->Enabled != 0 ? 0 : -1;
          else if (Row->Kind == oikChoice)
            StepChoice(Row, Step);
          else if (Row->Kind == oikSlider)
            SetSliderValue(Row, std::clamp(Row->Value + float(Step) * SliderStep, 0.0f, 1.0f));
          // Only the first step of a held slider arrow clicks; its repeats are silent.
          if (!(OnSlider && Repeat)) LastHoverItem = -1;
          break;
        }
        case ActChoose:
          if (HoverItem >= ItemCount) ChosenItem = HoverItem;
          LastHoverItem = -1;
          if (Row) ActivateItem(Row);
          break;
        case ActBack:
          SelectedItem = HoverItem = ChosenItem = ItemCount;
          LastHoverItem = -1;
          break;
        case ActExit:
          SelectedItem = HoverItem = ChosenItem = ItemCount + 1;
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
}

void TScreenOptions::Update(double DeltaTime) {
  StepPageStart(DeltaTime);
  // Updated before the first-frame return; while the keyboard is active, pointers and keys reach
  // only it, and the repeat state is cleared.
  const bool KeyboardActive = Keyboard->Update(DeltaTime, ViewportX, ViewportY, ViewportWidth, ViewportHeight);
  if (FirstFrame) {
    FirstFrame = false;
    return;
  }
  StepFade(DeltaTime);
  HoverItem = SelectedItem >= 0 ? SelectedItem : -1;
  bool Activated = false;
  if (!KeyboardActive) StepOptionPointers(Activated);
  if (KeyboardActive) {
    HeldAction = -1;
    LastHeldAction = -1;
    RepeatTimer = 0.0;
  } else {
    StepOptionKeys();
  }
  StepRepeatTimer(DeltaTime);

  if (DeltaTime > 1e-12) {
    const double Rise = 1.0 - std::exp(-DeltaTime * 1000.0 / 125.0);
    const double Fall = 1.0 - std::exp(-DeltaTime * 1000.0 / 250.0);
    for (size_t I = 0; I < Highlights.size(); ++I) {
      const int32_t Position = int32_t(I);
      // The name row stays lit while the keyboard is open, and a choice lights only a button,
      // never a row.
      const bool Lit = (Position < ItemCount && Items[Position] == NameItem && Keyboard->IsVisible()) ||
                       Position == HoverItem || (Position == ChosenItem && ChosenItem >= ItemCount);
      Highlights[I] += ((Lit ? 1.0 : 0.0) - Highlights[I]) * (Lit ? Rise : Fall);
    }
  }

  // Pointer activations and on-screen keyboard keys also request the select sound.
  if (Activated) RequestSelectSound();
  if (Keyboard->KeyEvent) {
    Keyboard->KeyEvent = false;
    RequestSelectSound();
  }
  if (LastHoverItem != HoverItem) {
    LastHoverItem = HoverItem;
    if (HoverItem >= 0) RequestSelectSound();
  }
  if (LastChosenItem != ChosenItem) {
    LastChosenItem = ChosenItem;
    if (ChosenItem >= 0) {
      RequestSelectSound();
      // Every choice restarts FadeTime at 1, so StepFade counts the fade-out down before leaving.
      FadeTime = 1.0;
    }
  }
}

// ---------------------------------------------------------------------------
// Audio (mixing thread)

void TScreenOptions::UpdateAudio() {
  int32_t Expected = -1;
  // Consumes the flag raised by SetSliderValue and sets the squared volumes under Lock, so a
  // slider move is heard while the page is still open.
  if (VolumeChangeRequest.compare_exchange_strong(Expected, 0) && Audio) {
    std::lock_guard<std::mutex> Guard(Lock);
    Audio->SetSampleVolume(EffectsItem->Value * EffectsItem->Value);
    Audio->SetMusicVolume(MusicItem->Value * MusicItem->Value);
  }
  TScreenMenuPage::UpdateAudio();
}

// ---------------------------------------------------------------------------
// Drawing

void TScreenOptions::DrawValue(const TScreenOptionsItem& Item, float V, float Y, double H) {
  auto Centred = [&](const TSprite* Box, float BoxX, const std::string& Text) {
    const float TW = Font->TextWidth(Text, PageBatch.get()), TH = Font->TextHeight(Text, PageBatch.get());
    Font->DrawText(PageBatch.get(), BoxX + (float(Box->Width) - TW) / 2.0f, Y + (float(Box->Height) - TH) / 2.0f, Text,
                   1.0f, 1.0f);
  };
  switch (Item.Kind) {
    case oikToggle: {
      const float W = float(OptionSprite->Width);
      PageBatch->DrawSprite(OptionSprite, V, Y);
      PageBatch->DrawSprite(OptionSprite, V + W, Y);
      // The current state is drawn at full alpha and the other at 0.25.
      SetTextStyle(-32, MenuHighlightColor(H, Item.Enabled != 0 ? 1.0f : 0.25f));
      Centred(OptionSprite, V, "On");
      SetTextStyle(-32, MenuHighlightColor(H, Item.Enabled != 0 ? 0.25f : 1.0f));
      Centred(OptionSprite, V + W, "Off");
      break;
    }
    case oikChoice:
      PageBatch->DrawSprite(LongOptionSprite, V, Y);
      SetTextStyle(-24, MenuHighlightColor(H));
      // An index outside the list draws the box without text.
      if (size_t(Item.ChoiceIndex) < Item.Choices.size()) Centred(LongOptionSprite, V, Item.Choices[size_t(Item.ChoiceIndex)]);
      break;
    case oikText:
      PageBatch->DrawSprite(LongOptionSprite, V, Y);
      SetTextStyle(-24, MenuHighlightColor(H));
      // While the keyboard is open, the row shows the text being typed with an underscore cursor.
      Centred(LongOptionSprite, V, Keyboard->IsVisible() ? Keyboard->Text + "_" : Item.Text);
      break;
    case oikSlider: {
      // The track starts 50 units right of V (700 - 650), is 500 units long, and spans 8 to 44
      // units below the row top; it is drawn faintly at alpha 0.125 under a fill of length Value *
      // 500.
      const float O = V - float(L::RowValueX);
      const float X0 = O + float(L::SliderLeft), Y0 = Y + float(L::SliderTop), Y1 = Y + float(L::SliderBottom);
      const float SW = float(WhiteSprite->Width), SH = float(WhiteSprite->Height);
      TSpriteBatchColor Track = MenuHighlightColor(H, 0.125f);
      PageBatch->DrawSpriteRect(WhiteSprite, SpriteBatchRect(0, 0, SW, SH),
                                SpriteBatchRect(X0, Y0, X0 + float(L::SliderWidth), Y1), Track);
      PageBatch->DrawSpriteRect(WhiteSprite, SpriteBatchRect(0, 0, SW, SH),
                                SpriteBatchRect(X0, Y0, X0 + Item.Value * float(L::SliderWidth), Y1),
                                MenuHighlightColor(H));
      break;
    }
    default:
      break;
  }
}

void TScreenOptions::DrawContent() {
  DrawTitle("Options");
  const double F = FadeValue;
  if (Font) {
    for (int32_t I = 0; I < ItemCount; ++I) {
      const TScreenOptionsItem& Item = *Items[I];
      const double H = Highlights[size_t(I)];
      const float Y = float(L::RowsTop + L::RowPitch * I);
      // Later rows come in later from the right.
      const double S = double(I) * (1.0 / double(ItemCount + 1));
      const float O = float((1.0 - std::max(F - S, 0.0) / (1.0 - S)) * 1280.0);
      PageBatch->DrawSprite(LineSprite, float(L::RowsLeft) + O, Y);
      SetTextStyle(-32, MenuHighlightColor(H));
      const float CaptionHeight = Font->TextHeight(Item.Caption, PageBatch.get());
      // Lit captions widen by up to 1/16 horizontally and are centred vertically in the line
      // sprite.
      Font->DrawText(PageBatch.get(), float(L::RowCaptionX) + O, Y + (float(LineSprite->Height) - CaptionHeight) / 2.0f,
                     Item.Caption, float(1.0 + H / 16.0), 1.0f);
      DrawValue(Item, float(L::RowValueX) + O, Y, H);
    }
  }
  DrawBottomButtons(ButtonsSprite);
  Keyboard->Draw();
  // Blending is reset after the keyboard for the cursor and doors that the base draws next.
  PageBatch->SetBlending(true, false);
}
