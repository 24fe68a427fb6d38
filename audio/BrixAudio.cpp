// The mixer: creation, one pass (sources, gain stage, output conversion)
// and the volume and state setters.
#include "audio/BrixAudio.h"

#include <algorithm>
#include <cmath>

#include "audio/BrixAudioFixedPoint.h"

namespace {

using AudioFixedPoint::Clamp16;
using AudioFixedPoint::RoundToInt32;

constexpr int32_t MaxBufferFrames = 1 << 20;

// Products are taken in 64 bits, so a loud mix saturates instead of wrapping
// round to the opposite sign.
inline bool Outside16(int64_t Value) { return Value < -32768 || Value > 32767; }

}  // namespace

TAudio::TAudio(int32_t SampleRate_, int32_t Channels_, int32_t Bits_, int32_t BufferFrames_) {
  SampleRate = SampleRate_;
  Channels = Channels_ < 2 ? 1 : 2;
  Bits = Bits_ <= 8 ? 8 : 16;
  BufferFrames = std::clamp(BufferFrames_, 1, MaxBufferFrames);
  BufferValues = BufferFrames * 2;
  OutputValues = BufferFrames * Channels;
  DryBufferBytes = BufferFrames * 8;
  OutputBytes = BufferFrames * Channels * Bits / 8;

  DryBuffer.reset(new int32_t[static_cast<size_t>(BufferValues)]());
  OutputBuffer.reset(new uint8_t[static_cast<size_t>(OutputBytes)]());

  // Positional constants (see the header); computed in double, stored single.
  const double Pi = 3.14159265358979323846;
  HeadShadowReference = SampleRate > 0 ? static_cast<float>(std::clamp(std::cos(2.0 * Pi * 3300.0 / SampleRate), 0.0, 1.0)) : 0.0f;
  MaxInterauralDelay = static_cast<float>(std::max(0, SampleRate) * 0.5097582289542674 * 0.001);
  DelayLineSize = static_cast<int32_t>(NextPowerOfTwo(static_cast<uint32_t>(std::max(32, RoundToInt32(MaxInterauralDelay + 0.5f)))));
  DelayLineMask = DelayLineSize - 1;

  SoundSamples = std::make_unique<TAudioSoundSamples>(this);
  SoundOGGs = std::make_unique<TAudioSoundOGGs>(this);

  HRTF = &AudioHRTFData;
  HRTFAvailable = AtomicFlag(SampleRate == HRTF->SampleRate);
  SpatialMode = HRTFAvailable ? 2 : 1;

  SampleVolume = 32768;
  MusicVolume = 4096;
  AutoGainControl = -1;
  AutoGain = 256;
  AutoGainCounter = 0;
  // In 64 bits: the rate is the caller's and may be anything.
  const int64_t Rate = SampleRate;
  AutoGainPeriod = static_cast<int32_t>(std::clamp<int64_t>(Rate * 25 / 1000, 1, INT32_MAX));
  RampFrames = static_cast<int32_t>(std::clamp<int64_t>(Rate * 10 / 1000, 10, INT32_MAX));
  ShortRampFrames = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(1, Rate / 1000), RampFrames));

  CubicTable.resize(4096);
  for (int32_t i = 0; i < 4096; ++i) {
    // Exact in double: every term is a multiple of 2^-37 below 2 in magnitude,
    // so halfway cases really are halfway and round to even.
    const double X = i / 4096.0, X2 = X * X, X3 = X2 * X;
    CubicTable[i][0] = RoundToInt32((-0.5 * X3 + X2 - 0.5 * X) * 4096.0);
    CubicTable[i][1] = RoundToInt32((1.5 * X3 - 2.5 * X2 + 1.0) * 4096.0);
    CubicTable[i][2] = RoundToInt32((-1.5 * X3 + 2.0 * X2 + 0.5 * X) * 4096.0);
    CubicTable[i][3] = RoundToInt32((0.5 * X3 - 0.5 * X2) * 4096.0);
  }

  ListenerPosition = Vector3Origin;
  ListenerVelocity = Vector3Origin;
  ListenerMatrix = Matrix4x4Identity;
  OnMix = nullptr;
  FirstVoice = LastVoice = nullptr;

  SineTable.resize(65537);
  const double HalfPi = std::acos(0.0);
  for (int32_t k = 0; k <= 65536; ++k) SineTable[k] = RoundToInt32(std::sin(k / 65536.0 * HalfPi) * 32768.0);
  SineTable[65536] = 32768;

  RingBuffer = std::make_unique<TRingBuffer>(OutputBytes * 2);
  Thread = std::make_unique<TAudioThread>(this);
  AtomicExchange(Active, -1);
  AtomicExchange(Resumed, -1);
}

TAudio::~TAudio() {
  // The thread uses everything below, so it goes first.
  Thread.reset();
  RingBuffer.reset();
  SoundSamples.reset();
  SoundOGGs.reset();
  DryBuffer.reset();
  OutputBuffer.reset();
}

void TAudio::Mix() {
  std::lock_guard<std::recursive_mutex> Lock(CriticalSection);
  // Every play, stop, volume and listener change of this pass happens here,
  // before anything is mixed.
  if (OnMix) OnMix();
  std::fill_n(DryBuffer.get(), BufferValues, 0);
  // The sounding voices, then every music track, add their BufferFrames
  // frames; nothing else feeds DryBuffer before the gain stage. A voice that
  // ends leaves the chain, so its successor is read first.
  for (TAudioSoundSampleVoice* Voice = FirstVoice; Voice;) {
    TAudioSoundSampleVoice* Next = Voice->Next;
    Voice->Mix(DryBuffer.get(), SampleVolume);
    Voice = Next;
  }
  for (int32_t i = 0; i < SoundOGGs->Count(); ++i) SoundOGGs->Get(i)->Mix(DryBuffer.get(), MusicVolume);
  ApplyGain();
  WriteOutput();
}

void TAudio::ApplyGain() {
  int32_t* Values = DryBuffer.get();
  if (AutoGainControl != 0) {
    // Every clipped frame lowers the gain by 1/256; AutoGainPeriod frames in a
    // row without clipping raise it by 1/256, never above 1.0. The test is on
    // the scaled values before they are clamped.
    int32_t Gain = AutoGain;
    int32_t Counter = AutoGainCounter;
    for (int32_t i = 0; i < BufferFrames; ++i) {
      const int64_t Left = (static_cast<int64_t>(Gain) * Values[2 * i]) >> 8;
      const int64_t Right = (static_cast<int64_t>(Gain) * Values[2 * i + 1]) >> 8;
      Values[2 * i] = Clamp16(Left);
      Values[2 * i + 1] = Clamp16(Right);
      if (Outside16(Left) || Outside16(Right)) {
        --Gain;
        Counter = 0;
      } else if (Gain < 256 && ++Counter >= AutoGainPeriod) {
        Counter = 0;
        ++Gain;
      }
    }
    AutoGain = Gain;
    AutoGainCounter = Counter;
  } else {
    for (int32_t i = 0; i < BufferValues; ++i) Values[i] = Clamp16(Values[i]);
  }
}

void TAudio::WriteOutput() {
  int32_t* Values = DryBuffer.get();
  if (Channels == 1) {
    // Frame i lands at position i, at or before the frame's own values, so the
    // fold-down can run in place; the shift rounds toward minus infinity.
    for (int32_t i = 0; i < BufferFrames; ++i) Values[i] = (Values[2 * i] + Values[2 * i + 1]) >> 1;
  }
  uint8_t* Out = OutputBuffer.get();
  if (Bits == 8) {
    for (int32_t i = 0; i < OutputValues; ++i) Out[i] = static_cast<uint8_t>((Values[i] + 32768) >> 8);
  } else {
    for (int32_t i = 0; i < OutputValues; ++i) {
      Out[2 * i] = static_cast<uint8_t>(Values[i]);
      Out[2 * i + 1] = static_cast<uint8_t>(Values[i] >> 8);
    }
  }
}

void TAudio::SetSampleVolume(float Volume) {
  std::lock_guard<std::recursive_mutex> Lock(CriticalSection);
  SampleVolume = RoundToInt32(static_cast<double>(Volume) * 32768.0);
}

void TAudio::SetMusicVolume(float Volume) {
  std::lock_guard<std::recursive_mutex> Lock(CriticalSection);
  MusicVolume = RoundToInt32(static_cast<double>(Volume) * 4096.0);
}

void TAudio::SetAutoGainControl(bool Enabled) {
  std::lock_guard<std::recursive_mutex> Lock(CriticalSection);
  AutoGainControl = AtomicFlag(Enabled);
}

void TAudio::SetResumed(bool Resumed_) {
  std::lock_guard<std::recursive_mutex> Lock(CriticalSection);
  AtomicExchange(Resumed, AtomicFlag(Resumed_));
}
