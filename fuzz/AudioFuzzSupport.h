#pragma once
// The mixer the audio fuzz targets share: created once, its own thread idled
// so that the target runs every pass itself.
#include <chrono>
#include <thread>

#include "audio/BrixAudio.h"

inline TAudio& FuzzMixer() {
  static TAudio* Audio = [] {
    TAudio* A = new TAudio(44100, 2, 16, 256);
    {
      std::lock_guard<std::recursive_mutex> Lock(A->CriticalSection);
      AtomicExchange(A->Active, 0);
    }
    while (A->Thread->Waiting.load() != -1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return A;
  }();
  return *Audio;
}

// Aborts the run (a finding) when a property does not hold.
#define FUZZ_CHECK(Condition) \
  do {                        \
    if (!(Condition)) __builtin_trap(); \
  } while (0)
