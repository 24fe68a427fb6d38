#include "framework/UTF8Utils.h"

#include <array>

namespace {

constexpr uint8_t Reject = 16;

constexpr std::array<uint8_t, 256> MakeCharClass() {
  std::array<uint8_t, 256> Table{};
  for (int B = 0; B < 256; ++B) {
    uint8_t K;
    if (B <= 0x7F) K = 0;
    else if (B <= 0xBF) K = 1;
    else if (B <= 0xDF) K = 3;
    else if (B <= 0xEF) K = 4;
    else if (B <= 0xF7) K = 5;
    else if (B <= 0xFB) K = 6;
    else if (B <= 0xFD) K = 7;
    else K = 8;
    Table[B] = K;
  }
  return Table;
}

constexpr std::array<uint8_t, 256> MakeTransitions() {
  std::array<uint8_t, 256> Table{};
  for (auto& Entry : Table) Entry = Reject;
  // From the accept state: an ASCII byte stays there; a lead byte of an
  // n-byte form (class n + 1) enters state n, which waits for n - 1 more
  // continuation bytes.
  Table[0 * 16 + 0] = 0;
  for (int K = 3; K <= 7; ++K) Table[0 * 16 + K] = uint8_t((K - 1) * 16);
  // A continuation byte moves state s to s - 1; state 2 returns to accept.
  Table[2 * 16 + 1] = 0;
  for (int S = 3; S <= 6; ++S) Table[S * 16 + 1] = uint8_t((S - 1) * 16);
  return Table;
}

constexpr std::array<uint8_t, 256> CharClassTable = MakeCharClass();
constexpr std::array<uint8_t, 256> TransitionTable = MakeTransitions();
static_assert(TransitionTable[0 * 16 + 7] == 6 * 16 && TransitionTable[6 * 16 + 1] == 5 * 16);

// Writes the encoding of CodePoint (code point 0 as the byte 0x00) to Out and
// returns the byte count, 1 to 6.
int EncodeCodePoint(uint32_t C, char* Out) {
  auto Put = [&](int Index, uint32_t Byte) { Out[Index] = static_cast<char>(static_cast<uint8_t>(Byte)); };
  auto Continuations = [&](int Count) {
    for (int I = 0; I < Count; ++I) Put(1 + I, 0x80 | ((C >> (6 * (Count - 1 - I))) & 0x3F));
  };
  if (C <= 0x7F) {
    Put(0, C);
    return 1;
  }
  if (C <= 0x7FF) {
    Put(0, 0xC0 | (C >> 6));
    Continuations(1);
    return 2;
  }
  if (C <= 0xFFFF) {
    Put(0, 0xE0 | (C >> 12));
    Continuations(2);
    return 3;
  }
  if (C <= 0x1FFFFF) {
    Put(0, 0xF0 | (C >> 18));
    Continuations(3);
    return 4;
  }
  if (C <= 0x3FFFFFF) {
    Put(0, 0xF8 | (C >> 24));
    Continuations(4);
    return 5;
  }
  if (C <= 0x7FFFFFFF) {
    Put(0, 0xFC | (C >> 30));
    Continuations(5);
    return 6;
  }
  Put(0, 0xEF);
  Put(1, 0xBF);
  Put(2, 0xBD);
  return 3;
}

// Decodes one character starting at 0-based index Start. Returns true with
// the code point and the index after it for a well-formed sequence; false
// when the sequence is broken or the text ends inside it.
bool DecodeAt(std::string_view S, size_t Start, uint32_t& CodePoint, size_t& Next) {
  uint32_t State = 0;
  uint32_t C = 0;
  size_t I = Start;
  do {
    const uint8_t B = static_cast<uint8_t>(S[I++]);
    const uint8_t K = CharClassTable[B];
    C = State != 0 ? (B & 0x3Fu) | (C << 6) : B & (0xFFu >> K);
    State = TransitionTable[State + K];
  } while (State != 0 && State != Reject && I < S.size());
  if (State != 0) return false;
  CodePoint = C;
  Next = I;
  return true;
}

} // namespace

// Filled at compile time: no start-up step and no ordering hazard for callers
// that run before the program's own start-up.
constinit const std::array<uint8_t, 256> UTF8CharClass = MakeCharClass();
constinit const std::array<uint8_t, 256> UTF8Transitions = MakeTransitions();

std::string UTF8FromCodePoint(uint32_t CodePoint) {
  if (CodePoint == 0) return std::string();
  char Buffer[6];
  return std::string(Buffer, static_cast<size_t>(EncodeCodePoint(CodePoint, Buffer)));
}

int32_t UTF8WriteCodePoint(uint32_t CodePoint, std::string& S, int32_t Position) {
  if (CodePoint == 0 || Position < 1) return 0;
  char Buffer[6];
  const int Count = EncodeCodePoint(CodePoint, Buffer);
  const size_t Needed = static_cast<size_t>(Position) + static_cast<size_t>(Count);
  if (S.size() < Needed) S.resize(Needed);
  S.replace(static_cast<size_t>(Position) - 1, static_cast<size_t>(Count), Buffer, static_cast<size_t>(Count));
  return Count;
}

bool UTF8Validate(std::string_view S) {
  uint32_t State = 0;
  for (const char Ch : S) {
    State = TransitionTable[State + CharClassTable[static_cast<uint8_t>(Ch)]];
    if (State == Reject) return false;
  }
  return State == 0;
}

uint32_t UTF8CodePointAt(std::string_view S, int32_t& Position) {
  if (Position < 1 || static_cast<size_t>(Position) > S.size()) return 0;
  const size_t Start = static_cast<size_t>(Position) - 1;
  uint32_t CodePoint;
  size_t Next;
  if (DecodeAt(S, Start, CodePoint, Next)) {
    Position = static_cast<int32_t>(Next + 1);
    return CodePoint;
  }
  Position += 1;
  return static_cast<uint8_t>(S[Start]);
}

std::string UTF8Ensure(std::string_view S) {
  if (S.empty() || UTF8Validate(S)) return std::string(S);
  // A well-formed sequence never grows when rewritten in its shortest form
  // and a stray byte takes two bytes, so twice the input always suffices.
  std::string Out(2 * S.size(), '\0');
  size_t Written = 0;
  size_t I = 0;
  while (I < S.size()) {
    uint32_t CodePoint;
    size_t Next;
    if (!DecodeAt(S, I, CodePoint, Next)) {
      CodePoint = static_cast<uint8_t>(S[I]);
      Next = I + 1;
    }
    Written += static_cast<size_t>(EncodeCodePoint(CodePoint, &Out[Written]));
    I = Next;
  }
  Out.resize(Written);
  return Out;
}
