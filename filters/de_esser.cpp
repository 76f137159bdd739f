#include "filters/de_esser.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace klarvex {
namespace {

struct HighPass {
  double gainIn, gainPrevIn, feedback;
};

// One pass over one channel; prevIn and prevOut carry to the next block.
template <int stride>
void RunPass(const HighPass& c, float* samples, std::int32_t count, float& prevIn, float& prevOut) {
  float p = prevIn;
  float q = prevOut;
  for (std::int32_t j = 0; j < count; ++j) {
    const float x = samples[j * stride];
    const float y = static_cast<float>((c.gainPrevIn * p + c.feedback * q) + c.gainIn * x);
    samples[j * stride] = y;
    p = x;
    q = y;
  }
  prevIn = p;
  prevOut = q;
}

HighPass CoefficientsOf(const CompressorState& s) { return {s.hpfGainIn, s.hpfGainPrevIn, s.hpfFeedback}; }

#if defined(__SSE2__)
// Both channels' passes at once, left in the low lane of a pair of doubles and
// right in the high lane, each lane doing the multiplications, additions and
// rounding to float of RunPass in the same order. The channels share only the
// coefficients, so running them side by side gives each the bits of its own
// pass; what it saves is the wait: each channel's chain through the previous
// output is serial, and the two chains now overlap.
void RunBothPasses(const HighPass& c, float* frames, std::int32_t count, CompressorState& s) {
  const __m128d gainIn = _mm_set1_pd(c.gainIn);
  const __m128d gainPrevIn = _mm_set1_pd(c.gainPrevIn);
  const __m128d feedback = _mm_set1_pd(c.feedback);
  // The states are the doubles of float values, which are exact.
  __m128d p = _mm_set_pd(s.hpfPrevInRight, s.hpfPrevInLeft);
  __m128d q = _mm_set_pd(s.hpfPrevOutRight, s.hpfPrevOutLeft);
  if (count <= 0) return;
  // The previous inputs will keep the last frame as it came, bit for bit (its
  // double reads a subnormal as zero while denormals are flushed).
  const float lastLeft = frames[2 * (count - 1)], lastRight = frames[2 * (count - 1) + 1];
  for (std::int32_t j = 0; j < count; ++j) {
    float* frame = frames + 2 * j;
    const __m128d x = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(frame))));
    const __m128d y = _mm_add_pd(_mm_add_pd(_mm_mul_pd(gainPrevIn, p), _mm_mul_pd(feedback, q)), _mm_mul_pd(gainIn, x));
    const __m128 rounded = _mm_cvtpd_ps(y);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(frame), _mm_castps_si128(rounded));
    p = x;
    q = _mm_cvtps_pd(rounded);
  }
  s.hpfPrevOutLeft = static_cast<float>(_mm_cvtsd_f64(q));
  s.hpfPrevOutRight = static_cast<float>(_mm_cvtsd_f64(_mm_unpackhi_pd(q, q)));
  s.hpfPrevInLeft = lastLeft;
  s.hpfPrevInRight = lastRight;
}
#endif

}  // namespace

void RunDeEsserMono(CompressorState& s, std::int32_t count) {
  RunPass<1>(CoefficientsOf(s), s.sideBuffer, count, s.hpfPrevInLeft, s.hpfPrevOutLeft);
}

void RunDeEsserStereo(CompressorState& s, std::int32_t count) {
  const HighPass c = CoefficientsOf(s);
#if defined(__SSE2__)
  RunBothPasses(c, s.sideBuffer, count, s);
#else
  RunPass<2>(c, s.sideBuffer, count, s.hpfPrevInLeft, s.hpfPrevOutLeft);
  RunPass<2>(c, s.sideBuffer + 1, count, s.hpfPrevInRight, s.hpfPrevOutRight);
#endif
}

}  // namespace klarvex
