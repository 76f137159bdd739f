// Lanes: a few doubles side by side, for the loops whose samples or chains do
// not depend on each other. The kernels of the per-sample path (FastExp2,
// FastLn, the gain parts, the allpass and high-pass steps) are written once
// over these types; every lane does the operations a scalar version would do,
// in the same order, so every lane has the bits of the scalar result.
//
// Two implementations behind the same operations:
//   ScalarDoubles<N>  N plain doubles, each operation lane by lane. One (N = 1)
//                     is how the scalar entry points and the tails of the
//                     paired loops run a kernel.
//   Sse2Doubles       two doubles in one SSE2 register.
// Pair is the two-lane type the machine uses: Sse2Doubles where SSE2 exists,
// unless KLARVEX_SCALAR_LANES asks for ScalarDoubles<2>.
//
// Each doubles type comes with a floats type (the same lanes rounded to
// single precision), an ints type (32-bit integers, for the bit-level
// arithmetic of FastExp2 and FastLn) and a mask type (the result of a
// comparison, for Select).
#pragma once

#include <bit>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace klarvex::lanes {

// ---------------------------------------------------------------------------
// ScalarDoubles<N>: N doubles, each operation a plain C++ expression per lane.

template <int N>
struct ScalarDoubles;

template <int N>
struct ScalarFloats {
  using Doubles = ScalarDoubles<N>;
  static constexpr int kLanes = N;
  float v[N];
};

// 32-bit integers as unsigned patterns: additions and shifts wrap as the
// processor's do, with no undefined overflow; ToDouble reads them as signed.
template <int N>
struct ScalarInts {
  static constexpr int kLanes = N;
  std::uint32_t v[N];
  static ScalarInts Broadcast(std::uint32_t x) {
    ScalarInts r;
    for (int l = 0; l < N; ++l) r.v[l] = x;
    return r;
  }
};

template <int N>
struct ScalarMask {
  bool v[N];
};

template <int N>
struct ScalarDoubles {
  using Doubles = ScalarDoubles;
  using Floats = ScalarFloats<N>;
  using Ints = ScalarInts<N>;
  using Mask = ScalarMask<N>;
  using Pair = ScalarDoubles<2>;
  static constexpr int kLanes = N;
  double v[N];

  static ScalarDoubles Broadcast(double x) {
    ScalarDoubles r;
    for (int l = 0; l < N; ++l) r.v[l] = x;
    return r;
  }
  // kLanes consecutive doubles, and kLanes consecutive floats widened.
  static ScalarDoubles Load(const double* p) {
    ScalarDoubles r;
    for (int l = 0; l < N; ++l) r.v[l] = p[l];
    return r;
  }
  static ScalarDoubles LoadWidened(const float* p) {
    ScalarDoubles r;
    for (int l = 0; l < N; ++l) r.v[l] = p[l];
    return r;
  }
  // p[0], p[1], p[0], ...: a stereo frame repeated across the lanes.
  static ScalarDoubles LoadFrameTwiceWidened(const float* p) {
    ScalarDoubles r;
    for (int l = 0; l < N; ++l) r.v[l] = p[l % 2];
    return r;
  }
  // The lanes from values in registers, lane 0 first.
  template <class... T>
    requires(sizeof...(T) == N)
  static ScalarDoubles Of(T... lanes) {
    return {{static_cast<double>(lanes)...}};
  }
  // The two lanes of a pair, repeated across the lanes.
  static ScalarDoubles Twice(ScalarDoubles<2> pair) {
    ScalarDoubles r;
    for (int l = 0; l < N; ++l) r.v[l] = pair.v[l % 2];
    return r;
  }
};

#define KLARVEX_SCALAR_LANEWISE(result, expression) \
  result r;                                         \
  for (int l = 0; l < N; ++l) r.v[l] = (expression); \
  return r

// a op b lane by lane, giving Result<N> from two Operand<N>.
#define KLARVEX_SCALAR_OPERATOR(Operand, Result, op)                             \
  template <int N>                                                              \
  [[gnu::always_inline]] inline Result<N> operator op(Operand<N> a, Operand<N> b) { \
    KLARVEX_SCALAR_LANEWISE(Result<N>, a.v[l] op b.v[l]);                       \
  }

KLARVEX_SCALAR_OPERATOR(ScalarDoubles, ScalarDoubles, +)
KLARVEX_SCALAR_OPERATOR(ScalarDoubles, ScalarDoubles, -)
KLARVEX_SCALAR_OPERATOR(ScalarDoubles, ScalarDoubles, *)
KLARVEX_SCALAR_OPERATOR(ScalarDoubles, ScalarDoubles, /)
template <int N>
[[gnu::always_inline]] inline ScalarDoubles<N> operator-(ScalarDoubles<N> a) {
  KLARVEX_SCALAR_LANEWISE(ScalarDoubles<N>, -a.v[l]);
}
template <int N>
[[gnu::always_inline]] inline ScalarDoubles<N> Sqrt(ScalarDoubles<N> a) {
  KLARVEX_SCALAR_LANEWISE(ScalarDoubles<N>, std::sqrt(a.v[l]));
}
// Max(a, b) is a where a > b, else b; Min(a, b) is a where a < b, else b. So
// where a is NaN (or the two are equal) both give b: the NaN rule of the
// processor's max and min, on which FastExp2's clamp relies.
template <int N>
[[gnu::always_inline]] inline ScalarDoubles<N> Max(ScalarDoubles<N> a, ScalarDoubles<N> b) {
  KLARVEX_SCALAR_LANEWISE(ScalarDoubles<N>, a.v[l] > b.v[l] ? a.v[l] : b.v[l]);
}
template <int N>
[[gnu::always_inline]] inline ScalarDoubles<N> Min(ScalarDoubles<N> a, ScalarDoubles<N> b) {
  KLARVEX_SCALAR_LANEWISE(ScalarDoubles<N>, a.v[l] < b.v[l] ? a.v[l] : b.v[l]);
}
KLARVEX_SCALAR_OPERATOR(ScalarDoubles, ScalarMask, <)
KLARVEX_SCALAR_OPERATOR(ScalarDoubles, ScalarMask, >)
KLARVEX_SCALAR_OPERATOR(ScalarDoubles, ScalarMask, >=)
// where ? ifTrue : ifFalse, lane by lane; both sides are computed.
template <int N>
[[gnu::always_inline]] inline ScalarDoubles<N> Select(ScalarMask<N> where, ScalarDoubles<N> ifTrue,
                                                       ScalarDoubles<N> ifFalse) {
  KLARVEX_SCALAR_LANEWISE(ScalarDoubles<N>, where.v[l] ? ifTrue.v[l] : ifFalse.v[l]);
}
template <int N>
[[gnu::always_inline]] inline double Lane(ScalarDoubles<N> a, int l) {
  return a.v[l];
}
template <int N>
[[gnu::always_inline]] inline ScalarDoubles<N> BroadcastLane(ScalarDoubles<N> a, int l) {
  return ScalarDoubles<N>::Broadcast(a.v[l]);
}
template <int N>
[[gnu::always_inline]] inline void Store(double* p, ScalarDoubles<N> a) {
  for (int l = 0; l < N; ++l) p[l] = a.v[l];
}
// The gains of N frames, one per lane, in the lanes of their samples: half 0
// gives lanes 0, 0, 1, 1, ... (the first N / 2 frames), half 1 the rest.
template <int N>
[[gnu::always_inline]] inline ScalarDoubles<N> FrameGains(ScalarDoubles<N> a, int half) {
  KLARVEX_SCALAR_LANEWISE(ScalarDoubles<N>, a.v[(half * N + l) / 2]);
}

// A rounding to single precision that no optimiser sees through. GCC 12's
// vectoriser, when it pairs two lanes' plain C++ into one register, drops a
// rounding to float that is widened back to double: it keeps the unrounded
// double (seen with the de-esser's and the allpass sections' feedback). An
// empty instruction that claims to change the rounded value stops it; in a
// register it costs nothing.
[[gnu::always_inline]] inline float OpaqueRoundToFloat(double x) {
  float rounded = static_cast<float>(x);
#if defined(__SSE2__)
  asm("" : "+x"(rounded));
#else
  asm("" : "+m"(rounded));
#endif
  return rounded;
}

// Rounding to single precision (round to nearest) and widening back, exact.
template <int N>
[[gnu::always_inline]] inline ScalarFloats<N> RoundToFloat(ScalarDoubles<N> a) {
  KLARVEX_SCALAR_LANEWISE(ScalarFloats<N>, OpaqueRoundToFloat(a.v[l]));
}
template <int N>
[[gnu::always_inline]] inline ScalarDoubles<N> Widen(ScalarFloats<N> a) {
  KLARVEX_SCALAR_LANEWISE(ScalarDoubles<N>, static_cast<double>(a.v[l]));
}
template <int N>
[[gnu::always_inline]] inline float Lane(ScalarFloats<N> a, int l) {
  return a.v[l];
}
template <int N>
[[gnu::always_inline]] inline void Store(float* p, ScalarFloats<N> a) {
  for (int l = 0; l < N; ++l) p[l] = a.v[l];
}

// Truncation toward zero; the caller keeps every lane within the int32 range.
template <int N>
[[gnu::always_inline]] inline ScalarInts<N> TruncateToInt(ScalarDoubles<N> a) {
  KLARVEX_SCALAR_LANEWISE(ScalarInts<N>, static_cast<std::uint32_t>(static_cast<std::int32_t>(a.v[l])));
}
template <int N>
[[gnu::always_inline]] inline ScalarDoubles<N> ToDouble(ScalarInts<N> a) {
  KLARVEX_SCALAR_LANEWISE(ScalarDoubles<N>, static_cast<double>(static_cast<std::int32_t>(a.v[l])));
}
template <int N>
[[gnu::always_inline]] inline ScalarInts<N> BitsOf(ScalarFloats<N> a) {
  KLARVEX_SCALAR_LANEWISE(ScalarInts<N>, std::bit_cast<std::uint32_t>(a.v[l]));
}
template <int N>
[[gnu::always_inline]] inline ScalarFloats<N> FloatsWithBits(ScalarInts<N> a) {
  KLARVEX_SCALAR_LANEWISE(ScalarFloats<N>, std::bit_cast<float>(a.v[l]));
}
KLARVEX_SCALAR_OPERATOR(ScalarInts, ScalarInts, +)
KLARVEX_SCALAR_OPERATOR(ScalarInts, ScalarInts, -)
KLARVEX_SCALAR_OPERATOR(ScalarInts, ScalarInts, &)
KLARVEX_SCALAR_OPERATOR(ScalarInts, ScalarInts, |)
template <int shift, int N>
[[gnu::always_inline]] inline ScalarInts<N> ShiftLeft(ScalarInts<N> a) {
  KLARVEX_SCALAR_LANEWISE(ScalarInts<N>, a.v[l] << shift);
}
template <int shift, int N>
[[gnu::always_inline]] inline ScalarInts<N> ShiftRightLogical(ScalarInts<N> a) {
  KLARVEX_SCALAR_LANEWISE(ScalarInts<N>, a.v[l] >> shift);
}

#undef KLARVEX_SCALAR_OPERATOR
#undef KLARVEX_SCALAR_LANEWISE

// ---------------------------------------------------------------------------
// Sse2Doubles: two doubles in an SSE2 register. The floats and ints live in
// the low two lanes of their registers; what the upper lanes hold is never read.

#if defined(__SSE2__)
// The floats and the 32-bit ints of the N lanes of D in the low lanes of an
// SSE register: the same for the SSE2 pairs and the wider types
// (numeric/lanes_avx2.h).
template <class D, int N>
struct PackedFloats {
  using Doubles = D;
  static constexpr int kLanes = N;
  __m128 v;
};

template <class D, int N>
struct PackedInts {
  static constexpr int kLanes = N;
  __m128i v;
  static PackedInts Broadcast(std::uint32_t x) { return {_mm_set1_epi32(static_cast<int>(x))}; }
};

template <class D, int N>
[[gnu::always_inline]] inline PackedInts<D, N> operator+(PackedInts<D, N> a, PackedInts<D, N> b) {
  return {_mm_add_epi32(a.v, b.v)};
}
template <class D, int N>
[[gnu::always_inline]] inline PackedInts<D, N> operator-(PackedInts<D, N> a, PackedInts<D, N> b) {
  return {_mm_sub_epi32(a.v, b.v)};
}
template <class D, int N>
[[gnu::always_inline]] inline PackedInts<D, N> operator&(PackedInts<D, N> a, PackedInts<D, N> b) {
  return {_mm_and_si128(a.v, b.v)};
}
template <class D, int N>
[[gnu::always_inline]] inline PackedInts<D, N> operator|(PackedInts<D, N> a, PackedInts<D, N> b) {
  return {_mm_or_si128(a.v, b.v)};
}
template <int shift, class D, int N>
[[gnu::always_inline]] inline PackedInts<D, N> ShiftLeft(PackedInts<D, N> a) {
  return {_mm_slli_epi32(a.v, shift)};
}
template <int shift, class D, int N>
[[gnu::always_inline]] inline PackedInts<D, N> ShiftRightLogical(PackedInts<D, N> a) {
  return {_mm_srli_epi32(a.v, shift)};
}
template <class D, int N>
[[gnu::always_inline]] inline PackedInts<D, N> BitsOf(PackedFloats<D, N> a) {
  return {_mm_castps_si128(a.v)};
}
template <class D, int N>
[[gnu::always_inline]] inline PackedFloats<D, N> FloatsWithBits(PackedInts<D, N> a) {
  return {_mm_castsi128_ps(a.v)};
}

struct Sse2Doubles;
using Sse2Floats = PackedFloats<Sse2Doubles, 2>;
using Sse2Ints = PackedInts<Sse2Doubles, 2>;
struct Sse2Mask {
  __m128d v;
};

// What a doubles type of N lanes in registers names: itself, its floats, ints
// and mask, the pair type of its two-lane work, its width.
#define KLARVEX_PACKED_LANE_TYPES(Self, N, MaskType, PairType) \
  using Doubles = Self;                                        \
  using Floats = PackedFloats<Self, N>;                        \
  using Ints = PackedInts<Self, N>;                            \
  using Mask = MaskType;                                       \
  using Pair = PairType;                                       \
  static constexpr int kLanes = N

struct Sse2Doubles {
  KLARVEX_PACKED_LANE_TYPES(Sse2Doubles, 2, Sse2Mask, Sse2Doubles);
  __m128d v;

  static Sse2Doubles Broadcast(double x) { return {_mm_set1_pd(x)}; }
  static Sse2Doubles Load(const double* p) { return {_mm_loadu_pd(p)}; }
  static Sse2Doubles Of(double lane0, double lane1) { return {_mm_set_pd(lane1, lane0)}; }
  static Sse2Doubles LoadWidened(const float* p) {
    return {_mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))))};
  }
};

[[gnu::always_inline]] inline Sse2Doubles operator+(Sse2Doubles a, Sse2Doubles b) { return {_mm_add_pd(a.v, b.v)}; }
[[gnu::always_inline]] inline Sse2Doubles operator-(Sse2Doubles a, Sse2Doubles b) { return {_mm_sub_pd(a.v, b.v)}; }
[[gnu::always_inline]] inline Sse2Doubles operator*(Sse2Doubles a, Sse2Doubles b) { return {_mm_mul_pd(a.v, b.v)}; }
[[gnu::always_inline]] inline Sse2Doubles operator/(Sse2Doubles a, Sse2Doubles b) { return {_mm_div_pd(a.v, b.v)}; }
[[gnu::always_inline]] inline Sse2Doubles operator-(Sse2Doubles a) { return {_mm_xor_pd(a.v, _mm_set1_pd(-0.0))}; }
[[gnu::always_inline]] inline Sse2Doubles Sqrt(Sse2Doubles a) { return {_mm_sqrt_pd(a.v)}; }
// maxpd and minpd return their second operand unless the first is larger
// (smaller): the NaN rule of ScalarDoubles' Max and Min.
[[gnu::always_inline]] inline Sse2Doubles Max(Sse2Doubles a, Sse2Doubles b) { return {_mm_max_pd(a.v, b.v)}; }
[[gnu::always_inline]] inline Sse2Doubles Min(Sse2Doubles a, Sse2Doubles b) { return {_mm_min_pd(a.v, b.v)}; }
[[gnu::always_inline]] inline Sse2Mask operator<(Sse2Doubles a, Sse2Doubles b) { return {_mm_cmplt_pd(a.v, b.v)}; }
[[gnu::always_inline]] inline Sse2Mask operator>(Sse2Doubles a, Sse2Doubles b) { return {_mm_cmpgt_pd(a.v, b.v)}; }
[[gnu::always_inline]] inline Sse2Mask operator>=(Sse2Doubles a, Sse2Doubles b) { return {_mm_cmpge_pd(a.v, b.v)}; }
[[gnu::always_inline]] inline Sse2Doubles Select(Sse2Mask where, Sse2Doubles ifTrue, Sse2Doubles ifFalse) {
  return {_mm_or_pd(_mm_and_pd(where.v, ifTrue.v), _mm_andnot_pd(where.v, ifFalse.v))};
}
[[gnu::always_inline]] inline double Lane(Sse2Doubles a, int l) {
  return _mm_cvtsd_f64(l == 0 ? a.v : _mm_unpackhi_pd(a.v, a.v));
}
[[gnu::always_inline]] inline Sse2Doubles BroadcastLane(Sse2Doubles a, int l) {
  return {l == 0 ? _mm_unpacklo_pd(a.v, a.v) : _mm_unpackhi_pd(a.v, a.v)};
}
[[gnu::always_inline]] inline void Store(double* p, Sse2Doubles a) { _mm_storeu_pd(p, a.v); }
[[gnu::always_inline]] inline Sse2Doubles FrameGains(Sse2Doubles a, int half) { return BroadcastLane(a, half); }

[[gnu::always_inline]] inline Sse2Floats RoundToFloat(Sse2Doubles a) { return {_mm_cvtpd_ps(a.v)}; }
[[gnu::always_inline]] inline Sse2Doubles Widen(Sse2Floats a) { return {_mm_cvtps_pd(a.v)}; }
[[gnu::always_inline]] inline float Lane(Sse2Floats a, int l) {
  return _mm_cvtss_f32(l == 0 ? a.v : _mm_shuffle_ps(a.v, a.v, 1));
}
[[gnu::always_inline]] inline void Store(float* p, Sse2Floats a) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(a.v));
}

[[gnu::always_inline]] inline Sse2Ints TruncateToInt(Sse2Doubles a) { return {_mm_cvttpd_epi32(a.v)}; }
[[gnu::always_inline]] inline Sse2Doubles ToDouble(Sse2Ints a) { return {_mm_cvtepi32_pd(a.v)}; }

using NativePair = Sse2Doubles;
#else
using NativePair = ScalarDoubles<2>;
#endif

// ---------------------------------------------------------------------------
// The types the machine uses.

using One = ScalarDoubles<1>;
using ScalarPair = ScalarDoubles<2>;
#if defined(KLARVEX_SCALAR_LANES)
using Pair = ScalarPair;
#else
using Pair = NativePair;
#endif

// What the kernels take: a doubles type, or the floats type of one.
template <class T>
concept DoubleLanes = std::same_as<typename T::Doubles, T>;
template <class T>
concept FloatLanes = std::same_as<typename T::Doubles::Floats, T>;

template <DoubleLanes D>
[[gnu::always_inline]] inline D Broadcast(double x) {
  return D::Broadcast(x);
}

// Lane l from laneValue(l), for setting up a block's work (not per sample).
template <DoubleLanes D, class F>
[[gnu::always_inline]] inline D Gather(F&& laneValue) {
  double v[D::kLanes];
  for (int l = 0; l < D::kLanes; ++l) v[l] = laneValue(l);
  return D::Load(v);
}

// The lanes from kLanes values just computed one by one, put together in
// registers (a wide load of narrow stores just made would wait for them to
// reach the cache): for the per-sample loops that hand a recurrence's values
// to the lanes.
template <DoubleLanes D>
[[gnu::always_inline]] inline D Assemble(const double (&v)[D::kLanes]) {
  return [&]<int... l>(std::integer_sequence<int, l...>) {
    return D::Of(v[l]...);
  }(std::make_integer_sequence<int, D::kLanes>());
}

}  // namespace klarvex::lanes
