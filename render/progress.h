// A progress bar on standard error, shown only when it is a terminal and the
// render is long enough to wait for.
#pragma once

#include <chrono>
#include <cstdint>

namespace klarvex::render {

class Progress {
 public:
  // totalFrames -1: unknown length, no bar.
  Progress(bool allowed, std::int64_t totalFrames, int sampleRate);
  void Update(std::int64_t doneFrames);
  void Finish();

 private:
  bool shown_ = false;
  std::int64_t total_;
  std::chrono::steady_clock::time_point next_;
};

}  // namespace klarvex::render
