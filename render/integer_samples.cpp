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

#if defined(__SSE2__)
// A file of at most 24 bits, four samples at a time in single precision.
// The scale is a power of two, exact in floats as in doubles; every sample
// whose scaled magnitude is below 2^30 converts to the int32 nearest it in
// the current rounding mode, as the double form rounds it, and a larger one
// is limited to 2^30 first, far outside a 24-bit range, on the same side of
// it. The range is then checked on the integers. (At 32 bits the range is
// beyond both a float's significand and the conversion's reach: those take
// the double pairs.)
constexpr float kSingleLimit = 0x1p30f;

struct Rounded {
  __m128i value;       // not yet clamped
  __m128i high, low;   // all ones in the lanes beyond the range
};

class FourAtOnce {
 public:
  FourAtOnce(double scale, double lowest, double highest)
      : scale_(_mm_set1_ps(static_cast<float>(scale))),
        lowest_(_mm_set1_epi32(static_cast<std::int32_t>(lowest))),
        highest_(_mm_set1_epi32(static_cast<std::int32_t>(highest))) {}

  // Four samples to integers of the depth; the lanes beyond its range are counted.
  Rounded Round(const float* four) {
    const __m128 scaled = _mm_mul_ps(_mm_loadu_ps(four), scale_);
    const __m128 limited = _mm_min_ps(_mm_max_ps(scaled, _mm_set1_ps(-kSingleLimit)), _mm_set1_ps(kSingleLimit));
    const __m128i value = _mm_cvtps_epi32(_mm_and_ps(limited, _mm_cmpord_ps(scaled, scaled)));  // NaN gives 0
    const Rounded rounded{value, _mm_cmpgt_epi32(value, highest_), _mm_cmplt_epi32(value, lowest_)};
    outside_ = _mm_sub_epi32(_mm_sub_epi32(outside_, rounded.high), rounded.low);  // a mask lane is -1
    return rounded;
  }

  __m128i Clamped(const Rounded& rounded) const {
    const __m128i kept = _mm_andnot_si128(_mm_or_si128(rounded.high, rounded.low), rounded.value);
    return _mm_or_si128(kept, _mm_or_si128(_mm_and_si128(rounded.high, highest_), _mm_and_si128(rounded.low, lowest_)));
  }

  std::int32_t outside() const {
    alignas(16) std::int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), outside_);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3];
  }

 private:
  __m128 scale_;
  __m128i lowest_, highest_;
  __m128i outside_ = _mm_setzero_si128();
};
#endif

}  // namespace

IntegerSamples::IntegerSamples(int bits)
    : bits_(bits),
      scale_(PowerOfTwo(bits - 16)),
      lowest_(-PowerOfTwo(bits - 1)),
      highest_(PowerOfTwo(bits - 1) - 1),
      up_(PowerOfTwo(32 - bits)) {}

// One sample, as the forms below do it.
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
  if (bits_ <= 24) {
    FourAtOnce fours(scale_, lowest_, highest_);
    const __m128i up = _mm_cvtsi32_si128(32 - bits_);
    for (; i + 4 <= count; i += 4)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(integers + i),
                       _mm_sll_epi32(fours.Clamped(fours.Round(samples + i)), up));
    outside = fours.outside();
  } else {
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
  }
#endif
  for (; i < count; ++i) integers[i] = ToFile(samples[i], &outside);
  *clipped += outside;
}

// The 16-bit integers' saturating pack is the clamp.
void IntegerSamples::ToFile(const float* samples, std::int16_t* integers, std::size_t count,
                            std::int64_t* clipped) const {
  std::int32_t outside = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  FourAtOnce fours(scale_, lowest_, highest_);
  for (; i + 8 <= count; i += 8) {
    const __m128i low = fours.Round(samples + i).value, high = fours.Round(samples + i + 4).value;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(integers + i), _mm_packs_epi32(low, high));
  }
  outside = fours.outside();
#endif
  for (; i < count; ++i) integers[i] = static_cast<std::int16_t>(ToFile(samples[i], &outside) >> 16);
  *clipped += outside;
}

void IntegerSamples::FromFile(const std::int32_t* integers, float* samples, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    samples[i] = static_cast<float>(static_cast<double>(integers[i]) * kFileToHost);
}

// A 16-bit integer is its own host-scale value.
void IntegerSamples::FromFile(const std::int16_t* integers, float* samples, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) samples[i] = integers[i];
}

}  // namespace klarvex::render
