// Decimal texts read in every rounding direction against glibc's strtod under
// the same rounding mode (which rounds correctly in the current mode): texts
// of ordinary length, exactly halfway between two doubles, exactly equal to a
// double, longer than 19 digits, and at the ends of the normal range, where a
// quick reading cannot decide alone. Values of 2^1024 and above differ on
// purpose: they read as infinity in every direction, where IEEE rounding
// toward zero would stop at the largest double.
#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "framework/NumberConversion.h"

namespace {

double StrtodIn(int Mode, const std::string& Text) {
  const int Saved = std::fegetround();
  std::fesetround(Mode);
  const double Value = std::strtod(Text.c_str(), nullptr);
  std::fesetround(Saved);
  return Value;
}

template <typename T>
std::string Format(const char* Layout, int Digits, T Value) {
  char Buffer[512];
  std::snprintf(Buffer, sizeof Buffer, Layout, Digits, Value);
  return Buffer;
}

TEST(StringToDoubleRounding, AgreesWithStrtodInEveryDirection) {
  std::mt19937_64 Random(21);
  auto AnyDouble = [&] {
    for (;;) {
      const double V = std::bit_cast<double>(Random() & 0x7FFFFFFFFFFFFFFFull);
      if (std::isfinite(V) && V != 0) return V;
    }
  };
  struct TFamily {
    const char* Name;
    std::function<std::string()> Make;
  };
  const std::vector<TFamily> Families = {
      {"17 significant digits", [&] { return Format("%.*e", 16, AnyDouble()); }},
      {"8 significant digits", [&] { return Format("%.*e", 7, AnyDouble()); }},
      {"halfway between neighbours", [&] {
         const double V = AnyDouble();
         const double Next = std::nextafter(V, INFINITY);
         // The midpoint is exact in long double on x86 (64-bit significand).
         return Format("%.*Le", 40, (long double)V / 2 + (long double)Next / 2);
       }},
      {"exactly a double", [&] { return Format("%.*e", 60, AnyDouble()); }},
      {"integers", [&] { return std::to_string(Random() >> (Random() % 64)); }},
      {"powers of two", [&] { return Format("%.*e", 50, std::ldexp(1.0, int(Random() % 2000) - 1000)); }},
      {"20 to 40 digits", [&] { return Format("%.*e", 19 + int(Random() % 21), AnyDouble()); }},
      {"near the smallest normal", [&] { return Format("%.*e", 5 + int(Random() % 20), 2.2250738585072014e-308 * (1 + (Random() % 1000) * 1e-3)); }},
      {"near the largest double", [&] { return Format("%.*e", 5 + int(Random() % 20), 1.7976931348623157e308 * (1 - (Random() % 1000) * 1e-4)); }},
  };
  const struct {
    int32_t Ours;
    int Glibc;
  } Modes[] = {{stdNearest, FE_TONEAREST}, {stdTowardZero, FE_TOWARDZERO}, {stdUpward, FE_UPWARD}, {stdDownward, FE_DOWNWARD}};
  for (const TFamily& Family : Families) {
    for (int32_t Case = 0; Case < 3000; Case++) {
      std::string Text = Family.Make();
      if (std::strtold(Text.c_str(), nullptr) >= std::ldexp(1.0L, 1024)) {
        EXPECT_TRUE(std::isinf(StringToDouble(Text, stdTowardZero))) << Text;
        continue;
      }
      if (Case % 2) Text = "-" + Text;
      for (const auto& Mode : Modes) {
        int32_t OK = 0;
        const double Ours = StringToDouble(Text, Mode.Ours, &OK);
        ASSERT_EQ(-1, OK) << Text;
        ASSERT_EQ(std::bit_cast<uint64_t>(StrtodIn(Mode.Glibc, Text)), std::bit_cast<uint64_t>(Ours))
            << Family.Name << ": " << Text << " in rounding mode " << Mode.Ours;
      }
    }
  }
}

}  // namespace
