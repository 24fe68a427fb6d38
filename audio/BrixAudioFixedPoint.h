#pragma once
// Small fixed-point helpers shared by the mixer's source files: rounding and
// saturation of caller-supplied floating-point values into the mixer's
// integer fields, and the branch-light clamps of the mixing loops. Internal to
// the audio library.
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace AudioFixedPoint {

// Nearest integer, ties to even; out-of-range values saturate and NaN gives 0,
// so no value a caller passes can overflow a fixed-point field.
inline int32_t RoundToInt32(double Value) {
  if (std::isnan(Value)) return 0;
  const double Rounded = std::nearbyint(Value);
  if (Rounded >= 2147483647.0) return INT32_MAX;
  if (Rounded <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(Rounded);
}

// The same into 64 bits (|values| up to 2^62).
inline int64_t RoundToInt64(double Value) {
  if (std::isnan(Value)) return 0;
  const double Rounded = std::nearbyint(Value);
  if (Rounded >= 4611686018427387904.0) return INT64_C(4611686018427387904);
  if (Rounded <= -4611686018427387904.0) return -INT64_C(4611686018427387904);
  return static_cast<int64_t>(Rounded);
}

// Truncation toward zero with the same saturation.
inline int32_t TruncToInt32(double Value) {
  if (std::isnan(Value)) return 0;
  if (Value >= 2147483647.0) return INT32_MAX;
  if (Value <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(Value);
}

inline int32_t Clamp32(int64_t Value, int32_t Low, int32_t High) {
  return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(Value, Low), High));
}

inline int32_t Clamp16(int64_t Value) { return Clamp32(Value, -32768, 32767); }

// a / b rounded away from zero (b > 0): the decay step of the de-click tails,
// which so always reach exactly 0.
inline int32_t DivideAwayFromZero(int32_t a, int32_t b) { return a >= 0 ? (a + b - 1) / b : -((-a + b - 1) / b); }

// One frame of a de-click tail: d decays by 1/256 (rounded away from zero)
// and d >> 12 is what it adds to the output.
inline int32_t DeclickStep(int32_t& d) {
  d -= DivideAwayFromZero(d, 256);
  return d >> 12;
}

// Numerator * Factor / Divisor for non-negative operands, saturating at Limit
// instead of overflowing 64 bits.
inline int64_t MulDivSaturate(int64_t Numerator, int64_t Factor, int64_t Divisor, int64_t Limit) {
  if (Numerator <= 0 || Factor <= 0 || Divisor <= 0) return 0;
  if (Numerator > INT64_MAX / Factor) return Limit;
  return std::min(Numerator * Factor / Divisor, Limit);
}

}  // namespace AudioFixedPoint
