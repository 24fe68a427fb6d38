// TStringHashMap lookups against std::unordered_map<std::string, void*> on the
// same keys: hits, misses, and short identifier-like keys as the caches use.
#include "framework/BrixStringHashMap.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

std::vector<std::string> MakeKeys(size_t N, const char* Prefix) {
  std::vector<std::string> Keys;
  std::mt19937 Random(11);
  for (size_t I = 0; I < N; ++I) Keys.push_back(Prefix + std::to_string(I) + "_" + std::to_string(Random() % 1000));
  return Keys;
}

void* ValueOf(size_t I) { return reinterpret_cast<void*>(static_cast<uintptr_t>(I + 1)); }

// The two maps behind one interface, so every case times the same loop.
struct TOurMap {
  TStringHashMap Map;
  void Add(const std::string& Key, void* Value) { Map.Add(Key, Value); }
  void* Get(const std::string& Key) { return Map.Get(Key); }
};

struct TStdMap {
  std::unordered_map<std::string, void*> Map;
  void Add(const std::string& Key, void* Value) { Map.emplace(Key, Value); }
  void* Get(const std::string& Key) {
    auto It = Map.find(Key);
    return It == Map.end() ? nullptr : It->second;
  }
};

// Fills the map with keys of StoredPrefix and looks up keys of LookupPrefix
// round robin (the same prefix for hits, another for misses).
template <class TMap>
void LookUp(benchmark::State& State, const char* StoredPrefix, const char* LookupPrefix) {
  const auto Keys = MakeKeys(static_cast<size_t>(State.range(0)), StoredPrefix);
  const auto Lookups = MakeKeys(static_cast<size_t>(State.range(0)), LookupPrefix);
  TMap Map;
  for (size_t I = 0; I < Keys.size(); ++I) Map.Add(Keys[I], ValueOf(I));
  size_t I = 0;
  for (auto _ : State) {
    benchmark::DoNotOptimize(Map.Get(Lookups[I]));
    if (++I == Lookups.size()) I = 0;
  }
}

void BM_StringHashMapHit(benchmark::State& State) { LookUp<TOurMap>(State, "sprites/menu_button_", "sprites/menu_button_"); }
void BM_UnorderedMapHit(benchmark::State& State) { LookUp<TStdMap>(State, "sprites/menu_button_", "sprites/menu_button_"); }
void BM_StringHashMapMiss(benchmark::State& State) { LookUp<TOurMap>(State, "sprites/menu_button_", "sprites/menu_absent_"); }
void BM_UnorderedMapMiss(benchmark::State& State) { LookUp<TStdMap>(State, "sprites/menu_button_", "sprites/menu_absent_"); }
void BM_StringHashMapShortKeys(benchmark::State& State) { LookUp<TOurMap>(State, "u", "u"); }
void BM_UnorderedMapShortKeys(benchmark::State& State) { LookUp<TStdMap>(State, "u", "u"); }

} // namespace

BENCHMARK(BM_StringHashMapHit)->Arg(64)->Arg(4096)->Arg(262144);
BENCHMARK(BM_UnorderedMapHit)->Arg(64)->Arg(4096)->Arg(262144);
BENCHMARK(BM_StringHashMapMiss)->Arg(64)->Arg(4096)->Arg(262144);
BENCHMARK(BM_UnorderedMapMiss)->Arg(64)->Arg(4096)->Arg(262144);
BENCHMARK(BM_StringHashMapShortKeys)->Arg(64)->Arg(4096);
BENCHMARK(BM_UnorderedMapShortKeys)->Arg(64)->Arg(4096);
