// The throughput floor's high-pass (see throughput_bound.h), one source for
// the floor of each lane width: the de-esser's high-pass of both channels of
// every frame, in a pair, as the machine runs it in every width.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "bench/throughput_bound.h"

namespace klarvex::bench {
namespace {

[[gnu::noinline]] void HighPass(ThroughputBoundState& st, const ThroughputCurve& c, const float* frames, std::int32_t count,
              double* out) {
  const __m128d gainIn = _mm_set1_pd(c.hpfGainIn), gainPrevIn = _mm_set1_pd(c.hpfGainPrevIn);
  const __m128d feedback = _mm_set1_pd(c.hpfFeedback);
  __m128d before1 = _mm_loadu_pd(st.prevFrame[0]), before2 = _mm_loadu_pd(st.prevFrame[1]);
  for (std::int32_t i = 0; i < count; ++i) {
    const __m128d x = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(frames + 2 * i))));
    const __m128d y =
        _mm_add_pd(_mm_add_pd(_mm_mul_pd(gainPrevIn, before1), _mm_mul_pd(feedback, before2)), _mm_mul_pd(gainIn, x));
    _mm_storeu_pd(out + 2 * i, _mm_cvtps_pd(_mm_cvtpd_ps(y)));
    before2 = before1;
    before1 = x;
  }
  _mm_storeu_pd(st.prevFrame[0], before1);
  _mm_storeu_pd(st.prevFrame[1], before2);
}

}  // namespace
}  // namespace klarvex::bench
