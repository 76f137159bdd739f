// The throughput floor in four lanes, for processors with AVX2: the work of
// throughput_bound.cpp in the arrangement the machine's AVX2 build can use,
// built with -mavx2 (never -mfma; -ffp-contract=off stays). The high-pass stays
// a pair (the machine's de-esser does), the two transformers' four chains of a
// frame share one register (chain A's left and right, then chain B's), and
// everything after them runs four frames at a time, the static curve and the
// gains through the machine's own kernels over the AVX2 lanes.
#include "bench/throughput_bound.h"

#if defined(__AVX2__)
#include <immintrin.h>

#include <cmath>
#include <limits>

#include "core/fast_math.h"
#include "core/gain_parts.h"
#include "numeric/constants.h"
#include "numeric/floating_point_mode.h"
#include "numeric/lanes_avx2.h"
#include "bench/throughput_high_pass.h"

namespace klarvex::bench {
namespace {

using lanes::Avx2Doubles;
using lanes::Avx2Floats;

constexpr float kDetectorBound = 0x1p64f;

// The detector input of eight samples of which one at least is beyond the
// bound or not finite: the rare path, as the real code takes it.
[[gnu::noinline]] __m256 BoundedSlowly(__m256 x) {
  alignas(32) float v[8];
  _mm256_store_ps(v, x);
  for (float& s : v) {
    const float magnitude = std::fabs(s);
    if (magnitude <= kDetectorBound) continue;
    s = magnitude == std::numeric_limits<float>::infinity() || magnitude != magnitude ? 0.0f
                                                                                      : std::copysign(kDetectorBound, s);
  }
  return _mm256_load_ps(v);
}

// As in throughput_bound.cpp: a value the compiler must treat as unknown, and
// one it must compute although nothing reads it.
[[gnu::always_inline]] inline __m256d Opaque(__m256d v) {
  asm("" : "+x"(v));
  return v;
}
[[gnu::always_inline]] inline void Keep(__m256d v) { asm volatile("" : : "x"(v)); }

// Four allpass sections (chain A's left and right, chain B's left and right),
// each on the frame's input and the previous frame's input.
[[gnu::always_inline]] inline __m256d Section(__m256d d, __m256d previous, __m256d coef) {
  const __m256d y = _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(Opaque(d), previous), coef), previous);
  return _mm256_cvtps_pd(_mm256_cvtpd_ps(y));
}

// Both transformers of every frame: six sections of four lanes; the last of
// each chain is kept, as out[4i..4i+3] = chain A left, right, chain B left, right.
[[gnu::noinline]] void Transformers(ThroughputBoundState& st, const ThroughputCurve& c, const double* input, std::int32_t count,
                  double* out) {
  __m256d coef[6];
  for (int k = 0; k < 6; ++k) {
    coef[k] = _mm256_setr_pd(c.hilbertCoef[k], c.hilbertCoef[k], c.hilbertCoef[6 + k], c.hilbertCoef[6 + k]);
  }
  __m256d previous = _mm256_broadcast_pd(reinterpret_cast<const __m128d*>(st.sectionIn[0]));
  for (std::int32_t i = 0; i < count; ++i) {
    const __m256d d = _mm256_broadcast_pd(reinterpret_cast<const __m128d*>(input + 2 * i));
    for (int k = 0; k < 5; ++k) Keep(Section(d, previous, coef[k]));
    _mm256_storeu_pd(out + 4 * i, Section(d, previous, coef[5]));
    previous = d;
  }
  _mm_storeu_pd(st.sectionIn[0], _mm256_castpd256_pd128(previous));
}

// The Hilbert level of four frames at a time: the larger channel's sum of
// squares, its square root, scaled.
[[gnu::noinline]] void HilbertLevels(const double* ab, std::int32_t count, double* level) {
  for (std::int32_t i = 0; i + 3 < count; i += 4) {
    __m256d sq[4];
    for (int f = 0; f < 4; ++f) {
      const __m256d v = _mm256_loadu_pd(ab + 4 * (i + f));
      sq[f] = _mm256_mul_pd(v, v);
    }
    // Lanes: frames 0, 1 then 2, 3 of one chain and channel, after the unpacks
    // (A then B in the halves) and the half swaps.
    const __m256d left01 = _mm256_unpacklo_pd(sq[0], sq[1]), right01 = _mm256_unpackhi_pd(sq[0], sq[1]);
    const __m256d left23 = _mm256_unpacklo_pd(sq[2], sq[3]), right23 = _mm256_unpackhi_pd(sq[2], sq[3]);
    const __m256d powerLeft = _mm256_add_pd(_mm256_permute2f128_pd(left01, left23, 0x20),
                                            _mm256_permute2f128_pd(left01, left23, 0x31));
    const __m256d powerRight = _mm256_add_pd(_mm256_permute2f128_pd(right01, right23, 0x20),
                                             _mm256_permute2f128_pd(right01, right23, 0x31));
    const Avx2Doubles power{_mm256_max_pd(powerLeft, powerRight)};
    Store(level + i, Sqrt(power) * Avx2Doubles::Broadcast(kSampleScale));
  }
}

// FastLn of the quotient p / E, where p >= E > 0, else 0.
[[gnu::always_inline]] inline Avx2Doubles LogExcess(Avx2Doubles p, Avx2Doubles envelope) {
  const Avx2Doubles ln = FastLn(RoundToFloat(p / envelope));
  const __m256d rises = _mm256_and_pd((p >= envelope).v, (envelope > Avx2Doubles::Broadcast(0.0)).v);
  return {_mm256_and_pd(rises, ln.v)};
}

// The detector input, the peak of each frame and the crest's log excess, four
// frames at a time.
[[gnu::noinline]] void Excess(const ThroughputBoundInput& in) {
  const __m256 magnitudeMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
  const __m256 bound = _mm256_set1_ps(kDetectorBound);
  for (std::int32_t i = 0; i + 3 < in.count; i += 4) {
    __m256 x = _mm256_loadu_ps(in.frames + 2 * i);  // left, right of frames i to i + 3
    if (_mm256_movemask_ps(_mm256_cmp_ps(_mm256_and_ps(x, magnitudeMask), bound, _CMP_LE_OS)) != 0xFF) [[unlikely]] {
      x = BoundedSlowly(x);
    }
    const __m256 magnitude = _mm256_and_ps(x, magnitudeMask);
    // Per half: the larger of each frame's two, in the half's low two lanes.
    const __m256 larger = _mm256_max_ps(_mm256_shuffle_ps(magnitude, magnitude, _MM_SHUFFLE(2, 0, 2, 0)),
                                        _mm256_shuffle_ps(magnitude, magnitude, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m128 peaks = _mm256_castps256_ps128(
        _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(larger), _MM_SHUFFLE(3, 1, 2, 0))));
    const Avx2Doubles p = Widen(RoundToFloat(Widen(Avx2Floats{peaks}) * Avx2Doubles::Broadcast(kSampleScale)));
    Store(in.excess + i, LogExcess(p, Avx2Doubles::Load(in.envelope + i)));
  }
}

// Exponent and factor of every frame's gain, from its held level and crest.
[[gnu::noinline]] void GainPartsOfFrames(const ThroughputCurve& c, const ThroughputBoundInput& in, double* exponent, double* factor) {
  using lanes::Broadcast;
  const KneeCurve<Avx2Doubles> curve{Broadcast<Avx2Doubles>(c.kneeStartRatio), Broadcast<Avx2Doubles>(c.kneeWidth),
                                     Broadcast<Avx2Doubles>(c.kneeCoefA),      Broadcast<Avx2Doubles>(c.kneeCoefB),
                                     Broadcast<Avx2Doubles>(c.kneeCoefC),      Broadcast<Avx2Doubles>(c.slope),
                                     Broadcast<Avx2Doubles>(c.makeupGain)};
  const Avx2Doubles smoothingAmount = Broadcast<Avx2Doubles>(c.smoothingAmount);
  for (std::int32_t i = 0; i + 3 < in.count; i += 4) {
    const Avx2Doubles smoothing = smoothingAmount * Avx2Doubles::LoadWidened(in.crest + i);
    const GainParts<Avx2Doubles> parts = GainPartsOf(Avx2Doubles::Load(in.held + i), smoothing, curve);
    Store(exponent + i, parts.exponent);
    Store(factor + i, parts.factor);
  }
}

// Every frame times its gain.
[[gnu::noinline]] void ApplyGains(const ThroughputBoundInput& in, const double* exponent, const double* factor) {
  for (std::int32_t i = 0; i + 3 < in.count; i += 4) {
    const Avx2Doubles k = Avx2Doubles::Load(factor + i) * Widen(FastExp2(Avx2Doubles::Load(exponent + i)));
    for (int half = 0; half < 2; ++half) {
      const std::int32_t at = 2 * i + 4 * half;
      Store(in.output + at, RoundToFloat(Avx2Doubles::LoadWidened(in.frames + at) * FrameGains(k, half)));
    }
  }
}

constexpr std::int32_t kMaxFrames = 512;

template <ThroughputCase which>
void Run(ThroughputBoundState& st, const ThroughputCurve& c, const ThroughputBoundInput& in) {
  const FlushedDenormals flushed;  // as the machine runs
  alignas(32) double exponent[kMaxFrames], factor[kMaxFrames];
  if constexpr (which != ThroughputCase::kPeak) {
    alignas(32) double input[2 * kMaxFrames], ab[4 * kMaxFrames];
    if constexpr (which == ThroughputCase::kHilbertDeEss) {
      HighPass(st, c, in.frames, in.count, input);
    } else {
      for (std::int32_t i = 0; i < 2 * in.count; ++i) input[i] = in.frames[i];
    }
    Transformers(st, c, input, in.count, ab);
    HilbertLevels(ab, in.count, in.level);
  }
  Excess(in);
  GainPartsOfFrames(c, in, exponent, factor);
  ApplyGains(in, exponent, factor);
}

}  // namespace

void RunThroughputBoundAvx2(ThroughputBoundState& state, const ThroughputCurve& curve, const ThroughputBoundInput& in,
                            ThroughputCase which) {
  switch (which) {
    case ThroughputCase::kPeak: return Run<ThroughputCase::kPeak>(state, curve, in);
    case ThroughputCase::kHilbert: return Run<ThroughputCase::kHilbert>(state, curve, in);
    case ThroughputCase::kHilbertDeEss: return Run<ThroughputCase::kHilbertDeEss>(state, curve, in);
  }
}

}  // namespace klarvex::bench
#endif
