#pragma once
// Helpers shared by the TrueType engine's source files (rasterizers, font
// file, outlines, hinting): error codes, big-endian reads, power-of-two
// growth and wrapping additions. Not part of the engine's interface; the
// namespace keeps the short names out of the global one.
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

}  // namespace TrueTypeFontSupport
