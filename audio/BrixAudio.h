#pragma once
// The software mixer: sums every sounding source (the voices of the sound
// samples, then the music tracks) into a 32-bit stereo buffer once per pass,
// brings the sum into 16-bit range (automatic gain control or a clamp),
// converts it to the output format and hands the pass to the audio device
// through a byte ring, all on its own mixing thread.
//
// Units: sound-effect volume 32,768 = 1.0, music volume 4,096 = 1.0, voice and
// track volumes and panning 65,536 = 1.0; automatic gain 256 = 1.0. Listener
// position and velocity in world units (per second), ListenerMatrix the
// listener's body transform (column-major, columns = its axes in world space).
// The samples (BrixAudioSample.h), the music (BrixAudioMusic.h) and the
// head-related data (BrixAudioHRTF.h) come with this header.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/BrixAudioHRTF.h"
#include "audio/BrixAudioMusic.h"
#include "audio/BrixAudioSample.h"
#include "framework/BrixRingBuffer.h"
#include "framework/BrixThread.h"
#include "math/VectorMath.h"

class TAudio;

// Runs the mixing passes ahead of the device and writes each finished pass
// into TAudio::RingBuffer; sleeps on WakeEvent while mixing is not allowed.
class TAudioThread : public TThread {
public:
  static constexpr size_t StackSize = 4u << 20;

  // Starts the thread at once.
  explicit TAudioThread(TAudio* Audio);
  // Stops the thread, wakes it if it waits, and joins it.
  ~TAudioThread() override;

  TAudio* const Audio;  // the owner
  // Set by the audio callback when it runs short of data and Waiting is set.
  TAutoResetEvent WakeEvent;
  // -1 while the thread waits on WakeEvent, else 0 (changed by AtomicExchange).
  std::atomic<int32_t> Waiting{0};

protected:
  void Execute() override;
};

class TAudio {
public:
  // Channels is 1 or 2 and Bits 8 or 16; other values fall back to the
  // nearest of those (1 channel below 2, 8 bits up to 8), and BufferFrames is
  // kept within 1 .. 1,048,576. Positioned voices use the head-related data
  // set when SampleRate is its rate (44,100 Hz), panning otherwise. The mixing
  // thread starts here.
  TAudio(int32_t SampleRate, int32_t Channels, int32_t Bits, int32_t BufferFrames);
  // Stops and frees the thread first, then the ring, the lists and the buffers.
  ~TAudio();
  TAudio(const TAudio&) = delete;
  TAudio& operator=(const TAudio&) = delete;

  // One mixing pass into OutputBuffer; called by the mixing thread only.
  void Mix();
  // The tail of a pass, on what the sources left in DryBuffer: automatic gain
  // control or clamping brings every value into 16-bit range; then
  // WriteOutput folds down to mono when Channels is 1 and converts the values
  // (which must be in 16-bit range) into OutputBuffer.
  void ApplyGain();
  void WriteOutput();

  // Sound-effect volume (1.0 is unity, larger amplifies; not clamped).
  void SetSampleVolume(float Volume);
  // Music volume (1.0 is unity, larger amplifies; not clamped).
  void SetMusicVolume(float Volume);
  // The blended head-related responses (Q30, IRSize taps each) and onset
  // delays (16.16 frames) of both ears for a direction in listener space:
  // elevation and azimuth in radians, azimuth 0 ahead and positive to the right.
  void GetHRTFCoefficients(float Elevation, float Azimuth, int32_t* IRLeft, int32_t* IRRight, int32_t& DelayLeft,
                           int32_t& DelayRight) const;
  // AutoGain keeps its value while the control is off.
  void SetAutoGainControl(bool Enabled);
  // False lets the current pass finish and then idles the thread; true allows
  // mixing again once the audio callback wakes the thread.
  void SetResumed(bool Resumed);

  std::unique_ptr<TAudioSoundSamples> SoundSamples;
  std::unique_ptr<TAudioSoundOGGs> SoundOGGs;

  // How positioned voices are rendered: 1 panning with interaural delay and
  // head-shadow low-pass, 2 head-related filtering. Written by the game from
  // inside OnMix.
  int32_t SpatialMode = 1;
  int32_t HRTFAvailable = 0;  // 0 / -1: SampleRate is the data set's rate
  const TAudioHRTFData* HRTF = &AudioHRTFData;

  // The sounding voices in the order they were started (a restarted voice
  // keeps its place), linked through the voices.
  TAudioSoundSampleVoice* FirstVoice = nullptr;
  TAudioSoundSampleVoice* LastVoice = nullptr;

  // Output format and the counts derived from it.
  int32_t SampleRate = 0;
  int32_t Channels = 0;
  int32_t Bits = 0;
  int32_t BufferFrames = 0;
  int32_t BufferValues = 0;    // BufferFrames * 2: values in DryBuffer
  int32_t OutputValues = 0;    // BufferFrames * Channels: values of one pass
  int32_t DryBufferBytes = 0;  // BufferFrames * 8
  int32_t OutputBytes = 0;     // BufferFrames * Channels * Bits / 8

  // Positional constants: cos(2 pi 3,300 Hz / SampleRate) in [0, 1], the
  // reference of the head-shadow low-pass; the largest interaural delay in
  // frames (0.175 units at 343.3 units per second); the delay lines' size (a
  // power of two of at least 32 frames) and index mask.
  float HeadShadowReference = 0.0f;
  float MaxInterauralDelay = 0.0f;
  int32_t DelayLineSize = 32;
  int32_t DelayLineMask = 31;

  // Interleaved left/right 32-bit sums of one pass.
  std::unique_ptr<int32_t[]> DryBuffer;
  std::unique_ptr<uint8_t[]> OutputBuffer;

  // The state below is guarded by CriticalSection.
  int32_t SampleVolume = 32768;  // 32,768 = 1.0
  int32_t MusicVolume = 4096;    // 4,096 = 1.0
  int32_t RampFrames = 0;        // length of every volume, rate and filter ramp
  int32_t ShortRampFrames = 0;   // step length inside a rate ramp
  int32_t AutoGainControl = -1;  // 0 / -1
  int32_t AutoGain = 256;        // 256 = 1.0, never above
  int32_t AutoGainCounter = 0;   // unclipped frames since the last change
  int32_t AutoGainPeriod = 1;    // unclipped frames per 1/256 of recovery (25 ms)

  // Held by the mixing thread for a whole pass, OnMix included.
  std::recursive_mutex CriticalSection;

  // Catmull-Rom weights for the samples before, at, after and two after a
  // position whose fraction is row / 4,096, scaled by 4,096.
  std::vector<std::array<int32_t, 4>> CubicTable;
  // sin(k / 65,536 * pi / 2) * 32,768 for k = 0 .. 65,536: the equal-power pan law.
  std::vector<int32_t> SineTable;

  // The listener, written by the game from inside OnMix.
  TVector3 ListenerPosition{0.0f, 0.0f, 0.0f};
  TVector3 ListenerVelocity{0.0f, 0.0f, 0.0f};
  TMatrix4x4 ListenerMatrix = Matrix4x4Identity;

  // Called at the start of every pass, on the mixing thread, under
  // CriticalSection; assign it under CriticalSection, since the thread runs.
  std::function<void()> OnMix;

  // Two passes of output; the mixing thread writes, the audio callback reads.
  std::unique_ptr<TRingBuffer> RingBuffer;
  std::unique_ptr<TAudioThread> Thread;

  // Mixing allowed (0 / -1); written under CriticalSection, read without it.
  // Both become -1 only once the thread runs, so its first test normally fails.
  std::atomic<int32_t> Active{0};
  std::atomic<int32_t> Resumed{0};
};
