// The Hilbert transformers' runs over lanes: one skewed loop over the allpass
// chains of one transformer (two chains) or of both transformers of a stereo
// block (four chains), the stereo one also fed by the de-esser in the same
// loop. The chains fill the lanes of the type they run in: two-lane types hold
// a transformer's two chains, or the stereo block's four in two streams;
// four-lane types the stereo block's four in one. filters/hilbert.cpp runs
// them in the machine's pairs; core/ runs the stereo ones in the widest lane
// type of the processor.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

#include "filters/de_esser.h"
#include "filters/de_esser_lanes.h"
#include "filters/first_order.h"
#include "filters/hilbert.h"
#include "numeric/lanes.h"

namespace klarvex {

// A run over `chains` allpass chains of one or two transformers, held as
// chains / lanes streams of sections: lane l of stream s is the chain that
// starts at section firstSection[s][l] of *state[l], and its output goes to
// out[s][l]. input[l][j * stride] is lane l's input at sample j, as it came.
template <int chains, int lanes>
struct ChainLanes {
  static_assert(chains % lanes == 0);
  static constexpr int kStreams = chains / lanes;
  HilbertState* state[lanes];
  int firstSection[kStreams][lanes];
  float* out[kStreams][lanes];
  const float* input[lanes];
  int stride;
};

template <lanes::DoubleLanes D, int chains>
[[gnu::always_inline]] inline AllpassLanes<D> LoadSection(const ChainLanes<chains, D::kLanes>& c, int s, int k) {
  const auto at = [&](const float(HilbertState::*field)[kHilbertSections]) {
    return lanes::Gather<D>([&](int l) { return static_cast<double>((c.state[l]->*field)[c.firstSection[s][l] + k]); });
  };
  return {at(&HilbertState::prevIn), at(&HilbertState::prevOut), at(&HilbertState::coef)};
}

template <lanes::DoubleLanes D, int chains>
[[gnu::always_inline]] inline void StoreSection(const ChainLanes<chains, D::kLanes>& c, int s, int k,
                                                const AllpassLanes<D>& p) {
  for (int l = 0; l < D::kLanes; ++l) {
    c.state[l]->prevIn[c.firstSection[s][l] + k] = static_cast<float>(Lane(p.prevIn, l));
    c.state[l]->prevOut[c.firstSection[s][l] + k] = static_cast<float>(Lane(p.prevOut, l));
  }
}

template <int value>
using Constant = std::integral_constant<int, value>;

// Every chain at once, and skewed: at step t section k of every chain works on
// sample t - k, taking as input what section k - 1 put out at step t - 1 (its
// prevOut, read before it advances). The sections of one step are independent,
// so they run in parallel instead of waiting for each other along the chain.
// Every section still sees its inputs in sample order, so outputs and final
// state are those of the plain sample-by-sample run. input(t) gives the first
// sections' input of sample t, once per sample, in order. Expanded in each run,
// so that whatever input() carries from sample to sample (the de-esser's
// state) stays in registers instead of going through memory at every sample.
//
// The first n - 1 steps (the ramp in, where the later sections have no sample
// yet) and the last n - 1 (the ramp out) are straight-line code in which each
// step runs only its sections, known when it is compiled; blocks shorter than
// the ramps test each section at run time.
template <lanes::DoubleLanes D, int chains, class Input>
[[gnu::always_inline]] inline void RunSkewed(const ChainLanes<chains, D::kLanes>& c, std::int32_t count,
                                             Input&& input) {
  if (count <= 0) return;
  constexpr int n = kHilbertChainLength, streams = ChainLanes<chains, D::kLanes>::kStreams;
  AllpassLanes<D> p[streams][n];
  for (int s = 0; s < streams; ++s) {
    for (int k = 0; k < n; ++k) p[s][k] = LoadSection<D>(c, s, k);
  }
  float* out[streams][D::kLanes];
  for (int s = 0; s < streams; ++s) {
    for (int l = 0; l < D::kLanes; ++l) out[s][l] = c.out[s][l];
  }

  // Step t over the sections first..last (the others have no sample at t);
  // the output of sample t - (n - 1) where written.
  const auto step = [&](std::int32_t t, int first, int last, bool written) {
    for (int k = n - 1; k >= 0; --k) {
      if (k < first || k > last) continue;
      if (k == 0) {
        const D x = input(t);
        for (int s = 0; s < streams; ++s) AllpassStep(p[s][0], x);
      } else {
        for (int s = 0; s < streams; ++s) AllpassStep(p[s][k], p[s][k - 1].prevOut);
      }
    }
    if (written) {
      const std::int32_t j = t - (n - 1);
      for (int s = 0; s < streams; ++s) {
        const auto y = RoundToFloat(p[s][n - 1].prevOut);
        for (int l = 0; l < D::kLanes; ++l) out[s][l][j] = Lane(y, l);
      }
    }
  };

  if (count >= n - 1) {
    // Ramp in: step m runs sections 0..m. Then every section at every step.
    // Ramp out: step count + m runs sections m + 1..n - 1.
    [&]<int... m>(std::integer_sequence<int, m...>) { (step(m, 0, Constant<m>::value, false), ...); }
    (std::make_integer_sequence<int, n - 1>{});
    for (std::int32_t t = n - 1; t < count; ++t) step(t, 0, n - 1, true);
    [&]<int... m>(std::integer_sequence<int, m...>) { (step(count + m, Constant<m>::value + 1, n - 1, true), ...); }
    (std::make_integer_sequence<int, n - 1>{});
  } else {
    for (std::int32_t t = 0; t < count + n - 1; ++t) {
      const int first = t < count ? 0 : t - count + 1, last = t < n - 1 ? t : n - 1;
      step(t, first, last, t >= n - 1);
    }
  }

  for (int s = 0; s < streams; ++s) {
    for (int k = 0; k < n; ++k) StoreSection(c, s, k, p[s][k]);
  }
  // The first sections keep the last input as it came, bit for bit: its
  // double reads a subnormal as zero while denormals are flushed.
  for (int s = 0; s < streams; ++s) {
    for (int l = 0; l < D::kLanes; ++l) {
      c.state[l]->prevIn[c.firstSection[s][l]] = c.input[l][(count - 1) * c.stride];
    }
  }
}

// One transformer: chain A in the low lane, chain B in the high lane, both fed
// the same sample.
inline ChainLanes<2, 2> MonoLanes(HilbertState& state, float* outA, float* outB, const float* input) {
  return {{&state, &state}, {{0, kHilbertChainLength}}, {{outA, outB}}, {input, input}, 1};
}

// Both transformers of a stereo block. In two lanes: chain A of the left and
// right channels in one stream, chain B of both in the other, each lane fed
// its channel. In four: the four chains in one stream, left A, right A, left
// B, right B, the frame in both halves.
template <int lanes>
inline ChainLanes<4, lanes> StereoLanes(HilbertState& left, HilbertState& right, const StereoPhaseOutputs& out,
                                        const float* frames) {
  constexpr int a = 0, b = kHilbertChainLength;
  if constexpr (lanes == 2) {
    return {{&left, &right}, {{a, a}, {b, b}}, {{out.leftA, out.rightA}, {out.leftB, out.rightB}}, {frames, frames + 1}, 2};
  } else {
    static_assert(lanes == 4);
    return {{&left, &right, &left, &right},
            {{a, a, b, b}},
            {{out.leftA, out.rightA, out.leftB, out.rightB}},
            {frames, frames + 1, frames, frames + 1},
            2};
  }
}

// A stereo frame in the lanes of D: its two samples, repeated to fill them.
template <lanes::DoubleLanes D>
[[gnu::always_inline]] inline D FrameInLanes(const float* frame) {
  if constexpr (D::kLanes == 2) {
    return D::LoadWidened(frame);
  } else {
    return D::LoadFrameTwiceWidened(frame);
  }
}
template <lanes::DoubleLanes D>
[[gnu::always_inline]] inline D FrameInLanes(typename D::Pair frame) {
  if constexpr (D::kLanes == 2) {
    return frame;
  } else {
    return D::Twice(frame);
  }
}

template <lanes::DoubleLanes D>
void HilbertMonoRun(HilbertState& state, float* outA, float* outB, const float* input, std::int32_t count) {
  static_assert(D::kLanes == 2);
  RunSkewed<D>(MonoLanes(state, outA, outB, input), count, [&](std::int32_t t) { return D::Broadcast(input[t]); });
}

template <lanes::DoubleLanes D>
void HilbertPairRun(HilbertState& left, HilbertState& right, const StereoPhaseOutputs& out, const float* frames,
                    std::int32_t count) {
  RunSkewed<D>(StereoLanes<D::kLanes>(left, right, out, frames), count,
               [&](std::int32_t t) { return FrameInLanes<D>(frames + 2 * t); });
}

// The de-esser's high-pass of both channels, one lane per channel of a pair,
// feeding the transformers in the same loop: its chain from one frame to the
// next and theirs overlap. The transformers' inputs are the filtered frames.
template <lanes::DoubleLanes D>
void HilbertPairHighPassedRun(HilbertState& left, HilbertState& right, const StereoPhaseOutputs& out, float* frames,
                              std::int32_t count, const DeEsserView& deEsser) {
  if (count <= 0) return;
  using P = typename D::Pair;
  HighPassLanes<P> h = HighPassLanesOf<P>(deEsser);
  const LastInputs last(frames, 2, count);
  RunSkewed<D>(StereoLanes<D::kLanes>(left, right, out, frames), count, [&](std::int32_t t) {
    float* frame = frames + 2 * t;
    Store(frame, HighPassStep(h, P::LoadWidened(frame)));
    return FrameInLanes<D>(h.prevOut);
  });
  KeepStates(deEsser, h, last);
}

}  // namespace klarvex
