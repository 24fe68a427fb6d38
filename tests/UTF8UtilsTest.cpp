#include "framework/UTF8Utils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

std::string Bytes(std::initializer_list<int> List) {
  std::string S;
  for (int B : List) S.push_back(static_cast<char>(B));
  return S;
}

std::string Hex(const std::string& S) {
  std::string Out;
  char Buffer[4];
  for (unsigned char C : S) {
    snprintf(Buffer, sizeof Buffer, "%02X ", C);
    Out += Buffer;
  }
  return Out;
}

// Every code point of S, walking it with UTF8CodePointAt from position 1.
std::vector<uint32_t> Walk(const std::string& S) {
  std::vector<uint32_t> Out;
  int32_t Position = 1;
  while (Position <= static_cast<int32_t>(S.size())) {
    const int32_t Before = Position;
    Out.push_back(UTF8CodePointAt(S, Position));
    if (Position <= Before) {
      ADD_FAILURE() << "position did not advance at " << Before;
      break;
    }
  }
  return Out;
}

} // namespace

TEST(UTF8Tables, ClassesAndTransitions) {
  struct ClassCase {
    int Byte;
    int Class;
  };
  const ClassCase Classes[] = {{0x00, 0}, {0x7F, 0}, {0x80, 1}, {0xBF, 1}, {0xC0, 3}, {0xDF, 3}, {0xE0, 4},
                               {0xEF, 4}, {0xF0, 5}, {0xF7, 5}, {0xF8, 6}, {0xFB, 6}, {0xFC, 7}, {0xFD, 7},
                               {0xFE, 8}, {0xFF, 8}};
  for (const ClassCase& C : Classes) EXPECT_EQ(C.Class, UTF8CharClass[C.Byte]) << std::hex << C.Byte;
  for (int B = 0; B < 256; ++B) EXPECT_NE(2, UTF8CharClass[B]) << B;

  // Rows of states 0..6 over classes 0..8 (class 2 is never produced and rejects).
  const int Expected[7][9] = {
      {0, 1, 1, 2, 3, 4, 5, 6, 1}, {1, 1, 1, 1, 1, 1, 1, 1, 1}, {1, 0, 1, 1, 1, 1, 1, 1, 1},
      {1, 2, 1, 1, 1, 1, 1, 1, 1}, {1, 3, 1, 1, 1, 1, 1, 1, 1}, {1, 4, 1, 1, 1, 1, 1, 1, 1},
      {1, 5, 1, 1, 1, 1, 1, 1, 1}};
  for (int State = 0; State < 16; ++State)
    for (int Class = 0; Class < 16; ++Class) {
      const int Want = State < 7 && Class < 9 ? Expected[State][Class] : 1;
      EXPECT_EQ(Want * 16, UTF8Transitions[State * 16 + Class]) << State << ' ' << Class;
    }
}

TEST(UTF8FromCodePoint, LengthsAndBytesAtEveryBoundary) {
  struct Case {
    uint32_t CodePoint;
    std::string Encoded;
  };
  const Case Cases[] = {
      {0, ""},
      {0x41, "A"},
      {0x7F, Bytes({0x7F})},
      {0x80, Bytes({0xC2, 0x80})},
      {0xE9, Bytes({0xC3, 0xA9})},
      {0x7FF, Bytes({0xDF, 0xBF})},
      {0x800, Bytes({0xE0, 0xA0, 0x80})},
      {0x20AC, Bytes({0xE2, 0x82, 0xAC})},
      {0xD800, Bytes({0xED, 0xA0, 0x80})},
      {0xFFFF, Bytes({0xEF, 0xBF, 0xBF})},
      {0x10000, Bytes({0xF0, 0x90, 0x80, 0x80})},
      {0x1FFFFF, Bytes({0xF7, 0xBF, 0xBF, 0xBF})},
      {0x200000, Bytes({0xF8, 0x88, 0x80, 0x80, 0x80})},
      {0x3FFFFFF, Bytes({0xFB, 0xBF, 0xBF, 0xBF, 0xBF})},
      {0x4000000, Bytes({0xFC, 0x84, 0x80, 0x80, 0x80, 0x80})},
      {0x7FFFFFFF, Bytes({0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF})},
      {0x80000000, Bytes({0xEF, 0xBF, 0xBD})},
      {0xFFFFFFFF, Bytes({0xEF, 0xBF, 0xBD})},
  };
  for (const Case& C : Cases) {
    const std::string Encoded = UTF8FromCodePoint(C.CodePoint);
    EXPECT_EQ(Hex(C.Encoded), Hex(Encoded)) << std::hex << C.CodePoint;
    if (C.CodePoint == 0) continue;
    // Every form validates and decodes back (the replacement character for
    // values beyond 31 bits).
    EXPECT_TRUE(UTF8Validate(Encoded)) << std::hex << C.CodePoint;
    int32_t Position = 1;
    EXPECT_EQ(C.CodePoint < 0x80000000u ? C.CodePoint : 0xFFFDu, UTF8CodePointAt(Encoded, Position));
    EXPECT_EQ(static_cast<int32_t>(Encoded.size()) + 1, Position);
  }
}

TEST(UTF8FromCodePoint, RoundTripsAcrossTheWholeRange) {
  std::mt19937 Random(7);
  for (int I = 0; I < 20000; ++I) {
    const uint32_t CodePoint = 1 + Random() % 0x7FFFFFFFu;
    const std::string Encoded = UTF8FromCodePoint(CodePoint);
    int32_t Position = 1;
    ASSERT_EQ(CodePoint, UTF8CodePointAt(Encoded, Position)) << std::hex << CodePoint;
    ASSERT_EQ(static_cast<int32_t>(Encoded.size()) + 1, Position);
  }
}

TEST(UTF8WriteCodePoint, WritesAtAPositionAndLengthensByOneSpare) {
  struct Case {
    std::string Before;
    uint32_t CodePoint;
    int32_t Position;
    int32_t Count;
    std::string After;  // whole string afterwards
  };
  const Case Cases[] = {
      // Into an empty string: lengthened to Position + count.
      {"", 0x20AC, 1, 3, Bytes({0xE2, 0x82, 0xAC, 0})},
      // Inside a long enough string: nothing else changes.
      {"abcdef", 0xE9, 2, 2, Bytes({'a', 0xC3, 0xA9, 'd', 'e', 'f'})},
      {"abcdef", 'Z', 5, 1, "abcdZf"},
      // Ending exactly at the last byte is still lengthened by one.
      {"abcdef", 'Z', 6, 1, Bytes({'a', 'b', 'c', 'd', 'e', 'Z', 0})},
      {"abc", 0xE9, 2, 2, Bytes({'a', 0xC3, 0xA9, 0})},
      {"ab", 0x10000, 3, 4, Bytes({'a', 'b', 0xF0, 0x90, 0x80, 0x80, 0})},
      // Code point 0 writes nothing.
      {"abc", 0, 1, 0, "abc"},
      // A position before the first byte writes nothing.
      {"abc", 'x', 0, 0, "abc"},
      {"abc", 'x', -5, 0, "abc"},
  };
  for (const Case& C : Cases) {
    std::string S = C.Before;
    EXPECT_EQ(C.Count, UTF8WriteCodePoint(C.CodePoint, S, C.Position)) << C.Before << ' ' << C.Position;
    // The spare byte's content is not promised; compare only what is.
    ASSERT_EQ(C.After.size(), S.size()) << C.Before << ' ' << C.Position;
    if (C.Count > 0 && C.After.size() > C.Before.size()) S.back() = C.After.back();
    EXPECT_EQ(Hex(C.After), Hex(S)) << C.Before << ' ' << C.Position;
  }
}

TEST(UTF8Validate, BytePatterns) {
  struct Case {
    std::string Text;
    bool Valid;
  };
  const Case Cases[] = {
      {"", true},
      {"plain ascii", true},
      {Bytes({0x00}), true},
      {Bytes({0xC3, 0xA9}), true},
      {Bytes({0xC0, 0x80}), true},              // overlong NUL
      {Bytes({0xED, 0xA0, 0x80}), true},        // surrogate code point
      {Bytes({0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}), true},
      {Bytes({0xE2, 0x82}), false},             // ends inside a 3-byte form
      {Bytes({0xE2}), false},                   // ends after the lead byte
      {Bytes({0x80}), false},                   // stray continuation
      {Bytes({0xC3, 0x41}), false},             // lead byte followed by ASCII
      {Bytes({0xC3, 0xC3, 0xA9}), false},       // lead byte followed by a lead byte
      {Bytes({0xFE}), false},
      {Bytes({0xFF, 0x41}), false},
      {Bytes({0x41, 0xE9, 0x42}), false},       // Latin-1 text
      {Bytes({0xFC, 0x84, 0x80, 0x80, 0x80}), false},
  };
  for (const Case& C : Cases) EXPECT_EQ(C.Valid, UTF8Validate(C.Text)) << Hex(C.Text);
}

TEST(UTF8CodePointAt, DecodesAndFallsBackToSingleBytes) {
  struct Case {
    std::string Text;
    int32_t Position;
    uint32_t CodePoint;
    int32_t NextPosition;
  };
  const Case Cases[] = {
      {"abc", 2, 'b', 3},
      {Bytes({0xC3, 0xA9, 'x'}), 1, 0xE9, 3},
      {Bytes({'x', 0xE2, 0x82, 0xAC}), 2, 0x20AC, 5},
      {Bytes({0xC0, 0x80}), 1, 0, 3},                         // overlong zero
      {Bytes({0xE9, 0x78}), 1, 0xE9, 2},                      // broken: the lone byte
      {Bytes({0xE9, 0x78}), 2, 0x78, 3},
      {Bytes({0xE2, 0x82}), 1, 0xE2, 2},                      // ends inside a character
      {Bytes({0xA9}), 1, 0xA9, 2},                            // stray continuation
      {Bytes({0xC3, 0xA9}), 2, 0xA9, 3},                      // starting mid-character
      {Bytes({0xFF}), 1, 0xFF, 2},
      {Bytes({0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}), 1, 0x7FFFFFFF, 7},
      {"abc", 0, 0, 0},                                       // before the start
      {"abc", -3, 0, -3},
      {"abc", 4, 0, 4},                                       // one past the end
      {"", 1, 0, 1},
  };
  for (const Case& C : Cases) {
    int32_t Position = C.Position;
    EXPECT_EQ(C.CodePoint, UTF8CodePointAt(C.Text, Position)) << Hex(C.Text) << '@' << C.Position;
    EXPECT_EQ(C.NextPosition, Position) << Hex(C.Text) << '@' << C.Position;
  }
}

TEST(UTF8Ensure, KeepsValidTextAndRepairsStrayBytesAsLatin1) {
  struct Case {
    std::string Text;
    std::string Repaired;
  };
  const Case Cases[] = {
      {"", ""},
      {"abc", "abc"},
      // Valid text is returned as it is, overlong forms included.
      {Bytes({0xC0, 0x80, 0xC3, 0xA9}), Bytes({0xC0, 0x80, 0xC3, 0xA9})},
      {Bytes({0x41, 0xE9, 0x42}), Bytes({0x41, 0xC3, 0xA9, 0x42})},
      {Bytes({0xFF}), Bytes({0xC3, 0xBF})},
      {Bytes({0x80, 0x80}), Bytes({0xC2, 0x80, 0xC2, 0x80})},
      // Truncated 3-byte form at the end: each of its bytes becomes Latin-1.
      {Bytes({'a', 0xE2, 0x82}), Bytes({'a', 0xC3, 0xA2, 0xC2, 0x82})},
      // In a string that needs repair, well-formed sequences are kept but
      // written in their shortest form: the overlong NUL becomes 0x00.
      {Bytes({0xC0, 0x80, 0xE9}), Bytes({0x00, 0xC3, 0xA9})},
      {Bytes({0xE0, 0x81, 0x81, 0xE9}), Bytes({0x41, 0xC3, 0xA9})},
      {Bytes({0xE2, 0x82, 0xAC, 0xE9}), Bytes({0xE2, 0x82, 0xAC, 0xC3, 0xA9})},
      {Bytes({0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0xFE}),
       Bytes({0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0xC3, 0xBE})},
      // A lead byte cut short by another lead byte: the first is stray, the
      // second starts a good character.
      {Bytes({0xC3, 0xC3, 0xA9}), Bytes({0xC3, 0x83, 0xC3, 0xA9})},
  };
  for (const Case& C : Cases) EXPECT_EQ(Hex(C.Repaired), Hex(UTF8Ensure(C.Text))) << Hex(C.Text);
}

TEST(UTF8Ensure, RepairedTextIsValidAndReadsAsTheSameCodePoints) {
  // The decoder's byte-by-byte reading of broken input is exactly what the
  // repair writes down, so both walks agree.
  std::mt19937 Random(99);
  const uint8_t Interesting[] = {0x00, 0x41, 0x7F, 0x80, 0xBF, 0xC0, 0xC3, 0xDF, 0xE0, 0xE2,
                                 0xEF, 0xF0, 0xF7, 0xF8, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF, 0xA9};
  for (int Round = 0; Round < 3000; ++Round) {
    std::string S;
    const size_t Length = Random() % 24;
    for (size_t I = 0; I < Length; ++I)
      S.push_back(static_cast<char>(Interesting[Random() % sizeof Interesting]));
    const std::string Repaired = UTF8Ensure(S);
    ASSERT_TRUE(UTF8Validate(Repaired)) << Hex(S);
    if (UTF8Validate(S)) {
      ASSERT_EQ(S, Repaired);
    } else {
      ASSERT_EQ(Walk(S), Walk(Repaired)) << Hex(S);
      ASSERT_LE(Repaired.size(), 2 * S.size());
    }
  }
}
