// ProcessMono and ProcessStereo's work: the mode dispatch, the detector's
// copy of the block, and the per-sample detector and gain computer, written
// once over W, the widest lane type of the processor: core/process_block.cpp
// runs it in SSE2 pairs, and core/process_block_avx2.cpp, built for AVX2, in
// four lanes. Everything here has internal linkage, so that each width's
// build of it stays its own.
//
// A stereo machine has one detector for both channels: it takes the larger
// channel's peak and level and applies one gain to both samples of a frame.
// Mono and stereo run the same algorithm, instantiated for one or two channels.
//
// The detector reads its own block, the key: the host's block itself, or,
// through the native key input, a second block of the same layout (an
// external sidechain). The gain always applies to the host's block.
#pragma once

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "core/compressor_state.h"
#include "core/fast_math.h"
#include "core/gain_parts.h"
#include "core/idle_block.h"
#include "core/release_level.h"
#include "filters/de_esser.h"
#include "filters/hilbert.h"
#include "filters/hilbert_lanes.h"
#include "numeric/floating_point_mode.h"
#include "numeric/lanes.h"

namespace klarvex {
namespace {

using lanes::One;
using lanes::Pair;

// Detector state, held in registers for the block and written back once: the
// helpers of the per-sample loop are all expanded in place, so that no member
// of it goes through memory between two samples.
struct Detector {
  double envelope;
  double releaseLevel;
  float crest;
};

// What the recurrences read, gathered once per block.
struct Coefficients {
  double attackCoef, decayCoef, riseCoef;
  double kneeStartScale, smoothingAmount;
};

Coefficients CoefficientsOf(const CompressorState& s) {
  return {s.attackCoef, s.decayCoef, RiseCoef(s), s.kneeStartScale,
          s.smoothingAmount};
}

// What the gain parts read, in every lane of D.
template <lanes::DoubleLanes D>
KneeCurve<D> KneeCurveOf(const CompressorState& s) {
  using lanes::Broadcast;
  return {Broadcast<D>(s.kneeStartRatio), Broadcast<D>(s.kneeWidth), Broadcast<D>(s.kneeCoefA),
          Broadcast<D>(s.kneeCoefB),      Broadcast<D>(s.kneeCoefC), Broadcast<D>(s.slope),
          Broadcast<D>(s.makeupGain)};
}

// What the detector sees of a host sample. A sample that is not finite enters
// it as 0, and finite samples are bounded at 2^64 (about 290 dB above full
// scale, far beyond any real signal), so that no input can drive a detector or
// filter state to infinity or NaN for good. Every other sample passes as it is.
constexpr float kDetectorBound = 0x1p64f;

[[gnu::always_inline]] inline float DetectorInput(float x) {
  const float magnitude = std::fabs(x);
  if (magnitude <= kDetectorBound) [[likely]] return x;
  if (magnitude == std::numeric_limits<float>::infinity() || magnitude != magnitude) return 0.0f;
  return std::copysign(kDetectorBound, x);
}

template <int channels>
[[gnu::always_inline]] inline float Peak(const float* samples, std::int32_t i) {
  if constexpr (channels == 1) {
    return static_cast<float>(std::fabs(DetectorInput(samples[i])) * kSampleScale);
  } else {
    const float left = std::fabs(DetectorInput(samples[2 * i]));
    const float right = std::fabs(DetectorInput(samples[2 * i + 1]));
    return static_cast<float>((left > right ? left : right) * kSampleScale);
  }
}

// a^2 + b^2 of the phase outputs at position i and on, one per lane.
template <lanes::DoubleLanes D>
[[gnu::always_inline]] inline D SumOfSquares(const CompressorState& s, std::int32_t i) {
  const D a = D::LoadWidened(s.phaseBufferA + i), b = D::LoadWidened(s.phaseBufferB + i);
  return a * a + b * b;
}

// The "Hilbert" level of sample i and on, one per lane: stereo takes the
// larger channel's sum of squares.
template <int channels, lanes::DoubleLanes D>
[[gnu::always_inline]] inline D HilbertLevel(const CompressorState& s, std::int32_t i) {
  D power = SumOfSquares<D>(s, i);
  if constexpr (channels == 2) power = Max(power, SumOfSquares<D>(s, kRightPhaseOffset + i));
  return Sqrt(power) * lanes::Broadcast<D>(kSampleScale);
}

template <int channels, bool hilbert>
[[gnu::always_inline]] inline double Level(const CompressorState& s, float peak, std::int32_t i) {
  if constexpr (hilbert) {
    return Lane(HilbertLevel<channels, One>(s, i), 0);
  } else {
    return peak;
  }
}

// The crest's quotient term of each lane's sample: FastLn(p / E) where the
// peak reaches the envelope, else 0; where the envelope is not above 0 no
// quotient is formed and the crest decays, which -infinity stands for (no crest
// is below it). Both sides of each test are computed and one is kept; a lane
// without a quotient divides by 1, not by its envelope, so that no lane divides
// by zero (a host may have unmasked that exception).
template <lanes::DoubleLanes D>
[[gnu::always_inline]] inline D CrestQuotient(D peak, D envelope) {
  using lanes::Broadcast;
  const D zero = Broadcast<D>(0.0);
  const auto formed = envelope > zero;
  const D divisor = Select(formed, envelope, Broadcast<D>(1.0));
  const D q = Select(peak >= envelope, FastLn(RoundToFloat(peak / divisor)), zero);
  return Select(formed, q, Broadcast<D>(-std::numeric_limits<double>::infinity()));
}

[[gnu::always_inline]] inline float DecayedCrest(float crest, const Coefficients& c) {
  return static_cast<float>((1.0 - c.attackCoef) * crest);
}

// The smoothed natural-log excess of the peak over the envelope: rises with
// riseCoef while the quotient term q exceeds what crest holds, else falls with
// attackCoef.
[[gnu::always_inline]] inline float NextCrest(float crest, double q, const Coefficients& c) {
  if (q > crest) return static_cast<float>((q - crest) * c.riseCoef + crest);
  return DecayedCrest(crest, c);
}

// The instant hold of the release at the envelope relative to the knee start;
// returns the held level, and leaves the level for the next sample: 1.0 at or
// below the knee start, else a step of the return toward it. The hold is a
// larger-of (maxsd), not a branch: the envelope crosses the release level at
// random on loud material.
[[gnu::always_inline]] inline double HoldAndRelease(double& releaseLevel, double envelope, const Coefficients& c) {
  const double x = envelope * c.kneeStartScale;
  const double held = x > releaseLevel ? x : releaseLevel;
  releaseLevel = held > kKneeStartMargin ? (1.0 - held) * c.decayCoef + held : 1.0;
  return held;
}

// The settings that do not compress: the envelope follows the level, and the
// output is the detector copy (setting 0, which holds the release at the knee
// start) or the input left as it is.
template <int channels, bool hilbert>
void RunEnvelopeOnly(CompressorState& s, float* samples, const float* key, std::int32_t count, const Coefficients& c,
                     Detector& d) {
  const bool envelopeOut = s.bypassMode == kBypassEnvelope;
  for (std::int32_t i = 0; i < count; ++i) {
    const float p = Peak<channels>(key, i);
    d.envelope = (Level<channels, hilbert>(s, p, i) - d.envelope) * c.attackCoef + d.envelope;
  }
  if (envelopeOut && count > 0) {
    std::memcpy(samples, s.sideBuffer, static_cast<std::size_t>(channels) * count * sizeof(float));
    d.releaseLevel = 1.0;
  }
}

// The passes below run W::kLanes samples at a time, one per lane of W (the
// widest lane type of the processor), and the samples left at the end of a
// block one at a time, in One: the same kernel either way.

// Samples or frames i and on times their gains k = factor x FastExp2(exponent),
// one per lane. The frames of a stereo block are multiplied kLanes samples at
// a time, each frame's gain in the lanes of its two samples.
template <int channels, lanes::DoubleLanes D>
[[gnu::always_inline]] inline void ApplyGainsAt(float* samples, std::int32_t i, const double* exponent,
                                                const double* factor) {
  const D k = D::Load(factor + i) * Widen(FastExp2(D::Load(exponent + i)));
  if constexpr (channels == 1) {
    Store(samples + i, RoundToFloat(D::LoadWidened(samples + i) * k));
  } else if constexpr (D::kLanes == 1) {
    float* frame = samples + 2 * i;
    Store(frame, RoundToFloat(Pair::LoadWidened(frame) * Pair::Broadcast(Lane(k, 0))));
  } else {
    for (int half = 0; half < 2; ++half) {
      float* frames = samples + 2 * i + half * D::kLanes;
      Store(frames, RoundToFloat(D::LoadWidened(frames) * FrameGains(k, half)));
    }
  }
}

template <lanes::DoubleLanes W, int channels>
void ApplyGains(float* samples, std::int32_t count, const double* exponent, const double* factor) {
  std::int32_t i = 0;
  for (; i + W::kLanes <= count; i += W::kLanes) ApplyGainsAt<channels, W>(samples, i, exponent, factor);
  for (; i < count; ++i) ApplyGainsAt<channels, One>(samples, i, exponent, factor);
}

// The compressing setting, in passes over the block. Each sample's chain from
// level to gain is long (a division, two logarithms, an exponential), but only
// the envelope, crest and release carry from one sample to the next. Run as
// one loop, the long chains of a few samples fill the processor's window and
// the samples wait for each other; and on loud material the tests of the
// crest go one way and the other at random, and each miss throws away the
// chains in flight. So the block runs in passes:
//   1. the envelope and the release side by side (both follow the level
//      alone), keeping each sample's envelope, peak and held level;
//   2. the crest's quotient terms, two samples at a time with no branch, and
//      only when some sample of the block forms a quotient (not in silence,
//      where 1 and 3 alone are as fast as the old single loop);
//   3. the crest's own recurrence, and beside it, two samples at a time, the
//      static curve of the samples whose crest is known;
//   4. the gains applied.
// Every value is computed by the same operations as in one loop, so the output
// is the same to the bit.

// Pass 1. Also runs the crest as if no sample formed a quotient (it then only
// decays), as a third chain beside the other two, and keeps its terms in
// smoothing and its last value in decayedCrest: in silence that is the crest,
// and pass 3 has nothing left to carry. Returns whether any sample forms the
// crest's quotient (E > 0 and p >= E), found without a branch.
template <lanes::DoubleLanes W, int channels, bool hilbert>
bool EnvelopeAndRelease(const CompressorState& s, const float* samples, std::int32_t count, const Coefficients& c,
                        Detector& d, double* envelopes, double* peaks, double* held, double* smoothing,
                        float& decayedCrest) {
  double envelope = d.envelope, releaseLevel = d.releaseLevel;
  float crest = d.crest;
  bool quotient = false;
  const auto step = [&](std::int32_t i, double L, float p) {
    envelope = (L - envelope) * c.attackCoef + envelope;
    envelopes[i] = envelope;
    peaks[i] = p;
    quotient |= (envelope > 0.0) & (p >= envelope);
    crest = DecayedCrest(crest, c);
    smoothing[i] = c.smoothingAmount * static_cast<double>(crest);
    held[i] = HoldAndRelease(releaseLevel, envelope, c);
  };
  std::int32_t i = 0;
  if constexpr (hilbert) {
    // The "Hilbert" levels kLanes samples at a time, ahead of the envelope.
    for (; i + W::kLanes <= count; i += W::kLanes) {
      const W L = HilbertLevel<channels, W>(s, i);
      for (int l = 0; l < W::kLanes; ++l) step(i + l, Lane(L, l), Peak<channels>(samples, i + l));
    }
    for (; i < count; ++i) step(i, Lane(HilbertLevel<channels, One>(s, i), 0), Peak<channels>(samples, i));
  } else {
    for (; i < count; ++i) {
      const float p = Peak<channels>(samples, i);
      step(i, p, p);
    }
  }
  d.envelope = envelope;
  d.releaseLevel = releaseLevel;
  decayedCrest = crest;
  return quotient;
}

// Pass 2: the quotient terms in place of the envelopes.
template <lanes::DoubleLanes W>
void CrestQuotients(const double* peaks, double* envelopeToQuotient, std::int32_t count) {
  std::int32_t i = 0;
  for (; i + W::kLanes <= count; i += W::kLanes) {
    Store(envelopeToQuotient + i, CrestQuotient(W::Load(peaks + i), W::Load(envelopeToQuotient + i)));
  }
  for (; i < count; ++i) {
    Store(envelopeToQuotient + i, CrestQuotient(One::Load(peaks + i), One::Load(envelopeToQuotient + i)));
  }
}

// Pass 3: the crest of each sample from its quotient term, and beside it,
// kLanes samples at a time, the exponent and factor of the gain from the held level
// and the crest term, written over the held level and into factor. Where no
// sample of the block forms a quotient, the gain parts alone, from the crest
// terms of pass 1.
template <lanes::DoubleLanes W, bool quotients>
void CrestAndGainParts(const CompressorState& s, std::int32_t count, const Coefficients& c, Detector& d,
                       const double* quotient, double* heldToExponent, const double* smoothing, double* factor) {
  float crest = d.crest;
  const auto crestTerm = [&](std::int32_t i) {
    if constexpr (quotients) {
      crest = NextCrest(crest, quotient[i], c);
      return c.smoothingAmount * static_cast<double>(crest);
    } else {
      return smoothing[i];
    }
  };
  std::int32_t i = 0;
  const KneeCurve<W> wide = KneeCurveOf<W>(s);
  for (; i + W::kLanes <= count; i += W::kLanes) {
    double terms[W::kLanes];
    for (int l = 0; l < W::kLanes; ++l) terms[l] = crestTerm(i + l);
    const GainParts<W> parts = GainPartsOf(W::Load(heldToExponent + i), W::Load(terms), wide);
    Store(heldToExponent + i, parts.exponent);
    Store(factor + i, parts.factor);
  }
  const KneeCurve<One> ones = KneeCurveOf<One>(s);
  for (; i < count; ++i) {
    const GainParts<One> parts = GainPartsOf(One::Load(heldToExponent + i), One{crestTerm(i)}, ones);
    Store(heldToExponent + i, parts.exponent);
    Store(factor + i, parts.factor);
  }
  if constexpr (quotients) d.crest = crest;
}

template <lanes::DoubleLanes W, int channels, bool hilbert>
void RunCompressor(CompressorState& s, float* samples, const float* key, std::int32_t count, const Coefficients& c,
                   Detector& d) {
  constexpr std::int32_t capacity = channels == 1 ? kMonoCapacity : kStereoCapacity;
  double envelopes[capacity];  // the envelope after each sample; then the crest's quotient term
  double peaks[capacity];
  double held[capacity];       // the release level after the instant hold; then the gain's exponent
  double factor[capacity];     // the gain's factor
  double smoothing[capacity];  // the crest term where no sample forms a quotient

  float decayedCrest;
  const bool quotient = EnvelopeAndRelease<W, channels, hilbert>(s, key, count, c, d, envelopes, peaks, held, smoothing,
                                                              decayedCrest);
  // The crest never falls below 0 (it starts there, decays toward 0 and rises
  // toward quotient terms of 0 or more), so without a quotient it only decays.
  if (quotient || d.crest < 0.0f) {
    CrestQuotients<W>(peaks, envelopes, count);
    CrestAndGainParts<W, true>(s, count, c, d, envelopes, held, smoothing, factor);
  } else {
    d.crest = decayedCrest;
    CrestAndGainParts<W, false>(s, count, c, d, envelopes, held, smoothing, factor);
  }
  ApplyGains<W, channels>(samples, count, held, factor);
}

template <lanes::DoubleLanes W, int channels, bool hilbert>
void RunDetector(CompressorState& s, float* samples, const float* key, std::int32_t count) {
  const Coefficients c = CoefficientsOf(s);
  Detector d = {s.envelope, s.releaseLevel, s.crest};
  if (s.bypassMode == kBypassOff) {
    RunCompressor<W, channels, hilbert>(s, samples, key, count, c, d);
  } else {
    RunEnvelopeOnly<channels, hilbert>(s, samples, key, count, c, d);
  }
  s.envelope = d.envelope;
  s.releaseLevel = HeldAtLeastUnity(d.releaseLevel);
  s.crest = d.crest;
}

// The "Peak" follower reads the key itself, so without the de-esser
// (whose states advance on the copy) the copy is read only when it is the
// output.
bool DetectorCopyIsUsed(const CompressorState& s) {
  return s.followerType || s.deEssEnabled || s.bypassMode == kBypassEnvelope;
}

StereoPhaseOutputs StereoPhaseOutputsOf(CompressorState& s) {
  return {s.phaseBufferA, s.phaseBufferB, s.phaseBufferA + kRightPhaseOffset, s.phaseBufferB + kRightPhaseOffset};
}

template <lanes::DoubleLanes W, int channels>
void PrepareDetectorCopy(CompressorState& s, const float* key, std::int32_t count) {
  if (!DetectorCopyIsUsed(s)) return;
  for (std::int32_t j = 0; j < channels * count; ++j) s.sideBuffer[j] = DetectorInput(key[j]);
  if constexpr (channels == 2) {
    if (s.deEssEnabled && s.followerType) {
      // The stereo de-esser and transformers in one loop, their chains overlapping.
      HilbertPairHighPassedRun<W>(s.hilbertLeft, s.hilbertRight, StereoPhaseOutputsOf(s), s.sideBuffer, count,
                                  DeEsserOf(s));
      return;
    }
  }
  if (s.deEssEnabled) {
    if constexpr (channels == 1) {
      RunDeEsserMono(DeEsserOf(s), s.sideBuffer, count);
    } else {
      RunDeEsserStereo(DeEsserOf(s), s.sideBuffer, count);
    }
  }
  if (s.followerType) {
    if constexpr (channels == 1) {
      RunHilbertMono(s.hilbertLeft, s.phaseBufferA, s.phaseBufferB, s.sideBuffer, count);
    } else {
      HilbertPairRun<W>(s.hilbertLeft, s.hilbertRight, StereoPhaseOutputsOf(s), s.sideBuffer, count);
    }
  }
}

bool IsIdleMode(std::int32_t mode) { return mode == 0 || mode == 1 || mode == 2; }

template <lanes::DoubleLanes W, int channels>
void ProcessChunk(CompressorState& s, float* samples, const float* key, std::int32_t count) {
  PrepareDetectorCopy<W, channels>(s, key, count);
  if (s.followerType) {
    RunDetector<W, channels, true>(s, samples, key, count);
  } else {
    RunDetector<W, channels, false>(s, samples, key, count);
  }
}

// A block longer than the work buffers is processed in consecutive chunks that
// fit. The filters do not depend on where a block is cut and the detector
// carries its state, so the output is what one longer block would give.
template <lanes::DoubleLanes W, int channels>
bool ProcessBlockIn(CompressorState& s, float* samples, const float* key, std::int32_t count, std::int32_t mode) {
  if (IsIdleMode(mode)) return IdleBlock(s, count, mode);
  // Subnormals flushed for the whole block (numeric/floating_point_mode.h): the same for every
  // sample wherever blocks are cut.
  const FlushedDenormals flushed;
  constexpr std::int32_t capacity = channels == 1 ? kMonoCapacity : kStereoCapacity;
  while (count > 0) {
    const std::int32_t chunk = count < capacity ? count : capacity;
    ProcessChunk<W, channels>(s, samples, key, chunk);
    samples += channels * chunk;
    key += channels * chunk;
    count -= chunk;
  }
  return true;
}

}  // namespace
}  // namespace klarvex
