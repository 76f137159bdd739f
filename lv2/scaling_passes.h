// The passes of LV2 run() around the machine: one scales the host's inputs
// onto the machine's sample scale and interleaves them into the chunk the
// machine processes, the other scales the chunk back into the outputs; each
// takes what the run() measures of its side on the way (the sums of squares
// for the reduction meter, the peaks for the level meters), so that the
// audio is read once. No allocation, no lock, no library call.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "frontend/parameter_units.h"

namespace klarvex::lv2 {

// What one run() measures of the audio on each side of the machine: the sum
// of squares in four partial sums (one serial sum would make every sample
// wait for the add before it, four let the adds overlap), for the reduction
// meter; and the largest finite magnitude, for the level meters, kept in four
// lanes as the vector passes take it and made one once per run() (a maximum
// does not depend on the order it is taken in).
struct Side {
  static constexpr std::uint32_t kLanes = 4;
  alignas(16) double sums[kLanes];
  alignas(16) float peaks[kLanes];
  // Zeroed by plain stores: the compiler makes a string instruction of an
  // initialiser of this size, whose start-up costs more than a small run's
  // measuring.
  Side() {
    for (double& sum : sums) sum = 0.0;
    for (float& peak : peaks) peak = 0.0f;
  }
  double Total() const { return (sums[0] + sums[1]) + (sums[2] + sums[3]); }
  float Peak() const { return std::max({peaks[0], peaks[1], peaks[2], peaks[3]}); }
};

struct Energy {
  Side in, out;
};

// A NaN or infinite sample has no energy: it counts as silence, as the
// machine's detector takes it, so the meter keeps reading around it. The
// square of a finite float is finite in double, that of an infinity is not,
// that of a NaN compares false: one comparison, no branch.
inline double Squared(float sample) {
  const double square = double(sample) * sample;
  return square <= std::numeric_limits<double>::max() ? square : 0.0;
}

// The magnitude of a sample as the level meters take it: a NaN or an
// infinity is silence, as for the reduction meter.
inline float FiniteMagnitude(float sample) {
  const float magnitude = std::fabs(sample);
  return magnitude <= std::numeric_limits<float>::max() ? magnitude : 0.0f;
}

// The two scaling passes, into the chunk and back out, each with what the
// run() measures of that side (kSums, kPeaks). The scalar forms do any
// number of frames; on SSE2 the vector forms do four frames at a time and
// leave the rest to them. Both scale every sample by the same power of two,
// so the audio is the same bits either way; only the order in which the
// meter adds its squares differs, and a maximum does not depend on order.

template <bool kSums, bool kPeaks>
inline void MeasureSample(float sample, std::uint32_t at, Side& side) {
  if constexpr (kSums) side.sums[at % Side::kLanes] += Squared(sample);
  if constexpr (kPeaks) side.peaks[0] = std::max(side.peaks[0], FiniteMagnitude(sample));
}

// Into the chunk: each frame's samples on the machine's scale, interleaved.
template <std::uint32_t kChannels, bool kSums, bool kPeaks>
void ScaleIn(const float* const* input, std::uint32_t offset, std::uint32_t from, std::uint32_t frames, float* chunk,
             Side& side) {
  for (std::uint32_t f = from; f < frames; ++f)
    for (std::uint32_t c = 0; c < kChannels; ++c) {
      const float sample = input[c][offset + f];
      MeasureSample<kSums, kPeaks>(sample, f * kChannels + c, side);
      chunk[f * kChannels + c] = frontend::ToMachineScale(sample);
    }
}

// Out of the chunk: back to the ports' scale, one channel to each output.
template <std::uint32_t kChannels, bool kSums, bool kPeaks>
void ScaleOut(const float* chunk, std::uint32_t from, std::uint32_t frames, float* const* output, std::uint32_t offset,
              Side& side) {
  for (std::uint32_t f = from; f < frames; ++f)
    for (std::uint32_t c = 0; c < kChannels; ++c) {
      const float sample = frontend::FromMachineScale(chunk[f * kChannels + c]);
      output[c][offset + f] = sample;
      MeasureSample<kSums, kPeaks>(sample, f * kChannels + c, side);
    }
}

#if defined(__SSE2__)
// Partial sums of squares in two pairs of lanes, and a running maximum of
// magnitudes in four.
struct VectorSide {
  __m128d low = _mm_setzero_pd();
  __m128d high = _mm_setzero_pd();
  __m128 peak = _mm_setzero_ps();

  // Squared, as above, for four samples at once: the comparison's mask
  // clears the squares of NaN and infinities.
  void AddSquares(__m128 samples) {
    const __m128d largest = _mm_set1_pd(std::numeric_limits<double>::max());
    const __m128d a = _mm_cvtps_pd(samples);
    const __m128d b = _mm_cvtps_pd(_mm_movehl_ps(samples, samples));
    const __m128d aa = _mm_mul_pd(a, a);
    const __m128d bb = _mm_mul_pd(b, b);
    low = _mm_add_pd(low, _mm_and_pd(aa, _mm_cmple_pd(aa, largest)));
    high = _mm_add_pd(high, _mm_and_pd(bb, _mm_cmple_pd(bb, largest)));
  }
  // FiniteMagnitude, four at once: the magnitude of a NaN or an infinity
  // fails the comparison and its mask makes it 0.
  void AddPeaks(__m128 samples) {
    const __m128 magnitude = _mm_and_ps(samples, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
    const __m128 finite = _mm_cmple_ps(magnitude, _mm_set1_ps(std::numeric_limits<float>::max()));
    peak = _mm_max_ps(peak, _mm_and_ps(magnitude, finite));
  }
  template <bool kSums, bool kPeaks>
  void Add(__m128 samples) {
    if constexpr (kSums) AddSquares(samples);
    if constexpr (kPeaks) AddPeaks(samples);
  }
  // Lane by lane into the run's sums and peaks.
  template <bool kSums, bool kPeaks>
  void AddTo(Side& side) const {
    if constexpr (kSums) {
      _mm_store_pd(side.sums, _mm_add_pd(_mm_load_pd(side.sums), low));
      _mm_store_pd(side.sums + 2, _mm_add_pd(_mm_load_pd(side.sums + 2), high));
    }
    if constexpr (kPeaks) _mm_store_ps(side.peaks, _mm_max_ps(_mm_load_ps(side.peaks), peak));
  }
};

// Four frames at a time; returns the frames done.
template <std::uint32_t kChannels, bool kSums, bool kPeaks>
std::uint32_t ScaleInVector(const float* const* input, std::uint32_t offset, std::uint32_t frames, float* chunk,
                            Side& side) {
  const __m128 scale = _mm_set1_ps(frontend::kMachineFullScale);
  VectorSide measured;
  std::uint32_t f = 0;
  for (; f + 4 <= frames; f += 4) {
    const __m128 left = _mm_loadu_ps(input[0] + offset + f);
    measured.Add<kSums, kPeaks>(left);
    if constexpr (kChannels == 1) {
      _mm_storeu_ps(chunk + f, _mm_mul_ps(left, scale));
    } else {
      const __m128 right = _mm_loadu_ps(input[1] + offset + f);
      measured.Add<kSums, kPeaks>(right);
      const __m128 l = _mm_mul_ps(left, scale), r = _mm_mul_ps(right, scale);
      _mm_storeu_ps(chunk + 2 * f, _mm_unpacklo_ps(l, r));
      _mm_storeu_ps(chunk + 2 * f + 4, _mm_unpackhi_ps(l, r));
    }
  }
  measured.AddTo<kSums, kPeaks>(side);
  return f;
}

template <std::uint32_t kChannels, bool kSums, bool kPeaks>
std::uint32_t ScaleOutVector(const float* chunk, std::uint32_t frames, float* const* output, std::uint32_t offset,
                             Side& side) {
  const __m128 scale = _mm_set1_ps(1.0f / frontend::kMachineFullScale);
  VectorSide measured;
  std::uint32_t f = 0;
  for (; f + 4 <= frames; f += 4) {
    if constexpr (kChannels == 1) {
      const __m128 out = _mm_mul_ps(_mm_loadu_ps(chunk + f), scale);
      _mm_storeu_ps(output[0] + offset + f, out);
      measured.Add<kSums, kPeaks>(out);
    } else {
      const __m128 first = _mm_loadu_ps(chunk + 2 * f), second = _mm_loadu_ps(chunk + 2 * f + 4);
      const __m128 left = _mm_mul_ps(_mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0)), scale);
      const __m128 right = _mm_mul_ps(_mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1)), scale);
      _mm_storeu_ps(output[0] + offset + f, left);
      _mm_storeu_ps(output[1] + offset + f, right);
      measured.Add<kSums, kPeaks>(left);
      measured.Add<kSums, kPeaks>(right);
    }
  }
  measured.AddTo<kSums, kPeaks>(side);
  return f;
}
#else
template <std::uint32_t kChannels, bool kSums, bool kPeaks>
std::uint32_t ScaleInVector(const float* const*, std::uint32_t, std::uint32_t, float*, Side&) {
  return 0;
}
template <std::uint32_t kChannels, bool kSums, bool kPeaks>
std::uint32_t ScaleOutVector(const float*, std::uint32_t, float* const*, std::uint32_t, Side&) {
  return 0;
}
#endif

// The sums of squares of values on the machine's side: four at a time on
// SSE2, the rest one by one.
inline void AddSquares(const float* values, std::uint32_t count, Side& side) {
  std::uint32_t i = 0;
#if defined(__SSE2__)
  VectorSide measured;
  for (; i + 4 <= count; i += 4) measured.Add<true, false>(_mm_loadu_ps(values + i));
  measured.AddTo<true, false>(side);
#endif
  for (; i < count; ++i) side.sums[i % Side::kLanes] += Squared(values[i]);
}

// 10 log10(x) in dB for a power ratio, with the arithmetic alone (run()
// calls no library function): x = m 2^e with m in [sqrt(1/2), sqrt(2)), and
// ln m = 2 atanh(s) = 2 (s + s^3/3 + s^5/5 + ...) with s = (m - 1) / (m + 1),
// |s| < 0.172, so that six terms leave an error below 1e-10 dB.
inline double PowerDb(double x) {
  if (!(x > 0.0)) return x == 0.0 ? -HUGE_VAL : std::numeric_limits<double>::quiet_NaN();
  if (x > std::numeric_limits<double>::max()) return x;  // +inf
  int exponent = 0;
  if (x < std::numeric_limits<double>::min()) {  // subnormal: bring it into the normal range first
    x *= 0x1p64;
    exponent = -64;
  }
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  exponent += static_cast<int>(bits >> 52) - 1023;
  bits = (bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull;  // the mantissa, in [1, 2)
  double m;
  std::memcpy(&m, &bits, sizeof m);
  if (m > 1.4142135623730951) {
    m *= 0.5;
    ++exponent;
  }
  const double s = (m - 1.0) / (m + 1.0);
  const double s2 = s * s;
  const double series = s * (1.0 + s2 * (1.0 / 3 + s2 * (1.0 / 5 + s2 * (1.0 / 7 + s2 * (1.0 / 9 + s2 / 11)))));
  constexpr double kLn2 = 0.69314718055994530942;
  constexpr double kDbPerNeper = 4.3429448190325182765;  // 10 / ln 10
  return kDbPerNeper * (2.0 * series + exponent * kLn2);
}

}  // namespace klarvex::lv2
