// One stream of audio through an effect of its own (the machine and what
// lies around it: key, lookahead, mix, stereo mode), for the Python package:
// arrays of any length in the caller's layout (one row per channel, any
// strides, single or double precision, full scale 1.0) go to the machine in
// blocks it can take, on its own scale, and come back as single-precision
// rows. A stream continues across calls until it is reset, so that a signal
// given in pieces comes out as it would in one piece: the machine's output
// does not depend on where the blocks end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "boundary/parameter_block.h"
#include "effect/effect.h"
#include "frontend/parameter_fields.h"

namespace klarvex::python {

// Where the caller's samples are: element (c, f) is at
// data + c * channelStride + f * frameStride, in bytes.
struct SampleView {
  const std::byte* data = nullptr;
  bool isDouble = false;
  int channels = 1;
  std::int64_t frames = 0;
  std::ptrdiff_t channelStride = 0;
  std::ptrdiff_t frameStride = 0;
};

class Stream {
 public:
  // The settings that the next processed block runs with: a change of the
  // machine's parameters reaches it as one tick before that block, the
  // front-end controls go to the effect.
  void Configure(const frontend::Settings& settings);

  // Whether Process may continue the stream with these: the same rate and
  // channels as the stream so far (always true before its first block).
  bool Continues(std::int32_t sampleRate, int channels) const;

  // Whether the effect takes a key (the module offers the key input).
  bool Keyed();

  // The frames of input through the effect into output, channels rows of
  // frames values each; key, when its data is not null, is what the detector
  // listens to, of the same frames, its channels mixed to the input's as
  // the renderer mixes a key's. fresh: new machines, as for
  // the start of a render; else the stream goes on (Continues must hold).
  // False when the machines cannot be made. reduction, when not null,
  // gets the gain reduction of each frame in dB, as the renderer's meter
  // counts it: the output's level below the input's with the reference gain,
  // the larger channel of each; NaN where the input frame is silent.
  bool Process(const SampleView& input, const SampleView& key, std::int32_t sampleRate, bool fresh, float* output,
               float* reduction);

 private:
  bool Start(std::int32_t sampleRate, int channels);
  void Tick();
  void DelayedLevels(const float* samples, std::int64_t count, float* levels);

  std::unique_ptr<effect::Effect> effect_;
  std::int32_t sampleRate_ = 0;
  int channels_ = 0;
  frontend::Settings settings_ = frontend::DefaultSettings();
  ParameterBlock applied_ = kNoValues;  // what the machine was last ticked with
  std::vector<float> levelRing_;  // the input levels of the lookahead's last frames
  std::size_t ringAt_ = 0;
  bool ticked_ = false;  // the machine has this stream's settings
};

}  // namespace klarvex::python
