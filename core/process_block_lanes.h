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

#include <bit>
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

// The loops below run W::kLanes samples at a time, one per lane of W (the
// widest lane type of the processor), and the samples left at the end of a
// block one at a time, in One: the same kernel either way.

// Samples or frames i and on times their gains k, one per lane. The frames of
// a stereo block are multiplied kLanes samples at a time, each frame's gain in
// the lanes of its two samples.
template <int channels, lanes::DoubleLanes D>
[[gnu::always_inline]] inline void ApplyGainAt(float* samples, std::int32_t i, D k) {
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

// The gain: factor x FastExp2(exponent).
template <lanes::DoubleLanes D>
[[gnu::always_inline]] inline D GainOf(const GainParts<D>& parts) {
  return parts.factor * Widen(FastExp2(parts.exponent));
}

// The compressing setting. Each sample's chain from level to gain is long (a
// division, two logarithms, an exponential), but only the envelope, the
// release and the crest carry from one sample to the next, each a short chain
// of a few operations. The block runs in groups of kLanes samples, each group
// in two steps, and the values a step hands on stay in registers:
//   1. the envelope and the release, sample by sample (both follow the level
//      alone), and the group's crest quotient terms in lanes, with no branch;
//   2. the crest's recurrence, sample by sample, and the group's gain parts
//      and gains in lanes;
// then the gains are applied in a pass of their own (applied in step 2, the
// loop ran 4-10% slower). Step 2 of a group runs after step 1 of the next
// group: the envelope and release chains then never wait for the crest's, and
// the processor runs the three side by side. On loud material the crest's
// test goes one way and the other at random, and each miss throws away what
// was started after it; the envelope and release of the group after have
// been started before.
// Every value is computed by the same operations as in one plain loop, so the
// output is the same to the bit.

// What a group's step 1 hands to its step 2.
template <lanes::DoubleLanes D>
struct GroupLevels {
  D quotient, held;
};

// Step 1 for samples i and on.
template <lanes::DoubleLanes D, int channels, bool hilbert>
[[gnu::always_inline]] inline GroupLevels<D> EnvelopeAndReleaseOf(const CompressorState& s, const float* key,
                                                                  std::int32_t i, const Coefficients& c, Detector& d) {
  double envelopes[D::kLanes], peaks[D::kLanes], held[D::kLanes];
  D levels;
  if constexpr (hilbert) levels = HilbertLevel<channels, D>(s, i);
  for (int l = 0; l < D::kLanes; ++l) {
    const float p = Peak<channels>(key, i + l);
    const double L = hilbert ? Lane(levels, l) : p;
    d.envelope = (L - d.envelope) * c.attackCoef + d.envelope;
    envelopes[l] = d.envelope;
    peaks[l] = p;
    held[l] = HoldAndRelease(d.releaseLevel, d.envelope, c);
  }
  return {CrestQuotient(lanes::Assemble<D>(peaks), lanes::Assemble<D>(envelopes)), lanes::Assemble<D>(held)};
}

// Step 2 for samples i and on.
template <lanes::DoubleLanes D>
[[gnu::always_inline]] inline void CrestAndGainOf(const GroupLevels<D>& g, double* gains, std::int32_t i,
                                                  const Coefficients& c, const KneeCurve<D>& curve, Detector& d) {
  double terms[D::kLanes];
  for (int l = 0; l < D::kLanes; ++l) {
    d.crest = NextCrest(d.crest, Lane(g.quotient, l), c);
    terms[l] = c.smoothingAmount * static_cast<double>(d.crest);
  }
  Store(gains + i, GainOf(GainPartsOf(g.held, lanes::Assemble<D>(terms), curve)));
}

template <lanes::DoubleLanes W, int channels, bool hilbert>
void RunCompressorInGroups(const CompressorState& s, float* samples, const float* key, std::int32_t count,
                           const Coefficients& c, Detector& detector) {
  double gains[channels == 1 ? kMonoCapacity : kStereoCapacity];
  Detector d = detector;
  std::int32_t i = 0;
  if (count >= W::kLanes) {
    const KneeCurve<W> wide = KneeCurveOf<W>(s);
    GroupLevels<W> last = EnvelopeAndReleaseOf<W, channels, hilbert>(s, key, 0, c, d);
    for (i = W::kLanes; i + W::kLanes <= count; i += W::kLanes) {
      const GroupLevels<W> next = EnvelopeAndReleaseOf<W, channels, hilbert>(s, key, i, c, d);
      CrestAndGainOf(last, gains, i - W::kLanes, c, wide, d);
      last = next;
    }
    CrestAndGainOf(last, gains, i - W::kLanes, c, wide, d);
  }
  const KneeCurve<One> ones = KneeCurveOf<One>(s);
  for (; i < count; ++i) {
    const GroupLevels<One> g = EnvelopeAndReleaseOf<One, channels, hilbert>(s, key, i, c, d);
    CrestAndGainOf(g, gains, i, c, ones, d);
  }
  detector = d;
  for (i = 0; i + W::kLanes <= count; i += W::kLanes) ApplyGainAt<channels>(samples, i, W::Load(gains + i));
  for (; i < count; ++i) ApplyGainAt<channels>(samples, i, One::Load(gains + i));
}

// A silent key forms no crest quotient (its peaks would have to reach an
// envelope above 0), and the crest, never below 0 (it starts there, decays
// toward 0 and rises toward quotient terms of 0 or more), only decays. Its
// chain then needs nothing from the envelope, and the block runs in short
// passes, cheaper than the groups' quotients:
//   1. the envelope, release and crest side by side, keeping each sample's
//      held level and crest term;
//   2. the gain parts, kLanes samples at a time;
//   3. the gains applied, kLanes samples at a time.
template <int channels>
bool SilentKey(const float* key, std::int32_t count) {
  const std::int32_t n = channels * count;
  const auto magnitude = [&](std::int32_t j) { return std::bit_cast<std::uint32_t>(key[j]) & 0x7FFFFFFFu; };
  if (n > 0 && magnitude(0) != 0) return false;  // most blocks with sound tell by their first sample
  std::uint32_t any = 0;
  for (std::int32_t j = 0; j < n; ++j) any |= magnitude(j);
  return any == 0;
}

// Pass 1, writing each sample's held level and crest term.
template <lanes::DoubleLanes W, int channels, bool hilbert>
void DecayingEnvelopeAndRelease(const CompressorState& s, const float* key, std::int32_t count,
                                const Coefficients& c, Detector& d, double* held, double* terms) {
  double envelope = d.envelope, releaseLevel = d.releaseLevel;
  float crest = d.crest;
  const auto step = [&](std::int32_t i, double L) {
    envelope = (L - envelope) * c.attackCoef + envelope;
    crest = DecayedCrest(crest, c);
    terms[i] = c.smoothingAmount * static_cast<double>(crest);
    held[i] = HoldAndRelease(releaseLevel, envelope, c);
  };
  std::int32_t i = 0;
  if constexpr (hilbert) {
    // The "Hilbert" levels kLanes samples at a time, ahead of the envelope.
    for (; i + W::kLanes <= count; i += W::kLanes) {
      const W L = HilbertLevel<channels, W>(s, i);
      for (int l = 0; l < W::kLanes; ++l) step(i + l, Lane(L, l));
    }
    for (; i < count; ++i) step(i, Lane(HilbertLevel<channels, One>(s, i), 0));
  } else {
    for (; i < count; ++i) step(i, Peak<channels>(key, i));
  }
  d.envelope = envelope;
  d.releaseLevel = releaseLevel;
  d.crest = crest;
}

// Pass 2 for samples i and on: the gain parts, the exponent written over the
// held level.
template <lanes::DoubleLanes D>
[[gnu::always_inline]] inline void GainPartsAt(std::int32_t i, double* heldToExponent, const double* terms,
                                               double* factor, const KneeCurve<D>& curve) {
  const GainParts<D> parts = GainPartsOf(D::Load(heldToExponent + i), D::Load(terms + i), curve);
  Store(heldToExponent + i, parts.exponent);
  Store(factor + i, parts.factor);
}

// Pass 3 for samples or frames i and on.
template <int channels, lanes::DoubleLanes D>
[[gnu::always_inline]] inline void ApplyGainsAt(float* samples, std::int32_t i, const double* exponent,
                                                const double* factor) {
  ApplyGainAt<channels>(samples, i, GainOf(GainParts<D>{D::Load(exponent + i), D::Load(factor + i)}));
}

// Passes 2 and 3 in two loops: as one, silent blocks ran about 13% slower
// (AfterLoud/Peak/deess:off/bypass:1/silent:0s).
template <lanes::DoubleLanes W, int channels, bool hilbert>
void RunCompressorSilent(const CompressorState& s, float* samples, const float* key, std::int32_t count,
                         const Coefficients& c, Detector& d) {
  constexpr std::int32_t capacity = channels == 1 ? kMonoCapacity : kStereoCapacity;
  double held[capacity];    // the release level after the instant hold; then the gain's exponent
  double terms[capacity];   // the crest term, smoothingAmount x crest
  double factor[capacity];  // the gain's factor
  DecayingEnvelopeAndRelease<W, channels, hilbert>(s, key, count, c, d, held, terms);
  const KneeCurve<W> wide = KneeCurveOf<W>(s);
  const KneeCurve<One> ones = KneeCurveOf<One>(s);
  std::int32_t i = 0;
  for (; i + W::kLanes <= count; i += W::kLanes) GainPartsAt(i, held, terms, factor, wide);
  for (; i < count; ++i) GainPartsAt(i, held, terms, factor, ones);
  for (i = 0; i + W::kLanes <= count; i += W::kLanes) ApplyGainsAt<channels, W>(samples, i, held, factor);
  for (; i < count; ++i) ApplyGainsAt<channels, One>(samples, i, held, factor);
}

template <lanes::DoubleLanes W, int channels, bool hilbert>
void RunCompressor(const CompressorState& s, float* samples, const float* key, std::int32_t count,
                   const Coefficients& c, Detector& d) {
  if (d.crest >= 0.0f && SilentKey<channels>(key, count)) {
    RunCompressorSilent<W, channels, hilbert>(s, samples, key, count, c, d);
  } else {
    RunCompressorInGroups<W, channels, hilbert>(s, samples, key, count, c, d);
  }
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
