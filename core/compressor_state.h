// The compressor's working state: decoded parameters, detector and filter
// states that carry across samples and blocks, the work buffers of one block
// and the machine's own parameter block. Plain data; the operations in core/
// read and write it directly, and hand the filters the parts they work on.
#pragma once

#include <atomic>
#include <cstdint>

#include "boundary/host_interface.h"
#include "boundary/parameter_block.h"
#include "filters/de_esser.h"
#include "filters/hilbert.h"

// Where the crest rise coefficient lives (see RiseCoef): one for the process
// in the Windows module, one per machine in the native library.
#if defined(_WIN32)
#define KLARVEX_PROCESS_WIDE_RISE_COEF 1
#else
#define KLARVEX_PROCESS_WIDE_RISE_COEF 0
#endif

// The key input, an extension of the native host contract
// (boundary/key_input.h): the Windows module does not have it.
#if defined(_WIN32)
#define KLARVEX_KEY_INPUT 0
#else
#define KLARVEX_KEY_INPUT 1
#endif

namespace klarvex {

inline constexpr std::int32_t kRightPhaseOffset = 512;

struct CompressorState {
  std::int32_t bypassMode;
  std::int32_t deEssEnabled;
  float hpfPrevInLeft;
  float hpfPrevOutLeft;
  float hpfPrevInRight;
  float hpfPrevOutRight;
  float hpfGainIn;
  float hpfGainPrevIn;
  float hpfFeedback;
  std::int32_t followerType;
  double slope;
  double thresholdLevel;
  double kneeStartLevel;
  double kneeStartScale;
  double attackCoef;
  double decayCoef;
  double envelope;
  double releaseLevel;
  double kneeWidth;
  double kneeStartRatio;
  double kneeCoefA;
  double kneeCoefB;
  double kneeCoefC;
  float makeupGain;
  float smoothingAmount;
  float crest;
  HilbertState hilbertLeft;
  HilbertState hilbertRight;
  float phaseBufferA[1024];
  float phaseBufferB[1024];
  ParameterBlock params;
  float sideBuffer[512];
#if !KLARVEX_PROCESS_WIDE_RISE_COEF
  double riseCoef;  // this machine's crest rise coefficient (see RiseCoef below)
#endif
};

// The crest rise coefficient: 0 until InitProcessing computes it from the
// sample rate. The Windows module keeps one for the whole process, which its
// hosts rely on: written by every InitProcessing, read by every machine, so
// the rate of the machine initialised last serves them all. Its hosts run one
// rate. The native library serves hosts that run machines at different rates
// in one process: there each machine keeps its own, after the state above, so
// the Windows layout stays as it is.
#if KLARVEX_PROCESS_WIDE_RISE_COEF
// A lock-free atomic double is one aligned 64-bit load or store on both
// targets (movsd with SSE2), so a reader sees the old or the new value, never
// a mixture.
extern constinit std::atomic<double> riseCoef;
static_assert(std::atomic<double>::is_always_lock_free);
inline double RiseCoef(const CompressorState&) { return riseCoef.load(std::memory_order_relaxed); }
inline void SetRiseCoef(CompressorState&, double coef) { riseCoef.store(coef, std::memory_order_relaxed); }
#else
inline double RiseCoef(const CompressorState& state) { return state.riseCoef; }
inline void SetRiseCoef(CompressorState& state, double coef) { state.riseCoef = coef; }
#endif

// The de-esser's coefficients and states in this record, as the filter reads
// and writes them.
inline DeEsserView DeEsserOf(CompressorState& s) {
  return {s.hpfGainIn, s.hpfGainPrevIn, s.hpfFeedback, {&s.hpfPrevInLeft, &s.hpfPrevInRight},
          {&s.hpfPrevOutLeft, &s.hpfPrevOutRight}};
}

// Gives every member except the Hilbert transformers a defined value that keeps
// all later computations finite: the decoding of the given defaults for what
// does not depend on the sample rate, 0 for the rate-dependent coefficients,
// the reset values for the states, no-value markers in params.
void InitialiseCompressorState(CompressorState& state, const ParameterBlock& defaults);

// Resets the detector and de-esser states and recomputes the rise coefficient.
void InitProcessing(CompressorState& state, std::int32_t sampleRate);

// Decodes one tick's values; sampleRate is read only when "De-ess", "Attack" or
// "Decay" carries a value.
void ApplyParameters(CompressorState& state, const ParameterBlock& values, const std::int32_t& sampleRate);

bool ProcessMono(CompressorState& state, float* samples, std::int32_t count, std::int32_t mode);
bool ProcessStereo(CompressorState& state, float* samples, std::int32_t count, std::int32_t mode);

#if KLARVEX_KEY_INPUT
// The same, with the detector listening to key, count samples or frames laid
// out as the block's, instead of to the block itself; the gain applies to
// the block. key may be samples itself: that is ProcessMono or ProcessStereo.
bool ProcessMonoKeyed(CompressorState& state, float* samples, const float* key, std::int32_t count,
                      std::int32_t mode);
bool ProcessStereoKeyed(CompressorState& state, float* samples, const float* key, std::int32_t count,
                        std::int32_t mode);
#endif

}  // namespace klarvex
