// The throughput floor of a stereo compressing block: the per-frame work that
// hangs off no recurrence but that the output needs, with the operations and
// roundings of the real code, in the fastest legal arrangement. Built with the
// machine's own compiler flags, as the latency floor is.
//
// Per frame: the detector-input bound of both samples, their magnitudes and
// the larger one scaled to the detector level (rounded to float); the crest's
// quotient p / E, rounded to float, and its FastLn, kept where p >= E > 0; the
// crest term (smoothing times crest); the held level times kneeStartRatio, its
// FastLn, the knee quadratic and the straight segment (both, one kept), the
// log gain, makeupGain / r (both sides of the knee-start test, one kept); the
// FastExp2 of the log gain, its factor, and the gain applied to both samples.
// With the Hilbert follower also: the de-esser's high-pass of both channels
// (one pair of lanes), the twelve section pairs of the two transformers (24
// section updates), the sums of squares, the larger channel and the square
// root of the level. Everything runs two frames at a time in SSE2 pairs (the
// high-pass and the sections one frame at a time, its left and right in the
// lanes), in short passes over the block as the real code runs them: in one
// loop, each frame's chain from load to store is longer than the processor's
// window covers.
//
// What the recurrences would give (envelope, crest, held release level) is
// read from arrays, and what they would take (the crest's log excess q, the
// Hilbert level) is written to arrays. Where a filter's own recurrence feeds
// it, the previous frame's input stands in for its state, so that nothing
// carries from frame to frame: the high-pass takes the inputs of one and two
// frames back for its previous input and output, and each of the twelve
// allpass section pairs takes the frame's input (its own copy) and the
// previous frame's input for its previous input and output. The operations
// per section are the real ones; only the bits differ, and nothing branches
// on them. Each pass is a function of its own, never inlined (a call per pass
// and block), so that callgrind gives the instructions of each.
#pragma once

#include <cstdint>

namespace klarvex::bench {

// What the gain computer reads, as the machine holds it for the block.
struct ThroughputCurve {
  double kneeStartRatio, kneeWidth, kneeCoefA, kneeCoefB, kneeCoefC, slope;
  double makeupGain, smoothingAmount;
  double hpfGainIn, hpfGainPrevIn, hpfFeedback;
  float hilbertCoef[12];  // chain A's sections 0-5, then chain B's
};

struct ThroughputBoundInput {
  const float* frames;    // count interleaved stereo frames on the host scale
  const double* envelope; // per frame, what the envelope recurrence gives
  const float* crest;     // per frame, what the crest recurrence gives
  const double* held;     // per frame, the release level after the instant hold
  float* output;          // count frames: the input times its gain
  double* excess;         // per frame, the crest's log excess q
  double* level;          // per frame, the Hilbert level (Hilbert cases only)
  std::int32_t count;     // a multiple of 4, at most 512
};

// What carries from block to block: the transformer sections and the last two
// input frames of the high-pass, as doubles (left and right lanes).
struct ThroughputBoundState {
  double sectionIn[12][2] = {};
  double sectionOut[12][2] = {};
  double prevFrame[2][2] = {};
};

enum class ThroughputCase { kPeak, kHilbert, kHilbertDeEss };

// In SSE2 pairs (lanes 2) or, where the build has the AVX2 code
// (throughput_bound_avx2.cpp), in four lanes (lanes 4): the floor of the
// machine in the same width.
void RunThroughputBound(ThroughputBoundState& state, const ThroughputCurve& curve, const ThroughputBoundInput& in,
                        ThroughputCase which, int lanes);
void RunThroughputBoundAvx2(ThroughputBoundState& state, const ThroughputCurve& curve, const ThroughputBoundInput& in,
                            ThroughputCase which);

}  // namespace klarvex::bench
