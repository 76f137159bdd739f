#include "filters/hilbert.h"

#include <numbers>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace klarvex {
namespace {

// Pole values of the twelve sections; times 15 they are the pole frequencies in
// hertz at 44.1 kHz.
constexpr double kPoleValues[kHilbertSections] = {
    0.3609, 2.7412, 11.1573, 44.7581, 179.6242, 798.4578,       // chain A
    1.2524, 5.5671, 22.3423, 89.6271, 364.7914, 2770.1114,      // chain B
};

// First-order allpass y = c * (x - y[-1]) + x[-1], rounded to single precision
// so that the state stays single precision.
[[gnu::always_inline]] inline float AllpassSection(HilbertState& s, int i, float d) {
  const float y = static_cast<float>((static_cast<double>(d) - s.prevOut[i]) * s.coef[i] + s.prevIn[i]);
  s.prevIn[i] = d;
  s.prevOut[i] = y;
  return y;
}

#if defined(__SSE2__)
// Two sections side by side, one per lane of a pair of doubles (section k of
// chains A and B, or the same section of the left and right transformers):
// the same subtraction, multiplication, addition and rounding to float in each
// lane as AllpassSection does alone. The state is held as the doubles of its
// float values, which are exact.
struct SectionPair {
  __m128d prevIn, prevOut, coef;
};

[[gnu::always_inline]] inline SectionPair LoadPair(const HilbertState& s, int k) {
  const int a = k, b = kHilbertChainLength + k;
  return {_mm_set_pd(s.prevIn[b], s.prevIn[a]), _mm_set_pd(s.prevOut[b], s.prevOut[a]),
          _mm_set_pd(s.coef[b], s.coef[a])};
}

[[gnu::always_inline]] inline void StorePair(HilbertState& s, int k, const SectionPair& p) {
  const int a = k, b = kHilbertChainLength + k;
  s.prevIn[a] = static_cast<float>(_mm_cvtsd_f64(p.prevIn));
  s.prevIn[b] = static_cast<float>(_mm_cvtsd_f64(_mm_unpackhi_pd(p.prevIn, p.prevIn)));
  s.prevOut[a] = static_cast<float>(_mm_cvtsd_f64(p.prevOut));
  s.prevOut[b] = static_cast<float>(_mm_cvtsd_f64(_mm_unpackhi_pd(p.prevOut, p.prevOut)));
}

[[gnu::always_inline]] inline void Advance(SectionPair& p, __m128d d) {
  const __m128d y = _mm_add_pd(_mm_mul_pd(_mm_sub_pd(d, p.prevOut), p.coef), p.prevIn);
  p.prevIn = d;
  p.prevOut = _mm_cvtps_pd(_mm_cvtpd_ps(y));  // rounded to float, held as double
}

// Both chains at once, and skewed: at step t section pair k works on sample
// t - k, taking as input what pair k - 1 put out at step t - 1 (its prevOut,
// read before it advances). The six pairs of one step are independent, so
// they run in parallel instead of waiting for each other along the chain.
// Every section still sees its inputs in sample order, so outputs and final
// state are those of the plain sample-by-sample run.
template <int stride>
void RunHilbert(HilbertState& state, float* outA, float* outB, const float* input, std::int32_t count) {
  constexpr int n = kHilbertChainLength;
  SectionPair p[n];
  for (int k = 0; k < n; ++k) p[k] = LoadPair(state, k);

  const auto step = [&](std::int32_t t, auto whole) {
    for (int k = n - 1; k >= 0; --k) {
      if constexpr (!decltype(whole)::value) {
        if (t - k < 0 || t - k >= count) continue;  // ramps at the block's ends
      }
      Advance(p[k], k == 0 ? _mm_set1_pd(input[t * stride]) : p[k - 1].prevOut);
    }
    if (decltype(whole)::value || (t >= n - 1 && t - (n - 1) < count)) {
      const __m128 y = _mm_cvtpd_ps(p[n - 1].prevOut);
      _mm_store_ss(outA + t - (n - 1), y);
      _mm_store_ss(outB + t - (n - 1), _mm_shuffle_ps(y, y, 1));
    }
  };

  const std::int32_t last = count + n - 1;  // one past the last step
  std::int32_t t = 0;
  for (; t < n - 1 && t < last; ++t) step(t, std::false_type{});
  for (; t < count; ++t) step(t, std::true_type{});
  for (; t < last; ++t) step(t, std::false_type{});

  for (int k = 0; k < n; ++k) StorePair(state, k, p[k]);
  // The first sections keep the last input as it came, bit for bit: its
  // double would have lost a subnormal (read as zero) or a signalling NaN.
  if (count > 0) state.prevIn[0] = state.prevIn[n] = input[(count - 1) * stride];
}

// Both channels' transformers of a stereo block in one loop: four chains (A
// and B of the left channel, A and B of the right), held as two streams of
// pairs, chain A's sections of both channels in one and chain B's in the
// other, each lane doing what AllpassSection does, and skewed as RunHilbert
// is. The two transformers share no state, so each gets its own bits; what
// the one loop gains is that their chains, each serial from step to step,
// overlap.
using ChannelPair = SectionPair;

[[gnu::always_inline]] inline ChannelPair LoadChannels(const HilbertState& left, const HilbertState& right, int i) {
  return {_mm_set_pd(right.prevIn[i], left.prevIn[i]), _mm_set_pd(right.prevOut[i], left.prevOut[i]),
          _mm_set_pd(right.coef[i], left.coef[i])};
}

[[gnu::always_inline]] inline void StoreChannels(HilbertState& left, HilbertState& right, int i, const ChannelPair& p) {
  left.prevIn[i] = static_cast<float>(_mm_cvtsd_f64(p.prevIn));
  right.prevIn[i] = static_cast<float>(_mm_cvtsd_f64(_mm_unpackhi_pd(p.prevIn, p.prevIn)));
  left.prevOut[i] = static_cast<float>(_mm_cvtsd_f64(p.prevOut));
  right.prevOut[i] = static_cast<float>(_mm_cvtsd_f64(_mm_unpackhi_pd(p.prevOut, p.prevOut)));
}

[[gnu::always_inline]] inline void StoreChannels(float* left, float* right, __m128d y) {
  const __m128 rounded = _mm_cvtpd_ps(y);
  _mm_store_ss(left, rounded);
  _mm_store_ss(right, _mm_shuffle_ps(rounded, rounded, 1));
}

// The loop of RunHilbertPair, taking frame t's two inputs from input(t), which
// it calls once per frame, in order; frames holds the inputs when it returns.
template <class Input>
void RunHilbertPairFrom(HilbertState& left, HilbertState& right, const StereoPhaseOutputs& out, const float* frames,
                        std::int32_t count, Input&& input) {
  constexpr int n = kHilbertChainLength;
  ChannelPair a[n], b[n];
  for (int k = 0; k < n; ++k) {
    a[k] = LoadChannels(left, right, k);
    b[k] = LoadChannels(left, right, n + k);
  }

  const auto step = [&](std::int32_t t, auto whole) {
    for (int k = n - 1; k >= 0; --k) {
      if constexpr (!decltype(whole)::value) {
        if (t - k < 0 || t - k >= count) continue;  // ramps at the block's ends
      }
      if (k == 0) {
        const __m128d x = input(t);
        Advance(a[0], x);
        Advance(b[0], x);
      } else {
        Advance(a[k], a[k - 1].prevOut);
        Advance(b[k], b[k - 1].prevOut);
      }
    }
    if (decltype(whole)::value || (t >= n - 1 && t - (n - 1) < count)) {
      const std::int32_t j = t - (n - 1);
      StoreChannels(out.leftA + j, out.rightA + j, a[n - 1].prevOut);
      StoreChannels(out.leftB + j, out.rightB + j, b[n - 1].prevOut);
    }
  };

  const std::int32_t last = count + n - 1;
  std::int32_t t = 0;
  for (; t < n - 1 && t < last; ++t) step(t, std::false_type{});
  for (; t < count; ++t) step(t, std::true_type{});
  for (; t < last; ++t) step(t, std::false_type{});

  for (int k = 0; k < n; ++k) {
    StoreChannels(left, right, k, a[k]);
    StoreChannels(left, right, n + k, b[k]);
  }
  if (count > 0) {  // the last input as it came, bit for bit, as in RunHilbert
    left.prevIn[0] = left.prevIn[n] = frames[2 * (count - 1)];
    right.prevIn[0] = right.prevIn[n] = frames[2 * (count - 1) + 1];
  }
}

[[gnu::always_inline]] inline __m128d WidenedFrame(const float* frame) {
  return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(frame))));
}

void RunHilbertPair(HilbertState& left, HilbertState& right, const StereoPhaseOutputs& out, const float* frames,
                    std::int32_t count) {
  RunHilbertPairFrom(left, right, out, frames, count, [&](std::int32_t t) { return WidenedFrame(frames + 2 * t); });
}

// The high-pass of both channels, as the de-esser computes it lane by lane,
// feeding the transformers in the same loop: its chain from one frame to the
// next and theirs overlap.
void RunHighPassedHilbertPair(HilbertState& left, HilbertState& right, const StereoPhaseOutputs& out, float* frames,
                              std::int32_t count, StereoHighPass& hp) {
  if (count <= 0) return;
  const __m128d gainIn = _mm_set1_pd(hp.gainIn), gainPrevIn = _mm_set1_pd(hp.gainPrevIn);
  const __m128d feedback = _mm_set1_pd(hp.feedback);
  __m128d p = _mm_set_pd(hp.prevIn[1], hp.prevIn[0]);
  __m128d q = _mm_set_pd(hp.prevOut[1], hp.prevOut[0]);
  // The previous inputs keep the last frame as it came, bit for bit.
  const float lastLeft = frames[2 * (count - 1)], lastRight = frames[2 * (count - 1) + 1];
  RunHilbertPairFrom(left, right, out, frames, count, [&](std::int32_t t) {
    float* frame = frames + 2 * t;
    const __m128d x = WidenedFrame(frame);
    const __m128d y = _mm_add_pd(_mm_add_pd(_mm_mul_pd(gainPrevIn, p), _mm_mul_pd(feedback, q)), _mm_mul_pd(gainIn, x));
    const __m128 rounded = _mm_cvtpd_ps(y);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(frame), _mm_castps_si128(rounded));
    p = x;
    q = _mm_cvtps_pd(rounded);
    return q;
  });
  hp.prevOut[0] = static_cast<float>(_mm_cvtsd_f64(q));
  hp.prevOut[1] = static_cast<float>(_mm_cvtsd_f64(_mm_unpackhi_pd(q, q)));
  hp.prevIn[0] = lastLeft;
  hp.prevIn[1] = lastRight;
}
#else
template <int stride>
void RunHilbert(HilbertState& state, float* outA, float* outB, const float* input, std::int32_t count) {
  for (std::int32_t j = 0; j < count; ++j) {
    const float x = input[j * stride];
    float a = x;
    for (int i = 0; i < kHilbertChainLength; ++i) a = AllpassSection(state, i, a);
    float b = x;
    for (int i = kHilbertChainLength; i < kHilbertSections; ++i) b = AllpassSection(state, i, b);
    outA[j] = a;
    outB[j] = b;
  }
}
#endif

#if !defined(__SSE2__)
void RunHilbertPair(HilbertState& left, HilbertState& right, const StereoPhaseOutputs& out, const float* frames,
                    std::int32_t count) {
  RunHilbert<2>(left, out.leftA, out.leftB, frames, count);
  RunHilbert<2>(right, out.rightA, out.rightB, frames + 1, count);
}

void RunHighPassedHilbertPair(HilbertState& left, HilbertState& right, const StereoPhaseOutputs& out, float* frames,
                              std::int32_t count, StereoHighPass& hp) {
  for (int ch = 0; ch < 2; ++ch) {
    float p = hp.prevIn[ch], q = hp.prevOut[ch];
    for (std::int32_t j = 0; j < count; ++j) {
      const float x = frames[2 * j + ch];
      const float y = static_cast<float>((hp.gainPrevIn * p + hp.feedback * q) + hp.gainIn * x);
      frames[2 * j + ch] = y;
      p = x;
      q = y;
    }
    hp.prevIn[ch] = p;
    hp.prevOut[ch] = q;
  }
  RunHilbertPair(left, right, out, frames, count);
}
#endif

}  // namespace

void DesignHilbert(HilbertState& state) {
  for (int i = 0; i < kHilbertSections; ++i) {
    // k = pi * f / 44100 with no tangent prewarping.
    const double k = kPoleValues[i] * 15.0 * std::numbers::pi * 2.0 * (1.0 / 88200.0);
    state.coef[i] = static_cast<float>(-((1.0 - k) / (1.0 + k)));
    state.prevIn[i] = 0.0f;
    state.prevOut[i] = 0.0f;
  }
}

void RunHilbertMono(HilbertState& state, float* outA, float* outB, const float* input, std::int32_t count) {
  RunHilbert<1>(state, outA, outB, input, count);
}

void RunHilbertStereo(HilbertState& state, float* outA, float* outB, const float* input, std::int32_t count) {
  RunHilbert<2>(state, outA, outB, input, count);
}

void RunHilbertStereoPair(HilbertState& left, HilbertState& right, const StereoPhaseOutputs& out,
                          const float* frames, std::int32_t count) {
  RunHilbertPair(left, right, out, frames, count);
}

void RunHilbertStereoPairHighPassed(HilbertState& left, HilbertState& right, const StereoPhaseOutputs& out,
                                    float* frames, std::int32_t count, StereoHighPass& highPass) {
  RunHighPassedHilbertPair(left, right, out, frames, count, highPass);
}

}  // namespace klarvex
