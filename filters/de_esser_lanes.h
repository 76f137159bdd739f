// The de-esser over lanes, one lane per channel: its coefficients and states
// in lanes, and its pass over a block, for any lane type (the machine's in
// filters/de_esser.cpp; the stereo transformers fed by it in
// filters/hilbert_lanes.h).
#pragma once

#include <cstdint>

#include "filters/de_esser.h"
#include "filters/first_order.h"
#include "numeric/lanes.h"

namespace klarvex {

template <lanes::DoubleLanes D>
[[gnu::always_inline]] inline HighPassLanes<D> HighPassLanesOf(const DeEsserView& d) {
  using lanes::Broadcast;
  return {Broadcast<D>(d.gainIn), Broadcast<D>(d.gainPrevIn), Broadcast<D>(d.feedback),
          lanes::Gather<D>([&](int l) { return static_cast<double>(*d.prevIn[l]); }),
          lanes::Gather<D>([&](int l) { return static_cast<double>(*d.prevOut[l]); })};
}

// The last input of each channel of a block, read before the block is
// filtered in place. The state keeps it as it came, bit for bit: its double
// reads a subnormal as zero while denormals are flushed.
struct LastInputs {
  float value[2];
  LastInputs(const float* frames, int channels, std::int32_t count) {
    for (int l = 0; l < channels; ++l) value[l] = frames[channels * (count - 1) + l];
  }
};

template <lanes::DoubleLanes D>
[[gnu::always_inline]] inline void KeepStates(const DeEsserView& d, const HighPassLanes<D>& h, const LastInputs& last) {
  for (int l = 0; l < D::kLanes; ++l) {
    *d.prevIn[l] = last.value[l];
    *d.prevOut[l] = static_cast<float>(Lane(h.prevOut, l));
  }
}

// The pass over count frames of D::kLanes channels, in place, one lane per
// channel. The channels share only the coefficients, so running them side by
// side gives each the bits of its own pass; what it saves is the wait, since
// each channel's chain through its previous output is serial and the chains
// now overlap.
template <lanes::DoubleLanes D>
void HighPassRun(const DeEsserView& deEsser, float* frames, std::int32_t count) {
  if (count <= 0) return;
  constexpr int channels = D::kLanes;
  HighPassLanes<D> h = HighPassLanesOf<D>(deEsser);
  const LastInputs last(frames, channels, count);
  for (std::int32_t j = 0; j < count; ++j) {
    float* frame = frames + channels * j;
    Store(frame, HighPassStep(h, D::LoadWidened(frame)));
  }
  KeepStates(deEsser, h, last);
}

}  // namespace klarvex
