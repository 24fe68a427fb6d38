#include "framework/Brix.h"

#include <gtest/gtest.h>

#include <limits>

TEST(HighResolutionTimer, FrequencyIsHalvedUntilItFitsIn29Bits) {
  struct Case {
    int64_t Counter;
    int64_t Frequency;
    int32_t Shift;
  } Cases[] = {
      {3000000000, 375000000, 3},
      {10000000, 10000000, 0},
      {1000000000, 500000000, 1},  // the monotonic nanosecond clock
      {0x1FFFFFFF, 0x1FFFFFFF, 0},
      {0x20000000, 0x10000000, 1},
      {0, 1000, 0},  // counter unreadable: the millisecond clock
  };
  for (const Case& C : Cases) {
    THighResolutionTimer Timer(60, C.Counter);
    EXPECT_EQ(C.Frequency, Timer.Frequency) << C.Counter;
    EXPECT_EQ(C.Shift, Timer.Shift) << C.Counter;
  }
}

TEST(HighResolutionTimer, TickCountsRoundToNearest) {
  THighResolutionTimer Timer(60, 10000000);
  EXPECT_EQ(166667, Timer.FrameTicks);
  EXPECT_EQ(10000, Timer.MillisecondTicks);
  EXPECT_EQ(20000, Timer.TwoMillisecondTicks);
  EXPECT_EQ(40000, Timer.FourMillisecondTicks);
  EXPECT_EQ(2500000, Timer.QuarterSecondTicks);
  EXPECT_EQ(36000000000, Timer.HourTicks);
  // A negative frame rate counts as its magnitude.
  EXPECT_EQ(Timer.FrameTicks, THighResolutionTimer(-60, 10000000).FrameTicks);
}

TEST(HighResolutionTimer, ToNanosecondsRoundsAndNeverOverflows) {
  THighResolutionTimer TenMHz(60, 10000000);
  EXPECT_EQ(300, TenMHz.ToNanoseconds(3));
  THighResolutionTimer Acpi(60, 3579545);
  EXPECT_EQ(279, Acpi.ToNanoseconds(1));
  THighResolutionTimer Mono(60, 1000000000);
  // A week of ticks on the scaled nanosecond clock (500 MHz): Ticks * 1e9
  // alone would overflow 64 bits after about 18 s.
  const int64_t Week = 7LL * 24 * 3600 * Mono.Frequency;
  EXPECT_EQ(7LL * 24 * 3600 * 1000000000LL, Mono.ToNanoseconds(Week));
  EXPECT_EQ(7LL * 24 * 3600 * 1000000000LL + 2, Mono.ToNanoseconds(Week + 1));
  // Any tick count whose nanoseconds fit in 64 bits converts exactly.
  const int64_t Large = std::numeric_limits<int64_t>::max() / 2;
  EXPECT_EQ(Large * 2, Mono.ToNanoseconds(Large));
}

TEST(HighResolutionTimer, ToSecondsAndSleep) {
  THighResolutionTimer Timer(60);
  EXPECT_DOUBLE_EQ(1.5, Timer.ToSeconds(Timer.Frequency * 3 / 2));
  // Sleep returns at once for nothing to wait, and never before its target.
  Timer.Sleep(0);
  Timer.Sleep(-5);
  int64_t Start = Timer.GetTime();
  Timer.Sleep(3 * Timer.MillisecondTicks);
  EXPECT_GE(Timer.GetTime() - Start, 3 * Timer.MillisecondTicks);
}
