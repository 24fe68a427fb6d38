#pragma once
// The system's own pseudo-random generator: the sum of Marsaglia's
// xorshift128, the LCG with multiplier 1664525 and increment 1013904223, an
// add-with-carry generator, and Marsaglia's multiply-with-carry over a lag
// table of 4,194,304 words (multiplier 2^28 - 1). The table (16 MiB) lives on
// the heap; seeding fills and stirs all of it, so seed once per generator.
// Not thread-safe.
#include <array>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

// The extra seed material of the i386 build's clock seed, gathered from the
// system (see GatherRandomSystemSeed) or made up by a test.
struct TRandomSystemSeed {
  uint32_t TimerMilliseconds = 0; // a millisecond timer
  uint32_t ProcessId = 0;
  uint32_t ThreadId = 0;
  uint32_t TickCount = 0; // milliseconds since boot
  uint32_t ParameterCount = 0; // command-line parameters after the program name
  uint64_t Counter = 0; // high-resolution counter
  uint64_t Frequency = 0; // its ticks per second
  std::u16string Environment; // every variable as UTF-16, each followed by a 0 unit
  std::u16string CommandLine; // UTF-16, parameters separated by blanks
  // Fills Buffer with cryptographic random bytes; false when the source fails.
  std::function<bool(void* Buffer, size_t Size)> RandomBytes;
  std::array<uint8_t, 16> Guid{}; // a newly created random GUID
};

// Gathers the material from Linux: clock_gettime timers, getpid, gettid,
// environ, /proc/self/cmdline and getrandom (also for the GUID).
TRandomSystemSeed GatherRandomSystemSeed();

// The current local date and time in milliseconds since 1970-01-01.
int64_t LocalTimeMilliseconds();

class TRandomGenerator {
public:
  static constexpr uint32_t TableSize = 4194304;
  static constexpr uint32_t TableMask = TableSize - 1;

  // Seeded from the clock.
  TRandomGenerator();
  TRandomGenerator(const TRandomGenerator&) = delete;
  TRandomGenerator& operator=(const TRandomGenerator&) = delete;

  // -1 seeds from the clock (and, in the i386 build, further system
  // sources); every other value gives one fixed default state.
  void Seed(int32_t Seed);
  // The clock seed for a given local time in milliseconds since 1970.
  void SeedFromTime(int64_t Milliseconds);
  // The i386 build's clock seed for a given time and system material.
  void SeedFromSystem(int64_t Milliseconds, const TRandomSystemSeed& Material);

  uint32_t GetUInt32();
  // Two draws: the first is the high half.
  uint64_t GetUInt64();
  // A Double in [-1, 1] from one 64-bit draw.
  double GetSignedDouble();
  // The mapping GetSignedDouble applies to its draw: the top 52 bits rounded
  // by the next one; 0 gives -1, all ones +1.
  static double SignedDoubleFromUInt64(uint64_t Bits);

  // The state, readable for inspection.
  uint32_t X = 0, Y = 0, Z = 0, W = 0;
  uint32_t LCG = 0;
  uint32_t AWCX = 0, AWCY = 0, AWCCarry = 0;
  std::unique_ptr<uint32_t[]> Table;
  uint32_t MWCCarry = 0;
  uint32_t MWCIndex = 0;

private:
  void StepComponents();
  void FillTable(uint32_t G);
  void SetComponents(uint32_t E, uint32_t F);
  void FinishSeed();
};
