// The Hilbert transformers' runs over lanes, for any two-lane type: one
// skewed loop over the allpass chains of one transformer (two chains) or of
// both transformers of a stereo block (four chains), the stereo one also fed
// by the de-esser in the same loop. filters/hilbert.cpp runs them in the
// machine's lanes.
#pragma once

#include <cstdint>
#include <type_traits>

#include "filters/de_esser.h"
#include "filters/de_esser_lanes.h"
#include "filters/first_order.h"
#include "filters/hilbert.h"
#include "numeric/lanes.h"

namespace klarvex {

// A run over `chains` allpass chains of one or two transformers, held as
// chains / 2 streams of section pairs: lane l of stream s is the chain that
// starts at section firstSection[s][l] of *state[l], and its output goes to
// out[s][l]. input[l][j * stride] is lane l's input at sample j, as it came.
template <int chains>
struct ChainLanes {
  static_assert(chains % 2 == 0);
  static constexpr int kStreams = chains / 2;
  HilbertState* state[2];
  int firstSection[kStreams][2];
  float* out[kStreams][2];
  const float* input[2];
  int stride;
};

template <lanes::DoubleLanes D, int chains>
AllpassLanes<D> LoadSection(const ChainLanes<chains>& c, int s, int k) {
  const auto at = [&](const float(HilbertState::*field)[kHilbertSections]) {
    return D::Gather([&](int l) { return static_cast<double>((c.state[l]->*field)[c.firstSection[s][l] + k]); });
  };
  return {at(&HilbertState::prevIn), at(&HilbertState::prevOut), at(&HilbertState::coef)};
}

template <lanes::DoubleLanes D, int chains>
void StoreSection(const ChainLanes<chains>& c, int s, int k, const AllpassLanes<D>& p) {
  for (int l = 0; l < 2; ++l) {
    c.state[l]->prevIn[c.firstSection[s][l] + k] = static_cast<float>(Lane(p.prevIn, l));
    c.state[l]->prevOut[c.firstSection[s][l] + k] = static_cast<float>(Lane(p.prevOut, l));
  }
}

// Every chain at once, and skewed: at step t section k of every chain works on
// sample t - k, taking as input what section k - 1 put out at step t - 1 (its
// prevOut, read before it advances). The sections of one step are independent,
// so they run in parallel instead of waiting for each other along the chain.
// Every section still sees its inputs in sample order, so outputs and final
// state are those of the plain sample-by-sample run. input(t) gives the first
// sections' input of sample t, once per sample, in order. Expanded in each run,
// so that whatever input() carries from sample to sample (the de-esser's
// state) stays in registers instead of going through memory at every sample.
template <lanes::DoubleLanes D, int chains, class Input>
[[gnu::always_inline]] inline void RunSkewed(const ChainLanes<chains>& c, std::int32_t count, Input&& input) {
  static_assert(D::kLanes == 2);
  if (count <= 0) return;
  constexpr int n = kHilbertChainLength, streams = ChainLanes<chains>::kStreams;
  AllpassLanes<D> p[streams][n];
  for (int s = 0; s < streams; ++s) {
    for (int k = 0; k < n; ++k) p[s][k] = LoadSection<D>(c, s, k);
  }
  float* out[streams][2];
  for (int s = 0; s < streams; ++s) out[s][0] = c.out[s][0], out[s][1] = c.out[s][1];

  const auto step = [&](std::int32_t t, auto whole) {
    for (int k = n - 1; k >= 0; --k) {
      if constexpr (!decltype(whole)::value) {
        if (t - k < 0 || t - k >= count) continue;  // ramps at the block's ends
      }
      if (k == 0) {
        const D x = input(t);
        for (int s = 0; s < streams; ++s) AllpassStep(p[s][0], x);
      } else {
        for (int s = 0; s < streams; ++s) AllpassStep(p[s][k], p[s][k - 1].prevOut);
      }
    }
    if (decltype(whole)::value || (t >= n - 1 && t - (n - 1) < count)) {
      const std::int32_t j = t - (n - 1);
      for (int s = 0; s < streams; ++s) {
        const auto y = RoundToFloat(p[s][n - 1].prevOut);
        out[s][0][j] = Lane(y, 0);
        out[s][1][j] = Lane(y, 1);
      }
    }
  };

  const std::int32_t last = count + n - 1;  // one past the last step
  std::int32_t t = 0;
  for (; t < n - 1 && t < last; ++t) step(t, std::false_type{});
  for (; t < count; ++t) step(t, std::true_type{});
  for (; t < last; ++t) step(t, std::false_type{});

  for (int s = 0; s < streams; ++s) {
    for (int k = 0; k < n; ++k) StoreSection(c, s, k, p[s][k]);
  }
  // The first sections keep the last input as it came, bit for bit: its
  // double reads a subnormal as zero while denormals are flushed.
  for (int s = 0; s < streams; ++s) {
    for (int l = 0; l < 2; ++l) {
      c.state[l]->prevIn[c.firstSection[s][l]] = c.input[l][(count - 1) * c.stride];
    }
  }
}

// One transformer: chain A in the low lane, chain B in the high lane, both fed
// the same sample.
inline ChainLanes<2> MonoLanes(HilbertState& state, float* outA, float* outB, const float* input) {
  return {{&state, &state}, {{0, kHilbertChainLength}}, {{outA, outB}}, {input, input}, 1};
}

// Both transformers of a stereo block: chain A of the left and right channels
// in one stream, chain B of both in the other, each lane fed its channel.
inline ChainLanes<4> StereoLanes(HilbertState& left, HilbertState& right, const StereoPhaseOutputs& out,
                          const float* frames) {
  return {{&left, &right},
          {{0, 0}, {kHilbertChainLength, kHilbertChainLength}},
          {{out.leftA, out.rightA}, {out.leftB, out.rightB}},
          {frames, frames + 1},
          2};
}

template <lanes::DoubleLanes D>
void HilbertMonoRun(HilbertState& state, float* outA, float* outB, const float* input, std::int32_t count) {
  RunSkewed<D>(MonoLanes(state, outA, outB, input), count, [&](std::int32_t t) { return D::Broadcast(input[t]); });
}

template <lanes::DoubleLanes D>
void HilbertPairRun(HilbertState& left, HilbertState& right, const StereoPhaseOutputs& out, const float* frames,
                    std::int32_t count) {
  RunSkewed<D>(StereoLanes(left, right, out, frames), count,
               [&](std::int32_t t) { return D::LoadWidened(frames + 2 * t); });
}

// The de-esser's high-pass of both channels, one lane per channel, feeding the
// transformers in the same loop: its chain from one frame to the next and
// theirs overlap. The transformers' inputs are the filtered frames.
template <lanes::DoubleLanes D>
void HilbertPairHighPassedRun(HilbertState& left, HilbertState& right, const StereoPhaseOutputs& out, float* frames,
                              std::int32_t count, const DeEsserView& deEsser) {
  if (count <= 0) return;
  HighPassLanes<D> h = HighPassLanesOf<D>(deEsser);
  const LastInputs last(frames, 2, count);
  RunSkewed<D>(StereoLanes(left, right, out, frames), count, [&](std::int32_t t) {
    float* frame = frames + 2 * t;
    Store(frame, HighPassStep(h, D::LoadWidened(frame)));
    return h.prevOut;
  });
  KeepStates(deEsser, h, last);
}

}  // namespace klarvex
