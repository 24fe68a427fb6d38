// The program itself in a race, under this test's own Xvfb, reached from
// the start splash through the menus as a player does: its sound as SDL's
// disk driver writes it while xdotool holds the throttle (the five
// countdown sounds one second apart, then the engines, whose pitch rises as
// the ships speed up), and quitting in the middle of the race by SIGTERM and
// by closing the window, each ending with exit code 0.
#include "tests/TestSupport.h"
#include "tests/screens/GameWindowDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

void Sleep(double Seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(Seconds)); }

// Starts the game with settings for a window and no music, and plays it
// from the start splash into the first level's race as a player does:
// Escape skips the splash, "Start game" and the first level are chosen with
// the arrow keys and Return, and the loading gate builds the race.
void EnterRace(TGameWindowDriver& Game) {
  ASSERT_FALSE(Game.WindowId().empty()) << "no game window";
  ASSERT_TRUE(Game.WaitFor(IsSplashShown)) << "the start splash";
  Game.Press("Escape", 0.2);
  ASSERT_TRUE(Game.WaitForStill(IsMainMenuShown)) << "the main menu";
  const TAssetImage Menu = Game.Last;
  ASSERT_TRUE(Game.Select(IsMainMenuShown, Menu, MainMenuItems, 0)) << "\"Start game\" highlighted";
  ASSERT_TRUE(Game.Leave("Return", IsMainMenuShown, IsLevelChoiceShown)) << "the level choice";
  const TAssetImage Levels = Game.Last;
  ASSERT_TRUE(Game.Select(IsLevelChoiceShown, Levels, LevelItems, 0)) << "the first level highlighted";
  ASSERT_TRUE(Game.Leave("Return", IsLevelChoiceShown, IsRaceShown, 180)) << "the race";
}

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

// RMS of the first difference (the upper part of the spectrum, where speech
// lies and the engines' hum does not) over Count samples from First.
double UpperRms(const std::vector<double>& x, size_t First, size_t Count) {
  double Sum = 0.0;
  size_t n = 0;
  for (size_t i = std::max<size_t>(First, 1); i < std::min(First + Count, x.size()); i++, n++)
    Sum += (x[i] - x[i - 1]) * (x[i] - x[i - 1]);
  return n ? std::sqrt(Sum / double(n)) : 0.0;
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

// How far apart in the written sound the countdown's words may stand from one
// second. A sanitizer build draws a race frame several times slower, and a
// frame longer than the race's step backlog loses race time, so on a busy
// machine its words come further apart in the sound than the race clock has
// them.
#if defined(__SANITIZE_ADDRESS__)
constexpr double CountdownSpacingTolerance = 0.6;
#else
constexpr double CountdownSpacingTolerance = 0.25;
#endif

TEST(RaceProgram, CountdownOneSecondApartThenEnginesRisingWithSpeedAndSigtermEndsCleanly) {
  TTestTempDir Home;
  const fs::path Raw = Home.Path() / "out.raw";
  TGameWindowDriver Game(RaceEnvironment(Home, {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + Raw.string()}),
                         ShotFolder());
  EnterRace(Game);
  // The throttle is held from before "go" (it does nothing until then) for
  // the first 11 s of the race's sound: counted in what the disk driver
  // wrote, since on a busy machine the mixer falls behind the clock.
  const auto Written = [&] {
    std::error_code Error;
    const uintmax_t Size = fs::file_size(Raw, Error);
    return Error ? uintmax_t(0) : Size;
  };
  const uintmax_t AtStart = Written();
  XCommandOutput("xdotool keydown Up");
  for (int32_t Step = 0; Step < 1200 && Written() < AtStart + uintmax_t(11 * 44100 * 4) && Game.Running(); Step++)
    Sleep(0.1);
  XCommandOutput("xdotool keyup Up");
  const TProcessResult Result = Game.Finish();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(0, Result.ExitCode) << Result.Output << Result.ErrorOutput;
  EXPECT_EQ(0, Result.Signal);
  EXPECT_EQ("", Result.Output);

  const std::vector<double> Left = LeftChannel(ReadTestFile(Raw));
  const size_t Window = 2205, Hop = 1102;  // 50 ms, every 25 ms
  // Onsets of sound in the speech band, at least half a second apart.
  std::vector<double> Onsets;
  bool Above = false;
  for (size_t At = 0; At + Window < Left.size(); At += Hop) {
    const bool Now = UpperRms(Left, At, Window) > 250.0;
    const double Seconds = double(At) / 44100.0;
    if (Now && !Above && (Onsets.empty() || Seconds - Onsets.back() > 0.5)) Onsets.push_back(Seconds);
    Above = Now;
  }
  // The menus' select sounds come first; the countdown is the first five
  // sounds one second apart, after the quiet of at least a second while the
  // loading gate builds the race.
  size_t First = Onsets.size();
  for (size_t k = 0; k + 4 < Onsets.size() && First == Onsets.size(); k++) {
    bool Spaced = k == 0 || Onsets[k] - Onsets[k - 1] > 1.0;
    for (size_t j = k + 1; j <= k + 4; j++)
      Spaced = Spaced && std::fabs(Onsets[j] - Onsets[j - 1] - 1.0) <= CountdownSpacingTolerance;
    if (Spaced) First = k;
  }
  std::string Heard;
  for (const double Onset : Onsets) Heard += " " + std::to_string(Onset);
  ASSERT_LT(First, Onsets.size()) << "no five sounds one second apart among" << Heard;
  // From "go" on the engines sound without a break, and their pitch rises
  // as the ships speed up.
  const double Go = Onsets[First + 4];
  for (double t = Go + 1.0; t < Go + 3.0; t += 0.25)
    EXPECT_GT(Rms(Left, size_t(t * 44100), 11025), 50.0) << "silence at " << t - Go << " s after go";
  const double Early = ChangesPerSecond(Left, size_t((Go + 0.6) * 44100), 22050);
  const double Later = ChangesPerSecond(Left, size_t((Go + 2.0) * 44100), 22050);
  EXPECT_GT(Later, 1.2 * Early) << Early << " -> " << Later;
}

TEST(RaceProgram, ClosingTheWindowInTheMiddleOfARaceEndsCleanly) {
  TTestTempDir Home;
  TGameWindowDriver Game(RaceEnvironment(Home, {"SDL_AUDIODRIVER=dummy"}), ShotFolder());
  EnterRace(Game);
  XCommandOutput("xdotool keydown Up");
  Sleep(7.0);
  XCommandOutput("xdotool key --clearmodifiers alt+F4");
  XCommandOutput("xdotool keyup Up");
  // The game ends by itself; SIGTERM only if it still runs after 20 s.
  const bool EndedByItself = Game.WaitForEnd(20.0);
  const TProcessResult Result = Game.Finish();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(EndedByItself);
  EXPECT_EQ(0, Result.ExitCode) << Result.Output << Result.ErrorOutput;
  EXPECT_EQ("", Result.Output);
}

}  // namespace
