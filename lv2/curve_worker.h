// The static curve of the settings a picture shows, measured on a thread of
// its own so that neither the plug-in's window nor the host's call for an
// inline display waits for it: the picture asks for the curve of its current
// settings and draws the newest finished one meanwhile. The latest request
// wins; one being measured finishes first, so a dragged control's curve
// follows it a measurement behind rather than waiting for the drag to end.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "boundary/parameter_block.h"
#include "frontend/static_curve.h"

namespace klarvex::lv2 {

class CurveWorker {
 public:
  explicit CurveWorker(int sampleRate);
  ~CurveWorker();  // stops a measurement under way and waits for the thread
  CurveWorker(const CurveWorker&) = delete;
  CurveWorker& operator=(const CurveWorker&) = delete;

  // The curve of these settings is wanted ("Bypass" is ignored: the curve is
  // the compressor's, whatever the toggles). Starts the thread at the first
  // request. Not for run(): it locks.
  void Request(ParameterBlock settings);
  // The newest finished curve and the settings it was measured with; false
  // while there is none.
  bool Latest(frontend::StaticCurve* curve, ParameterBlock* settings) const;
  // How many curves have been finished: lock-free, for run() to see that a
  // new one is there to be drawn.
  std::uint32_t finished() const { return finished_.load(std::memory_order_acquire); }
  // Waits until no request is outstanding, for at most the given time; true
  // when none is. For tests and for pictures made once.
  bool WaitIdle(double seconds) const;

 private:
  void Loop();

  const int sampleRate_;
  mutable std::mutex mutex_;
  mutable std::condition_variable wake_;
  bool pending_ = false;
  bool busy_ = false;
  bool quit_ = false;
  ParameterBlock wanted_{};
  bool measuredAny_ = false;
  ParameterBlock measured_{};  // the settings of curve_
  frontend::StaticCurve curve_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint32_t> finished_{0};
  std::thread thread_;
};

// Settings as the worker compares them: every field but "Bypass".
bool SameCurveSettings(const ParameterBlock& a, const ParameterBlock& b);

}  // namespace klarvex::lv2
