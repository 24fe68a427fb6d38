// IntroSort and IntroSortPointers against std::sort on the same inputs.
#include "framework/SortUtils.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// A fixed seed gives every benchmark the same keys for the same N; the 32-bit output is cast, so
// keys span the whole int32 range, negatives included.
std::vector<int32_t> RandomKeys(size_t N) {
  std::mt19937 Random(42);
  std::vector<int32_t> Keys(N);
  for (int32_t& K : Keys) K = static_cast<int32_t>(Random());
  return Keys;
}

// A three-way result from comparisons rather than X - Y, which could overflow for keys near the
// int32 limits.
int32_t CompareRecords(const void* A, const void* B, void*) {
  const int32_t X = *static_cast<const int32_t*>(A), Y = *static_cast<const int32_t*>(B);
  return X < Y ? -1 : X > Y ? 1 : 0;
}

void BM_IntroSortInt32(benchmark::State& State) {
  const std::vector<int32_t> Keys = RandomKeys(static_cast<size_t>(State.range(0)));
  std::vector<int32_t> Data;
  for (auto _ : State) {
    // The unsorted copy is restored while paused, so every iteration sorts the same random order,
    // not already-sorted data.
    State.PauseTiming();
    Data = Keys;
    State.ResumeTiming();
    // The bounds are inclusive, 0 to N - 1.
    IntroSort(Data.data(), 0, static_cast<int32_t>(Data.size()) - 1, 4, CompareRecords, nullptr);
    benchmark::DoNotOptimize(Data.data());
  }
  // Items processed gives an items per second figure, comparable across the two sizes.
  State.SetItemsProcessed(State.iterations() * State.range(0));
}

void BM_StdSortInt32(benchmark::State& State) {
  const std::vector<int32_t> Keys = RandomKeys(static_cast<size_t>(State.range(0)));
  std::vector<int32_t> Data;
  for (auto _ : State) {
    State.PauseTiming();
    Data = Keys;
    State.ResumeTiming();
    std::sort(Data.begin(), Data.end());
    benchmark::DoNotOptimize(Data.data());
  }
  State.SetItemsProcessed(State.iterations() * State.range(0));
}

// The comparison through a function pointer, as IntroSort calls it.
void BM_StdSortInt32IndirectCompare(benchmark::State& State) {
  const std::vector<int32_t> Keys = RandomKeys(static_cast<size_t>(State.range(0)));
  std::vector<int32_t> Data;
  // Calling through a volatile pointer keeps the compiler from inlining the comparison, so
  // std::sort pays an indirect call per comparison as IntroSort does.
  int32_t (*volatile Compare)(const void*, const void*, void*) = CompareRecords;
  for (auto _ : State) {
    State.PauseTiming();
    Data = Keys;
    State.ResumeTiming();
    // std::sort needs a less-than, so the three-way result is turned into one by testing below
    // zero.
    std::sort(Data.begin(), Data.end(), [&](const int32_t& A, const int32_t& B) { return Compare(&A, &B, nullptr) < 0; });
    benchmark::DoNotOptimize(Data.data());
  }
  State.SetItemsProcessed(State.iterations() * State.range(0));
}

void BM_IntroSortPointers(benchmark::State& State) {
  const std::vector<int32_t> Keys = RandomKeys(static_cast<size_t>(State.range(0)));
  std::vector<const int32_t*> Items, Start;
  // The pointers point into Keys, which outlives the loop; sorting permutes only the pointers, the
  // keys stay put.
  for (const int32_t& K : Keys) Start.push_back(&K);
  for (auto _ : State) {
    State.PauseTiming();
    Items = Start;
    State.ResumeTiming();
    IntroSortPointers(Items.data(), 0, static_cast<int32_t>(Items.size()) - 1,
                      [](const int32_t* A, const int32_t* B) { return *A < *B ? -1 : *A > *B ? 1 : 0; });
    benchmark::DoNotOptimize(Items.data());
  }
  State.SetItemsProcessed(State.iterations() * State.range(0));
}

void BM_StdSortPointers(benchmark::State& State) {
  const std::vector<int32_t> Keys = RandomKeys(static_cast<size_t>(State.range(0)));
  std::vector<const int32_t*> Items, Start;
  for (const int32_t& K : Keys) Start.push_back(&K);
  for (auto _ : State) {
    State.PauseTiming();
    Items = Start;
    State.ResumeTiming();
    // Ordered by the pointed-to keys, as the IntroSortPointers benchmark.
    std::sort(Items.begin(), Items.end(), [](const int32_t* A, const int32_t* B) { return *A < *B; });
    benchmark::DoNotOptimize(Items.data());
  }
  State.SetItemsProcessed(State.iterations() * State.range(0));
}

} // namespace

BENCHMARK(BM_IntroSortInt32)->Arg(1000)->Arg(100000);
BENCHMARK(BM_StdSortInt32)->Arg(1000)->Arg(100000);
BENCHMARK(BM_StdSortInt32IndirectCompare)->Arg(1000)->Arg(100000);
BENCHMARK(BM_IntroSortPointers)->Arg(1000)->Arg(100000);
BENCHMARK(BM_StdSortPointers)->Arg(1000)->Arg(100000);
