#include "render/loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace klarvex::render {

namespace {
constexpr float kFromHostScale = 1.0f / 32768.0f;  // a power of two: exact
constexpr int kMode = EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK;

ebur128_state* State(void* state) { return static_cast<ebur128_state*>(state); }

double ToDecibels(double level) {
  return level > 0 ? 20 * std::log10(level) : -std::numeric_limits<double>::infinity();
}
}  // namespace

LoudnessMeter::LoudnessMeter(int sampleRate, int channels)
    : state_(ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(sampleRate), kMode)),
      channels_(channels) {}

LoudnessMeter::~LoudnessMeter() {
  ebur128_state* state = State(state_);
  if (state) ebur128_destroy(&state);
}

void LoudnessMeter::Add(const float* samples, std::int64_t frames) {
  if (!state_) return;
  const size_t values = static_cast<size_t>(frames * channels_);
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
  double peak = 0;
  for (int channel = 0; channel < channels_; ++channel)
    if (ebur128_true_peak(State(state_), static_cast<unsigned>(channel), &value) == EBUR128_SUCCESS)
      peak = std::max(peak, value);
  result.truePeakDbtp = ToDecibels(peak);
  return result;
}

}  // namespace klarvex::render
