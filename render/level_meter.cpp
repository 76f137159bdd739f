#include "render/level_meter.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace klarvex::render {

namespace {

constexpr double kFullScale = 32768.0;
constexpr double kSilentDb = -80.0;  // windows quieter than this have no meaningful gain

void Merge(LevelPoint& into, const LevelPoint& from) {
  into.inputSquares += from.inputSquares;
  into.outputSquares += from.outputSquares;
  into.keySquares += from.keySquares;
  into.inputPeak = std::max(into.inputPeak, from.inputPeak);
  into.outputPeak = std::max(into.outputPeak, from.outputPeak);
  into.values += from.values;
}

double Rms(double squares, std::int64_t values) {
  return values ? std::sqrt(squares / static_cast<double>(values)) / kFullScale : 0;
}

}  // namespace

double ToDb(double level) { return level > 0 ? 20 * std::log10(level) : -INFINITY; }

LevelMeter::LevelMeter(int sampleRate, int channels, double referenceGainDb, size_t historyPoints)
    : sampleRate_(sampleRate),
      channels_(channels),
      referenceGainDb_(referenceGainDb),
      historyCapacity_(std::max<size_t>(historyPoints & ~size_t{1}, 2)),
      windowFrames_(std::max(1, sampleRate / 100)),
      historyFrames_(windowFrames_) {
  history_.reserve(historyCapacity_);
}

namespace {

// A NaN or infinite sample has no level: it counts as silence, as the
// machine's detector takes it, so that one bad sample cannot make the whole
// history (and the plot's scale) infinite.
inline float Measurable(float sample) { return std::fabs(sample) <= FLT_MAX ? sample : 0.0f; }

// The sums of one frame's squares, added to the window's and the point's in
// the order of the frames; the peaks of the run, which any order gives alike.
template <int kChannels>
void AddRun(const float* input, const float* output, std::int64_t frames, LevelPoint& window, LevelPoint& point) {
  double windowIn = window.inputSquares, windowOut = window.outputSquares;
  double pointIn = point.inputSquares, pointOut = point.outputSquares;
  float inPeak = 0, outPeak = 0;
  for (std::int64_t f = 0; f < frames; ++f) {
    double inSquares = 0, outSquares = 0;
    for (int c = 0; c < kChannels; ++c) {
      const float in = Measurable(input[f * kChannels + c]);
      const float out = Measurable(output[f * kChannels + c]);
      inSquares += static_cast<double>(in) * in;
      outSquares += static_cast<double>(out) * out;
      inPeak = std::max(inPeak, std::fabs(in));
      outPeak = std::max(outPeak, std::fabs(out));
    }
    windowIn += inSquares;
    pointIn += inSquares;
    windowOut += outSquares;
    pointOut += outSquares;
  }
  const LevelPoint peaks{0, 0, 0, inPeak, outPeak, frames * kChannels};
  window.inputSquares = windowIn;
  window.outputSquares = windowOut;
  point.inputSquares = pointIn;
  point.outputSquares = pointOut;
  for (LevelPoint* into : {&window, &point}) {
    into->inputPeak = std::max(into->inputPeak, peaks.inputPeak);
    into->outputPeak = std::max(into->outputPeak, peaks.outputPeak);
    into->values += peaks.values;
  }
}

// The largest magnitude of count samples and peak: in any order alike, so
// eight at a time (the compiler keeps std::max's order for NaNs, and so the
// loop, scalar).
float PeakOf(const float* samples, std::int64_t count, float peak) {
  std::int64_t i = 0;
#if defined(__SSE2__)
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)), largest = _mm_set1_ps(FLT_MAX);
  auto measurable = [&](const float* four) {  // as Measurable: NaN and infinity count as 0
    const __m128 size = _mm_and_ps(_mm_loadu_ps(four), magnitude);
    return _mm_and_ps(size, _mm_cmple_ps(size, largest));
  };
  __m128 low = _mm_set1_ps(peak), high = low;
  for (; i + 8 <= count; i += 8) {
    low = _mm_max_ps(low, measurable(samples + i));
    high = _mm_max_ps(high, measurable(samples + i + 4));
  }
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, _mm_max_ps(low, high));
  peak = std::max({lanes[0], lanes[1], lanes[2], lanes[3]});
#endif
  for (; i < count; ++i) peak = std::max(peak, std::fabs(Measurable(samples[i])));
  return peak;
}

}  // namespace

// Frame by frame, in runs that end where a window or a history point does.
void LevelMeter::Add(const float* input, const float* output, std::int64_t frames, const float* key) {
  keyed_ = keyed_ || key;
  for (std::int64_t f = 0; f < frames;) {
    if (peaksOnly_) {
      const std::int64_t values = (frames - f) * channels_;
      total_.inputPeak = PeakOf(input + f * channels_, values, total_.inputPeak);
      total_.outputPeak = PeakOf(output + f * channels_, values, total_.outputPeak);
      break;
    }
    const std::int64_t run = std::min({frames - f, windowFrames_ - inWindow_, historyFrames_ - inHistoryPoint_});
    const float* in = input + f * channels_;
    const float* out = output + f * channels_;
    if (channels_ == 2) AddRun<2>(in, out, run, window_, point_);
    else AddRun<1>(in, out, run, window_, point_);
    if (key) {
      // The key's level, for the plot: the point's alone.
      double squares = 0;
      for (std::int64_t i = f * channels_; i < (f + run) * channels_; ++i) {
        const float sample = Measurable(key[i]);
        squares += static_cast<double>(sample) * sample;
      }
      point_.keySquares += squares;
    }
    f += run;
    if ((inWindow_ += run) == windowFrames_) CloseWindow();
    if ((inHistoryPoint_ += run) == historyFrames_) CloseHistoryPoint();
  }
  frames_ += frames;
}

void LevelMeter::AddWritten(const float* written, std::int64_t frames) {
  written_ = true;
  double squares = writtenSquares_;
  float peak = writtenPeak_;
  for (std::int64_t f = 0; f < frames; ++f) {
    double frameSquares = 0;
    for (int c = 0; c < channels_; ++c) {
      const float sample = Measurable(written[f * channels_ + c]);
      frameSquares += static_cast<double>(sample) * sample;
      peak = std::max(peak, std::fabs(sample));
    }
    squares += frameSquares;
  }
  writtenSquares_ = squares;
  writtenPeak_ = peak;
}

void LevelMeter::Finish() {
  if (inWindow_) CloseWindow();
  if (inHistoryPoint_) CloseHistoryPoint();
}

double LevelMeter::ReductionDb(const LevelPoint& point) const {
  if (ToDb(Rms(point.inputSquares, point.values)) < kSilentDb) return NAN;
  // Output over input, as power sums over the same samples.
  const double ratio = std::max(point.outputSquares, 1e-300) / point.inputSquares;
  return referenceGainDb_ - 10 * std::log10(ratio);
}

void LevelMeter::CloseWindow() {
  Merge(total_, window_);
  const double reduction = ReductionDb(window_);
  if (!std::isnan(reduction)) {
    largestReduction_ = std::max(largestReduction_, reduction);
    reductionSum_ += reduction;
    ++reductionWindows_;
    peaksOnly_ = largestReduction_ >= enoughDb_;
  }
  window_ = {};
  inWindow_ = 0;
}

// A full history keeps its span by pairing neighbours into points of twice the length.
void LevelMeter::CloseHistoryPoint() {
  history_.push_back(point_);
  point_ = {};
  inHistoryPoint_ = 0;
  if (history_.size() < historyCapacity_) return;
  for (size_t i = 0; i < history_.size() / 2; ++i) {
    history_[i] = history_[2 * i];
    Merge(history_[i], history_[2 * i + 1]);
  }
  history_.resize(history_.size() / 2);
  historyFrames_ *= 2;
}

double LevelMeter::inputPeak() const { return total_.inputPeak / kFullScale; }
double LevelMeter::outputPeak() const { return (written_ ? writtenPeak_ : total_.outputPeak) / kFullScale; }
double LevelMeter::machineOutputPeak() const { return total_.outputPeak / kFullScale; }
double LevelMeter::inputRms() const { return Rms(total_.inputSquares, total_.values); }
double LevelMeter::outputRms() const { return Rms(written_ ? writtenSquares_ : total_.outputSquares, total_.values); }

}  // namespace klarvex::render
