// The whole output path as the game runs it: the mixing thread, the ring and
// the back end's audio callback on SDL's "disk" driver, which writes every
// request to a file. A sample played from the per-pass hook must arrive as
// exactly the PCM that the same mixer computes pass by pass, and a sound of
// the game's own as its file's frames at the gain it was played with.
#include <SDL.h>

#include <algorithm>

#include "framework/BrixBackendSDL.h"
#include "tests/audio/AudioTestSupport.h"
#include "tests/audio/SoundFileProbe.h"

namespace {

using namespace AudioTest;

// A sound and how the hook plays it on the third pass.
struct TPlayback {
  std::vector<uint8_t> File;
  int32_t Polyphony, LoopMode;
  float Volume, Panning, Rate;
  int32_t CountedPasses;  // passes compared, from the first
};

// The hook of both mixers: starts the sample on the third pass.
struct THook {
  const TPlayback* Playback = nullptr;
  TAudioSoundSample* Sample = nullptr;
  std::atomic<int32_t> Passes{0};
  void operator()() {
    if (++Passes == 3) Sample->Play(Playback->Volume, Playback->Panning, Playback->Rate);
  }
};

// Mixed: the passes of a mixer in the back end's format and settings
// (automatic gain on), run here one after the other. Written: what the disk
// driver wrote while the same mixer ran on its own thread behind the
// device's callback, from the first sound on. The sound must start with the
// third pass.
void MixAndCapture(const TPlayback& Playback, std::vector<uint8_t>& Mixed, std::vector<uint8_t>& Written) {
  std::vector<uint8_t> Want;
  {
    TTestMixer M;
    M.Audio.SetAutoGainControl(true);
    THook Hook;
    Hook.Playback = &Playback;
    Hook.Sample = M.Load(Playback.File, Playback.Polyphony, Playback.LoopMode);
    ASSERT_NE(nullptr, Hook.Sample);
    M.Audio.OnMix = [&Hook] { Hook(); };
    for (int32_t i = 0; i < Playback.CountedPasses; ++i) {
      M.Audio.Mix();
      Want.insert(Want.end(), M.Audio.OutputBuffer.get(), M.Audio.OutputBuffer.get() + M.Audio.OutputBytes);
    }
  }
  const auto FirstSound = std::find_if(Want.begin(), Want.end(), [](uint8_t b) { return b != 0; });
  ASSERT_NE(Want.end(), FirstSound);
  // A sound may start with silent frames, but not with whole passes of them.
  ASSERT_GE(FirstSound - Want.begin(), 2 * 4096) << "the sample starts with the third pass";
  ASSERT_LT(FirstSound - Want.begin(), 3 * 4096);
  Mixed.assign(FirstSound, Want.end());

  TTestTempDir Dir;
  const std::string Output = (Dir.Path() / "audio.raw").string();
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", Output.c_str(), 1);
  ASSERT_EQ(0, SDL_Init(SDL_INIT_AUDIO)) << SDL_GetError();
  {
    TAudio Mixer(44100, 2, 16, 1024);
    Mixer.SetAutoGainControl(true);
    THook Hook;
    Hook.Playback = &Playback;
    Hook.Sample = Mixer.SoundSamples->Load("sound", Bytes(Playback.File), Playback.Polyphony, Playback.LoopMode);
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
    for (int i = 0; i < 60000 && Hook.Passes < Playback.CountedPasses + 3; ++i) SDL_Delay(1);
    SDL_CloseAudio();
    std::lock_guard<std::recursive_mutex> Guard(Mixer.CriticalSection);
    AtomicExchange(Mixer.Active, 0);
  }
  SDL_QuitSubSystem(SDL_INIT_AUDIO);

  const std::vector<uint8_t> All = ReadTestFile(Output);
  const auto Heard = std::find_if(All.begin(), All.end(), [](uint8_t b) { return b != 0; });
  ASSERT_NE(All.end(), Heard) << "nothing was heard";
  // Everything before the sound was silence, in whole frames.
  EXPECT_EQ(0, (Heard - All.begin()) % 4);
  Written.assign(Heard, All.end());
}

TEST(AudioDiskOutput, ThePlayedSampleReachesTheDeviceBitForBit) {
  const TPlayback Playback{Wave16(Sine(6000, 37, 30000), 1, 32000), 2, 0, 0.8f, 0.25f, 0.9f, 14};
  std::vector<uint8_t> Mixed, Written;
  ASSERT_NO_FATAL_FAILURE(MixAndCapture(Playback, Mixed, Written));
  ASSERT_GE(Written.size(), Mixed.size());
  EXPECT_TRUE(std::equal(Mixed.begin(), Mixed.end(), Written.begin())) << "the device got other PCM";
}

// The first countdown word as the race plays it (one voice, the file's own
// loop setting, volume 1, centre, rate 1): the device gets the mixer's PCM,
// and that is the word's own frames at the equal-power centre gain on both
// sides, then silence once its tail has died away.
TEST(AudioDiskOutput, AGameSoundReachesTheDeviceAsItsFramesAtTheCentreGain) {
  const std::filesystem::path Path = TestBinaryDir() / "assets" / "countdownready.wav";
  const SoundFileProbe::TWave Word = SoundFileProbe::ReadWave(Path);
  ASSERT_EQ("", Word.Error);
  ASSERT_EQ(1u, Word.Channels);
  const int32_t Length = static_cast<int32_t>(Word.Frames());
  const TPlayback Playback{ReadTestFile(Path), 1, 1, 1.0f, 0.0f, 1.0f, Length / 1024 + 8};
  std::vector<uint8_t> Mixed, Written;
  ASSERT_NO_FATAL_FAILURE(MixAndCapture(Playback, Mixed, Written));
  ASSERT_GE(Written.size(), Mixed.size());
  EXPECT_TRUE(std::equal(Mixed.begin(), Mixed.end(), Written.begin())) << "the device got other PCM";

  // The heard frames against the file, from its first frame that sounds.
  const auto Sounding = std::find_if(Word.Samples.begin(), Word.Samples.end(), [](int16_t v) { return (23170 * v) >> 15 != 0; });
  ASSERT_NE(Word.Samples.end(), Sounding);
  const size_t First = static_cast<size_t>(Sounding - Word.Samples.begin());
  auto Heard = [&](size_t Frame, int Side) {
    const size_t At = 4 * Frame + 2 * size_t(Side);
    return static_cast<int16_t>(Written[At] | (Written[At + 1] << 8));
  };
  ASSERT_GE(Written.size() / 4, size_t(Length) - First + 4096);
  for (size_t i = First; i < size_t(Length); ++i)
    for (int Side = 0; Side < 2; ++Side)
      ASSERT_EQ((23170 * Word.Samples[i]) >> 15, Heard(i - First, Side)) << "frame " << i << ", side " << Side;
  for (size_t i = size_t(Length) - First + 4096; i < Written.size() / 4; ++i) ASSERT_EQ(0, Heard(i, 0)) << "frame " << i;
}

}  // namespace
