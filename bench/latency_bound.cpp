#include "bench/latency_bound.h"

namespace klarvex::bench {
namespace {

// Chain A's coefficients, as the designed transformer holds them.
constexpr float kChainCoef[6] = {-0.999229014f, -0.994158804f, -0.976436257f,
                                 -0.908711791f, -0.677935600f, -0.079210140f};
constexpr double kAttackCoef = 2.2650e-3;  // 10 ms at 44.1 kHz
constexpr double kDecayCoef = 1.5117e-4;   // 150 ms
constexpr double kRiseCoef = 0.2022;       // 0.1 ms
constexpr double kKneeStartScale = 7.4914;

}  // namespace

void RunLatencyBound(LatencyBoundState& s, const LatencyBoundInput& in) {
  double envelope = s.envelope;
  double release = s.releaseLevel;
  float crest = s.crest;
  float prevIn[6], prevOut[6];
  for (int k = 0; k < 6; ++k) {
    prevIn[k] = s.prevIn[k];
    prevOut[k] = s.prevOut[k];
  }
  for (std::int32_t i = 0; i < in.count; ++i) {
    // Envelope: subtract, multiply, add.
    envelope = (in.level[i] - envelope) * kAttackCoef + envelope;
    // Crest: rise toward q or decay, rounded to float.
    const double q = in.excess[i];
    const double rise = (q - crest) * kRiseCoef + crest;
    const double fall = (1.0 - kAttackCoef) * crest;
    crest = static_cast<float>(q > crest ? rise : fall);
    // Release: instant hold, then the return toward 1.
    const double x = envelope * kKneeStartScale;
    release = x > release ? x : release;
    release = (1.0 - release) * kDecayCoef + release;
    // One chain of six sections, each rounded to float.
    float d = in.chainInput[i];
    for (int k = 0; k < 6; ++k) {
      const float y = static_cast<float>((static_cast<double>(d) - prevOut[k]) * kChainCoef[k] + prevIn[k]);
      prevIn[k] = d;
      prevOut[k] = y;
      d = y;
    }
    in.chainOutput[i] = d;
  }
  s.envelope = envelope;
  s.releaseLevel = release;
  s.crest = crest;
  for (int k = 0; k < 6; ++k) {
    s.prevIn[k] = prevIn[k];
    s.prevOut[k] = prevOut[k];
  }
}

}  // namespace klarvex::bench
