// ProcessMono and ProcessStereo: the mode dispatch, the detector's copy of the
// block, and the per-sample detector and gain computer.
//
// A stereo machine has one detector for both channels: it takes the larger
// channel's peak and level and applies one gain to both samples of a frame.
// Mono and stereo run the same algorithm, instantiated for one or two channels.
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/compressor_state.h"
#include "core/fast_math.h"
#include "core/idle_block.h"
#include "core/release_level.h"
#include "filters/de_esser.h"

namespace klarvex {
namespace {

constexpr double kSampleScale = 1.0 / 32768.0;  // host full scale to detector level 1.0
constexpr double kKneeStartMargin = 1.000001;   // ends the release's approach to 1.0

// Detector state, held in registers for the block and written back once: the
// helpers of the per-sample loop are all expanded in place, so that no member
// of it goes through memory between two samples.
struct Detector {
  double envelope;
  double releaseLevel;
  float crest;
};

// What the gain computer reads, gathered once per block.
struct Curve {
  double attackCoef, decayCoef, riseCoef;
  double kneeStartScale, kneeStartRatio, kneeWidth;
  double kneeCoefA, kneeCoefB, kneeCoefC, slope;
  double makeupGain, smoothingAmount;
};

Curve CurveOf(const CompressorState& s) {
  return {s.attackCoef,     s.decayCoef,  RiseCoef(s),
          s.kneeStartScale, s.kneeStartRatio, s.kneeWidth,
          s.kneeCoefA,      s.kneeCoefB,  s.kneeCoefC, s.slope,
          s.makeupGain,     s.smoothingAmount};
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

[[gnu::always_inline]] inline double SumOfSquares(float a, float b) {
  const double da = a, db = b;
  return da * da + db * db;
}

template <int channels>
[[gnu::always_inline]] inline double HilbertLevel(const CompressorState& s, std::int32_t i) {
  double power = SumOfSquares(s.phaseBufferA[i], s.phaseBufferB[i]);
  if constexpr (channels == 2) {
    const double right = SumOfSquares(s.phaseBufferA[kRightPhaseOffset + i], s.phaseBufferB[kRightPhaseOffset + i]);
    power = power > right ? power : right;
  }
  return std::sqrt(power) * kSampleScale;
}

template <int channels, bool hilbert>
[[gnu::always_inline]] inline double Level(const CompressorState& s, float peak, std::int32_t i) {
  if constexpr (hilbert) {
    return HilbertLevel<channels>(s, i);
  } else {
    return peak;
  }
}

// The smoothed natural-log excess of the peak over the envelope: rises with
// riseCoef while the peak exceeds the envelope by more than crest holds, else
// falls with attackCoef.
[[gnu::always_inline]] inline float NextCrest(float crest, float p, double envelope, const Curve& c) {
  if (envelope > 0.0) {
    const double q = p >= envelope ? FastLn(static_cast<float>(p / envelope)) : 0.0;
    if (q > crest) return static_cast<float>((q - crest) * c.riseCoef + crest);
  }
  return static_cast<float>((1.0 - c.attackCoef) * crest);
}

// The instant hold of the release at the envelope relative to the knee start;
// returns the held level, and leaves the level for the next sample: 1.0 at or
// below the knee start, else a step of the return toward it.
[[gnu::always_inline]] inline double HoldAndRelease(double& releaseLevel, double envelope, const Curve& c) {
  const double x = envelope * c.kneeStartScale;
  if (x > releaseLevel) releaseLevel = x;
  const double held = releaseLevel;
  releaseLevel = held > kKneeStartMargin ? (1.0 - held) * c.decayCoef + held : 1.0;
  return held;
}

// The gain of one sample as exponent and factor, k = factor x FastExp2(exponent):
// at or below the knee start the makeup gain and the crest term alone, above it
// the static curve of r = the held level over the threshold as well.
struct GainParts {
  double exponent, factor;
};

[[gnu::always_inline]] inline GainParts GainPartsOf(double held, double smoothing, const Curve& c) {
  if (!(held > kKneeStartMargin)) return {-smoothing * kLog2e, c.makeupGain};
  const double r = c.kneeStartRatio * held;
  const double w = FastLn(static_cast<float>(r));
  const double curve = w < c.kneeWidth ? w * (w * c.kneeCoefA + c.kneeCoefB) + c.kneeCoefC : w * c.slope;
  return {(curve - smoothing) * kLog2e, c.makeupGain / r};
}

template <int channels>
[[gnu::always_inline]] inline void ApplyGain(float* samples, std::int32_t i, double k) {
  for (int ch = 0; ch < channels; ++ch) {
    samples[channels * i + ch] = static_cast<float>(samples[channels * i + ch] * k);
  }
}

// The settings that do not compress: the envelope follows the level, and the
// output is the detector copy (setting 0, which holds the release at the knee
// start) or the input left as it is.
template <int channels, bool hilbert>
void RunEnvelopeOnly(CompressorState& s, float* samples, std::int32_t count, const Curve& c, Detector& d) {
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

#if defined(__SSE2__)
// Two samples at a time, one per lane of a pair of doubles, for the passes
// whose samples do not depend on each other: in each lane the operations of
// the scalar code in the same order, so each lane has the scalar bits. Tests
// become masks, so both sides are computed and one is kept.
[[gnu::always_inline]] inline __m128d Blend(__m128d mask, __m128d a, __m128d b) {
  return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b));
}

[[gnu::always_inline]] inline __m128d WidenedPair(const float* pair) {
  return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pair))));
}

[[gnu::always_inline]] inline void StoreRoundedPair(float* pair, __m128d y) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(pair), _mm_castps_si128(_mm_cvtpd_ps(y)));
}

// Samples or frames i and i + 1 times their gains, the low and high lane of k.
template <int channels>
[[gnu::always_inline]] inline void ApplyGainPair(float* samples, std::int32_t i, __m128d k) {
  if constexpr (channels == 1) {
    StoreRoundedPair(samples + i, _mm_mul_pd(WidenedPair(samples + i), k));
  } else {
    float* frames = samples + 2 * i;
    StoreRoundedPair(frames, _mm_mul_pd(WidenedPair(frames), _mm_unpacklo_pd(k, k)));
    StoreRoundedPair(frames + 2, _mm_mul_pd(WidenedPair(frames + 2), _mm_unpackhi_pd(k, k)));
  }
}

[[gnu::always_inline]] inline __m128d PowerPair(const float* a, const float* b) {
  const __m128d da = WidenedPair(a), db = WidenedPair(b);
  return _mm_add_pd(_mm_mul_pd(da, da), _mm_mul_pd(db, db));
}
#endif

// The "Hilbert" level of every sample of the block.
template <int channels>
void HilbertLevels(const CompressorState& s, std::int32_t count, double* level) {
  std::int32_t i = 0;
#if defined(__SSE2__)
  for (; i + 1 < count; i += 2) {
    __m128d power = PowerPair(s.phaseBufferA + i, s.phaseBufferB + i);
    if constexpr (channels == 2) {
      // max returns its second operand unless the first is larger, as the scalar test does.
      power = _mm_max_pd(power, PowerPair(s.phaseBufferA + kRightPhaseOffset + i, s.phaseBufferB + kRightPhaseOffset + i));
    }
    _mm_storeu_pd(level + i, _mm_mul_pd(_mm_sqrt_pd(power), _mm_set1_pd(kSampleScale)));
  }
#endif
  for (; i < count; ++i) level[i] = HilbertLevel<channels>(s, i);
}

// Exponent and factor of every sample's gain, from the held level and the
// crest term; written over them in place.
void GainPartsOfBlock(const Curve& c, std::int32_t count, double* heldToExponent, double* smoothingToFactor) {
  std::int32_t i = 0;
#if defined(__SSE2__)
  const __m128d kneeStartRatio = _mm_set1_pd(c.kneeStartRatio), kneeWidth = _mm_set1_pd(c.kneeWidth);
  const __m128d kneeCoefA = _mm_set1_pd(c.kneeCoefA), kneeCoefB = _mm_set1_pd(c.kneeCoefB);
  const __m128d kneeCoefC = _mm_set1_pd(c.kneeCoefC), slope = _mm_set1_pd(c.slope);
  const __m128d margin = _mm_set1_pd(kKneeStartMargin), log2e = _mm_set1_pd(kLog2e);
  const __m128d makeup = _mm_set1_pd(c.makeupGain), signBit = _mm_set1_pd(-0.0);
  for (; i + 1 < count; i += 2) {
    const __m128d held = _mm_loadu_pd(heldToExponent + i), smoothing = _mm_loadu_pd(smoothingToFactor + i);
    const __m128d r = _mm_mul_pd(kneeStartRatio, held);
    const __m128d w = FastLnPair(_mm_cvtpd_ps(r));
    const __m128d quadratic = _mm_add_pd(_mm_mul_pd(w, _mm_add_pd(_mm_mul_pd(w, kneeCoefA), kneeCoefB)), kneeCoefC);
    const __m128d curve = Blend(_mm_cmplt_pd(w, kneeWidth), quadratic, _mm_mul_pd(w, slope));
    const __m128d above = _mm_cmpgt_pd(held, margin);
    _mm_storeu_pd(heldToExponent + i, Blend(above, _mm_mul_pd(_mm_sub_pd(curve, smoothing), log2e),
                                            _mm_mul_pd(_mm_xor_pd(smoothing, signBit), log2e)));
    _mm_storeu_pd(smoothingToFactor + i, Blend(above, _mm_div_pd(makeup, r), makeup));
  }
#endif
  for (; i < count; ++i) {
    const GainParts parts = GainPartsOf(heldToExponent[i], smoothingToFactor[i], c);
    heldToExponent[i] = parts.exponent;
    smoothingToFactor[i] = parts.factor;
  }
}

template <int channels>
void ApplyGains(float* samples, std::int32_t count, const double* exponent, const double* factor) {
  std::int32_t i = 0;
#if defined(__SSE2__)
  for (; i + 1 < count; i += 2) {
    const __m128d k = _mm_mul_pd(_mm_loadu_pd(factor + i), FastExp2Pair(_mm_loadu_pd(exponent + i)));
    ApplyGainPair<channels>(samples, i, k);
  }
#endif
  for (; i < count; ++i) ApplyGain<channels>(samples, i, factor[i] * static_cast<double>(FastExp2(exponent[i])));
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
void RunCompressor(CompressorState& s, float* samples, std::int32_t count, const Curve& c, Detector& d) {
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
  GainPartsOfBlock(c, count, held, smoothing);
  ApplyGains<channels>(samples, count, held, smoothing);
}

template <int channels, bool hilbert>
void RunDetector(CompressorState& s, float* samples, std::int32_t count) {
  const Curve c = CurveOf(s);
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

// The stereo de-esser and transformers in one loop, their chains overlapping.
void HighPassedHilbertStereo(CompressorState& s, const StereoPhaseOutputs& out, std::int32_t count) {
  StereoHighPass hp = {s.hpfGainIn, s.hpfGainPrevIn, s.hpfFeedback,
                       {s.hpfPrevInLeft, s.hpfPrevInRight}, {s.hpfPrevOutLeft, s.hpfPrevOutRight}};
  RunHilbertStereoPairHighPassed(s.hilbertLeft, s.hilbertRight, out, s.sideBuffer, count, hp);
  s.hpfPrevInLeft = hp.prevIn[0];
  s.hpfPrevInRight = hp.prevIn[1];
  s.hpfPrevOutLeft = hp.prevOut[0];
  s.hpfPrevOutRight = hp.prevOut[1];
}

// The "Peak" follower reads the host buffer itself, so without the de-esser
// (whose states advance on the copy) the copy is read only when it is the
// output.
bool DetectorCopyIsUsed(const CompressorState& s) {
  return s.followerType || s.deEssEnabled || s.bypassMode == kBypassEnvelope;
}

template <int channels>
void PrepareDetectorCopy(CompressorState& s, const float* samples, std::int32_t count) {
  if (!DetectorCopyIsUsed(s)) return;
  for (std::int32_t j = 0; j < channels * count; ++j) s.sideBuffer[j] = DetectorInput(samples[j]);
  if constexpr (channels == 2) {
    if (s.deEssEnabled && s.followerType) {
      HighPassedHilbertStereo(s, {s.phaseBufferA, s.phaseBufferB, s.phaseBufferA + kRightPhaseOffset,
                                  s.phaseBufferB + kRightPhaseOffset}, count);
      return;
    }
  }
  if (s.deEssEnabled) {
    if constexpr (channels == 1) {
      RunDeEsserMono(s, count);
    } else {
      RunDeEsserStereo(s, count);
    }
  }
  if (s.followerType) {
    if constexpr (channels == 1) {
      RunHilbertMono(s.hilbertLeft, s.phaseBufferA, s.phaseBufferB, s.sideBuffer, count);
    } else {
      const StereoPhaseOutputs out = {s.phaseBufferA, s.phaseBufferB, s.phaseBufferA + kRightPhaseOffset,
                                      s.phaseBufferB + kRightPhaseOffset};
      RunHilbertStereoPair(s.hilbertLeft, s.hilbertRight, out, s.sideBuffer, count);
    }
  }
}

// Silence after sound decays the filter states, crest and envelope into
// subnormal numbers, on which the arithmetic is many times slower. For the
// length of a processed block subnormal results are flushed to zero and
// subnormal operands read as zero; the caller's mode, flags included, comes
// back exactly. The same holds for every sample wherever blocks are cut.
class FlushedDenormals {
 public:
#if defined(__SSE2__)
  FlushedDenormals() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | kFlushToZero | kDenormalsAreZero); }
  ~FlushedDenormals() { _mm_setcsr(saved_); }

 private:
  static constexpr unsigned kFlushToZero = 0x8000;
  static constexpr unsigned kDenormalsAreZero = 0x0040;
  unsigned saved_;
#endif
};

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
