/*
 * Synthesises repeatable test audio and drives a compressor over it in fixed blocks, to measure
 * its gain change or fingerprint its output. Seeded noise and closed-form sines are mixed into
 * interleaved samples, and the harsher variant reworks that same mix with level changes and
 * bursts. The measuring functions build a fresh machine from the settings, let a feeder copy one
 * block at a time into scratch memory, and have the machine overwrite that copy. The generators
 * and the machine carry state from call to call, so frames and blocks must go through in order for
 * results to repeat.
 */
#include "bench/bench_setup.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include "boundary/machine_info.h"
#include "core/compressor_state.h"

namespace klarvex::bench {
namespace {

constexpr double kFullScale = 32768.0;

// A small deterministic generator: the same material on every target.
class Noise {
 public:
  // Unsigned arithmetic wraps modulo 2^32; the multiplier spreads neighbouring seeds, such as
  // those of two channels, to distant starting states.
  explicit Noise(std::uint32_t seed) : state_(seed * 2654435761u + 1u) {}
  double Next() {  // uniform in [-1, 1)
    state_ = state_ * 1664525u + 1013904223u;
    // The low bits of such a generator repeat soonest, so the lowest eight are dropped. The
    // remaining 24 give 0 to 16777215, which maps to -1 up to just below 1.
    return static_cast<double>(state_ >> 8) / 8388608.0 - 1.0;
  }

 private:
  std::uint32_t state_;
};

// One channel of the mix; pan in [0, 1] moves the chord and the hats.
struct Voice {
  Noise hats, sibilance;
  double previousHat = 0.0, previousSibilance = 0.0;
  double pan;

  // Call once per frame with n rising: each call advances both noise generators and the two
  // previous values, so a skipped or repeated frame changes all the noise after it.
  double Sample(std::int64_t n) {
    const double t = static_cast<double>(n) / kSampleRate;
    constexpr double twoPi = 2.0 * std::numbers::pi;
    // Kick: a falling sine burst every half second.
    const double kt = std::fmod(t, 0.5);
    // The sine's argument is the integral of 50 + 70 * exp(-25 kt) Hz, hence the 70 / 25: the
    // pitch starts at 120 Hz and settles towards 50 Hz without a phase jump.
    const double kick = 0.55 * std::exp(-kt * 18.0) * std::sin(twoPi * (50.0 * kt + 70.0 / 25.0 * (1.0 - std::exp(-kt * 25.0))));
    // Bass line: four notes per two seconds.
    static constexpr double kNotes[4] = {55.0, 65.41, 49.0, 73.42};
    const double bass = 0.18 * std::sin(twoPi * kNotes[static_cast<int>(t * 2.0) % 4] * t);
    // Chord with a slow tremolo.
    const double tremolo = 0.75 + 0.25 * std::sin(twoPi * 0.3 * t);
    const double chord = (1.0 - 0.5 * pan) * 0.07 * tremolo *
                         (std::sin(twoPi * 220.0 * t) + std::sin(twoPi * 277.18 * t) + std::sin(twoPi * 329.63 * t));
    // Hats: differenced noise with a fast decay, every eighth of a second.
    const double white = hats.Next();
    const double hat = 0.12 * (0.5 + 0.5 * pan) * std::exp(-std::fmod(t, 0.125) * 60.0) * (white - previousHat);
    previousHat = white;
    // Sibilance: a band of high noise for 150 ms every 1.5 seconds.
    const double s = sibilance.Next();
    const double sib = std::fmod(t, 1.5) < 0.15 ? 0.1 * (s - previousSibilance) : 0.0;
    previousSibilance = s;
    // A quiet floor, so that the material is never digital silence.
    const double floor = 1e-4 * white;
    double mix = kick + bass + chord + hat + sib + floor;
    if (mix > 0.95) mix = 0.95;
    if (mix < -0.95) mix = -0.95;
    return mix * kFullScale;
  }
};

}  // namespace

std::vector<float> Material(double seconds, int channels, std::uint32_t seed) {
  const auto frames = static_cast<std::int64_t>(seconds * kSampleRate);
  std::vector<Voice> voices;
  for (int ch = 0; ch < channels; ++ch) {
    // Mono sits in the middle at 0.5; in stereo the channel number is the pan, 0 left and 1 right.
    // Each channel has its own seeds: with seed 1 the hats get 7 and 8, the sibilance 113 and 114.
    voices.push_back(Voice{Noise(seed * 7 + ch), Noise(seed * 13 + ch + 100), 0.0, 0.0, channels == 1 ? 0.5 : ch});
  }
  std::vector<float> out(static_cast<std::size_t>(frames * channels));
  for (std::int64_t n = 0; n < frames; ++n) {
    for (int ch = 0; ch < channels; ++ch) out[n * channels + ch] = static_cast<float>(voices[ch].Sample(n));
  }
  return out;
}

namespace {

// Noise bursts at random times, shared by the channels: each starts at once,
// decays over its length and is followed by a random gap.
class Bursts {
 public:
  explicit Bursts(std::uint32_t seed) : timing_(seed * 31 + 7) {}

  // The burst's level at frame n (0 between bursts), full scale 1; n only
  // grows from call to call.
  double LevelAt(std::int64_t n) {
    // Both fields start at 0, so the first call already schedules a burst. Gap, length and peak
    // are drawn in this order from one generator; reordering them changes the material.
    if (n >= end_) {
      start_ = n + Frames(0.010, 0.150);
      end_ = start_ + Frames(0.005, 0.080);
      peak_ = 0.2 + 0.35 * (timing_.Next() + 1.0);  // 0.2 to 0.9
    }
    if (n < start_) return 0.0;
    // Runs from 0 at the burst's first frame towards 1 at its end. Frames returns at least 1, so
    // the divisor is never 0.
    const double age = static_cast<double>(n - start_) / static_cast<double>(end_ - start_);
    return peak_ * (1.0 - age);
  }

 private:
  std::int64_t Frames(double shortest, double longest) {
    const double seconds = shortest + (longest - shortest) * 0.5 * (timing_.Next() + 1.0);
    // The + 1 keeps gaps and lengths above zero: the shortest burst, 0.005 s, is 220.5 frames,
    // truncated to 220, and becomes 221.
    return static_cast<std::int64_t>(seconds * kSampleRate) + 1;
  }

  Noise timing_;
  std::int64_t start_ = 0, end_ = 0;
  double peak_ = 0.0;
};

}  // namespace

std::vector<float> BurstyMaterial(double seconds, int channels, std::uint32_t seed) {
  constexpr double kLoud = 3.1622776601683795;    // +10 dB
  constexpr double kQuiet = 0.06309573444801933;  // -24 dB
  constexpr double kCeiling = 0.955 * kFullScale;  // -0.4 dBFS
  constexpr double kBed = 0.25;                    // the loud passage's noise under the bursts
  std::vector<float> out = Material(seconds, channels, seed);
  const auto frames = static_cast<std::int64_t>(out.size()) / channels;
  Bursts bursts(seed);
  std::vector<Noise> noise;
  for (int ch = 0; ch < channels; ++ch) noise.emplace_back(seed * 17 + ch + 300);
  for (std::int64_t n = 0; n < frames; ++n) {
    const double phase = std::fmod(static_cast<double>(n) / kSampleRate, 4.0);
    const bool loud = phase >= 1.0 && phase < 3.0;
    // The burst clock is read only in loud passages. The two seconds between them exceed the
    // longest gap plus burst, 0.23 s, so each loud passage begins by scheduling a new gap.
    const double burst = loud ? kBed + bursts.LevelAt(n) : 0.0;
    for (int ch = 0; ch < channels; ++ch) {
      double x = out[n * channels + ch];
      // The level is shared but the noise is drawn per channel, so bursts coincide in time while
      // their samples differ.
      if (loud) x = x * kLoud + burst * noise[ch].Next() * kFullScale;
      if (phase >= 3.0) x *= kQuiet;
      if (x > kCeiling) x = kCeiling;
      if (x < -kCeiling) x = -kCeiling;
      out[n * channels + ch] = static_cast<float>(x);
    }
  }
  return out;
}

Settings Lv2TableSettings(Follower follower, bool deEss, int bypass) {
  return {follower, deEss, bypass, 78, 98};  // 128 + 2 x -25; 20 Hz x 1000^(98/128) = 3.99 kHz
}

// Starts from the defaults, so fields not set here, such as the knee, keep their default values.
// The de-esser step counts only when deEss is set.
ParameterBlock ParametersOf(const Settings& settings) {
  ParameterBlock block = DefaultParameterBlock();
  block.follower = static_cast<std::uint8_t>(settings.follower);
  block.deEss = settings.deEss ? settings.deEssStep : 0;
  block.treshold = settings.threshold;
  block.ratio = 30;                        // 4:1
  block.attack = 10;                       // ms
  block.decay = 150;                       // ms
  block.atckSmth = 32;
  block.gain = 0;
  block.bypass = static_cast<std::uint8_t>(settings.bypass);
  return block;
}

Machine::Machine(const Settings& settings) : machine_(NewCompressorMachine()) {
  // The other methods dereference machine_ unchecked, so a failed creation must stop here.
  if (!machine_) std::abort();
  ApplyParameters(machine_->state, ParametersOf(settings), kSampleRate);
  InitProcessing(machine_->state, kSampleRate);
}

Machine::~Machine() {
  MachineBase* base = &machine_->mixing.base;
  base->ops->destroy(base, 1);
}

// frames counts per channel, so a stereo call covers 2 * frames interleaved floats.
void Machine::Process(float* samples, std::int32_t frames, int channels) {
  constexpr std::int32_t kProcessMode = 3;
  if (channels == 1) {
    ProcessMono(machine_->state, samples, frames, kProcessMode);
  } else {
    ProcessStereo(machine_->state, samples, frames, kProcessMode);
  }
}

// Keeps a reference, so the material must outlive the feed and hold at least one block. Only whole
// blocks count: 441000 mono frames give 1722 blocks, and the last 168 frames are left out.
BlockFeed::BlockFeed(const std::vector<float>& material, int channels)
    : material_(material),
      channels_(channels),
      blocks_(material.size() / (static_cast<std::size_t>(kBlockFrames) * channels)),
      scratch_(static_cast<std::size_t>(kBlockFrames) * channels) {}

// The returned block is valid until the next call overwrites it. After the last block the feed
// wraps to the first.
float* BlockFeed::Next() {
  const std::size_t values = scratch_.size();
  std::memcpy(scratch_.data(), material_.data() + next_ * values, values * sizeof(float));
  next_ = next_ + 1 == blocks_ ? 0 : next_ + 1;
  return scratch_.data();
}

double GainChangeDb(const std::vector<float>& material, int channels, const Settings& settings) {
  Machine machine(settings);
  BlockFeed feed(material, channels);
  double in = 0.0, out = 0.0;
  for (std::size_t b = 0; b < feed.blocks(); ++b) {
    float* block = feed.Next();
    // Input energy has to be summed before Process, which overwrites the block.
    for (int j = 0; j < kBlockFrames * channels; ++j) in += static_cast<double>(block[j]) * block[j];
    machine.Process(block, kBlockFrames, channels);
    for (int j = 0; j < kBlockFrames * channels; ++j) out += static_cast<double>(block[j]) * block[j];
  }
  // A ratio of energies, hence 10 and not 20: half the energy gives -3.01 dB. The material must
  // not be all silence, since in is the divisor.
  return 10.0 * std::log10(out / in);
}

namespace {
// h carries over between calls, so hashing data in pieces gives the same value as hashing it in
// one run, and the order of the calls matters.
void Hash(std::uint64_t& h, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
}
}  // namespace

std::uint64_t OutputHash(const std::vector<float>& material, int channels, const Settings& settings) {
  Machine machine(settings);
  BlockFeed feed(material, channels);
  std::uint64_t h = 14695981039346656037ull;
  for (std::size_t b = 0; b < feed.blocks(); ++b) {
    float* block = feed.Next();
    machine.Process(block, kBlockFrames, channels);
    Hash(h, block, sizeof(float) * kBlockFrames * channels);
  }
  const CompressorState& s = machine.state();
  Hash(h, &s.envelope, sizeof s.envelope);
  Hash(h, &s.releaseLevel, sizeof s.releaseLevel);
  Hash(h, &s.crest, sizeof s.crest);
  Hash(h, &s.hilbertLeft, sizeof s.hilbertLeft);
  Hash(h, &s.hilbertRight, sizeof s.hilbertRight);
  Hash(h, &s.hpfPrevInLeft, 4 * sizeof(float));
  return h;
}

// The benchmark program's --run matches a material prefix plus this text exactly, for example
// Hilbert/deess:on/bypass:1. Threshold and de-esser step are not in it, so settings that differ
// only there share a name.
std::string NameOf(const Settings& settings) {
  return std::string(settings.follower == Follower::kPeak ? "Peak" : "Hilbert") + "/deess:" +
         (settings.deEss ? "on" : "off") + "/bypass:" + std::to_string(settings.bypass);
}

}  // namespace klarvex::bench
