// Fuzzes the WAVE reader and the voices that play what it reads:
// - the input as a file: when it loads, its frames are in 16-bit range and its
//   loops inside the sample, and voices at odd rates (one of them positioned)
//   mix it for a few passes, so a loop or guard-frame fault reads out of
//   bounds under AddressSanitizer;
// - the input as 16-bit PCM: written as a WAVE file, it reads back exactly.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/AudioFuzzSupport.h"

namespace {

void Put32(std::vector<uint8_t>& Out, uint32_t v) {
  for (int i = 0; i < 4; ++i) Out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::vector<uint8_t> WaveOf(const uint8_t* Pcm, size_t Bytes, uint16_t Channels) {
  std::vector<uint8_t> F = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
  Put32(F, 16);
  Put32(F, 1u | (uint32_t(Channels) << 16));
  Put32(F, 22050);
  Put32(F, 22050u * 2 * Channels);
  Put32(F, uint32_t(2 * Channels) | (16u << 16));
  F.insert(F.end(), {'d', 'a', 't', 'a'});
  Put32(F, static_cast<uint32_t>(Bytes));
  F.insert(F.end(), Pcm, Pcm + Bytes);
  return F;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TAudio& Audio = FuzzMixer();
  std::lock_guard<std::recursive_mutex> Lock(Audio.CriticalSection);

  const int32_t LoopMode = static_cast<int32_t>(Size % 3);
  TAudioSoundSample* Sample =
      Audio.SoundSamples->Load("f", std::make_unique<TMemoryStream>(std::vector<uint8_t>(Data, Data + Size)), 3, LoopMode);
  if (Sample) {
    FUZZ_CHECK(Sample->Length >= 0 && Sample->SampleRate > 0);
    for (int32_t i = 0; i < 2 * Sample->Length; ++i) FUZZ_CHECK(Sample->Data[i] >= -32768 && Sample->Data[i] <= 32767);
    for (auto [Mode, Start, End] : {std::tuple{Sample->LoopMode, Sample->LoopStart, Sample->LoopEnd},
                                    std::tuple{Sample->SustainLoopMode, Sample->SustainLoopStart, Sample->SustainLoopEnd}})
      FUZZ_CHECK(Mode == almNone || (Mode <= almBackward && 0 <= Start && Start < End && End <= Sample->Length));
    const float Rate = 0.05f + static_cast<float>(Size % 97) / 11.0f;
    Sample->Play(1.0f, 0.0f, Rate);
    const int32_t Positioned = Sample->Play(0.7f, 0.3f, 1.0f / Rate);
    Sample->SetPosition(Positioned, true, TVector3{30, 0, -40}, TVector3{-200, 0, 90});
    Audio.SpatialMode = 1 + static_cast<int32_t>(Size % 2);
    for (int Pass = 0; Pass < 3; ++Pass) Audio.Mix();
    Sample->Release();
  }

  // Round trip of plain 16-bit PCM.
  const uint16_t Channels = (Size & 1) ? 1 : 2;
  const size_t Bytes = Size - Size % (2 * Channels);
  const std::vector<uint8_t> File = WaveOf(Data, Bytes, Channels);
  TMemoryStream Stream(File);
  TAudioSoundSample Decoded(nullptr, nullptr);
  FUZZ_CHECK(TAudioSoundSamples::LoadWAV(Stream, Decoded));
  FUZZ_CHECK(size_t(Decoded.Length) == Bytes / (2 * Channels));
  for (int32_t i = 0; i < Decoded.Length; ++i)
    for (int32_t c = 0; c < 2; ++c) {
      const size_t At = 2 * (size_t(i) * Channels + (Channels == 2 ? c : 0));
      FUZZ_CHECK(Decoded.Data[2 * i + c] == static_cast<int16_t>(Data[At] | (Data[At + 1] << 8)));
    }
  return 0;
}
