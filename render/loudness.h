// Loudness as people judge a compressor's work by: integrated loudness
// (LUFS) and loudness range (LU) of one signal, measured with libebur128 as
// the broadcast loudness recommendations define them, and the true peak
// (dBTP), measured by meters/true_peak.h.
//
// Unlike the loudness the true peak needs no more than the last few frames
// of what came before: so it is measured apart, stretch by stretch, each
// primed with the frames before it, which a render can spread over several
// threads.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "meters/true_peak.h"

namespace klarvex::render {

// NaN where it was not measured (a sample rate the meter does not take).
struct Loudness {
  double integratedLufs = NAN;  // -inf for a signal that never rises above the gate
  double rangeLu = NAN;
  double truePeakDbtp = NAN;    // -inf for silence
};

// Integrated loudness and loudness range, over the whole signal in order.
class LoudnessMeter {
 public:
  LoudnessMeter(int sampleRate, int channels);
  ~LoudnessMeter();
  LoudnessMeter(const LoudnessMeter&) = delete;
  LoudnessMeter& operator=(const LoudnessMeter&) = delete;

  // Whether the meter measures: libebur128 takes rates up to a few MHz.
  bool ok() const { return state_ != nullptr; }
  // One block of interleaved samples in the host's scale (full scale 32768).
  void Add(const float* samples, std::int64_t frames);
  // Integrated loudness and range; the true peak is left to TruePeakMeter.
  Loudness Result() const;
  // The integrated loudness of several signals as one programme, one after
  // the other (an album); the meters that do not measure are left out.
  static double IntegratedOver(const std::vector<const LoudnessMeter*>& meters);

 private:
  void* state_ = nullptr;  // libebur128's ebur128_state, a typedef that cannot be declared ahead
  int channels_;
  std::vector<float> scaled_;  // the block at full scale 1, as the meter takes it
};

// The true peak is our own meter's, apart from libebur128's.
using meters::TruePeakDbtp;
using meters::TruePeakMeter;

}  // namespace klarvex::render
