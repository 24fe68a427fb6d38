// The behaviour every menu page shares: the first update, the fades, key and
// pad input with its repeat, pointers, highlights and the select sound, on a
// page with no artwork of its own.
#include "game/screens/ScreenMenuPage.h"

#include <cmath>
#include <vector>

#include "tests/screens/ScreenTestSupport.h"

namespace {

// Items as on the main menu: 0..3 and 5 leave, 4 ("Back") leads nowhere;
// item 0 is hit in the canvas rectangle (100, 100)-(300, 200).
class TTestPage : public TScreenMenuPage {
public:
  std::vector<int32_t> Left;

protected:
  bool IsLeavingItem(int32_t Item) const override { return Item >= 0 && Item != 4; }
  void HitTest(float X, float Y, int32_t& Hit) override {
    if (X >= 100 && X < 300 && Y >= 100 && Y < 200) Hit = 0;
    const int32_t Button = MenuBottomButtonsHit(X, Y, 4, 5);
    if (Button >= 0) Hit = Button;
  }
  void LeaveFor(int32_t Item) override { Left.push_back(Item); }
};

class MenuPage : public TScreenWorld {
protected:
  void SetUp() override {
    TScreenWorld::SetUp();
    Page = new TTestPage();
    Page->Resize(1280, 720);
  }
  void TearDown() override {
    delete Page;
    TScreenWorld::TearDown();
  }
  // Runs updates of Dt seconds for Seconds.
  void Run(double Seconds, double Dt = 1.0 / 100.0) {
    for (int I = 0, N = int(std::lround(Seconds / Dt)); I < N; ++I) Page->Update(Dt);
  }
  void FadeIn() {
    Page->Update(0.01);
    Run(1.1);
  }
  TTestPage* Page = nullptr;
};

TEST_F(MenuPage, TheFirstUpdateOnlyClearsTheFirstFrameWhateverItsTime) {
  Keys.Keys = {KEYCODE_DOWN};
  Page->Update(5.0);
  EXPECT_FALSE(Page->FirstFrame);
  EXPECT_EQ(0.0, Page->FadeTime);
  EXPECT_EQ(-1, Page->SelectedItem);
  EXPECT_EQ(0, Page->SelectSoundRequest.load());
  // A key still held acts at the second update.
  Page->Update(0.01);
  EXPECT_EQ(0, Page->SelectedItem);
}

TEST_F(MenuPage, FadesInOverOneSecondEasedFromTheLinearTime) {
  Page->Update(0.01);
  double Time = 0.0;
  for (int I = 0; I < 99; ++I) {
    Page->Update(0.01);
    // The value is computed from the time before the step.
    EXPECT_NEAR(1.0 - std::pow(1.0 - Time, 4.0), Page->FadeValue, 1e-9) << I;
    Time += 0.01;
  }
  Run(0.05);
  EXPECT_EQ(1.0, Page->FadeTime);
  EXPECT_EQ(1.0, Page->FadeValue);
}

TEST_F(MenuPage, FadesEndAlsoWhenLongUpdatesReachTheEndExactly) {
  // The main loop passes at most 1 s: on a slow machine a fade may take
  // updates of exactly 1 s or 0.5 s, which land on 0 and 1 exactly.
  for (double Dt : {1.0, 0.5, 0.25}) {
    delete Page;
    Page = new TTestPage();
    Page->Update(Dt);
    while (Page->FadeTime < 1.0) Page->Update(Dt);
    Page->Update(Dt);
    EXPECT_EQ(1.0, Page->FadeValue) << Dt;
    Keys.Keys = {KEYCODE_ESCAPE};
    Page->Update(Dt);
    Keys.Keys.clear();
    for (int I = 0; I < 6 && Page->Left.empty(); ++I) Page->Update(Dt);
    ASSERT_EQ(1u, Page->Left.size()) << Dt;
    EXPECT_EQ(0.0, Page->FadeValue) << Dt;
  }
}

TEST_F(MenuPage, AHeldKeyActsAtOnceThenAfterPointThreeThenEveryTenthOfASecond) {
  FadeIn();
  Keys.Keys = {KEYCODE_DOWN};
  std::vector<double> Moves;
  int32_t Last = Page->SelectedItem;
  const double Dt = 0.004;
  for (int I = 0; I < 250; ++I) {
    Page->Update(Dt);
    if (Page->SelectedItem != Last) Moves.push_back(I * Dt);
    Last = Page->SelectedItem;
  }
  ASSERT_GE(Moves.size(), 6u);
  EXPECT_EQ(0.0, Moves[0]);
  EXPECT_NEAR(0.3, Moves[1] - Moves[0], 2 * Dt);
  for (size_t I = 2; I < Moves.size(); ++I) EXPECT_NEAR(0.1, Moves[I] - Moves[I - 1], 2 * Dt) << I;
  // Releasing and pressing again acts at once.
  Keys.Keys.clear();
  Page->Update(Dt);
  const int32_t Before = Page->SelectedItem;
  Keys.Keys = {KEYCODE_DOWN};
  Page->Update(Dt);
  EXPECT_EQ((Before + 1) % 6, Page->SelectedItem);
}

TEST_F(MenuPage, ADifferentActionActsAtOnceAndTheFirstInTheTableWins) {
  FadeIn();
  Keys.Keys = {KEYCODE_DOWN};
  Page->Update(0.01);
  EXPECT_EQ(0, Page->SelectedItem);
  Keys.Keys = {KEYCODE_UP, KEYCODE_DOWN};  // UP comes first in the table
  Page->Update(0.01);
  EXPECT_EQ(5, Page->SelectedItem);  // wrapped from 0 to the last position
  Keys.Keys = {KEYCODE_RIGHT};
  Page->Update(0.01);
  EXPECT_EQ(0, Page->SelectedItem);  // wrapped from the last position to 0
}

TEST_F(MenuPage, AChoiceFadesOutForOneSecondAndLeavesExactlyOnce) {
  FadeIn();
  Keys.Keys = {KEYCODE_DOWN};
  Page->Update(0.01);
  Keys.Keys = {KEYCODE_RETURN};
  Page->Update(0.01);
  EXPECT_EQ(0, Page->ChosenItem);
  EXPECT_EQ(1.0, Page->FadeTime);
  Keys.Keys.clear();
  Run(0.95);
  EXPECT_TRUE(Page->Left.empty());
  EXPECT_NEAR(std::pow(0.06, 4.0), Page->FadeValue, 0.01);
  Run(0.2);
  ASSERT_EQ(1u, Page->Left.size());
  EXPECT_EQ(0, Page->Left[0]);
  Run(1.0);
  EXPECT_EQ(1u, Page->Left.size());
  EXPECT_EQ(0.0, Page->FadeValue);
}

TEST_F(MenuPage, ASecondChoiceDuringTheFadeOutRestartsItAndWins) {
  FadeIn();
  Keys.Keys = {KEYCODE_DOWN};
  Page->Update(0.01);
  Keys.Keys = {KEYCODE_RETURN};
  Page->Update(0.01);
  Keys.Keys.clear();
  Run(0.5);
  Keys.Keys = {KEYCODE_ESCAPE};
  Page->Update(0.01);
  EXPECT_EQ(5, Page->ChosenItem);
  EXPECT_EQ(5, Page->SelectedItem);
  EXPECT_EQ(1.0, Page->FadeTime);
  Keys.Keys.clear();
  Run(1.2);
  ASSERT_EQ(1u, Page->Left.size());
  EXPECT_EQ(5, Page->Left[0]);
}

TEST_F(MenuPage, BackOnAnItemThatLeadsNowhereOnlyPlaysTheSound) {
  FadeIn();
  Page->SelectSoundRequest = 0;
  Keys.Keys = {KEYCODE_BACKSPACE};
  Page->Update(0.01);
  EXPECT_EQ(-1, Page->ChosenItem);
  EXPECT_EQ(4, Page->SelectedItem);
  EXPECT_EQ(-1, Page->SelectSoundRequest.load());
  EXPECT_EQ(1.0, Page->FadeTime);
  Keys.Keys.clear();
  Run(1.5);
  EXPECT_TRUE(Page->Left.empty());
}

TEST_F(MenuPage, PointersCountOnlyOnceFullyShownAndChooseOnPress) {
  Game->PointerMode = -1;
  Page->Update(0.01);
  Keys.Mouse(200, 150, true);
  Page->Update(0.5);
  EXPECT_EQ(-1, Page->ChosenItem) << "still fading in";
  Keys.Mouse(200, 150, false);
  Run(0.6);
  EXPECT_EQ(0, Page->HoverItem);
  EXPECT_EQ(-1, Page->ChosenItem);
  // FadeIn complete: the press chooses on the frame the button is down.
  Keys.Mouse(200, 150, true);
  Page->Update(0.01);
  EXPECT_EQ(0, Page->ChosenItem);
  EXPECT_EQ(1.0, Page->FadeTime);
}

TEST_F(MenuPage, ThePointerHoversAndTakesOverFromTheKeySelection) {
  FadeIn();
  Keys.Keys = {KEYCODE_DOWN};
  Page->Update(0.01);
  Keys.Keys.clear();
  Page->Update(0.01);
  EXPECT_EQ(0, Page->SelectedItem);
  Game->PointerMode = -1;
  // "Exit game" at the canvas point (1150, 700): u = 34 / 54 * 53 + 1150.
  Keys.Mouse(1150, 700, false);
  Page->Update(0.01);
  EXPECT_EQ(5, Page->HoverItem);
  EXPECT_EQ(-1, Page->SelectedItem);
  EXPECT_EQ(-1, Page->ChosenItem);
  // Outside the 16:9 area a pointer hits nothing.
  Page->Resize(1920, 1200);
  Keys.Mouse(960, 30, true);
  Page->Update(0.01);
  EXPECT_EQ(-1, Page->HoverItem);
  EXPECT_EQ(-1, Page->ChosenItem);
}

TEST_F(MenuPage, OnceATouchIsSeenTheMouseIsIgnored) {
  FadeIn();
  Game->PointerMode = -1;
  Keys.Pointers[1] = TScriptedInput::TPointer{2000, 2000, 0, 0, false};  // a finger outside the window
  Keys.Mouse(200, 150, false);
  Page->Update(0.01);
  EXPECT_EQ(-1, Game->TouchSeen);
  Page->Update(0.01);
  EXPECT_EQ(-1, Page->HoverItem);
}

TEST_F(MenuPage, HighlightsRiseAndFallWithTheirRates) {
  FadeIn();
  Keys.Keys = {KEYCODE_DOWN};
  Page->Update(0.02);
  EXPECT_NEAR(1.0 - std::exp(-0.02 * 1000.0 / 125.0), Page->Highlights[0], 1e-12);
  Keys.Keys = {KEYCODE_UP};
  const double Before = Page->Highlights[0];
  Page->Update(0.02);
  EXPECT_NEAR(Before * std::exp(-0.02 * 1000.0 / 250.0), Page->Highlights[0], 1e-12);
  EXPECT_NEAR(1.0 - std::exp(-0.02 * 1000.0 / 125.0), Page->Highlights[5], 1e-12);
}

TEST(MenuBottomButtons, TheLeaningButtonsAreHitInsideTheirParallelograms) {
  struct TCase {
    float X, Y;
    int32_t Hit;
  };
  const TCase Cases[] = {
      {1000, 666, 4}, {894, 666, 4}, {893.9f, 666, -1}, {1108.9f, 666, 4}, {1110, 666, -1}, {1120, 666, 5},
      {841.5f, 719.9f, 4}, {1290, 719, -1}, {1000, 665.9f, -1}, {1000, 720, -1}, {1200, 690, 5},
  };
  for (const TCase& C : Cases) EXPECT_EQ(C.Hit, MenuBottomButtonsHit(C.X, C.Y, 4, 5)) << C.X << ", " << C.Y;
}

}  // namespace
