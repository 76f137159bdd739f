#include "bench/throughput_bound.h"

#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>

#include "core/fast_math.h"
#include "core/gain_parts.h"
#include "bench/throughput_high_pass.h"
#endif

#include "numeric/constants.h"
#include "numeric/floating_point_mode.h"

namespace klarvex::bench {
namespace {

constexpr float kDetectorBound = 0x1p64f;

#if defined(__SSE2__)
[[gnu::always_inline]] inline __m128d Blend(__m128d mask, __m128d a, __m128d b) {
  return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b));
}

// The detector input of four samples of which one at least is beyond the
// bound or not finite: the rare path, as the real code takes it.
[[gnu::noinline]] __m128 BoundedSlowly(__m128 x) {
  alignas(16) float v[4];
  _mm_store_ps(v, x);
  for (float& s : v) {
    const float magnitude = std::fabs(s);
    if (magnitude <= kDetectorBound) continue;
    s = magnitude == std::numeric_limits<float>::infinity() || magnitude != magnitude ? 0.0f
                                                                                      : std::copysign(kDetectorBound, s);
  }
  return _mm_load_ps(v);
}

// A value the compiler must treat as unknown (no instruction), so that it
// computes every section on its own instead of merging equal subexpressions;
// and a value it must compute although nothing reads it.
[[gnu::always_inline]] inline __m128d Opaque(__m128d v) {
  asm("" : "+x"(v));
  return v;
}
[[gnu::always_inline]] inline void Keep(__m128d v) { asm volatile("" : : "x"(v)); }

// One allpass section pair (left and right lanes): the real section's
// subtraction, multiplication, addition and rounding to float, on the frame's
// input d and the previous frame's input in place of its own previous input
// and output, so that no section waits for another or for itself.
[[gnu::always_inline]] inline __m128d Section(__m128d d, __m128d previous, __m128d coef) {
  const __m128d y = _mm_add_pd(_mm_mul_pd(_mm_sub_pd(Opaque(d), previous), coef), previous);
  return _mm_cvtps_pd(_mm_cvtpd_ps(y));
}

// FastLn of the quotient p / E, where p >= E > 0, else 0.
[[gnu::always_inline]] inline __m128d LogExcess(__m128d p, __m128d envelope) {
  const __m128d ln = FastLn(lanes::Sse2Floats{_mm_cvtpd_ps(_mm_div_pd(p, envelope))}).v;
  const __m128d rises = _mm_and_pd(_mm_cmpge_pd(p, envelope), _mm_cmpgt_pd(envelope, _mm_setzero_pd()));
  return _mm_and_pd(rises, ln);
}

// The gain of two frames from their held levels and crest terms, as
// GainPartsOfBlock and ApplyGains compute it.
[[gnu::always_inline]] inline __m128d Gain(const ThroughputCurve& c, __m128d held, __m128d smoothing) {
  const __m128d log2e = _mm_set1_pd(kLog2e), makeup = _mm_set1_pd(c.makeupGain);
  const __m128d r = _mm_mul_pd(_mm_set1_pd(c.kneeStartRatio), held);
  const __m128d w = FastLn(lanes::Sse2Floats{_mm_cvtpd_ps(r)}).v;
  const __m128d quadratic = _mm_add_pd(
      _mm_mul_pd(w, _mm_add_pd(_mm_mul_pd(w, _mm_set1_pd(c.kneeCoefA)), _mm_set1_pd(c.kneeCoefB))),
      _mm_set1_pd(c.kneeCoefC));
  const __m128d curve = Blend(_mm_cmplt_pd(w, _mm_set1_pd(c.kneeWidth)), quadratic, _mm_mul_pd(w, _mm_set1_pd(c.slope)));
  const __m128d above = _mm_cmpgt_pd(held, _mm_set1_pd(kKneeStartMargin));
  const __m128d exponent = Blend(above, _mm_mul_pd(_mm_sub_pd(curve, smoothing), log2e),
                                 _mm_mul_pd(_mm_xor_pd(smoothing, _mm_set1_pd(-0.0)), log2e));
  const __m128d factor = Blend(above, _mm_div_pd(makeup, r), makeup);
  return _mm_mul_pd(factor, Widen(FastExp2(lanes::Sse2Doubles{exponent})).v);
}

// The passes below each run over the block two frames at a time; each keeps
// its chain from load to store short, so that the processor's window holds
// enough frames to keep its units busy (one loop for all of it is bound by
// the window instead: each frame's chain is over a hundred cycles long).

// Both transformers of every frame: twelve section pairs; the last section of
// each chain is kept for the level.
[[gnu::noinline]] void Transformers(ThroughputBoundState& st, const ThroughputCurve& c, const double* input, std::int32_t count,
                  double* outA, double* outB) {
  __m128d coef[12];
  for (int k = 0; k < 12; ++k) coef[k] = _mm_set1_pd(c.hilbertCoef[k]);
  __m128d previous = _mm_loadu_pd(st.sectionIn[0]);
  for (std::int32_t i = 0; i < count; ++i) {
    const __m128d d = _mm_loadu_pd(input + 2 * i);
    for (int k = 0; k < 5; ++k) {
      Keep(Section(d, previous, coef[k]));
      Keep(Section(d, previous, coef[6 + k]));
    }
    _mm_storeu_pd(outA + 2 * i, Section(d, previous, coef[5]));
    _mm_storeu_pd(outB + 2 * i, Section(d, previous, coef[11]));
    previous = d;
  }
  _mm_storeu_pd(st.sectionIn[0], previous);
}

// The Hilbert level of every frame: the larger channel's sum of squares, its
// square root, scaled.
[[gnu::noinline]] void HilbertLevels(const double* a, const double* b, std::int32_t count, double* level) {
  for (std::int32_t i = 0; i + 1 < count; i += 2) {
    const __m128d a0 = _mm_loadu_pd(a + 2 * i), a1 = _mm_loadu_pd(a + 2 * i + 2);
    const __m128d b0 = _mm_loadu_pd(b + 2 * i), b1 = _mm_loadu_pd(b + 2 * i + 2);
    const __m128d power0 = _mm_add_pd(_mm_mul_pd(a0, a0), _mm_mul_pd(b0, b0));
    const __m128d power1 = _mm_add_pd(_mm_mul_pd(a1, a1), _mm_mul_pd(b1, b1));
    const __m128d power = _mm_max_pd(_mm_unpacklo_pd(power0, power1), _mm_unpackhi_pd(power0, power1));
    _mm_storeu_pd(level + i, _mm_mul_pd(_mm_sqrt_pd(power), _mm_set1_pd(kSampleScale)));
  }
}

// The detector input, the peak of each frame and the crest's log excess.
[[gnu::noinline]] void Excess(const ThroughputBoundInput& in) {
  const __m128 magnitudeMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  const __m128 bound = _mm_set1_ps(kDetectorBound);
  for (std::int32_t i = 0; i + 1 < in.count; i += 2) {
    __m128 x = _mm_loadu_ps(in.frames + 2 * i);  // left, right of frame i, then of frame i + 1
    if (_mm_movemask_ps(_mm_cmple_ps(_mm_and_ps(x, magnitudeMask), bound)) != 0xF) [[unlikely]] x = BoundedSlowly(x);
    const __m128 magnitude = _mm_and_ps(x, magnitudeMask);
    const __m128 larger = _mm_max_ps(_mm_shuffle_ps(magnitude, magnitude, _MM_SHUFFLE(2, 0, 2, 0)),
                                     _mm_shuffle_ps(magnitude, magnitude, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m128d p = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(larger), _mm_set1_pd(kSampleScale))));
    _mm_storeu_pd(in.excess + i, LogExcess(p, _mm_loadu_pd(in.envelope + i)));
  }
}

// Exponent and factor of every frame's gain, from its held level and crest.
[[gnu::noinline]] void GainParts(const ThroughputCurve& c, const ThroughputBoundInput& in, double* exponent, double* factor) {
  const __m128d log2e = _mm_set1_pd(kLog2e), makeup = _mm_set1_pd(c.makeupGain);
  const __m128d kneeStartRatio = _mm_set1_pd(c.kneeStartRatio), kneeWidth = _mm_set1_pd(c.kneeWidth);
  const __m128d kneeCoefA = _mm_set1_pd(c.kneeCoefA), kneeCoefB = _mm_set1_pd(c.kneeCoefB);
  const __m128d kneeCoefC = _mm_set1_pd(c.kneeCoefC), slope = _mm_set1_pd(c.slope);
  const __m128d smoothingAmount = _mm_set1_pd(c.smoothingAmount);
  for (std::int32_t i = 0; i + 1 < in.count; i += 2) {
    const __m128d crest =
        _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in.crest + i))));
    const __m128d smoothing = _mm_mul_pd(smoothingAmount, crest);
    const __m128d held = _mm_loadu_pd(in.held + i);
    const __m128d r = _mm_mul_pd(kneeStartRatio, held);
    const __m128d w = FastLn(lanes::Sse2Floats{_mm_cvtpd_ps(r)}).v;
    const __m128d quadratic = _mm_add_pd(_mm_mul_pd(w, _mm_add_pd(_mm_mul_pd(w, kneeCoefA), kneeCoefB)), kneeCoefC);
    const __m128d curve = Blend(_mm_cmplt_pd(w, kneeWidth), quadratic, _mm_mul_pd(w, slope));
    const __m128d above = _mm_cmpgt_pd(held, _mm_set1_pd(kKneeStartMargin));
    _mm_storeu_pd(exponent + i, Blend(above, _mm_mul_pd(_mm_sub_pd(curve, smoothing), log2e),
                                      _mm_mul_pd(_mm_xor_pd(smoothing, _mm_set1_pd(-0.0)), log2e)));
    _mm_storeu_pd(factor + i, Blend(above, _mm_div_pd(makeup, r), makeup));
  }
}

// Every frame times its gain.
[[gnu::noinline]] void ApplyGains(const ThroughputBoundInput& in, const double* exponent, const double* factor) {
  for (std::int32_t i = 0; i + 1 < in.count; i += 2) {
    const __m128d k = _mm_mul_pd(_mm_loadu_pd(factor + i), Widen(FastExp2(lanes::Sse2Doubles{_mm_loadu_pd(exponent + i)})).v);
    const __m128 x = _mm_loadu_ps(in.frames + 2 * i);
    const __m128 y0 = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(x), _mm_unpacklo_pd(k, k)));
    const __m128 y1 = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(x, x)), _mm_unpackhi_pd(k, k)));
    _mm_storeu_ps(in.output + 2 * i, _mm_movelh_ps(y0, y1));
  }
}

constexpr std::int32_t kMaxFrames = 512;

template <ThroughputCase which>
void Run(ThroughputBoundState& st, const ThroughputCurve& c, const ThroughputBoundInput& in) {
  const FlushedDenormals flushed;  // as the machine runs
  alignas(16) double a[2 * kMaxFrames], b[2 * kMaxFrames], exponent[kMaxFrames], factor[kMaxFrames];
  if constexpr (which != ThroughputCase::kPeak) {
    alignas(16) double input[2 * kMaxFrames];
    if constexpr (which == ThroughputCase::kHilbertDeEss) {
      HighPass(st, c, in.frames, in.count, input);
    } else {
      for (std::int32_t i = 0; i < 2 * in.count; ++i) input[i] = in.frames[i];
    }
    Transformers(st, c, input, in.count, a, b);
    HilbertLevels(a, b, in.count, in.level);
  }
  Excess(in);
  GainParts(c, in, exponent, factor);
  ApplyGains(in, exponent, factor);
}
#endif

}  // namespace

void RunThroughputBound(ThroughputBoundState& state, const ThroughputCurve& curve, const ThroughputBoundInput& in,
                        ThroughputCase which, int lanes) {
#if KLARVEX_WIDE_LANES
  if (lanes == 4) return RunThroughputBoundAvx2(state, curve, in, which);
#endif
  (void)lanes;
#if defined(__SSE2__)
  switch (which) {
    case ThroughputCase::kPeak: return Run<ThroughputCase::kPeak>(state, curve, in);
    case ThroughputCase::kHilbert: return Run<ThroughputCase::kHilbert>(state, curve, in);
    case ThroughputCase::kHilbertDeEss: return Run<ThroughputCase::kHilbertDeEss>(state, curve, in);
  }
#else
  (void)state, (void)curve, (void)in, (void)which;
#endif
}

}  // namespace klarvex::bench
