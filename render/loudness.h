// Loudness as people judge a compressor's work by: integrated loudness
// (LUFS), loudness range (LU) and true peak (dBTP) of one signal, measured
// with libebur128 as the broadcast loudness recommendations define them.
//
// The true peak costs four times what the rest does (the signal is
// oversampled four times below 96 kHz), and unlike the loudness it needs no
// more than the last few frames of what came before: so it is measured apart,
// stretch by stretch, each primed with the frames before it, which a render
// can spread over several threads. The largest of the stretches' peaks is
// the peak a meter over the whole signal finds, to the bit.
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

 private:
  void* state_ = nullptr;  // libebur128's ebur128_state, a typedef that cannot be declared ahead
  int channels_;
  std::vector<float> scaled_;  // the block at full scale 1, as the meter takes it
};

// The true peak of stretches of one signal.
class TruePeakMeter {
 public:
  // Frames before a stretch that prime the oversampling filter: more than
  // its 49 taps span at the input's rate (12 frames at 4 times).
  static constexpr std::int64_t kHistoryFrames = 64;

  TruePeakMeter(int sampleRate, int channels);
  ~TruePeakMeter();
  TruePeakMeter(const TruePeakMeter&) = delete;
  TruePeakMeter& operator=(const TruePeakMeter&) = delete;

  bool ok() const { return state_ != nullptr; }
  // Measures one stretch, interleaved, host scale; history holds the
  // historyFrames frames just before it: kHistoryFrames of them, or all
  // there are at the start of the signal (none for the first stretch).
  // Returns the stretch's own true peak.
  double Measure(const float* history, std::int64_t historyFrames, const float* samples, std::int64_t frames);
  // The largest true peak of the stretches measured, full scale 1.
  double peak() const { return peak_; }

 private:
  void Add(const float* samples, std::int64_t frames);

  void* state_ = nullptr;
  int sampleRate_;
  int channels_;
  bool fresh_ = true;  // nothing measured since the state was made
  double peak_ = 0;
  std::vector<float> scaled_;
};

// The true peak in dBTP of a linear peak: -inf for silence.
double TruePeakDbtp(double peak);

}  // namespace klarvex::render
