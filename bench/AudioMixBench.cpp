// One mixing pass with nothing playing: the fixed cost of every pass (hook,
// clearing, gain stage, conversion) on which the sources' cost adds up.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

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
