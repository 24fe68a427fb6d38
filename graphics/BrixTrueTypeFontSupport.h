#pragma once
// Helpers shared by the TrueType engine's source files (rasterizers, font
// file, outlines, hinting): error codes, big-endian reads, power-of-two
// growth, wrapping additions and floored division of small operands. Not
// part of the engine's interface; the namespace keeps the short names out of
// the global one.
#include <cstdint>

namespace TrueTypeFontSupport {

// LastError codes; TTrueTypeFont::ErrorMessage names them.
enum : int32_t {
  ErrorNone = 0,
  ErrorInvalidFile = 1,
  ErrorCorruptFile = 2,
  ErrorOutOfMemory = 3,
  ErrorTableNotFound = 4,
  ErrorNoCharacterMap = 5,
  ErrorUnknownCharacterMapFormat = 6,
  ErrorCharacterMapNotPresent = 7,
  ErrorUnableToOpenFile = 8,
  ErrorUnknownKerningFormat = 9,
  ErrorOutOfBounds = 10,
};

constexpr uint32_t Tag(char A, char B, char C, char D) {
  return (uint32_t(uint8_t(A)) << 24) | (uint32_t(uint8_t(B)) << 16) | (uint32_t(uint8_t(C)) << 8) |
         uint32_t(uint8_t(D));
}

inline uint16_t U16(const uint8_t* P) { return static_cast<uint16_t>((P[0] << 8) | P[1]); }
inline int16_t S16(const uint8_t* P) { return static_cast<int16_t>(U16(P)); }
inline uint32_t U32(const uint8_t* P) {
  return (uint32_t(P[0]) << 24) | (uint32_t(P[1]) << 16) | (uint32_t(P[2]) << 8) | uint32_t(P[3]);
}

// The smallest power of two not below V (V itself beyond 2^31).
inline uint32_t RoundUpToPowerOfTwo(uint32_t V) {
  uint32_t R = 1;
  while (R < V && R != 0x80000000u) R <<= 1;
  return R < V ? V : R;
}

// Additions that wrap instead of overflowing: hostile files and paths may
// pile up more than 32 bits hold.
inline int32_t WrapAdd(int32_t A, int64_t B) {
  return static_cast<int32_t>(static_cast<uint32_t>(A) + static_cast<uint32_t>(static_cast<uint64_t>(B)));
}

// Floored division (the remainder in 0 .. D - 1) of small operands without a
// divide instruction, exact for |P| < SmallDividend and 0 < D <
// SmallDivisors (IsSmallDivision). The quotient is first estimated as
// floor(P * M / 2^31) with M = ceil(2^31 / D) = 2^31 / D + E, 0 <= E < 1, which
// is P / D plus an error P * E / 2^31 smaller than 1 / D in magnitude (as
// |P| * D < 2^31). For P >= 0 the error cannot reach the next multiple of
// 1 / D above P / D, so the estimate floors to the quotient. For P < 0 it
// floors to the quotient too, unless D divides P: then it may floor to one
// less, which leaves a remainder of D that the correction takes back.
inline constexpr int32_t SmallDivisors = 1024;
inline constexpr int32_t SmallDividend = int32_t(1) << 21;

struct TReciprocals {
  uint32_t V[SmallDivisors];
  constexpr TReciprocals() : V() {
    for (uint32_t D = 1; D < uint32_t(SmallDivisors); D++) {
      V[D] = static_cast<uint32_t>(((uint64_t(1) << 31) + D - 1) / D);
    }
  }
};
inline constexpr TReciprocals Reciprocals;

inline bool IsSmallDivision(int32_t P, int32_t D) {
  return static_cast<uint32_t>(D) - 1u < uint32_t(SmallDivisors - 1) &&
         static_cast<uint32_t>(P) + uint32_t(SmallDividend - 1) < uint32_t(2 * SmallDividend - 1);
}

inline void FloorDivModSmall(int32_t P, int32_t D, int32_t& Quotient, int32_t& Remainder) {
  int32_t Q = static_cast<int32_t>((int64_t(P) * int64_t(Reciprocals.V[D])) >> 31);
  int32_t R = P - Q * D;
  if (R >= D) {
    Q++;
    R -= D;
  }
  Quotient = Q;
  Remainder = R;
}

}  // namespace TrueTypeFontSupport
