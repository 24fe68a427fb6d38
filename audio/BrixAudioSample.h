#pragma once
// Sound effects: samples decoded whole at load time into stereo 32-bit frames
// of 16-bit range, each with a fixed set of voices created at load time.
// Playing takes a free voice or steals one; sounding voices sit in the
// mixer's voice chain and mix themselves pass by pass with linear
// interpolation, gain and rate ramps, loops and de-click tails. Positioned
// voices (BrixAudioPositional.cpp) use the same machinery with other kernels.
//
// Fixed point: voice volume and panning 65,536 = 1.0; gains 32,768 = 1.0 and
// held multiplied by 32,768 while they ramp; positions and steps 32.32 frames
// (CurrentStep carries 16 further fraction bits); de-click tails 4,096 = one
// output unit. Everything here runs under the mixer lock (see TAudio).
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/BrixStream.h"
#include "framework/BrixStringHashMap.h"
#include "math/VectorMath.h"

class TAudio;
class TAudioSoundSample;
class TAudioSoundSamples;

// Loop modes of a sample's loop and sustain loop.
enum : int32_t { almNone = 0, almForward = 1, almPingPong = 2, almBackward = 3 };

// The longest sample the mixer keeps: 2^24 frames (6 minutes at 44,100 Hz,
// a 128 MiB frame store). Longer sounds are refused at load.
constexpr int64_t MaxSampleFrames = int64_t(1) << 24;
// Guard frames before frame 0 and after the last frame of every store.
constexpr int32_t SampleGuardFrames = 1024;

class TAudioSoundSampleVoice {
public:
  TAudioSoundSampleVoice(TAudio* Audio, TAudioSoundSample* Sample, int32_t Index);
  // Leaves the mixer's chain first when it is in it.
  ~TAudioSoundSampleVoice();
  TAudioSoundSampleVoice(const TAudioSoundSampleVoice&) = delete;
  TAudioSoundSampleVoice& operator=(const TAudioSoundSampleVoice&) = delete;

  // Appends the voice to the mixer's chain unless it is already in it.
  void Link();
  void Unlink();
  // (Re)starts playback from frame 0; a running output fades out through the
  // start de-click.
  void Start(float Volume, float Panning, float Rate);
  // Adds TAudio::BufferFrames frames into Buffer (stereo, interleaved).
  void Mix(int32_t* Buffer, int32_t SampleVolume);
  // Brings Position into the current loop and returns how many frames (at
  // most Requested) can be mixed before the next loop or end event; 0 ends
  // the voice.
  int32_t FramesToNextEvent(int32_t Requested);
  // Step = sample rate * (rate * Doppler * 2^32) / mixer rate, saturated.
  void UpdateStep();

  // Positional audio (BrixAudioPositional.cpp).
  void Update3D();
  void Reset3D();
  void Update3DRamps();
  // Source: the frames the kernel reads (frame i at Source + 2 * i).
  void Mix3DChunk(int32_t* Buffer, int32_t Frames, const int32_t* Source);
  void Advance3DSilent(int32_t Frames);

  TAudioSoundSampleVoice* Previous = nullptr;
  TAudioSoundSampleVoice* Next = nullptr;
  TAudioSoundSampleVoice* NextFree = nullptr;
  int32_t Linked = 0;

  TAudio* const Audio;
  TAudioSoundSample* const Sample;
  const int32_t Index;

  int32_t Active = 0;
  int32_t Backwards = 0;
  int32_t Volume = 0;   // [-1, 1] * 65,536
  int32_t Panning = 0;  // [-1, 1] * 65,536
  int64_t Age = 0;      // frames mixed since the last start
  int64_t Position = 0; // 32.32 frames

  int64_t Step = 0;          // 32.32 target advance per output frame
  int64_t LastStep = 0;      // target of the running rate ramp
  int64_t CurrentStep = 0;   // Step * 65,536 once settled
  int64_t StepIncrement = 0; // CurrentStep change per frame of ramp
  int32_t StepRampRemaining = 0;
  int32_t StepSubChunk = 0;
  int64_t StepNow = 0;  // signed 32.32 step of the chunk being mixed

  int32_t RampFrames = 0;

  int32_t Gain3DLeft = 32768;
  int32_t Gain3DRight = 32768;
  int32_t TargetLeft = 0, TargetRight = 0;
  int32_t LastTargetLeft = 0, LastTargetRight = 0;
  int32_t CurrentLeft = 0, CurrentRight = 0;
  int32_t IncrementLeft = 0, IncrementRight = 0;
  int32_t GainRampRemaining = 0;

  // ---- 3D state (BrixAudioPositional.cpp)
  int32_t Positioned = 0;
  TVector3 Position3D{0, 0, 0};
  TVector3 Velocity3D{0, 0, 0};
  float LastDistanceGain = 0.0f;
  TVector3 LastDirection{0, 0, 0};
  bool Significant3DChange = false;
  // Interaural delays, 16.16 frames.
  int32_t DelayLeft = 0, DelayRight = 0;
  int32_t LastDelayLeft = 0, LastDelayRight = 0;
  int32_t CurrentDelayLeft = 0, CurrentDelayRight = 0;
  int32_t DelayIncrementLeft = 0, DelayIncrementRight = 0;
  int32_t DelayRampRemaining = 0;
  int32_t DelayWriteLeft = 0, DelayWriteRight = 0;
  std::vector<int32_t> DelayLineLeft, DelayLineRight;
  // One-pole low-pass coefficients, 2^30 = 1.0 (0 = no filtering).
  int32_t LowPassLeft = 0, LowPassRight = 0;
  int32_t LastLowPassLeft = 0, LastLowPassRight = 0;
  int32_t CurrentLowPassLeft = 0, CurrentLowPassRight = 0;
  int32_t LowPassIncrementLeft = 0, LowPassIncrementRight = 0;
  int32_t LowPassStateLeft[2] = {0, 0}, LowPassStateRight[2] = {0, 0};
  int32_t LowPassRampRemaining = 0;
  // Head-related responses, 2^30 = 1.0.
  static constexpr int32_t MaxIRSize = 32;
  int32_t IRTargetLeft[MaxIRSize] = {}, IRTargetRight[MaxIRSize] = {};
  int32_t IRCurrentLeft[MaxIRSize] = {}, IRCurrentRight[MaxIRSize] = {};
  int32_t IRIncrementLeft[MaxIRSize] = {}, IRIncrementRight[MaxIRSize] = {};
  // The convolution ring of 32 slots, each held as two halves (slot s in
  // s and s + 32) so that every input adds its 32 weighted copies in one
  // straight run from its position on; a slot's value is the sum of both.
  int32_t IRAccumulatorLeft[2 * MaxIRSize] = {}, IRAccumulatorRight[2 * MaxIRSize] = {};
  int32_t IRPosition = 0;
  int32_t IRRampRemaining = 0;
  int32_t IRSize = MaxIRSize;
  int32_t IRMask = MaxIRSize - 1;

  int32_t DeclickStartLeft = 0, DeclickStartRight = 0;
  int32_t DeclickEndLeft = 0, DeclickEndRight = 0;

  float Rate = 1.0f;
  float Doppler = 1.0f;

  // The caller's voice number, written by interlocked exchange (-1 once the
  // voice is no longer theirs).
  std::atomic<int32_t>* Handle = nullptr;

private:
  // Runs the chunk's kernel (positioned, ramped or plain) over its frames;
  // those on a forward or backward loop's last frame read the loop's seam.
  void MixChunk(int32_t* Buffer, int32_t Frames, bool Spatial);
  void MixKernel(int32_t* Buffer, int32_t Frames, bool Spatial, const int32_t* Source);
  void MixPlain(int32_t* Buffer, int32_t Frames, const int32_t* Source);
  void MixRamped(int32_t* Buffer, int32_t Frames, const int32_t* Source);
  void ReleaseHandle();
};

class TAudioSoundSample {
public:
  TAudioSoundSample(TAudio* Audio, TAudioSoundSamples* Owner);
  // Leaves the owner's list and name index, frees every voice (unlinking the
  // sounding ones) and the frame store. Takes the mixer lock when there is a
  // mixer.
  ~TAudioSoundSample();
  TAudioSoundSample(const TAudioSoundSample&) = delete;
  TAudioSoundSample& operator=(const TAudioSoundSample&) = delete;

  void AddRef() { ++RefCount; }
  // Under the mixer lock: one user fewer; the last one frees the sample.
  void Release();
  // Frees all voices and creates Count new ones on the free list.
  void SetPolyphony(int32_t Count);
  // From OnMix: a free voice, else the first one that only fades, else the
  // oldest (the quietest of equal age, the later index of a full tie) is
  // started. Returns the voice index, or -1 without voices.
  int32_t Play(float Volume, float Panning, float Rate, std::atomic<int32_t>* Handle = nullptr);
  // For a valid index: the voice's rate (ramped by the next pass); returns
  // the index either way.
  int32_t SetRate(int32_t VoiceIndex, float Rate);
  // For a valid index: the voice's world position and velocity for the 3D
  // update; returns the index either way.
  int32_t SetPosition(int32_t VoiceIndex, bool Positioned, const TVector3& Position, const TVector3& Velocity);
  bool IsPlaying() const;

  // Allocates a zeroed store of FrameCount + 2,048 frames; false when the
  // count is negative or above MaxSampleFrames.
  bool AllocateFrames(int64_t FrameCount);
  // Repeats the first and last frame into the guard frames and copies the
  // start of each forward or backward loop after its end, where that lands
  // in the guard frames (real frames are never replaced).
  void AddGuardFrames();
  // Limits loop ends to Length and drops loops that are then empty.
  void SanitizeLoops();

  TAudio* const Audio;
  TAudioSoundSamples* Owner;
  std::string Name;

  std::vector<int32_t> Store;  // (Length + 2,048) frames, left and right
  int32_t* Data = nullptr;     // frame 0, SampleGuardFrames frames into Store
  int32_t Length = 0;
  int32_t SampleRate = 0;
  int32_t LoopMode = almNone, LoopStart = 0, LoopEnd = 0;
  int32_t SustainLoopMode = almNone, SustainLoopStart = 0, SustainLoopEnd = 0;

  std::vector<std::unique_ptr<TAudioSoundSampleVoice>> Voices;
  int32_t RefCount = 0;
  int32_t Polyphony = 0;
  TAudioSoundSampleVoice* FreeVoices = nullptr;
};

// The mixer's samples in load order and their name cache. Owns the samples:
// a sample frees itself at its last Release, and the list frees the rest.
class TAudioSoundSamples {
public:
  explicit TAudioSoundSamples(TAudio* Audio);
  ~TAudioSoundSamples();
  TAudioSoundSamples(const TAudioSoundSamples&) = delete;
  TAudioSoundSamples& operator=(const TAudioSoundSamples&) = delete;

  // The cached or newly decoded sample (Ogg Vorbis or RIFF WAVE), counted
  // once more in its RefCount; nullptr for a missing, short, unknown or
  // broken stream. LoopMode 0 plays once, 1 as the file says, anything else
  // loops (the whole sample when the file has no loop). The stream is freed
  // on every path. Takes the mixer lock.
  TAudioSoundSample* Load(const std::string& Name, std::unique_ptr<TStream> Stream, int32_t Polyphony,
                          int32_t LoopMode);

  int32_t Count() const { return static_cast<int32_t>(Items.size()); }
  TAudioSoundSample* Get(int32_t Index) const {
    return Index >= 0 && Index < Count() ? Items[static_cast<size_t>(Index)] : nullptr;
  }

  // Decoders: fill the sample's frames, length, rate and loops from a whole
  // file, or answer false. Neither needs a mixer.
  static bool LoadWAV(TStream& Stream, TAudioSoundSample& Sample);
  static bool LoadOGG(TStream& Stream, TAudioSoundSample& Sample);

  TAudio* const Audio;
  TStringHashMap NameIndex;
  std::vector<TAudioSoundSample*> Items;
};
