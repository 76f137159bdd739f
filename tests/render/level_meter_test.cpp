// The level meter against the plain frame-by-frame form it was first written
// in: the same bits in every total, window reduction and history point, for
// blocks of any length, mono and stereo, NaN and infinities counted as
// silence.
#include "render/level_meter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace klarvex::render {
namespace {

// The frame-by-frame form: each frame's sums and peaks merged into the
// window and the history point, closing them as they fill.
class FrameByFrame {
 public:
  // A window lasts 10 ms, 80 frames at 8000 Hz, and at least one frame at rates below 100. History
  // points start at that same length and grow later.
  FrameByFrame(int rate, int channels, size_t historyPoints)
      : channels_(channels), windowFrames_(std::max(1, rate / 100)), historyFrames_(windowFrames_),
        capacity_(historyPoints) {}
  void Add(const float* input, const float* output, std::int64_t frames) {
    for (std::int64_t f = 0; f < frames; ++f) {
      LevelPoint sample;
      for (int c = 0; c < channels_; ++c) {
        // A NaN or infinite sample becomes zero before it reaches the sums and peaks, since one
        // such value would spoil each total it was merged into. It still counts in values, so it
        // lowers the mean like real silence.
        const double in = std::isfinite(input[f * channels_ + c]) ? input[f * channels_ + c] : 0.0;
        const double out = std::isfinite(output[f * channels_ + c]) ? output[f * channels_ + c] : 0.0;
        sample.inputSquares += in * in;
        sample.outputSquares += out * out;
        sample.inputPeak = std::max(sample.inputPeak, static_cast<float>(std::fabs(in)));
        sample.outputPeak = std::max(sample.outputPeak, static_cast<float>(std::fabs(out)));
      }
      // Counts samples, not frames: a stereo frame adds 2, which makes the RMS a mean over both
      // channels.
      sample.values = channels_;
      Merge(window_, sample);
      Merge(point_, sample);
      // The window and the history point count their frames apart, because a point comes to span
      // several windows once the history has halved.
      if (++inWindow_ == windowFrames_) CloseWindow();
      if (++inPoint_ == historyFrames_) ClosePoint();
    }
  }
  // Closes whatever is partly filled, so the last frames are kept. A count of zero closes nothing,
  // which avoids an empty trailing point.
  void Finish() {
    if (inWindow_) CloseWindow();
    if (inPoint_) ClosePoint();
  }
  void CloseWindow() {
    windows_.push_back(window_);
    window_ = {};
    inWindow_ = 0;
  }
  void ClosePoint() {
    history_.push_back(point_);
    point_ = {};
    inPoint_ = 0;
    // On reaching capacity, neighbouring points merge in pairs and later points last twice as
    // long. With 16 points and 80-frame windows, the first halving comes at frame 1280 and leaves
    // 8 points of 160 frames. The 24000 frames of the test halve it five times, ending at 2560
    // frames a point.
    if (history_.size() < capacity_) return;
    // Works in place from the front: slot i is never beyond slot 2 * i, so no point is overwritten
    // before it has been read.
    for (size_t i = 0; i < history_.size() / 2; ++i) {
      history_[i] = history_[2 * i];
      Merge(history_[i], history_[2 * i + 1]);
    }
    history_.resize(history_.size() / 2);
    historyFrames_ *= 2;
  }
  // Squares add and peaks take the larger. Floating-point sums depend on their order, so merging
  // in another order could change the last bits that the test compares.
  static void Merge(LevelPoint& into, const LevelPoint& from) {
    into.inputSquares += from.inputSquares;
    into.outputSquares += from.outputSquares;
    into.inputPeak = std::max(into.inputPeak, from.inputPeak);
    into.outputPeak = std::max(into.outputPeak, from.outputPeak);
    into.values += from.values;
  }
  std::vector<LevelPoint> windows_, history_;

 private:
  int channels_;
  std::int64_t windowFrames_, historyFrames_, inWindow_ = 0, inPoint_ = 0;
  size_t capacity_;
  LevelPoint window_, point_;
};

// Compares the sums by their bytes, which tells even 0.0 from -0.0. It goes field by field, so
// padding in the struct cannot matter.
bool Same(const LevelPoint& a, const LevelPoint& b) {
  return std::memcmp(&a.inputSquares, &b.inputSquares, sizeof(double)) == 0 &&
         std::memcmp(&a.outputSquares, &b.outputSquares, sizeof(double)) == 0 && a.inputPeak == b.inputPeak &&
         a.outputPeak == b.outputPeak && a.values == b.values;
}

TEST(LevelMeter, EveryPointAndReductionAsFrameByFrame) {
  // A fixed seed gives the same signal on each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> level(-40000.0f, 40000.0f);
  for (const int channels : {1, 2}) {
    const int rate = 8000;  // 80-frame windows
    std::vector<float> input(static_cast<size_t>(rate * 3 * channels)), output(input.size());
    for (size_t i = 0; i < input.size(); ++i) {
      input[i] = level(random);
      output[i] = input[i] * 0.3f;
    }
    // These indexes count interleaved samples: 100 is frame 100 in mono but the left channel of
    // frame 50 in stereo.
    input[100] = std::numeric_limits<float>::quiet_NaN();
    input[2001] = std::numeric_limits<float>::infinity();
    output[5003] = -std::numeric_limits<float>::infinity();
    std::fill(input.begin() + 9000, input.begin() + 11000, 0.0f);  // silent windows have no reduction
    const size_t historyPoints = 16;  // fills and halves several times
    LevelMeter meter(rate, channels, 2.5, historyPoints);
    FrameByFrame reference(rate, channels, historyPoints);
    const std::int64_t frames = static_cast<std::int64_t>(input.size()) / channels;
    // Lengths just under, at and over the 80-frame window, and one that spans many windows. The
    // first two add up to 80, so a window also closes exactly at a block's end.
    const std::int64_t blocks[] = {1, 79, 80, 81, 256, 3000};
    for (std::int64_t at = 0, n = 0; at < frames; ++n) {
      const std::int64_t count = std::min(blocks[n % 6], frames - at);
      meter.Add(input.data() + at * channels, output.data() + at * channels, count);
      reference.Add(input.data() + at * channels, output.data() + at * channels, count);
      at += count;
    }
    meter.Finish();
    reference.Finish();
    ASSERT_EQ(meter.history().size(), reference.history_.size());
    for (size_t i = 0; i < reference.history_.size(); ++i)
      EXPECT_TRUE(Same(meter.history()[i], reference.history_[i])) << channels << " channels, point " << i;
    // The reductions of the windows, and the totals, from the same sums.
    double largest = 0, sum = 0;
    int counted = 0;
    LevelPoint total;
    for (const LevelPoint& window : reference.windows_) {
      FrameByFrame::Merge(total, window);
      // Applies the meter's own formula to the reference's windows, so the checks below compare
      // the sums and the choice of windows that go into it. NaN marks a window without a
      // reduction, left out of both sum and count.
      const double reduction = meter.ReductionDb(window);
      if (std::isnan(reduction)) continue;
      largest = std::max(largest, reduction);
      sum += reduction;
      ++counted;
    }
    ASSERT_GT(counted, 0);
    // Proves that the zeroed stretch did produce windows without a reduction.
    EXPECT_LT(counted, static_cast<int>(reference.windows_.size()));
    EXPECT_EQ(meter.largestReductionDb(), largest);
    // Exact equality holds only if the meter adds the reductions in the same window order.
    EXPECT_EQ(meter.averageReductionDb(), sum / counted);
    EXPECT_EQ(meter.inputRms(), std::sqrt(total.inputSquares / static_cast<double>(total.values)) / 32768.0);
    EXPECT_EQ(meter.outputPeak(), total.outputPeak / 32768.0);
  }
}

}  // namespace
}  // namespace klarvex::render
