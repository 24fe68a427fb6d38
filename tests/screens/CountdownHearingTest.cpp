// The countdown's words heard in recordings made here, where every word's
// start is known to the sample: the race program's test judges the game's
// sound by this hearing, and on a busy machine the words it must tell apart
// overlap. Each recording is the engines' idling as the player hears it on
// the grid (louder than the words below 300 Hz, faint above) with the words
// from the built assets added at a loudness of their own, as the mixer adds
// them.
#include "tests/TestSupport.h"
#include "tests/screens/CountdownHearing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace CountdownHearing;

struct TPlacedWord {
  size_t Word;     // index into CountdownWords
  double Seconds;  // where it starts in the recording
};

std::vector<double> MakeRecording(double Length, const std::vector<TPlacedWord>& Words) {
  const std::vector<double> Engine = WordSound("engine.wav");
  std::vector<double> Sound(size_t(Length * SampleRate), 0.0);
  // The hum: a few engines' low harmonics, a little out of tune with each
  // other, and the engine sound itself, faint (the distance and the
  // listener's head take most of its upper band away on the grid).
  const double Pi = 3.14159265358979323846;
  const double Hum[][2] = {{55.0, 3000.0}, {57.5, 2500.0}, {110.0, 1800.0}, {166.0, 1200.0}};
  for (size_t i = 0; i < Sound.size(); i++) {
    for (const auto& [Frequency, Amplitude] : Hum)
      Sound[i] += Amplitude * std::sin(2.0 * Pi * Frequency * double(i) / SampleRate);
    if (!Engine.empty()) Sound[i] += 0.05 * Engine[i % Engine.size()];
  }
  for (const TPlacedWord& Placed : Words) {
    const std::vector<double> Word = WordSound(CountdownWords[Placed.Word]);
    const size_t Start = size_t(std::lround(Placed.Seconds * SampleRate));
    for (size_t i = 0; i < Word.size() && Start + i < Sound.size(); i++) Sound[Start + i] += 0.8 * Word[i];
  }
  return Sound;
}

double Rms(const std::vector<double>& x) {
  double Sum = 0.0;
  for (const double v : x) Sum += v * v;
  return x.empty() ? 0.0 : std::sqrt(Sum / double(x.size()));
}

struct TCase {
  const char* Name;
  std::vector<TPlacedWord> Words;  // the words played; a word not listed was not
};

const TCase Cases[] = {
    {"one second apart, at a steady frame rate", {{0, 1.0}, {1, 2.0}, {2, 3.0}, {3, 4.0}, {4, 5.0}}},
    // A frame of a second moved the race clock from 2.9 to 4.1 in a run of
    // the program on a loaded machine: "three" began 0.44 s after "ready".
    {"three while ready still sounds", {{0, 1.0}, {1, 1.44}, {2, 2.9}, {3, 4.1}, {4, 5.6}}},
    {"each word over the one before it", {{0, 1.0}, {1, 1.38}, {2, 1.7}, {3, 2.05}, {4, 2.4}}},
    // The mixing thread missed the steps between two marks: both words are
    // played in one pass, from the same sample.
    {"one and go in the same pass", {{0, 1.0}, {1, 2.0}, {2, 3.0}, {3, 4.0}, {4, 4.0}}},
    {"two never played", {{0, 1.0}, {1, 2.0}, {3, 4.0}, {4, 5.0}}},
    {"two never played, one over three", {{0, 1.0}, {1, 2.0}, {3, 2.3}, {4, 4.0}}},
    // Heard where they are, out of turn: the program's test then fails on
    // the order.
    {"two before three, over ready", {{0, 1.0}, {2, 1.45}, {1, 2.2}, {3, 3.5}, {4, 4.5}}},
};

TEST(CountdownHearing, EachWordIsFoundAtItsOwnSampleOrNotHeard) {
  for (const char* Word : CountdownWords) ASSERT_FALSE(WordSound(Word).empty()) << Word;
  ASSERT_FALSE(WordSound("engine.wav").empty());
  // The engines are louder than the words: only the upper band tells.
  ASSERT_GT(Rms(MakeRecording(1.0, {})), 0.8 * Rms(WordSound(CountdownWords[0])));
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const TCountdownHeard Heard = HearCountdown(MakeRecording(7.0, Case.Words), 0.5);
    SCOPED_TRACE("heard:" + Heard.Text());
    for (size_t k = 0; k < 5; k++) {
      const TPlacedWord* Played = nullptr;
      for (const TPlacedWord& Placed : Case.Words)
        if (Placed.Word == k) Played = &Placed;
      if (!Played) {
        EXPECT_LT(Heard.Score[k], WordHeard) << CountdownWords[k] << " heard, but never played";
        continue;
      }
      EXPECT_GE(Heard.Score[k], WordHeard) << CountdownWords[k] << " not heard";
      EXPECT_NEAR(Heard.At[k], std::lround(Played->Seconds * SampleRate) / SampleRate, 0.5 / SampleRate)
          << CountdownWords[k];
    }
  }
}

}  // namespace
