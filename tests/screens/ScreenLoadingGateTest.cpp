// The loading gate: the worker builds the next screen, the gate hands it
// over once and only after an update, and a screen that cannot be built
// ends the program with one "Main: " line and a non-zero exit code.
#include "game/screens/ScreenLoadingGate.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "framework/Exception.h"
#include "tests/screens/ScreenTestSupport.h"

namespace {

// A screen that counts its instances.
struct TCountedScreen : TScreen {
  static std::atomic<int> Alive;
  explicit TCountedScreen(int NewTag) : TScreen(true), Tag(NewTag) { ++Alive; }
  ~TCountedScreen() override { --Alive; }
  int Tag;
};
std::atomic<int> TCountedScreen::Alive{0};

class LoadingGate : public TScreenWorld {
protected:
  void TearDown() override {
    Game->FreeDeferred();
    TScreenWorld::TearDown();
    EXPECT_EQ(0, TCountedScreen::Alive.load());
  }
  // Starts the gate's worker as Show does, without the GL upload.
  static void Start(TScreenLoadingGate& Gate) { ASSERT_TRUE(Gate.Thread->Start()); }
  static void WaitBuilt(TScreenLoadingGate& Gate) {
    for (int I = 0; I < 2000 && Gate.Job->Done.load() == 0; ++I) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_NE(0, Gate.Job->Done.load());
  }
  std::vector<TScreen*> Activated;
  TScreenActivateProc Record = [this](TScreen* S) { Activated.push_back(S); };
};

TEST_F(LoadingGate, TheBuiltScreenIsHandedOverOnceAndOnlyByAnUpdate) {
  TScreenLoadingGate Gate([] { return new TCountedScreen(1); }, Record, false);
  Start(Gate);
  WaitBuilt(Gate);
  EXPECT_EQ(-1, Gate.Job->Done.load());
  EXPECT_TRUE(Activated.empty()) << "nothing is handed over before the gate's update";
  Gate.Update(0.5);
  ASSERT_EQ(1u, Activated.size());
  EXPECT_EQ(1, static_cast<TCountedScreen*>(Activated[0])->Tag);
  EXPECT_EQ(-2, Gate.Job->Done.load());
  EXPECT_EQ(0.0, Gate.Time) << "the first update does not turn the circle";
  for (int I = 0; I < 5; ++I) Gate.Update(0.25);
  EXPECT_EQ(1u, Activated.size());
  EXPECT_DOUBLE_EQ(1.25, Gate.Time);
  delete Activated[0];
}

TEST_F(LoadingGate, AFailedBuildEndsTheProgramWithOneMainLineAndExitCodeOne) {
  TEndingApplication App;
  TScreenLoadingGate Gate([]() -> TScreen* { throw Exception("\"mainmenu_bg.png\": file not found"); }, Record,
                          false);
  Start(Gate);
  WaitBuilt(Gate);
  for (int I = 0; I < 3; ++I) Gate.Update(0.01);
  EXPECT_TRUE(Activated.empty()) << "no page is handed over";
  ASSERT_EQ(1u, App.Lines.size());
  EXPECT_EQ("Main: \"mainmenu_bg.png\": file not found", App.Lines[0]);
  EXPECT_EQ(1, App.Exits);
  EXPECT_EQ(1, App.ExitCode());
  // A second failure in the same run writes no second line.
  App.Fail("later");
  EXPECT_EQ(1u, App.Lines.size());
}

TEST_F(LoadingGate, AGateNeverHandsOverAScreenItDidNotBuild) {
  // The first gate builds a screen that is handed over and then freed; the
  // second one fails: it hands over nothing.
  {
    TScreenLoadingGate First([] { return new TCountedScreen(1); }, Record, false);
    Start(First);
    WaitBuilt(First);
    First.Update(0.01);
  }
  ASSERT_EQ(1u, Activated.size());
  delete Activated[0];
  Activated.clear();
  TScreenLoadingGate Second([]() -> TScreen* { throw std::runtime_error("missing"); }, Record, false);
  Start(Second);
  WaitBuilt(Second);
  Second.Update(0.01);
  EXPECT_TRUE(Activated.empty());
}

TEST_F(LoadingGate, TheWorkerHasAFourMegabyteStack) {
  // A build that needs a deep stack (3 MiB of locals) completes.
  auto Deep = []() -> TScreen* {
    volatile char Buffer[3 * 1024 * 1024];
    Buffer[0] = 1;
    Buffer[sizeof(Buffer) - 1] = Buffer[0];
    return new TCountedScreen(Buffer[sizeof(Buffer) - 1]);
  };
  TScreenLoadingGate Gate(Deep, Record, false);
  Start(Gate);
  WaitBuilt(Gate);
  Gate.Update(0.01);
  ASSERT_EQ(1u, Activated.size());
  delete Activated[0];
}

TEST_F(LoadingGate, AGateFreedWhileItsWorkerBuildsNeitherWaitsNorLeaks) {
  std::atomic<bool> Release{false};
  auto* Gate = new TScreenLoadingGate(
      [&Release] {
        while (!Release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return new TCountedScreen(3);
      },
      Record, false);
  Start(*Gate);
  delete Gate;  // returns at once: the join is left to the game object
  Release = true;
  Game->FreeDeferred();  // joins the worker and frees the screen it built
  EXPECT_TRUE(Activated.empty());
}

TEST_F(LoadingGate, ScreenChangeToHandsANewGateToTheGame) {
  ScreenChangeTo([] { return new TCountedScreen(2); }, true);
  auto* Gate = dynamic_cast<TScreenLoadingGate*>(Game->NextScreen);
  ASSERT_NE(nullptr, Gate);
  EXPECT_TRUE(Gate->StopMusic);
  Start(*Gate);
  WaitBuilt(*Gate);
  Gate->Update(0.01);
  EXPECT_EQ(2, dynamic_cast<TCountedScreen*>(Game->NextScreen)->Tag);
  delete Game->NextScreen;
  delete Gate;
}

}  // namespace
