#pragma once
// Hears the race's countdown in a recording of the game's sound (the left
// channel, 44.1 kHz, in 16-bit units): where each of the five words starts,
// found by its own sound as the content tool wrote it, and how well it fits.
//
// The words are looked for in the order they are due, each in what is left
// of the recording once the words found before it are taken out (their
// best-fitting scaled copies subtracted). A slow frame moves the race clock
// on by up to 1.25 units, so on a busy machine two marks two units apart can
// fall under half a second apart: a word then starts while the one before
// it still sounds, and neither matches the sum of both well. Taking the
// earlier word out leaves the later one alone again; looking from the start
// to the end of the earlier word finds one that began without an onset of
// its own.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/TestSupport.h"

namespace CountdownHearing {

constexpr double SampleRate = 44100.0;

// RMS of the first difference (the upper part of the spectrum, where speech
// lies and the engines' hum does not) over Count samples from First.
inline double UpperRms(const std::vector<double>& x, size_t First, size_t Count) {
  double Sum = 0.0;
  size_t n = 0;
  for (size_t i = std::max<size_t>(First, 1); i < std::min(First + Count, x.size()); i++, n++)
    Sum += (x[i] - x[i - 1]) * (x[i] - x[i - 1]);
  return n ? std::sqrt(Sum / double(n)) : 0.0;
}

// Onsets of sound in the speech band (seconds into the recording), at least
// half a second apart.
inline std::vector<double> SpeechOnsets(const std::vector<double>& Left) {
  const size_t Window = 2205, Hop = 1102;  // 50 ms, every 25 ms
  std::vector<double> Onsets;
  bool Above = false;
  for (size_t At = 0; At + Window < Left.size(); At += Hop) {
    const bool Now = UpperRms(Left, At, Window) > 250.0;
    const double Seconds = double(At) / SampleRate;
    if (Now && !Above && (Onsets.empty() || Seconds - Onsets.back() > 0.5)) Onsets.push_back(Seconds);
    Above = Now;
  }
  return Onsets;
}

// Sound decimated by eight (5.5 kHz, by averaging): enough of speech to know
// a word by, and cheap to compare.
constexpr size_t Decimation = 8;
constexpr double DecimatedRate = SampleRate / double(Decimation);
inline std::vector<float> Decimate(const std::vector<double>& x) {
  std::vector<float> y(x.size() / Decimation);
  for (size_t i = 0; i < y.size(); i++) {
    double Sum = 0.0;
    for (size_t j = 0; j < Decimation; j++) Sum += x[i * Decimation + j];
    y[i] = float(Sum / double(Decimation));
  }
  return y;
}

// Sound less its mean over the Width samples around each (Width odd): what
// lies above about Rate / Width Hz. Element i belongs to x[i + Width / 2].
template <typename T>
std::vector<T> LessMean(const std::vector<T>& x, size_t Width) {
  std::vector<T> y(x.size() >= Width ? x.size() - Width + 1 : 0);
  double Sum = 0.0;
  for (size_t i = 0; i < std::min(Width, x.size()); i++) Sum += x[i];
  for (size_t i = 0; i < y.size(); i++) {
    y[i] = T(x[i + Width / 2] - Sum / double(Width));
    if (i + Width < x.size()) Sum += x[i + Width] - x[i];
  }
  return y;
}

// Decimated sound less its mean over the 15 samples around each (2.7 ms):
// what lies above about 300 Hz. The twelve engines idling on the grid hum
// below that, louder than the countdown's voice, and at a steady frame rate
// they start half a second into the countdown. (A first difference would
// also take the hum away, but it leans on the top of the band, where the
// eight samples averaged into one fall differently on a word's start in the
// recording and in the file.)
constexpr size_t UpperWidth = 15;
inline std::vector<float> Upper(const std::vector<float>& x) { return LessMean(x, UpperWidth); }

// A countdown word as the content tool wrote it: mono 16-bit PCM WAVE at
// 44.1 kHz in the built assets (empty when the file is not of that kind).
inline std::vector<double> WordSound(const std::string& File) {
  const std::vector<uint8_t> Bytes = ReadTestFile(TestBinaryDir() / "assets" / File);
  auto U32 = [&](size_t At) {
    return uint32_t(Bytes[At]) | uint32_t(Bytes[At + 1]) << 8 | uint32_t(Bytes[At + 2]) << 16 |
           uint32_t(Bytes[At + 3]) << 24;
  };
  bool Mono16 = false;
  for (size_t At = 12; At + 8 <= Bytes.size();) {
    const std::string Id(Bytes.begin() + long(At), Bytes.begin() + long(At) + 4);
    const size_t Size = U32(At + 4), Body = At + 8;
    if (Body + Size > Bytes.size()) break;
    if (Id == "fmt " && Size >= 16)
      Mono16 = U32(Body) == 0x00010001u && U32(Body + 4) == 44100u && (U32(Body + 12) >> 16) == 16u;
    if (Id == "data" && Mono16) {
      std::vector<double> Samples(Size / 2);
      for (size_t i = 0; i < Samples.size(); i++)
        Samples[i] = int16_t(Bytes[Body + 2 * i] | Bytes[Body + 2 * i + 1] << 8);
      return Samples;
    }
    At = Body + Size + (Size & 1);
  }
  return {};
}

// The five countdown words in the order they are due.
constexpr const char* CountdownWords[5] = {"countdownready.wav", "countdownthree.wav", "countdowntwo.wav",
                                           "countdownone.wav", "countdowngo.wav"};
// A word counts as heard where it correlates with the recording at least
// this well (a word alone gives 1; the twelve engines' hum lowers it).
constexpr double WordHeard = 0.5;

// Where a word sounds in a decimated recording: the offset of the best
// normalised correlation of the word with the recording among the offsets
// in Ranges (first and last, inclusive), and that correlation (1 for the
// word alone at any loudness; other sound mixed in lowers it).
struct TWordFound {
  size_t Offset = 0;
  double Score = -1.0;
};
inline TWordFound FindWord(const std::vector<float>& Recording, const std::vector<float>& Word,
                           std::vector<std::pair<size_t, size_t>> Ranges) {
  TWordFound Best;
  double WordEnergy = 0.0;
  for (const float w : Word) WordEnergy += double(w) * double(w);
  if (Word.empty() || Recording.size() < Word.size() || WordEnergy <= 0.0) return Best;
  // Overlapping ranges are searched once.
  std::sort(Ranges.begin(), Ranges.end());
  size_t Next = 0;
  for (const auto& [First, Last] : Ranges) {
    for (size_t Offset = std::max(First, Next); Offset <= std::min(Last, Recording.size() - Word.size());
         Offset++) {
      double Dot = 0.0, Energy = 0.0;
      for (size_t i = 0; i < Word.size(); i++) {
        const double r = Recording[Offset + i];
        Dot += r * double(Word[i]);
        Energy += r * r;
      }
      const double Score = Energy > 0.0 ? Dot / std::sqrt(Energy * WordEnergy) : 0.0;
      if (Score > Best.Score) Best = TWordFound{Offset, Score};
    }
    Next = std::max(Next, Last + 1);
  }
  return Best;
}

// Takes a word out of a full-rate recording where it was found at a
// decimated offset: the sample where it starts is the one, within a
// decimated sample either way, at which the word above about 370 Hz (less
// its 2.7 ms mean) correlates best with the recording, and what is
// subtracted is the word scaled to fit there by least squares. Answers the
// start.
inline size_t TakeOutWord(std::vector<double>& Rest, const std::vector<double>& Word, size_t DecimatedOffset) {
  constexpr size_t Width = 119, Reach = 2 * Decimation;
  const size_t Guess = DecimatedOffset * Decimation;
  const size_t From = Guess > Reach ? Guess - Reach : 0;
  if (Word.size() < Width || From >= Rest.size()) return Guess;
  const size_t To = std::min(Guess + Reach + Word.size(), Rest.size());
  const std::vector<double> W = LessMean(Word, Width);
  const std::vector<double> R =
      LessMean(std::vector<double>(Rest.begin() + long(From), Rest.begin() + long(To)), Width);
  double WordEnergy = 0.0;
  for (const double w : W) WordEnergy += w * w;
  size_t Start = Guess;
  double BestDot = -1.0;
  for (size_t o = 0; o + W.size() <= R.size(); o++) {
    double Dot = 0.0;
    for (size_t i = 0; i < W.size(); i++) Dot += R[o + i] * W[i];
    if (Dot > BestDot) {
      BestDot = Dot;
      Start = From + o;
    }
  }
  if (BestDot <= 0.0 || WordEnergy <= 0.0) return Start;
  const double Gain = BestDot / WordEnergy;
  for (size_t i = 0; i < Word.size() && Start + i < Rest.size(); i++) Rest[Start + i] -= Gain * Word[i];
  return Start;
}

// Where each countdown word sounds in a recording (seconds into it), with
// its correlation. Each word is looked for within 0.15 s (the onset
// detector's window and hop) of the speech onsets after From (seconds into
// the recording, when the level was chosen: after the menus' last select
// sound), and from the start of each word heard before it to 0.15 s after
// its end.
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
inline TCountdownHeard HearCountdown(const std::vector<double>& Left, double From) {
  const size_t Reach = size_t(0.15 * DecimatedRate);
  std::vector<std::pair<size_t, size_t>> Ranges;
  for (const double Onset : SpeechOnsets(Left)) {
    if (Onset < From) continue;
    const size_t At = size_t(Onset * DecimatedRate);
    Ranges.emplace_back(At > Reach ? At - Reach : 0, At + Reach);
  }
  std::vector<double> Rest = Left;
  TCountdownHeard Heard;
  for (size_t k = 0; k < 5; k++) {
    const std::vector<double> Word = WordSound(CountdownWords[k]);
    const std::vector<float> WordUpper = Upper(Decimate(Word));
    const TWordFound Found = FindWord(Upper(Decimate(Rest)), WordUpper, Ranges);
    Heard.Score[k] = Found.Score;
    Heard.At[k] = double(Found.Offset) / DecimatedRate;
    if (Found.Score < WordHeard) continue;
    const size_t Start = TakeOutWord(Rest, Word, Found.Offset);
    Heard.At[k] = double(Start) / SampleRate;
    Ranges.emplace_back(Found.Offset, Found.Offset + WordUpper.size() + Reach);
  }
  return Heard;
}

}  // namespace CountdownHearing
