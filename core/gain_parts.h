// The gain of one sample as two parts, exponent and factor, with the gain
// k = factor x FastExp2(exponent): at or below the knee start the makeup gain
// and the crest term alone, above it the static curve of r = the held level
// over the threshold as well. Written once over lanes (numeric/lanes.h).
#pragma once

#include "core/fast_math.h"
#include "numeric/lanes.h"

namespace klarvex {

// The held level's margin above the knee start: it ends the release's approach
// to 1.0, which never reaches 1.0 by itself.
inline constexpr double kKneeStartMargin = 1.000001;

// What the gain parts read of the static curve, the same value in every lane.
template <lanes::DoubleLanes D>
struct KneeCurve {
  D kneeStartRatio, kneeWidth;
  D kneeCoefA, kneeCoefB, kneeCoefC, slope;
  D makeupGain;
};

template <lanes::DoubleLanes D>
struct GainParts {
  D exponent, factor;
};

// From the held release level and the crest term (smoothingAmount x crest) of
// each lane's sample. Both sides of each test are computed and one is kept.
template <lanes::DoubleLanes D>
[[gnu::always_inline]] inline GainParts<D> GainPartsOf(D held, D smoothing, const KneeCurve<D>& c) {
  using lanes::Broadcast;
  const D log2e = Broadcast<D>(kLog2e);
  const D r = c.kneeStartRatio * held;
  const D w = FastLn(RoundToFloat(r));
  const D quadratic = w * (w * c.kneeCoefA + c.kneeCoefB) + c.kneeCoefC;
  const D curve = Select(w < c.kneeWidth, quadratic, w * c.slope);
  const auto above = held > Broadcast<D>(kKneeStartMargin);
  return {Select(above, (curve - smoothing) * log2e, -smoothing * log2e),
          Select(above, c.makeupGain / r, c.makeupGain)};
}

}  // namespace klarvex
