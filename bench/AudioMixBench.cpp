// One mixing pass with nothing playing: the fixed cost of every pass (hook,
// clearing, gain stage, conversion) on which the sources' cost adds up.
//
// A full game-like pass: 32 playing voices, 16 of them positioned around a
// moving listener (the race's engine sounds), plus one streamed music track.
// The pass covers 1,024 frames, 23.2 ms of sound at 44,100 Hz; the target is
// under 2 % of that (464 us) on one core.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "audio/BrixAudio.h"

namespace {

// Idles the mixer's own thread so that only the benchmark runs passes.
void StopMixingThread(TAudio& Audio) {
  {
    std::lock_guard<std::recursive_mutex> Lock(Audio.CriticalSection);
    AtomicExchange(Audio.Active, 0);
  }
  while (Audio.Thread->Waiting.load() != -1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Arguments: channels, bits, automatic gain control (1 on, 0 off).
void BM_AudioMixPass(benchmark::State& State) {
  TAudio Audio(44100, static_cast<int32_t>(State.range(0)), static_cast<int32_t>(State.range(1)), 1024);
  StopMixingThread(Audio);
  Audio.SetAutoGainControl(State.range(2) != 0);
  for (auto _ : State) {
    Audio.Mix();
    benchmark::DoNotOptimize(Audio.OutputBuffer[0]);
    benchmark::ClobberMemory();
  }
  State.SetItemsProcessed(State.iterations() * Audio.BufferFrames);
  State.SetBytesProcessed(State.iterations() * Audio.OutputBytes);
}
// The first line is the game's own format: 44,100 Hz stereo 16-bit, 1,024
// frames, automatic gain on.
BENCHMARK(BM_AudioMixPass)->Args({2, 16, 1})->Args({2, 16, 0})->Args({1, 16, 1})->Args({2, 8, 1})->Args({1, 8, 0});

}  // namespace

namespace {

std::vector<uint8_t> Wave16(const std::vector<int16_t>& Samples, uint32_t Rate) {
  std::vector<uint8_t> F;
  auto Put32 = [&F](uint32_t v) {
    for (int i = 0; i < 4; ++i) F.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  F.insert(F.end(), {'R', 'I', 'F', 'F'});
  Put32(36 + static_cast<uint32_t>(2 * Samples.size()));
  F.insert(F.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  Put32(16);
  Put32(1 | (1 << 16));
  Put32(Rate);
  Put32(Rate * 2);
  Put32(2 | (16 << 16));
  F.insert(F.end(), {'d', 'a', 't', 'a'});
  Put32(static_cast<uint32_t>(2 * Samples.size()));
  for (int16_t v : Samples) {
    F.push_back(static_cast<uint8_t>(v));
    F.push_back(static_cast<uint8_t>(v >> 8));
  }
  return F;
}

// The game's menu music when the content is built, else a tone sequence
// encoded by the project's reference codec tool.
std::vector<uint8_t> MusicFile() {
  const std::filesystem::path Bench = std::filesystem::canonical("/proc/self/exe").parent_path();
  const std::filesystem::path Asset = Bench.parent_path() / "assets" / "music0.ogg";
  std::filesystem::path File = Asset;
  if (!std::filesystem::exists(Asset)) {
    const std::filesystem::path Raw = std::filesystem::temp_directory_path() / "audiomixbench.raw";
    File = std::filesystem::temp_directory_path() / "audiomixbench.ogg";
    std::ofstream Out(Raw, std::ios::binary);
    for (int i = 0; i < 44100 * 10; ++i)
      for (int c = 0; c < 2; ++c) {
        const int16_t v = static_cast<int16_t>(8000 * std::sin(i * (0.02 + 0.01 * c + 0.005 * ((i / 11025) % 4))));
        Out.write(reinterpret_cast<const char*>(&v), 2);
      }
    Out.close();
    const std::string Command = (Bench.parent_path() / "tools" / "oggfixture").string() + " encode " + Raw.string() + " " +
                                File.string() + " 2 44100 0.5";
    if (std::system(Command.c_str()) != 0) return {};
  }
  std::ifstream In(File, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), {});
}

// Argument: the spatial mode of the positioned voices (1 panning, 2 head-related).
void BM_AudioMixPassGameLoad(benchmark::State& State) {
  TAudio Audio(44100, 2, 16, 1024);
  StopMixingThread(Audio);
  Audio.SetAutoGainControl(true);
  Audio.SpatialMode = static_cast<int32_t>(State.range(0));
  std::vector<int16_t> Engine(44100), Effect(44100 * 3);
  for (size_t i = 0; i < Engine.size(); ++i)
    Engine[i] = static_cast<int16_t>(9000 * std::sin(i * 0.031) + 3000 * std::sin(i * 0.173));
  for (size_t i = 0; i < Effect.size(); ++i) Effect[i] = static_cast<int16_t>(7000 * std::sin(i * 0.05 + std::sin(i * 0.001)));
  TAudioSoundSample* EngineSound =
      Audio.SoundSamples->Load("engine", std::make_unique<TMemoryStream>(Wave16(Engine, 44100)), 16, 2);
  TAudioSoundSample* EffectSound =
      Audio.SoundSamples->Load("effect", std::make_unique<TMemoryStream>(Wave16(Effect, 22050)), 16, 2);
  TAudioSoundOGG* Music = Audio.SoundOGGs->Load("music", std::make_unique<TMemoryStream>(MusicFile()));
  if (!EngineSound || !EffectSound || !Music) {
    State.SkipWithError("content could not be made");
    return;
  }
  for (int i = 0; i < 16; ++i) {
    EngineSound->Play(0.0625f, 0.0f, 0.5f + i * 0.03f);
    EffectSound->Play(0.3f, -1.0f + i / 8.0f, 0.8f + i * 0.02f);
  }
  Music->Play(1.0f, 0.0f, 1.0f, true);
  Audio.SetMusicVolume(0.375f);
  int64_t Pass = 0;
  for (auto _ : State) {
    // The race's hook: every engine moves, the listener drives and turns.
    const float t = static_cast<float>(Pass++) * 0.0232f;
    Audio.ListenerPosition = {100.0f * t, 0.0f, -50.0f * t};
    Audio.ListenerVelocity = {100.0f, 0.0f, -50.0f};
    const float c = std::cos(t * 0.3f), s = std::sin(t * 0.3f);
    Audio.ListenerMatrix = TMatrix4x4{{c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1}};
    for (int i = 0; i < 16; ++i) {
      const float a = t * (0.5f + 0.1f * i) + i;
      const TVector3 Position{Audio.ListenerPosition.X + (40.0f + 30.0f * i) * std::cos(a), 0.0f,
                              Audio.ListenerPosition.Z + (40.0f + 30.0f * i) * std::sin(a)};
      EngineSound->SetPosition(i, true, Position, TVector3{-120.0f * std::sin(a), 0.0f, 120.0f * std::cos(a)});
      EngineSound->SetRate(i, 0.4f + 0.5f * std::fabs(std::sin(a)));
    }
    Audio.Mix();
    benchmark::DoNotOptimize(Audio.OutputBuffer[0]);
    benchmark::ClobberMemory();
  }
  State.SetItemsProcessed(State.iterations() * Audio.BufferFrames);
  State.SetLabel("one pass is 23.2 ms of sound: 2 % is 464 us of CPU time");
}
BENCHMARK(BM_AudioMixPassGameLoad)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
