// The latency floor of the detector: only the serial recurrences that every
// sample must wait for (envelope, release, crest and one chain of six allpass
// sections), written branch-free with the same double-precision operations and
// the same roundings to float as the real code. Built with the machine's own
// compiler flags, so that it measures what the recurrences alone can reach on
// this machine.
#pragma once

#include <cstdint>

namespace klarvex::bench {

struct LatencyBoundInput {
  const double* level;      // detector level of each sample
  const float* excess;      // the crest's log excess q of each sample
  const float* chainInput;  // input of the allpass chain
  float* chainOutput;
  std::int32_t count;
};

struct LatencyBoundState {
  double envelope = 0.0;
  double releaseLevel = 1.0;
  float crest = 0.0f;
  float prevIn[6] = {};
  float prevOut[6] = {};
};

// Runs the recurrences over one block and returns nothing; the state carries.
void RunLatencyBound(LatencyBoundState& state, const LatencyBoundInput& in);

}  // namespace klarvex::bench
