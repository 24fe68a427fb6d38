#pragma once
// The page "Options": the player's settings as rows of four kinds (toggle,
// choice, text, slider): sound-effect and music volume, vertical sync, full
// screen and the full-screen display mode (when the display mode can be
// changed), the control scheme and the player's name, typed on the on-screen
// keyboard. Volume changes are heard at once; everything is written to the
// settings and saved when the page is left through "Back" or "Exit game".
//
// Threads and locks: the slider values are written on the main thread and
// read on the mixing thread, both under Lock. The mixing thread takes Lock
// inside its pass, holding the mixer lock and the game's lock, so the order
// is always mixer, then game, then Lock; the main thread never calls the
// mixer while it holds Lock (a volume change only raises
// VolumeChangeRequest, which the mixing thread takes).
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "game/screens/ComponentKeyboard.h"
#include "game/screens/ScreenMenuPage.h"

enum : int32_t { oikToggle = 0, oikChoice = 1, oikText = 2, oikSlider = 3 };

struct TScreenOptionsItem {
  int32_t Kind = oikToggle;
  std::string Caption;
  std::vector<std::string> Choices;
  std::string Text;
  int32_t Enabled = 0;  // 0 / -1
  int32_t ChoiceIndex = 0;
  float Value = 0.0f;   // 0..1
};

class TScreenOptions : public TScreenMenuPage {
public:
  static constexpr int32_t MaxItems = 16;

  // Reads the page's images and the keyboard's, builds the rows from the
  // settings; raises when an image cannot be read.
  TScreenOptions();
  ~TScreenOptions() override;

  void Show() override;
  void Hide() override;
  void Update(double DeltaTime) override;
  void UpdateAudio() override;
  void ResetPageState() override;

  TScreenOptionsItem* AddItem();
  // Writes every row into the settings, asks for a changed display mode and
  // the vertical sync, and saves the settings.
  void ApplyOptions();
  // Sets a slider's value (and the volume it stands for) and asks the mixing
  // thread to take the new volumes.
  void SetSliderValue(TScreenOptionsItem* Item, float Value);
  // What activating a row does (a pointer press or the choose key).
  void ActivateItem(TScreenOptionsItem* Item);

  std::vector<std::unique_ptr<TScreenOptionsItem>> ItemList;
  int32_t ItemCount = 0;
  TScreenOptionsItem* Items[MaxItems] = {};
  TScreenOptionsItem* EffectsItem = nullptr;
  TScreenOptionsItem* MusicItem = nullptr;
  TScreenOptionsItem* FullScreenItem = nullptr;
  TScreenOptionsItem* ModeItem = nullptr;
  TScreenOptionsItem* VSyncItem = nullptr;
  TScreenOptionsItem* NameItem = nullptr;
  TScreenOptionsItem* ControlsItem = nullptr;
  TSprite* ButtonsSprite = nullptr;
  TSprite* LineSprite = nullptr;
  TSprite* OptionSprite = nullptr;
  TSprite* LongOptionSprite = nullptr;
  TSprite* WhiteSprite = nullptr;
  int32_t PressedItem = -1;
  int32_t PressingPointer = -1;
  std::atomic<int32_t> VolumeChangeRequest{0};
  TGraphicsDisplayModes DisplayModes;
  TGraphicsDisplayMode DisplayMode;
  // The mode row's choice as the page opened: the nearest listed mode to the
  // configured one, which need not equal it. Leaving asks for a new mode only
  // when the player moved the row away from it (or toggled full screen).
  int32_t OpenedModeIndex = -1;
  std::mutex Lock;
  std::unique_ptr<TComponentKeyboard> Keyboard;

protected:
  bool IsLeavingItem(int32_t Item) const override { return Item == ItemCount || Item == ItemCount + 1; }
  int32_t BackItem() const override { return ItemCount; }
  int32_t ExitItem() const override { return ItemCount + 1; }
  int32_t LastPosition() const override { return ItemCount + 1; }
  void LeaveFor(int32_t Item) override;
  void DrawContent() override;

private:
  void BuildModeList();
  void StepOptionPointers(bool& Activated);
  void StepOptionKeys();
  void MoveSelection(int32_t Step);
  void StepChoice(TScreenOptionsItem* Item, int32_t Step);
  void DrawValue(const TScreenOptionsItem& Item, float V, float Y, double H);
};

TScreen* CreateScreenOptions();

// The text of a display mode on the mode row: "1280 x 720 x 32 @ 60 Hz".
std::string ScreenOptionsModeText(const TGraphicsDisplayMode& Mode);
