#include "filters/hilbert.h"

#include <numbers>

#include "filters/hilbert_lanes.h"
#include "numeric/lanes.h"

namespace klarvex {
namespace {

// Pole values of the twelve sections; times 15 they are the pole frequencies in
// hertz at 44.1 kHz.
constexpr double kPoleValues[kHilbertSections] = {
    0.3609, 2.7412, 11.1573, 44.7581, 179.6242, 798.4578,       // chain A
    1.2524, 5.5671, 22.3423, 89.6271, 364.7914, 2770.1114,      // chain B
};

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
  HilbertMonoRun<lanes::Pair>(state, outA, outB, input, count);
}

void RunHilbertStereoPair(HilbertState& left, HilbertState& right, const StereoPhaseOutputs& out,
                          const float* frames, std::int32_t count) {
  HilbertPairRun<lanes::Pair>(left, right, out, frames, count);
}

void RunHilbertStereoPairHighPassed(HilbertState& left, HilbertState& right, const StereoPhaseOutputs& out,
                                    float* frames, std::int32_t count, const DeEsserView& deEsser) {
  HilbertPairHighPassedRun<lanes::Pair>(left, right, out, frames, count, deEsser);
}

}  // namespace klarvex
