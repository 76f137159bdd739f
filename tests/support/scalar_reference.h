// The per-sample chain of the machine in plain scalar C++, one function per
// step, named as in the machine: what the machine's kernels (written over
// lanes, run in passes and skewed loops) must give to the bit. The unit tests
// compare the machine and each lane kernel with it; the benchmarks' bounds and
// statistics run their recurrences through it.
//
// Double precision throughout; a value is rounded to float exactly where the
// machine stores one. Everything is inline, so that a bound built on it runs
// as fast as the steps allow.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/compressor_state.h"
#include "numeric/constants.h"
#include "numeric/lanes.h"

namespace klarvex::reference {

// Every rounding to float goes through the one the optimiser cannot see
// through: GCC 12's vectoriser pairs the two chains of the Hilbert step (plain
// C++ as they are) into one register and drops the rounding of each section's
// output (numeric/lanes.h tells more).
inline float ToFloat(double x) { return lanes::OpaqueRoundToFloat(x); }

// --- the fast approximations ------------------------------------------------

// 2^x: the quadratic in the fractional part, t added to the exponent field.
// Outside [-126, 127] (and for NaN) x is clamped to it first.
inline float FastExp2(double x) {
  if (!(x > -126.0)) x = -126.0;
  if (!(x < 127.0)) x = 127.0;
  const auto t = static_cast<std::int32_t>(x);
  const double f = x - t;
  const float p = ToFloat((static_cast<double>(0.25f) * f + static_cast<double>(0.75f)) * f +
                                     static_cast<double>(1.0f));
  return std::bit_cast<float>(std::bit_cast<std::uint32_t>(p) + (static_cast<std::uint32_t>(t) << 23));
}

// ln y from the significand m and the unbiased exponent e of y's bits.
inline double FastLn(float y) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(y);
  const double m = std::bit_cast<float>((bits & 0x007FFFFFu) | 0x3F800000u);
  const double e = static_cast<double>(static_cast<std::int32_t>((bits >> 23) & 0xFFu) - 127);
  return ((static_cast<double>(-0.3333333432674408f) * m + static_cast<double>(2.0f)) * m + e +
          static_cast<double>(-1.6666666269302368f)) *
         static_cast<double>(0.6931471824645996f);
}

// --- the detector's copy ------------------------------------------------------

// A host sample as the detector sees it: not finite enters as 0, finite
// samples are bounded at 2^64.
inline float DetectorInput(float x) {
  const float bound = 0x1p64f;
  if (std::isnan(x) || std::isinf(x)) return 0.0f;
  if (x > bound) return bound;
  if (x < -bound) return -bound;
  return x;
}

// One step of the de-esser's high-pass: y replaces x, and both states follow.
inline float HighPass(float& prevIn, float& prevOut, float gainIn, float gainPrevIn, float feedback, float x) {
  const float y = ToFloat(
      (static_cast<double>(gainPrevIn) * prevIn + static_cast<double>(feedback) * prevOut) +
      static_cast<double>(gainIn) * x);
  prevIn = x;
  prevOut = y;
  return y;
}

// One allpass section of the Hilbert transformer: its output, the next
// section's input.
inline float AllpassSection(float& prevIn, float& prevOut, float coef, float d) {
  const float y = ToFloat((static_cast<double>(d) - prevOut) * coef + prevIn);
  prevIn = d;
  prevOut = y;
  return y;
}

// Chains A (sections 0-5) and B (6-11) over one input.
struct PhasePair {
  float a, b;
};
inline PhasePair HilbertStep(HilbertState& h, float x) {
  float a = x, b = x;
  for (int i = 0; i < kHilbertChainLength; ++i) a = AllpassSection(h.prevIn[i], h.prevOut[i], h.coef[i], a);
  for (int i = kHilbertChainLength; i < kHilbertSections; ++i) b = AllpassSection(h.prevIn[i], h.prevOut[i], h.coef[i], b);
  return {a, b};
}

// --- the per-sample chain -------------------------------------------------------

// 1. The instantaneous peak of a sample or of the larger sample of a frame.
inline float Peak(float s) { return ToFloat(std::fabs(DetectorInput(s)) * kSampleScale); }
inline float Peak(float left, float right) {
  const float l = std::fabs(DetectorInput(left)), r = std::fabs(DetectorInput(right));
  return ToFloat((l > r ? l : r) * kSampleScale);
}

// 2. The "Hilbert" level of one pair of phase outputs, or of the larger
// channel's of two.
inline double SumOfSquares(PhasePair p) {
  return static_cast<double>(p.a) * p.a + static_cast<double>(p.b) * p.b;
}
inline double HilbertLevel(PhasePair p) { return std::sqrt(SumOfSquares(p)) * kSampleScale; }
inline double HilbertLevel(PhasePair left, PhasePair right) {
  const double l = SumOfSquares(left), r = SumOfSquares(right);
  return std::sqrt(l > r ? l : r) * kSampleScale;
}

// 3. The envelope follows the level.
inline double NextEnvelope(double envelope, double level, double attackCoef) {
  return (level - envelope) * attackCoef + envelope;
}

// 5. The crest's quotient term: FastLn(p / E) where the peak reaches the
// envelope, else 0; where the envelope is not above 0 no quotient is formed,
// which -infinity stands for (no crest is below it).
inline double CrestQuotient(float peak, double envelope) {
  if (!(envelope > 0.0)) return -std::numeric_limits<double>::infinity();
  return peak < envelope ? 0.0 : FastLn(ToFloat(peak / envelope));
}

// 5. The crest rises toward the quotient term while that exceeds it, else
// decays.
inline float DecayedCrest(float crest, double attackCoef) { return ToFloat((1.0 - attackCoef) * crest); }
inline float NextCrest(float crest, double q, double attackCoef, double riseCoef) {
  if (q > crest) return ToFloat((q - crest) * riseCoef + crest);
  return DecayedCrest(crest, attackCoef);
}

// 6. The release level holds the envelope relative to the knee start.
inline double HoldRelease(double releaseLevel, double envelope, double kneeStartScale) {
  const double x = envelope * kneeStartScale;
  return x > releaseLevel ? x : releaseLevel;
}

// 7. Above the knee start: the held level beyond its margin.
inline bool AboveKneeStart(double held) { return held > 1.000001; }

// What the static curve and the gain read.
struct Curve {
  double kneeStartRatio, kneeWidth, kneeCoefA, kneeCoefB, kneeCoefC, slope;
  float makeupGain, smoothingAmount;
};
inline Curve CurveOf(const CompressorState& s) {
  return {s.kneeStartRatio, s.kneeWidth, s.kneeCoefA, s.kneeCoefB, s.kneeCoefC, s.slope, s.makeupGain,
          s.smoothingAmount};
}

// 8. The static curve in the log domain, of w = ln r.
inline double StaticCurve(double w, const Curve& c) {
  return w < c.kneeWidth ? w * (w * c.kneeCoefA + c.kneeCoefB) + c.kneeCoefC : w * c.slope;
}

// 7 and 8. The gain factor k of a sample from its held release level and crest.
inline double Gain(double held, float crest, const Curve& c) {
  const double crestTerm = static_cast<double>(c.smoothingAmount) * crest;
  if (!AboveKneeStart(held)) return c.makeupGain * static_cast<double>(FastExp2(-crestTerm * kLog2e));
  const double r = c.kneeStartRatio * held;
  const double w = FastLn(ToFloat(r));
  const double g = StaticCurve(w, c) - crestTerm;
  return (c.makeupGain / r) * static_cast<double>(FastExp2(g * kLog2e));
}

// 9. After the output: the release level returns toward the knee start, or
// is set to it.
inline double Release(double held, double decayCoef) {
  return AboveKneeStart(held) ? (1.0 - held) * decayCoef + held : 1.0;
}

inline float Apply(float sample, double gain) { return ToFloat(sample * gain); }

// --- the chain of one sample, on a machine state ---------------------------

// The detector's state and the coefficients its recurrences read.
struct Detector {
  double envelope, releaseLevel;
  float crest;
};
struct Recurrences {
  double attackCoef, decayCoef, riseCoef, kneeStartScale;
};
inline Recurrences RecurrencesOf(const CompressorState& s) {
  return {s.attackCoef, s.decayCoef, RiseCoef(s), s.kneeStartScale};
}

// Steps 3, 5, 6 and 9 of a compressing sample of peak p and level L; returns
// the held release level that the gain (steps 7 and 8) reads.
inline double CompressingStep(Detector& d, float peak, double level, const Recurrences& r) {
  d.envelope = NextEnvelope(d.envelope, level, r.attackCoef);
  d.crest = NextCrest(d.crest, CrestQuotient(peak, d.envelope), r.attackCoef, r.riseCoef);
  const double held = HoldRelease(d.releaseLevel, d.envelope, r.kneeStartScale);
  d.releaseLevel = Release(held, r.decayCoef);
  return held;
}

}  // namespace klarvex::reference
