// ExactPow and ExactExp against the C library and against 64-bit long double
// references. The C library's pow and exp are within one unit in the last
// place but not always correctly rounded; wherever our result differs from it,
// the long double reference must show that ours is the correctly rounded one.
#include "numeric/exact_math.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace klarvex {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::uint64_t Bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// Position of x on the number line of doubles, so that neighbours differ by 1.
std::int64_t Ordinal(double x) {
  const auto b = static_cast<std::int64_t>(Bits(x) & 0x7FFFFFFFFFFFFFFFull);
  return std::signbit(x) ? -b : b;
}

std::int64_t UlpDistance(double a, double b) {
  const std::int64_t d = Ordinal(a) - Ordinal(b);
  return d < 0 ? -d : d;
}

std::string Hex(double x) {
  char text[64];
  std::snprintf(text, sizeof text, "%a", x);
  return text;
}

// Infinity as the first value beyond the largest double, for midpoints.
long double Extended(double x) { return std::isinf(x) ? std::ldexp(1.0L, 1024) : static_cast<long double>(x); }

enum class Verdict { kSame, kOursCorrect, kUndecided, kOursWrong };

// Compares our result with the library's. When they differ (by one unit), the
// long double reference decides which side of the midpoint the exact value
// lies on, unless it is too close to the midpoint to tell.
Verdict Judge(double ours, double library, long double reference) {
  if (Bits(ours) == Bits(library)) return Verdict::kSame;
  if (UlpDistance(ours, library) != 1) return Verdict::kOursWrong;
  const long double midpoint = (Extended(ours) + Extended(library)) / 2;  // exact in 64 bits
  if (std::fabs(reference - midpoint) <= std::ldexp(std::fabs(midpoint), -58)) return Verdict::kUndecided;
  return ((reference > midpoint) == (ours > library)) ? Verdict::kOursCorrect : Verdict::kOursWrong;
}

struct Tally {
  int calls = 0;
  int differ = 0;
  int undecided = 0;
};

// Checks one pow call and counts it.
void CheckPow(double x, double y, Tally& tally) {
  const double ours = ExactPow(x, y);
  const double library = std::pow(x, y);
  const Verdict v = Judge(ours, library, std::pow(static_cast<long double>(x), static_cast<long double>(y)));
  ++tally.calls;
  if (v != Verdict::kSame) ++tally.differ;
  if (v == Verdict::kUndecided) ++tally.undecided;
  EXPECT_NE(v, Verdict::kOursWrong) << "pow(" << Hex(x) << ", " << Hex(y) << ") = " << Hex(ours) << ", library "
                                    << Hex(library);
}

void CheckExp(double x, Tally& tally) {
  const double ours = ExactExp(x);
  const double library = std::exp(x);
  const Verdict v = Judge(ours, library, std::exp(static_cast<long double>(x)));
  ++tally.calls;
  if (v != Verdict::kSame) ++tally.differ;
  if (v == Verdict::kUndecided) ++tally.undecided;
  EXPECT_NE(v, Verdict::kOursWrong) << "exp(" << Hex(x) << ") = " << Hex(ours) << ", library " << Hex(library);
}

void Report(const char* what, const Tally& tally) {
  std::printf("[ %s ] %d calls, %d differ from the C library (%d too close to a midpoint to judge)\n", what,
              tally.calls, tally.differ, tally.undecided);
}

const double kSampleRates[] = {22050.0, 44100.0, 48000.0, 96000.0};

// ---------------------------------------------------------------------------
// The arguments the parameter decoding produces.

TEST(ExactMathDecoding, PowersOfTheDecibelAndFrequencyScales) {
  Tally tally;
  const double kDb = static_cast<double>(0.05f);
  for (int v = 0; v <= 255; ++v) {
    CheckPow(10.0, (v - 128) * 0.5 * kDb, tally);        // threshold
    CheckPow(10.0, (v * 0.1 + 0.001) * kDb, tally);      // knee width
    CheckPow(10.0, v * kDb, tally);                      // makeup gain
    CheckPow(1000.0, v * 0.0078125, tally);              // de-esser cutoff
  }
  Report("decoding pow", tally);
}

TEST(ExactMathDecoding, DeEsserExponentials) {
  Tally tally;
  for (int v = 0; v <= 255; ++v) {
    const double f = ExactPow(1000.0, v * 0.0078125) * 20.0;
    for (double sr : kSampleRates) CheckExp((f / sr) * -6.283185306, tally);
  }
  Report("decoding exp", tally);
}

// Worked values of the decoding, to the digits known.
TEST(ExactMathDecoding, KnownValues) {
  const double kDb = static_cast<double>(0.05f);
  EXPECT_NEAR(ExactPow(10.0, -3.2), 0.000630957344480, 5e-16);
  EXPECT_NEAR(ExactPow(10.0, (0 - 128) * 0.5 * kDb), 0.000630957275204, 5e-16);
  EXPECT_NEAR(ExactPow(10.0, (127 - 128) * 0.5 * kDb), 0.944060875476, 5e-13);
  EXPECT_NEAR(ExactPow(10.0, (60 * 0.1 + 0.001) * kDb), 1.99549206180, 5e-12);
  EXPECT_NEAR(ExactPow(10.0, (0 * 0.1 + 0.001) * kDb), 1.00011513588, 5e-12);
  EXPECT_NEAR(ExactPow(1000.0, 64 * 0.0078125) * 20.0, 632.455532034, 5e-10);
  EXPECT_EQ(ExactPow(1000.0, 0.0) * 20.0, 20.0);
  EXPECT_EQ(ExactPow(1000.0, 128 * 0.0078125) * 20.0, 20000.0);
  EXPECT_EQ(ExactPow(10.0, 0 * kDb), 1.0);

  // The de-esser feedback, stored as float.
  struct Case {
    int v;
    double sr;
    float feedback;
  };
  const Case cases[] = {{0, 44100.0, 0.9971545338630676f},
                        {0, 48000.0, 0.9973854422569275f},
                        {64, 44100.0, 0.9138309955596924f},
                        {128, 44100.0, 0.05787225812673569f}};
  for (const Case& c : cases) {
    const double f = ExactPow(1000.0, c.v * 0.0078125) * 20.0;
    EXPECT_EQ(static_cast<float>(ExactExp((f / c.sr) * -6.283185306)), c.feedback) << "v " << c.v << ", sr " << c.sr;
  }
}

// ---------------------------------------------------------------------------
// Random sweeps against the library.

TEST(ExactMathSweep, PowOverBasesAndExponents) {
  std::mt19937_64 rng(20240611);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Tally wide, inRange;
  for (int i = 0; i < 100000; ++i) {
    const double x = 1e6 * (1.0 - unit(rng));  // (0, 1e6]
    CheckPow(x, 600.0 * unit(rng) - 300.0, wide);
    // Exponents that keep the result in range, down into the subnormals.
    const double target = -745.0 + 1454.0 * unit(rng);
    const double lnx = std::log(x);
    if (lnx != 0.0) CheckPow(x, target / lnx, inRange);
  }
  Report("pow, base (0, 1e6], exponent [-300, 300]", wide);
  Report("pow, result from 2^-1074 to 2^1023", inRange);
}

TEST(ExactMathSweep, PowOfCoefficientToIntegerCounts) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<int> count(0, 1000000);
  Tally tally;
  for (int i = 0; i < 100000; ++i) {
    // Coefficients near 1 matter most: the decay of many blocks.
    const double c = (i % 2 == 0) ? unit(rng) : 1.0 - std::ldexp(unit(rng), -8 - i % 32);
    if (c <= 0.0 || c >= 1.0) continue;
    CheckPow(c, static_cast<double>(count(rng)), tally);
  }
  Report("pow(c, n), c in (0, 1), n in 0..1e6", tally);
}

TEST(ExactMathSweep, ExpOverItsRange) {
  std::mt19937_64 rng(99);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Tally tally;
  for (int i = 0; i < 100000; ++i) {
    CheckExp(-746.0 + 1456.0 * unit(rng), tally);
    CheckExp(std::ldexp(unit(rng) - 0.5, -(i % 60)), tally);  // small arguments
  }
  Report("exp", tally);
}

// ---------------------------------------------------------------------------
// Exact results.

TEST(ExactMathExact, PowersOfTenAndTwo) {
  double ten = 1.0;
  for (int k = 0; k <= 22; ++k, ten *= 10.0) EXPECT_EQ(ExactPow(10.0, k), ten) << "10^" << k;  // exact up to 10^22
  for (int k = -1074; k <= 1023; ++k) {
    const double two = std::ldexp(1.0, k);
    EXPECT_EQ(ExactPow(2.0, k), two) << "2^" << k;
    EXPECT_EQ(ExactPow(0.5, -k), two) << "0.5^" << -k;
  }
  EXPECT_EQ(ExactPow(2.0, -1075.0), 0.0);  // exactly half the smallest subnormal: ties to even
  EXPECT_EQ(ExactPow(2.0, 1024.0), kInf);
  EXPECT_EQ(ExactPow(4.0, 0.5), 2.0);
  EXPECT_EQ(ExactPow(16.0, 0.25), 2.0);
  EXPECT_EQ(ExactPow(0.25, -1.5), 8.0);
  EXPECT_EQ(ExactPow(9.0, 1.5), 27.0);
  EXPECT_EQ(ExactPow(4.0, -1.0), 0.25);
  EXPECT_EQ(ExactPow(3.0, -1.0), 1.0 / 3.0);
}

TEST(ExactMathExact, FirstAndSecondPowers) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (int i = 0; i < 10000; ++i) {
    const double x = std::ldexp(unit(rng), i % 2000 - 1000);
    EXPECT_EQ(Bits(ExactPow(x, 1.0)), Bits(x));
    EXPECT_EQ(Bits(ExactPow(x, 2.0)), Bits(x * x));
  }
}

// Exact results with one bit more than a double holds lie on a midpoint and
// must round to even; an approximation that is merely very accurate rounds
// them either way.
TEST(ExactMathExact, MidpointsRoundToEven) {
  for (std::uint64_t base : {3ull, 5ull, 7ull, 11ull}) {
    std::uint64_t power = 1;
    for (int n = 1; power <= UINT64_MAX / base; ++n) {
      power *= base;
      EXPECT_EQ(ExactPow(static_cast<double>(base), n), static_cast<double>(power)) << base << "^" << n;
    }
  }
  for (std::uint64_t t = (1ull << 18) - 99; t < (1ull << 18); t += 2) {  // t^3 has 54 bits, odd
    const double square = static_cast<double>(t * t);
    EXPECT_EQ(ExactPow(square, 1.5), static_cast<double>(t * t * t)) << t;
    EXPECT_EQ(ExactPow(1.0 / 4096.0 * square, 1.5), std::ldexp(static_cast<double>(t * t * t), -18)) << t;
  }
}

// ---------------------------------------------------------------------------
// Special values as C99 defines them.

TEST(ExactMathSpecial, PowTable) {
  struct Case {
    double x, y, expected;
  };
  const double tiny = std::numeric_limits<double>::denorm_min();
  const Case cases[] = {
      // y = ±0 and x = 1 give 1 whatever the other argument is.
      {kNaN, 0.0, 1.0}, {kNaN, -0.0, 1.0}, {kInf, 0.0, 1.0}, {0.0, 0.0, 1.0}, {-5.0, 0.0, 1.0},
      {1.0, kNaN, 1.0}, {1.0, kInf, 1.0}, {1.0, -kInf, 1.0}, {1.0, 1e300, 1.0},
      {-1.0, kInf, 1.0}, {-1.0, -kInf, 1.0},
      // NaN otherwise propagates.
      {kNaN, 1.0, kNaN}, {kNaN, 3.0, kNaN}, {2.0, kNaN, kNaN}, {-1.0, kNaN, kNaN},
      // Zero base.
      {0.0, 3.0, 0.0}, {-0.0, 3.0, -0.0}, {-0.0, 2.0, 0.0}, {-0.0, 0.5, 0.0}, {0.0, 1e300, 0.0},
      {0.0, -3.0, kInf}, {-0.0, -3.0, -kInf}, {-0.0, -2.0, kInf}, {-0.0, -0.5, kInf}, {0.0, -kInf, kInf},
      {0.0, kInf, 0.0},
      // Infinite exponent.
      {0.5, kInf, 0.0}, {-0.5, kInf, 0.0}, {2.0, kInf, kInf}, {-2.0, kInf, kInf},
      {0.5, -kInf, kInf}, {-0.5, -kInf, kInf}, {2.0, -kInf, 0.0}, {-2.0, -kInf, 0.0},
      // Infinite base.
      {kInf, 0.5, kInf}, {kInf, -0.5, 0.0}, {-kInf, 3.0, -kInf}, {-kInf, 2.0, kInf}, {-kInf, 0.5, kInf},
      {-kInf, -3.0, -0.0}, {-kInf, -2.0, 0.0}, {-kInf, -0.5, 0.0},
      // Negative base: integer exponents keep their sign, others have no real result.
      {-2.0, 3.0, -8.0}, {-2.0, -3.0, -0.125}, {-2.0, 4.0, 16.0}, {-10.0, 2.0, 100.0},
      {-3.0, 0x1p53, kInf}, {-0.5, 0x1p53, 0.0}, {-2.0, 0.5, kNaN}, {-2.0, -1.5, kNaN},
      {-tiny, 1.5, kNaN},
      // Overflow and underflow, and exponents too large for any x but 1.
      {10.0, 309.0, kInf}, {10.0, -324.0, 0.0}, {-10.0, 309.0, -kInf}, {-10.0, -325.0, -0.0},
      {1e300, 2.5, kInf}, {tiny, 0.5, std::sqrt(tiny)}, {tiny, 2.0, 0.0}, {tiny, -1.0, kInf},
      {1.0 + 0x1p-52, 1e20, kInf}, {1.0 - 0x1p-53, 1e20, 0.0}, {1.0 + 0x1p-52, -1e300, 0.0},
      {0.5, 1e300, 0.0}, {0.5, -1e300, kInf},
  };
  for (const Case& c : cases) {
    const double got = ExactPow(c.x, c.y);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(got)) << "pow(" << Hex(c.x) << ", " << Hex(c.y) << ") = " << Hex(got);
    } else {
      EXPECT_EQ(Bits(got), Bits(c.expected))
          << "pow(" << Hex(c.x) << ", " << Hex(c.y) << ") = " << Hex(got) << ", expected " << Hex(c.expected);
    }
  }
}

TEST(ExactMathSpecial, ExpTable) {
  const double tiny = std::numeric_limits<double>::denorm_min();
  const double largest = std::numeric_limits<double>::max();
  struct Case {
    double x, expected;
  };
  const Case cases[] = {
      {0.0, 1.0},          {-0.0, 1.0},          {1.0, 0x1.5bf0a8b145769p+1}, {kInf, kInf}, {-kInf, 0.0},
      {kNaN, kNaN},        {709.78, std::exp(709.78)}, {709.79, kInf}, {1e300, kInf},
      {-745.13, tiny},     {-745.14, 0.0},       {-1e300, 0.0},
      {-708.5, std::exp(-708.5)},  // just below the smallest normal
      {std::log(largest), std::exp(std::log(largest))},
  };
  for (const Case& c : cases) {
    const double got = ExactExp(c.x);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(got)) << "exp(" << Hex(c.x) << ") = " << Hex(got);
    } else {
      EXPECT_EQ(Bits(got), Bits(c.expected)) << "exp(" << Hex(c.x) << ") = " << Hex(got) << ", expected "
                                             << Hex(c.expected);
    }
  }
}

}  // namespace
}  // namespace klarvex
