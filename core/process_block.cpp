// ProcessMono and ProcessStereo: the mode dispatch, the detector's copy of the
// block, and the per-sample detector and gain computer.
//
// A stereo machine has one detector for both channels: it takes the larger
// channel's peak and level and applies one gain to both samples of a frame.
// Mono and stereo run the same algorithm, instantiated for one or two channels.
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "core/compressor_state.h"
#include "core/fast_math.h"
#include "core/gain_parts.h"
#include "core/idle_block.h"
#include "core/lanes.h"
#include "core/release_level.h"
#include "filters/de_esser.h"
#include "filters/hilbert.h"

namespace klarvex {
namespace {

using lanes::One;
using lanes::Pair;

constexpr double kSampleScale = 1.0 / 32768.0;  // host full scale to detector level 1.0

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

// The smoothed natural-log excess of the peak over the envelope: rises with
// riseCoef while the peak exceeds the envelope by more than crest holds, else
// falls with attackCoef.
[[gnu::always_inline]] inline float NextCrest(float crest, float p, double envelope, const Coefficients& c) {
  if (envelope > 0.0) {
    const double q = p >= envelope ? FastLn(static_cast<float>(p / envelope)) : 0.0;
    if (q > crest) return static_cast<float>((q - crest) * c.riseCoef + crest);
  }
  return static_cast<float>((1.0 - c.attackCoef) * crest);
}

// The instant hold of the release at the envelope relative to the knee start;
// returns the held level, and leaves the level for the next sample: 1.0 at or
// below the knee start, else a step of the return toward it.
[[gnu::always_inline]] inline double HoldAndRelease(double& releaseLevel, double envelope, const Coefficients& c) {
  const double x = envelope * c.kneeStartScale;
  if (x > releaseLevel) releaseLevel = x;
  const double held = releaseLevel;
  releaseLevel = held > kKneeStartMargin ? (1.0 - held) * c.decayCoef + held : 1.0;
  return held;
}

// The settings that do not compress: the envelope follows the level, and the
// output is the detector copy (setting 0, which holds the release at the knee
// start) or the input left as it is.
template <int channels, bool hilbert>
void RunEnvelopeOnly(CompressorState& s, float* samples, std::int32_t count, const Coefficients& c, Detector& d) {
  const bool envelopeOut = s.bypassMode == kBypassEnvelope;
  for (std::int32_t i = 0; i < count; ++i) {
    const float p = Peak<channels>(samples, i);
    d.envelope = (Level<channels, hilbert>(s, p, i) - d.envelope) * c.attackCoef + d.envelope;
  }
  if (envelopeOut && count > 0) {
    std::memcpy(samples, s.sideBuffer, static_cast<std::size_t>(channels) * count * sizeof(float));
    d.releaseLevel = 1.0;
  }
}

// The passes below run two samples at a time, one per lane of a Pair, and the
// odd sample at the end of a block in One: the same kernel either way.

// The "Hilbert" level of every sample of the block.
template <int channels>
void HilbertLevels(const CompressorState& s, std::int32_t count, double* level) {
  std::int32_t i = 0;
  for (; i + 1 < count; i += 2) Store(level + i, HilbertLevel<channels, Pair>(s, i));
  for (; i < count; ++i) Store(level + i, HilbertLevel<channels, One>(s, i));
}

// Exponent and factor of the gain of sample i and on, from the held level and
// the crest term; written over them in place.
template <lanes::DoubleLanes D>
[[gnu::always_inline]] inline void GainPartsAt(const KneeCurve<D>& c, std::int32_t i, double* heldToExponent,
                                               double* smoothingToFactor) {
  const GainParts<D> parts = GainPartsOf(D::Load(heldToExponent + i), D::Load(smoothingToFactor + i), c);
  Store(heldToExponent + i, parts.exponent);
  Store(smoothingToFactor + i, parts.factor);
}

void GainPartsOfBlock(const CompressorState& s, std::int32_t count, double* heldToExponent,
                      double* smoothingToFactor) {
  std::int32_t i = 0;
  const KneeCurve<Pair> pairs = KneeCurveOf<Pair>(s);
  for (; i + 1 < count; i += 2) GainPartsAt(pairs, i, heldToExponent, smoothingToFactor);
  const KneeCurve<One> ones = KneeCurveOf<One>(s);
  for (; i < count; ++i) GainPartsAt(ones, i, heldToExponent, smoothingToFactor);
}

// Samples or frames i and on times their gains k = factor x FastExp2(exponent),
// one per lane. A stereo frame is multiplied as a Pair of its two samples.
template <int channels, lanes::DoubleLanes D>
[[gnu::always_inline]] inline void ApplyGainsAt(float* samples, std::int32_t i, const double* exponent,
                                                const double* factor) {
  const D k = D::Load(factor + i) * Widen(FastExp2(D::Load(exponent + i)));
  if constexpr (channels == 1) {
    Store(samples + i, RoundToFloat(D::LoadWidened(samples + i) * k));
  } else {
    for (int l = 0; l < D::kLanes; ++l) {
      Pair frameGain;
      if constexpr (std::is_same_v<D, Pair>) {
        frameGain = BroadcastLane(k, l);
      } else {
        frameGain = Pair::Broadcast(Lane(k, l));
      }
      float* frame = samples + 2 * (i + l);
      Store(frame, RoundToFloat(Pair::LoadWidened(frame) * frameGain));
    }
  }
}

template <int channels>
void ApplyGains(float* samples, std::int32_t count, const double* exponent, const double* factor) {
  std::int32_t i = 0;
  for (; i + 1 < count; i += 2) ApplyGainsAt<channels, Pair>(samples, i, exponent, factor);
  for (; i < count; ++i) ApplyGainsAt<channels, One>(samples, i, exponent, factor);
}

// The compressing setting, in passes over the block. Each sample's chain from
// level to gain is long (a division, two logarithms, an exponential), but only
// the envelope, crest and release carry from one sample to the next. Run as
// one loop, the long chains of a few samples fill the processor's window and
// the samples wait for each other. Here one pass runs the three recurrences
// side by side (with the crest's quotient and logarithm, which hang off the
// envelope), and the rest of the chain, which has no dependence from sample
// to sample, runs in short passes two samples at a time. Every value is
// computed by the same operations as in one loop, so the output is the same
// to the bit.
template <int channels, bool hilbert>
void RunCompressor(CompressorState& s, float* samples, std::int32_t count, const Coefficients& c, Detector& d) {
  constexpr std::int32_t capacity = channels == 1 ? kMonoCapacity : kStereoCapacity;
  double level[hilbert ? capacity : 1];
  double held[capacity];       // the release level after the instant hold; then the gain's exponent
  double smoothing[capacity];  // the crest term; then the gain's factor

  if constexpr (hilbert) HilbertLevels<channels>(s, count, level);
  for (std::int32_t i = 0; i < count; ++i) {
    const float p = Peak<channels>(samples, i);
    double L = p;
    if constexpr (hilbert) L = level[i];
    d.envelope = (L - d.envelope) * c.attackCoef + d.envelope;
    d.crest = NextCrest(d.crest, p, d.envelope, c);
    smoothing[i] = c.smoothingAmount * static_cast<double>(d.crest);
    held[i] = HoldAndRelease(d.releaseLevel, d.envelope, c);
  }
  GainPartsOfBlock(s, count, held, smoothing);
  ApplyGains<channels>(samples, count, held, smoothing);
}

template <int channels, bool hilbert>
void RunDetector(CompressorState& s, float* samples, std::int32_t count) {
  const Coefficients c = CoefficientsOf(s);
  Detector d = {s.envelope, s.releaseLevel, s.crest};
  if (s.bypassMode == kBypassOff) {
    RunCompressor<channels, hilbert>(s, samples, count, c, d);
  } else {
    RunEnvelopeOnly<channels, hilbert>(s, samples, count, c, d);
  }
  s.envelope = d.envelope;
  s.releaseLevel = HeldAtLeastUnity(d.releaseLevel);
  s.crest = d.crest;
}

// The "Peak" follower reads the host buffer itself, so without the de-esser
// (whose states advance on the copy) the copy is read only when it is the
// output.
bool DetectorCopyIsUsed(const CompressorState& s) {
  return s.followerType || s.deEssEnabled || s.bypassMode == kBypassEnvelope;
}

StereoPhaseOutputs StereoPhaseOutputsOf(CompressorState& s) {
  return {s.phaseBufferA, s.phaseBufferB, s.phaseBufferA + kRightPhaseOffset, s.phaseBufferB + kRightPhaseOffset};
}

template <int channels>
void PrepareDetectorCopy(CompressorState& s, const float* samples, std::int32_t count) {
  if (!DetectorCopyIsUsed(s)) return;
  for (std::int32_t j = 0; j < channels * count; ++j) s.sideBuffer[j] = DetectorInput(samples[j]);
  if constexpr (channels == 2) {
    if (s.deEssEnabled && s.followerType) {
      // The stereo de-esser and transformers in one loop, their chains overlapping.
      RunHilbertStereoPairHighPassed(s.hilbertLeft, s.hilbertRight, StereoPhaseOutputsOf(s), s.sideBuffer, count,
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
      RunHilbertStereoPair(s.hilbertLeft, s.hilbertRight, StereoPhaseOutputsOf(s), s.sideBuffer, count);
    }
  }
}

bool IsIdleMode(std::int32_t mode) { return mode == 0 || mode == 1 || mode == 2; }

template <int channels>
void ProcessChunk(CompressorState& s, float* samples, std::int32_t count) {
  PrepareDetectorCopy<channels>(s, samples, count);
  if (s.followerType) {
    RunDetector<channels, true>(s, samples, count);
  } else {
    RunDetector<channels, false>(s, samples, count);
  }
}

// A block longer than the work buffers is processed in consecutive chunks that
// fit. The filters do not depend on where a block is cut and the detector
// carries its state, so the output is what one longer block would give.
template <int channels>
bool ProcessBlock(CompressorState& s, float* samples, std::int32_t count, std::int32_t mode) {
  if (IsIdleMode(mode)) return IdleBlock(s, count, mode);
  // Subnormals flushed for the whole block (core/lanes.h): the same for every
  // sample wherever blocks are cut.
  const FlushedDenormals flushed;
  constexpr std::int32_t capacity = channels == 1 ? kMonoCapacity : kStereoCapacity;
  while (count > 0) {
    const std::int32_t chunk = count < capacity ? count : capacity;
    ProcessChunk<channels>(s, samples, chunk);
    samples += channels * chunk;
    count -= chunk;
  }
  return true;
}

}  // namespace

bool ProcessMono(CompressorState& state, float* samples, std::int32_t count, std::int32_t mode) {
  return ProcessBlock<1>(state, samples, count, mode);
}

bool ProcessStereo(CompressorState& state, float* samples, std::int32_t count, std::int32_t mode) {
  return ProcessBlock<2>(state, samples, count, mode);
}

}  // namespace klarvex
