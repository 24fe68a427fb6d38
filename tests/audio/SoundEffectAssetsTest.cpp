// The sound effects the build makes into the assets folder: their file
// formats as the game's readers need them, the engine's loop, and levels.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/TestSupport.h"
#include "tests/audio/SoundFileProbe.h"

using namespace SoundFileProbe;

namespace {

const std::filesystem::path AssetsDir() { return TestBinaryDir() / "assets"; }

const char* const CountdownFiles[] = {"countdownready.wav", "countdownthree.wav", "countdowntwo.wav",
                                      "countdownone.wav", "countdowngo.wav"};

// Checks shared by every countdown file: the format the race loads (a
// one-shot: no loop in the file, because the race takes the file's own loop
// setting), a short sound that starts and ends in silence, a healthy peak
// below full scale and no DC.
void ExpectCountdownWord(const std::filesystem::path& Path) {
  SCOPED_TRACE(Path.string());
  const TWave w = ReadWave(Path);
  ASSERT_EQ(w.Error, "");
  EXPECT_EQ(w.FormatTag, 1u);
  EXPECT_EQ(w.Channels, 1u);
  EXPECT_EQ(w.SampleRate, 44100u);
  EXPECT_EQ(w.Bits, 16u);
  EXPECT_EQ(w.BlockAlign, 2u);
  EXPECT_EQ(w.ByteRate, 88200u);
  EXPECT_FALSE(w.HasSampler) << "a countdown word must play once";
  const double Seconds = double(w.Frames()) / 44100.0;
  EXPECT_GT(Seconds, 0.2);
  EXPECT_LT(Seconds, 2.0);
  const double PeakDecibels = ToDecibels(Peak(w.Samples));
  EXPECT_GT(PeakDecibels, -3.5);
  EXPECT_LT(PeakDecibels, -0.5);
  EXPECT_EQ(RailSamples(w.Samples), 0u);
  EXPECT_LT(DcOffset(w.Samples, 1), 0.002);
  // Silence at both ends (no click when the voice starts or stops): the first
  // and last millisecond stay below -40 dBFS.
  const size_t Millisecond = 44;
  EXPECT_LT(ToDecibels(Peak(w.Samples, 0, Millisecond)), -40.0);
  EXPECT_LT(ToDecibels(Peak(w.Samples, w.Samples.size() - Millisecond, Millisecond)), -40.0);
  // Something is said: the loudest 50 ms carry real energy.
  double Loudest = 0;
  for (size_t First = 0; First + 2205 <= w.Samples.size(); First += 441) Loudest = std::max(Loudest, Rms(w.Samples, First, 2205));
  EXPECT_GT(ToDecibels(Loudest), -20.0);
}

}  // namespace

TEST(SoundEffectAssets, CountdownWordsAreOneShotsOfTheirOwn) {
  std::set<std::vector<int16_t>> Distinct;
  for (const char* Name : CountdownFiles) {
    ExpectCountdownWord(AssetsDir() / Name);
    Distinct.insert(ReadWave(AssetsDir() / Name).Samples);
  }
  EXPECT_EQ(Distinct.size(), std::size(CountdownFiles)) << "every word must be a sound of its own";
}

// The engine sound is played looped by every ship, at speed / 400 of its
// recorded rate; it has to be a forward loop that the reader keeps (a start
// of at least 1 frame, which the reader needs to copy the loop's start behind
// its end) and that wraps without a click.
TEST(SoundEffectAssets, EngineIsASeamlessForwardLoopNearFullScale) {
  const TWave w = ReadWave(AssetsDir() / "engine.wav");
  ASSERT_EQ(w.Error, "");
  EXPECT_EQ(w.FormatTag, 1u);
  EXPECT_EQ(w.Channels, 1u);
  EXPECT_EQ(w.SampleRate, 44100u);
  EXPECT_EQ(w.Bits, 16u);
  ASSERT_TRUE(w.HasSampler);
  ASSERT_EQ(w.Loops.size(), 1u);
  const TLoop Loop = w.Loops[0];
  EXPECT_EQ(Loop.Type, 0u) << "forward";
  EXPECT_GE(Loop.Start, 1u);
  // The end is exclusive as the game reads it: the whole tail is looped.
  EXPECT_EQ(Loop.End, w.Frames());
  EXPECT_GE(Loop.End - Loop.Start, 44100u / 2) << "a loop long enough not to buzz at its own rate";

  // Wrap: the frames before the end followed by the frames from the start,
  // as the reader's guard copy lays them out. The tone is dense turbine
  // noise over harmonics, so the join is judged by a linear predictor's
  // residual rather than by the waveform's curvature.
  const size_t Window = 16384;
  ASSERT_GT(Loop.End - Loop.Start, Window);
  std::vector<double> Before, After;
  for (size_t i = Loop.End - Window; i < Loop.End; ++i) Before.push_back(w.Samples[i] / 32768.0);
  for (size_t i = Loop.Start; i < Loop.Start + Window; ++i) After.push_back(w.Samples[i] / 32768.0);
  EXPECT_LE(SeamPredictionOutlier(Before, After, 32), 1.0) << "click where the loop wraps";

  const double PeakDecibels = ToDecibels(Peak(w.Samples));
  EXPECT_GT(PeakDecibels, -1.5) << "near full scale";
  EXPECT_LT(PeakDecibels, -0.1);
  EXPECT_EQ(RailSamples(w.Samples), 0u);
  EXPECT_LT(DcOffset(w.Samples, 1), 0.001);
  EXPECT_GT(ToDecibels(Rms(w.Samples, 0, w.Samples.size())), -20.0) << "a dense tone, not a few spikes";
}

TEST(SoundEffectAssets, SelectClickIsAShortOggOneShot) {
  const TOgg o = ReadOgg(AssetsDir() / "menu_select.ogg");
  ASSERT_EQ(o.Error, "");
  EXPECT_TRUE(o.FirstPageBegins);
  EXPECT_TRUE(o.LastPageEnds);
  EXPECT_EQ(o.Rate, 44100);
  EXPECT_TRUE(o.Channels == 1 || o.Channels == 2);
  EXPECT_EQ(o.HeaderChannels, uint32_t(o.Channels));
  // The sample loader sizes its buffer from the stream's length: it must
  // match what decodes.
  EXPECT_EQ(o.PcmTotal, int64_t(o.Frames()));
  EXPECT_EQ(o.LastGranule, o.Frames());
  const double Seconds = double(o.Frames()) / 44100.0;
  EXPECT_GT(Seconds, 0.03);
  EXPECT_LT(Seconds, 0.4) << "a click, not a jingle";
  const double PeakDecibels = ToDecibels(Peak(o.Samples));
  EXPECT_GT(PeakDecibels, -6.0);
  EXPECT_LT(PeakDecibels, -0.5);
  EXPECT_EQ(RailSamples(o.Samples), 0u);
  const size_t FiveMilliseconds = 220 * size_t(o.Channels);
  EXPECT_LT(ToDecibels(Peak(o.Samples, o.Samples.size() - FiveMilliseconds, FiveMilliseconds)), -40.0)
      << "the click must have died away by its end";
}
