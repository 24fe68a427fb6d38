// Number conversions against the standard library on the same random doubles.
#include "framework/NumberConversion.h"

#include <benchmark/benchmark.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// Finite doubles with evenly spread bit patterns (every exponent).
const std::vector<double>& Values() {
  // The list is built once, on first call, and shared by every benchmark, so all of them convert
  // the same 4096 values in the same order.
  static const std::vector<double> List = [] {
    std::vector<double> Result;
    // A fixed seed keeps the values the same from run to run.
    std::mt19937_64 Random(1);
    // The count must stay 4096: the benchmarks pick values with I & 4095, which only cycles over
    // the whole list when the size is that power of two.
    while (Result.size() < 4096) {
      // Reading 64 random bits as a double spreads the values over every exponent, subnormals
      // included, not over one range; NaN and infinity patterns are dropped by the check below.
      const double Value = std::bit_cast<double>(Random());
      if (std::isfinite(Value)) {
        Result.push_back(Value);
      }
    }
    return Result;
  }();
  return List;
}

std::vector<std::string> Texts(int Precision) {
  std::vector<std::string> Result;
  for (double Value : Values()) {
    char Buffer[64];
    // A negative Precision picks the shortest round-trip text; otherwise scientific with Precision
    // digits after the point, so 16 gives 17 significant digits (one before the point).
    const auto End = Precision < 0 ? std::to_chars(Buffer, Buffer + 64, Value)
                                   : std::to_chars(Buffer, Buffer + 64, Value, std::chars_format::scientific, Precision);
    Result.emplace_back(Buffer, End.ptr);
  }
  return Result;
}

void BM_DoubleToStringShortest(benchmark::State& State) {
  size_t I = 0;
  for (auto _ : State) {
    // The mask wraps the counter, so iteration 4096 reads value 0 again.
    benchmark::DoNotOptimize(DoubleToString(Values()[I++ & 4095]));
  }
}
BENCHMARK(BM_DoubleToStringShortest);

void BM_ToCharsShortest(benchmark::State& State) {
  size_t I = 0;
  char Buffer[64];
  for (auto _ : State) {
    const auto End = std::to_chars(Buffer, Buffer + 64, Values()[I++ & 4095]);
    // Copying into a std::string puts a string construction into each timed iteration beside the
    // conversion.
    benchmark::DoNotOptimize(std::string(Buffer, End.ptr));
  }
}
BENCHMARK(BM_ToCharsShortest);

void BM_DoubleToStringExactShortest(benchmark::State& State) {
  size_t I = 0;
  // One char more than the maximum digit count.
  char Digits[DoubleToStringMaxDigits + 1];
  int32_t Point = 0;
  for (auto _ : State) {
    // Only magnitudes are passed, since fabs drops the sign.
    benchmark::DoNotOptimize(DoubleToStringExactShortest(std::fabs(Values()[I++ & 4095]), 10, Digits, Point));
  }
}
BENCHMARK(BM_DoubleToStringExactShortest);

// Arg: significant digits of the texts read (-1: the shortest texts).
void BM_StringToDouble(benchmark::State& State) {
  // The texts are made before the timed loop, so only the parsing is measured.
  const std::vector<std::string> List = Texts(int(State.range(0)));
  size_t I = 0;
  for (auto _ : State) {
    benchmark::DoNotOptimize(StringToDouble(List[I++ & 4095]));
  }
}
BENCHMARK(BM_StringToDouble)->Arg(-1)->Arg(16)->Arg(24);

void BM_FromChars(benchmark::State& State) {
  const std::vector<std::string> List = Texts(int(State.range(0)));
  size_t I = 0;
  for (auto _ : State) {
    const std::string& Text = List[I++ & 4095];
    double Value = 0;
    // The result code is ignored; Value starts at 0 so it is defined even if parsing stopped.
    std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    benchmark::DoNotOptimize(Value);
  }
}
BENCHMARK(BM_FromChars)->Arg(-1)->Arg(16)->Arg(24);

void BM_Strtod(benchmark::State& State) {
  const std::vector<std::string> List = Texts(int(State.range(0)));
  size_t I = 0;
  for (auto _ : State) {
    // strtod needs a null-terminated string, hence c_str; no end pointer is wanted.
    benchmark::DoNotOptimize(std::strtod(List[I++ & 4095].c_str(), nullptr));
  }
}
BENCHMARK(BM_Strtod)->Arg(-1)->Arg(16)->Arg(24);

}  // namespace
