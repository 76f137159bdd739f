// Loudness as people judge a compressor's work by: integrated loudness
// (LUFS), loudness range (LU) and true peak (dBTP) of one signal, measured
// with libebur128 as the broadcast loudness recommendations define them.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace klarvex::render {

// NaN where it was not measured (a sample rate the meter does not take).
struct Loudness {
  double integratedLufs = NAN;  // -inf for a signal that never rises above the gate
  double rangeLu = NAN;
  double truePeakDbtp = NAN;    // -inf for silence
};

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
  Loudness Result() const;

 private:
  void* state_ = nullptr;  // libebur128's ebur128_state, a typedef that cannot be declared ahead
  int channels_;
  std::vector<float> scaled_;  // the block at full scale 1, as the meter takes it
};

}  // namespace klarvex::render
