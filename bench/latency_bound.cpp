#include "bench/latency_bound.h"

#include "tests/support/scalar_reference.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace klarvex::bench {
namespace {

// Chain A's coefficients, as the designed transformer holds them.
constexpr float kChainCoef[6] = {-0.999229014f, -0.994158804f, -0.976436257f,
                                 -0.908711791f, -0.677935600f, -0.079210140f};
constexpr float kChainCoefB[6] = {-0.997327030f, -0.988172710f, -0.953364789f,
                                  -0.825195968f, -0.439051062f, 0.494956493f};
constexpr double kAttackCoef = 2.2650e-3;  // 10 ms at 44.1 kHz
constexpr double kDecayCoef = 1.5117e-4;   // 150 ms
constexpr double kRiseCoef = 0.2022;       // 0.1 ms
constexpr double kKneeStartScale = 7.4914;

struct Detector {
  double envelope, release;
  float crest;
};

// The recurrences of one sample, as the scalar reference steps them: envelope
// (subtract, multiply, add); crest (rise toward q or decay, rounded to float);
// release (instant hold at the envelope relative to the knee start, then 1.0
// at the knee start or a step of the return toward it). Alone, the crest and
// the release take the level in place of the envelope.
template <unsigned parts>
[[gnu::always_inline]] inline double DetectorStep(Detector& d, double level, double q) {
  if constexpr ((parts & kEnvelopePart) != 0) {
    d.envelope = reference::NextEnvelope(d.envelope, level, kAttackCoef);
  } else {
    d.envelope = level;
  }
  if constexpr ((parts & kCrestPart) != 0) d.crest = reference::NextCrest(d.crest, q, kAttackCoef, kRiseCoef);
  double held = 0.0;
  if constexpr ((parts & kReleasePart) != 0) {
    held = reference::HoldRelease(d.release, d.envelope, kKneeStartScale);
    d.release = reference::Release(held, kDecayCoef);
  }
  return held;
}

#if defined(__SSE2__)
// One step of the skewed chain: every section advances once, the last first,
// each on what the section before it put out at the previous step. The chain
// runs in both lanes of SSE2 doubles, chain A's coefficients in one and chain
// B's in the other, as the real transformer runs its two chains: one chain
// alone takes as long, and in scalar registers it does not fit the sixteen
// registers beside the detector without a detour through memory.
struct Chain {
  __m128d prevIn[6], prevOut[6];
};

[[gnu::always_inline]] inline __m128d ChainStep(Chain& c, __m128d x) {
  for (int k = 5; k >= 0; --k) {
    const __m128d d = k == 0 ? x : c.prevOut[k - 1];
    const __m128d coef = _mm_set_pd(kChainCoefB[k], kChainCoef[k]);
    const __m128d y = _mm_add_pd(_mm_mul_pd(_mm_sub_pd(d, c.prevOut[k]), coef), c.prevIn[k]);
    c.prevIn[k] = d;
    c.prevOut[k] = _mm_cvtps_pd(_mm_cvtpd_ps(y));
  }
  return c.prevOut[5];
}
#endif

template <unsigned parts>
void Run(LatencyBoundState& s, const LatencyBoundInput& in) {
  Detector d{s.envelope, s.releaseLevel, s.crest};
#if defined(__SSE2__)
  Chain chain;
  for (int k = 0; k < 6; ++k) {
    chain.prevIn[k] = _mm_set_pd(s.prevInB[k], s.prevIn[k]);
    chain.prevOut[k] = _mm_set_pd(s.prevOutB[k], s.prevOut[k]);
  }
#endif
  for (std::int32_t i = 0; i < in.count; ++i) {
    if constexpr ((parts & kDetectorParts) != 0) in.held[i] = DetectorStep<parts>(d, in.level[i], in.excess[i]);
#if defined(__SSE2__)
    if constexpr ((parts & kAllpassPart) != 0) {
      const __m128 y = _mm_cvtpd_ps(ChainStep(chain, _mm_set1_pd(in.chainInput[i])));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(in.chainOutput + 2 * i), _mm_castps_si128(y));
    }
#endif
  }
  if constexpr ((parts & kCrestPart) != 0) in.held[0] += d.crest;  // keep the crest's result
  s.envelope = d.envelope;
  s.releaseLevel = d.release;
  s.crest = d.crest;
#if defined(__SSE2__)
  for (int k = 0; k < 6; ++k) {
    _mm_storel_pd(&s.prevIn[k], chain.prevIn[k]);
    _mm_storeh_pd(&s.prevInB[k], chain.prevIn[k]);
    _mm_storel_pd(&s.prevOut[k], chain.prevOut[k]);
    _mm_storeh_pd(&s.prevOutB[k], chain.prevOut[k]);
  }
#endif
}

}  // namespace

void RunLatencyBound(LatencyBoundState& s, const LatencyBoundInput& in, unsigned parts) {
  switch (parts) {
    case kEnvelopePart: return Run<kEnvelopePart>(s, in);
    case kCrestPart: return Run<kCrestPart>(s, in);
    case kReleasePart: return Run<kReleasePart>(s, in);
    case kAllpassPart: return Run<kAllpassPart>(s, in);
    case kDetectorParts: return Run<kDetectorParts>(s, in);
    default: return Run<kAllParts>(s, in);
  }
}

}  // namespace klarvex::bench
