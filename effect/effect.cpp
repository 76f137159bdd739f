#include "effect/effect.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace klarvex::effect {

std::int32_t LookaheadFrames(double ms, std::int32_t sampleRate) {
  if (!(ms > 0.0) || sampleRate <= 0) return 0;
  return static_cast<std::int32_t>(std::lround(std::min(ms, kMaxLookaheadMs) * sampleRate / 1000.0));
}

namespace {

std::unique_ptr<host::EmbeddedHost> NewMachine(const host::ModuleExports& module, host::HostSettings settings,
                                               host::Channels channels) {
  settings.channels = channels;
  std::unique_ptr<host::EmbeddedHost> machine(new host::EmbeddedHost(module, settings));
  if (!machine->machine()) machine.reset();
  return machine;
}

// Mid and side at half the sum and half the difference, so that a signal
// with identical channels is its own mid and has no side: the mid machine
// then sees exactly what the linked machine sees of it, and the decoding
// below gives its output back unchanged. A side of 0 is taken when the
// channels are equal (infinities included, whose difference is no number).
inline float Mid(float left, float right) { return static_cast<float>((double(left) + right) * 0.5); }
inline float Side(float left, float right) {
  return left == right ? 0.0f : static_cast<float>((double(left) - right) * 0.5);
}
// Left is mid plus side, right mid minus side; a side of 0 leaves the mid as
// it is, the sign of a zero included.
inline float Left(float mid, float side) { return side == 0.0f ? mid : static_cast<float>(double(mid) + side); }
inline float Right(float mid, float side) { return side == 0.0f ? mid : static_cast<float>(double(mid) - side); }

// Stereo frames into two mono channels, as they are or as mid and side.
void Split(const float* frames, std::int32_t count, bool midSide, float* first, float* second) {
  if (midSide) {
    for (std::int32_t i = 0; i < count; ++i) {
      first[i] = Mid(frames[2 * i], frames[2 * i + 1]);
      second[i] = Side(frames[2 * i], frames[2 * i + 1]);
    }
  } else {
    for (std::int32_t i = 0; i < count; ++i) {
      first[i] = frames[2 * i];
      second[i] = frames[2 * i + 1];
    }
  }
}

void Join(const float* first, const float* second, std::int32_t count, bool midSide, float* frames) {
  if (midSide) {
    for (std::int32_t i = 0; i < count; ++i) {
      frames[2 * i] = Left(first[i], second[i]);
      frames[2 * i + 1] = Right(first[i], second[i]);
    }
  } else {
    for (std::int32_t i = 0; i < count; ++i) {
      frames[2 * i] = first[i];
      frames[2 * i + 1] = second[i];
    }
  }
}

// out = mix x wet + (1 - mix) x dry in double precision; the ends are the
// one signal or the other as it is.
void Mix(const float* wet, const float* dry, std::size_t count, double mix, float* out) {
  if (mix == 1.0) {
    std::copy_n(wet, count, out);
  } else if (mix == 0.0) {
    std::copy_n(dry, count, out);
  } else {
    const double dryShare = 1.0 - mix;
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(mix * wet[i] + dryShare * dry[i]);
  }
}

}  // namespace

Effect::Effect(int channels, std::int32_t maxLookahead)
    : channels_(channels),
      maxLookahead_(maxLookahead),
      ring_(static_cast<std::size_t>(maxLookahead + kChunkFrames) * channels),
      ringFrames_(maxLookahead + kChunkFrames),
      main_(static_cast<std::size_t>(kChunkFrames) * channels),
      dry_(static_cast<std::size_t>(kChunkFrames) * channels) {
  if (channels == 2)
    for (int c = 0; c < 2; ++c) {
      monoMain_[c].resize(kChunkFrames);
      monoKey_[c].resize(kChunkFrames);
    }
}

Effect::~Effect() = default;

std::unique_ptr<Effect> Effect::Create(const host::ModuleExports& module, const host::HostSettings& settings) {
  try {
    const int channels = settings.channels == host::Channels::kStereo ? 2 : 1;
    std::unique_ptr<Effect> effect(new Effect(channels, LookaheadFrames(kMaxLookaheadMs, settings.sampleRate)));
    effect->linked_ = NewMachine(module, settings, settings.channels);
    if (!effect->linked_) return nullptr;
    if (channels == 2)
      for (auto& mono : effect->mono_)
        if (!(mono = NewMachine(module, settings, host::Channels::kMono))) return nullptr;
    return effect;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void Effect::Tick(const ParameterBlock& values) {
  linked_->Tick(values);
  for (auto& mono : mono_)
    if (mono) mono->Tick(values);
}

void Effect::SetLookahead(std::int32_t frames) {
  const std::int32_t lookahead = keyed() ? std::clamp(frames, 0, maxLookahead_) : 0;
  if (lookahead == lookahead_) return;
  lookahead_ = lookahead;
  UpdateNeutral();
  std::fill(ring_.begin(), ring_.end(), 0.0f);
  write_ = 0;
}

void Effect::SetMix(double mix) {
  mix_ = std::isnan(mix) ? 1.0 : std::clamp(mix, 0.0, 1.0);
  UpdateNeutral();
}

void Effect::SetStereoMode(StereoMode mode) {
  if (channels_ == 1 || mode == stereoMode_) return;
  stereoMode_ = mode;
  UpdateNeutral();
  if (mode == StereoMode::kLinked) {
    linked_->Restart();
  } else {
    for (auto& mono : mono_) mono->Restart();
  }
}

void Effect::Restart() {
  linked_->Restart();
  for (auto& mono : mono_)
    if (mono) mono->Restart();
  std::fill(ring_.begin(), ring_.end(), 0.0f);
  write_ = 0;
}

void Effect::UpdateNeutral() { neutral_ = lookahead_ == 0 && mix_ == 1.0 && stereoMode_ == StereoMode::kLinked; }

void Effect::ProcessAround(float* samples, const float* key, std::int32_t frames) {
  for (std::int32_t done = 0; done < frames; done += kChunkFrames) {
    const std::int32_t n = std::min(kChunkFrames, frames - done);
    ProcessChunk(samples + done * channels_, key ? key + done * channels_ : nullptr, n);
  }
}

// The main path: the input, lookahead_ frames late.
void Effect::Delay(const float* samples, std::int32_t frames) {
  const auto copy = [&](const float* from, std::int32_t at, float* to, bool intoRing) {
    // frames frames between the flat buffer and the ring from position at,
    // in at most two runs.
    const std::int32_t first = std::min(frames, ringFrames_ - at);
    float* ring = ring_.data();
    if (intoRing) {
      std::copy_n(from, first * channels_, ring + at * channels_);
      std::copy_n(from + first * channels_, (frames - first) * channels_, ring);
    } else {
      std::copy_n(ring + at * channels_, first * channels_, to);
      std::copy_n(ring, (frames - first) * channels_, to + first * channels_);
    }
  };
  copy(samples, write_, nullptr, true);
  const std::int32_t read = (write_ - lookahead_ + ringFrames_) % ringFrames_;
  copy(nullptr, read, main_.data(), false);
  write_ = (write_ + frames) % ringFrames_;
}

void Effect::ProcessChunk(float* samples, const float* key, std::int32_t frames) {
  const std::size_t values = static_cast<std::size_t>(frames) * channels_;
  if (lookahead_ > 0) {
    Delay(samples, frames);
  } else {
    std::copy_n(samples, values, main_.data());
  }
  std::copy_n(main_.data(), values, dry_.data());
  // The detector listens to the key; without one, with a lookahead, to the
  // input before the delay; else to the main path itself.
  RunMachines(key ? key : lookahead_ > 0 ? samples : nullptr, frames);
  Mix(main_.data(), dry_.data(), values, mix_, samples);
}

void Effect::RunMachines(const float* key, std::int32_t frames) {
  if (channels_ == 2 && stereoMode_ != StereoMode::kLinked) {
    RunMonoPair(key, frames);
  } else if (key) {
    linked_->Process(main_.data(), key, frames);
  } else {
    linked_->Process(main_.data(), frames);
  }
}

void Effect::RunMonoPair(const float* key, std::int32_t frames) {
  const bool midSide = stereoMode_ == StereoMode::kMidSide;
  Split(main_.data(), frames, midSide, monoMain_[0].data(), monoMain_[1].data());
  if (key) Split(key, frames, midSide, monoKey_[0].data(), monoKey_[1].data());
  for (int c = 0; c < 2; ++c) {
    if (key) {
      mono_[c]->Process(monoMain_[c].data(), monoKey_[c].data(), frames);
    } else {
      mono_[c]->Process(monoMain_[c].data(), frames);
    }
  }
  Join(monoMain_[0].data(), monoMain_[1].data(), frames, midSide, main_.data());
}

}  // namespace klarvex::effect
