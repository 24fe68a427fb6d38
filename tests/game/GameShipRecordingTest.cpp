// Driving records of the player's ship: F7 starts a recording, F8 writes it
// as the next free "dataset<N>.bin", a file that cannot be written keeps the
// recording, and a recording stops growing at its cap.
#include "tests/game/GameRaceTestSupport.h"

#include <cstring>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace RaceTest;

namespace {

namespace fs = std::filesystem;

// While alive, the calling thread obeys file permission bits even as root.
class TObeyFilePermissions {
public:
  TObeyFilePermissions() {
    if (geteuid() != 0) return;
    if (syscall(SYS_capget, &Header, Saved) != 0) return;
    __user_cap_data_struct Reduced[2];
    std::memcpy(Reduced, Saved, sizeof(Reduced));
    Reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
    Active = syscall(SYS_capset, &Header, Reduced) == 0;
  }
  ~TObeyFilePermissions() {
    if (Active) syscall(SYS_capset, &Header, Saved);
  }

private:
  __user_cap_header_struct Header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct Saved[2]{};
  bool Active = false;
};

float SingleAt(const std::vector<uint8_t>& Bytes, size_t Offset) {
  float Value;
  std::memcpy(&Value, &Bytes.at(Offset), 4);
  return Value;
}

int32_t Int32At(const std::vector<uint8_t>& Bytes, size_t Offset) {
  int32_t Value;
  std::memcpy(&Value, &Bytes.at(Offset), 4);
  return Value;
}

// One race for every test; each test records into a folder of its own and
// starts from no recording.
class GameShipRecording : public TSharedRaceTest<> {
protected:
  static void TearDownTestSuite() {
    TSharedRaceTest::TearDownTestSuite();
    GameShipTrainingDataFolder.clear();
  }
  void SetUp() override {
    GameShipTrainingDataFolder = (Folder.Path() / "aitrainingdata").string();
    Services->Keys.Keys.clear();
    Services->App.Errors.clear();
    Player().RecordStart = Player().RecordEnd = -1;
    Player().TimeStates.Count = 0;
  }
  // One frame with a key held (and released afterwards).
  void FrameWith(int32_t Key) {
    Services->Keys.Press(Key);
    Frame(*Race);
    Services->Keys.Release(Key);
  }
  fs::path File(int Number) { return Folder.Path() / "aitrainingdata" / ("dataset" + std::to_string(Number) + ".bin"); }
  static TGameShip& Player() { return *Race->PlayerShip; }
  TTestTempDir Folder;
};

TEST_F(GameShipRecording, HundredStepsMakeAFileOf28004BytesAndTheNextSaveTakesTheNextNumber) {
  RunCountdown(*Race);
  Services->Keys.Press(KEYCODE_UP);
  FrameWith(KEYCODE_F7);  // the recording starts with the next step
  for (int i = 0; i < 100; i++) Frame(*Race);
  FrameWith(KEYCODE_F8);
  // F7's own step and the hundred after it; F8's step saves first.
  ASSERT_EQ(101, Player().TimeStates.Count);
  std::vector<uint8_t> Bytes = ReadTestFile(File(0));
  ASSERT_EQ(4u + 101u * 280u, Bytes.size());
  EXPECT_EQ(101, Int32At(Bytes, 0));
  for (size_t Step : {size_t(0), size_t(57), size_t(100)}) {
    const TGameShipTimeState& State = Player().TimeStates.States[Step];
    const size_t At = 4 + 280 * Step;
    for (size_t i = 0; i < 63; i++) ASSERT_EQ(State.Inputs[i], SingleAt(Bytes, At + 4 * i)) << Step << " " << i;
    EXPECT_EQ(State.Controls.Steer, SingleAt(Bytes, At + 252));
    EXPECT_EQ(State.Controls.Throttle, SingleAt(Bytes, At + 252 + 8));
    EXPECT_EQ(0.0f, SingleAt(Bytes, At + 252 + 24));
  }
  // The player held the throttle: the recorded throttle rises toward 1.
  EXPECT_GT(Player().TimeStates.States[100].Controls.Throttle, 0.99f);
  EXPECT_EQ(-1, Player().RecordStart);

  // Another recording of exactly 100 steps goes to the next number.
  FrameWith(KEYCODE_F7);
  for (int i = 0; i < 99; i++) Frame(*Race);
  FrameWith(KEYCODE_F8);
  EXPECT_EQ(4u + 100u * 280u, ReadTestFile(File(1)).size());
  EXPECT_EQ(100, Int32At(ReadTestFile(File(1)), 0));
}

TEST_F(GameShipRecording, SavingWithoutARecordingWritesNothingAndBeforeGoAnEmptyFile) {
  // Back before "go" (the race's clock restarts; its countdown sounds are
  // done and stay done).
  Race->Started = false;
  Race->RaceClock = 0.0;
  FrameWith(KEYCODE_F8);
  EXPECT_FALSE(fs::exists(File(0)));
  // F7 then F8 before the start: an empty file, no count at all.
  FrameWith(KEYCODE_F7);
  FrameWith(KEYCODE_F8);
  ASSERT_TRUE(fs::exists(File(0)));
  EXPECT_EQ(0u, fs::file_size(File(0)));
  // Holding F8 writes once.
  FrameWith(KEYCODE_F7);
  Services->Keys.Press(KEYCODE_F8);
  for (int i = 0; i < 10; i++) Frame(*Race);
  EXPECT_TRUE(fs::exists(File(1)));
  EXPECT_FALSE(fs::exists(File(2)));
  Services->Keys.Release(KEYCODE_F8);
  RunCountdown(*Race);
}

TEST_F(GameShipRecording, AFileThatCannotBeWrittenKeepsTheRecording) {
  RunCountdown(*Race);
  const fs::path Target = Folder.Path() / "aitrainingdata";
  fs::create_directories(Target);
  fs::permissions(Target, fs::perms::owner_read | fs::perms::owner_exec);
  FrameWith(KEYCODE_F7);
  for (int i = 0; i < 30; i++) Frame(*Race);
  {
    // F8 held for a while: one attempt, one message.
    TObeyFilePermissions Obey;
    Services->Keys.Press(KEYCODE_F8);
    for (int i = 0; i < 10; i++) Frame(*Race);
    Services->Keys.Release(KEYCODE_F8);
  }
  fs::permissions(Target, fs::perms::owner_all);
  EXPECT_FALSE(fs::exists(File(0)));
  size_t Messages = 0;
  for (const std::string& Error : Services->App.Errors) Messages += Error.find("dataset0.bin") != std::string::npos;
  EXPECT_EQ(1u, Messages);
  // The recording goes on, and the next save writes all of it.
  EXPECT_EQ(0, Player().RecordStart);
  for (int i = 0; i < 30; i++) Frame(*Race);
  FrameWith(KEYCODE_F8);
  const int32_t Steps = Int32At(ReadTestFile(File(0)), 0);
  EXPECT_EQ(Player().TimeStates.Count, Steps);
  EXPECT_GE(Steps, 61);
}

TEST_F(GameShipRecording, ARecordingStopsGrowingAtItsCap) {
  RunCountdown(*Race);
  Player().StartRecording();
  Player().TimeStates.States.resize(GameShipMaxRecordedSteps);
  Player().TimeStates.Count = GameShipMaxRecordedSteps - 2;
  for (int i = 0; i < 5; i++) Player().RecordTimeState();
  EXPECT_EQ(GameShipMaxRecordedSteps, Player().TimeStates.Count);
  EXPECT_EQ(size_t(GameShipMaxRecordedSteps), Player().TimeStates.States.size());
}

TEST_F(GameShipRecording, OnlyThePlayersShipSaves) {
  TGameShip& Other = *Race->Ships[0];
  Other.StartRecording();
  EXPECT_TRUE(Other.SaveTrainingData());
  EXPECT_FALSE(fs::exists(Folder.Path() / "aitrainingdata"));
  EXPECT_EQ(-1, Other.RecordStart);
}

}  // namespace
