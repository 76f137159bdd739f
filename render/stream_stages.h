// A stream worked on in stages: a render reads a slot of frames, runs the
// machine over it, meters it, measures its loudness and writes it, slot after
// slot. Each stage takes the slots in order, once the stages it needs have
// finished with a slot; the first stage refills a slot once every stage has
// finished with it. The slots are few and fixed, so the memory is bounded
// whatever the length of the stream.
//
// RunStages, threaded, works the stage marked `here` in the caller's thread
// (the machine, which stays in the thread that made it) and every other stage
// in a thread of its own, with the terminating signals blocked there so that
// they reach the program's own handler; single-threaded, it works the stages
// one after the other, in the order of the list, for each slot in the
// caller's thread. Both give every stage the same slots in the same order,
// so the results are the same.
//
// A stage that fails at a slot stops the stream there: the other stages
// finish the slots before it and stop; the failure of the earliest slot is
// the one reported, as in the single-threaded order.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "render/status.h"

namespace klarvex::render {

struct Stage {
  // Works on slot number n (of the stream; the slot is n % slots). Returns
  // false at the end of the stream (after working the slot that says so)
  // or sets *failure and returns false.
  std::function<bool(std::int64_t n, Status* failure)> work;
  std::vector<int> after;  // the stages (indices in the list) that must be done with a slot first
  bool here = false;       // worked in the caller's thread
};

// The first stage is the source of the stream: it must need no other.
Status RunStages(const std::vector<Stage>& stages, int slots, bool threaded);

// Blocks the terminating signals in the calling thread (faults stay
// unblocked): for worker threads, so that the signals go to the main thread.
void BlockTerminatingSignals();

}  // namespace klarvex::render
