// The program itself in a race, under this test's own Xvfb: its sound as
// SDL's disk driver writes it while xdotool holds the throttle (the five
// countdown sounds one second apart, then the engines, whose pitch rises as
// the ships speed up), and quitting in the middle of the race by SIGTERM and
// by closing the window, each ending with exit code 0.
#include "tests/TestSupport.h"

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

std::string Shell(const std::string& Command) {
  std::string Text;
  if (FILE* Pipe = popen((Command + " 2>&1").c_str(), "r")) {
    char Buffer[256];
    while (fgets(Buffer, sizeof(Buffer), Pipe)) Text += Buffer;
    pclose(Pipe);
  }
  return Text;
}

void Sleep(double Seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(Seconds)); }

// Runs the game with settings for a window and no music, while Drive runs
// on its own thread with the game's window id; the game gets SIGTERM when
// Drive asks for it (or when the run takes too long).
TProcessResult RunRace(const TTestTempDir& Home, const std::vector<std::string>& Environment,
                       const std::function<void(const std::string& Window, std::atomic<bool>& Term)>& Drive) {
  fs::create_directories(Home.Path() / "Tessivane");
  const std::string Settings = "[preferences]\nscreenfullscreen=0\nsoundmusicvolume=0\n";
  WriteTestFile(Home.Path() / "Tessivane" / "configuration.ini", std::vector<uint8_t>(Settings.begin(), Settings.end()));
  std::vector<std::string> Env = {"XDG_DATA_HOME=" + Home.Path().string(), "HOME=" + Home.Path().string()};
  Env.insert(Env.end(), Environment.begin(), Environment.end());
  std::atomic<bool> Term{false};
  std::thread Driver([&] {
    std::string Window = Shell("timeout 60 xdotool search --sync --name '^Test$' | head -n 1");
    Window = Window.substr(0, Window.find('\n'));
    Drive(Window, Term);
  });
  TProcessResult Result = RunProcess({TestProgram().string()}, Env, [&] { return Term.load(); }, 120);
  Driver.join();
  return Result;
}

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

TEST(RaceProgram, CountdownOneSecondApartThenEnginesRisingWithSpeedAndSigtermEndsCleanly) {
  TTestTempDir Home;
  const fs::path Raw = Home.Path() / "out.raw";
  const TProcessResult Result =
      RunRace(Home, {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + Raw.string()},
              [](const std::string& Window, std::atomic<bool>& Term) {
                Shell("xdotool windowfocus --sync " + Window);
                // The throttle is held from before "go" (it does nothing
                // until then) for the first seconds of the race.
                Sleep(3.0);
                Shell("xdotool keydown Up");
                Sleep(11.0);
                Shell("xdotool keyup Up");
                Term = true;
              });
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
  ASSERT_GE(Onsets.size(), 5u) << "countdown sounds heard: " << Onsets.size();
  for (size_t k = 1; k < 5; k++) EXPECT_NEAR(1.0, Onsets[k] - Onsets[k - 1], 0.25) << "between sounds " << k;
  // From "go" on the engines sound without a break, and their pitch rises
  // as the ships speed up.
  const double Go = Onsets[4];
  for (double t = Go + 1.0; t < Go + 3.0; t += 0.25)
    EXPECT_GT(Rms(Left, size_t(t * 44100), 11025), 50.0) << "silence at " << t - Go << " s after go";
  const double Early = ChangesPerSecond(Left, size_t((Go + 0.6) * 44100), 22050);
  const double Later = ChangesPerSecond(Left, size_t((Go + 2.0) * 44100), 22050);
  EXPECT_GT(Later, 1.2 * Early) << Early << " -> " << Later;
}

TEST(RaceProgram, ClosingTheWindowInTheMiddleOfARaceEndsCleanly) {
  TTestTempDir Home;
  std::atomic<bool> Closed{false}, EndedByItself{false};
  const TProcessResult Result =
      RunRace(Home, {"SDL_AUDIODRIVER=dummy"}, [&](const std::string& Window, std::atomic<bool>& Term) {
        Shell("xdotool windowfocus --sync " + Window);
        Sleep(3.0);
        Shell("xdotool keydown Up");
        Sleep(7.0);
        Shell("xdotool key --clearmodifiers alt+F4");
        Shell("xdotool keyup Up");
        Closed = true;
        // The game ends by itself; SIGTERM only if its window is still there
        // after 20 s.
        for (int i = 0; i < 200 && !EndedByItself; i++) {
          EndedByItself = Shell("xdotool search --name '^Test$'").empty();
          if (!EndedByItself) Sleep(0.1);
        }
        Term = true;
      });
  EXPECT_TRUE(Closed);
  EXPECT_TRUE(EndedByItself);
  EXPECT_EQ(0, Result.ExitCode) << Result.Output << Result.ErrorOutput;
  EXPECT_EQ("", Result.Output);
}

}  // namespace
