// Voices: one-shot against loop, stealing, the equal-power pan law, gain and
// rate glides, seamless loop wraps, handles and the loud-volume saturation.
#include <algorithm>

#include "tests/audio/AudioTestSupport.h"

namespace {

using namespace AudioTest;

std::vector<int16_t> Constant(int32_t Frames, int16_t Value) { return std::vector<int16_t>(static_cast<size_t>(Frames), Value); }

int32_t LargestStep(const std::vector<int32_t>& Values) {
  int32_t Worst = 0;
  for (size_t i = 1; i < Values.size(); ++i) Worst = std::max(Worst, std::abs(Values[i] - Values[i - 1]));
  return Worst;
}

TEST(AudioVoices, OneShotEndsAndFreesItsVoiceWhileALoopKeepsSounding) {
  TTestMixer M;
  const std::vector<uint8_t> File = Wave16(Sine(1500, 15, 10000));
  TAudioSoundSample* Once = M.Load(File, 1, 0, "once");
  TAudioSoundSample* Looped = M.Load(File, 1, 2, "looped");
  ASSERT_TRUE(Once && Looped);
  M.Audio.OnMix = nullptr;
  EXPECT_EQ(0, Once->Play(1.0f, -1.0f, 1.0f));
  EXPECT_EQ(0, Looped->Play(1.0f, 1.0f, 1.0f));
  const std::vector<int32_t> Out = M.Passes(4);
  const std::vector<int32_t> Left = Channel(Out, 0), Right = Channel(Out, 1);
  // The one-shot (hard left) plays its 1,500 frames once, then fades to 0.
  for (int32_t i = 0; i < 1500; ++i) ASSERT_EQ(Once->Data[2 * i], Left[static_cast<size_t>(i)]) << i;
  // The tail's arithmetic shift leaves at most -1 for its last few hundred
  // frames; then the voice is back on the free list and the left side silent.
  for (size_t i = 1500 + 2500; i < Left.size(); ++i) ASSERT_LE(std::abs(Left[i]), 1) << i;
  EXPECT_FALSE(Once->IsPlaying());
  M.Passes(2);
  EXPECT_EQ(Once->Voices[0].get(), Once->FreeVoices);
  EXPECT_EQ(0, Energy(Channel(M.Pass(), 0)));
  // The loop (hard right) repeats the sample exactly.
  for (size_t i = 0; i < Right.size(); ++i) ASSERT_EQ(Looped->Data[2 * (i % 1500)], Right[i]) << i;
  EXPECT_TRUE(Looped->IsPlaying());
  EXPECT_EQ(M.Audio.FirstVoice, Looped->Voices[0].get());
  EXPECT_EQ(M.Audio.LastVoice, Looped->Voices[0].get());
}

TEST(AudioVoices, EqualPowerPanning) {
  struct TCase {
    float Volume, Panning, SampleVolume;
    int32_t Left, Right;
  };
  const TCase Cases[] = {
      // 16,384 x 23,170 (sin 45 degrees x 32,768) >> 15
      {1.0f, 0.0f, 1.0f, 11585, 11585},
      {1.0f, -1.0f, 1.0f, 16384, 0},
      {1.0f, 1.0f, 1.0f, 0, 16384},
      {0.5f, -1.0f, 1.0f, 8192, 0},
      {1.0f, -1.0f, 0.25f, 4096, 0},
      // Arguments past full scale are clamped.
      {3.0f, -7.0f, 1.0f, 16384, 0},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Volume << " " << C.Panning << " " << C.SampleVolume);
    TTestMixer M;
    TAudioSoundSample* S = M.Load(Wave16(Constant(4000, 16384)));
    ASSERT_NE(nullptr, S);
    M.Audio.SetSampleVolume(C.SampleVolume);
    const int32_t Voice = S->Play(C.Volume, C.Panning, 1.0f);
    const std::vector<int32_t> Out = M.Pass();
    EXPECT_EQ(C.Left, Out[0]);
    EXPECT_EQ(C.Right, Out[1]);
    EXPECT_EQ(C.Left, Out[2000]);
    if (C.Volume == 1.0f && C.Panning == 0.0f && C.SampleVolume == 1.0f) {
      EXPECT_EQ(23170 * 32768, S->Voices[static_cast<size_t>(Voice)]->TargetLeft);
    }
  }
}

TEST(AudioVoices, LoudSampleVolumesSaturateInsteadOfWrapping) {
  for (float Volume : {1.99f, 2.0f, 4.0f, 100.0f}) {
    SCOPED_TRACE(Volume);
    TTestMixer M;
    TAudioSoundSample* S = M.Load(Wave16(Constant(2000, 30000)));
    ASSERT_NE(nullptr, S);
    M.Audio.SetSampleVolume(Volume);
    S->Play(1.0f, -1.0f, 1.0f);
    const std::vector<int32_t> Out = M.Pass();
    // Gain saturates just under 2.0: the clamp of the gain stage shows full
    // positive scale, never a wrapped (negative or quiet) value.
    EXPECT_EQ(Volume < 1.995f ? std::min(32767, int32_t(30000 * 1.99)) : 32767, Out[0]) << "left";
    EXPECT_EQ(0, Out[1]);
  }
}

TEST(AudioVoices, AllVoicesBusyStealsTheOldestAndFadesItsOutput) {
  TTestMixer M;
  TAudioSoundSample* S = M.Load(Wave16(Sine(44100, 441, 12000)), 2, 1);
  ASSERT_NE(nullptr, S);
  std::atomic<int32_t> First{-5}, Second{-5}, Third{-5};
  EXPECT_EQ(1, S->Play(1.0f, 0.0f, 1.0f, &First));  // the free list pops the last voice first
  M.Pass();
  EXPECT_EQ(0, S->Play(0.5f, 0.0f, 1.0f, &Second));
  const std::vector<int32_t> Before = M.Pass();
  TAudioSoundSampleVoice* Oldest = S->Voices[1].get();
  ASSERT_EQ(M.Audio.FirstVoice, Oldest);
  // Voice 1 has played longest: it is restarted and keeps its chain place.
  EXPECT_EQ(1, S->Play(1.0f, 0.0f, 1.0f, &Third));
  EXPECT_EQ(-1, First.load());
  EXPECT_EQ(1, Third.load());
  EXPECT_EQ(0, Second.load());
  EXPECT_EQ(M.Audio.FirstVoice, Oldest);
  EXPECT_EQ(M.Audio.LastVoice, S->Voices[0].get());
  // Its last output became the start de-click...
  EXPECT_NE(0, Oldest->DeclickStartLeft);
  // ...so the old output fades through the start de-click instead of jumping.
  const std::vector<int32_t> After = M.Pass();
  const int32_t Jump = std::abs(After[0] - Before[Before.size() - 2]);
  EXPECT_LT(Jump, 2000) << "the restart clicks";

  // Equal ages: the quieter voice goes; a full tie takes the later index.
  TTestMixer N;
  TAudioSoundSample* T = N.Load(Wave16(Sine(44100, 441, 12000)), 3, 1);
  T->Play(0.5f, 0.0f, 1.0f);  // voice 2
  T->Play(0.25f, 0.0f, 1.0f); // voice 1
  T->Play(0.5f, 0.0f, 1.0f);  // voice 0
  EXPECT_EQ(1, T->Play(1.0f, 0.0f, 1.0f));
  T->Voices[1]->Volume = 32768;
  EXPECT_EQ(2, T->Play(1.0f, 0.0f, 1.0f));
}

TEST(AudioVoices, AVoiceStartsAtItsGainAndLaterChangesGlide) {
  TTestMixer M;
  TAudioSoundSample* S = M.Load(Wave16(Constant(44100, 16384)), 1, 1);
  ASSERT_NE(nullptr, S);
  const int32_t V = S->Play(1.0f, -1.0f, 1.0f);
  EXPECT_EQ(16384, M.Pass()[0]);
  // A volume change glides over RampFrames (441) frames.
  S->Voices[static_cast<size_t>(V)]->Volume = 0;
  const std::vector<int32_t> Left = Channel(M.Pass(), 0);
  ASSERT_EQ(441, M.Audio.RampFrames);
  EXPECT_GT(Left[0], 16000);
  EXPECT_NEAR(8192, Left[220], 100);
  EXPECT_LT(Left[440], 100);
  EXPECT_EQ(0, Left[441]);
  for (size_t i = 1; i < 441; ++i) ASSERT_LE(Left[i], Left[i - 1]) << i;

  // A rate change glides too: the position moves 1,024 frames at rate 1.0,
  // 2,048 at rate 2.0, and in between while the step ramps.
  TTestMixer R;
  TAudioSoundSample* T = R.Load(Wave16(Constant(200000, 100)), 1, 1);
  const int32_t W = T->Play(1.0f, 0.0f, 1.0f);
  TAudioSoundSampleVoice& Voice = *T->Voices[static_cast<size_t>(W)];
  R.Pass();
  EXPECT_EQ(int64_t(1024) << 32, Voice.Position);
  T->SetRate(W, 2.0f);
  R.Pass();
  const double Moved = double(Voice.Position - (int64_t(1024) << 32)) / 4294967296.0;
  // 441 frames ramping from 1 to 2 (1.5 on average, less half a 44-frame
  // step of the staircase), then 583 at 2.0.
  EXPECT_NEAR(441 * 1.5 + 583 * 2.0 - 22, Moved, 10.0);
  R.Pass();
  EXPECT_EQ(int64_t(2) << 48, Voice.CurrentStep);
}

TEST(AudioVoices, StepFollowsTheSampleRate) {
  struct TCase {
    int32_t FileRate;
    float Rate;
    int64_t Step;
  };
  const TCase Cases[] = {
      {22050, 1.0f, int64_t(1) << 31},
      {44100, 1.0f, int64_t(1) << 32},
      {44100, 0.5f, int64_t(1) << 31},
      {88200, 1.0f, int64_t(1) << 33},
      // Zero, negative and NaN rates stop the voice quietly; huge ones saturate.
      {44100, 0.0f, 0},
      {44100, -1.0f, 0},
      {44100, std::nanf(""), 0},
      {44100, 1e30f, int64_t(1024) << 32},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.FileRate << " Hz at " << C.Rate);
    TTestMixer M;
    TAudioSoundSample* S = M.Load(Wave16(Sine(5000, 50, 8000), 1, static_cast<uint32_t>(C.FileRate)), 1, 1);
    const int32_t V = S->Play(1.0f, 0.0f, C.Rate);
    EXPECT_EQ(C.Step, S->Voices[static_cast<size_t>(V)]->Step);
    M.Passes(2);
    if (C.Step == 0) {
      EXPECT_FALSE(S->IsPlaying());
    }
  }
}

TEST(AudioVoices, LoopsWrapWithoutADiscontinuity) {
  // 400 frames holding exactly 4 periods: the wrap from the last frame to
  // the loop start continues the sine. At every rate the output's largest
  // frame-to-frame change stays that of the sine itself.
  const std::vector<int16_t> Wave = Sine(400, 4, 20000);
  const double MaxSlope = 20000 * 2 * M_PI * 4 / 400;  // per source frame
  // Loops that end before the sample's end are followed by a tail at full
  // scale that they never play: their wrap must blend into the loop's start,
  // not into the tail, and the tail stays as it is.
  std::vector<int16_t> WithTail = Wave;
  WithTail.resize(600, 32000);
  struct TCase {
    const char* Name;
    std::vector<TWaveLoop> Loops;
    int32_t LoopMode;
    bool Tail;
  };
  const TCase Cases[] = {
      {"whole-sample loop of a looped load", {}, 2, false},
      {"forward loop from frame 100 to the end", {{0, 100, 400}}, 1, false},
      {"ping-pong loop", {{1, 100, 400}}, 1, false},
      {"backward loop", {{2, 100, 400}}, 1, false},
      {"sustain loop before a loop", {{0, 100, 400}, {0, 0, 400}}, 1, false},
      {"forward loop ending before the tail", {{0, 100, 400}}, 1, true},
      {"forward loop from frame 0 ending before the tail", {{0, 0, 400}}, 1, true},
      {"backward loop ending before the tail", {{2, 100, 400}}, 1, true},
      {"sustain loop ending before the tail", {{0, 100, 400}, {0, 0, 600}}, 1, true},
  };
  for (const TCase& C : Cases) {
    for (float Rate : {1.0f, 0.73f, 1.37f, 2.9f}) {
      SCOPED_TRACE(testing::Message() << C.Name << " at rate " << Rate);
      TTestMixer M;
      TAudioSoundSample* S = M.Load(Wave16(C.Tail ? WithTail : Wave, 1, 44100, C.Loops), 1, C.LoopMode);
      ASSERT_NE(nullptr, S);
      if (C.Tail) {
        for (int32_t i = 400; i < 600; ++i) ASSERT_EQ(32000, S->Data[2 * i]) << "tail frame " << i;
      }
      S->Play(1.0f, -1.0f, Rate);
      const std::vector<int32_t> Left = Channel(M.Passes(3), 0);
      EXPECT_TRUE(S->IsPlaying());
      // Ping-pong turns reverse the slope; the sine's own slope bounds it all.
      EXPECT_LE(LargestStep(Left), MaxSlope * std::max(1.0f, Rate) * 1.02 + 2) << "largest step";
      EXPECT_GT(Energy(std::vector<int32_t>(Left.end() - 1024, Left.end())), 1024.0 * 5000 * 5000);
    }
  }
}

// A one-shot of 1,001 frames of one value plays from position 0 in steps of
// (file rate x rate / mixer rate) frames while the position lies inside the
// sample: ceil(1,001 / step) frames of exactly that value, then its fading
// tail, which starts below it. Steps exact in binary, so the counts are too.
TEST(AudioVoices, AOneShotPlaysExactlyItsFramesAtEveryRate) {
  struct TCase {
    int32_t MixRate, FileRate;
    float Rate;
    int32_t Frames;
  };
  const TCase Cases[] = {
      {44100, 44100, 1.0f, 1001},  {44100, 44100, 2.0f, 501},   {44100, 44100, 0.5f, 2002},
      {44100, 44100, 0.75f, 1335}, {44100, 44100, 1.25f, 801},  {44100, 44100, 3.0f, 334},
      {44100, 22050, 1.0f, 2002},  {44100, 88200, 1.0f, 501},   {44100, 11025, 1.25f, 3204},
      {48000, 48000, 1.0f, 1001},  {22050, 44100, 1.0f, 501},   {48000, 12000, 1.0f, 4004},
  };
  const int16_t Value = 20000;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.FileRate << " Hz at rate " << C.Rate << " into " << C.MixRate << " Hz");
    TTestMixer M(C.MixRate);
    TAudioSoundSample* S = M.Load(Wave16(Constant(1001, Value), 1, static_cast<uint32_t>(C.FileRate)), 1, 0);
    ASSERT_NE(nullptr, S);
    S->Play(1.0f, -1.0f, C.Rate);
    const std::vector<int32_t> Left = Channel(M.Passes(6), 0);
    ASSERT_GT(Left.size(), static_cast<size_t>(C.Frames));
    const auto FirstOther = std::find_if(Left.begin(), Left.end(), [&](int32_t v) { return v != Value; });
    EXPECT_EQ(C.Frames, FirstOther - Left.begin()) << "frames at the sample's value";
    EXPECT_LT(Left[static_cast<size_t>(C.Frames)], Value);
    EXPECT_FALSE(S->IsPlaying());
  }
}

TEST(AudioVoices, AVoiceEndingMidPassFadesItsLastOutput) {
  TTestMixer M;
  // A one-shot that stops at full scale: its tail decays instead of clicking.
  TAudioSoundSample* S = M.Load(Wave16(Constant(100, 20000)), 1, 0);
  S->Play(1.0f, -1.0f, 1.0f);
  const std::vector<int32_t> Left = Channel(M.Passes(3), 0);
  EXPECT_EQ(20000, Left[99]);
  EXPECT_GT(Left[100], 19000);
  EXPECT_LT(Left[100 + 2000], 50);
  EXPECT_LT(LargestStep(Left), 200);
  EXPECT_FALSE(S->IsPlaying());
}

}  // namespace
