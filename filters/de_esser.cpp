#include "filters/de_esser.h"

namespace klarvex {
namespace {

struct HighPass {
  double gainIn, gainPrevIn, feedback;
};

// One pass over one channel; prevIn and prevOut carry to the next block.
template <int stride>
void RunPass(const HighPass& c, float* samples, std::int32_t count, float& prevIn, float& prevOut) {
  float p = prevIn;
  float q = prevOut;
  for (std::int32_t j = 0; j < count; ++j) {
    const float x = samples[j * stride];
    const float y = static_cast<float>((c.gainPrevIn * p + c.feedback * q) + c.gainIn * x);
    samples[j * stride] = y;
    p = x;
    q = y;
  }
  prevIn = p;
  prevOut = q;
}

HighPass CoefficientsOf(const CompressorState& s) { return {s.hpfGainIn, s.hpfGainPrevIn, s.hpfFeedback}; }

}  // namespace

void RunDeEsserMono(CompressorState& s, std::int32_t count) {
  RunPass<1>(CoefficientsOf(s), s.sideBuffer, count, s.hpfPrevInLeft, s.hpfPrevOutLeft);
}

void RunDeEsserStereo(CompressorState& s, std::int32_t count) {
  const HighPass c = CoefficientsOf(s);
  RunPass<2>(c, s.sideBuffer, count, s.hpfPrevInLeft, s.hpfPrevOutLeft);
  RunPass<2>(c, s.sideBuffer + 1, count, s.hpfPrevInRight, s.hpfPrevOutRight);
}

}  // namespace klarvex
