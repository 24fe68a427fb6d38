// Screen switching of the framework's game object.
#include "framework/Brix.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Every recording screen appends "name.event" here, and its destructor does too, so a test's
// expected list shows destruction in order with the other calls; SetUp clears it for each test.
std::vector<std::string> Calls;

// The Destroyed flag lets a test learn that the game freed a screen after the object itself is
// gone; Hide records first and then calls the base Hide.
class TRecordingScreen : public TScreen {
public:
  TRecordingScreen(const std::string& Name, bool AutoFree, bool* Destroyed = nullptr)
      : TScreen(AutoFree), Name(Name), Destroyed(Destroyed) {}
  ~TRecordingScreen() override {
    Calls.push_back(Name + ".destroy");
    if (Destroyed) *Destroyed = true;
  }
  void Show() override { Calls.push_back(Name + ".show"); }
  void Hide() override {
    Calls.push_back(Name + ".hide");
    TScreen::Hide();
  }
  void Resize(int32_t W, int32_t H) override {
    Calls.push_back(Name + ".resize " + std::to_string(W) + "x" + std::to_string(H));
  }
  void Pause() override { Calls.push_back(Name + ".pause"); }
  std::string Name;
  bool* Destroyed;
};

// Both sizes are fixed, so every screen the game shows is sized "640x480" right after its show.
class TFixedGraphics : public TGraphics {
public:
  int32_t GetWidth() override { return 640; }
  int32_t GetHeight() override { return 480; }
};

// The game reaches its screens' destructors through the global application.
class BrixGame : public ::testing::Test {
protected:
  // The graphics service and the global application are set before any screen is handed to the
  // game.
  void SetUp() override {
    Calls.clear();
    Graphics = &Gfx;
    App = new TApplication(std::make_unique<TGame>());
    Application = App;
  }
  // App may already be null when a test deleted it itself; deleting it happens while Application
  // still points at it.
  void TearDown() override {
    delete App;
    Application = nullptr;
    Graphics = nullptr;
  }
  TGame& Game() { return *App->Game; }
  TFixedGraphics Gfx;
  TApplication* App = nullptr;
};

}  // namespace

// A is auto-free, so replacing it records its hide and then its destroy before B is shown; B is
// not, so the test detaches and deletes it.
TEST_F(BrixGame, SetScreenHidesTheOldAndShowsAndSizesTheNew) {
  auto* A = new TRecordingScreen("a", true);
  Game().SetScreen(A);
  auto* B = new TRecordingScreen("b", false);
  Game().SetScreen(B);
  EXPECT_EQ((std::vector<std::string>{"a.show", "a.resize 640x480", "a.hide", "a.destroy", "b.show",
                                      "b.resize 640x480"}),
            Calls);
  EXPECT_EQ(B, Game().GetScreen());
  Game().SetScreen(nullptr);
  delete B;  // not auto-free: its creator frees it
}

// Asking for the screen already current leaves nothing pending and calls no screen method.
TEST_F(BrixGame, PendingScreenEqualToCurrentIsDropped) {
  auto* A = new TRecordingScreen("a", false);
  Game().SetScreen(A);
  Calls.clear();
  Game().SetNextScreen(A);
  EXPECT_FALSE(Game().ProcessNextScreen());
  EXPECT_EQ(nullptr, Game().GetNextScreen());
  EXPECT_TRUE(Calls.empty());
  Game().SetScreen(nullptr);
  delete A;
}

// Deleting a screen while it waits clears the game's pending pointer.
TEST_F(BrixGame, DestroyedPendingScreenIsForgotten) {
  auto* A = new TRecordingScreen("a", false);
  Game().SetNextScreen(A);
  delete A;
  EXPECT_EQ(nullptr, Game().GetNextScreen());
  EXPECT_FALSE(Game().ProcessNextScreen());
}

// Unload hides and frees the auto-free current screen and drops the pending one without freeing
// it.
TEST_F(BrixGame, UnloadHidesAndFreesAnAutoFreeScreen) {
  bool Destroyed = false;
  Game().SetScreen(new TRecordingScreen("a", true, &Destroyed));
  Game().SetNextScreen(new TRecordingScreen("pending", true));
  TScreen* PendingScreen = Game().GetNextScreen();
  Game().Unload();
  EXPECT_TRUE(Destroyed);
  EXPECT_EQ(nullptr, Game().GetScreen());
  EXPECT_EQ(nullptr, Game().GetNextScreen());
  delete PendingScreen;  // a pending screen is never owned by the game
}

// The first call switches and reports true; with nothing left pending the second reports false.
TEST_F(BrixGame, ProcessNextScreenSwitchesOnce) {
  bool Destroyed = false;
  Game().SetNextScreen(new TRecordingScreen("n", true, &Destroyed));
  EXPECT_TRUE(Game().ProcessNextScreen());
  EXPECT_FALSE(Game().ProcessNextScreen());
  EXPECT_EQ((std::vector<std::string>{"n.show", "n.resize 640x480"}), Calls);
  // The game frees its current screen when it is destroyed.
  delete App;
  App = nullptr;
  EXPECT_TRUE(Destroyed);
}

// Without a screen, Resize leaves Width at 0; with one, it stores the size and forwards both
// calls.
TEST_F(BrixGame, ResizeAndPauseReachOnlyACurrentScreen) {
  Game().Resize(100, 50);
  EXPECT_EQ(0, Game().Width);
  auto* A = new TRecordingScreen("a", true);
  Game().SetScreen(A);
  Calls.clear();
  Game().Resize(100, 50);
  Game().Pause();
  EXPECT_EQ(100, Game().Width);
  EXPECT_EQ((std::vector<std::string>{"a.resize 100x50", "a.pause"}), Calls);
}
