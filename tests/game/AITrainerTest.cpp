// The network trainer as CI runs it: a short training (one brief race of the
// rules and one where the network drives half the time, one pass each) that
// records the races as the game's training-data files, learns from them and
// from recorded player driving, writes a network the ships accept, and gives
// the same bytes for the same seed; and its evaluation of a network file.
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "framework/BrixStream.h"
#include "game/GameFFNN.h"
#include "game/GameTrainingData.h"

namespace {

namespace fs = std::filesystem;

TProcessResult Train(const fs::path& Out, const fs::path& Data, const std::string& Seed,
                     const std::vector<std::string>& More = {}) {
  std::vector<std::string> Command = {(TestToolsDir() / "aitrainer").string(),
                                      "--assets", (TestBinaryDir() / "assets").string(),
                                      "--out", Out.string(), "--data", Data.string(), "--seed", Seed,
                                      "--races", "1", "--rounds", "1", "--epochs", "1", "--seconds", "8",
                                      "--hidden", "8"};
  Command.insert(Command.end(), More.begin(), More.end());
  return RunProcess(Command, {}, 0, 900);
}

std::vector<TGameTrainingSample> ReadAll(const fs::path& Folder, size_t& Files) {
  std::vector<TGameTrainingSample> Samples;
  Files = 0;
  for (const auto& Entry : fs::directory_iterator(Folder)) {
    TMemoryStream Stream(ReadTestFile(Entry.path()));
    std::string Error;
    EXPECT_TRUE(GameTrainingDataRead(Stream, Samples, Error)) << Entry.path() << ": " << Error;
    Files++;
  }
  return Samples;
}

TEST(AITrainer, AShortTrainingRecordsLearnsAndWritesTheSameNetworkForTheSameSeed) {
  TTestTempDir Folder;
  // A recorded player drive of two steps to learn from as well.
  const fs::path Recordings = Folder.Path() / "player";
  TGameShipTimeStates Player;
  Player.States.resize(2);
  Player.Count = 2;
  for (TGameShipTimeState& State : Player.States) {
    for (float& Input : State.Inputs) Input = 0.5f;
    State.Controls.Throttle = 1.0f;
  }
  std::string Name, Error;
  ASSERT_TRUE(GameTrainingDataWriteNewFile(Recordings.string(), GameTrainingDataBytes(Player, 0, 2), Name, Error));

  const TProcessResult First =
      Train(Folder.Path() / "a.bin", Folder.Path() / "data-a", "5", {"--recordings", Recordings.string()});
  ASSERT_EQ(0, First.ExitCode) << First.Output << First.ErrorOutput;
  // Each race left one file per ship, every step of the race after "go".
  size_t Files = 0;
  const std::vector<TGameTrainingSample> Samples = ReadAll(Folder.Path() / "data-a", Files);
  EXPECT_EQ(24u, Files);
  EXPECT_GE(Samples.size(), 24u * 8u * 60u - 24u);
  for (const TGameTrainingSample& Sample : Samples) ASSERT_EQ(1.0f, Sample.Inputs[40]);
  EXPECT_NE(std::string::npos, First.Output.find(std::to_string(Samples.size() + 2) + " samples")) << First.Output;

  TGameFFNN Net({1}, 0.0f, 0.0f);
  const std::vector<uint8_t> Bytes = ReadTestFile(Folder.Path() / "a.bin");
  TMemoryStream Stream(Bytes);
  ASSERT_TRUE(Net.LoadFromStream(&Stream)) << Net.LoadError;
  EXPECT_EQ((std::vector<int32_t>{63, 8, 3}), Net.LayerSizes);

  // Deterministic: the same seed gives the same bytes, another seed others.
  const TProcessResult Again =
      Train(Folder.Path() / "b.bin", Folder.Path() / "data-b", "5", {"--recordings", Recordings.string()});
  ASSERT_EQ(0, Again.ExitCode) << Again.ErrorOutput;
  EXPECT_EQ(Bytes, ReadTestFile(Folder.Path() / "b.bin"));
  const TProcessResult Other = Train(Folder.Path() / "c.bin", Folder.Path() / "data-c", "6");
  ASSERT_EQ(0, Other.ExitCode) << Other.ErrorOutput;
  EXPECT_NE(Bytes, ReadTestFile(Folder.Path() / "c.bin"));
}

TEST(AITrainer, ABrokenRecordingStopsTheTrainingWithItsName) {
  TTestTempDir Folder;
  fs::create_directories(Folder.Path() / "player");
  WriteTestFile(Folder.Path() / "player" / "dataset0.bin", {5, 0, 0, 0, 1, 2, 3});
  const TProcessResult Result = Train(Folder.Path() / "a.bin", Folder.Path() / "data", "1",
                                      {"--recordings", (Folder.Path() / "player").string(), "--rounds", "0"});
  EXPECT_NE(0, Result.ExitCode);
  EXPECT_NE(std::string::npos, Result.ErrorOutput.find("dataset0.bin")) << Result.ErrorOutput;
  EXPECT_FALSE(fs::exists(Folder.Path() / "a.bin"));
}

// The evaluation of a network file races it against the rules lap by lap;
// a file that is not a network stops it with the file's name.
TEST(AITrainer, EvaluatesANetworkFileLapByLap) {
  const fs::path Brain = TestBinaryDir() / "assets" / "aibrain.bin";
  const TProcessResult Result =
      RunProcess({(TestToolsDir() / "aitrainer").string(), "--assets", (TestBinaryDir() / "assets").string(),
                  "--evaluate-only", Brain.string(), "--evaluate-races", "1", "--seconds", "40"},
                 {}, 0, 900);
  ASSERT_EQ(0, Result.ExitCode) << Result.Output << Result.ErrorOutput;
  // In 40 s every ship has crossed the line and driven one whole lap of
  // 20-30 s, none three.
  for (const char* Driver : {"rules:   0 of 12 ships finished", "network: 0 of 12 ships finished"}) {
    const size_t At = Result.Output.find(Driver);
    ASSERT_NE(std::string::npos, At) << Result.Output;
    const size_t Lap = Result.Output.find("mean lap ", At);
    ASSERT_NE(std::string::npos, Lap) << Result.Output;
    const double Seconds = std::stod(Result.Output.substr(Lap + 9));
    EXPECT_GT(Seconds, 20.0) << Result.Output;
    EXPECT_LT(Seconds, 30.0) << Result.Output;
  }
  EXPECT_NE(std::string::npos, Result.Output.find("of 12 laps over 1.1")) << Result.Output;

  TTestTempDir Folder;
  WriteTestFile(Folder.Path() / "broken.bin", {1, 2, 3});
  const TProcessResult Broken =
      RunProcess({(TestToolsDir() / "aitrainer").string(), "--evaluate-only", (Folder.Path() / "broken.bin").string()},
                 {}, 0, 900);
  EXPECT_NE(0, Broken.ExitCode);
  EXPECT_NE(std::string::npos, Broken.ErrorOutput.find("broken.bin")) << Broken.ErrorOutput;
}

}  // namespace
