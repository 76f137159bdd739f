// The latency floor of the detector: only the serial recurrences that every
// sample must wait for, in their fastest legal arrangement, with the same
// double-precision operations and the same roundings to float as the real
// code. Built with the machine's own compiler flags, so that it measures what
// the recurrences alone can reach on this machine.
//
// RunLatencyBound: envelope, crest and release (each a chain from one sample
// to the next) and one chain of six allpass sections, all in one loop, side by
// side, so that the processor overlaps them. The allpass chain runs in the
// lanes of SSE2 doubles beside chain B, as the real transformer runs its two
// chains (one chain alone takes as long), and its sections are skewed as the
// real transformer's are: at step t section k works on sample t - k,
// taking what section k - 1 put out at step t - 1, so the six sections of one
// step are independent and a step waits for one section, not six. The skew is
// carried from block to block (the chain's outputs come five samples late),
// so no block pays for filling or draining it.
//
// Each recurrence can also run alone (the parts below): the slowest of them
// alone is the floor if the processor overlapped the others perfectly; all of
// them in one loop is what it reaches with its 16 vector registers. Without
// the allpass chain, the three detector recurrences are the floor of the
// "Peak" follower.
#pragma once

#include <cstdint>

namespace klarvex::bench {

struct LatencyBoundInput {
  const double* level;      // detector level of each sample
  const float* excess;      // the crest's log excess q of each sample
  const float* chainInput;  // input of the allpass chain
  float* chainOutput;       // outputs of chains A and B, interleaved, five samples late
  double* held;             // release level after the instant hold, per sample
  std::int32_t count;
};

struct LatencyBoundState {
  double envelope = 0.0;
  double releaseLevel = 1.0;
  float crest = 0.0f;
  // Section k's previous input and output (the doubles of floats), chain A
  // and chain B.
  double prevIn[6] = {}, prevInB[6] = {};
  double prevOut[6] = {}, prevOutB[6] = {};
};

enum LatencyBoundPart : unsigned {
  kEnvelopePart = 1,
  kCrestPart = 2,
  kReleasePart = 4,
  kAllpassPart = 8,
  kDetectorParts = kEnvelopePart | kCrestPart | kReleasePart,
  kAllParts = kDetectorParts | kAllpassPart,
};

// Run the given recurrences over one block; the state carries. parts is one
// of the LatencyBoundPart values or kDetectorParts or kAllParts.
void RunLatencyBound(LatencyBoundState& state, const LatencyBoundInput& in, unsigned parts);

}  // namespace klarvex::bench
