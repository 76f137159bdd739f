#include "meters/true_peak.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "numeric/lanes.h"
#include "meters/interpolated_peak.h"

namespace klarvex::meters {

namespace {

constexpr double kFromHostScale = 1.0 / 32768.0;  // a power of two: exact

// Sample intervals passed over or interpolated together: short enough that
// a loud moment spoils little of the skipping, long enough that the filters'
// overlap between chunks costs little.
constexpr std::int64_t kChunk = 64;

// The rounding of a sum can make its magnitude exceed the exact sum of
// |coefficient| * |sample| by a few units in the last place: the bounds
// leave room for it.
constexpr double kBoundMargin = 1 + 1e-9;

double Kaiser(double u, double halfSpan, double beta) {
  const double r = u / halfSpan;
  return std::cyl_bessel_i(0.0, beta * std::sqrt(std::max(0.0, 1 - r * r))) / std::cyl_bessel_i(0.0, beta);
}

double Sinc(double u) { return u == 0 ? 1 : std::sin(M_PI * u) / (M_PI * u); }

// The windowed sinc that interpolates `at` (in samples from the window's
// first), its gain at 0 Hz exactly one.
std::vector<double> FractionalDelay(int taps, double at, double beta) {
  std::vector<double> c(static_cast<size_t>(taps));
  double sum = 0;
  for (int k = 0; k < taps; ++k) sum += c[static_cast<size_t>(k)] = Sinc(at - k) * Kaiser(at - k, taps / 2.0, beta);
  for (double& value : c) value /= sum;
  return c;
}

double AbsoluteSum(const std::vector<double>& c) {
  double sum = 0;
  for (const double value : c) sum += std::fabs(value);
  return sum;
}

// Phases one after the other into the kernels' layout, with the largest
// absolute sum of one phase (at least 1: the samples pass as they are).
std::vector<double> Spread(const std::vector<std::vector<double>>& phases, int lanes, double* gain) {
  const size_t taps = phases[0].size(), count = phases.size();
  std::vector<double> spread(taps * count * static_cast<size_t>(lanes));
  *gain = 1;
  for (size_t p = 0; p < count; ++p) {
    *gain = std::max(*gain, AbsoluteSum(phases[p]));
    for (size_t k = 0; k < taps; ++k)
      for (int l = 0; l < lanes; ++l) spread[(k * count + p) * static_cast<size_t>(lanes) + static_cast<size_t>(l)] = phases[p][k];
  }
  *gain *= kBoundMargin;
  return spread;
}

// The kernel for `phases` fine phases.
double LargestFine(int phases, const double* grid, std::int64_t windows, SpreadPhases c, double largest) {
  switch (phases) {
    case 1: return LargestInterpolated<lanes::Pair, 1>(grid, windows, c, largest);
    case 2: return LargestInterpolated<lanes::Pair, 2>(grid, windows, c, largest);
    default: return LargestInterpolated<lanes::Pair, 3>(grid, windows, c, largest);
  }
}

double LargestMagnitude(const double* x, std::int64_t count, double largest) {
  return meters::LargestMagnitude<lanes::Pair>(x, count, largest);
}

}  // namespace

double TruePeakDbtp(double peak) { return peak > 0 ? 20 * std::log10(peak) : -std::numeric_limits<double>::infinity(); }

TruePeakMeter::TruePeakMeter(int sampleRate, int channels, TruePeakDesign design)
    : channels_(sampleRate > 0 ? channels : 0),
      taps_(design.taps),
      fineTaps_(design.fineTaps),
      finePhases_(std::clamp(design.factor / 2 - 1, 1, 3)),
      before_(taps_ + fineTaps_ / 2 - 1),
      delay_(taps_ / 2 + fineTaps_ / 4) {
  halfway_ = Spread({FractionalDelay(taps_, taps_ / 2 - 0.5, design.beta)}, kSpread, &halfwayGain_);
  std::vector<std::vector<double>> fine;
  for (int p = 1; p <= finePhases_; ++p)
    fine.push_back(FractionalDelay(fineTaps_, fineTaps_ / 2 - 1 + static_cast<double>(p) / (finePhases_ + 1), design.beta));
  fine_ = Spread(fine, kSpread, &fineGain_);
}

// The stretch's channel after before_ frames: the history's last ones,
// zeros where the signal had not begun.
void TruePeakMeter::Deinterleave(int channel, const float* history, std::int64_t historyFrames,
                                 const float* samples, std::int64_t frames) {
  const std::int64_t atEnd = frames > 0 ? 0 : taps_ + fineTaps_ / 2;
  channel_.assign(static_cast<size_t>(before_ + frames + atEnd), 0.0);
  const std::int64_t kept = std::min(historyFrames, before_);
  for (std::int64_t f = 0; f < kept; ++f)
    channel_[static_cast<size_t>(before_ - kept + f)] =
        history[(historyFrames - kept + f) * channels_ + channel] * kFromHostScale;
  for (std::int64_t f = 0; f < frames; ++f)
    channel_[static_cast<size_t>(before_ + f)] = samples[f * channels_ + channel] * kFromHostScale;
}

// A stretch owns the points of the sample intervals delay_ frames behind its
// own (the intervals from sample i to i + 1 for i = its first frame -
// delay_, and on): the furthest their filters reach is its last frame. The
// end owns the rest, up to where the ringing stops.
void TruePeakMeter::MeasureIntervals(std::int64_t intervals) {
  for (std::int64_t first = 0; first < intervals; first += kChunk)
    MeasureChunk(before_ - delay_ + first, std::min(kChunk, intervals - first));
}

// The intervals from sample `first` of channel_ on. The doubled grid z has
// the samples at even places and the halfway points at odd ones; the chunk's
// part of it, grid_, starts at z = 2 * first - fineTaps_ / 2 + 1 (a halfway
// point) and reaches as far as the fine filters of its 2 * count grid steps
// do.
void TruePeakMeter::MeasureChunk(std::int64_t first, std::int64_t count) {
  const std::int64_t reach = fineTaps_ / 4;  // the fine filters' reach, in samples on each side
  const double* x = channel_.data();
  const std::int64_t spanStart = first - reach - taps_ / 2 + 1, span = count + 2 * reach + taps_ - 1;
  if (!(LargestMagnitude(x + spanStart, span, 0) * halfwayGain_ * fineGain_ > peak_)) return;

  const std::int64_t halfways = count + 2 * reach;
  halfwayPoints_.resize(static_cast<size_t>(halfways));
  Interpolate<lanes::Pair>(x + spanStart, halfways, {halfway_.data(), taps_, kSpread}, halfwayPoints_.data());
  const std::int64_t points = 2 * count + fineTaps_ - 1;
  grid_.resize(static_cast<size_t>(points));
  for (std::int64_t t = 0; t < points; ++t)
    grid_[static_cast<size_t>(t)] = t % 2 == 0 ? halfwayPoints_[static_cast<size_t>(t / 2)]
                                               : x[first - reach + (t + 1) / 2];
  const std::int64_t own = fineTaps_ / 2 - 1;  // grid_'s place of the chunk's first sample
  peak_ = LargestMagnitude(grid_.data() + own, 2 * count, peak_);
  if (!(LargestMagnitude(grid_.data(), points, 0) * fineGain_ > peak_)) return;
  peak_ = LargestFine(finePhases_, grid_.data(), 2 * count, {fine_.data(), fineTaps_, kSpread}, peak_);
}

void TruePeakMeter::Measure(const float* history, std::int64_t historyFrames, const float* samples,
                            std::int64_t frames) {
  const std::int64_t intervals = frames > 0 ? frames : taps_ + fineTaps_ / 2;
  for (int channel = 0; channel < channels_; ++channel) {
    Deinterleave(channel, history, historyFrames, samples, frames);
    MeasureIntervals(intervals);
  }
}

}  // namespace klarvex::meters
