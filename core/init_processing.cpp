/*
 * Sets up compressor state in two stages: once from defaults without a sample rate, then
 * InitProcessing derives the crest's rise coefficient from the rate and restarts the detector.
 */
#include "core/compressor_state.h"
#include "core/fast_math.h"

namespace klarvex {

#if KLARVEX_PROCESS_WIDE_RISE_COEF
constinit std::atomic<double> riseCoef{0.0};
#endif

namespace {

void ResetDetector(CompressorState& s) {
  s.envelope = 0.0;
  // Unity, not zero, is the resting value: the release decays toward 1.0 and is held at or above
  // it.
  s.releaseLevel = 1.0;
  s.hpfPrevInLeft = 0.0f;
  s.hpfPrevOutLeft = 0.0f;
  s.hpfPrevInRight = 0.0f;
  s.hpfPrevOutRight = 0.0f;
  s.crest = 0.0f;
}

}  // namespace

void InitProcessing(CompressorState& state, std::int32_t sampleRate) {
  // At 48000 Hz this is 4.8 samples, a coefficient of about 0.2; a rate of zero or below gives 1,
  // an instant rise.
  const double riseSamples = static_cast<double>(sampleRate) * 0.001 * 0.1;  // 0.1 ms
  SetRiseCoef(state, TimeConstantCoef(riseSamples));
  ResetDetector(state);
}

void InitialiseCompressorState(CompressorState& state, const ParameterBlock& defaults) {
  // Decode the defaults of everything that does not depend on the sample rate.
  ParameterBlock rateFree = defaults;
  rateFree.deEss = kNoByteValue;
  rateFree.attack = kNoWordValue;
  rateFree.decay = kNoWordValue;
  const std::int32_t unusedSampleRate = 0;
  ApplyParameters(state, rateFree, unusedSampleRate);

  state.deEssEnabled = 0;
  state.hpfGainIn = 0.0f;
  state.hpfGainPrevIn = 0.0f;
  state.hpfFeedback = 0.0f;
  // With zero coefficients the envelope keeps its value whatever the level.
  state.attackCoef = 0.0;
  state.decayCoef = 0.0;
#if !KLARVEX_PROCESS_WIDE_RISE_COEF
  state.riseCoef = 0.0;  // the process-wide one is 0 at load
#endif
  ResetDetector(state);
  state.params = kNoValues;
}

}  // namespace klarvex
