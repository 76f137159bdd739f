// The true-peak meter against the band-limited peak (an ideal interpolation
// by FFT), on the kinds of signal whose peaks fall between the samples; and
// the meter's own promises: stretches dealt to several meters give the peak
// of one meter over the whole signal, to the bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "meters/true_peak.h"
#include "tests/meters/true_peak_reference.h"

namespace klarvex::meters {
namespace {

double Db(double ratio) { return 20 * std::log10(ratio); }

std::vector<double> Sine(int rate, long frames, double hz, double phase, double level) {
  std::vector<double> x(static_cast<size_t>(frames));
  for (long n = 0; n < frames; ++n) x[static_cast<size_t>(n)] = level * std::sin(2 * M_PI * hz * n / rate + phase);
  return x;
}

// A logarithmic sweep with faded ends.
std::vector<double> Sweep(int rate, long frames, double fromHz, double toHz, double level) {
  std::vector<double> x(static_cast<size_t>(frames));
  const double seconds = static_cast<double>(frames) / rate, k = std::log(toHz / fromHz);
  for (long n = 0; n < frames; ++n) {
    const double t = static_cast<double>(n) / rate;
    const double fade = std::min(1.0, std::min(t, seconds - t) / 0.01);
    x[static_cast<size_t>(n)] = level * fade * std::sin(2 * M_PI * fromHz * seconds / k * (std::exp(t / seconds * k) - 1));
  }
  return x;
}

struct Case {
  std::string name;
  int rate;
  std::vector<double> samples;
  double lowestDb, highestDb;  // the meter's error against the band-limited peak
};

TEST(TruePeak, FollowsTheBandLimitedPeak) {
  std::vector<Case> cases;
  for (const int rate : {44100, 48000}) {
    const std::string at = " at " + std::to_string(rate);
    cases.push_back({"noise below 20 kHz" + at, rate, LowPassedNoise(rate, 1 << 15, 20000, 0.5, 7), -0.2, 0.2});
    cases.push_back({"sweep to 20 kHz" + at, rate, Sweep(rate, rate, 20, 20000, 0.7), -0.2, 0.2});
    cases.push_back({"full-band noise" + at, rate, LowPassedNoise(rate, 1 << 15, rate, 0.5, 8), -0.9, 0.2});
  }
  // A quarter of the rate, sampled 45 degrees off its peaks: every sample
  // 3 dB below the peak.
  cases.push_back({"12 kHz sine at 48000, between its samples", 48000, Sine(48000, 4800, 12000, M_PI / 4, 0.9),
                   -0.2, 0.2});
  cases.push_back({"12 kHz sine at 44100", 44100, Sine(44100, 4410, 12000, 0.3, 0.9), -0.2, 0.2});
  {
    // A loud sample first, then a tone whose samples stay below it but whose
    // peaks between them rise above it: the stretch must not be passed over.
    std::vector<double> x(8192, 0.0);
    x[100] = 0.8;
    const std::vector<double> tone = Sine(48000, 4000, 12000, M_PI / 4, 0.95);
    std::copy(tone.begin(), tone.end(), x.begin() + 3000);
    for (int i = 0; i < 64; ++i) x[3000 + i] *= i / 64.0, x[6999 - i] *= i / 64.0;
    cases.push_back({"tone between its samples after a louder sample", 48000, x, -0.2, 0.2});
  }
  {
    // Its peak in the last frames: the ringing past the end counts.
    std::vector<double> x(4096, 0.0);
    const std::vector<double> tone = Sine(48000, 6, 12000, M_PI / 4, 0.9);
    std::copy(tone.begin(), tone.end(), x.end() - 6);
    cases.push_back({"a burst in the last frames", 48000, x, -0.2, 0.2});
  }
  for (const Case& c : cases) {
    const double reference = BandLimitedPeak(c.samples);
    for (const std::int64_t slot : {std::int64_t{16384}, std::int64_t{1000}}) {
      const double error = Db(MeterPeak({c.samples}, c.rate, {}, slot) / reference);
      EXPECT_GE(error, c.lowestDb) << c.name << ", slots of " << slot;
      EXPECT_LE(error, c.highestDb) << c.name << ", slots of " << slot;
    }
  }
}

TEST(TruePeak, SilenceHasNoPeakAndEveryChannelCounts) {
  EXPECT_EQ(MeterPeak({std::vector<double>(5000, 0.0)}, 44100), 0);
  EXPECT_EQ(MeterPeak({std::vector<double>()}, 44100), 0);
  std::vector<double> loud = Sine(44100, 5000, 1000, 0, 0.5), quiet(5000, 0.0);
  EXPECT_NEAR(MeterPeak({quiet, loud}, 44100), 0.5, 0.01);
  EXPECT_NEAR(MeterPeak({loud, quiet}, 44100), 0.5, 0.01);
}

// Tones near a quarter of the rate, whose peaks fall between the samples,
// bursts of noise and a few full-scale clicks; host scale.
std::vector<float> Signal(int rate, int channels, std::int64_t frames) {
  std::mt19937 random(static_cast<unsigned>(rate + channels));
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  std::vector<float> samples(static_cast<size_t>(frames * channels));
  for (std::int64_t f = 0; f < frames; ++f)
    for (int c = 0; c < channels; ++c) {
      const double t = static_cast<double>(f) / rate;
      // Louder as it goes, so that the stretches of every meter raise its peak.
      double value = (0.3 + 0.3 * static_cast<double>(f) / frames) * std::sin(2 * M_PI * (rate * 0.249 + 30 * c) * t + c);
      if ((f / 997) % 5 == 2) value += 0.4 * noise(random);
      if (f % 7919 == 1000 + c) value = c ? -1.0 : 1.0;
      samples[static_cast<size_t>(f * channels + c)] = static_cast<float>(value * 32768.0);
    }
  return samples;
}

TEST(TruePeak, StretchesDealtToSeveralMetersGiveTheWholeSignalsPeak) {
  for (const int rate : {44100, 96000, 192000}) {
    for (const int channels : {1, 2}) {
      const std::int64_t frames = rate / 2;
      const std::vector<float> signal = Signal(rate, channels, frames);
      TruePeakMeter whole(rate, channels);
      whole.Measure(nullptr, 0, signal.data(), frames);
      whole.Measure(signal.data() + (frames - TruePeakMeter::kHistoryFrames) * channels, TruePeakMeter::kHistoryFrames,
                    nullptr, 0);
      // Stretch lengths in turn: single frames, shorter and longer than the history.
      const std::int64_t lengths[] = {1, 5, 63, 64, 65, 1000, 16384, 7};
      for (const int meters : {1, 3}) {
        std::vector<std::unique_ptr<TruePeakMeter>> peaks;
        for (int i = 0; i < meters; ++i) peaks.push_back(std::make_unique<TruePeakMeter>(rate, channels));
        std::int64_t at = 0;
        int n = 0;
        for (; at < frames; ++n) {
          const std::int64_t length = std::min(lengths[n % 8], frames - at);
          const std::int64_t before = std::min(at, TruePeakMeter::kHistoryFrames);
          peaks[static_cast<size_t>(n % meters)]->Measure(signal.data() + (at - before) * channels, before,
                                                          signal.data() + at * channels, length);
          at += length;
        }
        peaks[static_cast<size_t>(n % meters)]->Measure(
            signal.data() + (frames - TruePeakMeter::kHistoryFrames) * channels, TruePeakMeter::kHistoryFrames,
            nullptr, 0);
        double largest = 0;
        for (const auto& meter : peaks) largest = std::max(largest, meter->peak());
        EXPECT_EQ(largest, whole.peak()) << rate << " Hz, " << channels << " channels, " << meters << " meters";
        EXPECT_GT(largest, 0.6);
      }
    }
  }
}

}  // namespace
}  // namespace klarvex::meters
