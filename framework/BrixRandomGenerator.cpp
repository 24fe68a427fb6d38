/*
 * Implements the combined generator and the platform sources it is seeded from. Seeding follows a
 * fixed order. The 4,194,304-word table is first filled from a xorshift32 stream, or from
 * getrandom in SeedFromSystem. SetComponents then derives the small generators' words from two
 * 32-bit values E and F. FinishSeed steps those generators once per table word, XORs their
 * combined output into the table and leaves them in their final state. GetUInt32 advances the
 * small generators and the multiply-with-carry cursor together, and GetUInt64 and GetSignedDouble
 * build on it.
 */
#include "framework/BrixRandomGenerator.h"

#include "framework/UTF8Utils.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr uint32_t DefaultX = 0xC8A2D216u, DefaultY = 0xB46F23C7u, DefaultZ = 0xA54C2364u, DefaultW = 0x8C1CA70Cu;
constexpr uint32_t DefaultLCG = 0x72C1A602u;
constexpr uint32_t DefaultAWCX = 0xA182F231u, DefaultAWCY = 0x80D3C173u;
constexpr uint32_t DefaultTableSeed = 0x8C2A9D21u;

uint32_t Lo(uint64_t V) { return static_cast<uint32_t>(V); }
uint32_t Hi(uint64_t V) { return static_cast<uint32_t>(V >> 32); }

// Fills Buffer from getrandom, retrying short reads and interruptions.
bool GetRandomBytes(void* Buffer, size_t Size) {
  // getrandom may deliver fewer bytes than asked, so the pointer and the count advance by what
  // arrived; EINTR retries and any other error returns false.
  auto* P = static_cast<unsigned char*>(Buffer);
  while (Size > 0) {
    const ssize_t Got = getrandom(P, Size, 0);
    if (Got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    P += Got;
    Size -= static_cast<size_t>(Got);
  }
  return true;
}

uint64_t ClockNanoseconds(clockid_t Clock) {
  timespec T{};
  clock_gettime(Clock, &T);
  return static_cast<uint64_t>(T.tv_sec) * 1000000000u + static_cast<uint64_t>(T.tv_nsec);
}

// UTF-8 text as UTF-16 code units (stray bytes read as Latin-1).
void AppendUTF16(std::u16string& Out, const std::string& Text) {
  // Position is 1-based, and the loop ends only when UTF8CodePointAt has moved it past the last
  // byte. For example, U+1F600 leaves 0xF600 after the subtraction and becomes 0xD83D 0xDE00.
  int32_t Position = 1;
  while (Position <= static_cast<int32_t>(Text.size())) {
    uint32_t C = UTF8CodePointAt(Text, Position);
    if (C >= 0x10000 && C <= 0x10FFFF) {
      C -= 0x10000;
      Out.push_back(static_cast<char16_t>(0xD800 + (C >> 10)));
      Out.push_back(static_cast<char16_t>(0xDC00 + (C & 0x3FF)));
    } else {
      Out.push_back(static_cast<char16_t>(C > 0xFFFF ? 0xFFFD : C));
    }
  }
}

} // namespace

int64_t LocalTimeMilliseconds() {
  timespec Now{};
  clock_gettime(CLOCK_REALTIME, &Now);
  tm Local{};
  const time_t Seconds = Now.tv_sec;
  localtime_r(&Seconds, &Local);
  // tm_gmtoff shifts epoch seconds to local time, so a zone two hours ahead of UTC adds 7,200,000.
  return (static_cast<int64_t>(Seconds) + Local.tm_gmtoff) * 1000 + Now.tv_nsec / 1000000;
}

TRandomSystemSeed GatherRandomSystemSeed() {
  TRandomSystemSeed Material;
  Material.TimerMilliseconds = static_cast<uint32_t>(ClockNanoseconds(CLOCK_MONOTONIC) / 1000000u);
  Material.ProcessId = static_cast<uint32_t>(getpid());
  Material.ThreadId = static_cast<uint32_t>(syscall(SYS_gettid));
  Material.TickCount = static_cast<uint32_t>(ClockNanoseconds(CLOCK_BOOTTIME) / 1000000u);
  Material.Counter = ClockNanoseconds(CLOCK_MONOTONIC_RAW);
  Material.Frequency = 1000000000u;
  for (char** Variable = environ; Variable && *Variable; ++Variable) {
    AppendUTF16(Material.Environment, *Variable);
    Material.Environment.push_back(u'\0');
  }
  std::ifstream CommandLine("/proc/self/cmdline", std::ios::binary);
  std::string Arguments((std::istreambuf_iterator<char>(CommandLine)), std::istreambuf_iterator<char>());
  // The arguments are separated (and ended) by NUL bytes.
  uint32_t Count = 0;
  for (char& C : Arguments)
    if (C == '\0') {
      C = ' ';
      ++Count;
    }
  if (!Arguments.empty() && Arguments.back() == ' ') Arguments.pop_back();
  // For example, "prog\0a\0b\0" counts 3 NULs, which gives ParameterCount 2 and the command line
  // "prog a b".
  Material.ParameterCount = Count > 0 ? Count - 1 : 0;
  AppendUTF16(Material.CommandLine, Arguments);
  Material.RandomBytes = GetRandomBytes;
  // A version-4 GUID: random bits with the version and variant fields set.
  if (GetRandomBytes(Material.Guid.data(), Material.Guid.size())) {
    Material.Guid[6] = static_cast<uint8_t>((Material.Guid[6] & 0x0F) | 0x40);
    Material.Guid[8] = static_cast<uint8_t>((Material.Guid[8] & 0x3F) | 0x80);
  }
  return Material;
}

TRandomGenerator::TRandomGenerator() : Table(std::make_unique<uint32_t[]>(TableSize)) { Seed(-1); }

void TRandomGenerator::StepComponents() {
  // The add-with-carry part keeps 31-bit words and uses bit 31 of the sum as carry: AWCX
  // 0x7FFFFFFF plus AWCY 1 leaves AWCY 0 and carry 1.
  const uint32_t T = X ^ (X << 11);
  X = Y;
  Y = Z;
  Z = W;
  W = W ^ (W >> 19) ^ T ^ (T >> 8);
  LCG = LCG * 1664525u + 1013904223u;
  const uint32_t S = AWCX + AWCY + AWCCarry;
  AWCX = AWCY;
  AWCCarry = S >> 31;
  AWCY = S & 0x7FFFFFFFu;
}

void TRandomGenerator::FillTable(uint32_t G) {
  uint32_t* Words = Table.get();
  // A zero G would stay zero and fill the whole table with zeros, so SeedFromTime replaces a zero
  // start.
  for (uint32_t I = 0; I < TableSize; ++I) {
    G ^= G << 13;
    G ^= G >> 17;
    G ^= G << 5;
    Words[I] = G;
  }
}

void TRandomGenerator::SetComponents(uint32_t E, uint32_t F) {
  // X to W are F XORed with four different constants, so they are never all zero, the one state
  // xorshift128 cannot leave.
  X = F ^ DefaultX;
  Y = F ^ DefaultY;
  Z = F ^ DefaultZ;
  W = F ^ DefaultW;
  LCG = (E + F) ^ DefaultLCG;
  if (LCG == 0) LCG = DefaultLCG;
  AWCX = E ^ DefaultAWCX;
  AWCY = E ^ DefaultAWCY;
  AWCCarry = 0;
}

void TRandomGenerator::FinishSeed() {
  MWCCarry = 0;
  MWCIndex = TableMask; // the first draw uses Table[0]
  // The same steps as StepComponents on local copies: this loop runs over
  // the whole 16 MiB table and should stay cheap in unoptimised builds too.
  uint32_t Xs = X, Ys = Y, Zs = Z, Ws = W, Lcg = LCG, Ax = AWCX, Ay = AWCY, Carry = AWCCarry;
  uint32_t* Words = Table.get();
  for (uint32_t I = 0; I < TableSize; ++I) {
    const uint32_t T = Xs ^ (Xs << 11);
    Xs = Ys;
    Ys = Zs;
    Zs = Ws;
    Ws = Ws ^ (Ws >> 19) ^ T ^ (T >> 8);
    Lcg = Lcg * 1664525u + 1013904223u;
    const uint32_t S = Ax + Ay + Carry;
    Ax = Ay;
    Carry = S >> 31;
    Ay = S & 0x7FFFFFFFu;
    // Each word gets the same LCG + W + 2 * AWCX sum that GetUInt32 adds to its output, so the
    // seed reaches the whole table.
    Words[I] ^= Lcg + Ws + 2 * Ax;
  }
  X = Xs;
  Y = Ys;
  Z = Zs;
  W = Ws;
  LCG = Lcg;
  AWCX = Ax;
  AWCY = Ay;
  AWCCarry = Carry;
}

void TRandomGenerator::Seed(int32_t Seed) {
  // Only -1 reads the clock; Seed(0) and Seed(12345) give the same fixed sequence.
  if (Seed == -1) {
#if defined(__i386__)
    SeedFromSystem(LocalTimeMilliseconds(), GatherRandomSystemSeed());
#else
    SeedFromTime(LocalTimeMilliseconds());
#endif
    return;
  }
  X = DefaultX;
  Y = DefaultY;
  Z = DefaultZ;
  W = DefaultW;
  LCG = DefaultLCG;
  AWCX = DefaultAWCX;
  AWCY = DefaultAWCY;
  AWCCarry = 0;
  FillTable(DefaultTableSeed);
  FinishSeed();
}

void TRandomGenerator::SeedFromTime(int64_t Milliseconds) {
  const uint64_t Ms = static_cast<uint64_t>(Milliseconds);
  // For example, 1000 ms gives E = 1000 and F = 0xFFFFFC17.
  const uint32_t E = Lo(Ms) + Hi(Ms);
  const uint32_t F = Hi(Ms) ^ ~Lo(Ms);
  uint32_t G = (E + F) ^ DefaultTableSeed;
  if (G == 0) G = DefaultTableSeed;
  FillTable(G);
  SetComponents(E, F);
  FinishSeed();
}

void TRandomGenerator::SeedFromSystem(int64_t Milliseconds, const TRandomSystemSeed& Material) {
  const uint64_t Ms = static_cast<uint64_t>(Milliseconds);
  uint32_t E = Lo(Ms) + Hi(Ms);
  uint32_t F = Hi(Ms) ^ ~Lo(Ms);
  uint32_t N = 0;
  E += Material.TimerMilliseconds + Material.ProcessId;
  F += Material.ThreadId - Material.TickCount;
  E += Material.ParameterCount;
  const uint64_t C = Material.Counter, Q = Material.Frequency;
  E ^= Hi(C);
  F ^= Lo(C);
  // The F line uses the E just computed, so these two lines cannot swap.
  E = Lo(uint64_t(E) * C + uint64_t(F) * (Q - E));
  F = Lo(uint64_t(F) * C + uint64_t(E) * (Q - F));
  // The table comes from the random source; when that fails it keeps what
  // it held before.
  if (Material.RandomBytes) {
    auto Fresh = std::make_unique<uint32_t[]>(TableSize);
    // The table is replaced only after a complete fill; otherwise Fold mixes into the previous
    // contents.
    if (Material.RandomBytes(Fresh.get(), sizeof(uint32_t) * TableSize)) Table = std::move(Fresh);
  }
  // Each unit XORs E + F into the next table word, starting at index 0, so the order of the
  // material changes the final state.
  auto Fold = [&](uint32_t U) {
    E = U * F + E;
    E = E * 1664525u + 1013904223u;
    F ^= U * E;
    F ^= F << 13;
    F ^= F >> 17;
    F ^= F << 5;
    Table[N & TableMask] ^= E + F;
    ++N;
  };
  for (const char16_t U : Material.Environment) Fold(U);
  for (const char16_t U : Material.CommandLine) Fold(U);
  if (Material.RandomBytes) {
    uint8_t Extra[4096];
    if (Material.RandomBytes(Extra, sizeof Extra))
      for (const uint8_t U : Extra) Fold(U);
  }
  for (const uint8_t U : Material.Guid) Fold(U);
  SetComponents(E, F);
  FinishSeed();
}

uint32_t TRandomGenerator::GetUInt32() {
  StepComponents();
  // Draws walk the table from index 0 and wrap after 4,194,304 draws.
  MWCIndex = (MWCIndex + 1) & TableMask;
  const uint32_t Xw = Table[MWCIndex];
  // This is multiply-with-carry by 2^28 - 1, computed as (Xw << 28) + carry - Xw. The low word
  // goes back into the table and into the output, and the next carry is Xw >> 4, or one less when
  // T < Xw.
  const uint32_t T = (Xw << 28) + MWCCarry;
  MWCCarry = (Xw >> 4) - (T < Xw ? 1u : 0u);
  Table[MWCIndex] = T - Xw;
  return LCG + W + 2 * AWCX + (T - Xw);
}

uint64_t TRandomGenerator::GetUInt64() {
  const uint64_t High = GetUInt32();
  const uint64_t Low = GetUInt32();
  return High << 32 | Low;
}

double TRandomGenerator::SignedDoubleFromUInt64(uint64_t Bits) {
  // m <= 2^52; with the exponent of 2.0 the pattern is a value in [2, 4].
  const uint64_t M = (Bits >> 12) + ((Bits >> 11) & 1);
  const uint64_t Pattern = M | 0x4000000000000000ull;
  double Value;
  static_assert(sizeof Value == sizeof Pattern);
  std::memcpy(&Value, &Pattern, sizeof Value);
  return Value - 3.0;
}

double TRandomGenerator::GetSignedDouble() { return SignedDoubleFromUInt64(GetUInt64()); }
