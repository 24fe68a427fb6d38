// The TrueType engine's floored division of small operands by reciprocal:
// the same quotient and remainder as the divide instruction over the whole
// range it accepts, and a guard that accepts that range and nothing beyond.
#include <gtest/gtest.h>

#include <cstdint>

#include "graphics/BrixTrueTypeFontSupport.h"

namespace {

using namespace TrueTypeFontSupport;

void PlainFloorDivMod(int32_t P, int32_t D, int32_t& Quotient, int32_t& Remainder) {
  Quotient = P / D;
  Remainder = P % D;
  if (Remainder < 0) {
    Quotient--;
    Remainder += D;
  }
}

TEST(SmallDivision, MatchesTheDivideInstructionAcrossTheAcceptedRange) {
  // The estimate can only be off at the multiples of the divisor (where the
  // quotient steps) and just below them, so every divisor is tried at every
  // multiple and the dividend before it, and at the ends of the range.
  const int32_t Last = SmallDividend - 1;
  int64_t Checked = 0;
  for (int32_t D = 1; D < SmallDivisors; D++) {
    auto Check = [&](int32_t P) {
      if (P < -Last || P > Last) return;
      ASSERT_TRUE(IsSmallDivision(P, D)) << P << " / " << D;
      int32_t Q, R, ExpectedQ, ExpectedR;
      FloorDivModSmall(P, D, Q, R);
      PlainFloorDivMod(P, D, ExpectedQ, ExpectedR);
      ASSERT_EQ(ExpectedQ, Q) << P << " / " << D;
      ASSERT_EQ(ExpectedR, R) << P << " / " << D;
      Checked++;
    };
    for (int32_t K = -(Last / D) - 1; K <= Last / D + 1; K++) {
      const int32_t P = K * D;
      Check(P - 1);
      Check(P);
    }
    Check(-Last);
    Check(Last);
  }
  EXPECT_GT(Checked, int64_t(2) * SmallDividend);
}

TEST(SmallDivision, GuardAcceptsTheProvenRangeOnly) {
  const struct {
    int32_t P, D;
    bool Small;
  } Cases[] = {
      {SmallDividend - 1, SmallDivisors - 1, true},  {-(SmallDividend - 1), SmallDivisors - 1, true},
      {0, 1, true},                                  {SmallDividend, 1, false},
      {-SmallDividend, 1, false},                    {INT32_MIN, 1, false},
      {INT32_MAX, 1, false},                         {5, SmallDivisors, false},
      {5, 0, false},                                 {5, -1, false},
      {5, INT32_MIN, false},
  };
  for (const auto& C : Cases) EXPECT_EQ(C.Small, IsSmallDivision(C.P, C.D)) << C.P << " / " << C.D;
}

}  // namespace
