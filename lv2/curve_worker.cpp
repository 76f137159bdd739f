#include "lv2/curve_worker.h"

#include <chrono>

#include "boundary/machine_info.h"
#include "host/embedded_host.h"

namespace klarvex::lv2 {

namespace {
ParameterBlock Compressing(ParameterBlock settings) {
  settings.bypass = static_cast<std::uint8_t>(kBypassOff);
  return settings;
}
}  // namespace

bool SameCurveSettings(const ParameterBlock& a, const ParameterBlock& b) {
  const ParameterBlock x = Compressing(a), y = Compressing(b);
  return x.deEss == y.deEss && x.follower == y.follower && x.treshold == y.treshold && x.ratio == y.ratio &&
         x.knee == y.knee && x.attack == y.attack && x.decay == y.decay && x.atckSmth == y.atckSmth &&
         x.gain == y.gain;
}

CurveWorker::CurveWorker(int sampleRate) : sampleRate_(sampleRate) {}

CurveWorker::~CurveWorker() {
  {
    const std::lock_guard lock(mutex_);
    quit_ = true;
  }
  stop_.store(true, std::memory_order_relaxed);
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void CurveWorker::Request(ParameterBlock settings) {
  settings = Compressing(settings);
  const std::lock_guard lock(mutex_);
  const bool known = pending_ ? SameCurveSettings(wanted_, settings)
                              : (busy_ || measuredAny_) && SameCurveSettings(wanted_, settings);
  if (known) return;
  wanted_ = settings;
  pending_ = true;
  if (!thread_.joinable()) thread_ = std::thread(&CurveWorker::Loop, this);
  wake_.notify_all();
}

bool CurveWorker::Latest(frontend::StaticCurve* curve, ParameterBlock* settings) const {
  const std::lock_guard lock(mutex_);
  if (!measuredAny_) return false;
  *curve = curve_;
  *settings = measured_;
  return true;
}

bool CurveWorker::WaitIdle(double seconds) const {
  std::unique_lock lock(mutex_);
  return wake_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return !pending_ && !busy_; });
}

void CurveWorker::Loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return pending_ || quit_; });
    if (quit_) return;
    const ParameterBlock settings = wanted_;
    pending_ = false;
    busy_ = true;
    lock.unlock();
    frontend::StaticCurve curve;
    const frontend::CurveResult result = frontend::MeasureStaticCurve(
        host::LinkedModule(), sampleRate_, settings, &curve, frontend::kCurveLowestDb, frontend::kCurveStepDb, &stop_);
    lock.lock();
    busy_ = false;
    if (result == frontend::CurveResult::kMeasured) {
      curve_ = std::move(curve);
      measured_ = settings;
      measuredAny_ = true;
      finished_.fetch_add(1, std::memory_order_release);
    }
    wake_.notify_all();
  }
}

}  // namespace klarvex::lv2
