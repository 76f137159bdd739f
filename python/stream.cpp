/*
 * Runs a caller's strided samples block by block through an effect that persists between calls, so
 * consecutive calls form one stream. New settings are stored first; front-end controls reach an
 * existing effect at once, while changed machine parameters wait for the tick that precedes the
 * next block. Each block is gathered into interleaved scratch, processed in place and written out
 * as one row per channel. When metering is wanted, input levels pass through a ring as long as the
 * lookahead.
 */
#include "python/stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "frontend/effect_controls.h"
#include "frontend/parameter_fields.h"
#include "frontend/parameter_units.h"
#include "render/key_stream.h"
#include "render/render_job.h"

namespace klarvex::python {
namespace {

float SampleAt(const SampleView& view, int channel, std::int64_t frame) {
  const std::byte* at = view.data + channel * view.channelStride + frame * view.frameStride;
  if (view.isDouble) {
    // Copied bytewise because arbitrary byte strides may leave a sample unaligned for its type.
    double value;
    std::memcpy(&value, at, sizeof value);
    return static_cast<float>(value);
  }
  float value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// Frames [at, at + count) of a view, interleaved, on the machine's scale.
void Gather(const SampleView& view, std::int64_t at, std::int64_t count, float* samples) {
  for (std::int64_t f = 0; f < count; ++f)
    for (int c = 0; c < view.channels; ++c)
      samples[f * view.channels + c] = frontend::ToMachineScale(SampleAt(view, c, at + f));
}

// The larger magnitude of a frame's samples; NaN when either is NaN.
float FrameLevel(const float* frame, int channels) {
  float level = std::fabs(frame[0]);
  for (int c = 1; c < channels; ++c) {
    const float magnitude = std::fabs(frame[c]);
    // A NaN already in level survives, since no comparison with it is true.
    level = std::isnan(magnitude) || magnitude > level ? magnitude : level;
  }
  return level;
}

}  // namespace

void Stream::Configure(const frontend::Settings& settings) {
  // Only marks the tick as due, so several calls between two blocks still cost one tick.
  if (std::memcmp(&settings.machine, &settings_.machine, sizeof settings.machine) != 0) ticked_ = false;
  settings_ = settings;
  if (effect_) frontend::ApplyControls(settings_.controls, sampleRate_, *effect_);
}

bool Stream::Continues(std::int32_t sampleRate, int channels) const {
  return !effect_ || (sampleRate == sampleRate_ && channels == channels_);
}

bool Stream::Keyed() {
  if (effect_) return effect_->keyed();
  return host::LinkedModule().getKeyInput != nullptr;
}

bool Stream::Start(std::int32_t sampleRate, int channels) {
  effect_.reset();
  effect_ = effect::Effect::Create(
      host::LinkedModule(), host::HostSettings{sampleRate, channels == 2 ? host::Channels::kStereo : host::Channels::kMono});
  if (!effect_) return false;
  sampleRate_ = sampleRate;
  channels_ = channels;
  frontend::ApplyControls(settings_.controls, sampleRate_, *effect_);
  // With nothing counted as applied, the first tick sends every field that holds a value.
  applied_ = kNoValues;
  ticked_ = false;
  // Without this, a new stream with the same lookahead would read the previous stream's levels.
  levelRing_.clear();
  ringAt_ = 0;
  return true;
}

// Only what changed since the last tick: a field that keeps its value is not
// applied again, as a host that ticks changed controls does.
void Stream::Tick() {
  ParameterBlock tick = kNoValues;
  for (int i = 0; i < kParameterCount; ++i) {
    const auto index = static_cast<ParameterIndex>(i);
    const int value = frontend::GetField(settings_.machine, index);
    if (value != frontend::GetField(applied_, index)) frontend::SetField(tick, index, value);
  }
  effect_->Tick(tick);
  applied_ = settings_.machine;
  ticked_ = true;
}

// The input's level of each frame as it reaches the output: with a
// lookahead, that of the frame as many frames before (silence before the
// stream's first), so that the reduction compares a frame's output with the
// input it came from.
void Stream::DelayedLevels(const float* samples, std::int64_t count, float* levels) {
  const std::size_t delay = static_cast<std::size_t>(effect_->lookahead());
  if (levelRing_.size() != delay) {
    levelRing_.assign(delay, 0.0f);
    ringAt_ = 0;
  }
  for (std::int64_t f = 0; f < count; ++f) {
    const float level = FrameLevel(samples + f * channels_, channels_);
    if (delay == 0) {
      levels[f] = level;
      continue;
    }
    // Read before overwrite: with a delay of 3, input levels a, b, c, d give 0, 0, 0, a.
    levels[f] = levelRing_[ringAt_];
    levelRing_[ringAt_] = level;
    ringAt_ = (ringAt_ + 1) % delay;
  }
}

bool Stream::Process(const SampleView& input, const SampleView& key, std::int32_t sampleRate, bool fresh,
                     float* output, float* reduction) {
  const int channels = input.channels;
  // effect_ is tested separately because Continues is true when there is none; a failed Start
  // leaves it null, so the next call tries again.
  if (fresh || !effect_ || !Continues(sampleRate, channels))
    if (!Start(sampleRate, channels)) return false;
  if (!ticked_) Tick();
  const double referenceDb = render::ReferenceGainDb(settings_.machine);
  constexpr std::int64_t kBlock = effect::Effect::kChunkFrames;
  // Room for two channels at most, which bounds both the input's and the key's channel count.
  float samples[2 * kBlock], keySamples[2 * kBlock], keyRead[2 * kBlock], levels[kBlock];
  for (std::int64_t at = 0; at < input.frames; at += kBlock) {
    const std::int64_t count = std::min(kBlock, input.frames - at);
    Gather(input, at, count, samples);
    if (key.data) {
      Gather(key, at, count, keyRead);
      render::MixChannels(keyRead, key.channels, keySamples, channels, count);
    }
    // Must precede the effect's Process, which overwrites samples with the output.
    if (reduction) DelayedLevels(samples, count, levels);
    effect_->Process(samples, key.data ? keySamples : nullptr, static_cast<std::int32_t>(count));
    for (int c = 0; c < channels; ++c)
      for (std::int64_t f = 0; f < count; ++f)
        output[c * input.frames + at + f] = frontend::FromMachineScale(samples[f * channels + c]);
    if (reduction)
      for (std::int64_t f = 0; f < count; ++f) {
        const double ratio = double(FrameLevel(samples + f * channels, channels)) / levels[f];
        // An output at half the input's level has ratio 0.5, about -6.02 dB, so the result is
        // referenceDb + 6.02. A zero or NaN input level fails the test and gives NaN, whatever the
        // division produced.
        reduction[at + f] = levels[f] > 0 ? static_cast<float>(referenceDb - 20 * std::log10(ratio)) : NAN;
      }
  }
  return true;
}

}  // namespace klarvex::python
