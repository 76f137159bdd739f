#include "tests/meters/true_peak_reference.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>

namespace klarvex::meters {

namespace {

using Complex = std::complex<double>;

// In place, radix 2; the length is a power of two. inverse: unscaled.
void Fft(std::vector<Complex>& a, bool inverse) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t length = 2; length <= n; length <<= 1) {
    const double angle = 2 * M_PI / static_cast<double>(length) * (inverse ? 1 : -1);
    for (size_t i = 0; i < n; i += length)
      for (size_t k = 0; k < length / 2; ++k) {
        // Each twiddle from its own angle: no error piled up along a recurrence.
        const Complex w = std::polar(1.0, angle * static_cast<double>(k));
        const Complex u = a[i + k], v = a[i + k + length / 2] * w;
        a[i + k] = u + v;
        a[i + k + length / 2] = u - v;
      }
  }
}

size_t PowerOfTwoAtLeast(size_t n) {
  size_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

}  // namespace

// The silence around the samples is long (a quarter of the transform at
// least), so that the interpolation's ringing at the ends fades before it
// wraps around.
double BandLimitedPeak(const std::vector<double>& samples, int factor) {
  const size_t n = PowerOfTwoAtLeast(samples.size() + samples.size() / 2 + 4096);
  std::vector<Complex> spectrum(n);
  const size_t offset = (n - samples.size()) / 2;
  for (size_t i = 0; i < samples.size(); ++i) spectrum[offset + i] = samples[i];
  Fft(spectrum, false);
  const size_t m = n * static_cast<size_t>(factor);
  std::vector<Complex> wide(m);
  for (size_t k = 0; k < n / 2; ++k) wide[k] = spectrum[k];
  for (size_t k = 1; k < n / 2; ++k) wide[m - k] = spectrum[n - k];
  // The bin at half the rate is shared between the two sides of the spectrum.
  wide[n / 2] = spectrum[n / 2] * 0.5;
  wide[m - n / 2] = spectrum[n / 2] * 0.5;
  Fft(wide, true);
  double peak = 0;
  for (const Complex& value : wide) peak = std::max(peak, std::fabs(value.real()));
  return peak / static_cast<double>(n);
}

std::vector<double> LowPassedNoise(int sampleRate, long frames, double cutoffHz, double level, unsigned seed) {
  const size_t n = PowerOfTwoAtLeast(static_cast<size_t>(frames));
  std::mt19937 random(seed);
  std::normal_distribution<double> gauss;
  std::vector<Complex> spectrum(n);
  for (Complex& value : spectrum) value = gauss(random);
  Fft(spectrum, false);
  const auto kept = static_cast<size_t>(cutoffHz / sampleRate * static_cast<double>(n));
  for (size_t k = kept + 1; k + kept < n; ++k) spectrum[k] = 0;
  Fft(spectrum, true);
  std::vector<double> noise(static_cast<size_t>(frames));
  double largest = 0;
  for (size_t i = 0; i < noise.size(); ++i) largest = std::max(largest, std::fabs(noise[i] = spectrum[i].real()));
  for (double& value : noise) value *= level / largest;
  return noise;
}

double MeterPeak(const std::vector<std::vector<double>>& channels, int sampleRate, TruePeakDesign design,
                 std::int64_t slotFrames) {
  const int count = static_cast<int>(channels.size());
  const auto frames = static_cast<std::int64_t>(channels[0].size());
  std::vector<float> interleaved(static_cast<size_t>(frames * count));
  for (std::int64_t f = 0; f < frames; ++f)
    for (int c = 0; c < count; ++c)
      interleaved[static_cast<size_t>(f * count + c)] =
          static_cast<float>(channels[static_cast<size_t>(c)][static_cast<size_t>(f)] * 32768.0);
  TruePeakMeter meter(sampleRate, count, design);
  for (std::int64_t at = 0;; at += slotFrames) {
    const std::int64_t before = std::min(at, TruePeakMeter::kHistoryFrames);
    const std::int64_t length = std::max<std::int64_t>(0, std::min(slotFrames, frames - at));
    meter.Measure(interleaved.data() + (std::min(at, frames) - before) * count, before,
                  interleaved.data() + std::min(at, frames) * count, length);
    if (length == 0) break;
  }
  return meter.peak();
}

}  // namespace klarvex::meters
