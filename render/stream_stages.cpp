#include "render/stream_stages.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

namespace klarvex::render {

namespace {

constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

// How far every stage is, under one lock: the slots each has finished, where
// the stream ends (the slot after the last) and where it failed.
class Progression {
 public:
  Progression(const std::vector<Stage>& stages, int slots) : stages_(stages), slots_(slots), done_(stages.size(), 0) {
    std::vector<bool> needed(stages.size(), false);
    for (const Stage& stage : stages)
      for (const int before : stage.after) needed[static_cast<size_t>(before)] = true;
    for (size_t i = 0; i < stages.size(); ++i)
      if (!needed[i]) last_.push_back(static_cast<int>(i));
  }

  // Waits until stage may work on slot n; false when the stream stops first.
  bool WaitFor(int stage, std::int64_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return n >= std::min(end_, failedAt_) || Ready(stage, n); });
    return n < std::min(end_, failedAt_);
  }

  // Stage has finished slot n; `more` false: that slot ended the stream.
  void Done(int stage, std::int64_t n, bool more) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_[static_cast<size_t>(stage)] = n + 1;
      if (!more && stage == 0) end_ = n + 1;
    }
    changed_.notify_all();
  }

  void Failed(std::int64_t n, Status failure) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (n < failedAt_) {
        failedAt_ = n;
        failure_ = std::move(failure);
      }
    }
    changed_.notify_all();
  }

  Status failure() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
  }

 private:
  bool Ready(int stage, std::int64_t n) const {
    for (const int before : stages_[static_cast<size_t>(stage)].after)
      if (done_[static_cast<size_t>(before)] <= n) return false;
    if (stage == 0)  // the slot must be free: every last stage is done with what it held
      for (const int last : last_)
        if (done_[static_cast<size_t>(last)] < n + 1 - slots_) return false;
    return true;
  }

  const std::vector<Stage>& stages_;
  const std::int64_t slots_;
  std::vector<int> last_;  // the stages no other stage waits for
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::int64_t> done_;
  std::int64_t end_ = kNever;
  std::int64_t failedAt_ = kNever;
  Status failure_;
};

void WorkStage(const std::vector<Stage>& stages, int index, Progression& progression) {
  const Stage& stage = stages[static_cast<size_t>(index)];
  for (std::int64_t n = 0; progression.WaitFor(index, n); ++n) {
    Status failure;
    const bool more = stage.work(n, &failure);
    if (!failure.ok()) {
      progression.Failed(n, std::move(failure));
      return;
    }
    progression.Done(index, n, more);
    if (!more) return;
  }
}

Status RunInOrder(const std::vector<Stage>& stages) {
  for (std::int64_t n = 0;; ++n) {
    bool more = true;
    for (const Stage& stage : stages) {
      Status failure;
      more = stage.work(n, &failure) && more;
      if (!failure.ok()) return failure;
    }
    if (!more) return {};
  }
}

}  // namespace

void BlockTerminatingSignals() {
  sigset_t all;
  sigfillset(&all);
  for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP}) sigdelset(&all, fault);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

Status RunStages(const std::vector<Stage>& stages, int slots, bool threaded) {
  if (!threaded) return RunInOrder(stages);
  Progression progression(stages, slots);
  std::vector<std::thread> threads;
  int here = -1;
  for (size_t i = 0; i < stages.size(); ++i) {
    if (stages[i].here) {
      here = static_cast<int>(i);
      continue;
    }
    threads.emplace_back([&stages, &progression, i] {
      BlockTerminatingSignals();
      WorkStage(stages, static_cast<int>(i), progression);
    });
  }
  if (here >= 0) WorkStage(stages, here, progression);
  for (std::thread& thread : threads) thread.join();
  return progression.failure();
}

}  // namespace klarvex::render
