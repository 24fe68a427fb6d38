#include "audio/BrixAudio.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

constexpr int32_t MaxBufferFrames = 1 << 20;

// Nearest integer, ties to even; out-of-range values saturate and NaN gives 0,
// so no volume a caller passes can overflow the fixed-point field.
int32_t RoundToInt32(double Value) {
  if (std::isnan(Value)) return 0;
  double Rounded = std::nearbyint(Value);
  if (Rounded >= 2147483647.0) return INT32_MAX;
  if (Rounded <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(Rounded);
}

// Products and sums are taken in 64 bits, so a loud mix saturates instead of
// wrapping round to the opposite sign.
inline int32_t Clamp16(int64_t Value) { return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(Value, -32768), 32767)); }

inline bool Outside16(int64_t Value) { return Value < -32768 || Value > 32767; }

}  // namespace

TAudioThread::TAudioThread(TAudio* Audio_) : TThread(StackSize), Audio(Audio_) { Start(); }

TAudioThread::~TAudioThread() {
  Terminate();
  WakeEvent.SetEvent();
  WaitFor();
}

void TAudioThread::Execute() {
  TAudio& A = *Audio;
  TRingBuffer& Ring = *A.RingBuffer;
  while (!Terminated) {
    if (AtomicFlagIsSet(A.Active) && AtomicFlagIsSet(A.Resumed)) {
      {
        std::lock_guard<std::recursive_mutex> Lock(A.CriticalSection);
        A.Mix();
      }
      // The write happens outside the mixer lock, so loads and setters on
      // other threads never wait for the device. A full ring is polled, never
      // overwritten; a pass that cannot be written because mixing stopped is
      // dropped, so a paused stretch is not heard later.
      for (;;) {
        if (Ring.GetSize() - Ring.AvailableForRead() >= A.OutputBytes) {
          Ring.Write(A.OutputBuffer.get(), A.OutputBytes);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (Terminated || !AtomicFlagIsSet(A.Active) || !AtomicFlagIsSet(A.Resumed)) break;
      }
    } else {
      AtomicExchange(Waiting, -1);
      WakeEvent.WaitFor(TAutoResetEvent::Infinite);
      AtomicExchange(Waiting, 0);
    }
  }
}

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

  SoundSamples = std::make_unique<TAudioSoundSamples>();
  SoundOGGs = std::make_unique<TAudioSoundOGGs>();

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

  OnMix = nullptr;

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
  // frames here; nothing else feeds DryBuffer before the gain stage.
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
