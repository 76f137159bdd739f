// FastExp2 and FastLn: the table values, exactness at the integers, the error
// envelopes and monotonicity over fine sweeps, and what happens outside the
// domain.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "core/fast_math.h"
#include "tests/support/core_fixture.h"

namespace klarvex {
namespace {

using test::Bits;
using test::FloatFromBits;
using test::MatchesDigits;

struct Exp2Case {
  double x;
  double expected;
};

TEST(FastExp2, TableValuesAreExact) {
  const Exp2Case cases[] = {
      {0, 1},          {1, 2},          {-1, 0.5},          {10, 1024},       {-10, 0.0009765625},
      {0.5, 1.4375},   {-0.5, 0.6875},  {1.5, 2.875},       {-1.5, 0.34375},  {0.25, 1.203125},
      {-0.25, 0.828125}, {-2.25, 0.20703125}, {3.75, 13.625}, {-126, std::ldexp(1.0, -126)},
      {127, std::ldexp(1.0, 127)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<double>(FastExp2(c.x)), c.expected) << "x = " << c.x;
  }
  EXPECT_EQ(static_cast<double>(FastExp2(-126)), 1.1754943508222875e-38);
}

TEST(FastExp2, NaturalExponentialThroughLog2e) {
  EXPECT_EQ(kLog2e, 1.4426950216293335);
  EXPECT_EQ(Bits(static_cast<float>(kLog2e)), 0x3FB8AA3Bu);
  const Exp2Case cases[] = {{1, 2.7620320320129395}, {-1, 0.35848674178123474}, {-0.5, 0.5890749096870422}};
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<double>(FastExp2(c.x * kLog2e)), c.expected) << "y = " << c.x;
  }
  // About +1.6% at y = 1 and -2.6% at y = -1.
  EXPECT_NEAR(FastExp2(kLog2e) / std::exp(1.0) - 1, 0.016, 0.0005);
  EXPECT_NEAR(FastExp2(-kLog2e) / std::exp(-1.0) - 1, -0.026, 0.0005);
}

TEST(FastExp2, ExactAtEveryIntegerOfTheDomain) {
  for (int n = -126; n <= 127; ++n) {
    EXPECT_EQ(static_cast<double>(FastExp2(n)), std::ldexp(1.0, n)) << "n = " << n;
  }
}

// The stated envelopes are rounded to the digits shown: +1.649% and -3.010%
// (the extremes are +1.64894% at 0.518 and -3.01037% at -0.633). p is rounded
// to single precision, which may add half an ulp either way.
TEST(FastExp2, NonDecreasingAndWithinItsErrorEnvelopeOverAFineSweep) {
  const double rounding = std::ldexp(1.0, -24);
  const double upper = 0.016495, lower = -0.030105;  // half a unit of the last shown digit
  double largest = 0, smallest = 0;
  float previous = 0.0f;
  const int steps = 1 << 20;  // 2^20 points over [-126, 127]
  for (int i = 0; i <= steps; ++i) {
    const double x = -126.0 + 253.0 * i / steps;
    const float y = FastExp2(x);
    ASSERT_GE(y, previous) << "x = " << x;
    previous = y;
    const double relative = y / std::exp2(x) - 1.0;
    if (x > 0) {
      ASSERT_GE(relative, -rounding) << "x = " << x;
      ASSERT_LE(relative, upper) << "x = " << x;
    } else {
      ASSERT_LE(relative, rounding) << "x = " << x;
      ASSERT_GE(relative, lower) << "x = " << x;
    }
    largest = std::max(largest, relative);
    smallest = std::min(smallest, relative);
  }
  // The envelopes are reached, not just respected.
  EXPECT_GT(largest, 0.01648);
  EXPECT_LT(smallest, -0.03009);
}

TEST(FastExp2, ContinuousAcrossIntegersFromBothSides) {
  for (int n = -125; n <= 126; ++n) {
    const double below = std::nextafter(static_cast<double>(n), -1e9);
    const double above = std::nextafter(static_cast<double>(n), 1e9);
    EXPECT_NEAR(FastExp2(below) / std::ldexp(1.0, n), 1.0, 1e-7) << n;
    EXPECT_NEAR(FastExp2(above) / std::ldexp(1.0, n), 1.0, 1e-7) << n;
  }
}

TEST(FastExp2, NotSymmetric) {
  EXPECT_NE(static_cast<double>(FastExp2(-0.5)), 1.0 / FastExp2(0.5));
}

// Outside the domain the argument is clamped to [-126, 127] (NaN to -126): the
// result is always finite and positive.
TEST(FastExp2, OutsideTheDomainClampsToItsEnds) {
  const double inf = std::numeric_limits<double>::infinity();
  const double low[] = {-126.0000001, -127, -200, -1e300, -inf, std::numeric_limits<double>::quiet_NaN()};
  for (double x : low) {
    const float y = FastExp2(x);
    EXPECT_EQ(y, FastExp2(-126)) << x;
    EXPECT_TRUE(std::isfinite(y) && y > 0) << x;
  }
  const double high[] = {127.0000001, 128, 1000, 1e300, inf};
  for (double x : high) {
    const float y = FastExp2(x);
    EXPECT_EQ(y, FastExp2(127)) << x;
    EXPECT_TRUE(std::isfinite(y) && y > 0) << x;
  }
}

struct LnCase {
  float y;
  const char* expected;
};

TEST(FastLn, TableValues) {
  const float inf = std::numeric_limits<float>::infinity();
  const LnCase cases[] = {
      {1.0f, "2.0657395793932665e-8"}, {2.0f, "0.6931472031219954"},  {0.5f, "-0.6931471618072038"},
      {1.5f, "0.40433586848783065"},   {10.0f, "2.2960500586981203"}, {2.7182817459106445f, "0.9952626344217974"},
      {inf, "88.72283937612615"},      {0.0f, "-88.02969215234675"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(MatchesDigits(FastLn(c.y), c.expected)) << "y = " << c.y;
  }
}

TEST(FastLn, SpecialInputs) {
  // Subnormals lie between FastLn(0) and -87.34; a negative input reads as its magnitude.
  const double zero = FastLn(0.0f);
  for (std::uint32_t bits : {0x00000001u, 0x00000100u, 0x00400000u, 0x007FFFFFu}) {
    const double v = FastLn(FloatFromBits(bits));
    EXPECT_GE(v, zero) << std::hex << bits;
    EXPECT_LE(v, -87.335) << std::hex << bits;  // "-87.34" to the digits shown: -126 ln 2
  }
  for (float y : {1.0f, 0.5f, 10.0f, 3.0e20f, 1e-30f}) EXPECT_EQ(FastLn(-y), FastLn(y)) << y;
}

// At a power of two the quadratic is worth 2.98e-8 and the rounded ln 2 adds
// e * 1.9e-9: the offset from e * ln 2 stays below 3e-7 for every exponent.
TEST(FastLn, PowersOfTwoAreNearlyExact) {
  for (int e = -126; e <= 127; ++e) {
    const double v = FastLn(std::ldexp(1.0f, e));
    EXPECT_LT(std::fabs(v - e * std::log(2.0)), 3e-7) << "e = " << e;
  }
}

// Error bounds as stated, to the digits shown: -0.00673 (reached at 1.2068)
// and +0.00370 (reached at 1.7932; the extreme is 0.0037025, plus up to 2.4e-7
// from the rounded ln 2 at the largest exponents).
TEST(FastLn, IncreasingAndWithinItsErrorBoundsForEveryExponent) {
  const double lower = -0.006735, upper = 0.003705;
  double previous = -std::numeric_limits<double>::infinity();
  double smallest = 0, largest = 0;
  for (std::uint32_t exponentField = 1; exponentField <= 254; ++exponentField) {
    for (std::uint32_t fraction = 0; fraction < (1u << 23); fraction += 331) {
      const float y = FloatFromBits(exponentField << 23 | fraction);
      const double v = FastLn(y);
      ASSERT_GT(v, previous) << "y = " << y;
      previous = v;
      const double error = v - std::log(static_cast<double>(y));
      ASSERT_GE(error, lower) << "y = " << y;
      ASSERT_LE(error, upper) << "y = " << y;
      smallest = std::min(smallest, error);
      largest = std::max(largest, error);
    }
    // Across the boundary to the next exponent as well.
    const float last = FloatFromBits(exponentField << 23 | 0x7FFFFFu);
    ASSERT_GT(FastLn(last), previous);
    previous = FastLn(last);
  }
  EXPECT_LT(smallest, -0.00672);
  EXPECT_GT(largest, 0.00369);
}

}  // namespace
}  // namespace klarvex
