// Avx2Doubles: four doubles in an AVX register, for the code built for
// processors with AVX2 (core/wide_lanes_avx2.cpp), chosen at run time
// (numeric/lane_width.h). The floats and ints of the four lanes live in SSE
// registers (numeric/lanes.h). Every operation is the one of Sse2Doubles on two more lanes, so
// every lane has the bits of the scalar result; no operation fuses a multiply
// with an add.
#pragma once

#if defined(__AVX2__)
#include <immintrin.h>

#include <cstdint>

#include "numeric/lanes.h"

namespace klarvex::lanes {

struct Avx2Doubles;
using Avx2Floats = PackedFloats<Avx2Doubles, 4>;
using Avx2Ints = PackedInts<Avx2Doubles, 4>;
struct Avx2Mask {
  __m256d v;
};

struct Avx2Doubles {
  KLARVEX_PACKED_LANE_TYPES(Avx2Doubles, 4, Avx2Mask, Sse2Doubles);
  __m256d v;

  static Avx2Doubles Broadcast(double x) { return {_mm256_set1_pd(x)}; }
  static Avx2Doubles Load(const double* p) { return {_mm256_loadu_pd(p)}; }
  static Avx2Doubles Of(double lane0, double lane1, double lane2, double lane3) {
    return {_mm256_set_pd(lane3, lane2, lane1, lane0)};
  }
  static Avx2Doubles LoadWidened(const float* p) { return {_mm256_cvtps_pd(_mm_loadu_ps(p))}; }
  // p[0], p[1], p[0], p[1]: a stereo frame in both halves.
  static Avx2Doubles LoadFrameTwiceWidened(const float* p) {
    return {_mm256_cvtps_pd(_mm_castpd_ps(_mm_loaddup_pd(reinterpret_cast<const double*>(p))))};
  }
  // The two lanes of a pair in both halves.
  static Avx2Doubles Twice(Sse2Doubles pair) { return {_mm256_set_m128d(pair.v, pair.v)}; }
};

[[gnu::always_inline]] inline Avx2Doubles operator+(Avx2Doubles a, Avx2Doubles b) { return {_mm256_add_pd(a.v, b.v)}; }
[[gnu::always_inline]] inline Avx2Doubles operator-(Avx2Doubles a, Avx2Doubles b) { return {_mm256_sub_pd(a.v, b.v)}; }
[[gnu::always_inline]] inline Avx2Doubles operator*(Avx2Doubles a, Avx2Doubles b) { return {_mm256_mul_pd(a.v, b.v)}; }
[[gnu::always_inline]] inline Avx2Doubles operator/(Avx2Doubles a, Avx2Doubles b) { return {_mm256_div_pd(a.v, b.v)}; }
[[gnu::always_inline]] inline Avx2Doubles operator-(Avx2Doubles a) {
  return {_mm256_xor_pd(a.v, _mm256_set1_pd(-0.0))};
}
[[gnu::always_inline]] inline Avx2Doubles Sqrt(Avx2Doubles a) { return {_mm256_sqrt_pd(a.v)}; }
// vmaxpd and vminpd return their second operand unless the first is larger
// (smaller), as maxpd and minpd do.
[[gnu::always_inline]] inline Avx2Doubles Max(Avx2Doubles a, Avx2Doubles b) { return {_mm256_max_pd(a.v, b.v)}; }
[[gnu::always_inline]] inline Avx2Doubles Min(Avx2Doubles a, Avx2Doubles b) { return {_mm256_min_pd(a.v, b.v)}; }
// The comparisons signal on NaN as SSE2's cmpltpd, cmpgtpd and cmpgepd do.
[[gnu::always_inline]] inline Avx2Mask operator<(Avx2Doubles a, Avx2Doubles b) {
  return {_mm256_cmp_pd(a.v, b.v, _CMP_LT_OS)};
}
[[gnu::always_inline]] inline Avx2Mask operator>(Avx2Doubles a, Avx2Doubles b) {
  return {_mm256_cmp_pd(a.v, b.v, _CMP_GT_OS)};
}
[[gnu::always_inline]] inline Avx2Mask operator>=(Avx2Doubles a, Avx2Doubles b) {
  return {_mm256_cmp_pd(a.v, b.v, _CMP_GE_OS)};
}
[[gnu::always_inline]] inline Avx2Doubles Select(Avx2Mask where, Avx2Doubles ifTrue, Avx2Doubles ifFalse) {
  return {_mm256_blendv_pd(ifFalse.v, ifTrue.v, where.v)};
}
[[gnu::always_inline]] inline double Lane(Avx2Doubles a, int l) {
  const __m128d half = l < 2 ? _mm256_castpd256_pd128(a.v) : _mm256_extractf128_pd(a.v, 1);
  return _mm_cvtsd_f64((l & 1) == 0 ? half : _mm_unpackhi_pd(half, half));
}
[[gnu::always_inline]] inline void Store(double* p, Avx2Doubles a) { _mm256_storeu_pd(p, a.v); }
// Lanes 0, 0, 1, 1 (half 0) or 2, 2, 3, 3 (half 1): the gains of four frames'
// samples, two frames at a time.
[[gnu::always_inline]] inline Avx2Doubles FrameGains(Avx2Doubles a, int half) {
  return {half == 0 ? _mm256_permute4x64_pd(a.v, 0x50) : _mm256_permute4x64_pd(a.v, 0xFA)};
}

[[gnu::always_inline]] inline Avx2Floats RoundToFloat(Avx2Doubles a) { return {_mm256_cvtpd_ps(a.v)}; }
[[gnu::always_inline]] inline Avx2Doubles Widen(Avx2Floats a) { return {_mm256_cvtps_pd(a.v)}; }
[[gnu::always_inline]] inline float Lane(Avx2Floats a, int l) {
  alignas(16) float v[4];
  _mm_store_ps(v, a.v);
  return v[l];
}
[[gnu::always_inline]] inline void Store(float* p, Avx2Floats a) { _mm_storeu_ps(p, a.v); }

[[gnu::always_inline]] inline Avx2Ints TruncateToInt(Avx2Doubles a) { return {_mm256_cvttpd_epi32(a.v)}; }
[[gnu::always_inline]] inline Avx2Doubles ToDouble(Avx2Ints a) { return {_mm256_cvtepi32_pd(a.v)}; }
}  // namespace klarvex::lanes

#endif
