/*
 * Runs Body over [0, Count) on between 1 and 16 threads, each pulling the next index from a shared
 * atomic counter until it passes Count; Body must tolerate concurrent calls.
 */
#include "tools/track/TrackParallel.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace track {

void ParallelFor(int Count, const std::function<void(int)>& Body) {
  const int Threads = std::max(1, std::min<int>(static_cast<int>(std::thread::hardware_concurrency()), 16));
  if (Threads == 1 || Count < 2) {
    for (int i = 0; i < Count; ++i) Body(i);
    return;
  }
  std::atomic<int> Next{0};
  std::vector<std::thread> Pool;
  for (int t = 0; t < std::min(Threads, Count); ++t) {
    Pool.emplace_back([&] {
      for (int i = Next.fetch_add(1); i < Count; i = Next.fetch_add(1)) Body(i);
    });
  }
  for (std::thread& T : Pool) T.join();
}

} // namespace track
