// The Hilbert transformer of the "Hilbert" follower: two chains of six
// first-order allpass sections fed with the same input, whose outputs stay 90
// degrees apart over the audio band. Chain A (sections 0-5) lags chain B
// (sections 6-11). The coefficients are designed for 44.1 kHz once, when the
// machine is built, and never follow the host's sample rate.
#pragma once

#include <cstdint>

#include "filters/de_esser.h"

namespace klarvex {

inline constexpr int kHilbertSections = 12;
inline constexpr int kHilbertChainLength = 6;

struct HilbertState {
  float prevIn[kHilbertSections];
  float prevOut[kHilbertSections];
  float coef[kHilbertSections];
};

void DesignHilbert(HilbertState& state);

// Advances one transformer over count samples; chain A's output goes to
// outA[j], chain B's to outB[j].
void RunHilbertMono(HilbertState& state, float* outA, float* outB, const float* input, std::int32_t count);

// Where a stereo block's two transformers put their outputs.
struct StereoPhaseOutputs {
  float* leftA;
  float* leftB;
  float* rightA;
  float* rightB;
};

// Both transformers of a stereo block over count interleaved frames, left on
// the even positions and right on the odd ones: the same outputs and final
// states as running each over its channel's samples in turn, computed in one
// loop.
void RunHilbertStereoPair(HilbertState& left, HilbertState& right, const StereoPhaseOutputs& out,
                          const float* frames, std::int32_t count);

// The de-esser over count interleaved frames, in place, and both transformers
// over its output, in one loop: the same frames, outputs and states as
// RunDeEsserStereo followed by RunHilbertStereoPair.
void RunHilbertStereoPairHighPassed(HilbertState& left, HilbertState& right, const StereoPhaseOutputs& out,
                                    float* frames, std::int32_t count, const DeEsserView& deEsser);

}  // namespace klarvex
