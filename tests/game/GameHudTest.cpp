// The head-up display without a window: the time text, every ship's lap
// timing and the lap messages, the results order and list, the overlay's
// texts and the fitting of texts into their boxes with the game's font.
#include "tests/game/GameRaceTestSupport.h"

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "graphics/BrixFontTTF.h"

using namespace RaceTest;

namespace {

TEST(GameHudTime, TimeTexts) {
  struct TCase {
    double Clock;  // two units a second
    const char* Text;
  };
  const TCase Cases[] = {
      {0.0, "00:00.0"},        {754.25, "06:17.1"},  {130.6, "01:05.3"},   {0.09, "00:00.0"},
      {0.2, "00:00.1"},        {119.8, "00:59.9"},   {120.0, "01:00.0"},   {7199.8, "59:59.9"},
      {12000.0, "100:00.0"},   {-5.0, "00:00.0"},    {std::nan(""), "00:00.0"},
  };
  for (const TCase& Case : Cases) EXPECT_EQ(Case.Text, TGameHud::FormatRaceTime(Case.Clock)) << Case.Clock;
  // A huge clock gives a long but finite text.
  EXPECT_LT(TGameHud::FormatRaceTime(1e300).size(), 24u);
}

class GameHud : public TSharedRaceTest<false> {
protected:
  void SetUp() override {
    Hud = std::make_unique<TGameHud>(Race);
    Race->Started = false;
    Race->RaceClock = 0.0;
    for (TGameShip* Ship : Race->Ships) {
      Ship->Lap = 0;
      Ship->WrongWay = false;
      Ship->FinishPosition = -1;
    }
  }
  // One frame at the given clock; the texts of the display list.
  std::vector<TGameHudText> At(double Clock, int32_t Width = 1280, int32_t Height = 720) {
    Race->RaceClock = Clock;
    std::vector<TGameHudText> Texts;
    Hud->Layout(Width, Height, PlainMetrics(), Texts);
    return Texts;
  }
  static bool Has(const std::vector<TGameHudText>& Texts, const std::string& Text) {
    for (const TGameHudText& Item : Texts)
      if (Item.Text == Text) return true;
    return false;
  }
  static TGameShip& Player() { return *Race->PlayerShip; }
  std::unique_ptr<TGameHud> Hud;
};

TEST_F(GameHud, LapTimesAndMessages) {
  At(5.0);
  Race->Started = true;
  At(10.0);  // the race starts for every ship here
  // The first crossing of the line starts the first timed lap: no message.
  Player().Lap = 1;
  At(30.0);
  EXPECT_EQ("", Hud->LapMessage);
  EXPECT_EQ(30.0, Hud->ShipTimes.back().LapStartTime);
  // The first timed lap is a record.
  Player().Lap = 2;
  At(130.0);
  EXPECT_EQ("New lap record!", Hud->LapMessage);
  EXPECT_EQ(100.0, Hud->BestLapTime);
  // A slower lap shows its time; a faster one is a record again.
  Player().Lap = 3;
  At(240.0);
  EXPECT_EQ("Lap Time: 00:55.0", Hud->LapMessage);
  EXPECT_EQ(100.0, Hud->BestLapTime);
  Player().Lap = 4;
  At(330.0);
  EXPECT_EQ("New lap record!", Hud->LapMessage);
  EXPECT_EQ(90.0, Hud->BestLapTime);
  // Past the last lap the player has finished: the results come up.
  const TShipTimeInfo& Entry = Hud->ShipTimes.back();
  EXPECT_TRUE(Entry.Finished);
  EXPECT_EQ(330.0, Entry.FinishTime);
  EXPECT_EQ(10.0, Entry.StartTime);
  EXPECT_TRUE(Hud->ResultsShown);
  EXPECT_EQ("Finished!", Hud->CenterMessage);
  // Nothing changes for a finished ship.
  Player().Lap = 5;
  At(400.0);
  EXPECT_EQ(330.0, Hud->ShipTimes.back().FinishTime);
}

TEST_F(GameHud, MessagesFadeOutAndRepeatedCentreTextsKeepTheirTime) {
  Race->RaceClock = 4.0;
  Hud->SetCenterMessage("3", 2.0);
  Race->RaceClock = 5.0;
  Hud->SetCenterMessage("3", 2.0);
  EXPECT_EQ(4.0, Hud->CenterMessageTime);
  std::vector<TGameHudText> Texts = At(5.5);
  ASSERT_TRUE(Has(Texts, "3"));
  for (const TGameHudText& Item : Texts) {
    if (Item.Text == "3") {
      EXPECT_NEAR(std::sqrt(1.0 - 1.5 / 2.0), Item.Color.Alpha, 1e-6);
    }
  }
  Texts = At(6.01);
  EXPECT_FALSE(Has(Texts, "3"));
  EXPECT_EQ("", Hud->CenterMessage);
  // The lap message always replaces.
  Race->RaceClock = 7.0;
  Hud->SetLapMessage("A", 2.0);
  Race->RaceClock = 7.5;
  Hud->SetLapMessage("A", 2.0);
  EXPECT_EQ(7.5, Hud->LapMessageTime);
}

TEST_F(GameHud, WrongDirectionShowsUnlessALapMessageIsUp) {
  Player().WrongWay = true;
  std::vector<TGameHudText> Texts = At(20.0);
  ASSERT_TRUE(Has(Texts, "WRONG DIRECTION"));
  for (const TGameHudText& Item : Texts)
    if (Item.Text == "WRONG DIRECTION" && Item.Y == 150.0f) {
      EXPECT_EQ(1.0f, Item.Color.Red);
      EXPECT_EQ(0.0f, Item.Color.Green);
      EXPECT_FALSE(Item.Additive);
    }
  Hud->SetLapMessage("Lap Time: 01:00.0", 2.0);
  Texts = At(20.5);
  EXPECT_FALSE(Has(Texts, "WRONG DIRECTION"));
  EXPECT_TRUE(Has(Texts, "Lap Time: 01:00.0"));
  // The frame that finds the message expired clears it and shows nothing;
  // the warning is back from the next.
  Texts = At(23.0);
  EXPECT_FALSE(Has(Texts, "WRONG DIRECTION"));
  Texts = At(23.1);
  EXPECT_TRUE(Has(Texts, "WRONG DIRECTION"));
}

TEST_F(GameHud, OverlayShowsPositionLapTimesAndSpeed) {
  Race->Started = true;
  At(10.0);
  Player().Lap = 1;
  Player().RacePosition = 4;
  Player().ForwardSpeed = 100.0f;
  Hud->BestLapTime = 75.0;
  const std::vector<TGameHudText> Texts = At(40.0);
  for (const char* Text : {"5/12", "POSITION", "Lap 1/3", "BEST", "TOTAL", "00:37.5", "00:15.0", "360"})
    EXPECT_TRUE(Has(Texts, Text)) << Text;
  for (const TGameHudText& Item : Texts) {
    // Right-aligned texts end 16 units from the right edge.
    if (Item.Text == "POSITION" || Item.Text == "360") {
      EXPECT_FLOAT_EQ(1280.0f - 16.0f, Item.X + Item.Width);
    }
    if (Item.Text == "360") {
      EXPECT_EQ(720.0f - 110.0f, Item.Y);
    }
  }
}

TEST_F(GameHud, ResultsListFinishedShipsByTimeUntilTheFirstUnfinished) {
  const size_t n = Race->Ships.size();
  Hud->ShipTimes.assign(n, TShipTimeInfo());
  Hud->Standings.clear();
  for (size_t i = 0; i < n; i++) Hud->Standings.push_back(int32_t(i));
  // Ships 2, 5 and 7 finished in that order of times, 1 not; the rest not.
  auto Finish = [&](size_t Ship, double Total) {
    Hud->ShipTimes[Ship].Finished = true;
    Hud->ShipTimes[Ship].StartTime = 10.0;
    Hud->ShipTimes[Ship].FinishTime = 10.0 + Total;
  };
  Finish(7, 300.0);
  Finish(2, 250.0);
  Finish(5, 275.0);
  Hud->SortStandings();
  ASSERT_GE(n, 8u);
  EXPECT_EQ(2, Hud->Standings[0]);
  EXPECT_EQ(5, Hud->Standings[1]);
  EXPECT_EQ(7, Hud->Standings[2]);
  // Unfinished ships keep their order after them.
  for (size_t i = 3, Expected = 0; i < n; i++, Expected++) {
    while (Expected == 2 || Expected == 5 || Expected == 7) Expected++;
    EXPECT_EQ(int32_t(Expected), Hud->Standings[i]);
  }
  // The list: nothing until 2 units after the finish, then fading in.
  Hud->ResultsShown = true;
  Hud->ResultsTime = 400.0;
  for (TGameShip* Ship : Race->Ships) Ship->Lap = 0;
  for (size_t Ship : {size_t(2), size_t(5), size_t(7)}) Race->Ships[Ship]->Lap = 4;
  Race->Started = true;
  std::vector<TGameHudText> Texts = At(401.9);
  EXPECT_FALSE(Has(Texts, "1.  Computer"));
  Texts = At(403.0);
  ASSERT_TRUE(Has(Texts, "1.  Computer"));
  for (const TGameHudText& Item : Texts) {
    if (Item.Text == "1.  Computer") {
      EXPECT_NEAR(0.5f, Item.Color.Alpha, 1e-6f);
    }
  }
  Texts = At(410.0);
  EXPECT_TRUE(Has(Texts, "3.  Computer"));
  EXPECT_TRUE(Has(Texts, "02:05.0"));  // 250 units
  EXPECT_FALSE(Has(Texts, "4.  Computer"));
  EXPECT_FALSE(Has(Texts, "POSITION"));
}

// Below 60 frames a second one drawn frame runs several fixed steps. Ships
// that cross the line for the last time in different steps of one frame
// finish at different times; ships that cross in the same step are listed by
// their finish places. Either way the results list agrees with the places.
TEST_F(GameHud, FinishTimesComeFromTheStepInWhichTheLapChanged) {
  const size_t n = Race->Ships.size();
  ASSERT_GE(n, 4u);
  std::vector<double> Saved;
  for (TGameShip* Ship : Race->Ships) Saved.push_back(Ship->RaceProgress);
  for (TGameShip* Ship : Race->Ships) Ship->RaceProgress = 1.0;
  At(5.0);
  Race->Started = true;
  At(10.0);
  TGameShip &A = *Race->Ships[0], &B = *Race->Ships[1], &C = *Race->Ships[2], &D = *Race->Ships[3];
  // One frame of three steps, each ranking the ships as the race's step does
  // and advancing the clock after it: B finishes in the first step, A in the
  // second; C and D in the third, D ahead.
  const std::vector<std::function<void()>> Steps = {
      [&] { B.Lap = 4, B.RaceProgress = 4.02; },
      [&] { A.Lap = 4, A.RaceProgress = 4.01; },
      [&] { C.Lap = 4, C.RaceProgress = 4.001, D.Lap = 4, D.RaceProgress = 4.002; },
  };
  double Clock = 500.0;
  for (const auto& Step : Steps) {
    Race->RaceClock = Clock;
    Step();
    Race->UpdateRanking();
    Clock += GameCore::StepTime;
  }
  At(Clock + 0.1);
  EXPECT_EQ(0, B.FinishPosition);
  EXPECT_EQ(1, A.FinishPosition);
  EXPECT_EQ(2, D.FinishPosition);
  EXPECT_EQ(3, C.FinishPosition);
  for (size_t Ship : {0, 1, 2, 3}) EXPECT_TRUE(Hud->ShipTimes[Ship].Finished) << Ship;
  EXPECT_LT(Hud->ShipTimes[1].FinishTime, Hud->ShipTimes[0].FinishTime);
  EXPECT_LT(Hud->ShipTimes[0].FinishTime, Hud->ShipTimes[2].FinishTime);
  EXPECT_EQ(Hud->ShipTimes[2].FinishTime, Hud->ShipTimes[3].FinishTime);
  Hud->Standings.clear();
  for (size_t i = 0; i < n; i++) Hud->Standings.push_back(int32_t(i));
  Hud->SortStandings();
  EXPECT_EQ((std::vector<int32_t>{1, 0, 3, 2}), std::vector<int32_t>(Hud->Standings.begin(), Hud->Standings.begin() + 4));
  for (size_t i = 0; i < n; i++) Race->Ships[i]->RaceProgress = Saved[i];
  Race->UpdateRanking();
}

// The game's font and the layout's metrics taken from it.
struct TGameFont {
  TGameFont() : Font(Assets->GetAssetStream("font1.ttf").release(), true, 1.0, 96, false, 3, 1, 0x409, 0) {
    Font.Hinting = Font.PixelSnapping = false;
    Metrics.Width = [this](const std::string& Text, int32_t Size, bool Heavy) {
      Style(Size, Heavy);
      return Font.TextWidth(Text);
    };
    Metrics.Height = [this](const std::string& Text, int32_t Size, bool Heavy) {
      Style(Size, Heavy);
      return Font.TextHeight(Text);
    };
    Metrics.Ink = [this](const std::string& Text, int32_t Size, bool Heavy) { return Ink(Text, Size, Heavy); };
  }
  void Style(int32_t Size, bool Heavy) {
    Font.Size = Size;
    Font.Heavy = Heavy;
  }
  TSpriteBatchRect Ink(const std::string& Text, int32_t Size, bool Heavy) {
    Style(Size, Heavy);
    TSpriteBatchRect Box{};
    Font.TextInk(Text, Box);
    return Box;
  }
  // What a listed text inks on the canvas, measured here from its text,
  // style, place and scale.
  TSpriteBatchRect Drawn(const TGameHudText& Item) {
    const TSpriteBatchRect Box = Ink(Item.Text, Item.Size, Item.Heavy);
    return SpriteBatchRect(Item.X + Box.Left * Item.Scale, Item.Y + Box.Top * Item.Scale,
                           Item.X + Box.Right * Item.Scale, Item.Y + Box.Bottom * Item.Scale);
  }
  TFontTTF Font;
  TGameHudMetrics Metrics;
};

// No two texts of the list ink boxes that meet or overlap, a text and its
// shadow (the same text 4 units right and down) excepted.
void ExpectApart(TGameFont& Game, const std::vector<TGameHudText>& Texts, const std::string& What) {
  for (size_t i = 0; i < Texts.size(); i++)
    for (size_t j = i + 1; j < Texts.size(); j++) {
      const TGameHudText &A = Texts[i], &B = Texts[j];
      const bool Shadow = A.Text == B.Text && std::fabs(std::fabs(A.X - B.X) - 4.0f) < 0.01f &&
                          std::fabs(std::fabs(A.Y - B.Y) - 4.0f) < 0.01f;
      if (Shadow || A.Text.empty() || B.Text.empty()) continue;
      const TSpriteBatchRect P = Game.Drawn(A), Q = Game.Drawn(B);
      const bool Apart = P.Right < Q.Left || Q.Right < P.Left || P.Bottom < Q.Top || Q.Bottom < P.Top;
      EXPECT_TRUE(Apart) << What << ": \"" << A.Text << "\" (" << P.Left << ", " << P.Top << ")-(" << P.Right << ", "
                         << P.Bottom << ") meets \"" << B.Text << "\" (" << Q.Left << ", " << Q.Top << ")-(" << Q.Right
                         << ", " << Q.Bottom << ")";
    }
}

// Every text lies on the canvas with the game's own font, whatever its
// content: long messages and huge times are drawn smaller.
TEST_F(GameHud, TextsStayInsideTheCanvasWithTheGameFont) {
  TGameFont Game;
  const TGameHudMetrics& Metrics = Game.Metrics;
  struct TCase {
    int32_t Width, Height;
    double Clock;
    const char* Center;
    const char* Lap;
  };
  const TCase Cases[] = {
      {1280, 720, 40.0, "GO!", "New lap record!"},
      {1280, 720, 2e6, "Finished!", "Lap Time: 8333:20.0"},
      {960, 720, 50.0, "A CENTRE MESSAGE FAR TOO LONG FOR ANY SCREEN", "Lap Time: 123456:00.0 and more"},
      {1280, 2275, 50.0, "GET READY!", "WRONG"},
  };
  for (const TCase& Case : Cases) {
    SetUp();
    Race->Started = true;
    At(1.0, Case.Width, Case.Height);
    Race->RaceClock = Case.Clock - 0.5;
    Hud->SetCenterMessage(Case.Center, 2.0);
    Hud->SetLapMessage(Case.Lap, 2.0);
    Hud->BestLapTime = Case.Clock;
    Player().ForwardSpeed = 1e7f;
    Race->RaceClock = Case.Clock;
    std::vector<TGameHudText> Texts;
    Hud->Layout(Case.Width, Case.Height, Metrics, Texts);
    ASSERT_TRUE(Has(Texts, Case.Center)) << Case.Center;
    for (const TGameHudText& Item : Texts) {
      EXPECT_GE(Item.X, 0.0f) << Item.Text << " on " << Case.Width;
      EXPECT_LE(Item.X + Item.Width, float(Case.Width) + 4.0f) << Item.Text << " on " << Case.Width;
      EXPECT_GT(Item.Scale, 0.0f) << Item.Text;
      EXPECT_LE(Item.Scale, 1.0f) << Item.Text;
    }
    // Neighbours in the overlay never run into each other: the lap time
    // ends before the position text starts.
    float LapTimeEnd = 0, PositionStart = float(Case.Width);
    for (const TGameHudText& Item : Texts) {
      if (Item.Size == -75 && !Item.Heavy) LapTimeEnd = Item.X + Item.Width;
      if (Item.Size == -75 && Item.Heavy && Item.Y == 80.0f) PositionStart = Item.X;
    }
    EXPECT_LT(LapTimeEnd, PositionStart) << Case.Clock;
  }
}

// At every 16:9 window size no two texts of the display list ink the same
// place (a text and its own shadow excepted), whatever the race shows: the
// countdown, a lap message or the wrong-way warning over the overlay with
// its widest position and lap texts, and the results list. The second line
// stays at y 150 where nothing reaches it.
TEST_F(GameHud, NoTwoTextsOverlapAtAny16By9WindowSize) {
  TGameFont Game;
  const int32_t Windows[][2] = {{1280, 720}, {1920, 1080}, {1366, 768}, {854, 480}, {1600, 900}, {2560, 1440},
                                {3840, 2160}, {640, 360}};
  struct TScene {
    const char* Name;
    double Clock;  // the lap clock runs from 10
    const char* Center;
    const char* LapMessage;
    bool WrongWay;
    int32_t Lap, Position;
    float Speed;
  };
  const TScene Scenes[] = {
      {"countdown", 11.0, "GET READY!", "", false, 0, 11, 0.0f},
      {"first lap, last place, wrong way", 40.0, "", "", true, 1, 11, 87.0f},
      {"a lap record", 92.0, "GO!", "New lap record!", false, 2, 9, 255.0f},
      {"a long lap time", 1210.0, "3", "Lap Time: 09:59.9", false, 3, 11, 400.0f},
  };
  bool SecondLineMoved = false;
  for (const auto& Window : Windows) {
    int32_t Width = 0, Height = 0;
    GameCore::TGame::HudCanvasSize(Window[0], Window[1], Width, Height);
    for (const TScene& Scene : Scenes) {
      SetUp();
      Race->Started = true;
      At(10.0, Width, Height);
      Race->RaceClock = Scene.Clock - 0.5;
      if (*Scene.Center) Hud->SetCenterMessage(Scene.Center, 2.0);
      if (*Scene.LapMessage) Hud->SetLapMessage(Scene.LapMessage, 2.0);
      Player().WrongWay = Scene.WrongWay;
      Player().Lap = Scene.Lap;
      Player().RacePosition = Scene.Position;
      Player().ForwardSpeed = Scene.Speed;
      Hud->BestLapTime = 61.4;
      Race->RaceClock = Scene.Clock;
      std::vector<TGameHudText> Texts;
      Hud->Layout(Width, Height, Game.Metrics, Texts);
      ExpectApart(Game, Texts, std::string(Scene.Name) + " at " + std::to_string(Window[0]) + "x" +
                                   std::to_string(Window[1]));
      for (const TGameHudText& Item : Texts)
        if (Item.Text == "TOTAL" && Item.Y != 150.0f) SecondLineMoved = true;
    }
    // The results list once every ship has finished.
    SetUp();
    Race->Started = true;
    At(10.0, Width, Height);
    for (TGameShip* Ship : Race->Ships) Ship->Lap = 4;
    At(300.0, Width, Height);
    std::vector<TGameHudText> Texts;
    Race->RaceClock = 310.0;
    Hud->Layout(Width, Height, Game.Metrics, Texts);
    ASSERT_TRUE(Hud->ResultsShown);
    ASSERT_TRUE(Has(Texts, "12.  Computer") || Has(Texts, "12.  Player"));
    ExpectApart(Game, Texts, "results at " + std::to_string(Window[0]) + "x" + std::to_string(Window[1]));
  }
  // The game's font makes the large texts reach y 150: the line moved.
  EXPECT_TRUE(SecondLineMoved);
}

}  // namespace
