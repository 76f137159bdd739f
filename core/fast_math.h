// FastExp2 and FastLn: cheap power-of-two and natural-logarithm approximations
// read off the IEEE-754 single-precision bit pattern. The quadratics run in
// double precision with single-precision constants, in exactly this order.
#pragma once

#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
// FastExp2 and FastLn of two values at once, one per lane: in each lane the
// same operations in the same order, so each lane has the bits of the scalar
// function. For loops whose samples do not depend on each other.

// FastExp2 of both lanes of x, each result widened to double.
[[gnu::always_inline]] inline __m128d FastExp2Pair(__m128d x) {
  // max and min return their second operand when the first is NaN or equal:
  // NaN becomes -126, as in the scalar clamp.
  x = _mm_max_pd(x, _mm_set1_pd(-126.0));
  x = _mm_min_pd(x, _mm_set1_pd(127.0));
  const __m128i t = _mm_cvttpd_epi32(x);  // truncation toward zero, in the low two lanes
  const __m128d f = _mm_sub_pd(x, _mm_cvtepi32_pd(t));
  const __m128d poly =
      _mm_add_pd(_mm_mul_pd(_mm_add_pd(_mm_mul_pd(_mm_set1_pd(static_cast<double>(0.25f)), f),
                                       _mm_set1_pd(static_cast<double>(0.75f))),
                            f),
                 _mm_set1_pd(static_cast<double>(1.0f)));
  const __m128i p = _mm_castps_si128(_mm_cvtpd_ps(poly));
  return _mm_cvtps_pd(_mm_castsi128_ps(_mm_add_epi32(p, _mm_slli_epi32(t, 23))));
}

// FastLn of the two floats in the low lanes of y, as doubles.
[[gnu::always_inline]] inline __m128d FastLnPair(__m128 y) {
  const __m128i bits = _mm_castps_si128(y);
  const __m128d m = _mm_cvtps_pd(
      _mm_castsi128_ps(_mm_or_si128(_mm_and_si128(bits, _mm_set1_epi32(0x007FFFFF)), _mm_set1_epi32(0x3F800000))));
  const __m128d e = _mm_cvtepi32_pd(
      _mm_sub_epi32(_mm_and_si128(_mm_srli_epi32(bits, 23), _mm_set1_epi32(0xFF)), _mm_set1_epi32(127)));
  const __m128d quadratic =
      _mm_mul_pd(_mm_add_pd(_mm_mul_pd(_mm_set1_pd(static_cast<double>(-0.3333333432674408f)), m),
                            _mm_set1_pd(static_cast<double>(2.0f))),
                 m);
  return _mm_mul_pd(_mm_add_pd(_mm_add_pd(quadratic, e), _mm_set1_pd(static_cast<double>(-1.6666666269302368f))),
                    _mm_set1_pd(static_cast<double>(0.6931471824645996f)));
}
#endif

// The one-pole coefficient 1 - e^(-1/n) of a time constant of n samples, with
// e^x taken as FastExp2(x * log2 e). A time constant that is not positive (a
// sample rate of zero or below) acts as an instant one: coefficient 1.
inline double TimeConstantCoef(double samples) {
  if (!(samples > 0.0)) return 1.0;
  return 1.0 - static_cast<double>(FastExp2((-1.0 / samples) * kLog2e));
}

}  // namespace klarvex
