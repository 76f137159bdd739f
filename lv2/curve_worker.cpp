#include "lv2/curve_worker.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "boundary/machine_info.h"
#include "frontend/parameter_fields.h"
#include "frontend/parameter_table.h"
#include "host/embedded_host.h"
#include "lv2/host_log.h"

namespace klarvex::lv2 {

namespace {
// What does not shape the curve (the table says which) takes its default, so
// that settings differing only there compare equal and the curve is measured
// once for them.
ParameterBlock CurveSettings(ParameterBlock settings) {
  const ParameterBlock defaults = DefaultParameterBlock();
  for (const frontend::Parameter& parameter : frontend::MachineParameters()) {
    const auto index = static_cast<ParameterIndex>(parameter.index);
    if (!parameter.shapesCurve) frontend::SetField(settings, index, frontend::GetField(defaults, index));
  }
  settings.bypass = static_cast<std::uint8_t>(kBypassOff);  // the compressor's curve, whatever the toggles
  return settings;
}

// After a thread failed to start, the next try waits this long.
constexpr std::chrono::seconds kRetryAfter{2};
}  // namespace

bool SameCurveSettings(const ParameterBlock& a, const ParameterBlock& b) {
  const ParameterBlock x = CurveSettings(a), y = CurveSettings(b);
  for (const frontend::Parameter& parameter : frontend::MachineParameters()) {
    const auto index = static_cast<ParameterIndex>(parameter.index);
    if (frontend::GetField(x, index) != frontend::GetField(y, index)) return false;
  }
  return true;
}

// The one thread of the module that measures curves, and its queue.
class CurveService {
 public:
  static CurveService& Get() {
    static CurveService service;
    return service;
  }

  // Queues the worker's request (under the lock) and makes sure the thread
  // runs; false when it does not.
  bool Schedule(CurveWorker& worker, std::unique_lock<std::mutex>& lock) {
    if (!worker.pending_) {
      worker.pending_ = true;
      queue_.push_back(&worker);
    }
    wake_.notify_all();
    return Running(worker, lock);
  }

  // A worker going away: out of the queue, its measurement stopped and
  // waited for; the thread ends with the last worker.
  void Leave(CurveWorker& worker) {
    std::thread ending;
    {
      std::unique_lock lock(mutex_);
      std::erase(queue_, &worker);
      worker.pending_ = false;
      worker.stop_.store(true, std::memory_order_relaxed);
      wake_.wait(lock, [&] { return current_ != &worker; });
      if (--workers_ == 0 && thread_.joinable()) {
        ++generation_;
        ending = std::move(thread_);
        wake_.notify_all();
      }
    }
    if (ending.joinable()) ending.join();
  }

  void Join() {
    const std::lock_guard lock(mutex_);
    ++workers_;
  }

  std::mutex& mutex() { return mutex_; }
  std::condition_variable& wake() { return wake_; }

  ~CurveService() {
    std::thread ending;
    {
      const std::lock_guard lock(mutex_);
      ++generation_;
      for (CurveWorker* worker : queue_) worker->stop_.store(true, std::memory_order_relaxed);
      if (current_) current_->stop_.store(true, std::memory_order_relaxed);
      ending = std::move(thread_);
      wake_.notify_all();
    }
    if (ending.joinable()) ending.join();
  }

 private:
  CurveService() = default;

  bool Running(CurveWorker& worker, std::unique_lock<std::mutex>&) {
    if (thread_.joinable()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now < retryAt_) return false;
    try {
      thread_ = std::thread(&CurveService::Loop, this, ++generation_);
      worker.reportedNoThread_ = false;
      return true;
    } catch (const std::exception& e) {
      retryAt_ = now + kRetryAfter;
      if (!worker.reportedNoThread_) {
        worker.reportedNoThread_ = true;
        const HostLog fallback;
        (worker.log_ ? worker.log_ : &fallback)
            ->Error("cannot start the thread that measures the static curve (%s); the pictures go without it",
                    e.what());
      }
      return false;
    }
  }

  void Loop(std::uint64_t generation) {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !queue_.empty() || generation_ != generation; });
      if (generation_ != generation) return;
      CurveWorker& worker = *queue_.front();
      queue_.pop_front();
      const ParameterBlock settings = worker.wanted_;
      worker.pending_ = false;
      worker.busy_ = true;
      current_ = &worker;
      lock.unlock();
      frontend::StaticCurve curve;
      frontend::CurveResult result = frontend::CurveResult::kNoMachine;
      try {
        result = frontend::MeasureStaticCurve(host::LinkedModule(), worker.sampleRate_, settings, &curve,
                                              frontend::kCurveLowestDb, frontend::kCurveStepDb, &worker.stop_);
      } catch (...) {
        // Out of memory for the curve: this request goes unanswered, the next
        // one tries again.
      }
      lock.lock();
      current_ = nullptr;
      worker.busy_ = false;
      worker.answered_ = !worker.pending_;
      if (result == frontend::CurveResult::kMeasured) {
        worker.curve_ = std::move(curve);
        worker.measured_ = settings;
        worker.measuredAny_ = true;
        worker.finished_.fetch_add(1, std::memory_order_release);
      }
      wake_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;  // a request, a finished measurement, the end
  std::deque<CurveWorker*> queue_;  // each worker at most once: the ones pending
  CurveWorker* current_ = nullptr;  // being measured
  int workers_ = 0;
  std::uint64_t generation_ = 0;  // a thread runs while it is the one started last
  std::thread thread_;
  std::chrono::steady_clock::time_point retryAt_{};
};

CurveWorker::CurveWorker(int sampleRate, const HostLog* log) : sampleRate_(sampleRate), log_(log) {
  CurveService::Get().Join();
}

CurveWorker::~CurveWorker() { CurveService::Get().Leave(*this); }

bool CurveWorker::Request(ParameterBlock settings) noexcept {
  try {
    settings = CurveSettings(settings);
    CurveService& service = CurveService::Get();
    std::unique_lock lock(service.mutex());
    const bool known = SameCurveSettings(wanted_, settings) && (pending_ || busy_ || answered_);
    if (!known) {
      wanted_ = settings;
      answered_ = false;
    } else if (!pending_) {
      return true;  // measured or being measured: nothing to schedule
    }
    return service.Schedule(*this, lock);
  } catch (...) {
    return false;  // no memory for the queue: the picture goes without the curve for now
  }
}

bool CurveWorker::Latest(frontend::StaticCurve* curve, ParameterBlock* settings) const {
  const std::lock_guard lock(CurveService::Get().mutex());
  if (!measuredAny_) return false;
  *curve = curve_;
  *settings = measured_;
  return true;
}

bool CurveWorker::WaitIdle(double seconds) const {
  CurveService& service = CurveService::Get();
  std::unique_lock lock(service.mutex());
  return service.wake().wait_for(lock, std::chrono::duration<double>(seconds), [&] { return !pending_ && !busy_; });
}

}  // namespace klarvex::lv2
