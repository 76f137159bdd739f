// Turns one tick's raw parameter values into the modes and coefficients of the
// per-sample path. Every conversion from decibels, hertz, milliseconds and
// ratios happens here, once per tick.
#include "boundary/parameter_values.h"
#include "core/compressor_state.h"
#include "core/fast_math.h"
#include "numeric/exact_math.h"

namespace klarvex {
namespace {

// Constants that enter at their single-precision values.
constexpr double k005 = static_cast<double>(0.05f);
constexpr double kHalf = static_cast<double>(0.5f);
constexpr double kTwoPiApprox = 6.283185306;  // short of 2 pi; the coefficients' bits depend on these digits

void ApplyDeEss(CompressorState& s, std::int32_t v, std::int32_t sampleRate) {
  const double f = DeEssCutoffHz(v);
  // A rate that is not positive puts every cutoff above it, as a rate of 0 does.
  const double sr = static_cast<double>(sampleRate);
  const double relative = sr > 0.0 ? f / sr : f / 0.0;
  const double l = ExactExp(relative * -kTwoPiApprox);
  s.hpfGainIn = static_cast<float>((l + 1.0) * 0.5);
  s.hpfGainPrevIn = static_cast<float>(-(l + 1.0) * 0.5);
  s.hpfFeedback = static_cast<float>(l);
  s.deEssEnabled = v != 0 ? 1 : 0;
}

double ThresholdLevel(std::int32_t v) { return ExactPow(10.0, (v - 128) * kHalf * k005); }

double Slope(std::int32_t v) { return 1.0 / (v * 0.1 + 1.0); }

// v is a time constant in milliseconds.
double MillisecondsCoef(std::int32_t v, std::int32_t sampleRate) {
  return TimeConstantCoef(static_cast<double>(sampleRate) * 0.001 * v);
}

void UpdateCurve(CompressorState& s) {
  s.kneeStartLevel = s.kneeStartRatio * s.thresholdLevel;
  s.kneeStartScale = 1.0 / s.kneeStartLevel;
  s.kneeCoefA = (s.slope - 1.0) / (s.kneeWidth * 4.0);
  s.kneeCoefB = (s.slope + 1.0) * 0.5;
  s.kneeCoefC = (s.kneeWidth * s.slope - s.kneeWidth) * 0.25;
}

}  // namespace

void ApplyParameters(CompressorState& s, const ParameterBlock& values, const std::int32_t& sampleRate) {
  bool curveChanged = false;

  if (values.follower != kNoByteValue) s.followerType = values.follower;
  if (values.deEss != kNoByteValue) ApplyDeEss(s, values.deEss, sampleRate);
  if (values.treshold != kNoByteValue) {
    s.thresholdLevel = ThresholdLevel(values.treshold);
    curveChanged = true;
  }
  if (values.ratio != kNoByteValue) {
    s.slope = Slope(values.ratio);
    curveChanged = true;
  }
  if (values.knee != kNoByteValue) {
    s.kneeWidth = KneeWidth(values.knee);
    s.kneeStartRatio = FastExp2(-s.kneeWidth * kLog2e);
    curveChanged = true;
  }
  if (curveChanged) UpdateCurve(s);

  if (values.attack != kNoWordValue) s.attackCoef = MillisecondsCoef(values.attack, sampleRate);
  if (values.decay != kNoWordValue) s.decayCoef = MillisecondsCoef(values.decay, sampleRate);
  if (values.atckSmth != kNoByteValue) s.smoothingAmount = static_cast<float>(values.atckSmth * 0.0078125);
  if (values.gain != kNoByteValue) s.makeupGain = static_cast<float>(ExactPow(10.0, values.gain * k005));
  if (values.bypass != kNoByteValue) s.bypassMode = values.bypass;
}

}  // namespace klarvex
