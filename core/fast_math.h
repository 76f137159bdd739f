// FastExp2 and FastLn: cheap power-of-two and natural-logarithm approximations
// read off the IEEE-754 single-precision bit pattern. The quadratics run in
// double precision with single-precision constants, in exactly this order.
#pragma once

#include <bit>
#include <cstdint>

namespace klarvex {

inline constexpr double kLog2e = static_cast<double>(1.4426950216293335f);

// 2^x for -126 <= x <= 127, exact at the integers. Outside that range (and for
// NaN) the argument is clamped to it first, so every result is finite and
// positive: a coefficient 1 - FastExp2(...) stays within [0, 1] and a gain
// stays finite and non-negative.
[[gnu::always_inline]] inline float FastExp2(double x) {
  x = x >= -126.0 ? x : -126.0;  // NaN fails the test and becomes -126
  x = x <= 127.0 ? x : 127.0;
  const std::int32_t t = static_cast<std::int32_t>(x);  // truncation toward zero
  const double f = x - t;
  const float p = static_cast<float>((static_cast<double>(0.25f) * f + static_cast<double>(0.75f)) * f +
                                     static_cast<double>(1.0f));
  return std::bit_cast<float>(std::bit_cast<std::int32_t>(p) + t * (1 << 23));
}

// ln y from the significand m and the unbiased exponent e of y.
[[gnu::always_inline]] inline double FastLn(float y) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(y);
  const double m = std::bit_cast<float>((bits & 0x007FFFFFu) | 0x3F800000u);
  const double e = static_cast<double>(static_cast<std::int32_t>((bits >> 23) & 0xFFu) - 127);
  return ((static_cast<double>(-0.3333333432674408f) * m + static_cast<double>(2.0f)) * m + e +
          static_cast<double>(-1.6666666269302368f)) *
         static_cast<double>(0.6931471824645996f);
}

// The one-pole coefficient 1 - e^(-1/n) of a time constant of n samples, with
// e^x taken as FastExp2(x * log2 e). A time constant that is not positive (a
// sample rate of zero or below) acts as an instant one: coefficient 1.
inline double TimeConstantCoef(double samples) {
  if (!(samples > 0.0)) return 1.0;
  return 1.0 - static_cast<double>(FastExp2((-1.0 / samples) * kLog2e));
}

}  // namespace klarvex
