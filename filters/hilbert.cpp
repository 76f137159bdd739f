#include "filters/hilbert.h"

#include <numbers>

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

}  // namespace klarvex
