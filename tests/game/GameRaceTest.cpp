// The race on the built track, driven headless in fixed steps as the race
// screen drives it: set-up, the step loop, the countdown and its sounds, the
// ships hovering on the grid, the race order and the finish's time, the
// camera and the head-up display's canvas. (Set-ups over damaged files are
// GameRaceSetUpTest's.)
#include "tests/game/GameRaceTestSupport.h"

#include <algorithm>

#include "engine/EngineTrackPath.h"
#include "framework/BrixRingBuffer.h"
#include "game/GameShipMath.h"
#include "physics/EnginePhysics.h"

using namespace RaceTest;

namespace {

// Height of a point above the ground straight under it; -1 without ground.
float HeightAboveGround(GameCore::TGame& Race, const TVector3& P) {
  TEngineTrackMapRayCastHit Hit;
  Hit.Distance = 1000.0f;
  if (!Race.Engine->TrackMap->RayCast(Vector3Add(P, TVector3{0, 10, 0}), TVector3{0, -1, 0}, Hit, 1, false, nullptr))
    return -1.0f;
  return P.Y - Hit.Point.Y;
}

// One race for the tests that only read it or restore what they change.
class GameRace : public TSharedRaceTest<> {
protected:
};

TEST_F(GameRace, OneShipPerSpawnPlaneFacingAlongItThePlayerOnTheLast) {
  const TEngineTrackMap& Track = *Race->Engine->TrackMap;
  ASSERT_GT(Track.SpawnPlaneCount, 1);
  ASSERT_EQ(size_t(Track.SpawnPlaneCount), Race->Ships.size());
  EXPECT_EQ(Track.SpawnPlaneCount, Race->ShipCount);
  EXPECT_EQ(3, Race->Laps);
  EXPECT_EQ(Race->Ships.back(), Race->PlayerShip);
  for (size_t i = 0; i < Race->Ships.size(); i++) {
    const TGameShip& Ship = *Race->Ships[i];
    EXPECT_EQ(&Ship == Race->PlayerShip ? gscPlayer : gscComputer, Ship.Controller) << i;
    const TVector3 Forward = Vector3Normalize(Vector3Neg(MatrixColumn(Ship.RigidBody->Transform, 2)));
    EXPECT_GT(Vector3Dot(Forward, Track.SpawnPlanes[i].Plane.Normal), 0.999f) << i;
    // Dropped onto the ground one unit above it, over its spawn place.
    const TVector3 P = Ship.RigidBody->Position;
    EXPECT_NEAR(Track.SpawnPlanes[i].Position.X, P.X, 1e-3f) << i;
    EXPECT_NEAR(Track.SpawnPlanes[i].Position.Z, P.Z, 1e-3f) << i;
    EXPECT_NEAR(1.0f, HeightAboveGround(*Race, P), 1e-3f) << i;
    // Every ship behind the start line starts on the last lap's fraction.
    EXPECT_EQ(0, Ship.Lap) << i;
  }
  // Different walkers: each ship draws its own random branches.
  EXPECT_NE(Race->Ships[0]->TrackPath->Random(1u << 30), Race->Ships[1]->TrackPath->Random(1u << 30));
}

TEST_F(GameRace, HudCanvasKeepsHeight720OrWidth1280) {
  struct TCase {
    int32_t W, H, CanvasW, CanvasH;
  };
  const TCase Cases[] = {{1280, 720, 1280, 720}, {1920, 1080, 1280, 720}, {720, 1280, 1280, 2275},
                         {2560, 1080, 1706, 720}, {800, 800, 720, 720},  {0, 0, 1280, 720}};
  for (const TCase& Case : Cases) {
    int32_t W = 0, H = 0;
    GameCore::TGame::HudCanvasSize(Case.W, Case.H, W, H);
    EXPECT_EQ(Case.CanvasW, W) << Case.W << "x" << Case.H;
    EXPECT_EQ(Case.CanvasH, H) << Case.W << "x" << Case.H;
  }
}

TEST_F(GameRace, CountdownTexts) {
  struct TCase {
    double Clock;
    const char* Text;
  };
  const TCase Cases[] = {{0.0, ""},    {1.99, ""},  {2.0, "GET READY!"}, {3.99, "GET READY!"}, {4.0, "3"},
                         {5.99, "3"}, {6.0, "2"}, {7.5, "2"},          {8.0, "1"},           {9.99, "1"},
                         {10.0, "GO!"}, {11.99, "GO!"}, {12.0, ""}};
  for (const TCase& Case : Cases) EXPECT_EQ(Case.Text, GameCore::TGame::CountdownText(Case.Clock)) << Case.Clock;
}

TEST_F(GameRace, RaceOrderByDescendingProgressWithFinishPlaces) {
  std::vector<double> Saved;
  for (TGameShip* Ship : Race->Ships) Saved.push_back(Ship->RaceProgress);
  const size_t n = Race->Ships.size();
  for (size_t i = 0; i < n; i++) Race->Ships[i]->RaceProgress = double((i * 7) % n) + 0.5;
  Race->Ships[3]->Lap = 4;  // past the last lap: finished
  Race->Ships[3]->RaceProgress = 100.0;
  Race->UpdateRanking();
  EXPECT_EQ(Race->Ships[3], Race->RankedShips[0]);
  EXPECT_EQ(0, Race->Ships[3]->FinishPosition);
  for (size_t i = 0; i < n; i++) {
    EXPECT_EQ(int32_t(i), Race->RankedShips[i]->RacePosition);
    if (i > 0) {
      EXPECT_GE(Race->RankedShips[i - 1]->RaceProgress, Race->RankedShips[i]->RaceProgress) << i;
    }
    if (Race->RankedShips[i] != Race->Ships[3]) {
      EXPECT_EQ(-1, Race->RankedShips[i]->FinishPosition);
    }
  }
  // A finish place once given stays, whatever the order does afterwards.
  Race->Ships[3]->RaceProgress = -1.0;
  Race->UpdateRanking();
  EXPECT_EQ(0, Race->Ships[3]->FinishPosition);
  EXPECT_EQ(int32_t(n) - 1, Race->Ships[3]->RacePosition);
  Race->Ships[3]->Lap = 0;
  Race->Ships[3]->FinishPosition = -1;
  for (size_t i = 0; i < n; i++) Race->Ships[i]->RaceProgress = Saved[i];
  Race->UpdateRanking();
}

// A ship gets its finish place only once its lap count passes the race's
// laps: on the last lap (Lap == Laps) it is still racing, whatever its place.
TEST_F(GameRace, FinishPlaceOnlyAfterTheLastLap) {
  TGameShip& Leader = *Race->Ships[1];
  const double SavedProgress = Leader.RaceProgress;
  const int32_t Laps = Race->Laps;
  ASSERT_GT(Laps, 0);
  const struct {
    int32_t Lap;
    int32_t FinishPosition;
  } Cases[] = {{0, -1}, {1, -1}, {Laps - 1, -1}, {Laps, -1}, {Laps + 1, 0}, {Laps + 2, 0}};
  for (const auto& Case : Cases) {
    Leader.Lap = Case.Lap;
    Leader.FinishPosition = -1;
    Leader.RaceProgress = 1000.0;  // first in the order
    Race->UpdateRanking();
    EXPECT_EQ(0, Leader.RacePosition) << "lap " << Case.Lap;
    EXPECT_EQ(Case.FinishPosition, Leader.FinishPosition) << "lap " << Case.Lap << " of " << Laps;
  }
  Leader.Lap = 0;
  Leader.FinishPosition = -1;
  Leader.RaceProgress = SavedProgress;
  Race->UpdateRanking();
}

// ---------------------------------------------------------------- a race

// A fresh race for each test that runs it.
class GameRaceRun : public ::testing::Test {
protected:
  void SetUp() override { Race = std::make_unique<GameCore::TGame>(&Services.GameMain); }
  TRaceServices Services;
  std::unique_ptr<GameCore::TGame> Race;
};

TEST_F(GameRaceRun, FramesRunWholeStepsAndKeepAtMostAQuarterSecond) {
  // The fixed steps alone advance the clock by 1/60 each.
  Race->FixedUpdate(0.5);
  EXPECT_NEAR(15.0 / 60.0, Race->RaceClock, 1e-9);
  Race->FixedUpdate(0.01);
  EXPECT_NEAR(15.0 / 60.0, Race->RaceClock, 1e-9);
  EXPECT_NEAR(0.6, Race->InterpolatedRaceClock / (15.0 / 60.0), 0.5);  // between the last two steps
  Race->FixedUpdate(0.01);
  EXPECT_NEAR(16.0 / 60.0, Race->RaceClock, 1e-9);
  EXPECT_NEAR(0.02 - 1.0 / 60.0, Race->StepAccumulator, 1e-9);
}

TEST_F(GameRaceRun, CountdownMarksAtTheirClockValuesEachSoundOnce) {
  // A steady 60 frames a second: the clock counts two units a second.
  std::vector<std::string> Shown;
  double GoSeconds = -1.0;
  std::array<double, 5> DueAt{-1, -1, -1, -1, -1}, DueClock{};
  for (int FrameIndex = 1; FrameIndex <= 400; FrameIndex++) {
    Frame(*Race);
    const std::string& Text = Race->Hud->CenterMessage;
    if (!Text.empty() && (Shown.empty() || Shown.back() != Text)) Shown.push_back(Text);
    for (size_t k = 0; k < 5; k++)
      if (DueAt[k] < 0 && Race->CountdownFlags[k].load() == 1) {
        DueAt[k] = FrameIndex / 60.0;
        // The clock as the step that set the flag saw it (two advances ago).
        DueClock[k] = Race->RaceClock - 2.0 / 60.0;
      }
    if (Race->Started && GoSeconds < 0) GoSeconds = FrameIndex / 60.0;
  }
  EXPECT_EQ((std::vector<std::string>{"GET READY!", "3", "2", "1", "GO!"}), Shown);
  // Marks 2, 4, 6, 8 and 10 of the clock, reached one second apart from 1 s on.
  for (size_t k = 0; k < 5; k++) {
    EXPECT_GE(DueClock[k], 2.0 * double(k + 1) - 1e-9) << k;
    EXPECT_LT(DueClock[k], 2.0 * double(k + 1) + 2.0 / 60.0) << k;
    EXPECT_NEAR(1.0 + double(k), DueAt[k], 0.05) << k;
  }
  EXPECT_NEAR(5.0, GoSeconds, 0.05);

  // The mixing thread missed every step so far: each sound still plays once.
  {
    std::lock_guard<std::recursive_mutex> Guard(Audio->CriticalSection);
    Race->UpdateAudio();
    for (size_t k = 0; k < 5; k++) {
      EXPECT_EQ(2, Race->CountdownFlags[k].load()) << k;
      EXPECT_TRUE(Race->CountdownSounds[k]->IsPlaying()) << k;
    }
    for (size_t k = 0; k < 5; k++) Race->CountdownSounds[k]->Voices[0]->Active = 0;
    Race->UpdateAudio();
    for (size_t k = 0; k < 5; k++) EXPECT_FALSE(Race->CountdownSounds[k]->IsPlaying()) << k;
  }
  for (int i = 0; i < 60; i++) Frame(*Race);
  for (size_t k = 0; k < 5; k++) EXPECT_EQ(2, Race->CountdownFlags[k].load()) << k;
}

TEST_F(GameRaceRun, ShipsHoverInPlaceUntilGo) {
  std::vector<TVector3> Start;
  for (TGameShip* Ship : Race->Ships) Start.push_back(Ship->RigidBody->Position);
  // Full throttle held on the grid does nothing before "go".
  Services.Keys.Press(KEYCODE_UP);
  while (Race->RaceClock < 9.9) {
    Frame(*Race);
    ASSERT_FALSE(Race->Started);
  }
  for (size_t i = 0; i < Race->Ships.size(); i++) {
    const TGameShip& Ship = *Race->Ships[i];
    const TVector3 P = Ship.RigidBody->Position;
    EXPECT_LT(Vector3Distance(TVector3{P.X, 0, P.Z}, TVector3{Start[i].X, 0, Start[i].Z}), 0.25f) << i;
    // The spring holds the ship a little below its hover height against its
    // own gravity (49.05 x 1/60 / 5 = 0.16 units).
    EXPECT_NEAR(Ship.HoverHeight - 0.1635f, HeightAboveGround(*Race, P), 0.1f) << i;
    EXPECT_LT(Vector3Length(Ship.RigidBody->LinearVelocity), 0.2f) << i;
    EXPECT_EQ(0.0f, Ship.Controls.Throttle) << i;
  }
}

// The grid lies just behind the start line: with every ship put on its last
// lap there, the first crossing after "go" ends the race for it. The finish
// is timed at the end of the fixed step in which the lap changed, the clock
// that step leaves, whichever frame draws it.
TEST_F(GameRaceRun, AFinishIsTimedByTheClockTheCrossingStepLeaves) {
  RunCountdown(*Race);
  for (TGameShip* Ship : Race->Ships) Ship->Lap = Race->Laps;
  // The computer ships drive off; the player's stays unless pushed.
  auto ComputersFinished = [&] {
    for (const TGameShip* Ship : Race->Ships)
      if (Ship != Race->PlayerShip && Ship->FinishPosition < 0) return false;
    return true;
  };
  int Crossings = 0;
  // A minute of racing at most: the computer ships cross in a few seconds.
  for (int StepIndex = 0; StepIndex < 60 * 60 && !ComputersFinished(); StepIndex++) {
    std::vector<int32_t> LapsBefore;
    for (TGameShip* Ship : Race->Ships) LapsBefore.push_back(Ship->Lap);
    Race->Step();
    for (size_t i = 0; i < Race->Ships.size(); i++) {
      const TGameShip& Ship = *Race->Ships[i];
      if (Ship.Lap == LapsBefore[i]) continue;
      ASSERT_EQ(Race->Laps + 1, Ship.Lap) << i;
      ASSERT_GE(Ship.FinishPosition, 0) << i;
      EXPECT_EQ(Race->RaceClock, Ship.FinishClock) << "ship " << i << ": finish clock less the step's end "
                                                   << Ship.FinishClock - Race->RaceClock;
      Crossings++;
    }
  }
  EXPECT_TRUE(ComputersFinished()) << Crossings << " crossings";
}

TEST_F(GameRaceRun, ChaseCameraSitsBehindAndAboveCockpitCameraOnTheShip) {
  TGameShip& Player = *Race->PlayerShip;
  TEngineRenderer& Renderer = *Race->Engine->Renderer;
  for (int i = 0; i < 120; i++) Race->FixedUpdate(GameCore::StepTime);  // settled on the grid
  // Field of view 90 (the renderer's last value and the target at rest):
  // 4 units behind the chase frame and 1 above.
  struct TCase {
    float RendererFieldOfView;
    float Behind;
  };
  // The camera's field of view is 0.1535 x 90 + 0.8465 x the renderer's.
  const TCase Cases[] = {{90.0f, 4.0f}, {float((130.0 - 0.15351827510938593 * 90.0) / (1 - 0.15351827510938593)), 3.0f}};
  for (const TCase& Case : Cases) {
    Renderer.FieldOfView = Case.RendererFieldOfView;
    Race->Step();
    const TVector3 T = MatrixColumn(Player.CameraFrame, 3);
    const TVector3 Z = Vector3Normalize(MatrixColumn(Player.CameraFrame, 2));
    const TVector3 Expected = Vector3Add(Vector3Add(T, TVector3{0, 1, 0}), Vector3Scale(Z, Case.Behind));
    EXPECT_LT(Vector3Distance(Expected, Race->CameraEye), 1e-3f) << Case.Behind;
  }
  Player.CameraMode = gcmCockpit;
  for (int i = 0; i < 3; i++) {
    Race->Step();
    EXPECT_LT(Vector3Distance(MatrixColumn(Player.Transform, 3), Race->CameraEye), 1e-5f);
  }
  // The view matrix looks from the eye along the ship's forward axis.
  const TVector3 Ahead = Vector3Neg(Vector3Normalize(MatrixColumn(Player.Transform, 2)));
  const TVector3 InView = Vector3RotateMatrix4x4(Ahead, Race->CurrentView.Matrix);
  EXPECT_NEAR(-1.0f, InView.Z, 1e-4f);
}

}  // namespace
