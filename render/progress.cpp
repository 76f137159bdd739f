#include "render/progress.h"

#include <unistd.h>

#include <cstdio>

namespace klarvex::render {

namespace {
constexpr double kLongSeconds = 20;  // shorter renders finish before a bar helps
constexpr int kWidth = 40;
}  // namespace

Progress::Progress(bool allowed, std::int64_t totalFrames, int sampleRate)
    : shown_(allowed && totalFrames > 0 && totalFrames > kLongSeconds * sampleRate && isatty(2)),
      total_(totalFrames),
      next_(std::chrono::steady_clock::now()) {}

void Progress::Update(std::int64_t doneFrames) {
  if (!shown_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now < next_) return;
  next_ = now + std::chrono::milliseconds(100);
  const double fraction = static_cast<double>(doneFrames) / static_cast<double>(total_);
  const int filled = static_cast<int>(fraction * kWidth);
  char bar[kWidth + 1];
  for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
  bar[kWidth] = '\0';
  std::fprintf(stderr, "\rrendering [%s] %3.0f%%", bar, fraction * 100);
  std::fflush(stderr);
}

void Progress::Finish() {
  if (!shown_) return;
  std::fprintf(stderr, "\r%*s\r", kWidth + 20, "");
  std::fflush(stderr);
}

}  // namespace klarvex::render
