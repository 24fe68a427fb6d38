// Whole races on the built track, headless at a steady 60 frames a second:
// the player's ship driven by scripted key presses completes three laps
// with its lap times recorded while the race order stays sorted, and so does
// a player who reacts late; and every ship, the player's on autopilot,
// finishes three laps driven by the trained network, as fast as by the rule
// driver and seldom touching a wall.
#include "tests/game/GameRaceTestSupport.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <numeric>

#include "physics/EnginePhysics.h"

using namespace RaceTest;

namespace {

// A seeded race after its countdown, the player's ship to drive.
class GameDrivingPlayer : public ::testing::Test {
protected:
  void SetUp() override {
    SeedRace(Race, 1);
    RunCountdown(Race);
  }
  TRaceServices Services;
  GameCore::TGame Race{&Services.GameMain};
  TGameShip& Player = *Race.PlayerShip;
};

TEST_F(GameDrivingPlayer, ScriptedKeysDriveThePlayerThroughThreeLaps) {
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

// A player who reacts 300 ms late -- steering decided on what the ship sensed
// 18 frames before -- with the throttle held all the way: the bends leave
// room for the weave this gives, so the ship finishes three laps and is never
// held below a fifth of its top speed for more than two seconds.
TEST_F(GameDrivingPlayer, ALatePlayerWithTheThrottleHeldFinishesWithoutStalling) {
  constexpr size_t Delay = 18;
  std::deque<float> Sensed;  // the direction to the path, oldest first
  std::vector<float> Speeds;
  for (int FrameIndex = 0; FrameIndex < 60 * 200 && Player.Lap <= Race.Laps; FrameIndex++) {
    Sensed.push_back(2.0f * Player.SensorInputs[0] - 1.0f);
    float e = 0.0f;
    if (Sensed.size() > Delay) {
      e = Sensed.front();
      Sensed.pop_front();
    }
    Services.Keys.Release(KEYCODE_LEFT);
    Services.Keys.Release(KEYCODE_RIGHT);
    Services.Keys.Press(KEYCODE_UP);
    if (e < -0.02f) Services.Keys.Press(KEYCODE_LEFT);
    if (e > 0.02f) Services.Keys.Press(KEYCODE_RIGHT);
    Frame(Race);
    Speeds.push_back(Vector3Length(Player.RigidBody->LinearVelocity));
  }
  ASSERT_GT(Player.Lap, Race.Laps) << "progress " << Player.RaceProgress;
  const float Top = *std::max_element(Speeds.begin(), Speeds.end());
  EXPECT_GT(Top, 150.0f);
  size_t Run = 0, Longest = 0;
  for (const float Speed : Speeds) {
    Run = Speed < Top / 5.0f ? Run + 1 : 0;
    Longest = std::max(Longest, Run);
  }
  EXPECT_LE(Longest, 120u) << "frames below a fifth of the top speed, " << Top << ", in a row";
  std::printf("late player: %.1f s for three laps, top speed %.1f, at most %zu frames slow in a row, "
              "%d wall contacts\n",
              double(Speeds.size()) / 60.0, double(Top), Longest, Player.WallContacts);
}

// Finish times (seconds after "go") and wall contacts of every ship of a race
// in which the computer drives them all.
struct TComputerRace {
  std::vector<double> Finish;
  std::vector<int32_t> Walls;
};

TComputerRace RaceOfTheComputer(bool Network) {
  TRaceServices Services(false);
  GameCore::TGame Race(&Services.GameMain);
  for (TGameShip* Ship : Race.Ships) {
    EXPECT_TRUE(Ship->NetLoaded) << "the trained network did not load";
    if (!Network) Ship->NetLoaded = false;
  }
  Race.PlayerShip->Autopilot = true;
  SeedRace(Race, 1);
  RunCountdown(Race);
  TComputerRace Result;
  Result.Finish.assign(Race.Ships.size(), -1.0);
  for (int Step = 1; Step <= 60 * 150; Step++) {
    Frame(Race);
    bool All = true;
    for (size_t i = 0; i < Race.Ships.size(); i++) {
      if (Result.Finish[i] < 0 && Race.Ships[i]->Lap > Race.Laps) Result.Finish[i] = Step / 60.0;
      All = All && Result.Finish[i] >= 0;
    }
    if (All) break;
  }
  for (const TGameShip* Ship : Race.Ships) Result.Walls.push_back(Ship->WallContacts);
  return Result;
}

// Within 150 s of "go" every ship finishes, and each ship driven by the
// network takes at most 15 % longer than the same ship driven by the rules.
// Both drivers touch a wall three times a lap at most, on the mean over the
// ships.
TEST(GameDriving, TheTrainedNetworkDrivesEveryShipThroughThreeLapsAsFastAsTheRules) {
  const TComputerRace Rules = RaceOfTheComputer(false);
  const TComputerRace Network = RaceOfTheComputer(true);
  ASSERT_EQ(Rules.Finish.size(), Network.Finish.size());
  const double Laps = 3.0 * double(Rules.Walls.size());
  EXPECT_LE(std::accumulate(Rules.Walls.begin(), Rules.Walls.end(), 0) / Laps, 3.0);
  EXPECT_LE(std::accumulate(Network.Walls.begin(), Network.Walls.end(), 0) / Laps, 3.0);
  for (size_t i = 0; i < Rules.Finish.size(); i++) {
    std::printf("ship %2zu: rules %6.1f s, %3d wall contacts; network %6.1f s, %3d wall contacts\n", i,
                Rules.Finish[i], Rules.Walls[i], Network.Finish[i], Network.Walls[i]);
    EXPECT_GT(Rules.Finish[i], 0.0) << "ship " << i << " did not finish by the rules";
    EXPECT_GT(Network.Finish[i], 0.0) << "ship " << i << " did not finish by the network";
    EXPECT_LE(Network.Finish[i], 1.15 * Rules.Finish[i]) << "ship " << i;
  }
}

}  // namespace
