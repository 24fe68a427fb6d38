// Whole races on the built track, headless at a steady 60 frames a second:
// the player's ship driven by scripted key presses completes three laps
// with its lap times recorded while the race order stays sorted.
#include "tests/game/GameRaceTestSupport.h"

#include <cstdio>

using namespace RaceTest;

namespace {

TEST(GameDriving, ScriptedKeysDriveThePlayerThroughThreeLaps) {
  TRaceServices Services;
  GameCore::TGame Race(&Services.GameMain);
  TGameShip& Player = *Race.PlayerShip;
  RunCountdown(Race);
  const double Start = Race.RaceClock;
  std::vector<double> LapCrossings;
  int LastLap = Player.Lap;
  // 200 s of racing at most.
  for (int FrameIndex = 0; FrameIndex < 60 * 200 && Player.Lap <= Race.Laps; FrameIndex++) {
    SteerByKeys(Services.Keys, Player);
    Frame(Race);
    if (Player.Lap != LastLap) {
      ASSERT_EQ(LastLap + 1, Player.Lap) << "laps are counted one by one, forward";
      LapCrossings.push_back(Race.RaceClock);
      LastLap = Player.Lap;
    }
    for (size_t i = 1; i < Race.RankedShips.size(); i++)
      ASSERT_GE(Race.RankedShips[i - 1]->RaceProgress, Race.RankedShips[i]->RaceProgress);
  }
  ASSERT_GT(Player.Lap, Race.Laps) << "progress " << Player.RaceProgress;
  // Crossing the line the first time starts lap 1; three timed laps follow.
  ASSERT_EQ(4u, LapCrossings.size());
  const TShipTimeInfo& Times = Race.Hud->ShipTimes.back();
  EXPECT_TRUE(Times.Finished);
  EXPECT_NEAR(Start, Times.StartTime, 0.05);
  EXPECT_NEAR(LapCrossings.back(), Times.FinishTime, 0.05);
  double Best = 1e9;
  for (size_t i = 1; i < LapCrossings.size(); i++) Best = std::min(Best, LapCrossings[i] - LapCrossings[i - 1]);
  EXPECT_NEAR(Best, Race.Hud->BestLapTime, 0.05);
  // A lap takes between 10 s and a minute (the clock counts two units a second).
  EXPECT_GT(Best, 20.0);
  EXPECT_LT(Best, 120.0);
  EXPECT_GE(Player.FinishPosition, 0);
  EXPECT_TRUE(Race.Hud->ResultsShown);
  std::printf("scripted player: laps %s %s %s (best %s), place %d, %d wall contacts\n",
              TGameHud::FormatRaceTime(LapCrossings[1] - LapCrossings[0]).c_str(),
              TGameHud::FormatRaceTime(LapCrossings[2] - LapCrossings[1]).c_str(),
              TGameHud::FormatRaceTime(LapCrossings[3] - LapCrossings[2]).c_str(),
              TGameHud::FormatRaceTime(Best).c_str(), Player.FinishPosition + 1, Player.WallContacts);
}

}  // namespace
