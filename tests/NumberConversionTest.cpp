#include "framework/NumberConversion.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double Inf = std::numeric_limits<double>::infinity();

uint64_t Bits(double Value) { return std::bit_cast<uint64_t>(Value); }
double FromBits(uint64_t B) { return std::bit_cast<double>(B); }

// A mix of doubles that reaches every exponent: raw random bit patterns (all
// exponents evenly, a few NaNs and infinities among them), denormals, small
// integers and values near powers of two and ten, plus the fixed specials.
class TDoubleSource {
public:
  explicit TDoubleSource(uint64_t Seed) : Random(Seed) {}

  double Next() {
    const uint64_t R = Random();
    switch (R % 8) {
      case 0:  // denormal or zero
        return FromBits((R & 0x800FFFFFFFFFFFFFull) >> (Random() % 53));
      case 1:  // integers and short decimals
        return double(int64_t(Random() % 2000001) - 1000000) / double(PowersOfTen[Random() % 7]);
      case 2: {  // within a few units of a power of two
        const int32_t Exponent = int32_t(Random() % 2046) + 1;
        return FromBits((uint64_t(Exponent) << 52) + (Random() % 5) - 2 + (R & 0x8000000000000000ull));
      }
      case 3:  // near powers of ten
        return std::nextafter(std::pow(10.0, double(int32_t(Random() % 617) - 308)), (R & 16) != 0 ? Inf : 0.0);
      default:
        return FromBits(Random());
    }
  }

private:
  static constexpr double PowersOfTen[7] = {1, 10, 100, 1000, 10000, 100000, 1000000};
  std::mt19937_64 Random;
};

const double FixedSpecials[] = {0.0,
                                -0.0,
                                Inf,
                                -Inf,
                                std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::min(),
                                std::numeric_limits<double>::max(),
                                -std::numeric_limits<double>::max(),
                                FromBits(0x000FFFFFFFFFFFFFull),
                                1.0,
                                0.1,
                                1e23,
                                9007199254740993.0,
                                5e-324};

// Digits and exponent of an exponential text "d.ddde+X" (either ours or
// to_chars'), so that the two spellings of the exponent compare equal.
struct TScientific {
  std::string Digits;
  int32_t Exponent = 0;
  bool operator==(const TScientific&) const = default;
};

std::ostream& operator<<(std::ostream& Stream, const TScientific& Value) {
  return Stream << Value.Digits << " e" << Value.Exponent;
}

TScientific ParseScientific(std::string_view Text) {
  TScientific Result;
  size_t I = 0;
  for (; I < Text.size() && Text[I] != 'e'; I++) {
    if (Text[I] >= '0' && Text[I] <= '9') {
      Result.Digits += Text[I];
    }
  }
  if (I < Text.size()) {
    Result.Exponent = std::atoi(std::string(Text.substr(I + 1)).c_str());
  }
  return Result;
}

std::string ToChars(double Value, std::chars_format Format) {
  char Buffer[64];
  const auto End = std::to_chars(Buffer, Buffer + sizeof(Buffer), Value, Format);
  return std::string(Buffer, End.ptr);
}

std::string ToChars(double Value, std::chars_format Format, int Precision) {
  static char Buffer[2048];
  const auto End = std::to_chars(Buffer, Buffer + sizeof(Buffer), Value, Format, Precision);
  return std::string(Buffer, End.ptr);
}

double Strtod(const std::string& Text) { return std::strtod(Text.c_str(), nullptr); }

// The million-double round trip is the heart of these tests; under the
// sanitizers (many times slower) a tenth of it keeps the program to seconds.
#if defined(__SANITIZE_ADDRESS__)
constexpr int32_t RoundTripCount = 100000;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int32_t RoundTripCount = 100000;
#else
constexpr int32_t RoundTripCount = 1000000;
#endif
#else
constexpr int32_t RoundTripCount = 1000000;
#endif

TEST(NumberConversion, RandomDoublesRoundTripThroughShortestTextAndAgreeWithStandardLibrary) {
  TDoubleSource Source(20240601);
  for (int32_t Case = 0; Case < RoundTripCount; Case++) {
    const double Value = Case < int32_t(std::size(FixedSpecials)) ? FixedSpecials[Case] : Source.Next();
    const std::string Text = DoubleToString(Value);
    int32_t OK = 0;
    const double Back = StringToDouble(Text, stdNearest, &OK);
    ASSERT_EQ(OK, -1) << Text;
    if (std::isnan(Value)) {
      ASSERT_EQ(Text, "NaN");
      ASSERT_EQ(Bits(Back), 0x7FF8000000000000ull);
      continue;
    }
    if (std::isinf(Value)) {
      ASSERT_EQ(Text, Value > 0 ? "Infinity" : "-Infinity");
      ASSERT_EQ(Back, Value);
      continue;
    }
    if (Value == 0) {
      // Both zeros are written "0", which reads back as +0.
      ASSERT_EQ(Text, "0");
      ASSERT_EQ(Bits(Back), 0u);
      continue;
    }
    ASSERT_EQ(Bits(Back), Bits(Value)) << Text;
    ASSERT_EQ(Bits(Strtod(Text)), Bits(Value)) << Text;

    // The shortest digits are exactly the standard library's shortest digits.
    const std::string Reference = ToChars(Value, std::chars_format::scientific);
    ASSERT_EQ(ParseScientific(DoubleToString(Value, dtsShortestExponential)), ParseScientific(Reference))
        << Reference;

    // Reading agrees with strtod on the reference spelling and on longer,
    // mostly inexact texts of 17 to 20 and 25 significant digits (19 digits
    // are read in one pass, more take the digit-dropping reader).
    ASSERT_EQ(Bits(StringToDouble(Reference)), Bits(Value)) << Reference;
    for (int Precision : {16, 17, 18, 19, 24}) {
      const std::string Long = ToChars(Value, std::chars_format::scientific, Precision);
      ASSERT_EQ(Bits(StringToDouble(Long)), Bits(Strtod(Long))) << Long;
    }
    // Plain spellings, whose leading and trailing zeros count as digits too.
    if (std::fabs(Value) > 1e-12 && std::fabs(Value) < 1e22) {
      const std::string Plain = ToChars(Value, std::chars_format::fixed);
      ASSERT_EQ(Bits(StringToDouble(Plain)), Bits(Value)) << Plain;
    }
  }
}

// The significant digits (no leading or trailing zeros) of a plain or
// exponential decimal text and the exponent of its first digit, whatever the
// layout: "0.00125", "1.25e-3" and "125e-5" all give {"125", -3}.
TScientific DecimalOf(std::string_view Text) {
  TScientific Result;
  int32_t Point = 0;  // digits before the "."
  bool AfterPoint = false;
  size_t I = 0;
  for (; I < Text.size() && Text[I] != 'e'; I++) {
    if (Text[I] == '.') {
      AfterPoint = true;
    } else if (Text[I] >= '0' && Text[I] <= '9') {
      if (Result.Digits.empty() && Text[I] == '0') {
        Point -= AfterPoint ? 1 : 0;
        continue;
      }
      Result.Digits += Text[I];
      Point += AfterPoint ? 0 : 1;
    }
  }
  while (!Result.Digits.empty() && Result.Digits.back() == '0') {
    Result.Digits.pop_back();
  }
  Result.Exponent = Point - 1 + (I < Text.size() ? std::atoi(std::string(Text.substr(I + 1)).c_str()) : 0);
  return Result;
}

// Doubles where shortest-digit methods go wrong: the ends of every binade (the
// bottom one has an interval twice as wide above as below), the subnormals'
// smallest and largest, powers of ten and their neighbours, and values whose
// shortest text is a tie between two candidates.
std::vector<double> ShortestDigitEdgeCases() {
  std::vector<double> Result;
  for (uint64_t Exponent = 0; Exponent < 2047; Exponent++) {
    for (uint64_t Significand : {0ull, 1ull, 2ull, 3ull, 0xFFFFFFFFFFFFEull, 0xFFFFFFFFFFFFFull}) {
      Result.push_back(FromBits((Exponent << 52) | Significand));
    }
  }
  for (int32_t Shift = 0; Shift < 52; Shift++) {
    Result.push_back(FromBits(uint64_t(1) << Shift));  // subnormal powers of two
  }
  for (int32_t Power = -325; Power <= 309; Power++) {
    const double Value = std::pow(10.0, double(Power));
    Result.insert(Result.end(), {std::nextafter(Value, 0.0), Value, std::nextafter(Value, Inf)});
  }
  Result.insert(Result.end(), {1125899906842624.25, 1125899906842624.75, 9007199254740993.0, 1e23, 5e-324,
                               2.2250738585072009e-308, 0.1 + 0.2, 4.35, 1.7976931348623157e308});
  return Result;
}

// Every generator of shortest digits gives the same digits and point: the
// Schubfach form (what DoubleToString uses), the Grisu form whenever it
// decides, the exact big-integer form, and to_chars; and every layout that
// writes shortest digits writes those.
TEST(DoubleToString, ShortestDigitGeneratorsAndLayoutsAgree) {
  TDoubleSource Source(77);
  const std::vector<double> EdgeCases = ShortestDigitEdgeCases();
  const int32_t Count = int32_t(EdgeCases.size()) + RoundTripCount / 3;
  int32_t GrisuDecided = 0, Total = 0;
  char Digits[DoubleToStringMaxDigits + 1];
  for (int32_t Case = 0; Case < Count; Case++) {
    const double Value = std::fabs(Case < int32_t(EdgeCases.size()) ? EdgeCases[size_t(Case)] : Source.Next());
    if (!std::isfinite(Value) || Value == 0) {
      continue;
    }
    Total++;
    const TScientific Reference = DecimalOf(ToChars(Value, std::chars_format::scientific));
    int32_t Point = 0;
    const int32_t E = DoubleToStringExactShortest(Value, 10, Digits, Point);
    ASSERT_EQ((TScientific{std::string(Digits, size_t(E)), Point - 1}), Reference) << Value;
    const int32_t S = DoubleToStringSchubfachShortest(Value, Digits, Point);
    ASSERT_EQ((TScientific{std::string(Digits, size_t(S)), Point - 1}), Reference) << Value;
    const int32_t G = DoubleToStringGrisuShortest(Value, Digits, Point);
    if (G > 0) {
      GrisuDecided++;
      ASSERT_EQ((TScientific{std::string(Digits, size_t(G)), Point - 1}), Reference) << Value;
    }
    const std::string Shortest = DoubleToString(Value);
    ASSERT_EQ(DecimalOf(Shortest), Reference) << Shortest;
    ASSERT_EQ(DoubleToString(-Value), "-" + Shortest);
    ASSERT_EQ(DoubleToString(Value, dtsRadix, 10), Shortest);
    for (int32_t Mode : {dtsShortestExponential, dtsExponential, dtsPrecision}) {
      const std::string Text = DoubleToString(Value, Mode, 0);
      ASSERT_EQ(DecimalOf(Text), Reference) << Text << " in mode " << Mode;
    }
  }
  // Grisu must carry the common case; a broken power table would silently
  // hand nearly everything to the slow method.
  EXPECT_GT(GrisuDecided, Total * 99 / 100) << GrisuDecided << " of " << Total;
}

// Fixed and exponential layouts against the exact decimal expansion (to_chars
// with enough digits is exact), rounded half up as these layouts demand
// (to_chars itself rounds ties to even).
std::string ExactExpansion(double Value) { return ToChars(Value, std::chars_format::fixed, 1100); }

// Rounds a digit string (no point) half up at Keep digits, by its next digit.
// Returns true when a carry ran out of the front ("999" -> "1000").
bool RoundHalfUp(std::string& Digits, size_t Keep) {
  const bool Up = Keep < Digits.size() && Digits[Keep] >= '5';
  Digits.resize(Keep, '0');
  if (!Up) {
    return false;
  }
  for (size_t I = Keep; I-- > 0;) {
    if (Digits[I] != '9') {
      Digits[I]++;
      return false;
    }
    Digits[I] = '0';
  }
  Digits.insert(Digits.begin(), '1');
  return true;
}

std::string ReferenceFixed(double Value, int32_t Fraction) {
  const std::string Exact = ExactExpansion(Value);
  const size_t Dot = Exact.find('.');
  std::string Digits = Exact.substr(0, Dot) + Exact.substr(Dot + 1);
  RoundHalfUp(Digits, Dot + size_t(Fraction));
  size_t IntegerLength = Digits.size() - size_t(Fraction);
  size_t Start = 0;
  while (Start + 1 < IntegerLength && Digits[Start] == '0') {
    Start++;
  }
  std::string Text = Digits.substr(Start, IntegerLength - Start);
  if (Fraction > 0) {
    Text += '.' + Digits.substr(IntegerLength);
  }
  return Text;
}

std::string ReferenceExponential(double Value, int32_t Count) {
  const std::string Exact = ExactExpansion(Value);
  const size_t Dot = Exact.find('.');
  std::string Digits = Exact.substr(0, Dot) + Exact.substr(Dot + 1);
  const size_t First = Digits.find_first_not_of('0');
  int32_t Exponent = int32_t(Dot) - int32_t(First) - 1;
  Digits = Digits.substr(First);
  if (RoundHalfUp(Digits, size_t(Count))) {
    Exponent++;
    Digits.pop_back();
  }
  std::string Text = Digits.substr(0, 1);
  if (Count > 1) {
    Text += '.' + Digits.substr(1);
  }
  return Text + (Exponent < 0 ? "e-" : "e+") + std::to_string(std::abs(Exponent));
}

TEST(DoubleToString, FixedAndCountedDigitsMatchTheExactExpansionRoundedHalfUp) {
  TDoubleSource Source(4242);
  std::mt19937 Random(5);
  char Digits[DoubleToStringMaxDigits + 1];
  for (int32_t Case = 0; Case < 20000; Case++) {
    const double Value = std::fabs(Source.Next());
    if (!std::isfinite(Value) || Value == 0) {
      continue;
    }
    // Short counts (where the fast counted method works), long ones, and ties:
    // values with few binary fraction digits have exact halves at short counts.
    const int32_t Fraction = int32_t(Random() % 4 == 0 ? Random() % 400 : Random() % 25);
    if (Value < 1e21) {
      ASSERT_EQ(DoubleToString(Value, dtsFixed, Fraction), ReferenceFixed(Value, Fraction)) << Value;
    }
    const int32_t Count = Fraction + 1;
    ASSERT_EQ(DoubleToString(Value, dtsExponential, Count), ReferenceExponential(Value, Count)) << Value;
    int32_t Point = 0;
    const int32_t G = DoubleToStringGrisuCounted(Value, Count, Digits, Point);
    if (G > 0) {
      std::string Fast(Digits, size_t(G));
      const int32_t E = DoubleToStringExactCounted(Value, Count, Digits, Point);
      ASSERT_EQ(Fast, std::string(Digits, size_t(E))) << Value << " " << Count;
    }
  }
}

struct TLayoutCase {
  double Value;
  int32_t Mode;
  int32_t Digits;
  const char* Expected;
};

TEST(DoubleToString, Layouts) {
  const TLayoutCase Cases[] = {
      // Shortest: plain up to 21 integer digits and down to 10^-6, else exponential.
      {0.8, dtsShortest, 0, "0.8"},
      {100, dtsShortest, 0, "100"},
      {1e21, dtsShortest, 0, "1e+21"},
      {1e20, dtsShortest, 0, "100000000000000000000"},
      {123456789012345680000.0, dtsShortest, 0, "123456789012345680000"},
      {1.5, dtsShortest, 0, "1.5"},
      {0.000001, dtsShortest, 0, "0.000001"},
      {0.0000001, dtsShortest, 0, "1e-7"},
      {0.00000123, dtsShortest, 0, "0.00000123"},
      {5e-324, dtsShortest, 0, "5e-324"},
      {1.7976931348623157e308, dtsShortest, 0, "1.7976931348623157e+308"},
      {-0.5, dtsShortest, 0, "-0.5"},
      {-0.0, dtsShortest, 0, "0"},
      {0.1 + 0.2, dtsShortest, 0, "0.30000000000000004"},
      {1e23, dtsShortest, 0, "1e+23"},
      {9007199254740992.0, dtsShortest, 0, "9007199254740992"},
      // Ties among shortest candidates go to the even digit: 2^50 + 0.25 lies
      // exactly between ...4.2 and ...4.3.
      {1125899906842624.25, dtsShortest, 0, "1125899906842624.2"},
      {1125899906842624.75, dtsShortest, 0, "1125899906842624.8"},
      // Shortest exponential.
      {0.5, dtsShortestExponential, 0, "5e-1"},
      {15, dtsShortestExponential, 0, "1.5e+1"},
      {1, dtsShortestExponential, 0, "1e+0"},
      {-123.25, dtsShortestExponential, 0, "-1.2325e+2"},
      // Fixed: ties round up, zero writes no fraction digits.
      {0.5, dtsFixed, 0, "1"},
      {2.5, dtsFixed, 0, "3"},
      {0.4, dtsFixed, 0, "0"},
      {1.005, dtsFixed, 2, "1.00"},
      {123.456, dtsFixed, 2, "123.46"},
      {0, dtsFixed, 2, "0"},
      {1e21, dtsFixed, 2, "1e+21"},
      {0.05, dtsFixed, 3, "0.050"},
      {0.0001, dtsFixed, 2, "0.00"},
      {9.96, dtsFixed, 1, "10.0"},
      {-1.25, dtsFixed, 1, "-1.3"},
      {1e20, dtsFixed, 1, "100000000000000000000.0"},
      {5e-324, dtsFixed, 3, "0.000"},
      // Exponential with a count.
      {0.5, dtsExponential, 3, "5.00e-1"},
      {123456, dtsExponential, 3, "1.23e+5"},
      {1.5, dtsExponential, 0, "1.5e+0"},
      {9.99, dtsExponential, 2, "1.0e+1"},
      {125, dtsExponential, 2, "1.3e+2"},
      {7, dtsExponential, 1, "7e+0"},
      // Precision.
      {123, dtsPrecision, 3, "1.23e+2"},
      {12.3, dtsPrecision, 3, "12.3"},
      {0.000123, dtsPrecision, 3, "0.000123"},
      {0.0000001, dtsPrecision, 3, "0.000000100"},
      {0.00000001, dtsPrecision, 3, "1.00e-8"},
      {1, dtsPrecision, 4, "1.000"},
      {99.99, dtsPrecision, 3, "1.00e+2"},  // rounding up to n = N takes the exponential form
      {9.99, dtsPrecision, 3, "9.99"},
      {100, dtsPrecision, 0, "1e+2"},
      // Radix.
      {255, dtsRadix, 16, "ff"},
      {0.5, dtsRadix, 2, "0.1"},
      {1267650600228229401496703205376.0, dtsRadix, 2, "1p+100"},
      {10, dtsRadix, 10, "10"},
      {0.1, dtsRadix, 10, "0.1"},
      {-255.5, dtsRadix, 16, "-ff.8"},
      {4294967294.0, dtsRadix, 36, "1z141z2"},
      // Shortest digits in other radixes, from a brute-force search over exact
      // fractions (a separate program): the shortest string that reads back,
      // nearest the value.
      {0.5, dtsRadix, 3, "0.1111111111111111111111111111111112"},
      {0.1, dtsRadix, 3, "0.0022002200220022002200220022002201"},
      {0.1, dtsRadix, 36, "0.3lllllllllm"},
      {0.3333333333333333, dtsRadix, 3, "0.1"},
      {3.14159, dtsRadix, 7, "3.066364631133534554"},
      {1e-300, dtsRadix, 36, "2.box4rhe6qqp-193"},
      {1e+300, dtsRadix, 36, "f.hgyjdfcg6jp+192"},
      {2.5e-320, dtsRadix, 3, "1.01112222p-670"},
      {12345.678, dtsRadix, 12, "7189.81770119a7a"},
      {0.2, dtsRadix, 5, "0.1"},
      {1.7976931348623157e+308, dtsRadix, 35, "9.n8uysujhvpp+199"},
      {5e-324, dtsRadix, 36, "3p-208"},
      {4294967296.5, dtsRadix, 3, "102002022201221111211.1111111111112"},
      {1e+22, dtsRadix, 7, "1.0312443000614104233p+26"},
  };
  for (const TLayoutCase& Case : Cases) {
    EXPECT_EQ(DoubleToString(Case.Value, Case.Mode, Case.Digits), Case.Expected)
        << Case.Value << " mode " << Case.Mode << " digits " << Case.Digits;
  }
}

TEST(DoubleToString, SpecialValuesInEveryModeAndRefusedRequests) {
  for (int32_t Mode = dtsShortest; Mode <= dtsRadix; Mode++) {
    const int32_t Digits = Mode == dtsRadix ? 16 : 3;
    EXPECT_EQ(DoubleToString(std::numeric_limits<double>::quiet_NaN(), Mode, Digits), "NaN");
    EXPECT_EQ(DoubleToString(-std::numeric_limits<double>::quiet_NaN(), Mode, Digits), "NaN");
    EXPECT_EQ(DoubleToString(Inf, Mode, Digits), "Infinity");
    EXPECT_EQ(DoubleToString(-Inf, Mode, Digits), "-Infinity");
    EXPECT_EQ(DoubleToString(0.0, Mode, Digits), "0");
    EXPECT_EQ(DoubleToString(-0.0, Mode, Digits), "0");
  }
  const struct {
    int32_t Mode, Digits;
  } Refused[] = {{-1, 0},
                 {6, 0},
                 {dtsRadix, 1},
                 {dtsRadix, 37},
                 {dtsRadix, 0},
                 {dtsFixed, -1},
                 {dtsFixed, DoubleToStringMaxDigits + 1},
                 {dtsExponential, DoubleToStringMaxDigits + 1},
                 {dtsPrecision, 1 << 30}};
  for (const auto& Case : Refused) {
    EXPECT_EQ(DoubleToString(1.5, Case.Mode, Case.Digits), "") << Case.Mode << " " << Case.Digits;
  }
  // The largest accepted requests write every digit of the hardest values.
  EXPECT_EQ(DoubleToString(5e-324, dtsFixed, DoubleToStringMaxDigits), ReferenceFixed(5e-324, 1100));
  EXPECT_EQ(DoubleToString(FromBits(0x000FFFFFFFFFFFFFull), dtsExponential, DoubleToStringMaxDigits),
            ReferenceExponential(FromBits(0x000FFFFFFFFFFFFFull), 1100));
}

TEST(DoubleToString, RadixDigitsOfIntegersMatchTheStandardLibrary) {
  std::mt19937_64 Random(9);
  for (int32_t Case = 0; Case < 20000; Case++) {
    const int32_t Radix = int32_t(Random() % 35) + 2;
    if (Radix == 10) {
      continue;
    }
    // Integers below 2^32 take the division path, larger ones (up to 2^53,
    // exact) the shortest-digits path; both must give the integer's digits
    // where the text stays plain (21 digits at most).
    const uint64_t Integer = Random() >> (11 + Random() % 53);
    char Buffer[80];
    const auto End = std::to_chars(Buffer, Buffer + sizeof(Buffer), Integer, Radix);
    const std::string Expected(Buffer, End.ptr);
    if (Expected.size() > 21 || Integer == 0) {
      continue;
    }
    ASSERT_EQ(DoubleToString(double(Integer), dtsRadix, Radix), Expected) << Integer << " radix " << Radix;
  }
}

TEST(DoubleToString, PowerOfTwoRadixTextsReadBackExactly) {
  TDoubleSource Source(31337);
  for (int32_t Case = 0; Case < 20000; Case++) {
    const double Value = Source.Next();
    if (!std::isfinite(Value) || Value == 0) {
      continue;
    }
    for (int32_t Radix : {2, 4, 8, 16}) {
      const std::string Text = DoubleToString(Value, dtsRadix, Radix);
      int32_t OK = 0;
      ASSERT_EQ(Bits(StringToDouble(Text, stdNearest, &OK, Radix)), Bits(Value)) << Text << " radix " << Radix;
      ASSERT_EQ(OK, -1);
    }
  }
}

constexpr uint64_t QuietNaN = 0x7FF8000000000000ull;

struct TReadCase {
  const char* Text;
  int32_t Rounding;
  int32_t Base;
  double Expected;  // compared by bits; NaN stands for the quiet NaN
  int32_t OK;
};

TEST(StringToDouble, Table) {
  const double NaN = FromBits(QuietNaN);
  const TReadCase Cases[] = {
      {"0.8", stdNearest, -1, 0.8, -1},
      {"1e+21", stdNearest, -1, 1e21, -1},
      {"0.30000000000000004", stdNearest, -1, 0.30000000000000004, -1},
      {" \t\n-0.5", stdNearest, -1, -0.5, -1},
      {"\x01\x1f 7", stdNearest, -1, 7, -1},
      {"-0", stdNearest, -1, -0.0, -1},
      {"+", stdNearest, -1, NaN, 0},
      {"", stdNearest, -1, NaN, 0},
      {"12abc", stdNearest, -1, 12, -1},
      {"1e5x", stdNearest, -1, 100000, -1},
      {"1e", stdNearest, -1, NaN, 0},
      {"1e+", stdNearest, -1, NaN, 0},
      {"e5", stdNearest, -1, NaN, 0},
      {"abc", stdNearest, -1, NaN, 0},
      {".", stdNearest, -1, NaN, 0},
      {".5", stdNearest, -1, 0.5, -1},
      {"5.", stdNearest, -1, 5, -1},
      {"1.2.3", stdNearest, -1, 1.2, -1},
      {"0,8", stdNearest, -1, 0, -1},
      {"Infinity", stdNearest, -1, Inf, -1},
      {"-Infinity", stdNearest, -1, -Inf, -1},
      {"inf", stdNearest, -1, NaN, 0},
      {"NaN", stdNearest, -1, NaN, -1},
      {"-NaN", stdNearest, -1, NaN, -1},
      {"nan", stdNearest, -1, NaN, 0},
      {"1E3", stdNearest, -1, 1000, -1},
      // Exponents of every length, leading zeros and saturation included.
      {"1.5e7", stdNearest, -1, 1.5e7, -1},
      {"1.5e-07", stdNearest, -1, 1.5e-7, -1},
      {"-2.5E+307", stdNearest, -1, -2.5e307, -1},
      {"1e0005", stdNearest, -1, 1e5, -1},
      {"1e-0000000000000000000000000000000000000000005", stdNearest, -1, 1e-5, -1},
      {"1e99999", stdNearest, -1, Inf, -1},
      {"1e-99999", stdNearest, -1, 0, -1},
      {"1e100000", stdNearest, -1, Inf, -1},
      {"1e-100000", stdNearest, -1, 0, -1},
      {"0e99999999999999999999", stdNearest, -1, 0, -1},
      {"12345678901234567890123e-3x", stdNearest, -1, 12345678901234567890.123, -1},
      {"000000000000000000000000000001", stdNearest, -1, 1, -1},
      {"0.000000000000000000000000000001", stdNearest, -1, 1e-30, -1},
      {"9007199254740993", stdNearest, -1, 9007199254740992.0, -1},
      {"9007199254740995", stdNearest, -1, 9007199254740996.0, -1},
      {"9007199254740993.0000000000000000000000000000001", stdNearest, -1, 9007199254740994.0, -1},
      {"2.4703282292062327e-324", stdNearest, -1, 0.0, -1},
      {"2.4703282292062328e-324", stdNearest, -1, 5e-324, -1},
      {"1.7976931348623158e308", stdNearest, -1, 1.7976931348623157e308, -1},
      {"1.7976931348623159e308", stdNearest, -1, Inf, -1},
      {"2.2250738585072011e-308", stdNearest, -1, 2.225073858507201e-308, -1},
      {"2.2250738585072012e-308", stdNearest, -1, 2.2250738585072014e-308, -1},
      // Prefixes with the automatic radix.
      {"0x1A", stdNearest, -1, 26, -1},
      {"0b101", stdNearest, -1, 5, -1},
      {"0o17", stdNearest, -1, 15, -1},
      {"-0x10", stdNearest, -1, -16, -1},
      {"0X1A", stdNearest, -1, 0, -1},
      {"0x1g", stdNearest, -1, 1, -1},
      {"0x", stdNearest, -1, NaN, 0},
      {"0x0", stdNearest, -1, 0, -1},
      {"0x.8", stdNearest, -1, 0.5, -1},
      {"0x1p2", stdNearest, -1, 256, -1},
      {"0x1P-1", stdNearest, -1, 1.0 / 16, -1},
      {"0b1e3", stdNearest, -1, 8, -1},
      {"0x1p", stdNearest, -1, 1, 0},
      {"0x1e", stdNearest, -1, 30, -1},
      {"0x4p-269", stdNearest, -1, 5e-324, -1},
      {"0x1p-269", stdNearest, -1, 0, -1},
      {"0x1p256", stdNearest, -1, Inf, -1},
      // Named radixes: digits below the radix only, either case.
      {"101", stdNearest, 2, 5, -1},
      {"0x1A", stdNearest, 16, 0, -1},
      {"1A", stdNearest, 16, 26, -1},
      {"zZ", stdNearest, 36, 1295, -1},
      {"12", stdNearest, 3, 5, -1},
      {"123", stdNearest, 3, 5, -1},
      {"0.1", stdNearest, 3, 1.0 / 3, -1},
      {"1e2", stdNearest, 3, 9, -1},
      {"1p2", stdNearest, 5, 25, -1},
      {"1e", stdNearest, 5, 1, 0},
      {"e", stdNearest, 15, 14, -1},
      {"p", stdNearest, 36, 25, -1},
      {"1p1", stdNearest, 32, 1 * 1024 + 25 * 32 + 1, -1},
      {"-10", stdNearest, 7, -7, -1},
      {"0", stdNearest, 7, 0, -1},
      {"-0", stdNearest, 7, -0.0, -1},
      {"8", stdNearest, 7, NaN, 0},
      {"10", stdNearest, 10, 10, -1},
      {"0x10", stdNearest, 10, 0, -1},
      // Rounding directions: magnitudes round toward the named direction for
      // either sign.
      {"0.1", stdNearest, -1, 0.1, -1},
      {"0.1", stdTowardZero, -1, 0.09999999999999999, -1},
      {"0.1", stdUpward, -1, 0.1, -1},
      {"0.1", stdDownward, -1, 0.09999999999999999, -1},
      {"-0.1", stdUpward, -1, -0.09999999999999999, -1},
      {"-0.1", stdDownward, -1, -0.1, -1},
      {"0.3", stdUpward, -1, 0.30000000000000004, -1},
      {"0.3", stdNearest, -1, 0.3, -1},
      {"0.30000000000000000000001", stdTowardZero, -1, 0.3, -1},
      {"0.30000000000000000000001", stdUpward, -1, 0.30000000000000004, -1},
      {"1e-400", stdUpward, -1, 5e-324, -1},
      {"1e-400", stdNearest, -1, 0, -1},
      {"-1e-400", stdDownward, -1, -5e-324, -1},
      {"1e400", stdTowardZero, -1, Inf, -1},
      {"9007199254740993", stdUpward, -1, 9007199254740994.0, -1},
      {"9007199254740993", stdTowardZero, -1, 9007199254740992.0, -1},
      {"9007199254740994", stdTowardZero, -1, 9007199254740994.0, -1},
      {"0.1", 7, -1, 0.1, -1},
      {"0.30000000000000000000001", 7, -1, 0.3, -1},
      {"0x1.00000000000008", stdNearest, -1, 1.0, -1},
      {"0x1.00000000000018", stdNearest, -1, 1.0000000000000004, -1},
      {"0x1.000000000000081", stdNearest, -1, 1.0000000000000002, -1},
      {"0x1.0000000000000800000000000000000001", stdNearest, -1, 1.0000000000000002, -1},
      {"0x1.00000000000008", stdUpward, -1, 1.0, -1},
      // Below the normal range the direction applies (the exponent counts hex
      // digits: 0x0.4p-268 is 2^-1074).
      {"0x0.4p-268", stdNearest, -1, 5e-324, -1},
      {"0x0.2p-268", stdNearest, -1, 0, -1},
      {"0x0.2p-268", stdUpward, -1, 5e-324, -1},
      {"-0x0.2p-268", stdDownward, -1, -5e-324, -1},
      {"0x0.21p-268", stdNearest, -1, 5e-324, -1},
      {"0x0.6p-268", stdNearest, -1, 1e-323, -1},
      {"0x0.6p-268", stdTowardZero, -1, 5e-324, -1},
      {"1", stdUpward, 3, 1, -1},
  };
  for (const TReadCase& Case : Cases) {
    int32_t OK = 7;
    const double Value = StringToDouble(Case.Text, Case.Rounding, &OK, Case.Base);
    EXPECT_EQ(Bits(Value), Bits(Case.Expected))
        << '"' << Case.Text << "\" rounding " << Case.Rounding << " base " << Case.Base << " gave " << Value;
    EXPECT_EQ(OK, Case.OK) << '"' << Case.Text << '"';
  }
  EXPECT_EQ(Bits(StringToDouble("1.5", stdNearest, nullptr)), Bits(1.5));
}

TEST(StringToDouble, HugeExponentsAndLongDigitStringsSaturateInsteadOfOverflowing) {
  const std::string Zeros400(400, '0');
  const std::string Ones1000(1000, '1');
  const TReadCase Cases[] = {
      {"1e99999999999999999999", stdNearest, -1, Inf, -1},
      {"-1e99999999999999999999", stdNearest, -1, -Inf, -1},
      {"1e-99999999999999999999", stdNearest, -1, 0, -1},
      {"-1e-99999999999999999999", stdNearest, -1, -0.0, -1},
      {"1e-99999999999999999999", stdUpward, -1, 5e-324, -1},
      {"0e99999999999999999999", stdNearest, -1, 0, -1},
      {"1e4294967297", stdNearest, -1, Inf, -1},
      {"1e-4294967297", stdNearest, -1, 0, -1},
      {"1e2147483648", stdNearest, -1, Inf, -1},
      {"0x1p99999999999999999999", stdNearest, -1, Inf, -1},
      {"0x1p-99999999999999999999", stdNearest, -1, 0, -1},
      {"0x1p-99999999999999999999", stdUpward, -1, 5e-324, -1},
      {"1p99999999999999999999", stdNearest, 3, Inf, -1},
      {"1p-99999999999999999999", stdNearest, 3, 0, -1},
      {"0p99999999999999999999", stdNearest, 3, 0, -1},
  };
  for (const TReadCase& Case : Cases) {
    int32_t OK = 0;
    EXPECT_EQ(Bits(StringToDouble(Case.Text, Case.Rounding, &OK, Case.Base)), Bits(Case.Expected)) << Case.Text;
    EXPECT_EQ(OK, Case.OK) << Case.Text;
  }
  // Digits far beyond an exponent's worth still move the point correctly.
  EXPECT_EQ(StringToDouble("1" + Zeros400 + "e-400"), 1.0);
  EXPECT_EQ(StringToDouble("0." + Zeros400 + "1e401"), 1.0);
  EXPECT_EQ(StringToDouble("1" + Zeros400 + "e-99999999999999999999"), 0.0);
  EXPECT_EQ(StringToDouble("0." + Zeros400 + "1e99999999999999999999"), Inf);
  EXPECT_EQ(StringToDouble("0x1" + Zeros400 + "p-400"), 1.0);
  // A million digits: the sticky tail still decides a halfway case.
  const std::string Halfway = "9007199254740993";
  EXPECT_EQ(StringToDouble(Halfway + std::string(1000000, '0') + "e-1000000"), 9007199254740992.0);
  EXPECT_EQ(StringToDouble(Halfway + std::string(1000000, '0')), Inf);
  EXPECT_EQ(StringToDouble(Halfway + "." + std::string(1000000, '0') + "1"), 9007199254740994.0);
  EXPECT_EQ(StringToDouble(Halfway + "." + std::string(1000000, '0')), 9007199254740992.0);
  const std::vector<std::string> Texts = {Ones1000, "0." + Ones1000, Ones1000 + "e-1000", Ones1000 + "e-1320",
                                          "4." + Ones1000 + "e-324"};
  for (const std::string& Text : Texts) {
    EXPECT_EQ(Bits(StringToDouble(Text)), Bits(Strtod(Text))) << Text.substr(0, 40);
  }
}

TEST(StringToDouble, RoundingDirectionsAgreeWithStrtodUnderTheSameMode) {
  TDoubleSource Source(99);
  const int SavedRounding = std::fegetround();
  const struct {
    int32_t Mode;
    int Fe;
  } Modes[] = {{stdNearest, FE_TONEAREST}, {stdTowardZero, FE_TOWARDZERO}, {stdUpward, FE_UPWARD}, {stdDownward, FE_DOWNWARD}};
  std::mt19937 Random(3);
  for (int32_t Case = 0; Case < 20000; Case++) {
    const double Value = Source.Next();
    if (!std::isfinite(Value)) {
      continue;
    }
    // Short texts (the exact path), 17 and 30 digits (the extended path), and
    // exact decimal expansions, which are representable and must come back
    // unchanged in every direction.
    const int Precision = int(Random() % 4);
    const std::string Text = Precision == 0   ? ToChars(Value, std::chars_format::scientific, int(Random() % 8))
                             : Precision == 1 ? ToChars(Value, std::chars_format::scientific, 16)
                             : Precision == 2 ? ToChars(Value, std::chars_format::scientific, 29)
                                              : ToChars(Value, std::chars_format::scientific, 800);
    for (const auto& Mode : Modes) {
      std::fesetround(Mode.Fe);
      const double Expected = Strtod(Text);
      std::fesetround(SavedRounding);
      if (std::isinf(Expected) || std::fabs(Expected) == std::numeric_limits<double>::max()) {
        continue;  // overflow gives infinity in every direction
      }
      ASSERT_EQ(Bits(StringToDouble(Text, Mode.Mode)), Bits(Expected)) << Text << " mode " << Mode.Mode;
    }
  }
}

// The exact decimal text of the midpoint between a double and the next one up
// (long double holds it exactly), optionally nudged by a 1 in its 900th digit.
std::string MidpointText(double Value, int Nudge) {
  const long double Mid = (static_cast<long double>(Value) + static_cast<long double>(std::nextafter(Value, Inf))) / 2;
  char Buffer[1200];
  const auto End = std::to_chars(Buffer, Buffer + sizeof(Buffer), Mid, std::chars_format::scientific, 900);
  std::string Text(Buffer, End.ptr);
  if (Nudge != 0) {
    const size_t E = Text.find('e');
    std::string Digits = Text.substr(0, E);
    if (Nudge > 0) {
      Digits.back() = '1';  // the expansion has fewer than 900 digits, so this adds a tiny amount
    } else {
      // Subtract one unit of the last place: the trailing zeros become nines.
      size_t I = Digits.size() - 1;
      while (Digits[I] == '0' || Digits[I] == '.') {
        if (Digits[I] == '0') {
          Digits[I] = '9';
        }
        I--;
      }
      Digits[I]--;
    }
    Text = Digits + Text.substr(E);
  }
  return Text;
}

TEST(StringToDouble, TextsAtAndBesideMidpointsAgreeWithStrtodInEveryDirection) {
  static_assert(std::numeric_limits<long double>::digits >= 54, "midpoints need one bit more than a double");
  TDoubleSource Source(123);
  const int SavedRounding = std::fegetround();
  const struct {
    int32_t Mode;
    int Fe;
  } Modes[] = {{stdNearest, FE_TONEAREST}, {stdTowardZero, FE_TOWARDZERO}, {stdUpward, FE_UPWARD}, {stdDownward, FE_DOWNWARD}};
  for (int32_t Case = 0; Case < 3000; Case++) {
    const double Value = std::fabs(Case < int32_t(std::size(FixedSpecials)) ? FixedSpecials[Case] : Source.Next());
    if (!std::isfinite(Value) || Value == std::numeric_limits<double>::max()) {
      continue;
    }
    for (int Nudge : {-1, 0, 1}) {
      const std::string Text = MidpointText(Value, Nudge);
      for (const auto& Mode : Modes) {
        std::fesetround(Mode.Fe);
        const double Expected = Strtod(Text);
        std::fesetround(SavedRounding);
        ASSERT_EQ(Bits(StringToDouble(Text, Mode.Mode)), Bits(Expected)) << Text.substr(0, 30) << " nudge " << Nudge << " mode " << Mode.Mode;
      }
    }
  }
}

TEST(StringToDouble, LeavesTheCallersRoundingModeAndIgnoresIt) {
  const int SavedRounding = std::fegetround();
  std::fesetround(FE_UPWARD);
  const double Exact = StringToDouble("0.3");
  const double Other = StringToDouble("0.1", stdNearest, nullptr, 3);
  const int After = std::fegetround();
  std::fesetround(SavedRounding);
  EXPECT_EQ(After, FE_UPWARD);
  EXPECT_EQ(Bits(Exact), Bits(0.3));
  EXPECT_EQ(Bits(Other), Bits(1.0 / 3));
}

}  // namespace
