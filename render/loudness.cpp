#include "render/loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace klarvex::render {

namespace {
constexpr float kFromHostScale = 1.0f / 32768.0f;  // a power of two: exact
constexpr int kLoudnessMode = EBUR128_MODE_I | EBUR128_MODE_LRA;

ebur128_state* State(void* state) { return static_cast<ebur128_state*>(state); }

void Destroy(void* state) {
  ebur128_state* owned = State(state);
  if (owned) ebur128_destroy(&owned);
}

// Scales a block to full scale 1 and gives it to the meter.
void AddScaled(void* state, std::vector<float>& scaled, int channels, const float* samples, std::int64_t frames) {
  const size_t values = static_cast<size_t>(frames * channels);
  if (scaled.size() < values) scaled.resize(values);
  for (size_t i = 0; i < values; ++i) scaled[i] = samples[i] * kFromHostScale;
  ebur128_add_frames_float(State(state), scaled.data(), static_cast<size_t>(frames));
}
}  // namespace

double TruePeakDbtp(double peak) { return peak > 0 ? 20 * std::log10(peak) : -std::numeric_limits<double>::infinity(); }

LoudnessMeter::LoudnessMeter(int sampleRate, int channels)
    : state_(ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(sampleRate), kLoudnessMode)),
      channels_(channels) {}

LoudnessMeter::~LoudnessMeter() { Destroy(state_); }

void LoudnessMeter::Add(const float* samples, std::int64_t frames) {
  if (state_) AddScaled(state_, scaled_, channels_, samples, frames);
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

TruePeakMeter::TruePeakMeter(int sampleRate, int channels)
    : state_(ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(sampleRate),
                          EBUR128_MODE_TRUE_PEAK)),
      sampleRate_(sampleRate),
      channels_(channels) {}

TruePeakMeter::~TruePeakMeter() { Destroy(state_); }

void TruePeakMeter::Add(const float* samples, std::int64_t frames) {
  AddScaled(state_, scaled_, channels_, samples, frames);
}

// The filter's memory is the last frames it was given: after a full history,
// it holds what a meter over the whole signal holds at the stretch's start.
// A shorter history is all of the signal before the stretch, which the
// filter must take from its start, empty: a state of its own.
// libebur128 keeps the peak of the last block it was given apart from the
// rest, which is the stretch's alone.
double TruePeakMeter::Measure(const float* history, std::int64_t historyFrames, const float* samples,
                              std::int64_t frames) {
  if (!state_ || frames == 0) return 0;
  if (historyFrames < kHistoryFrames && !fresh_) {
    Destroy(state_);
    state_ = ebur128_init(static_cast<unsigned>(channels_), static_cast<unsigned long>(sampleRate_),
                          EBUR128_MODE_TRUE_PEAK);
    if (!state_) return 0;
  }
  fresh_ = false;
  if (historyFrames > 0) Add(history, historyFrames);
  Add(samples, frames);
  double stretch = 0;
  for (int channel = 0; channel < channels_; ++channel) {
    double value = 0;
    if (ebur128_prev_true_peak(State(state_), static_cast<unsigned>(channel), &value) == EBUR128_SUCCESS)
      stretch = std::max(stretch, value);
  }
  peak_ = std::max(peak_, stretch);
  return stretch;
}

}  // namespace klarvex::render
