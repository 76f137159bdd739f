// The static curve of the settings a picture shows, measured off the caller's
// thread so that neither the plug-in's window nor the host's call for an
// inline display waits for it: the picture asks for the curve of its current
// settings and draws the newest finished one meanwhile. The latest request
// wins; one being measured finishes first, so a dragged control's curve
// follows it a measurement behind rather than waiting for the drag to end.
//
// Every CurveWorker of a module is served by one shared thread, in the order
// the requests came (each worker waits in the queue at most once), so a
// session with a hundred instances has one thread measuring, not a hundred.
// The thread starts with the first request and ends with the last worker.
// When it cannot start (the process is out of threads or address space) the
// request reports that and is tried again a little later; the picture goes
// without its curve meanwhile.
#pragma once

#include <atomic>
#include <cstdint>

#include "boundary/parameter_block.h"
#include "frontend/static_curve.h"

namespace klarvex::lv2 {

class HostLog;

class CurveWorker {
 public:
  // log (may be null: standard error) hears of a thread that cannot start.
  explicit CurveWorker(int sampleRate, const HostLog* log = nullptr);
  ~CurveWorker();  // stops a measurement of ours under way and waits for it
  CurveWorker(const CurveWorker&) = delete;
  CurveWorker& operator=(const CurveWorker&) = delete;

  // The curve of these settings is wanted (what does not shape the curve is
  // ignored). False when there is no thread to measure it. Not for run(): it
  // locks. Throws nothing.
  bool Request(ParameterBlock settings) noexcept;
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
  friend class CurveService;

  const int sampleRate_;
  const HostLog* const log_;
  // Under the shared thread's lock.
  bool pending_ = false;   // waiting in the queue for wanted_
  bool busy_ = false;      // being measured
  bool answered_ = false;  // wanted_ was measured, or its measurement failed
  bool reportedNoThread_ = false;
  ParameterBlock wanted_{};
  bool measuredAny_ = false;
  ParameterBlock measured_{};  // the settings of curve_
  frontend::StaticCurve curve_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint32_t> finished_{0};
};

// Settings as the curve sees them: equal in every field that shapes it.
bool SameCurveSettings(const ParameterBlock& a, const ParameterBlock& b);

}  // namespace klarvex::lv2
