// The sound content tools themselves: the same run gives the same bytes, the
// countdown has a clear fallback without speech, and failures are reported.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/TestSupport.h"
#include "tests/audio/SoundFileProbe.h"

using namespace SoundFileProbe;

namespace {

std::string Tool(const char* Name) { return (TestToolsDir() / Name).string(); }

TProcessResult RunTool(const std::vector<std::string>& Arguments) { return RunProcess(Arguments, {}, 0, 120); }

}  // namespace

// Every tool run again into a fresh folder writes exactly the bytes the build
// put into the assets folder.
TEST(SoundContentTools, RerunsGiveIdenticalFiles) {
  TTestTempDir Temp;
  const std::filesystem::path Out = Temp.Path();
  struct TRun {
    std::vector<std::string> Arguments;
    std::vector<const char*> Files;
  };
  const TRun Runs[] = {
      {{Tool("soundcontent"), Out.string()}, {"engine.wav", "menu_select.ogg"}},
      {{Tool("speechcontent"), Out.string()},
       {"countdownready.wav", "countdownthree.wav", "countdowntwo.wav", "countdownone.wav", "countdowngo.wav"}},
      {{Tool("musiccontent"), "menu", (Out / "musicmenu.ogg").string()}, {"musicmenu.ogg"}},
      {{Tool("musiccontent"), "race", (Out / "music0.ogg").string()}, {"music0.ogg"}},
  };
  for (const TRun& r : Runs) {
    const TProcessResult Result = RunTool(r.Arguments);
    ASSERT_EQ(Result.ExitCode, 0) << r.Arguments[0] << ": " << Result.ErrorOutput;
    for (const char* File : r.Files) {
      SCOPED_TRACE(File);
      const std::vector<uint8_t> Again = ReadTestFile(Out / File);
      ASSERT_FALSE(Again.empty());
      EXPECT_TRUE(Again == ReadTestFile(TestBinaryDir() / "assets" / File)) << "differs from the build's file";
    }
  }
}

// Without speech the countdown is a set of clear beeps: five distinct
// one-shot files of the same format, short, at a healthy level, silent at
// both ends.
TEST(SoundContentTools, CountdownFallsBackToBeeps) {
  TTestTempDir Temp;
  const TProcessResult Result = RunTool({Tool("speechcontent"), Temp.Path().string(), "--tones"});
  ASSERT_EQ(Result.ExitCode, 0) << Result.ErrorOutput;
  std::vector<std::vector<int16_t>> Words;
  for (const char* Name : {"countdownready.wav", "countdownthree.wav", "countdowntwo.wav", "countdownone.wav", "countdowngo.wav"}) {
    SCOPED_TRACE(Name);
    const TWave w = ReadWave(Temp.Path() / Name);
    ASSERT_EQ(w.Error, "");
    EXPECT_EQ(w.Channels, 1u);
    EXPECT_EQ(w.SampleRate, 44100u);
    EXPECT_EQ(w.Bits, 16u);
    EXPECT_FALSE(w.HasSampler);
    EXPECT_GT(w.Frames(), 44100u / 10);
    EXPECT_LT(w.Frames(), 2u * 44100u);
    EXPECT_NEAR(ToDecibels(Peak(w.Samples)), -3.0, 0.5);
    EXPECT_LT(ToDecibels(Peak(w.Samples, 0, 44)), -40.0);
    EXPECT_LT(ToDecibels(Peak(w.Samples, w.Samples.size() - 44, 44)), -40.0);
    Words.push_back(w.Samples);
  }
  ASSERT_EQ(Words.size(), 5u);
  EXPECT_NE(Words[0], Words[1]) << "ready differs from the numbers";
  EXPECT_NE(Words[1], Words[4]) << "go differs from the numbers";
}

// Wrong arguments and unwritable outputs end with a failure exit code, never
// with a success that leaves files missing.
TEST(SoundContentTools, FailuresAreReported) {
  TTestTempDir Temp;
  const std::filesystem::path NotAFolder = Temp.Path() / "file";
  WriteTestFile(NotAFolder, {1, 2, 3});
  struct TCase {
    std::vector<std::string> Arguments;
    int ExitCode;
  };
  const TCase Cases[] = {
      {{Tool("soundcontent")}, 2},
      {{Tool("speechcontent")}, 2},
      {{Tool("musiccontent"), "opera", (Temp.Path() / "x.ogg").string()}, 2},
      {{Tool("soundcontent"), (NotAFolder / "assets").string()}, 1},
      {{Tool("speechcontent"), (NotAFolder / "assets").string(), "--tones"}, 1},
  };
  for (const TCase& c : Cases) {
    SCOPED_TRACE(c.Arguments.back());
    EXPECT_EQ(RunTool(c.Arguments).ExitCode, c.ExitCode);
  }
  EXPECT_FALSE(std::filesystem::exists(Temp.Path() / "x.ogg"));
}
