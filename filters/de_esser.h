// The de-esser: a first-order high-pass over the detector's copy of the block.
// The compressed output itself is never filtered.
#pragma once

#include <cstdint>

namespace klarvex {

// What the de-esser works on: its three coefficients, and where the previous
// input and output of each channel are kept (the mono signal or the left
// channel in [0], the right channel in [1]).
struct DeEsserView {
  float gainIn, gainPrevIn, feedback;
  float* prevIn[2];
  float* prevOut[2];
};

// Filters samples[0 .. count-1] in place with the mono states.
void RunDeEsserMono(const DeEsserView& deEsser, float* samples, std::int32_t count);

// Filters count interleaved frames in place: the left channel (even positions)
// with the left states, the right channel with the right states; the same
// samples and states as a pass over the whole block for each in turn.
void RunDeEsserStereo(const DeEsserView& deEsser, float* frames, std::int32_t count);

}  // namespace klarvex
