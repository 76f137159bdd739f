// The built-in test signal of --demo: eight seconds of stereo material that
// makes a compressor work. 0-3 s drum-like transients (kick, snare, hi-hat),
// 3-6 s a sustained chord with bursts of sibilant noise, 6-8 s a quiet
// passage. Generated block by block, the same samples on every run.
#pragma once

#include <cstdint>

#include "render/audio_file.h"

namespace klarvex::render {

class DemoSignal : public SampleSource {
 public:
  static constexpr int kSampleRate = 44100;
  static constexpr double kSeconds = 8.0;

  DemoSignal();
  const StreamFormat& format() const override { return format_; }
  std::int64_t Read(float* samples, std::int64_t frames) override;

 private:
  struct Frame {
    double left, right;
  };
  Frame Next();
  double Noise();
  double Drums(double t, double noiseLeft, double noiseRight, double* right);
  double Sustained(double t, double* right);
  double Chord(int channel) const;
  void AdvanceChord();
  double Quiet(double t, double* right);

  StreamFormat format_;
  std::int64_t position_ = 0;
  std::uint32_t seed_ = 0x2545F491u;
  // The chord's partials as rotating phasors (cosine, sine), per channel:
  // four roots with four harmonics each, advanced by one sample per frame.
  static constexpr int kPartials = 16;
  double phasor_[2][kPartials][2];
  double step_[2][kPartials][2];
  // One-pole high-pass states that make hiss out of white noise, per channel.
  double hissIn_[2] = {0, 0}, hissOut_[2][2] = {{0, 0}, {0, 0}};
};

}  // namespace klarvex::render
