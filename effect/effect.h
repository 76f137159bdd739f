// The effect: the machine with what lies around it in our front ends (the
// renderer, the LV2 plug-in, the Python package), in one place:
//
//   - a key, the signal the detector listens to: the input itself, or a
//     second signal of the same layout (an external sidechain), through the
//     module's key input;
//   - lookahead: the main path delayed by a whole number of frames, the key
//     path not, so that the detector hears a sound before its gain applies;
//   - mix: out = mix x wet + (1 - mix) x dry, the dry signal delayed exactly
//     as the wet one; 100 % is the machine's output and 0 % the delayed input,
//     bit for bit;
//   - stereo modes: linked (the machine's own, one detector for both
//     channels), dual (two mono machines, one per channel) and mid/side (mid
//     and side in two mono machines, decoded back).
//
// At the neutral settings (no key, no lookahead, 100 %, linked) a block goes
// straight to the machine: the output is the machine's, bit for bit, at the
// machine's cost. Blocks are interleaved frames on the machine's scale,
// processed in place. Everything is allocated when the effect is made; Process
// allocates nothing and takes no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "boundary/host_interface.h"
#include "boundary/parameter_block.h"
#include "host/embedded_host.h"

namespace klarvex::effect {

enum class StereoMode { kLinked, kDual, kMidSide };

inline constexpr double kMaxLookaheadMs = 20.0;

// The frames of a lookahead of ms milliseconds at a rate: the nearest whole
// frame, ms taken within 0 to kMaxLookaheadMs (NaN as 0).
std::int32_t LookaheadFrames(double ms, std::int32_t sampleRate);

class Effect {
 public:
  // The frames Process hands the machines at most at a time.
  static constexpr std::int32_t kChunkFrames = kStereoCapacity;

  // The machines of the effect: for stereo the linked machine and the two
  // mono ones of the other modes, for mono one. Null when a machine cannot
  // be made. The lookahead can be set up to the largest lookahead at the
  // settings' rate.
  static std::unique_ptr<Effect> Create(const host::ModuleExports& module, const host::HostSettings& settings);
  ~Effect();
  Effect(const Effect&) = delete;
  Effect& operator=(const Effect&) = delete;

  int channels() const { return channels_; }
  // Whether the module offers the key input, which a key and a lookahead need.
  bool keyed() const { return linked_->keyed(); }
  std::int32_t maxLookahead() const { return maxLookahead_; }
  std::int32_t lookahead() const { return lookahead_; }
  double mix() const { return mix_; }
  StereoMode stereoMode() const { return stereoMode_; }

  // One tick for every machine (each mode's machines stay set).
  void Tick(const ParameterBlock& values);

  // Sets the lookahead in frames, within 0 and maxLookahead(); a change
  // empties the delay line (a jump of the delay would put out old input or
  // skip some). Needs keyed() for more than 0.
  void SetLookahead(std::int32_t frames);
  // The wet share, 0 to 1 (outside taken as the nearest end, NaN as 1).
  void SetMix(double mix);
  // A change starts the new mode's machines afresh. Mono has linked only.
  void SetStereoMode(StereoMode mode);

  // The next block starts afresh: every machine with InitProcessing, the
  // delay line silent.
  void Restart();

  // Processes frames interleaved frames in place. key: the same number of
  // frames of the same layout for the detector, or null for the input
  // itself; a key needs keyed(). Any number of frames.
  void Process(float* samples, const float* key, std::int32_t frames) {
    if (!key && neutral_) {
      linked_->Process(samples, frames);
    } else {
      ProcessAround(samples, key, frames);
    }
  }

  // Whether a block without a key goes straight to the machine.
  bool neutral() const { return neutral_; }

  // After a Process of at most kChunkFrames frames that did not go straight
  // to the machine (a key, or settings that are not neutral): what the
  // machines were given of the main path (the input, delayed) and what they
  // gave back, before the mix. The gain reduction is the one of the one to
  // the other, whatever the mix.
  const float* dry() const { return dry_.data(); }
  const float* wet() const { return main_.data(); }

 private:
  Effect(int channels, std::int32_t maxLookahead);
  void UpdateNeutral();
  void ProcessAround(float* samples, const float* key, std::int32_t frames);
  void ProcessChunk(float* samples, const float* key, std::int32_t frames);
  void Delay(const float* samples, std::int32_t frames);
  void RunMachines(const float* key, std::int32_t frames);
  void RunMonoPair(const float* key, std::int32_t frames);

  int channels_;
  std::int32_t maxLookahead_;
  std::int32_t lookahead_ = 0;
  double mix_ = 1.0;
  StereoMode stereoMode_ = StereoMode::kLinked;
  // The three above at their neutral values, kept with them: the test
  // every block makes, in one load.
  bool neutral_ = true;

  std::unique_ptr<host::EmbeddedHost> linked_;   // the machine of the block's layout
  std::unique_ptr<host::EmbeddedHost> mono_[2];  // stereo only: left or mid, right or side

  // The delay line: the input of the last lookahead_ frames and room for a
  // chunk, a ring of interleaved frames.
  std::vector<float> ring_;
  std::int32_t ringFrames_ = 0;
  std::int32_t write_ = 0;

  // One chunk's work: the main path (the delayed input, then the wet
  // signal), the dry signal, and for the mono pair each channel of the main
  // and the key.
  std::vector<float> main_, dry_;
  std::vector<float> monoMain_[2], monoKey_[2];
};

}  // namespace klarvex::effect
