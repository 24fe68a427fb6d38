// The program itself in a race, under this test's own Xvfb, reached from
// the start splash through the menus as a player does: its sound as SDL's
// disk driver writes it while xdotool holds the throttle (the five
// countdown words in turn, each known by its own sound, then the engines,
// whose pitch rises as the ships speed up), and quitting in the middle of the race by SIGTERM and
// by closing the window, each ending with exit code 0.
#include "tests/TestSupport.h"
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

// Onsets of sound in the speech band (seconds into the written sound), at
// least half a second apart.
std::vector<double> SpeechOnsets(const std::vector<double>& Left) {
  const size_t Window = 2205, Hop = 1102;  // 50 ms, every 25 ms
  std::vector<double> Onsets;
  bool Above = false;
  for (size_t At = 0; At + Window < Left.size(); At += Hop) {
    const bool Now = UpperRms(Left, At, Window) > 250.0;
    const double Seconds = double(At) / 44100.0;
    if (Now && !Above && (Onsets.empty() || Seconds - Onsets.back() > 0.5)) Onsets.push_back(Seconds);
    Above = Now;
  }
  return Onsets;
}

// Sound decimated by eight (5.5 kHz, by averaging): enough of speech to know
// a word by, and cheap to compare.
constexpr size_t Decimation = 8;
constexpr double DecimatedRate = 44100.0 / double(Decimation);
std::vector<float> Decimate(const std::vector<double>& x) {
  std::vector<float> y(x.size() / Decimation);
  for (size_t i = 0; i < y.size(); i++) {
    double Sum = 0.0;
    for (size_t j = 0; j < Decimation; j++) Sum += x[i * Decimation + j];
    y[i] = float(Sum / double(Decimation));
  }
  return y;
}

// A countdown word as the content tool wrote it: mono 16-bit PCM WAVE at
// 44.1 kHz in the built assets (empty when the file is not of that kind).
std::vector<double> WordSound(const std::string& File) {
  const std::vector<uint8_t> Bytes = ReadTestFile(TestBinaryDir() / "assets" / File);
  auto U32 = [&](size_t At) { return uint32_t(Bytes[At]) | uint32_t(Bytes[At + 1]) << 8 | uint32_t(Bytes[At + 2]) << 16 | uint32_t(Bytes[At + 3]) << 24; };
  bool Mono16 = false;
  for (size_t At = 12; At + 8 <= Bytes.size();) {
    const std::string Id(Bytes.begin() + long(At), Bytes.begin() + long(At) + 4);
    const size_t Size = U32(At + 4), Body = At + 8;
    if (Body + Size > Bytes.size()) break;
    if (Id == "fmt " && Size >= 16)
      Mono16 = U32(Body) == 0x00010001u && U32(Body + 4) == 44100u && (U32(Body + 12) >> 16) == 16u;
    if (Id == "data" && Mono16) {
      std::vector<double> Samples(Size / 2);
      for (size_t i = 0; i < Samples.size(); i++) Samples[i] = int16_t(Bytes[Body + 2 * i] | Bytes[Body + 2 * i + 1] << 8);
      return Samples;
    }
    At = Body + Size + (Size & 1);
  }
  return {};
}

// Decimated sound less its mean over the 15 samples around each (2.7 ms):
// what lies above about 300 Hz. The twelve engines idling on the grid hum
// below that, louder than the countdown's voice, and at a steady frame rate
// they start half a second into the countdown. (A first difference would
// also take the hum away, but it leans on the top of the band, where the
// eight samples averaged into one fall differently on a word's start in the
// recording and in the file.)
std::vector<float> Upper(const std::vector<float>& x) {
  constexpr size_t Width = 15;
  std::vector<float> y(x.size() >= Width ? x.size() - Width + 1 : 0);
  double Sum = 0.0;
  for (size_t i = 0; i < std::min(Width, x.size()); i++) Sum += x[i];
  for (size_t i = 0; i < y.size(); i++) {
    y[i] = float(x[i + Width / 2] - Sum / double(Width));
    if (i + Width < x.size()) Sum += x[i + Width] - x[i];
  }
  return y;
}

// Where a word sounds in a recording: the offset (in decimated samples) of
// the best normalised correlation of the word with the recording, searched
// within Reach of each candidate position, and that correlation (1 for the
// word alone at any loudness; the engines' hum mixed in lowers it).
struct TWordFound {
  size_t Offset = 0;
  double Score = -1.0;
};
TWordFound FindWord(const std::vector<float>& Recording, const std::vector<float>& Word,
                    const std::vector<size_t>& Candidates, size_t Reach) {
  TWordFound Best;
  double WordEnergy = 0.0;
  for (const float w : Word) WordEnergy += double(w) * double(w);
  if (Word.empty() || Recording.size() < Word.size() || WordEnergy <= 0.0) return Best;
  for (const size_t Candidate : Candidates) {
    const size_t From = Candidate > Reach ? Candidate - Reach : 0;
    const size_t To = std::min(Candidate + Reach, Recording.size() - Word.size());
    for (size_t Offset = From; Offset <= To; Offset++) {
      double Dot = 0.0, Energy = 0.0;
      for (size_t i = 0; i < Word.size(); i++) {
        const double r = Recording[Offset + i];
        Dot += r * double(Word[i]);
        Energy += r * r;
      }
      const double Score = Energy > 0.0 ? Dot / std::sqrt(Energy * WordEnergy) : 0.0;
      if (Score > Best.Score) Best = TWordFound{Offset, Score};
    }
  }
  return Best;
}

// The five countdown words in the order they are due.
constexpr const char* CountdownWords[5] = {"countdownready.wav", "countdownthree.wav", "countdowntwo.wav",
                                           "countdownone.wav", "countdowngo.wav"};
// A word counts as heard where it correlates with the recording at least
// this well (a word alone gives 1; the twelve engines' hum lowers it).
constexpr double WordHeard = 0.5;

// Where each countdown word sounds in a recording, among the speech onsets
// after From (seconds into the recording, when the level was chosen: after
// the menus' last select sound), in seconds, with its correlation.
struct TCountdownHeard {
  std::array<double, 5> At{};
  std::array<double, 5> Score{};
  std::string Text() const {
    std::string Result;
    for (size_t k = 0; k < 5; k++)
      Result += std::string(" ") + CountdownWords[k] + " at " + std::to_string(At[k]) + " s (" +
                std::to_string(Score[k]) + ")";
    return Result;
  }
};
TCountdownHeard HearCountdown(const std::vector<double>& Left, double From, size_t Words = 5) {
  const std::vector<float> Recording = Upper(Decimate(Left));
  std::vector<size_t> Candidates;
  for (const double Onset : SpeechOnsets(Left))
    if (Onset >= From) Candidates.push_back(size_t(Onset * DecimatedRate));
  TCountdownHeard Heard;
  for (size_t k = 5 - Words; k < 5; k++) {
    // Up to 0.15 s around an onset: the detector's window and hop.
    const TWordFound Found = FindWord(Recording, Upper(Decimate(WordSound(CountdownWords[k]))), Candidates,
                                      size_t(0.15 * DecimatedRate));
    Heard.At[k] = double(Found.Offset) / DecimatedRate;
    Heard.Score[k] = Found.Score;
  }
  return Heard;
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
// slow frame, closer together; their marks one second apart in race time
// are checked where the race clock can be read (the race's and the engine
// sounds' tests, which mix the same sounds).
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
  for (int32_t Look = 0; Look < 6000 && Game.Running(); Look++) {
    Sleep(0.1);
    if (Look % 10 != 0 || Written() == 0) continue;
    Left = ReadSound(Raw, Skipped);
    const TCountdownHeard Go = HearCountdown(Left, LevelLeft - Skipped, 1);
    if (Go.Score[4] < WordHeard) continue;
    Engines = HearEngines(Left, Go.At[4]);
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
      EXPECT_GT(Heard.At[k], Heard.At[k - 1]) << CountdownWords[k] << " before " << CountdownWords[k - 1];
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
