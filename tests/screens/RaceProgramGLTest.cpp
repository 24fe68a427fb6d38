// The program itself in a race, under this test's own Xvfb, reached from
// the start splash through the menus as a player does: its sound as SDL's
// disk driver writes it while xdotool holds the throttle (the five
// countdown words in turn, each known by its own sound, then the engines,
// whose pitch rises as the ships speed up), and quitting in the middle of the race by SIGTERM and
// by closing the window, each ending with exit code 0.
#include "tests/TestSupport.h"
#include "tests/screens/CountdownHearing.h"
#include "tests/screens/GameWindowDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace CountdownHearing;

void Sleep(double Seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(Seconds)); }

std::vector<std::string> RaceEnvironment(const TTestTempDir& Home, const std::vector<std::string>& Audio) {
  fs::create_directories(Home.Path() / "Tessivane");
  const std::string Settings = "[preferences]\nscreenfullscreen=0\nsoundmusicvolume=0\n";
  WriteTestFile(Home.Path() / "Tessivane" / "configuration.ini", std::vector<uint8_t>(Settings.begin(), Settings.end()));
  std::vector<std::string> Env = {"XDG_DATA_HOME=" + Home.Path().string(), "HOME=" + Home.Path().string()};
  Env.insert(Env.end(), Audio.begin(), Audio.end());
  return Env;
}

fs::path ShotFolder() { return TestBinaryDir() / "race-program"; }

// The left channel of 16-bit stereo frames.
std::vector<double> LeftChannel(const std::vector<uint8_t>& Raw) {
  std::vector<double> Left(Raw.size() / 4);
  for (size_t i = 0; i < Left.size(); i++) {
    int16_t Value;
    std::memcpy(&Value, &Raw[4 * i], 2);
    Left[i] = Value;
  }
  return Left;
}

// The left channel of the sound the disk driver wrote (16-bit stereo at
// 44.1 kHz), from Skip seconds into it.
std::vector<double> ReadSound(const fs::path& Raw, double Skip) {
  std::ifstream File(Raw, std::ios::binary);
  File.seekg(std::streamoff(Skip * 44100.0) * 4);
  std::vector<uint8_t> Bytes((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
  return File.bad() ? std::vector<double>() : LeftChannel(Bytes);
}

double Rms(const std::vector<double>& x, size_t First, size_t Count) {
  double Sum = 0.0;
  size_t n = 0;
  for (size_t i = First; i < std::min(First + Count, x.size()); i++, n++) Sum += x[i] * x[i];
  return n ? std::sqrt(Sum / double(n)) : 0.0;
}

// Sign changes per second of the first difference: rises with the pitch.
double ChangesPerSecond(const std::vector<double>& x, size_t First, size_t Count) {
  int32_t Changes = 0;
  double Previous = 0.0;
  const size_t End = std::min(First + Count, x.size());
  for (size_t i = First + 1; i < End; i++) {
    const double Slope = x[i] - x[i - 1];
    if (Slope * Previous < 0.0) Changes++;
    if (Slope != 0.0) Previous = Slope;
  }
  return End > First ? Changes * 44100.0 / double(End - First) : 0.0;
}

// The engines' sound after "go" in a recording (seconds into it): where it
// starts (the first quarter second after the word "go" with sound in it), the
// quarter seconds after that without sound, and its pitch just after the
// start and over the last second recorded.
struct TEnginesHeard {
  double Start = 0.0;
  double Last = 0.0;
  std::string Silent;
  double Early = 0.0;
  double Later = 0.0;
  double Rise() const { return Early > 0.0 ? Later / Early : 0.0; }
};
// The engines' pitch must rise at least this much while the throttle is held.
constexpr double EnginesRise = 1.2;
TEnginesHeard HearEngines(const std::vector<double>& Left, double Go) {
  TEnginesHeard Heard;
  const size_t Quarter = 11025;
  Heard.Last = double(Left.size()) / 44100.0;
  const double GoEnds = Go + double(WordSound(CountdownWords[4]).size()) / 44100.0 + 0.1;
  for (double t = GoEnds; t + 0.25 <= Heard.Last; t += 0.25) {
    const bool Sound = Rms(Left, size_t(t * 44100), Quarter) > 50.0;
    if (Heard.Start == 0.0) {
      if (Sound) Heard.Start = t;
    } else if (!Sound) {
      Heard.Silent += " " + std::to_string(t - Heard.Start);
    }
  }
  // The pitch at the start against its highest since: a ship that is not
  // steered runs into the wall of the first bend and stops there, and the
  // pitch falls again.
  if (Heard.Start > 0.0 && Heard.Last > Heard.Start + 1.6) {
    Heard.Early = ChangesPerSecond(Left, size_t((Heard.Start + 0.1) * 44100), 22050);
    for (double t = Heard.Start + 0.6; t + 1.0 <= Heard.Last; t += 0.5)
      Heard.Later = std::max(Heard.Later, ChangesPerSecond(Left, size_t(t * 44100), 44100));
  }
  return Heard;
}

// The countdown's sound from the program's audio device: each of the five
// words in turn after the level is chosen, found by its own sound. Their
// spacing on the device is not checked: the race clock advances by the
// frames' durations, so a busy machine moves the words apart or, after one
// slow frame, closer together, until one starts while the one before it
// still sounds (or, when the mixing thread missed the steps between them,
// in the same pass, where they start on the same sample); their marks one
// second apart in race time are checked where the race clock can be read
// (the race's and the engine sounds' tests, which mix the same sounds).
TEST(RaceProgram, CountdownWordsInTurnThenEnginesRisingWithSpeedAndSigtermEndsCleanly) {
  TTestTempDir Home;
  const fs::path Raw = Home.Path() / "out.raw";
  for (const char* Word : CountdownWords) ASSERT_FALSE(WordSound(Word).empty()) << Word;
  TGameWindowDriver Game(RaceEnvironment(Home, {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + Raw.string()}),
                         ShotFolder());
  const auto Written = [&] {
    std::error_code Error;
    const uintmax_t Size = fs::file_size(Raw, Error);
    return Error ? uintmax_t(0) : Size;
  };
  // The written sound's length when the level choice began to leave.
  double LevelLeft = 0.0;
  EnterRace(Game, [&] { LevelLeft = double(Written()) / (44100.0 * 4.0); });
  ASSERT_FALSE(HasFatalFailure());
  // The throttle is held from before "go" (it does nothing until then) until
  // the engines have been heard for seven seconds and their pitch has risen
  // from where it started. The engines start once the player's ship has sent
  // 31 states, one a frame: half a second into the countdown at 60 frames a
  // second, half a minute after "go" at one. Everything is judged in what the
  // disk driver wrote, which a busy machine only delays; the limit of 6000
  // looks (ten minutes and more) only guards against a hang.
  XCommandOutput("xdotool keydown Up");
  // Only the sound from a second before the level was chosen is read (the
  // menus' minutes of it would cost a busy machine more than the game's).
  const double Skipped = std::max(0.0, std::floor(LevelLeft) - 1.0);
  std::vector<double> Left;
  TEnginesHeard Engines;
  // The countdown is heard until "go" is; from then on only the engines
  // after it (hearing the five words costs a busy machine most of a second).
  double GoAt = -1.0;
  for (int32_t Look = 0; Look < 6000 && Game.Running(); Look++) {
    Sleep(0.1);
    if (Look % 10 != 0 || Written() == 0) continue;
    Left = ReadSound(Raw, Skipped);
    if (GoAt < 0.0) {
      const TCountdownHeard Countdown = HearCountdown(Left, LevelLeft - Skipped);
      if (Countdown.Score[4] < WordHeard) continue;
      GoAt = Countdown.At[4];
    }
    Engines = HearEngines(Left, GoAt);
    if (Engines.Start > 0.0 && Engines.Last > Engines.Start + 7.0 && Engines.Rise() > EnginesRise) break;
  }
  XCommandOutput("xdotool keyup Up");
  Progress("the throttle released; SIGTERM");
  const TProcessResult Result = Game.Finish();
  Progress("the game ended");
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(0, Result.ExitCode) << Result.Output << Result.ErrorOutput;
  EXPECT_EQ(0, Result.Signal);
  EXPECT_EQ("", Result.Output);

  // The recording up to the throttle's release.
  const size_t Released = Left.size();
  Left = ReadSound(Raw, Skipped);
  Left.resize(std::min(Left.size(), Released));
  const TCountdownHeard Heard = HearCountdown(Left, LevelLeft - Skipped);
  SCOPED_TRACE("heard (seconds after the first " + std::to_string(Skipped) + " s of sound):" + Heard.Text() +
               "; the level chosen at " + std::to_string(LevelLeft) + " s");
  for (size_t k = 0; k < 5; k++) {
    EXPECT_GE(Heard.Score[k], WordHeard) << CountdownWords[k] << " not heard";
    if (k > 0) {
      EXPECT_GE(Heard.At[k], Heard.At[k - 1]) << CountdownWords[k] << " before " << CountdownWords[k - 1];
    }
  }
  ASSERT_FALSE(HasFailure());
  // After "go" the engines start, sound without a break while the throttle
  // is held, and their pitch rises as the ships speed up.
  Engines = HearEngines(Left, Heard.At[4]);
  ASSERT_GT(Engines.Start, 0.0) << "no engines heard after go, at " << Heard.At[4] << " s";
  ASSERT_GT(Engines.Last, Engines.Start + 7.0) << "the engines heard from " << Engines.Start << " s to "
                                               << Engines.Last << " s";
  EXPECT_EQ("", Engines.Silent) << "silence at these seconds after the engines started at " << Engines.Start << " s";
  EXPECT_GT(Engines.Rise(), EnginesRise) << "pitch " << Engines.Early << " -> " << Engines.Later;
}

TEST(RaceProgram, ClosingTheWindowInTheMiddleOfARaceEndsCleanly) {
  TTestTempDir Home;
  TGameWindowDriver Game(RaceEnvironment(Home, {"SDL_AUDIODRIVER=dummy"}), ShotFolder());
  EnterRace(Game);
  ASSERT_FALSE(HasFatalFailure());
  XCommandOutput("xdotool keydown Up");
  Sleep(7.0);
  XCommandOutput("xdotool key --clearmodifiers alt+F4");
  XCommandOutput("xdotool keyup Up");
  // The game ends by itself; SIGTERM only if it still runs after two
  // minutes (a guard against a hang: a busy machine draws a frame a second).
  const bool EndedByItself = Game.WaitForEnd(120.0);
  const TProcessResult Result = Game.Finish();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(EndedByItself);
  EXPECT_EQ(0, Result.ExitCode) << Result.Output << Result.ErrorOutput;
  EXPECT_EQ("", Result.Output);
}

}  // namespace
