#include "audio/BrixAudio.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Polls until Condition holds. The limit only keeps a broken build from
// hanging; a correct mixer gets there in milliseconds.
bool WaitUntil(const std::function<bool()>& Condition) {
  const auto Limit = std::chrono::steady_clock::now() + 60s;
  while (!Condition()) {
    if (std::chrono::steady_clock::now() > Limit) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Stops the mixing thread's passes, so that the test may run the mixer's
// stages itself: once Waiting is -1 the thread sleeps until WakeEvent is set.
void StopMixingThread(TAudio& Audio) {
  {
    std::lock_guard<std::recursive_mutex> Lock(Audio.CriticalSection);
    AtomicExchange(Audio.Active, 0);
  }
  ASSERT_TRUE(WaitUntil([&] { return Audio.Thread->Waiting.load() == -1; }));
}

std::vector<uint8_t> Output(const TAudio& Audio) {
  return std::vector<uint8_t>(Audio.OutputBuffer.get(), Audio.OutputBuffer.get() + Audio.OutputBytes);
}

// ---------------------------------------------------------------- creation

struct TFormatCase {
  int32_t SampleRate, Channels, Bits, BufferFrames;
  int32_t WantChannels, WantBits, WantFrames, WantOutputBytes;
  int32_t WantRampFrames, WantShortRampFrames, WantAutoGainPeriod;
};

TEST(Audio, CreationDerivesTheFormatCountsAndStartsMixing) {
  const TFormatCase Cases[] = {
      {44100, 2, 16, 1024, 2, 16, 1024, 4096, 441, 44, 1102},
      {22050, 1, 8, 512, 1, 8, 512, 512, 220, 22, 551},
      {8000, 2, 8, 100, 2, 8, 100, 200, 80, 8, 200},
      {96000, 1, 16, 256, 1, 16, 256, 512, 960, 96, 2400},
      // Very low rates: the ramp floor of 10 frames, a short ramp of at least
      // 1 frame and a gain period of at least 1 frame.
      {500, 2, 16, 64, 2, 16, 64, 256, 10, 1, 12},
      {10, 2, 16, 64, 2, 16, 64, 256, 10, 1, 1},
      // Unsupported formats fall back to the nearest supported one.
      {44100, 6, 24, 1024, 2, 16, 1024, 4096, 441, 44, 1102},
      {44100, 0, 4, 0, 1, 8, 1, 1, 441, 44, 1102},
      {44100, 2, 16, -5, 2, 16, 1, 4, 441, 44, 1102},
  };
  for (const TFormatCase& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.SampleRate << " Hz " << C.Channels << " ch " << C.Bits << " bit " << C.BufferFrames);
    TAudio Audio(C.SampleRate, C.Channels, C.Bits, C.BufferFrames);
    EXPECT_EQ(C.WantChannels, Audio.Channels);
    EXPECT_EQ(C.WantBits, Audio.Bits);
    EXPECT_EQ(C.WantFrames, Audio.BufferFrames);
    EXPECT_EQ(C.WantFrames * 2, Audio.BufferValues);
    EXPECT_EQ(C.WantFrames * C.WantChannels, Audio.OutputValues);
    EXPECT_EQ(C.WantFrames * 8, Audio.DryBufferBytes);
    EXPECT_EQ(C.WantOutputBytes, Audio.OutputBytes);
    EXPECT_EQ(C.WantRampFrames, Audio.RampFrames);
    EXPECT_EQ(C.WantShortRampFrames, Audio.ShortRampFrames);
    EXPECT_EQ(C.WantAutoGainPeriod, Audio.AutoGainPeriod);
    ASSERT_NE(nullptr, Audio.RingBuffer);
    EXPECT_EQ(2 * C.WantOutputBytes, Audio.RingBuffer->GetSize());
    ASSERT_NE(nullptr, Audio.Thread);
    EXPECT_FALSE(Audio.Thread->Terminated);
    EXPECT_EQ(-1, Audio.Active.load());
    EXPECT_EQ(-1, Audio.Resumed.load());
    std::lock_guard<std::recursive_mutex> Lock(Audio.CriticalSection);
    EXPECT_EQ(32768, Audio.SampleVolume);
    EXPECT_EQ(4096, Audio.MusicVolume);
    EXPECT_EQ(-1, Audio.AutoGainControl);
    EXPECT_NE(nullptr, Audio.SoundSamples);
    EXPECT_NE(nullptr, Audio.SoundOGGs);
  }
}

// ---------------------------------------------------------------- tables

// Nearest integer of Numerator / Denominator (Denominator > 0), ties to even.
int64_t RoundRational(int64_t Numerator, int64_t Denominator) {
  int64_t Quotient = Numerator / Denominator, Remainder = Numerator % Denominator;
  if (Remainder < 0) {
    Quotient -= 1;
    Remainder += Denominator;
  }
  if (2 * Remainder > Denominator || (2 * Remainder == Denominator && (Quotient & 1) != 0)) Quotient += 1;
  return Quotient;
}

TEST(Audio, CubicTableHoldsTheExactlyRoundedCatmullRomWeights) {
  TAudio Audio(44100, 2, 16, 16);
  ASSERT_EQ(4096u, Audio.CubicTable.size());
  // Each weight times 4,096 with x = i / 4,096 is an exact fraction over 2^25.
  const int64_t N = 4096, D = 2 * N * N;
  int32_t Halfway = 0;
  for (int64_t i = 0; i < 4096; ++i) {
    const int64_t I2 = i * i, I3 = I2 * i;
    const int64_t Numerators[4] = {-I3 + 2 * N * I2 - N * N * i, 3 * I3 - 5 * N * I2 + 2 * N * N * N, -3 * I3 + 4 * N * I2 + N * N * i,
                                   I3 - N * I2};
    for (int w = 0; w < 4; ++w) {
      ASSERT_EQ(RoundRational(Numerators[w], D), Audio.CubicTable[i][w]) << "row " << i << " weight " << w;
      if (((Numerators[w] % D) + D) % D * 2 == D) ++Halfway;
    }
  }
  // The comparison above covered rows that fall exactly halfway (row 768's
  // last weight is -58.5, which is -58).
  EXPECT_GT(Halfway, 0);
  EXPECT_EQ(-58, Audio.CubicTable[768][3]);
  const std::array<int32_t, 4> First = {0, 4096, 0, 0};
  EXPECT_EQ(First, Audio.CubicTable[0]);
}

TEST(Audio, SineTableIsAnEqualPowerPanLaw) {
  TAudio Audio(44100, 2, 16, 16);
  const std::vector<int32_t>& T = Audio.SineTable;
  ASSERT_EQ(65537u, T.size());
  EXPECT_EQ(0, T[0]);
  EXPECT_EQ(32768, T[65536]);
  EXPECT_EQ(23170, T[32768]);  // 32,768 / sqrt(2) = 23,170.475
  for (size_t k = 1; k < T.size(); ++k) ASSERT_LE(T[k - 1], T[k]) << k;
  // The two gains of a pan position k and 65,536 - k keep the power constant
  // to within the rounding of the two entries.
  for (int32_t k = 0; k <= 65536; k += 17) {
    const double Power = double(T[k]) * T[k] + double(T[65536 - k]) * T[65536 - k];
    ASSERT_NEAR(32768.0 * 32768.0, Power, 2 * 32768.0 + 1) << k;
  }
}

// ---------------------------------------------------------------- gain stage

TEST(Audio, ClampWithoutAutoGainBoundsEveryValue) {
  const int32_t Max = std::numeric_limits<int32_t>::max(), Min = std::numeric_limits<int32_t>::min();
  const int32_t In[] = {0, 1, -1, 32767, -32768, 32768, -32769, 40000, -40000, Max, Min, 12345, -23456};
  const int32_t Want[] = {0, 1, -1, 32767, -32768, 32767, -32768, 32767, -32768, 32767, -32768, 12345, -23456};
  constexpr int32_t Count = sizeof(In) / sizeof(In[0]);
  TAudio Audio(44100, 2, 16, (Count + 1) / 2);
  StopMixingThread(Audio);
  Audio.SetAutoGainControl(false);
  std::fill_n(Audio.DryBuffer.get(), Audio.BufferValues, 0);
  std::copy(In, In + Count, Audio.DryBuffer.get());
  Audio.AutoGain = 200;
  Audio.ApplyGain();
  for (int32_t i = 0; i < Count; ++i) EXPECT_EQ(Want[i], Audio.DryBuffer[i]) << "value " << In[i];
  // Clipping with the control off neither scales nor changes the gain.
  EXPECT_EQ(200, Audio.AutoGain);
}

struct TGainFrameCase {
  int32_t Gain, Left, Right;
  int32_t WantLeft, WantRight, WantGain;
};

TEST(Audio, AutoGainScalesClampsAndLowersTheGainOnEveryClippedFrame) {
  const int32_t Max = std::numeric_limits<int32_t>::max(), Min = std::numeric_limits<int32_t>::min();
  const TGainFrameCase Cases[] = {
      {256, 40000, 0, 32767, 0, 255},
      {256, 0, -40000, 0, -32768, 255},
      {256, 32767, -32768, 32767, -32768, 256},  // the range's own ends do not clip
      {256, 32768, 0, 32767, 0, 255},
      {256, 0, -32769, 0, -32768, 255},
      {128, 1000, -1000, 500, -500, 128},
      // The shift rounds toward minus infinity: -1 * 128 >> 8 is -1, not 0.
      {128, -1, 1, -1, 0, 128},
      // -32,897 * 255 / 256 = -32,768.49, which the shift takes to -32,769: a clip.
      {255, -32897, 0, -32768, 0, 254},
      {255, 32897, 0, 32767, 0, 254},
      {200, 40000, -40000, 31250, -31250, 200},
      // The product is taken wide: the loudest sums saturate with their sign.
      {256, Max, Min, 32767, -32768, 255},
      {1, Max, Min, 32767, -32768, 0},
      // At gain 0 nothing can clip, so the gain never goes below 0.
      {0, Max, Min, 0, 0, 0},
  };
  TAudio Audio(44100, 2, 16, 1);
  StopMixingThread(Audio);
  for (const TGainFrameCase& C : Cases) {
    SCOPED_TRACE(testing::Message() << "gain " << C.Gain << " frame " << C.Left << ", " << C.Right);
    Audio.AutoGain = C.Gain;
    Audio.AutoGainCounter = 7;
    Audio.DryBuffer[0] = C.Left;
    Audio.DryBuffer[1] = C.Right;
    Audio.ApplyGain();
    EXPECT_EQ(C.WantLeft, Audio.DryBuffer[0]);
    EXPECT_EQ(C.WantRight, Audio.DryBuffer[1]);
    EXPECT_EQ(C.WantGain, Audio.AutoGain);
    if (C.WantGain < C.Gain) {
      EXPECT_EQ(0, Audio.AutoGainCounter);
    }
  }
}

TEST(Audio, AutoGainRecoversOneStepPerPeriodWithoutClippingAndStopsAtUnity) {
  // 44,100 Hz: 1,102 frames per step. One pass of 3,000 frames: a clip at
  // frame 0, a clip at frame 1,000 that restarts the count, then quiet.
  TAudio Audio(44100, 2, 16, 3000);
  StopMixingThread(Audio);
  ASSERT_EQ(1102, Audio.AutoGainPeriod);
  std::fill_n(Audio.DryBuffer.get(), Audio.BufferValues, 100);
  Audio.DryBuffer[0] = 50000;
  Audio.DryBuffer[2 * 1000 + 1] = -50000;
  Audio.AutoGain = 256;
  Audio.AutoGainCounter = 0;
  Audio.ApplyGain();
  // Frames 1 .. 999 were scaled by 255, frames from 1,001 by 254 until the
  // 1,102nd quiet frame after the second clip (frame 2,102) raised it to 255.
  EXPECT_EQ(32767, Audio.DryBuffer[0]);
  EXPECT_EQ(100 * 255 >> 8, Audio.DryBuffer[2 * 999]);
  EXPECT_EQ(-32768, Audio.DryBuffer[2 * 1000 + 1]);
  EXPECT_EQ(100 * 254 >> 8, Audio.DryBuffer[2 * 2102]);
  EXPECT_EQ(100 * 255 >> 8, Audio.DryBuffer[2 * 2103]);
  EXPECT_EQ(255, Audio.AutoGain);
  EXPECT_EQ(3000 - 1 - 2102, Audio.AutoGainCounter);

  // The count carries over into the next pass; from 255 it takes 1,102
  // quiet frames in all to reach 256, and then it stays there.
  std::fill_n(Audio.DryBuffer.get(), Audio.BufferValues, 0);
  Audio.ApplyGain();
  EXPECT_EQ(256, Audio.AutoGain);
  std::fill_n(Audio.DryBuffer.get(), Audio.BufferValues, 0);
  Audio.ApplyGain();
  EXPECT_EQ(256, Audio.AutoGain);
  EXPECT_EQ(0, Audio.AutoGainCounter);
}

TEST(Audio, OneClippedFrameThenExactlyOnePeriodRestoresUnity) {
  const int32_t Period = 1102;
  TAudio Audio(44100, 2, 16, 1 + Period);
  StopMixingThread(Audio);
  std::fill_n(Audio.DryBuffer.get(), Audio.BufferValues, 0);
  Audio.DryBuffer[0] = 32768;  // 32,768 * 256 >> 8 exceeds 32,767
  Audio.ApplyGain();
  EXPECT_EQ(32767, Audio.DryBuffer[0]);
  EXPECT_EQ(256, Audio.AutoGain);
  EXPECT_EQ(0, Audio.AutoGainCounter);

  // One frame short of the period leaves the gain lowered.
  TAudio Short(44100, 2, 16, Period);
  StopMixingThread(Short);
  std::fill_n(Short.DryBuffer.get(), Short.BufferValues, 0);
  Short.DryBuffer[0] = 32768;
  Short.ApplyGain();
  EXPECT_EQ(255, Short.AutoGain);
  EXPECT_EQ(Period - 1, Short.AutoGainCounter);
}

TEST(Audio, SwitchingAutoGainOffKeepsTheGain) {
  TAudio Audio(44100, 2, 16, 4);
  StopMixingThread(Audio);
  Audio.AutoGain = 250;
  Audio.SetAutoGainControl(false);
  EXPECT_EQ(0, Audio.AutoGainControl);
  Audio.SetAutoGainControl(true);
  EXPECT_EQ(-1, Audio.AutoGainControl);
  EXPECT_EQ(250, Audio.AutoGain);
}

// ---------------------------------------------------------------- output

struct TOutputCase {
  int32_t Channels, Bits;
  int32_t Left, Right;
  std::vector<uint8_t> Want;  // bytes of the first frame
};

TEST(Audio, OutputFoldsToMonoAndConvertsTo8And16Bits) {
  const TOutputCase Cases[] = {
      {2, 16, 0x1234, -2, {0x34, 0x12, 0xFE, 0xFF}},
      {2, 16, -32768, 32767, {0x00, 0x80, 0xFF, 0x7F}},
      {2, 16, 0, 1, {0x00, 0x00, 0x01, 0x00}},
      // The mono shift rounds toward minus infinity.
      {1, 16, -1, 0, {0xFF, 0xFF}},
      {1, 16, 3, -4, {0xFF, 0xFF}},
      {1, 16, 1, 2, {0x01, 0x00}},
      {1, 16, 32767, 32767, {0xFF, 0x7F}},
      {1, 16, -32768, -32768, {0x00, 0x80}},
      {1, 16, -32768, 32767, {0xFF, 0xFF}},
      // 8 bits are unsigned: (v + 32,768) >> 8.
      {2, 8, -32768, 32767, {0x00, 0xFF}},
      {2, 8, 0, -1, {0x80, 0x7F}},
      {2, 8, 255, 256, {0x80, 0x81}},
      {2, 8, -256, -257, {0x7F, 0x7E}},
      {1, 8, 32767, 32767, {0xFF}},
      {1, 8, -32768, -32768, {0x00}},
      {1, 8, -32768, 32767, {0x7F}},
      {1, 8, 200, 400, {0x81}},
  };
  for (const TOutputCase& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Channels << " ch " << C.Bits << " bit, frame " << C.Left << ", " << C.Right);
    TAudio Audio(44100, C.Channels, C.Bits, 1);
    StopMixingThread(Audio);
    Audio.DryBuffer[0] = C.Left;
    Audio.DryBuffer[1] = C.Right;
    Audio.WriteOutput();
    EXPECT_EQ(C.Want, Output(Audio));
  }
}

TEST(Audio, MonoFoldDownKeepsFrameOrder) {
  const int32_t Frames[][2] = {{1, 3}, {5, 7}, {-1, 0}, {-32768, -32768}, {32767, 32765}, {-9, 10}};
  constexpr int32_t Count = sizeof(Frames) / sizeof(Frames[0]);
  const int16_t Want[Count] = {2, 6, -1, -32768, 32766, 0};
  TAudio Audio(44100, 1, 16, Count);
  StopMixingThread(Audio);
  for (int32_t i = 0; i < Count; ++i) {
    Audio.DryBuffer[2 * i] = Frames[i][0];
    Audio.DryBuffer[2 * i + 1] = Frames[i][1];
  }
  Audio.WriteOutput();
  ASSERT_EQ(2 * Count, Audio.OutputBytes);
  for (int32_t i = 0; i < Count; ++i) {
    const int16_t Value = static_cast<int16_t>(Audio.OutputBuffer[2 * i] | (Audio.OutputBuffer[2 * i + 1] << 8));
    EXPECT_EQ(Want[i], Value) << "frame " << i;
  }
}

TEST(Audio, StereoOutputIsInterleavedLeftRight) {
  TAudio Audio(44100, 2, 16, 3);
  StopMixingThread(Audio);
  const int32_t Values[6] = {1, -1, 2, -2, 300, -300};
  std::copy(Values, Values + 6, Audio.DryBuffer.get());
  Audio.WriteOutput();
  const std::vector<uint8_t> Want = {0x01, 0x00, 0xFF, 0xFF, 0x02, 0x00, 0xFE, 0xFF, 0x2C, 0x01, 0xD4, 0xFE};
  EXPECT_EQ(Want, Output(Audio));
}

// ---------------------------------------------------------------- whole pass

TEST(Audio, APassWithNothingPlayingIsSilenceInEveryFormat) {
  struct TCase {
    int32_t Channels, Bits;
    uint8_t Silence;
  };
  const TCase Cases[] = {{2, 16, 0}, {1, 16, 0}, {2, 8, 128}, {1, 8, 128}};
  for (bool AutoGain : {true, false}) {
    for (const TCase& C : Cases) {
      SCOPED_TRACE(testing::Message() << C.Channels << " ch " << C.Bits << " bit, automatic gain " << AutoGain);
      TAudio Audio(44100, C.Channels, C.Bits, 1024);
      StopMixingThread(Audio);
      Audio.SetAutoGainControl(AutoGain);
      // Left-overs of an earlier pass in both buffers must not survive.
      std::fill_n(Audio.DryBuffer.get(), Audio.BufferValues, 12345);
      std::memset(Audio.OutputBuffer.get(), 0x5A, static_cast<size_t>(Audio.OutputBytes));
      Audio.Mix();
      EXPECT_EQ(std::vector<uint8_t>(static_cast<size_t>(1024 * C.Channels * C.Bits / 8), C.Silence), Output(Audio));
      EXPECT_EQ(256, Audio.AutoGain);
    }
  }
}

TEST(Audio, OnMixRunsOncePerPassUnderTheMixerLock) {
  TAudio Audio(44100, 2, 16, 64);
  StopMixingThread(Audio);
  int32_t Calls = 0;
  bool LockHeld = false;
  {
    std::lock_guard<std::recursive_mutex> Lock(Audio.CriticalSection);
    Audio.OnMix = [&] {
      ++Calls;
      // Another thread cannot take the lock during the hook.
      LockHeld = !std::async(std::launch::async, [&] {
                    bool Taken = Audio.CriticalSection.try_lock();
                    if (Taken) Audio.CriticalSection.unlock();
                    return Taken;
                  }).get();
      // The setters the game calls from the hook take the lock again.
      Audio.SetSampleVolume(0.5f);
      Audio.SetMusicVolume(2.0f);
    };
  }
  Audio.Mix();
  Audio.Mix();
  EXPECT_EQ(2, Calls);
  EXPECT_TRUE(LockHeld);
  EXPECT_EQ(16384, Audio.SampleVolume);
  EXPECT_EQ(8192, Audio.MusicVolume);
}

struct TVolumeCase {
  bool Music;
  float Volume;
  int32_t Want;
};

TEST(Audio, VolumeSettersRoundToFixedPointWithoutClamping) {
  const float NaN = std::numeric_limits<float>::quiet_NaN();
  const TVolumeCase Cases[] = {
      {true, 0.375f, 1536},
      {false, 1.0f, 32768},
      {true, 1.0f, 4096},
      {false, 2.5f, 81920},  // louder than unity is allowed
      {false, -0.5f, -16384},
      {false, 0.0f, 0},
      // Halfway values round to even.
      {false, 1.0f / 65536, 0},
      {false, 3.0f / 65536, 2},
      {true, 1.0f / 8192, 0},
      // Volumes beyond the field's range saturate instead of overflowing.
      {false, 1e30f, std::numeric_limits<int32_t>::max()},
      {true, -1e30f, std::numeric_limits<int32_t>::min()},
      {false, NaN, 0},
  };
  TAudio Audio(44100, 2, 16, 16);
  for (const TVolumeCase& C : Cases) {
    SCOPED_TRACE(testing::Message() << (C.Music ? "music " : "sample ") << C.Volume);
    if (C.Music) {
      Audio.SetMusicVolume(C.Volume);
      std::lock_guard<std::recursive_mutex> Lock(Audio.CriticalSection);
      EXPECT_EQ(C.Want, Audio.MusicVolume);
    } else {
      Audio.SetSampleVolume(C.Volume);
      std::lock_guard<std::recursive_mutex> Lock(Audio.CriticalSection);
      EXPECT_EQ(C.Want, Audio.SampleVolume);
    }
  }
}

// ---------------------------------------------------------------- thread and ring

// An 8-bit mixer: its silence is 128, so a pass that reached the ring differs
// from the ring's untouched zero bytes.
struct TRunningMixer {
  TAudio Audio{44100, 2, 8, 64};
  std::atomic<int32_t> Passes{0};
  // The hook is in place before the first counted pass: the thread is
  // stopped, the ring emptied, and only then is mixing allowed again.
  TRunningMixer() {
    StopMixingThread(Audio);
    std::vector<uint8_t> Drain(static_cast<size_t>(Audio.RingBuffer->GetSize()));
    Audio.RingBuffer->Read(Drain.data(), Audio.RingBuffer->GetSize());
    std::lock_guard<std::recursive_mutex> Lock(Audio.CriticalSection);
    Audio.OnMix = [this] { Passes.fetch_add(1); };
    AtomicExchange(Audio.Active, -1);
    Audio.Thread->WakeEvent.SetEvent();
  }
  int32_t Stored() { return Audio.RingBuffer->AvailableForRead(); }
  // Reads one pass and checks that it is a whole pass of silence.
  void ReadPass() {
    std::vector<uint8_t> Pass(static_cast<size_t>(Audio.OutputBytes), 0);
    ASSERT_EQ(Audio.OutputBytes, Audio.RingBuffer->Read(Pass.data(), Audio.OutputBytes));
    EXPECT_EQ(std::vector<uint8_t>(Pass.size(), 128), Pass);
  }
};

TEST(AudioThread, WritesWholePassesUntilTheRingIsFullAndNeverOverwrites) {
  TRunningMixer M;
  const int32_t PassBytes = M.Audio.OutputBytes;
  ASSERT_TRUE(WaitUntil([&] { return M.Stored() == 2 * PassBytes; }));
  // The thread now holds a third pass and polls for room; it must not write.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(2 * PassBytes, M.Stored());
  M.ReadPass();
  ASSERT_TRUE(WaitUntil([&] { return M.Stored() == 2 * PassBytes; }));
  for (int i = 0; i < 2; ++i) M.ReadPass();
  EXPECT_GE(M.Passes.load(), 3);
  EXPECT_EQ(0, M.Audio.Thread->Waiting.load());
}

// The consumer side as the audio callback runs it: whole requests only, wake
// the thread when it waits, silence once mixing is not allowed.
void ConsumeLikeTheCallback(TAudio& Audio, uint8_t* Out, int32_t Length) {
  while (AtomicFlagIsSet(Audio.Active) && AtomicFlagIsSet(Audio.Resumed) && Audio.Thread && !Audio.Thread->Terminated) {
    if (Audio.RingBuffer->AvailableForRead() >= Length) {
      Audio.RingBuffer->Read(Out, Length);
      return;
    }
    if (Audio.Thread->Waiting.load() != 0) Audio.Thread->WakeEvent.SetEvent();
    std::this_thread::sleep_for(1ms);
  }
  std::memset(Out, 0, static_cast<size_t>(Length));
}

TEST(AudioThread, ACallbackStyleConsumerReceivesEveryRequestWhole) {
  TRunningMixer M;
  std::vector<uint8_t> Request(static_cast<size_t>(M.Audio.OutputBytes));
  for (int i = 0; i < 200; ++i) {
    std::fill(Request.begin(), Request.end(), 0x11);
    ConsumeLikeTheCallback(M.Audio, Request.data(), M.Audio.OutputBytes);
    ASSERT_EQ(std::vector<uint8_t>(Request.size(), 128), Request) << "request " << i;
  }
  EXPECT_GE(M.Passes.load(), 200);
}

struct TPauseCase {
  const char* Name;
  std::function<void(TAudio&, bool)> Allow;
};

TEST(AudioThread, IdlesWhileMixingIsNotAllowedAndWakesOnlyOnTheEvent) {
  const TPauseCase Cases[] = {
      {"Resumed", [](TAudio& A, bool On) { A.SetResumed(On); }},
      {"Active",
       [](TAudio& A, bool On) {
         std::lock_guard<std::recursive_mutex> Lock(A.CriticalSection);
         AtomicExchange(A.Active, AtomicFlag(On));
       }},
  };
  for (const TPauseCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TRunningMixer M;
    const int32_t PassBytes = M.Audio.OutputBytes;
    // Paused while the thread polls a full ring: it drops its pass and waits.
    ASSERT_TRUE(WaitUntil([&] { return M.Stored() == 2 * PassBytes; }));
    C.Allow(M.Audio, false);
    ASSERT_TRUE(WaitUntil([&] { return M.Audio.Thread->Waiting.load() == -1; }));
    EXPECT_EQ(2 * PassBytes, M.Stored());
    M.ReadPass();
    M.ReadPass();

    // While paused no pass runs and the consumer gets silence at once.
    const int32_t Before = M.Passes.load();
    std::vector<uint8_t> Request(static_cast<size_t>(PassBytes), 0x11);
    ConsumeLikeTheCallback(M.Audio, Request.data(), PassBytes);
    EXPECT_EQ(std::vector<uint8_t>(Request.size(), 0), Request);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(Before, M.Passes.load());
    EXPECT_EQ(0, M.Stored());

    // Allowing mixing again does not wake the thread by itself...
    C.Allow(M.Audio, true);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(-1, M.Audio.Thread->Waiting.load());
    EXPECT_EQ(Before, M.Passes.load());
    EXPECT_EQ(0, M.Stored());

    // ...the consumer's wake-up does.
    M.Audio.Thread->WakeEvent.SetEvent();
    ASSERT_TRUE(WaitUntil([&] { return M.Stored() == 2 * PassBytes; }));
    EXPECT_GT(M.Passes.load(), Before);
    M.ReadPass();
  }
}

// Runs Action on its own thread and fails (rather than hangs) when it does
// not return.
void ExpectReturns(const std::function<void()>& Action) {
  std::promise<void> Done;
  std::future<void> Finished = Done.get_future();
  std::thread Worker([&] {
    Action();
    Done.set_value();
  });
  if (Finished.wait_for(60s) != std::future_status::ready) {
    ADD_FAILURE() << "did not return";
    std::fflush(nullptr);
    ReportHangAndExit("an action did not return within 60 s");
  }
  Worker.join();
}

TEST(AudioThread, FreeingTheMixerStopsTheThreadInEveryState) {
  struct TCase {
    const char* Name;
    std::function<void(TAudio&)> Prepare;
  };
  const TCase Cases[] = {
      {"just created", [](TAudio&) {}},
      {"waiting on its event", [](TAudio& A) { StopMixingThread(A); }},
      {"polling a full ring",
       [](TAudio& A) {
         // A thread that tested the flags before they were set waits for the
         // consumer's wake-up, as it does for the device.
         ASSERT_TRUE(WaitUntil([&] {
           if (A.Thread->Waiting.load() != 0) A.Thread->WakeEvent.SetEvent();
           return A.RingBuffer->AvailableForRead() == A.RingBuffer->GetSize();
         }));
       }},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    auto Audio = std::make_unique<TAudio>(44100, 2, 16, 256);
    C.Prepare(*Audio);
    ExpectReturns([&] { Audio.reset(); });
  }
}

TEST(AudioThread, AHookThatThrowsEndsTheThreadAndReleasesTheLock) {
  TRunningMixer M;
  {
    std::lock_guard<std::recursive_mutex> Lock(M.Audio.CriticalSection);
    M.Audio.OnMix = [] { throw std::runtime_error("hook failed"); };
  }
  // Make room in the ring so that the thread runs its next pass.
  std::vector<uint8_t> Drain(static_cast<size_t>(M.Audio.RingBuffer->GetSize()));
  ASSERT_TRUE(WaitUntil([&] {
    M.Audio.RingBuffer->Read(Drain.data(), M.Audio.RingBuffer->GetSize());
    return M.Audio.Thread->Terminated.load();
  }));
  // The consumer sees the ended thread and gives silence instead of waiting.
  std::vector<uint8_t> Request(static_cast<size_t>(M.Audio.OutputBytes), 0x11);
  ExpectReturns([&] { ConsumeLikeTheCallback(M.Audio, Request.data(), M.Audio.OutputBytes); });
  EXPECT_EQ(std::vector<uint8_t>(Request.size(), 0), Request);
  // The lock is free again for the other threads.
  std::future<bool> Taken = std::async(std::launch::async, [&] {
    bool Got = M.Audio.CriticalSection.try_lock();
    if (Got) M.Audio.CriticalSection.unlock();
    return Got;
  });
  EXPECT_TRUE(Taken.get());
}

}  // namespace
