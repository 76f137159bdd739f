// The true peak measured stretch by stretch, each primed with the frames
// before it, is the peak of one meter over the whole signal, to the bit: at
// the rates where the meter oversamples four times, twice and not at all, for
// stretches of any length, down to single frames and histories shorter than
// the filter's memory at the start.
#include "render/loudness.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace klarvex::render {
namespace {

// Tones near a quarter of the rate, whose peaks fall between the samples,
// bursts of noise and a few full-scale clicks; host scale.
std::vector<float> Signal(int rate, int channels, std::int64_t frames) {
  std::mt19937 random(static_cast<unsigned>(rate + channels));
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  std::vector<float> samples(static_cast<size_t>(frames * channels));
  for (std::int64_t f = 0; f < frames; ++f)
    for (int c = 0; c < channels; ++c) {
      const double t = static_cast<double>(f) / rate;
      double value = 0.6 * std::sin(2 * M_PI * (rate * 0.249 + 30 * c) * t + c);
      if ((f / 997) % 5 == 2) value += 0.4 * noise(random);
      if (f % 7919 == 1000 + c) value = c ? -1.0 : 1.0;
      samples[static_cast<size_t>(f * channels + c)] = static_cast<float>(value * 32768.0);
    }
  return samples;
}

// One meter over the whole signal, given it in the same stretches: the peak
// of each stretch (libebur128 keeps that of the last block apart) and of all.
struct WholeMeter {
  WholeMeter(int rate, int channels)
      : channels(channels),
        state(ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(rate), EBUR128_MODE_TRUE_PEAK)) {}
  ~WholeMeter() { ebur128_destroy(&state); }
  double Add(const float* samples, std::int64_t frames) {
    std::vector<float> scaled(static_cast<size_t>(frames * channels));
    for (size_t i = 0; i < scaled.size(); ++i) scaled[i] = samples[i] / 32768.0f;
    ebur128_add_frames_float(state, scaled.data(), static_cast<size_t>(frames));
    return Largest(ebur128_prev_true_peak);
  }
  double Largest(int (*peakOf)(ebur128_state*, unsigned, double*)) {
    double peak = 0, value = 0;
    for (int c = 0; c < channels; ++c)
      if (peakOf(state, static_cast<unsigned>(c), &value) == EBUR128_SUCCESS) peak = std::max(peak, value);
    return peak;
  }
  int channels;
  ebur128_state* state;
};

TEST(TruePeak, StretchesDealtToSeveralMetersGiveTheWholeSignalsPeaks) {
  for (const int rate : {44100, 96000, 192000}) {
    for (const int channels : {1, 2}) {
      const std::int64_t frames = rate / 2;
      const std::vector<float> signal = Signal(rate, channels, frames);
      // Stretch lengths in turn: single frames, shorter and longer than the history.
      const std::int64_t lengths[] = {1, 5, 63, 64, 65, 1000, 16384, 7};
      for (const int meters : {1, 3}) {
        WholeMeter whole(rate, channels);
        std::vector<std::unique_ptr<TruePeakMeter>> peaks;
        for (int i = 0; i < meters; ++i) peaks.push_back(std::make_unique<TruePeakMeter>(rate, channels));
        std::int64_t at = 0, differing = 0;
        for (int n = 0; at < frames; ++n) {
          const std::int64_t length = std::min(lengths[n % 8], frames - at);
          const std::int64_t before = std::min(at, TruePeakMeter::kHistoryFrames);
          const double stretch = peaks[static_cast<size_t>(n % meters)]->Measure(
              signal.data() + (at - before) * channels, before, signal.data() + at * channels, length);
          differing += stretch != whole.Add(signal.data() + at * channels, length);
          at += length;
        }
        double largest = 0;
        for (const auto& meter : peaks) largest = std::max(largest, meter->peak());
        const std::string what = std::to_string(rate) + " Hz, " + std::to_string(channels) + " channels, " +
                                 std::to_string(meters) + " meters";
        EXPECT_EQ(differing, 0) << what << ": stretches whose peak differs";
        EXPECT_EQ(largest, whole.Largest(ebur128_true_peak)) << what;
        EXPECT_GT(largest, 0.6) << what;
      }
    }
  }
}

}  // namespace
}  // namespace klarvex::render
