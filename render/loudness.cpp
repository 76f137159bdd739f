/*
 * Wraps libebur128 so that blocks in the host's sample scale yield integrated loudness and
 * loudness range. Blocks go in through Add in signal order, Result reads one meter's figures, and
 * IntegratedOver reads several meters as one programme. Where libebur128 gave no state, Add does
 * nothing and Result keeps its NaN defaults.
 */
#include "render/loudness.h"

#include <ebur128.h>

#include <limits>

namespace klarvex::render {

namespace {
constexpr float kFromHostScale = 1.0f / 32768.0f;  // a power of two: exact
// Result's two queries each fail unless their mode was asked for at init.
constexpr int kLoudnessMode = EBUR128_MODE_I | EBUR128_MODE_LRA;

ebur128_state* State(void* state) { return static_cast<ebur128_state*>(state); }

}  // namespace

LoudnessMeter::LoudnessMeter(int sampleRate, int channels)
    : state_(ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(sampleRate), kLoudnessMode)),
      channels_(channels) {}

LoudnessMeter::~LoudnessMeter() {
  ebur128_state* owned = State(state_);
  if (owned) ebur128_destroy(&owned);
}

// Scaled to full scale 1, as the meter takes it.
void LoudnessMeter::Add(const float* samples, std::int64_t frames) {
  if (!state_) return;
  const size_t values = static_cast<size_t>(frames * channels_);
  // Grows to the largest block seen and never shrinks, so equal blocks allocate once; 480 stereo
  // frames need 960 values.
  if (scaled_.size() < values) scaled_.resize(values);
  for (size_t i = 0; i < values; ++i) scaled_[i] = samples[i] * kFromHostScale;
  ebur128_add_frames_float(State(state_), scaled_.data(), static_cast<size_t>(frames));
}

Loudness LoudnessMeter::Result() const {
  Loudness result;
  if (!state_) return result;
  double value = 0;
  result.integratedLufs = ebur128_loudness_global(State(state_), &value) == EBUR128_SUCCESS
                              ? value
                              : -std::numeric_limits<double>::infinity();
  result.rangeLu = ebur128_loudness_range(State(state_), &value) == EBUR128_SUCCESS ? value : 0;
  return result;
}

// The library gates the blocks of all the states together, so this is not the mean of the single
// results. With no measuring meter it is -inf.
double LoudnessMeter::IntegratedOver(const std::vector<const LoudnessMeter*>& meters) {
  std::vector<ebur128_state*> states;
  for (const LoudnessMeter* meter : meters)
    if (meter && meter->state_) states.push_back(State(meter->state_));
  double value = 0;
  if (states.empty() || ebur128_loudness_global_multiple(states.data(), states.size(), &value) != EBUR128_SUCCESS)
    return -std::numeric_limits<double>::infinity();
  return value;
}

}  // namespace klarvex::render
