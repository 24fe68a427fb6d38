#pragma once
// Streamed music: each track keeps its Ogg Vorbis file compressed in memory
// and decodes it while it plays, 4,096 frames at a time, through a resampler
// to the mixer's rate (a plain copy at equal rates, a windowed sinc when it
// plays a faster-rate file at its own speed, cubic interpolation otherwise)
// and a linearly panned gain that glides on SetVolume.
//
// Fixed point: track volume and panning 65,536 = 1.0; gains 4,096 = 1.0, held
// multiplied by 4,096 (so 1.0 is 2^24); phase and steps 32.32 frames. Play,
// Stop, SetVolume and IsPlaying run inside TAudio::OnMix; Load and the
// destructor take the mixer lock.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/BrixStream.h"
#include "framework/BrixStringHashMap.h"

class TAudio;
class TAudioSoundOGGs;
class TAudioOggDecoder;

class TAudioSoundOGG {
public:
  // Blocks of the decoder and the resampler, in frames.
  static constexpr int32_t BlockFrames = 4096;
  // Streams with more channels are refused at load: they do not fit the
  // decode buffer.
  static constexpr int32_t MaxChannels = 16;

  // Takes over the decoder (and the file copy it reads from).
  TAudioSoundOGG(TAudio* Audio, TAudioSoundOGGs* Owner, std::unique_ptr<TAudioOggDecoder> Decoder);
  // Under the mixer lock: leaves the owner's list and name index.
  ~TAudioSoundOGG();
  TAudioSoundOGG(const TAudioSoundOGG&) = delete;
  TAudioSoundOGG& operator=(const TAudioSoundOGG&) = delete;

  // Restarts from the beginning; a running output fades out through the
  // start de-click. Rate 1.0 is the file's own speed (its sign is ignored).
  // A track whose decoder cannot go back to the beginning stays stopped.
  void Play(float Volume, float Panning, float Rate, bool Loop);
  void Stop();
  // The next pass glides to the new volume over TAudio::RampFrames frames.
  void SetVolume(float Volume);
  bool IsPlaying() const { return Playing != 0; }

  // Adds TAudio::BufferFrames frames into Buffer with MusicVolume (4,096 = 1.0).
  void Mix(int32_t* Buffer, int32_t MusicVolume);

  // The resampler path the current Step takes.
  enum class TResamplePath { Copy, Sinc, Cubic };
  TResamplePath ResamplePath() const;

  TAudio* const Audio;
  TAudioSoundOGGs* Owner;
  std::string Name;

  int32_t Playing = 0;
  int32_t Loop = 0;
  int32_t Volume = 0;
  int32_t TargetLeft = -1, TargetRight = -1;
  int32_t CurrentLeft = 0, CurrentRight = 0;
  int32_t IncrementLeft = 0, IncrementRight = 0;
  int32_t Panning = 0;
  int32_t VolumeRampRemaining = 0;
  int32_t DeclickStartLeft = 0, DeclickStartRight = 0;

  std::vector<int32_t> History;  // BlockFrames stereo frames, a ring
  int32_t HistoryWrite = 0;
  int64_t Phase = 0;
  int64_t Step = 0;
  int64_t RateRatio = 0;
  std::vector<int32_t> OutputFrames;  // BlockFrames stereo frames
  int32_t OutputPos = 0, OutputCount = 0;
  std::vector<int32_t> DecodedFrames;  // BlockFrames stereo frames
  int32_t DecodedPos = 0, DecodedCount = 0;
  // The stream ran out (not looped): the block being heard is the last one.
  int32_t EndOfStream = 0;

  std::vector<int16_t> DecodeBuffer;  // BlockFrames x MaxChannels samples
  int32_t ChannelCount = 0;
  int32_t SampleRate = 0;
  int32_t DeclickEndLeft = 0, DeclickEndRight = 0;
  std::vector<int32_t> SincTable;  // 4,096 phases x 8 taps, Q15

  std::unique_ptr<TAudioOggDecoder> Decoder;

private:
  void ComputeTargets(int32_t MusicVolume, int32_t& Left, int32_t& Right) const;
  void Resample();
  void Decode();
  void PushHistory();
};

// The mixer's music tracks in load order and their name cache. Tracks carry
// no reference count: whoever loaded one frees it; the list frees the rest.
class TAudioSoundOGGs {
public:
  explicit TAudioSoundOGGs(TAudio* Audio);
  ~TAudioSoundOGGs();
  TAudioSoundOGGs(const TAudioSoundOGGs&) = delete;
  TAudioSoundOGGs& operator=(const TAudioSoundOGGs&) = delete;

  // The cached track of that name, or a new one; nullptr for a missing or
  // unreadable stream, one that is not Ogg Vorbis, or one of more than 16
  // channels. The stream is freed on every path. Takes the mixer lock.
  TAudioSoundOGG* Load(const std::string& Name, std::unique_ptr<TStream> Stream);

  int32_t Count() const { return static_cast<int32_t>(Items.size()); }
  // The track, nullptr for an index outside the list.
  TAudioSoundOGG* Get(int32_t Index) const {
    return Index >= 0 && Index < Count() ? Items[static_cast<size_t>(Index)] : nullptr;
  }

  TAudio* const Audio;
  TStringHashMap NameIndex;
  std::vector<TAudioSoundOGG*> Items;
};
