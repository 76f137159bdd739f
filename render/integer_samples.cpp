#include "render/integer_samples.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>

namespace klarvex::render {

namespace {

constexpr double kFileToHost = 1.0 / 65536.0;  // 2^-16: libsndfile's 2^31 to the host's 2^15

// 2^n for the small exponents of bit depths, by doubling: exact.
constexpr double PowerOfTwo(int n) {
  double value = 1.0;
  for (; n > 0; --n) value *= 2.0;
  for (; n < 0; ++n) value *= 0.5;
  return value;
}

// Every double of magnitude 2^52 or more is an integer: adding and taking
// away 2^52 rounds a smaller one to an integer in the current rounding mode,
// as nearbyint does, with two adds instead of a library call. Magnitudes are
// first limited to 2^40, far outside every integer range a file has, so the
// clamping that follows sees the same side of the range either way.
constexpr double kLimit = 0x1p40;
constexpr double kShift = 0x1p52;

inline double RoundToInteger(double value) {
  value = std::min(std::max(value, -kLimit), kLimit);
  const double shift = std::copysign(kShift, value);
  return (value + shift) - shift;
}

}  // namespace

IntegerSamples::IntegerSamples(int bits)
    : scale_(PowerOfTwo(bits - 16)),
      lowest_(-PowerOfTwo(bits - 1)),
      highest_(PowerOfTwo(bits - 1) - 1),
      up_(PowerOfTwo(32 - bits)) {}

// One sample, as the four-at-once form below does it.
std::int32_t IntegerSamples::ToFile(float sample, std::int32_t* outside) const {
  const double scaled = static_cast<double>(sample) * scale_;
  double value = scaled == scaled ? RoundToInteger(scaled) : 0.0;  // NaN gives 0
  *outside += (value < lowest_) | (value > highest_);
  value = std::min(std::max(value, lowest_), highest_);
  return static_cast<std::int32_t>(value * up_);  // exact: the product stays within 2^31
}

void IntegerSamples::ToFile(const float* samples, std::int32_t* integers, std::size_t count,
                            std::int64_t* clipped) const {
  std::int32_t outside = 0;  // a call converts far fewer than 2^31 samples
  std::size_t i = 0;
#if defined(__SSE2__)
  // The same steps on two pairs of doubles: the compiler does not turn the
  // mixed widths into vector code by itself.
  const __m128d scale = _mm_set1_pd(scale_), lowest = _mm_set1_pd(lowest_), highest = _mm_set1_pd(highest_);
  const __m128d up = _mm_set1_pd(up_), limit = _mm_set1_pd(kLimit), shift = _mm_set1_pd(kShift);
  const __m128d sign = _mm_set1_pd(-0.0);
  auto pair = [&](__m128d scaled) {
    const __m128d number = _mm_cmpord_pd(scaled, scaled);  // all ones but for NaN
    const __m128d limited = _mm_min_pd(_mm_max_pd(scaled, _mm_sub_pd(_mm_setzero_pd(), limit)), limit);
    const __m128d signedShift = _mm_or_pd(_mm_and_pd(limited, sign), shift);
    const __m128d value = _mm_and_pd(_mm_sub_pd(_mm_add_pd(limited, signedShift), signedShift), number);
    const __m128d beyond = _mm_or_pd(_mm_cmplt_pd(value, lowest), _mm_cmpgt_pd(value, highest));
    const int lanesBeyond = _mm_movemask_pd(beyond);  // two bits; no call to a bit-count routine
    outside += (lanesBeyond & 1) + (lanesBeyond >> 1);
    return _mm_cvttpd_epi32(_mm_mul_pd(_mm_min_pd(_mm_max_pd(value, lowest), highest), up));
  };
  for (; i + 4 <= count; i += 4) {
    const __m128 four = _mm_loadu_ps(samples + i);
    const __m128i low = pair(_mm_mul_pd(_mm_cvtps_pd(four), scale));
    const __m128i high = pair(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(four, four)), scale));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(integers + i), _mm_unpacklo_epi64(low, high));
  }
#endif
  for (; i < count; ++i) integers[i] = ToFile(samples[i], &outside);
  *clipped += outside;
}

void IntegerSamples::FromFile(const std::int32_t* integers, float* samples, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    samples[i] = static_cast<float>(static_cast<double>(integers[i]) * kFileToHost);
}

}  // namespace klarvex::render
