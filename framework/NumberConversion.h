#pragma once
// Conversions between doubles and text that do not depend on the C locale:
// "." is always the decimal point, and the shortest layout reads back to the
// very same double. The settings files store every double this way.
#include <cstdint>
#include <string>
#include <string_view>

// Layouts of DoubleToString.
enum : int32_t {
  dtsShortest = 0,            // shortest round-trip digits, plain or exponential by size
  dtsShortestExponential = 1, // the same digits, always exponential ("5e-1")
  dtsFixed = 2,               // RequestedDigits fraction digits, ties rounded up
  dtsExponential = 3,         // RequestedDigits significant digits, exponential
  dtsPrecision = 4,           // RequestedDigits significant digits, plain or exponential
  dtsRadix = 5                // shortest digits in radix RequestedDigits (2..36)
};

// Rounding directions of StringToDouble.
enum : int32_t {
  stdNearest = 0,    // to nearest, ties to even
  stdTowardZero = 1,
  stdUpward = 2,     // toward +infinity
  stdDownward = 3    // toward -infinity
};

// The largest digit count that the fixed, exponential and precision layouts
// accept: enough for every digit of every double (at most 1074 fraction
// digits, 767 significant ones). Larger requests give the empty string.
constexpr int32_t DoubleToStringMaxDigits = 1100;

// NaN gives "NaN", zeros give "0", infinities "Infinity" and "-Infinity".
// An unknown mode, a radix outside 2..36 in dtsRadix, or a digit count outside
// 0..DoubleToStringMaxDigits in dtsFixed (above it in dtsExponential and
// dtsPrecision) gives the empty string. RequestedDigits 0 or less in
// dtsExponential and dtsPrecision means "as many as the shortest form has".
std::string DoubleToString(double Value, int32_t Mode = dtsShortest, int32_t RequestedDigits = 0);

// Reads a double from the start of Text (blanks and control characters first
// are skipped, text after the number is ignored). Base 2..36 names the radix;
// any other Base reads "0b", "0o" and "0x" prefixes and otherwise decimal.
// OK, when given, becomes 0 and then -1 once a number has been read. Text
// without a number gives the quiet NaN 0x7FF8000000000000.
double StringToDouble(std::string_view Text, int32_t RoundingMode = stdNearest, int32_t* OK = nullptr,
                      int32_t Base = -1);

// The digit generators behind DoubleToString, exposed so that tests can check
// the fast methods and the exact method against each other. DoubleToString
// takes shortest decimal digits from the Schubfach form (exact for every
// double, never undecided) and counted digits from the Grisu form, falling
// back to the exact one when Grisu cannot decide. Each takes a positive finite
// Value, writes the digits d1..dk (characters, no terminator, d1 not "0") to
// Digits and returns k, with Point = n such that the value is
// 0.d1...dk * radix^n. Digits must hold DoubleToStringMaxDigits + 1 characters.
// The Grisu forms return -1 when they cannot prove their digits right.
int32_t DoubleToStringSchubfachShortest(double Value, char* Digits, int32_t& Point);
int32_t DoubleToStringGrisuShortest(double Value, char* Digits, int32_t& Point);
int32_t DoubleToStringGrisuCounted(double Value, int32_t Count, char* Digits, int32_t& Point);
int32_t DoubleToStringExactShortest(double Value, int32_t Radix, char* Digits, int32_t& Point);
int32_t DoubleToStringExactCounted(double Value, int32_t Count, char* Digits, int32_t& Point);
