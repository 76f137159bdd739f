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
  // Each twiddle from its own angle: no error piled up along a recurrence.
  std::vector<Complex> twiddles(n / 2);
  for (size_t k = 0; k < n / 2; ++k)
    twiddles[k] = std::polar(1.0, 2 * M_PI * static_cast<double>(k) / static_cast<double>(n) * (inverse ? 1 : -1));
  for (size_t length = 2; length <= n; length <<= 1) {
    const size_t stride = n / length;
    for (size_t i = 0; i < n; i += length)
      for (size_t k = 0; k < length / 2; ++k) {
        const Complex u = a[i + k], v = a[i + k + length / 2] * twiddles[k * stride];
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
namespace {
// The peak over samples [first, first + count) of the interpolation.
double BandLimitedPeakOf(const std::vector<double>& samples, int factor, size_t first, size_t count);
}  // namespace

double BandLimitedPeak(const std::vector<double>& samples, int factor) {
  return BandLimitedPeakOf(samples, factor, 0, samples.size());
}

double BandLimitedPeakInSegments(const std::vector<double>& samples, int factor) {
  constexpr size_t kSegment = 8192, kContext = 2048;
  double peak = 0;
  for (size_t at = 0; at < samples.size(); at += kSegment) {
    const size_t from = at > kContext ? at - kContext : 0;
    const size_t to = std::min(samples.size(), at + kSegment + kContext);
    const std::vector<double> part(samples.begin() + static_cast<long>(from), samples.begin() + static_cast<long>(to));
    peak = std::max(peak, BandLimitedPeakOf(part, factor, at - from, std::min(kSegment, samples.size() - at)));
  }
  return peak;
}

namespace {
double BandLimitedPeakOf(const std::vector<double>& samples, int factor, size_t first, size_t count) {
  // A part of a signal brings its context: it needs no silence of its own.
  const bool whole = first == 0 && count == samples.size();
  const size_t n = PowerOfTwoAtLeast(whole ? samples.size() + samples.size() / 2 + 4096 : samples.size());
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
  // The points from the first sample of interest to the last one's
  // interval; for the whole signal, the ringing before and after it too.
  const size_t from = whole ? 0 : (offset + first) * static_cast<size_t>(factor);
  const size_t to = whole ? m : (offset + first + count) * static_cast<size_t>(factor);
  for (size_t i = from; i < to; ++i) peak = std::max(peak, std::fabs(wide[i].real()));
  return peak / static_cast<double>(n);
}
}  // namespace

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
