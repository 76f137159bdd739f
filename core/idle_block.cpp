#include "core/idle_block.h"

#include "core/release_level.h"
#include "numeric/exact_math.h"

namespace klarvex {

// The powers are of the coefficients themselves: envelope and crest keep
// 1 - attackCoef^n of their value, and releaseLevel covers decayCoef^n of its
// distance to 1.0. For n = 1 that is one silent sample of the compressor.
bool IdleBlock(CompressorState& s, std::int32_t count, std::int32_t mode) {
  s.hpfPrevInLeft = 0.0f;
  s.hpfPrevOutLeft = 0.0f;
  s.hpfPrevInRight = 0.0f;
  s.hpfPrevOutRight = 0.0f;

  const double n = count > 0 ? static_cast<double>(count) : 0.0;
  const double p = ExactPow(s.attackCoef, n);
  s.envelope = s.envelope - p * s.envelope;
  const double r = ExactPow(s.decayCoef, n);
  s.releaseLevel = HeldAtLeastUnity(r * (1.0 - s.releaseLevel) + s.releaseLevel);
  s.crest = static_cast<float>(s.crest - s.crest * p);

  return mode == 1;
}

}  // namespace klarvex
