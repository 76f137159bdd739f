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
// the stream ends (the slot after the last) and where it failed. A stage
// that finds its next slot not ready sleeps until a run of slots is (half
// the ring, or up to the end), or until its next slot is ready and a stage
// it waits for has gone to sleep itself (which no run would then wake: in a
// chain of stages the runs asked for would add up). It is woken only by the
// stages it waits for, and only once it may go on: the stages take turns a
// few times a ring instead of at every slot, each woken when it has work.
class Progression {
 public:
  Progression(const std::vector<Stage>& stages, int slots)
      : stages_(stages), slots_(slots), run_(std::max(1, slots / 2)), done_(stages.size(), 0),
        wakes_(stages.size()), waitingFor_(stages.size(), kNotWaiting), wokenBy_(stages.size()) {
    std::vector<bool> needed(stages.size(), false);
    for (size_t i = 0; i < stages.size(); ++i)
      for (const int before : stages[i].after) {
        needed[static_cast<size_t>(before)] = true;
        wokenBy_[static_cast<size_t>(before)].push_back(static_cast<int>(i));
      }
    for (size_t i = 0; i < stages.size(); ++i)
      if (!needed[i]) {
        last_.push_back(static_cast<int>(i));
        wokenBy_[i].push_back(0);  // a slot the last stages are done with is free for the first
      }
  }

  // Waits until stage may work on slot n; false when the stream stops first.
  bool WaitFor(int stage, std::int64_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!Stops(n) && !Ready(stage, n)) {
      waitingFor_[static_cast<size_t>(stage)] = n;
      WakeWaitersOf(stage);  // those with work: this stage will not finish a slot for a while
      wakes_[static_cast<size_t>(stage)].wait(lock, [&] { return MayGo(stage, n); });
      waitingFor_[static_cast<size_t>(stage)] = kNotWaiting;
    }
    return !Stops(n);
  }

  // Stage has finished slot n; `more` false: that slot ended the stream.
  void Done(int stage, std::int64_t n, bool more) {
    std::lock_guard<std::mutex> lock(mutex_);
    done_[static_cast<size_t>(stage)] = n + 1;
    if (!more && stage == 0) {
      end_ = n + 1;
      WakeAll();
      return;
    }
    WakeWaitersOf(stage);
  }

  void Failed(std::int64_t n, Status failure) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (n < failedAt_) {
      failedAt_ = n;
      failure_ = std::move(failure);
    }
    WakeAll();
  }

  Status failure() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
  }

 private:
  static constexpr std::int64_t kNotWaiting = -1;

  bool Stops(std::int64_t n) const { return n >= std::min(end_, failedAt_); }

  bool Ready(int stage, std::int64_t n) const {
    for (const int before : stages_[static_cast<size_t>(stage)].after)
      if (done_[static_cast<size_t>(before)] <= n) return false;
    if (stage == 0)  // the slot must be free: every last stage is done with what it held
      for (const int last : last_)
        if (done_[static_cast<size_t>(last)] < n + 1 - slots_) return false;
    return true;
  }

  // The run of slots from n on is ready, or as much of it as comes before
  // the stream's end or failure. (The slots before a run's last are then
  // ready too: a stage finishes its slots in order.)
  bool RunReady(int stage, std::int64_t n) const {
    return Ready(stage, std::min(n + run_ - 1, std::min(end_, failedAt_) - 1));
  }

  bool Asleep(int stage) const { return waitingFor_[static_cast<size_t>(stage)] != kNotWaiting; }

  // Whether a stage waiting to work on slot n may go on: the stream stops,
  // its run is ready, or its slot is and a stage it waits for sleeps.
  bool MayGo(int stage, std::int64_t n) const {
    if (Stops(n) || RunReady(stage, n)) return true;
    if (!Ready(stage, n)) return false;
    const std::vector<int>& awaited = stage == 0 ? last_ : stages_[static_cast<size_t>(stage)].after;
    return std::any_of(awaited.begin(), awaited.end(), [&](int other) { return Asleep(other); });
  }

  // Wakes the stages waiting for this one that may now go on.
  void WakeWaitersOf(int stage) {
    for (const int waiter : wokenBy_[static_cast<size_t>(stage)])
      if (Asleep(waiter) && MayGo(waiter, waitingFor_[static_cast<size_t>(waiter)]))
        wakes_[static_cast<size_t>(waiter)].notify_one();
  }

  void WakeAll() {
    for (std::condition_variable& wake : wakes_) wake.notify_all();
  }

  const std::vector<Stage>& stages_;
  const std::int64_t slots_;
  const std::int64_t run_;  // the slots a waiting stage waits for
  std::vector<int> last_;   // the stages no other stage waits for
  std::mutex mutex_;
  std::vector<std::int64_t> done_;
  std::vector<std::condition_variable> wakes_;  // each stage's, for its one thread
  std::vector<std::int64_t> waitingFor_;        // the slot each waits to work on, or kNotWaiting
  std::vector<std::vector<int>> wokenBy_;       // the stages that may be waiting for each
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
