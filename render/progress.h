// A progress bar on standard error, shown only when it is a terminal and the
// work is long enough to wait for: one bar for one render or for a whole
// batch, whose renders may add their frames from several threads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <mutex>

namespace klarvex::render {

class Progress {
 public:
  // totalFrames -1: unknown length, no bar. sampleRate tells a short job
  // from a long one.
  Progress(bool allowed, std::int64_t totalFrames, int sampleRate);
  // Whether any bar could be shown: allowed, and standard error a terminal.
  static bool CanShow(bool allowed);
  // frames more are done.
  void Add(std::int64_t frames);
  // Prints a line of text without the bar in it: the bar is cleared first
  // and drawn again by the next Add.
  void Print(std::FILE* to, const std::string& line);
  void Finish();

 private:
  bool shown_ = false;
  std::int64_t total_;
  std::atomic<std::int64_t> done_{0};
  std::mutex drawing_;
  std::chrono::steady_clock::time_point next_;
  bool drawn_ = false;  // the bar is on the screen
};

}  // namespace klarvex::render
