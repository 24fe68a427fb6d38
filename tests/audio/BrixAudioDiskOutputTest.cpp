// The whole output path as the game runs it: the mixing thread, the ring and
// the back end's audio callback on SDL's "disk" driver, which writes every
// request to a file. A sample played from the per-pass hook must arrive as
// exactly the PCM that the same mixer computes pass by pass.
#include <SDL.h>

#include <algorithm>

#include "framework/BrixBackendSDL.h"
#include "tests/audio/AudioTestSupport.h"

namespace {

using namespace AudioTest;

// The hook of both mixers: starts the sample on the third pass.
struct THook {
  TAudioSoundSample* Sample = nullptr;
  std::atomic<int32_t> Passes{0};
  void operator()() {
    if (++Passes == 3) Sample->Play(0.8f, 0.25f, 0.9f);
  }
};

TEST(AudioDiskOutput, ThePlayedSampleReachesTheDeviceBitForBit) {
  const std::vector<uint8_t> File = Wave16(Sine(6000, 37, 30000), 1, 32000);
  constexpr int32_t CountedPasses = 14;

  // Reference: the same format and settings as the back end (automatic gain
  // on), passes run here.
  std::vector<uint8_t> Want;
  {
    TTestMixer M;
    M.Audio.SetAutoGainControl(true);
    THook Hook;
    Hook.Sample = M.Load(File, 2, 0);
    ASSERT_NE(nullptr, Hook.Sample);
    M.Audio.OnMix = [&Hook] { Hook(); };
    for (int32_t i = 0; i < CountedPasses; ++i) {
      M.Audio.Mix();
      Want.insert(Want.end(), M.Audio.OutputBuffer.get(), M.Audio.OutputBuffer.get() + M.Audio.OutputBytes);
    }
  }
  const auto FirstSound = std::find_if(Want.begin(), Want.end(), [](uint8_t b) { return b != 0; });
  ASSERT_NE(Want.end(), FirstSound);
  // The sine starts at 0, so its first frames may be silent too.
  ASSERT_GE(FirstSound - Want.begin(), 2 * 4096) << "the sample starts with the third pass";
  ASSERT_LT(FirstSound - Want.begin(), 2 * 4096 + 16);

  TTestTempDir Dir;
  const std::string Output = (Dir.Path() / "audio.raw").string();
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", Output.c_str(), 1);
  ASSERT_EQ(0, SDL_Init(SDL_INIT_AUDIO)) << SDL_GetError();
  {
    TAudio Mixer(44100, 2, 16, 1024);
    Mixer.SetAutoGainControl(true);
    THook Hook;
    Hook.Sample = Mixer.SoundSamples->Load("sound", Bytes(File), 2, 0);
    ASSERT_NE(nullptr, Hook.Sample);
    {
      std::lock_guard<std::recursive_mutex> Guard(Mixer.CriticalSection);
      // The thread may have run passes before the hook: start counting anew.
      AtomicExchange(Mixer.Active, 0);
    }
    while (Mixer.Thread->Waiting.load() != -1) SDL_Delay(1);
    std::vector<uint8_t> Drain(static_cast<size_t>(Mixer.RingBuffer->GetSize()));
    Mixer.RingBuffer->Read(Drain.data(), Mixer.RingBuffer->GetSize());
    {
      std::lock_guard<std::recursive_mutex> Guard(Mixer.CriticalSection);
      Mixer.OnMix = [&Hook] { Hook(); };
      AtomicExchange(Mixer.Active, -1);
    }
    // The device as the back end opens it: one request is one pass.
    SDL_AudioSpec Spec;
    SDL_zero(Spec);
    Spec.freq = 44100;
    Spec.format = AUDIO_S16LSB;
    Spec.channels = 2;
    Spec.samples = 1024;
    Spec.callback = SDLAudioCallback;
    Spec.userdata = &Mixer;
    ASSERT_EQ(0, SDL_OpenAudio(&Spec, nullptr)) << SDL_GetError();
    SDL_PauseAudio(0);
    for (int i = 0; i < 20000 && Hook.Passes < CountedPasses + 3; ++i) SDL_Delay(1);
    SDL_CloseAudio();
    std::lock_guard<std::recursive_mutex> Guard(Mixer.CriticalSection);
    AtomicExchange(Mixer.Active, 0);
  }
  SDL_QuitSubSystem(SDL_INIT_AUDIO);

  const std::vector<uint8_t> Written = ReadTestFile(Output);
  const auto Heard = std::find_if(Written.begin(), Written.end(), [](uint8_t b) { return b != 0; });
  ASSERT_NE(Written.end(), Heard) << "nothing was heard";
  const std::vector<uint8_t> WantSound(FirstSound, Want.end());
  ASSERT_GE(Written.end() - Heard, static_cast<std::ptrdiff_t>(WantSound.size()));
  EXPECT_TRUE(std::equal(WantSound.begin(), WantSound.end(), Heard)) << "the device got other PCM";
  // Everything before the sound was silence, in whole passes.
  EXPECT_EQ(0, (Heard - Written.begin()) % 4);
}

}  // namespace
