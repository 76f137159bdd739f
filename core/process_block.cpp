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
#include <xmmintrin.h>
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
  return {s.attackCoef,     s.decayCoef,  riseCoef.load(std::memory_order_relaxed),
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

// One sample of the compressing setting: crest, release hold, static curve and
// the gain factor k for the sample or frame.
[[gnu::always_inline]] inline double CompressorGain(Detector& d, float p, const Curve& c) {
  d.crest = NextCrest(d.crest, p, d.envelope, c);

  const double x = d.envelope * c.kneeStartScale;
  if (x > d.releaseLevel) d.releaseLevel = x;

  const double smoothing = c.smoothingAmount * static_cast<double>(d.crest);
  if (!(d.releaseLevel > kKneeStartMargin)) {
    d.releaseLevel = 1.0;
    return c.makeupGain * static_cast<double>(FastExp2(-smoothing * kLog2e));
  }

  const double r = c.kneeStartRatio * d.releaseLevel;
  const double w = FastLn(static_cast<float>(r));
  const double curve = w < c.kneeWidth ? w * (w * c.kneeCoefA + c.kneeCoefB) + c.kneeCoefC : w * c.slope;
  const double g = curve - smoothing;
  const double k = (c.makeupGain / r) * static_cast<double>(FastExp2(g * kLog2e));
  d.releaseLevel = (1.0 - d.releaseLevel) * c.decayCoef + d.releaseLevel;
  return k;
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

// The compressing setting with the "Hilbert" follower, in four passes over the block. Each sample's chain
// from level to gain is long (a division, two logarithms, an exponential), but
// only the envelope, crest and release carry from one sample to the next. Run
// as one loop, the long chains of a few samples fill the processor's window
// and the samples wait for each other; split into passes, the two recurrence
// passes are short serial chains and the other two have no chain from sample
// to sample at all. Every value is computed by the same operations as in one
// loop, so the output is the same to the bit.
template <int channels, bool hilbert>
void RunCompressor(CompressorState& s, float* samples, std::int32_t count, const Curve& c, Detector& d) {
  constexpr std::int32_t capacity = channels == 1 ? kMonoCapacity : kStereoCapacity;
  float peak[capacity];
  double envelope[capacity];
  double excess[capacity];  // q, or minus infinity where no quotient is formed
  double held[capacity];    // the release level after the instant hold
  double smoothing[capacity];

  // 1. Envelope (recurrence).
  for (std::int32_t i = 0; i < count; ++i) {
    peak[i] = Peak<channels>(samples, i);
    d.envelope = (Level<channels, hilbert>(s, peak[i], i) - d.envelope) * c.attackCoef + d.envelope;
    envelope[i] = d.envelope;
  }
  // 2. Log excess of the peak over the envelope (independent per sample). An
  // envelope of 0 or less forms no quotient; minus infinity is below any
  // crest, so the crest then decays, as it must.
  for (std::int32_t i = 0; i < count; ++i) {
    const double p = peak[i], e = envelope[i];
    const double q = p >= e ? FastLn(static_cast<float>(p / e)) : 0.0;
    excess[i] = e > 0.0 ? q : -std::numeric_limits<double>::infinity();
  }
  // 3. Crest and release (recurrences).
  for (std::int32_t i = 0; i < count; ++i) {
    const double q = excess[i];
    d.crest = static_cast<float>(q > d.crest ? (q - d.crest) * c.riseCoef + d.crest : (1.0 - c.attackCoef) * d.crest);
    smoothing[i] = c.smoothingAmount * static_cast<double>(d.crest);
    const double x = envelope[i] * c.kneeStartScale;
    if (x > d.releaseLevel) d.releaseLevel = x;
    held[i] = d.releaseLevel;
    d.releaseLevel =
        d.releaseLevel > kKneeStartMargin ? (1.0 - d.releaseLevel) * c.decayCoef + d.releaseLevel : 1.0;
  }
  // 4. Static curve and gain (independent per sample).
  for (std::int32_t i = 0; i < count; ++i) {
    double k;
    if (!(held[i] > kKneeStartMargin)) {
      k = c.makeupGain * static_cast<double>(FastExp2(-smoothing[i] * kLog2e));
    } else {
      const double r = c.kneeStartRatio * held[i];
      const double w = FastLn(static_cast<float>(r));
      const double curve = w < c.kneeWidth ? w * (w * c.kneeCoefA + c.kneeCoefB) + c.kneeCoefC : w * c.slope;
      k = (c.makeupGain / r) * static_cast<double>(FastExp2((curve - smoothing[i]) * kLog2e));
    }
    ApplyGain<channels>(samples, i, k);
  }
}

template <int channels, bool hilbert>
void RunDetector(CompressorState& s, float* samples, std::int32_t count) {
  const Curve c = CurveOf(s);
  Detector d = {s.envelope, s.releaseLevel, s.crest};
  if (s.bypassMode == kBypassOff) {
    if constexpr (hilbert) {
      RunCompressor<channels, hilbert>(s, samples, count, c, d);
    } else {
      // The peak follower's chain is shorter; measured, it runs faster as one loop.
      for (std::int32_t i = 0; i < count; ++i) {
        const float p = Peak<channels>(samples, i);
        d.envelope = (static_cast<double>(p) - d.envelope) * c.attackCoef + d.envelope;
        ApplyGain<channels>(samples, i, CompressorGain(d, p, c));
      }
    }
  } else {
    RunEnvelopeOnly<channels, hilbert>(s, samples, count, c, d);
  }
  s.envelope = d.envelope;
  s.releaseLevel = HeldAtLeastUnity(d.releaseLevel);
  s.crest = d.crest;
}

template <int channels>
void PrepareDetectorCopy(CompressorState& s, const float* samples, std::int32_t count) {
  for (std::int32_t j = 0; j < channels * count; ++j) s.sideBuffer[j] = DetectorInput(samples[j]);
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
