// The Hilbert transformer of the "Hilbert" follower: two chains of six
// first-order allpass sections fed with the same input, whose outputs stay 90
// degrees apart over the audio band. Chain A (sections 0-5) lags chain B
// (sections 6-11). The coefficients are designed for 44.1 kHz once, when the
// machine is built, and never follow the host's sample rate.
#pragma once

#include <cstdint>

namespace klarvex {

inline constexpr int kHilbertSections = 12;
inline constexpr int kHilbertChainLength = 6;

struct HilbertState {
  float prevIn[kHilbertSections];
  float prevOut[kHilbertSections];
  float coef[kHilbertSections];
};

void DesignHilbert(HilbertState& state);

// Advance one transformer over count samples read at input[j * stride]; chain A's
// output goes to outA[j], chain B's to outB[j].
void RunHilbertMono(HilbertState& state, float* outA, float* outB, const float* input, std::int32_t count);
void RunHilbertStereo(HilbertState& state, float* outA, float* outB, const float* input, std::int32_t count);

// Where a stereo block's two transformers put their outputs.
struct StereoPhaseOutputs {
  float* leftA;
  float* leftB;
  float* rightA;
  float* rightB;
};

// Both transformers of a stereo block over count interleaved frames: the same
// outputs and final states as RunHilbertStereo on the left samples with left,
// then on the right samples with right, computed in one loop.
void RunHilbertStereoPair(HilbertState& left, HilbertState& right, const StereoPhaseOutputs& out,
                          const float* frames, std::int32_t count);

// A first-order filter y = (gainPrevIn x p + feedback x q) + gainIn x x per
// channel, in double precision and rounded to float, with p and q the
// channel's previous input and output (left in [0], right in [1]).
struct StereoHighPass {
  double gainIn, gainPrevIn, feedback;
  float prevIn[2], prevOut[2];
};

// The filter over count interleaved frames, in place, and both transformers
// over its output, in one loop: the same frames, outputs and states as
// filtering each channel in turn and then calling RunHilbertStereoPair.
void RunHilbertStereoPairHighPassed(HilbertState& left, HilbertState& right, const StereoPhaseOutputs& out,
                                    float* frames, std::int32_t count, StereoHighPass& highPass);

}  // namespace klarvex
