// The ship's sensors and the two computer drivers: the ray directions, the
// inputs before and after "go", the rule driver's throttle, brakes and
// steering for made-up inputs, the network driver's mapping of its outputs,
// and what the ships do with a good, a missing or a broken "aibrain.bin".
#include "tests/game/GameRaceTestSupport.h"

#include <cmath>
#include <cstring>

#include "framework/BrixStream.h"
#include "game/GameFFNN.h"
#include "game/GameShipMath.h"

using namespace RaceTest;

namespace {

class GameShipSensors : public TSharedRaceTest<> {
protected:
  void SetUp() override {
    Race->Started = true;
    Ship().Controls = TGameShipControls();
    Ship().Lap = 1;
    Ship().Boosting = false;
  }
  static TGameShip& Ship() { return *Race->Ships[0]; }
};

TEST_F(GameShipSensors, DirectionTables) {
  const TGameShipSensorDirections& D = GameShipSensorDirections();
  EXPECT_TRUE(Vector3Equal(TVector3{-1, 0, 0}, D.Horizontal[0]));
  EXPECT_TRUE(Vector3Equal(TVector3{0, 0, 1}, D.Horizontal[9]));
  EXPECT_TRUE(Vector3Equal(TVector3{1, 0, 0}, D.Horizontal[18]));
  const double Degrees[19] = {-90, -75, -60, -45, -30, -20, -15, -10, -5, 0, 5, 10, 15, 20, 30, 45, 60, 75, 90};
  for (int i = 0; i < 19; i++) {
    // Negative angles to the left (x < 0), all horizontal and of unit length.
    EXPECT_NEAR(std::sin(Degrees[i] * M_PI / 180.0), D.Horizontal[i].X, 1e-6) << i;
    EXPECT_NEAR(std::cos(Degrees[i] * M_PI / 180.0), D.Horizontal[i].Z, 1e-6) << i;
    EXPECT_EQ(0.0f, D.Horizontal[i].Y) << i;
  }
  const float h = float(std::sqrt(0.5));
  const TVector3 Down[3] = {{0, -h, -h}, {0, -1, 0}, {0, -h, h}}, Up[3] = {{0, h, -h}, {0, 1, 0}, {0, h, h}};
  for (int i = 0; i < 3; i++) {
    EXPECT_TRUE(Vector3EqualWithin(Down[i], D.Down[i], 1e-6f)) << i;
    EXPECT_TRUE(Vector3EqualWithin(Up[i], D.Up[i], 1e-6f)) << i;
  }
}

TEST_F(GameShipSensors, InputsAreZeroBeforeGoAndMeasureTheTrackAfter) {
  Race->Started = false;
  Ship().UpdateSensors();
  for (float Input : Ship().SensorInputs) ASSERT_EQ(0.0f, Input);
  Ship().Controls = {0.5f, 0.5f, 0.5f, 1, 1, 1, 0};
  Ship().DriveByRules(GameCore::StepTime);
  EXPECT_EQ(0.0f, Ship().Controls.Throttle);
  EXPECT_EQ(0.0f, Ship().Controls.Steer);
  EXPECT_EQ(0.0f, Ship().Controls.AirbrakeLeft);

  Race->Started = true;
  Ship().RigidBody->LinearVelocity = Vector3Scale(MatrixColumn(Ship().RigidBody->Transform, 2), -256.0f);
  Ship().UpdateSensors();
  const auto& In = Ship().SensorInputs;
  // On the grid the path lies straight ahead.
  EXPECT_NEAR(0.5f, In[0], 0.05f);
  EXPECT_NEAR(0.5f, In[1], 1e-4f);
  for (int i = 2; i <= 26; i++) {
    EXPECT_GT(In[size_t(i)], 0.0f) << i;
    EXPECT_LE(In[size_t(i)], 1.0f) << i;
  }
  // Straight down the ground lies under the ship, at about its height.
  EXPECT_LT(In[22], 0.05f);
  // Walls to both sides are nearer than straight ahead along the grid.
  EXPECT_LT(In[2], In[11]);
  EXPECT_LT(In[20], In[11]);
  for (size_t i = 27; i < In.size(); i++) ASSERT_EQ(1.0f, In[i]) << i;
}

// Input 0 tells on which side the path ahead lies: 0.5 + 0.5 sin(bearing),
// the bearing to the right. On the grid the path runs nearly straight
// ahead; the ship turned about its up axis by an angle to the left sees it
// that much further to its right.
TEST_F(GameShipSensors, PathInputTellsTheSideOfThePathAhead) {
  TEnginePhysicsRigidBody& Body = *Ship().RigidBody;
  const TMatrix4x4 Saved = Body.Transform;
  const TVector3 Up = Vector3Normalize(Ship().SurfaceNormal);
  ASSERT_GT(Up.Y, 0.9f) << "the grid is level";
  Ship().UpdateSensors();
  const float Straight = Ship().SensorInputs[0];
  ASSERT_NEAR(0.5f, Straight, 0.05f);
  const float Bearing = std::asin(2.0f * Straight - 1.0f);
  // Rotates v about Up by Angle (right-handed: a positive angle turns the
  // nose, -Z, to the left).
  auto Rotate = [&](const TVector3& v, float Angle) {
    const float c = std::cos(Angle), s = std::sin(Angle);
    return Vector3Add(Vector3Add(Vector3Scale(v, c), Vector3Scale(Vector3Cross(Up, v), s)),
                      Vector3Scale(Up, Vector3Dot(Up, v) * (1.0f - c)));
  };
  for (const float Degrees : {30.0f, 60.0f, -30.0f, -60.0f}) {
    const float Angle = Degrees * float(M_PI) / 180.0f;
    Body.Transform = Saved;
    for (int Column = 0; Column < 3; ++Column) {
      const TVector3 Axis = Rotate(MatrixColumn(Saved, Column), Angle);
      Body.Transform[Column * 4 + 0] = Axis.X;
      Body.Transform[Column * 4 + 1] = Axis.Y;
      Body.Transform[Column * 4 + 2] = Axis.Z;
    }
    Ship().UpdateSensors();
    EXPECT_NEAR(0.5f + 0.5f * std::sin(Bearing + Angle), Ship().SensorInputs[0], 2e-3f)
        << "turned " << Degrees << " degrees to the left";
  }
  Body.Transform = Saved;
}

// The rule driver fed made-up inputs; each case is driven for 20 steps, so
// the controls stand at their targets.
TEST_F(GameShipSensors, RuleDriverTargets) {
  struct TCase {
    const char* Name;
    float PathAhead;  // input 0
    float Speed;      // input 1
    int Wall;         // a horizontal ray (0..18) that is blocked, -1 none
    float WallDistance;
    int Lap;
    float Throttle, Steer;
    float Airbrakes;
  };
  const TCase Cases[] = {
      {"open straight", 0.5f, 0.2f, -1, 1, 1, 1.0f, 0.0f, 0},
      {"path a little right", 0.505f, 0.2f, -1, 1, 1, 1.0f, 1.0f, 0},
      {"path a little left", 0.49f, 0.2f, -1, 1, 1, 1.0f, -1.0f, 0},
      {"sharp bend right", 0.8f, 0.2f, -1, 1, 1, -1.0f, 1.0f, 0},
      {"sharp bend left", 0.2f, 0.2f, -1, 1, 1, -1.0f, -1.0f, 0},
      // A wall 5 units ahead: 0.1 doubled while racing (the last lap, lap 3,
      // included), 0.1 after the finish.
      {"wall ahead racing", 0.5f, 0.2f, 9, 0.05f, 1, 0.2f, 0.0f, 0},
      {"wall ahead on the last lap", 0.5f, 0.2f, 9, 0.05f, 3, 0.2f, 0.0f, 0},
      {"wall ahead finished", 0.5f, 0.2f, 9, 0.05f, 4, 0.1f, 0.0f, 0},
      {"wall ahead fast", 0.5f, 0.3f, 9, 0.05f, 1, 0.0f, 0.0f, 1},
      {"wall at the side fast", 0.5f, 0.3f, 0, 0.05f, 1, 0.0f, 0.0f, 1},
      {"wall at the side slow", 0.5f, 0.2f, 0, 0.05f, 1, 0.8f, 0.0f, 0},
      {"wall diagonal", 0.5f, 0.2f, 4, 0.1f, 1, 1.0f, 0.0f, 0},
      {"wall diagonal on the last lap", 0.5f, 0.2f, 4, 0.1f, 3, 1.0f, 0.0f, 0},
      {"wall diagonal finished", 0.5f, 0.2f, 4, 0.1f, 4, 0.5f, 0.0f, 0},
      {"very fast, wall near", 0.5f, 0.32f, 9, 0.12f, 1, 0.0f, 0.0f, 1},
  };
  ASSERT_EQ(3, Race->Laps) << "the cases' laps are those of a three-lap race";
  for (const TCase& Case : Cases) {
    SetUp();
    Ship().Lap = Case.Lap;
    Ship().Boosting = true;  // no random boost in the way
    for (int Step = 0; Step < 20; Step++) {
      Ship().SensorInputs.fill(1.0f);
      Ship().SensorInputs[0] = Case.PathAhead;
      Ship().SensorInputs[1] = Case.Speed;
      if (Case.Wall >= 0) Ship().SensorInputs[size_t(2 + Case.Wall)] = Case.WallDistance;
      Ship().DriveByRules(GameCore::StepTime);
    }
    EXPECT_NEAR(Case.Throttle, Ship().Controls.Throttle, 1e-4f) << Case.Name;
    EXPECT_NEAR(Case.Steer, Ship().Controls.Steer, 1e-4f) << Case.Name;
    EXPECT_EQ(Case.Airbrakes, Ship().Controls.AirbrakeLeft) << Case.Name;
    EXPECT_EQ(Case.Airbrakes, Ship().Controls.AirbrakeRight) << Case.Name;
    EXPECT_EQ(0.0f, Ship().Controls.Boost) << Case.Name;
  }
}

TEST_F(GameShipSensors, RuleDriverBoostsRarelyWhileRacing) {
  // Every lap up to the last one (lap Laps) is raced; once the lap counter
  // has passed Laps the ship has finished and boosts no more.
  for (int32_t Lap = 1; Lap <= Race->Laps + 1; Lap++) {
    Ship().Lap = Lap;
    int Boosts = 0;
    const int Steps = 200000;
    for (int Step = 0; Step < Steps; Step++) {
      Ship().SensorInputs.fill(1.0f);
      Ship().SensorInputs[0] = 0.5f;
      Ship().DriveByRules(GameCore::StepTime);
      if (Ship().Controls.Boost == 1.0f) Boosts++;
    }
    if (Lap <= Race->Laps) {
      // 16 chances in 65,536 a step: about 49 in 200,000.
      EXPECT_GT(Boosts, 20) << "lap " << Lap;
      EXPECT_LT(Boosts, 90) << "lap " << Lap;
    } else {
      EXPECT_EQ(0, Boosts) << "finished";
    }
  }
  Ship().Lap = 0;
}

// A network of 63 inputs, no hidden layer and 3 outputs whose biases alone
// give the outputs.
std::unique_ptr<TGameFFNN> BiasNetwork(float O0, float O1, float O2) {
  auto Net = std::make_unique<TGameFFNN>(std::initializer_list<int32_t>{63, 3}, 0.1f, 0.9f);
  for (float& w : Net->Weights) w = 0.0f;
  const float Outputs[3] = {O0, O1, O2};
  for (int j = 0; j < 3; j++) Net->Bias(0, j) = float(std::log(Outputs[j] / (1.0 - Outputs[j])));
  return Net;
}

TEST_F(GameShipSensors, NetworkDriverMapsItsOutputsToTheControls) {
  std::unique_ptr<TGameFFNN> Saved = std::move(Ship().Brain);
  struct TCase {
    float O0, O1, O2;
  };
  const TCase Cases[] = {{0.5f, 0.5f, 0.5f}, {0.9f, 0.25f, 0.6f}, {0.01f, 0.99f, 0.3f}};
  for (const TCase& Case : Cases) {
    Ship().Brain = BiasNetwork(Case.O0, Case.O1, Case.O2);
    Ship().Controls = TGameShipControls();
    Ship().Controls.AirbrakeLeft = 1.0f;
    const float k = float(1.0 - std::exp(-100.0 / 60.0));
    Ship().DriveByNeuralNet(GameCore::StepTime);
    EXPECT_NEAR(k * (2 * Case.O0 - 1), Ship().Controls.Steer, 1e-5f) << Case.O0;
    EXPECT_NEAR(k * (2 * Case.O1 - 1), Ship().Controls.Throttle, 1e-5f) << Case.O1;
    EXPECT_NEAR(k * (2 * Case.O2 - 1), Ship().Controls.Pitch, 1e-5f) << Case.O2;
    // The airbrakes and the boost are the network's to leave alone.
    EXPECT_EQ(1.0f, Ship().Controls.AirbrakeLeft);
  }
  // Outputs that are not numbers (huge weights) steer nowhere.
  Ship().Brain = BiasNetwork(0.5f, 0.5f, 0.5f);
  Ship().Brain->Bias(0, 0) = std::numeric_limits<float>::quiet_NaN();
  Ship().Controls = TGameShipControls();
  Ship().DriveByNeuralNet(GameCore::StepTime);
  EXPECT_EQ(0.0f, Ship().Controls.Steer);
  Race->Started = false;
  Ship().Controls.Throttle = 1.0f;
  Ship().DriveByNeuralNet(GameCore::StepTime);
  EXPECT_EQ(0.0f, Ship().Controls.Throttle);
  Ship().Brain = std::move(Saved);
}

// ------------------------------------------------------- "aibrain.bin"

std::vector<uint8_t> NetworkFile(const TGameFFNN& Net) {
  TMemoryStream Stream;
  Net.SaveToStream(Stream);
  return Stream.Data();
}

TEST(GameShipBrainFile, EveryShipDrivesByTheNetworkOnlyWhenTheFileIsSoundAndFits) {
  const std::vector<uint8_t> Good = NetworkFile(TGameFFNN({63, 16, 3}, 0.1f, 0.9f));
  std::vector<uint8_t> NaNWeight = Good;
  const float NaN = std::numeric_limits<float>::quiet_NaN();
  std::memcpy(&NaNWeight[16 + 12 + 4 * 100], &NaN, 4);
  std::vector<uint8_t> SmallM = Good;
  SmallM[4] = 10;  // M below the first layer's 63
  struct TCase {
    const char* Name;
    bool Present;
    std::vector<uint8_t> Bytes;
    bool NetLoaded;
  };
  const std::vector<TCase> Cases = {
      {"sound", true, Good, true},
      {"missing", false, {}, false},
      {"empty", true, {}, false},
      {"truncated", true, std::vector<uint8_t>(Good.begin(), Good.begin() + std::ptrdiff_t(Good.size() / 2)), false},
      {"one byte short", true, std::vector<uint8_t>(Good.begin(), Good.end() - 1), false},
      {"largest size too small", true, SmallM, false},
      {"not a number", true, NaNWeight, false},
      {"too few inputs", true, NetworkFile(TGameFFNN({11, 22, 3}, 0.1f, 0.9f)), false},
      {"too few outputs", true, NetworkFile(TGameFFNN({63, 8, 2}, 0.1f, 0.9f)), false},
  };
  for (const TCase& Case : Cases) {
    TAssetsCopy Copy;
    if (Case.Present) Copy.Replace("aibrain.bin", Case.Bytes);
    else Copy.Remove("aibrain.bin");
    TRaceServices Services(false, Copy.Path());
    GameCore::TGame Race(&Services.GameMain);
    for (const TGameShip* Ship : Race.Ships) EXPECT_EQ(Case.NetLoaded, Ship->NetLoaded) << Case.Name;
    // One line with the reason, however many ships read the file: an
    // error, or only the quiet log for a file that is not there.
    const std::vector<std::string>& Lines = Case.Present ? Services.App.Errors : Services.App.Messages;
    EXPECT_EQ(Case.NetLoaded ? 0u : 1u, Lines.size()) << Case.Name;
    if (!Case.NetLoaded && !Lines.empty()) {
      EXPECT_NE(std::string::npos, Lines[0].find("aibrain.bin")) << Lines[0];
    }
    if (!Case.Present) {
      EXPECT_TRUE(Services.App.Errors.empty()) << Case.Name;
    }
    // The race runs either way.
    Race.Started = true;
    for (int i = 0; i < 10; i++) Frame(Race);
    EXPECT_GT(Race.PlayerShip->SensorInputs[27], 0.0f) << Case.Name;
  }
}

}  // namespace
