// Drives both directions of the number conversions with arbitrary bytes:
// the bytes as text for StringToDouble (checked against strtod where both
// read the same decimal grammar), and the first eight bytes as a double whose
// fast shortest digits must equal the exact method's and that must survive its
// shortest and power-of-two radix texts.
#include "framework/NumberConversion.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Check(bool Condition, const char* What) {
  if (!Condition) {
    std::fprintf(stderr, "check failed: %s\n", What);  // unbuffered: abort() follows
    std::abort();
  }
}

bool SameDouble(double A, double B) {
  return std::bit_cast<uint64_t>(A) == std::bit_cast<uint64_t>(B) || (std::isnan(A) && std::isnan(B));
}

// The fast shortest digits (what DoubleToString writes) are the exact
// method's, digit for digit, with the same point.
void ShortestDigitsAgree(double Value) {
  const double Magnitude = std::fabs(Value);
  if (!std::isfinite(Magnitude) || Magnitude == 0) {
    return;
  }
  static char Fast[DoubleToStringMaxDigits + 1], Exact[DoubleToStringMaxDigits + 1];
  int32_t FastPoint = 0, ExactPoint = 0;
  const int32_t FastLength = DoubleToStringSchubfachShortest(Magnitude, Fast, FastPoint);
  const int32_t ExactLength = DoubleToStringExactShortest(Magnitude, 10, Exact, ExactPoint);
  Check(FastLength == ExactLength && FastPoint == ExactPoint && std::memcmp(Fast, Exact, size_t(FastLength)) == 0,
        "fast shortest digits equal the exact ones");
}

void RoundTrip(double Value, uint8_t Selector) {
  ShortestDigitsAgree(Value);
  const std::string Shortest = DoubleToString(Value);
  int32_t OK = 0;
  const double Back = StringToDouble(Shortest, stdNearest, &OK);
  Check(OK == -1, "shortest text reads as a number");
  Check(SameDouble(Back, Value == 0 ? 0.0 : Value), "shortest text reads back to the same double");
  const std::string Exponential = DoubleToString(Value, dtsShortestExponential);
  Check(SameDouble(StringToDouble(Exponential), Value == 0 ? 0.0 : Value), "exponential text reads back");
  const int32_t Radix = 2 << (Selector % 4);  // 2, 4, 8, 16
  const std::string RadixText = DoubleToString(Value, dtsRadix, Radix);
  Check(SameDouble(StringToDouble(RadixText, stdNearest, nullptr, Radix), Value == 0 ? 0.0 : Value),
        "radix text reads back");
  // The other layouts must at least produce something sensible.
  const int32_t Digits = Selector % 40;
  for (int32_t Mode = dtsFixed; Mode <= dtsPrecision; Mode++) {
    const std::string Text = DoubleToString(Value, Mode, Digits);
    Check(!Text.empty(), "counted layouts accept small digit counts");
  }
  DoubleToString(Value, dtsRadix, 2 + Selector % 35);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size >= 9) {
    double Value;
    std::memcpy(&Value, Data, sizeof(Value));
    RoundTrip(Value, Data[8]);
  }
  if (Size < 2) {
    return 0;
  }
  const int32_t Rounding = Data[0] % 5;    // 4 is no valid direction
  const int32_t Base = int32_t(Data[1] % 40) - 1;
  const std::string Text(reinterpret_cast<const char*>(Data + 2), Size - 2);
  int32_t OK = 0;
  const double Value = StringToDouble(Text, Rounding, &OK, Base);
  Check(OK == 0 || OK == -1, "flag is 0 or -1");
  Check(OK == -1 || std::isnan(Value) || (Base >= 2 && Base <= 36 && Base != 10) || Text.find("0x") != std::string::npos ||
            Text.find("0b") != std::string::npos || Text.find("0o") != std::string::npos,
        "a decimal text without a number gives NaN");
  if (OK == -1 && std::isfinite(Value)) {
    Check(SameDouble(StringToDouble(DoubleToString(Value)), Value == 0 ? 0.0 : Value), "result survives a round trip");
  }
  // Where the text is plain decimal, nearest rounding must equal strtod's.
  if (Base == 10 && Rounding == stdNearest && OK == -1 &&
      Text.find_first_not_of("0123456789.eE+-") == std::string::npos) {
    Check(SameDouble(Value, std::strtod(Text.c_str(), nullptr)), "decimal reading agrees with strtod");
  }
  return 0;
}
