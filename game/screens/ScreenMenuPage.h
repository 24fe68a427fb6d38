#pragma once
// What every menu page shares (main menu, level choice, options, high score,
// extras, exit confirmation): its own 1280 x 720 page batch and atlas, the
// fade with its sliding doors, input by keys, game pads and pointers with key
// repeat (at once, after 0.3 s, then every 0.1 s), the highlight animation of
// the items, the select sound and the menu music. A page names its items,
// hit areas and content through the virtual operations below.
//
// Threads: construction runs on the loading gate's worker (no GL calls);
// Update, Draw, Show and Hide on the main thread; UpdateAudio on the mixing
// thread under the game's lock. Update runs outside that lock, so the mixing
// thread reads only SelectSoundRequest (0 / -1) and the copies of the choice
// and the fade that this class's Update publishes (AudioChosenItem,
// AudioFadeTime; the options page, whose Update is its own, reads neither).
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "game/screens/ScreenBorderBase.h"
#include "game/screens/ScreenLoadingGate.h"
#include "graphics/BrixSpriteBatch.h"

class TAudioSoundOGG;
class TAudioSoundSample;
class TFontTTF;
class TSprite;
class TSpriteAtlas;

// Repeat codes of the key and pad actions, in the order a page tests them.
enum : int32_t {
  mkaPrevious = 0,
  mkaNext = 1,
  mkaChoose = 2,
  mkaBack = 3,
  mkaExit = 4,
};

// Seconds before a held action acts again the first time, and after that.
inline constexpr double MenuRepeatDelay = 0.3;
inline constexpr double MenuRepeatInterval = 0.1;

// The highlight colour of an item with highlight H (white turning orange).
TSpriteBatchColor MenuHighlightColor(double H, float Alpha = 1.0f);

// The bottom buttons' hit test on a canvas point: BackItem, ExitItem or -1.
int32_t MenuBottomButtonsHit(float X, float Y, int32_t BackItem, int32_t ExitItem);

class TScreenMenuPage : public TScreenBorderBase {
public:
  // Takes the shared music, sound and font from the game object and creates
  // the page batch and atlas; the page's constructor then loads its sprites.
  explicit TScreenMenuPage(int32_t HighlightCount = 7);
  ~TScreenMenuPage() override;

  void Show() override;
  void Hide() override;
  // The menu page update: fade, pointers, keys and pads with repeat,
  // highlights, sounds; the change of screen when a fade-out ends.
  void Update(double DeltaTime) override;
  // The menu music kept playing, the race music stopped, the select sound
  // played on request.
  void UpdateAudio() override;
  // Background, content, mouse cursor and doors.
  void Draw(double DeltaTime) override;

  // Sets the page state as a new page starts (Create and Show).
  virtual void ResetPageState();

  TAudioSoundOGG* MenuMusic = nullptr;
  TAudioSoundSample* SelectSound = nullptr;
  std::unique_ptr<TSpriteBatch> PageBatch;
  std::unique_ptr<TSpriteAtlas> PageAtlas;
  TSprite* BackgroundSprite = nullptr;
  TFontTTF* Font = nullptr;

  double FadeValue = 0.0;
  double FadeTime = 0.0;
  bool FirstFrame = true;
  std::vector<double> Highlights;
  int32_t SelectedItem = -1;
  int32_t HoverItem = -1;
  int32_t LastHoverItem = -1;
  int32_t ChosenItem = -1;
  int32_t LastChosenItem = -1;
  std::atomic<int32_t> SelectSoundRequest{0};
  // ChosenItem and FadeTime as the last Update left them, for the mixing
  // thread (a page's music follows its fade).
  std::atomic<int32_t> AudioChosenItem{-1};
  std::atomic<double> AudioFadeTime{0.0};
  int32_t HeldAction = -1;
  int32_t LastHeldAction = -1;
  double RepeatTimer = 0.0;

protected:
  // Adds a sprite from an asset image; a missing or undecodable image raises
  // an Exception naming the file, which stops the page's construction.
  TSprite* LoadSprite(const std::string& File, const std::string& Name);

  // The background fills the canvas with stored pixels (nothing trimmed
  // away); it is drawn opaquely first.
  bool FillsArea() const override;

  // The page's items.
  virtual bool IsLeavingItem(int32_t Item) const { return Item >= 0; }
  virtual int32_t BackItem() const { return 4; }
  virtual int32_t ExitItem() const { return 5; }
  virtual int32_t LastPosition() const { return 5; }
  // Sets Hit to the item under the canvas point (a later test overrides an
  // earlier one); leaves it alone when nothing is hit.
  virtual void HitTest(float X, float Y, int32_t& Hit) { (void)X, (void)Y, (void)Hit; }
  // A choice that leads nowhere was just made (after its sound request).
  virtual void ChoiceLeadsNowhere(int32_t Item);
  // Starts the change of screen for a leaving item, once its fade-out ended.
  virtual void LeaveFor(int32_t Item) { (void)Item; }
  // Draws the page between its background and the mouse cursor.
  virtual void DrawContent() {}

  // Steps of the update a page may reuse. StepPage is the whole page step
  // but for the audio state; it begins with StepPageStart (the border, the
  // input mode, the pointer left free) and counts held actions' repeats down
  // with StepRepeatTimer.
  void StepPage(double DeltaTime);
  void StepPageStart(double DeltaTime);
  void StepRepeatTimer(double DeltaTime);
  void PublishAudioState();
  void StepFade(double DeltaTime);
  void StepPointers();
  void StepHighlights(double DeltaTime);
  // The shared audio steps: menu music (when MenuMusicOn), race music off,
  // select sound.
  void PlayMenuMusic();
  void StopRaceMusic();
  void ServeSelectSound();
  void RequestSelectSound() { SelectSoundRequest.exchange(-1); }

  // Text helpers (the page's font with every style off).
  void SetTextStyle(int32_t Size, const TSpriteBatchColor& Color);
  void DrawTextCentred(const std::string& Text, float CX, float CY, float Scale);
  void DrawTitle(const std::string& Title);
  // The bottom buttons on the pages other than the main menu.
  void DrawBottomButtons(const TSprite* ButtonsSprite);
};
