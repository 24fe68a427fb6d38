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

void BM_StringHashMapHit(benchmark::State& State) {
  const auto Keys = MakeKeys(static_cast<size_t>(State.range(0)), "sprites/menu_button_");
  TStringHashMap Map;
  for (size_t I = 0; I < Keys.size(); ++I) Map.Add(Keys[I], ValueOf(I));
  size_t I = 0;
  for (auto _ : State) {
    benchmark::DoNotOptimize(Map.Get(Keys[I]));
    if (++I == Keys.size()) I = 0;
  }
}

void BM_UnorderedMapHit(benchmark::State& State) {
  const auto Keys = MakeKeys(static_cast<size_t>(State.range(0)), "sprites/menu_button_");
  std::unordered_map<std::string, void*> Map;
  for (size_t I = 0; I < Keys.size(); ++I) Map.emplace(Keys[I], ValueOf(I));
  size_t I = 0;
  for (auto _ : State) {
    auto It = Map.find(Keys[I]);
    benchmark::DoNotOptimize(It == Map.end() ? nullptr : It->second);
    if (++I == Keys.size()) I = 0;
  }
}

void BM_StringHashMapMiss(benchmark::State& State) {
  const auto Keys = MakeKeys(static_cast<size_t>(State.range(0)), "sprites/menu_button_");
  const auto Missing = MakeKeys(static_cast<size_t>(State.range(0)), "sprites/menu_absent_");
  TStringHashMap Map;
  for (size_t I = 0; I < Keys.size(); ++I) Map.Add(Keys[I], ValueOf(I));
  size_t I = 0;
  for (auto _ : State) {
    benchmark::DoNotOptimize(Map.Get(Missing[I]));
    if (++I == Missing.size()) I = 0;
  }
}

void BM_UnorderedMapMiss(benchmark::State& State) {
  const auto Keys = MakeKeys(static_cast<size_t>(State.range(0)), "sprites/menu_button_");
  const auto Missing = MakeKeys(static_cast<size_t>(State.range(0)), "sprites/menu_absent_");
  std::unordered_map<std::string, void*> Map;
  for (size_t I = 0; I < Keys.size(); ++I) Map.emplace(Keys[I], ValueOf(I));
  size_t I = 0;
  for (auto _ : State) {
    auto It = Map.find(Missing[I]);
    benchmark::DoNotOptimize(It == Map.end() ? nullptr : It->second);
    if (++I == Missing.size()) I = 0;
  }
}

void BM_StringHashMapShortKeys(benchmark::State& State) {
  const auto Keys = MakeKeys(static_cast<size_t>(State.range(0)), "u");
  TStringHashMap Map;
  for (size_t I = 0; I < Keys.size(); ++I) Map.Add(Keys[I], ValueOf(I));
  size_t I = 0;
  for (auto _ : State) {
    benchmark::DoNotOptimize(Map.Get(Keys[I]));
    if (++I == Keys.size()) I = 0;
  }
}

void BM_UnorderedMapShortKeys(benchmark::State& State) {
  const auto Keys = MakeKeys(static_cast<size_t>(State.range(0)), "u");
  std::unordered_map<std::string, void*> Map;
  for (size_t I = 0; I < Keys.size(); ++I) Map.emplace(Keys[I], ValueOf(I));
  size_t I = 0;
  for (auto _ : State) {
    auto It = Map.find(Keys[I]);
    benchmark::DoNotOptimize(It == Map.end() ? nullptr : It->second);
    if (++I == Keys.size()) I = 0;
  }
}

} // namespace

BENCHMARK(BM_StringHashMapHit)->Arg(64)->Arg(4096)->Arg(262144);
BENCHMARK(BM_UnorderedMapHit)->Arg(64)->Arg(4096)->Arg(262144);
BENCHMARK(BM_StringHashMapMiss)->Arg(64)->Arg(4096)->Arg(262144);
BENCHMARK(BM_UnorderedMapMiss)->Arg(64)->Arg(4096)->Arg(262144);
BENCHMARK(BM_StringHashMapShortKeys)->Arg(64)->Arg(4096);
BENCHMARK(BM_UnorderedMapShortKeys)->Arg(64)->Arg(4096);
