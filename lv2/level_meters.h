// The level meters of run(): the peak of the input and of the output over one
// run(), in dBFS. Inline, for run() to stay one pass per buffer with no call.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lv2/ports.h"

namespace klarvex::lv2 {

// The largest magnitude among the samples, scalar: NaN and infinity have no
// level here, as the machine's detector and the reduction meter take them
// (silence), so the meter keeps reading around a bad sample.
inline float FinitePeakOf(const float* samples, std::uint32_t frames) {
  float peak = 0.0f;
  for (std::uint32_t f = 0; f < frames; ++f) {
    const float magnitude = std::fabs(samples[f]);
    peak = magnitude > peak && magnitude <= FLT_MAX ? magnitude : peak;
  }
  return peak;
}

// The same, sixteen samples at a time where SSE is there: the compiler does
// not make vector code of the loop above (the comparisons with NaN stop it),
// and run() would pay nanoseconds a frame for it. MAXPS gives its second
// operand when either is NaN, so max(sample, peak) passes over a NaN sample;
// an infinite one makes the peak infinite, and the rare buffer that has one
// is measured again by the scalar loop. Four running maxima, so that each
// maximum does not wait for the last.
inline float PeakOf(const float* samples, std::uint32_t frames) {
#if defined(__SSE2__)
  const __m128 magnitudeMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  auto magnitude = [&](std::uint32_t at) { return _mm_and_ps(_mm_loadu_ps(samples + at), magnitudeMask); };
  __m128 a = _mm_setzero_ps(), b = a, c = a, d = a;
  std::uint32_t f = 0;
  for (; f + 16 <= frames; f += 16) {
    a = _mm_max_ps(magnitude(f), a);
    b = _mm_max_ps(magnitude(f + 4), b);
    c = _mm_max_ps(magnitude(f + 8), c);
    d = _mm_max_ps(magnitude(f + 12), d);
  }
  for (; f + 4 <= frames; f += 4) a = _mm_max_ps(magnitude(f), a);
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, _mm_max_ps(_mm_max_ps(a, b), _mm_max_ps(c, d)));
  const float peak = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
  const float rest = FinitePeakOf(samples + f, frames - f);
  if (peak > FLT_MAX) return std::max(FinitePeakOf(samples, f), rest);  // an infinite sample
  return std::max(peak, rest);
#else
  return FinitePeakOf(samples, frames);
#endif
}

// The peak of every channel's buffer; an unconnected one counts as silence.
template <typename Sample>
float PeakOfChannels(Sample* const* buffers, std::uint32_t channels, std::uint32_t frames) {
  float peak = 0.0f;
  for (std::uint32_t c = 0; c < channels; ++c)
    if (buffers[c]) peak = std::max(peak, PeakOf(buffers[c], frames));
  return peak;
}

// A peak as the meter port reads it: dBFS within the meter's range, within
// 2e-5 dB of 20 log10(peak) (the series and the float it is stored in). Worked out here rather than by the library's
// logarithm, which would cost run() two calls a block: the peak is m 2^e with
// m in [1, 2), and log2 m = (2 / ln 2) atanh(t) with t = (m - 1) / (m + 1) in
// [0, 1/3], whose series to t^9 leaves less than 2e-6 of log2 (1e-5 dB).
inline float LevelDb(float peak) {
  if (!(peak > 0.0f)) return kLevelFloor;
  std::uint32_t bits;
  std::memcpy(&bits, &peak, sizeof bits);
  const int exponent = static_cast<int>(bits >> 23) - 127;
  if (exponent < -126) return kLevelFloor;  // a subnormal peak: far below the floor
  bits = (bits & 0x007FFFFFu) | 0x3F800000u;
  float mantissa;
  std::memcpy(&mantissa, &bits, sizeof mantissa);
  const double t = (double(mantissa) - 1.0) / (double(mantissa) + 1.0), t2 = t * t;
  const double log2Mantissa =
      t * (2.8853900817779268 +
           t2 * (0.9617966939259756 + t2 * (0.5770780163555854 + t2 * (0.41219858311113236 + t2 * 0.32059889797532517))));
  const double db = 6.020599913279624 * (exponent + log2Mantissa);  // 20 log10(2) per octave
  return static_cast<float>(std::clamp(db, double(kLevelFloor), double(kLevelCeiling)));
}

// A meter's reading in half-decibel steps, how the pictures compare readings
// (finer than their pixels, coarse enough that a steady signal moves
// nothing), for any value the meters give (kLevelFloor and up); no library
// call, for run().
inline int HalfDbSteps(float db) { return static_cast<int>(db * 2.0f + 1000.5f) - 1000; }

}  // namespace klarvex::lv2
