// A click whose press and release both fall between two frames, as a
// touchpad's tap-to-click sends it and as a quick click meets a slow frame:
// the real input service is fed the mouse's events between two updates of a
// page, and the page must act on the item under the press as it does for a
// click held over a frame: a main menu item, the music slider, the vertical
// sync toggle, and a key of the on-screen keyboard.
#include <memory>

#include "framework/BrixBackendSDL.h"
#include "game/screens/ComponentKeyboard.h"
#include "game/screens/ScreenMainMenu.h"
#include "game/screens/ScreenOptions.h"
#include "tests/SDLTestEvents.h"
#include "tests/screens/ScreenTestSupport.h"

namespace {

class MenuClicks : public TScreenWorld {
protected:
  void SetUp() override {
    TScreenWorld::SetUp();
    Service = std::make_unique<TSDLInput>();
    Input = Service.get();
  }
  void TearDown() override {
    if (Game->NextScreen) delete Game->NextScreen;
    Game->NextScreen = nullptr;
    Page.reset();
    Input = &Keys;
    Service.reset();
    TScreenWorld::TearDown();
  }
  // A page built, resized and faded in (no input meanwhile).
  template <class TPage>
  TPage* Open() {
    auto* Built = new TPage();
    Page.reset(Built);
    Page->Resize(1280, 720);
    for (int I = 0; I < 111; ++I) Page->Update(0.01);
    return Built;
  }
  // One frame of the main loop: the events of the pass, then the page's update.
  void Frame(std::initializer_list<SDL_Event> Events) {
    Service->ClearPass();
    for (const SDL_Event& Event : Events) Service->AddEvent(Event);
    Service->ProcessEvents();
    Page->Update(0.01);
  }
  // The mouse moves to the point in one frame (waking the pointer), then
  // goes down and up again before the next.
  void Tap(int32_t X, int32_t Y) {
    Frame({Motion(X, Y)});
    Frame({Down(X, Y), Up(X, Y)});
  }
  static SDL_Event Motion(int32_t X, int32_t Y) { return MotionEvent(X, Y, 20, 20); }
  static SDL_Event Down(int32_t X, int32_t Y) { return ButtonEvent(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, X, Y); }
  static SDL_Event Up(int32_t X, int32_t Y) { return ButtonEvent(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, X, Y); }

  struct TFree {
    void operator()(TScreen* S) const { delete S; }
  };
  std::unique_ptr<TScreen, TFree> Page;
  std::unique_ptr<TSDLInput> Service;
};

TEST_F(MenuClicks, ATapChoosesTheMainMenuItemUnderIt) {
  TScreenMainMenu* Menu = Open<TScreenMainMenu>();
  // "Options", the second entry.
  Tap(300, 530);
  EXPECT_EQ(1, Menu->ChosenItem);
}

TEST_F(MenuClicks, ATapSetsASliderWhereItWentDownAndFlipsAToggleOnce) {
  TScreenOptions* Options = Open<TScreenOptions>();
  // A fifth of the way along the music slider (row 1, x 700 to 1200).
  Tap(800, 296);
  EXPECT_FLOAT_EQ(0.2f, Options->MusicItem->Value);
  // The release lands elsewhere: the press's place counts.
  Frame({Motion(1100, 296)});
  Frame({Down(1100, 296), Up(900, 296), Motion(750, 296)});
  EXPECT_FLOAT_EQ(0.8f, Options->MusicItem->Value);
  Frame({});
  EXPECT_FLOAT_EQ(0.8f, Options->MusicItem->Value);

  // Vertical sync (row 2): one tap, one change, kept over the frames after.
  const int32_t Before = Options->VSyncItem->Enabled;
  Tap(950, 350);
  EXPECT_NE(Before, Options->VSyncItem->Enabled);
  for (int I = 0; I < 5; ++I) Frame({});
  EXPECT_NE(Before, Options->VSyncItem->Enabled);
  Tap(950, 350);
  EXPECT_EQ(Before, Options->VSyncItem->Enabled);
}

TEST_F(MenuClicks, ATapOpensTheKeyboardAndTypesTheKeyUnderIt) {
  TScreenOptions* Options = Open<TScreenOptions>();
  const std::string Name = Options->NameItem->Text;
  // The player's name (row 6) opens the keyboard.
  Tap(300, 560);
  ASSERT_TRUE(Options->Keyboard->IsVisible());
  for (int I = 0; I < 60; ++I) Frame({});
  ASSERT_EQ(1.0, Options->Keyboard->Slide) << "the keyboard has slid in";
  // "7" lies at x 444 to 504, y 198 to 280.
  Tap(470, 240);
  EXPECT_EQ(Name + "7", Options->Keyboard->Text);
  for (int I = 0; I < 5; ++I) Frame({});
  EXPECT_EQ(Name + "7", Options->Keyboard->Text) << "one key, typed once";
}

}  // namespace
