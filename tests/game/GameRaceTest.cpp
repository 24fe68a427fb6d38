// The race on the built track, driven headless in fixed steps as the race
// screen drives it: set-up, the step loop, the countdown and its sounds, the
// ships hovering on the grid, the race order and the finish's time, the
// camera, the head-up display's canvas, and set-ups that fail with their
// reason.
#include "tests/game/GameRaceTestSupport.h"

#include <algorithm>

#include "engine/EngineMaterial.h"
#include "engine/EngineModel.h"
#include "engine/EngineTrackPath.h"
#include "framework/BrixRingBuffer.h"
#include "framework/Exception.h"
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

// ----------------------------------------------------- set-ups that fail

// A track file whose spawn-plane chunk says there are none: the container's
// directory (count at byte 8, offset at byte 12, 16-byte entries of name,
// offset and size) leads to the chunk, whose first Int32 is the count.
std::vector<uint8_t> TrackWithoutSpawnPlanes() {
  std::vector<uint8_t> Bytes = ReadTestFile(BuiltAssets() / "moon_track.trk");
  auto Int32At = [&](size_t At) {
    uint32_t Value = 0;
    for (int b = 0; b < 4; b++) Value |= uint32_t(Bytes.at(At + size_t(b))) << (8 * b);
    return Value;
  };
  const uint32_t Count = Int32At(8), Directory = Int32At(12);
  for (uint32_t i = 0; i < Count; i++) {
    const size_t Entry = Directory + 16 * size_t(i);
    if (std::string(reinterpret_cast<const char*>(&Bytes.at(Entry)), 4) != "SPPL") continue;
    const uint32_t Offset = Int32At(Entry + 4);
    for (int b = 0; b < 4; b++) Bytes.at(Offset + size_t(b)) = 0;
    return Bytes;
  }
  ADD_FAILURE() << "no spawn-plane chunk";
  return Bytes;
}

// A race set up over Copy's assets: the set-up's error ("" when it did not
// fail) and whether anything it built was left registered after the failure.
struct TFailedSetUp {
  std::string Message;
  bool LeftRegistered = false;
};

TFailedSetUp SetUpRaceExpectingFailure(const TAssetsCopy& Copy) {
  TRaceServices Services(true, Copy.Path());
  TFailedSetUp Result;
  try {
    GameCore::TGame Race(&Services.GameMain);
  } catch (const Exception& Error) {
    Result.Message = Error.what();
  }
  Result.LeftRegistered = Services.GraphicsService.First != nullptr;
  return Result;
}

// The files a race cannot run without: missing, cut short or overwritten,
// each fails the set-up with a message that names the file, and a file
// that another asked for names that one too. (The material library's first
// half ends between two materials: it parses, and the materials it lacks
// fail the set-up.)
TEST(GameRaceSetUp, ADamagedTrackModelShaderOrMaterialLibraryFailsNamingTheFile) {
  using D = TAssetsCopy;
  const struct {
    const char* File;
    D::TDamage Kind;
    std::vector<std::string> Named;  // besides File
  } Cases[] = {
      {"moon_track.trk", D::Missing, {}},
      {"moon_track.trk", D::Truncated, {}},
      {"moon_track.trk", D::RandomBytes, {}},
      {"ship2.mdl", D::Missing, {}},
      {"ship2.mdl", D::Truncated, {}},
      {"ship2.mdl", D::RandomBytes, {}},
      {"materials.mtl", D::Missing, {}},
      {"materials.mtl", D::Truncated, {}},
      {"materials.mtl", D::RandomBytes, {}},
      // The shader of the ship's material: read as the model loads.
      {"shaders/model_default.shader", D::RandomBytes, {"ship2.mdl"}},
      // The ship's image: decoded as the model loads.
      {"ship2.png", D::RandomBytes, {"ship2.mdl"}},
  };
  for (const auto& Case : Cases) {
    const std::string Name = std::string(Case.File) + " " + TAssetsCopy::DamageName(Case.Kind);
    TAssetsCopy Copy;
    Copy.Damage(Case.File, Case.Kind);
    const TFailedSetUp Failed = SetUpRaceExpectingFailure(Copy);
    EXPECT_NE(std::string::npos, Failed.Message.find(std::string("\"") + Case.File + "\""))
        << Name << ": \"" << Failed.Message << "\"";
    for (const std::string& Other : Case.Named)
      EXPECT_NE(std::string::npos, Failed.Message.find("\"" + Other + "\"")) << Name << ": \"" << Failed.Message << "\"";
    EXPECT_FALSE(Failed.LeftRegistered) << Name;
  }
}

// A material that the track, the ship or the renderer asks for by name and
// the library lacks: the set-up fails naming the library and the material,
// unless it is a base that "default" stands in for, which the race draws
// with and says so in one line.
TEST(GameRaceSetUp, AMaterialTheLibraryLacksFailsTheSetUpOrIsDrawnWithItsStandIn) {
  for (const char* Material : {"combine_default", "shadow_default", "particle_engine", "lensflare"}) {
    TAssetsCopy Copy;
    Copy.RemoveMaterial(Material);
    const TFailedSetUp Failed = SetUpRaceExpectingFailure(Copy);
    EXPECT_EQ(std::string("\"materials.mtl\" has no material \"") + Material + "\"", Failed.Message);
    EXPECT_FALSE(Failed.LeftRegistered) << Material;
  }
  // Neither the base nor its stand-in: the base is named.
  {
    TAssetsCopy Copy;
    Copy.RemoveMaterial("model_default");
    std::vector<uint8_t> Bytes = ReadTestFile(std::filesystem::path(Copy.Path()) / "materials.mtl");
    std::string Text(Bytes.begin(), Bytes.end());
    Text.replace(Text.find("material \"default\""), 18, "material \"unused\"");
    Copy.Replace("materials.mtl", std::vector<uint8_t>(Text.begin(), Text.end()));
    EXPECT_EQ("\"materials.mtl\" has no material \"model_default\"", SetUpRaceExpectingFailure(Copy).Message);
  }
  for (const char* Base : {"trackmap_default", "model_default"}) {
    TAssetsCopy Copy;
    Copy.RemoveMaterial(Base);
    TRaceServices Services(true, Copy.Path());
    GameCore::TGame Race(&Services.GameMain);
    EXPECT_EQ(std::vector<std::string>{std::string("Game: \"materials.mtl\" has no material \"") + Base +
                                       "\"; \"default\" is drawn in its place"},
              Services.App.Errors);
    if (std::string(Base) == "model_default") {
      const TEngineMaterial* Material = Race.ShipModel->Materials.at(0).Material;
      ASSERT_NE(nullptr, Material);
      ASSERT_NE(nullptr, Material->BaseMaterial);
      EXPECT_EQ("default", Material->BaseMaterial->Name);
    }
  }
}

TEST(GameRaceSetUp, ATrackWithoutSpawnPlanesFailsWithItsReason) {
  TAssetsCopy Copy;
  Copy.Replace("moon_track.trk", TrackWithoutSpawnPlanes());
  const TFailedSetUp Failed = SetUpRaceExpectingFailure(Copy);
  EXPECT_NE(std::string::npos, Failed.Message.find("no spawn planes")) << Failed.Message;
  EXPECT_FALSE(Failed.LeftRegistered);
}

// A countdown word or the engine loop that is missing, cut short or
// overwritten is reported once, naming its file, and the race runs without
// it: through the countdown, with the mixing thread's hook every frame.
TEST(GameRaceSetUp, ADamagedRaceSoundIsReportedOnceAndTheRaceRunsWithoutIt) {
  for (const char* File : {"countdownready.wav", "countdowngo.wav", "engine.wav"})
    for (const TAssetsCopy::TDamage Kind : {TAssetsCopy::Missing, TAssetsCopy::Truncated, TAssetsCopy::RandomBytes}) {
      const std::string Case = std::string(File) + " " + TAssetsCopy::DamageName(Kind);
      TAssetsCopy Copy;
      Copy.Damage(File, Kind);
      TRaceServices Services(true, Copy.Path());
      GameCore::TGame Race(&Services.GameMain);
      const bool Engine = std::string(File) == "engine.wav";
      for (size_t i = 0; i < Race.CountdownSounds.size(); i++) {
        const bool Damaged = (i == 0 && std::string(File) == "countdownready.wav") ||
                             (i == 4 && std::string(File) == "countdowngo.wav");
        EXPECT_EQ(Damaged, Race.CountdownSounds[i] == nullptr) << Case << ": countdown sound " << i;
      }
      for (const TGameShip* Ship : Race.Ships) EXPECT_EQ(Engine, Ship->EngineSound == nullptr) << Case;
      ASSERT_EQ(1u, Services.App.Errors.size()) << Case;
      EXPECT_EQ("Game: \"" + std::string(File) + "\" is missing or cannot be decoded; the game goes on without it",
                Services.App.Errors[0]);
      for (int i = 0; i < 700 && !Race.Started; i++) {
        Frame(Race);
        std::lock_guard<std::recursive_mutex> Guard(Services.Mixer->CriticalSection);
        Race.UpdateAudio();
      }
      EXPECT_TRUE(Race.Started) << Case;
      // The words that loaded were played; none is due any more.
      for (const std::atomic<int32_t>& Flag : Race.CountdownFlags) EXPECT_EQ(2, Flag.load()) << Case;
      if (Kind == TAssetsCopy::Missing) {
        // A second race reports nothing new.
        GameCore::TGame Again(&Services.GameMain);
        EXPECT_EQ(1u, Services.App.Errors.size()) << Case;
      }
    }
}

TEST(GameRaceSetUp, WithoutAMixerTheRaceRunsSilently) {
  TRaceServices Services(false);
  GameCore::TGame Race(&Services.GameMain);
  for (const TAudioSoundSample* Sound : Race.CountdownSounds) EXPECT_EQ(nullptr, Sound);
  for (int i = 0; i < 700; i++) Frame(Race);
  EXPECT_TRUE(Race.Started);
  Race.UpdateAudio();
}

}  // namespace
