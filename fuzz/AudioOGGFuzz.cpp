// Fuzzes the Ogg Vorbis entry of the samples and of the music tracks with the
// same input: the stated length is bounded, the decoded frames are in 16-bit
// range, and a track playing the file at its own rate (the copy path, centred
// at half gain) agrees frame by frame with the whole-sample decode of it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/AudioFuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TAudio& Audio = FuzzMixer();
  std::lock_guard<std::recursive_mutex> Lock(Audio.CriticalSection);
  const std::vector<uint8_t> File(Data, Data + Size);

  TAudioSoundSample* Sample = Audio.SoundSamples->Load("f", std::make_unique<TMemoryStream>(File), 1, 0);
  TAudioSoundOGG* Track = Audio.SoundOGGs->Load("f", std::make_unique<TMemoryStream>(File));
  if (Sample) {
    FUZZ_CHECK(Sample->Length > 0 && Sample->Length <= MaxSampleFrames);
    for (int32_t i = 0; i < 2 * Sample->Length; ++i) FUZZ_CHECK(Sample->Data[i] >= -32768 && Sample->Data[i] <= 32767);
  }
  if (Track) {
    FUZZ_CHECK(Track->ChannelCount >= 1 && Track->ChannelCount <= TAudioSoundOGG::MaxChannels);
    Track->Play(1.0f, 0.0f, 1.0f, (Size & 1) != 0);
    const bool Comparable = Sample && Track->SampleRate == Audio.SampleRate && !Track->Loop;
    std::vector<int32_t> Buffer(static_cast<size_t>(2 * Audio.BufferFrames));
    for (int32_t Pass = 0; Pass < 4; ++Pass) {
      std::fill(Buffer.begin(), Buffer.end(), 0);
      Track->Mix(Buffer.data(), Audio.MusicVolume);
      for (int32_t i = 0; Comparable && i < Audio.BufferFrames; ++i) {
        const int64_t Frame = int64_t(Pass) * Audio.BufferFrames + i;
        if (Frame >= Sample->Length) break;
        for (int32_t c = 0; c < 2; ++c) FUZZ_CHECK(Buffer[size_t(2 * i + c)] == (Sample->Data[2 * Frame + c] * 2048) >> 12);
      }
    }
    if (!Comparable && Track->SampleRate != Audio.SampleRate) {
      Track->Play(0.5f, -0.5f, 0.37f, true);
      Audio.Mix();
    }
    delete Track;
  }
  if (Sample) Sample->Release();
  return 0;
}
