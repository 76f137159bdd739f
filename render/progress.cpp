/*
 * Draws one bar on standard error from frame counts that several threads may add. The count is
 * atomic; the time of the next drawing and whether a bar is on the screen are guarded by drawing_.
 * Add redraws at most every 100 ms, while Print and Finish blank the bar out.
 */
#include "render/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace klarvex::render {

namespace {
constexpr double kLongSeconds = 20;  // shorter renders finish before a bar helps
constexpr int kWidth = 40;
}  // namespace

bool Progress::CanShow(bool allowed) { return allowed && isatty(2); }

// At 44100 Hz a bar needs more than 882000 frames.
Progress::Progress(bool allowed, std::int64_t totalFrames, int sampleRate)
    : shown_(CanShow(allowed) && totalFrames > 0 && totalFrames > kLongSeconds * sampleRate),
      total_(totalFrames),
      next_(std::chrono::steady_clock::now()) {}

void Progress::Add(std::int64_t frames) {
  if (!shown_) return;
  // fetch_add returns the count before the addition. Frames count even when this call draws
  // nothing.
  const std::int64_t done = done_.fetch_add(frames) + frames;
  // Whoever finds the bar being drawn leaves it to them.
  std::unique_lock<std::mutex> lock(drawing_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  const auto now = std::chrono::steady_clock::now();
  if (now < next_) return;
  next_ = now + std::chrono::milliseconds(100);
  const double fraction = std::min(1.0, static_cast<double>(done) / static_cast<double>(total_));
  const int filled = static_cast<int>(fraction * kWidth);
  char bar[kWidth + 1];
  for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
  bar[kWidth] = '\0';
  std::fprintf(stderr, "\rrendering [%s] %3.0f%%", bar, fraction * 100);
  std::fflush(stderr);
  drawn_ = true;
}

void Progress::Print(std::FILE* to, const std::string& line) {
  std::lock_guard<std::mutex> lock(drawing_);
  if (drawn_) {
    // The bar's line is at most 57 characters, so 60 blanks cover it.
    std::fprintf(stderr, "\r%*s\r", kWidth + 20, "");
    std::fflush(stderr);
    drawn_ = false;
    // Lets the next Add redraw at once.
    next_ = std::chrono::steady_clock::now();
  }
  std::fprintf(to, "%s\n", line.c_str());
  std::fflush(to);
}

void Progress::Finish() {
  if (!shown_) return;
  std::lock_guard<std::mutex> lock(drawing_);
  if (drawn_) std::fprintf(stderr, "\r%*s\r", kWidth + 20, "");
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace klarvex::render
