/*
 * Tests TRandomGenerator's seeding, its internal state and its output mappings. One group checks
 * that Seed with any value other than -1 gives one default sequence, and compares the state after
 * seeding with the xorshift, LCG and add-with-carry steps replayed here. Another follows draws
 * through the lag table and checks the 64-bit and signed-double mappings. The rest cover seeding
 * from a clock value and from TRandomSystemSeed material, and gathering that material on Linux.
 * Draw and Material give the sequences and fixed seed material that these tests compare.
 */
#include "framework/BrixRandomGenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Advances G by N draws and returns them, so that whole sequences can be compared with one
// EXPECT_EQ.
std::vector<uint32_t> Draw(TRandomGenerator& G, int N) {
  std::vector<uint32_t> Out;
  for (int I = 0; I < N; ++I) Out.push_back(G.GetUInt32());
  return Out;
}

// Seed material with every field set to a fixed value. The system-seed tests can then change one
// field at a time. RandomBytes is deterministic and always reports success.
TRandomSystemSeed Material() {
  TRandomSystemSeed M;
  M.TimerMilliseconds = 123456;
  M.ProcessId = 4242;
  M.ThreadId = 4243;
  M.TickCount = 99999;
  M.ParameterCount = 2;
  M.Counter = 0x0123456789ABCDEFull;
  M.Frequency = 1000000000u;
  // The count of 26 keeps both embedded NULs and the final terminator. Built from the literal
  // alone, the string would stop at the first NUL.
  M.Environment = std::u16string(u"HOME=/home/player\0LANG=C\0", 26);
  M.CommandLine = u"racegame32 -a -b";
  M.RandomBytes = [](void* Buffer, size_t Size) {
    auto* P = static_cast<uint8_t*>(Buffer);
    for (size_t I = 0; I < Size; ++I) P[I] = static_cast<uint8_t>(I * 7 + (I >> 8));
    return true;
  };
  for (int I = 0; I < 16; ++I) M.Guid[I] = static_cast<uint8_t>(0xA0 + I);
  return M;
}

} // namespace

// Drawing from a generator that was never seeded must differ from the Seed(0) sequence. Each
// listed seed, the extremes and -2 among them, must reproduce that sequence.
TEST(RandomGenerator, EverySeedButMinusOneGivesTheSameSequence) {
  TRandomGenerator Reference;
  Reference.Seed(0);
  const std::vector<uint32_t> Expected = Draw(Reference, 2000);
  TRandomGenerator Other;
  const std::vector<uint32_t> Clocked = Draw(Other, 2000);
  EXPECT_NE(Expected, Clocked);
  for (const int32_t Seed : {0x12345678, 1, INT32_MIN, INT32_MAX, -2}) {
    Other.Seed(Seed);
    EXPECT_EQ(Expected, Draw(Other, 2000)) << Seed;
  }
}

TEST(RandomGenerator, DefaultSeedStirsTheWholeTable) {
  // After seeding, the three components have been stepped once per table
  // word from their fixed starting values.
  uint32_t X = 0xC8A2D216u, Y = 0xB46F23C7u, Z = 0xA54C2364u, W = 0x8C1CA70Cu;
  // Carry starts at 0, and each loop pass steps all three components once.
  uint32_t Lcg = 0x72C1A602u, Ax = 0xA182F231u, Ay = 0x80D3C173u, Carry = 0;
  for (uint32_t I = 0; I < TRandomGenerator::TableSize; ++I) {
    // Each xorshift step mixes the oldest word X into the new W, and the other words move down one
    // place.
    const uint32_t T = X ^ (X << 11);
    X = Y;
    Y = Z;
    Z = W;
    W = W ^ (W >> 19) ^ T ^ (T >> 8);
    // Unsigned wraparound makes this LCG step work modulo 2^32.
    Lcg = Lcg * 1664525u + 1013904223u;
    const uint64_t S = uint64_t(Ax) + Ay + Carry;
    Ax = Ay;
    // The add-with-carry pair keeps 31 bits. For example, Ax=0x7FFFFFFF, Ay=1 and Carry=0 give
    // S=0x80000000, so Carry becomes 1 and Ay becomes 0.
    Carry = static_cast<uint32_t>(S >> 31) & 1;
    Ay = static_cast<uint32_t>(S) & 0x7FFFFFFFu;
  }
  TRandomGenerator G;
  // Per the first test, any seed but -1 yields the same state, so 7 stands for all of them.
  G.Seed(7);
  EXPECT_EQ(X, G.X);
  EXPECT_EQ(Y, G.Y);
  EXPECT_EQ(Z, G.Z);
  EXPECT_EQ(W, G.W);
  EXPECT_EQ(Lcg, G.LCG);
  EXPECT_EQ(Ax, G.AWCX);
  EXPECT_EQ(Ay, G.AWCY);
  EXPECT_EQ(Carry, G.AWCCarry);
  EXPECT_EQ(0u, G.MWCCarry);
  // The index starts at the last word, so the first draw's increment wraps it to word 0.
  EXPECT_EQ(TRandomGenerator::TableMask, G.MWCIndex);
}

TEST(RandomGenerator, DrawsWalkTheLagTableFromWordZero) {
  TRandomGenerator G;
  G.Seed(0);
  const uint32_t Word0 = G.Table[0], Word1 = G.Table[1];
  G.GetUInt32();
  EXPECT_EQ(0u, G.MWCIndex);
  // The carry starts at 0: t = x * 2^28, the word becomes t - x.
  const uint32_t T = Word0 << 28;
  EXPECT_EQ(T - Word0, G.Table[0]);
  // For example, Word0=0x10 gives T=0 after truncation. The word becomes 0xFFFFFFF0, and the carry
  // is 1 minus a borrow of 1, so 0.
  EXPECT_EQ((Word0 >> 4) - (T < Word0 ? 1u : 0u), G.MWCCarry);
  // A draw changes only the word at the current index.
  EXPECT_EQ(Word1, G.Table[1]);
  G.GetUInt32();
  EXPECT_EQ(1u, G.MWCIndex);
  EXPECT_NE(Word1, G.Table[1]);
  // The index wraps from the last word to the first.
  G.MWCIndex = TRandomGenerator::TableMask - 1;
  G.GetUInt32();
  EXPECT_EQ(TRandomGenerator::TableMask, G.MWCIndex);
  G.GetUInt32();
  EXPECT_EQ(0u, G.MWCIndex);
}

TEST(RandomGenerator, UInt64TakesTheFirstDrawAsTheHighHalf) {
  TRandomGenerator A, B;
  A.Seed(0);
  B.Seed(0);
  for (int I = 0; I < 100; ++I) {
    const uint64_t High = B.GetUInt32();
    const uint64_t Low = B.GetUInt32();
    // ASSERT stops at the first mismatch instead of reporting all 100 draws.
    ASSERT_EQ(High << 32 | Low, A.GetUInt64());
  }
}

TEST(RandomGenerator, SignedDoubleMapping) {
  struct Case {
    uint64_t Bits;
    double Value;
  };
  const Case Cases[] = {
      {0, -1.0},
      {0x7FF, -1.0},                          // top 53 bits zero
      {0x800, -1.0 + std::ldexp(1.0, -51)},   // rounded up to the first step
      {0x8000000000000000ull, 0.0},
      {0xFFFFFFFFFFFFF7FFull, 1.0 - std::ldexp(1.0, -51)},
      {0xFFFFFFFFFFFFF800ull, 1.0},           // top 53 bits all ones
      {0xFFFFFFFFFFFFFFFFull, 1.0},
  };
  // The first two cases show that the low 11 bits are ignored. Both ends of [-1, 1] are reachable,
  // and 2^63 maps to exactly 0.
  for (const Case& C : Cases) EXPECT_EQ(C.Value, TRandomGenerator::SignedDoubleFromUInt64(C.Bits)) << std::hex << C.Bits;

  TRandomGenerator G;
  G.Seed(0);
  // Low and High start at the opposite ends, so the first draw replaces both.
  double Low = 1, High = -1, Sum = 0;
  const int N = 200000;
  for (int I = 0; I < N; ++I) {
    const double D = G.GetSignedDouble();
    ASSERT_GE(D, -1.0);
    ASSERT_LE(D, 1.0);
    Low = std::min(Low, D);
    High = std::max(High, D);
    Sum += D;
  }
  // Over 200000 draws, the values must come within 0.001 of each end and average within 0.01 of
  // zero.
  EXPECT_LT(Low, -0.999);
  EXPECT_GT(High, 0.999);
  EXPECT_NEAR(0.0, Sum / N, 0.01);
}

TEST(RandomGenerator, TimeSeedIsReproducibleAndNeverZero) {
  TRandomGenerator A, B;
  A.Seed(0);
  const std::vector<uint32_t> Default = Draw(A, 500);
  // A clock of 0 ms still gives live xorshift and LCG states; 0xFFFFFFFF
  // low / 0x46154E91 high makes the table seed's mixing come out as 0.
  for (const int64_t Ms : {int64_t(0), int64_t(0x46154E91FFFFFFFFll), int64_t(1700000000000ll)}) {
    A.SeedFromTime(Ms);
    // For each clock value, the xorshift and LCG states and the first 64 table words must not all
    // be zero.
    EXPECT_NE(0u, A.X | A.Y | A.Z | A.W) << Ms;
    EXPECT_NE(0u, A.LCG) << Ms;
    uint32_t Or = 0;
    for (uint32_t I = 0; I < 64; ++I) Or |= A.Table[I];
    EXPECT_NE(0u, Or) << Ms;
    const std::vector<uint32_t> First = Draw(A, 500);
    EXPECT_NE(Default, First) << Ms;
    B.SeedFromTime(Ms);
    EXPECT_EQ(First, Draw(B, 500)) << Ms;
  }
  // Adjacent milliseconds must give different sequences.
  B.SeedFromTime(1);
  A.SeedFromTime(2);
  EXPECT_NE(Draw(A, 100), Draw(B, 100));
}

TEST(RandomGenerator, SystemSeedMixesEveryPieceOfMaterial) {
  const TRandomSystemSeed Base = Material();
  TRandomGenerator A, B;
  // The same time and material give the same draws. That makes the differences after each single
  // change meaningful.
  A.SeedFromSystem(1700000000000ll, Base);
  const std::vector<uint32_t> Expected = Draw(A, 200);
  B.SeedFromSystem(1700000000000ll, Base);
  EXPECT_EQ(Expected, Draw(B, 200));

  struct Change {
    const char* Name;
    void (*Apply)(TRandomSystemSeed&);
  };
  const Change Changes[] = {
      {"timer", [](TRandomSystemSeed& M) { M.TimerMilliseconds++; }},
      {"thread", [](TRandomSystemSeed& M) { M.ThreadId++; }},
      {"parameters", [](TRandomSystemSeed& M) { M.ParameterCount++; }},
      {"counter", [](TRandomSystemSeed& M) { M.Counter++; }},
      {"frequency", [](TRandomSystemSeed& M) { M.Frequency++; }},
      {"environment", [](TRandomSystemSeed& M) { M.Environment[3] = u'X'; }},
      {"command line", [](TRandomSystemSeed& M) { M.CommandLine.back() = u'c'; }},
      {"guid", [](TRandomSystemSeed& M) { M.Guid[15] ^= 1; }},
      {"random bytes", [](TRandomSystemSeed& M) {
         M.RandomBytes = [](void* Buffer, size_t Size) {
           std::memset(Buffer, 0x5A, Size);
           return true;
         };
       }},
  };
  for (const Change& C : Changes) {
    // Each change starts from fresh material, so only one field differs from Base.
    TRandomSystemSeed Changed = Material();
    C.Apply(Changed);
    B.SeedFromSystem(1700000000000ll, Changed);
    EXPECT_NE(Expected, Draw(B, 200)) << C.Name;
  }
}

TEST(RandomGenerator, SystemSeedKeepsTheOldTableWhenTheRandomSourceFails) {
  TRandomSystemSeed Failing = Material();
  Failing.RandomBytes = [](void*, size_t) { return false; };
  TRandomGenerator A, B;
  A.Seed(0);
  B.Seed(0);
  // When RandomBytes fails, the table from the earlier Seed(0) stays in place. Two generators with
  // the same history then agree.
  A.SeedFromSystem(5, Failing);
  B.SeedFromSystem(5, Failing);
  const std::vector<uint32_t> FromDefaultTable = Draw(A, 200);
  EXPECT_EQ(FromDefaultTable, Draw(B, 200));
  B.SeedFromTime(5); // a different table before the same seeding
  B.SeedFromSystem(5, Failing);
  EXPECT_NE(FromDefaultTable, Draw(B, 200));
}

TEST(RandomGenerator, GathersSystemMaterialOnLinux) {
  ASSERT_EQ(0, setenv("BRIX_SEED_TEST", "caf\xC3\xA9", 1));
  const TRandomSystemSeed M = GatherRandomSystemSeed();
  EXPECT_EQ(static_cast<uint32_t>(getpid()), M.ProcessId);
  EXPECT_NE(0u, M.ThreadId);
  EXPECT_EQ(1000000000u, M.Frequency);
  EXPECT_NE(0u, M.Counter);
  EXPECT_NE(std::u16string::npos, M.Environment.find(std::u16string(u"BRIX_SEED_TEST=caf\u00E9") + u'\0'));
  EXPECT_FALSE(M.CommandLine.empty());
  // These checks are the version-4 and variant bits of a random UUID.
  EXPECT_EQ(0x40, M.Guid[6] & 0xF0);
  EXPECT_EQ(0x80, M.Guid[8] & 0xC0);
  ASSERT_TRUE(M.RandomBytes);
  uint8_t Bytes[4096] = {};
  ASSERT_TRUE(M.RandomBytes(Bytes, sizeof Bytes));
  int NonZero = 0;
  for (uint8_t B : Bytes) NonZero += B != 0;
  // Uniform bytes would leave about 16 of 4096 at zero, so more than 3000 nonzero bytes is a loose
  // bound.
  EXPECT_GT(NonZero, 3000);
  unsetenv("BRIX_SEED_TEST");

  // Two generators seeded from the system on the same millisecond still differ.
  TRandomGenerator A, B;
  A.SeedFromSystem(1000, M);
  // The material is gathered again here. The same millisecond of 1000 must still give a different
  // sequence.
  B.SeedFromSystem(1000, GatherRandomSystemSeed());
  EXPECT_NE(Draw(A, 50), Draw(B, 50));
}

// The x86-64 program's clock seed is the local time alone; the i386 program
// (racegame32) mixes in the system's identifiers and random source, so that
// no clock value reproduces its sequence.
TEST(RandomGenerator, ClockSeedOfThisBuild) {
  TRandomGenerator Clocked, FromTime;
  const int64_t Before = LocalTimeMilliseconds();
  Clocked.Seed(-1);
  const int64_t After = LocalTimeMilliseconds();
  const std::vector<uint32_t> Drawn = Draw(Clocked, 64);
  // The seed reads the clock first, so its millisecond is Before or just
  // after it; a descheduled test must not make the search take minutes.
  bool Matched = false;
  // The search covers at most 51 milliseconds, even if the clock moved further between the reads.
  for (int64_t Ms = Before; Ms <= std::min(After, Before + 50) && !Matched; ++Ms) {
    FromTime.SeedFromTime(Ms);
    Matched = Draw(FromTime, 64) == Drawn;
  }
#if defined(__i386__)
  EXPECT_FALSE(Matched);
#else
  EXPECT_TRUE(Matched);
#endif
}

TEST(RandomGenerator, LocalTimeIsNearTheSystemClock) {
  const int64_t Ms = LocalTimeMilliseconds();
  // time() truncates to whole seconds, hence the extra 2000 ms on the bound below.
  const int64_t Utc = static_cast<int64_t>(time(nullptr)) * 1000;
  // Local time differs from UTC by the zone offset: at most 14 hours.
  EXPECT_LE(std::llabs(Ms - Utc), int64_t(14) * 3600 * 1000 + 2000);
}
