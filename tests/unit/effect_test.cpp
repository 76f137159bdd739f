// The effect around the machine: neutral settings are the machine itself;
// the ends of the mix are the machine's output and the delayed input, bit for
// bit; identical channels come out the same in every stereo mode; lookahead
// delays the main path and not the key's; the output does not depend on how
// the blocks are cut; a restart leaves nothing of the delay line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "effect/effect.h"
#include "frontend/parameter_fields.h"
#include "host/embedded_host.h"

namespace klarvex::test {
namespace {

using effect::Effect;
using effect::StereoMode;
using host::Channels;
using host::EmbeddedHost;
using host::HostSettings;
using host::LinkedModule;

constexpr std::int32_t kRate = 44100;

HostSettings Settings(Channels channels) {
  HostSettings s;
  s.sampleRate = kRate;
  s.channels = channels;
  return s;
}

std::unique_ptr<Effect> NewEffect(Channels channels, const ParameterBlock& tick) {
  auto effect = Effect::Create(LinkedModule(), Settings(channels));
  EXPECT_NE(effect, nullptr);
  effect->Tick(DefaultParameterBlock());
  effect->Tick(tick);
  return effect;
}

// A signal with loud passages, quiet ones, sudden steps and content up high;
// channel c of a frame is shifted in phase by c x spread.
std::vector<float> Material(int frames, int channels, double spread) {
  std::vector<float> v(static_cast<std::size_t>(frames) * channels);
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      v[i * channels + c] = static_cast<float>((i / 900 % 3 ? 26000.0 : 700.0) * std::sin(0.037 * i + c * spread) +
                                               500.0 * std::sin(1.9 * i + c));
  return v;
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Runs signal (and key, unless empty) through the effect in blocks of block frames.
std::vector<float> Through(Effect& effect, std::vector<float> signal, const std::vector<float>& key = {},
                           int block = 256) {
  const int width = effect.channels();
  const int frames = static_cast<int>(signal.size()) / width;
  for (int at = 0; at < frames; at += block) {
    const int n = std::min(block, frames - at);
    effect.Process(signal.data() + at * width, key.empty() ? nullptr : key.data() + at * width, n);
  }
  return signal;
}

// The input lookahead frames late, silence before it.
std::vector<float> Delayed(const std::vector<float>& signal, int width, int lookahead) {
  std::vector<float> out(signal.size(), 0.0f);
  std::copy_n(signal.begin(), signal.size() - static_cast<std::size_t>(lookahead) * width,
              out.begin() + static_cast<std::ptrdiff_t>(lookahead) * width);
  return out;
}

const ParameterBlock kHard = frontend::TickWith(
    {{kFollower, 0}, {kTreshold, 20}, {kRatio, 240}, {kKnee, 10}, {kAttack, 1}, {kDecay, 50}, {kBypass, 1}});
const ParameterBlock kHilbertDeEssed = frontend::TickWith(
    {{kDeEss, 90}, {kFollower, 1}, {kTreshold, 30}, {kRatio, 120}, {kAtckSmth, 60}, {kGain, 4}, {kBypass, 1}});
const ParameterBlock kEnvelope = frontend::TickWith({{kDeEss, 80}, {kFollower, 1}, {kBypass, 0}});

struct Setting {
  const char* name;
  ParameterBlock tick;
};
const Setting kSettings[] = {{"hard peak", kHard}, {"hilbert de-essed", kHilbertDeEssed}, {"envelope", kEnvelope}};

TEST(Effect, NeutralSettingsAreTheMachineItself) {
  for (const Channels channels : {Channels::kMono, Channels::kStereo})
    for (const Setting& s : kSettings) {
      SCOPED_TRACE(s.name);
      const int width = channels == Channels::kStereo ? 2 : 1;
      const std::vector<float> input = Material(5000, width, 0.7);
      auto effect = NewEffect(channels, s.tick);
      EmbeddedHost machine(LinkedModule(), Settings(channels));
      machine.Tick(DefaultParameterBlock());
      machine.Tick(s.tick);
      std::vector<float> expected = input;
      for (int at = 0; at < 5000; at += 100) machine.Process(expected.data() + at * width, 100);
      EXPECT_TRUE(SameBits(Through(*effect, input, {}, 100), expected));
    }
}

// With a lookahead the machine compresses the input lookahead frames late,
// listening to it on time: at 100 % that is the output, at 0 % the late input
// itself, and in between the mix of the two.
TEST(Effect, TheEndsOfTheMixAreTheWetAndTheDelayedDryBitForBit) {
  for (const Channels channels : {Channels::kMono, Channels::kStereo})
    for (const Setting& s : kSettings)
      for (const int lookahead : {0, 1, 220, 882}) {
        SCOPED_TRACE(std::string(s.name) + " lookahead " + std::to_string(lookahead));
        const int width = channels == Channels::kStereo ? 2 : 1;
        const std::vector<float> input = Material(6000, width, 0.7);
        const std::vector<float> late = Delayed(input, width, lookahead);

        EmbeddedHost machine(LinkedModule(), Settings(channels));
        machine.Tick(DefaultParameterBlock());
        machine.Tick(s.tick);
        std::vector<float> wet = late;
        for (int at = 0; at < 6000; at += 200) machine.Process(wet.data() + at * width, input.data() + at * width, 200);
        EXPECT_FALSE(SameBits(wet, late));

        auto full = NewEffect(channels, s.tick);
        full->SetLookahead(lookahead);
        ASSERT_EQ(full->lookahead(), lookahead);
        EXPECT_TRUE(SameBits(Through(*full, input), wet)) << "100 %";

        auto none = NewEffect(channels, s.tick);
        none->SetLookahead(lookahead);
        none->SetMix(0.0);
        EXPECT_TRUE(SameBits(Through(*none, input), late)) << "0 %";

        auto quarter = NewEffect(channels, s.tick);
        quarter->SetLookahead(lookahead);
        quarter->SetMix(0.25);
        std::vector<float> mixed(input.size());
        for (std::size_t i = 0; i < mixed.size(); ++i) mixed[i] = static_cast<float>(0.25 * wet[i] + 0.75 * late[i]);
        EXPECT_TRUE(SameBits(Through(*quarter, input), mixed)) << "25 %";
      }
}

// A signal whose two channels are the same gives the same bits in every
// stereo mode, whatever else is set: with a key (its channels the same too),
// lookahead and mix, and for each setting of the machine.
TEST(Effect, IdenticalChannelsGiveTheSameOutputInEveryStereoMode) {
  const std::vector<float> mono = Material(7000, 1, 0.0), keyMono = Material(7000, 1, 2.0);
  std::vector<float> input(2 * mono.size()), key(2 * mono.size());
  for (std::size_t i = 0; i < mono.size(); ++i) {
    input[2 * i] = input[2 * i + 1] = mono[i];
    key[2 * i] = key[2 * i + 1] = keyMono[i] * 0.25f;
  }
  input[2 * 10] = input[2 * 10 + 1] = -0.0f;  // a negative zero keeps its sign
  struct Around {
    const char* name;
    bool key;
    int lookahead;
    double mix;
  };
  for (const Setting& s : kSettings)
    for (const Around a : {Around{"plain", false, 0, 1.0}, Around{"keyed", true, 0, 1.0},
                           Around{"lookahead, mix", false, 300, 0.6}, Around{"all", true, 300, 0.3}}) {
      SCOPED_TRACE(std::string(s.name) + ", " + a.name);
      std::vector<float> outputs[3];
      const StereoMode modes[] = {StereoMode::kLinked, StereoMode::kDual, StereoMode::kMidSide};
      for (int m = 0; m < 3; ++m) {
        auto effect = NewEffect(Channels::kStereo, s.tick);
        effect->SetStereoMode(modes[m]);
        effect->SetLookahead(a.lookahead);
        effect->SetMix(a.mix);
        outputs[m] = Through(*effect, input, a.key ? key : std::vector<float>{});
      }
      EXPECT_FALSE(SameBits(outputs[0], input));
      EXPECT_TRUE(SameBits(outputs[1], outputs[0])) << "dual";
      EXPECT_TRUE(SameBits(outputs[2], outputs[0])) << "mid/side";
    }
}

// Each channel as a mono machine would do it alone.
std::vector<float> MonoChannel(const std::vector<float>& stereo, int channel, const ParameterBlock& tick) {
  std::vector<float> mono(stereo.size() / 2);
  for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = stereo[2 * i + channel];
  EmbeddedHost machine(LinkedModule(), Settings(Channels::kMono));
  machine.Tick(DefaultParameterBlock());
  machine.Tick(tick);
  for (std::size_t at = 0; at < mono.size(); at += 256)
    machine.Process(mono.data() + at, static_cast<std::int32_t>(std::min<std::size_t>(256, mono.size() - at)));
  return mono;
}

// Dual: a loud left does not compress a quiet right. Mid/side: a signal all
// side (right = -left) is compressed as its side alone, the mid staying
// silent, and decodes to that side in the left and its negative in the right.
TEST(Effect, DualAndMidSideRunEachPartAsAMonoMachine) {
  const std::vector<float> left = Material(4000, 1, 0.0);
  std::vector<float> apart(2 * left.size()), side(2 * left.size());
  for (std::size_t i = 0; i < left.size(); ++i) {
    apart[2 * i] = left[i];
    apart[2 * i + 1] = static_cast<float>(100.0 * std::sin(0.011 * i));
    side[2 * i] = left[i];
    side[2 * i + 1] = -left[i];
  }
  ParameterBlock threshold = kHard;
  threshold.treshold = 60;  // -34 dB, the right channel's -50 dB below the knee
  auto dual = NewEffect(Channels::kStereo, threshold);
  dual->SetStereoMode(StereoMode::kDual);
  const std::vector<float> out = Through(*dual, apart);
  const std::vector<float> l = MonoChannel(apart, 0, threshold), r = MonoChannel(apart, 1, threshold);
  EXPECT_NE(l, left);
  for (std::size_t i = 0; i < left.size(); ++i) {
    ASSERT_EQ(out[2 * i], l[i]) << i;
    ASSERT_EQ(out[2 * i + 1], r[i]) << i;
    ASSERT_EQ(out[2 * i + 1], apart[2 * i + 1]) << "the quiet right is below the threshold";
  }

  auto ms = NewEffect(Channels::kStereo, kHard);
  ms->SetStereoMode(StereoMode::kMidSide);
  const std::vector<float> decoded = Through(*ms, side);
  const std::vector<float> sideAlone = MonoChannel(side, 0, kHard);
  for (std::size_t i = 0; i < left.size(); ++i) {
    ASSERT_EQ(decoded[2 * i], sideAlone[i]) << i;
    ASSERT_EQ(decoded[2 * i + 1], -sideAlone[i]) << i;
  }
}

// However the host cuts its blocks, the output is the same: the delay line,
// the key and the mono pair carry across blocks.
TEST(Effect, TheOutputDoesNotDependOnTheBlockLength) {
  const std::vector<float> input = Material(5000, 2, 0.9), key = Material(5000, 2, 2.5);
  std::vector<float> first;
  for (const int block : {256, 1, 37, 255, 1000}) {
    SCOPED_TRACE(block);
    auto effect = NewEffect(Channels::kStereo, kHilbertDeEssed);
    effect->SetStereoMode(StereoMode::kMidSide);
    effect->SetLookahead(300);
    effect->SetMix(0.7);
    const std::vector<float> out = Through(*effect, input, key, block);
    if (first.empty()) first = out;
    EXPECT_TRUE(SameBits(out, first));
  }
}

// After a restart the effect behaves as a new one: no stale input comes out
// of the delay line, and the machines start afresh.
TEST(Effect, ARestartLeavesNothingInTheDelayLine) {
  const std::vector<float> before = Material(3000, 2, 0.4), after = Material(3000, 2, 1.3);
  for (const double mix : {0.0, 0.5, 1.0}) {
    SCOPED_TRACE(mix);
    auto used = NewEffect(Channels::kStereo, kHard), fresh = NewEffect(Channels::kStereo, kHard);
    for (Effect* e : {used.get(), fresh.get()}) {
      e->SetLookahead(700);
      e->SetMix(mix);
    }
    Through(*used, before);
    used->Restart();
    const std::vector<float> out = Through(*used, after);
    EXPECT_TRUE(SameBits(out, Through(*fresh, after)));
    EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 2 * 700, [](float x) { return x == 0.0f; }));
  }
}

// A step from silence to full scale: without lookahead the first loud
// samples pass before the detector has risen; with 5 ms the gain is already
// down when they arrive.
TEST(Effect, LookaheadCatchesATransient) {
  std::vector<float> step(2 * 8000, 0.0f);
  for (int i = 4000; i < 8000; ++i) step[2 * i] = step[2 * i + 1] = (i % 2 ? 32767.0f : -32767.0f);
  const ParameterBlock fast = frontend::TickWith(
      {{kFollower, 0}, {kTreshold, 20}, {kRatio, 240}, {kKnee, 0}, {kAttack, 20}, {kDecay, 200}, {kBypass, 1}});
  const auto peak = [](const std::vector<float>& v) {
    float p = 0;
    for (float x : v) p = std::max(p, std::fabs(x));
    return p;
  };
  auto plain = NewEffect(Channels::kStereo, fast), ahead = NewEffect(Channels::kStereo, fast);
  const int frames = effect::LookaheadFrames(5.0, kRate);
  EXPECT_EQ(frames, 221);  // 220.5, the nearest whole frame
  ahead->SetLookahead(frames);
  const float without = peak(Through(*plain, step)), with = peak(Through(*ahead, step));
  EXPECT_LT(with, 0.5f * without) << with << " vs " << without;
}

TEST(Effect, LookaheadFramesAreTheNearestWholeFrameWithinTheRange) {
  EXPECT_EQ(effect::LookaheadFrames(0.0, 48000), 0);
  EXPECT_EQ(effect::LookaheadFrames(5.0, 48000), 240);
  EXPECT_EQ(effect::LookaheadFrames(20.0, 44100), 882);
  EXPECT_EQ(effect::LookaheadFrames(50.0, 44100), 882);
  EXPECT_EQ(effect::LookaheadFrames(-3.0, 44100), 0);
  EXPECT_EQ(effect::LookaheadFrames(std::nan(""), 44100), 0);
  auto effect = NewEffect(Channels::kMono, kHard);
  EXPECT_EQ(effect->maxLookahead(), 882);
  effect->SetLookahead(5000);
  EXPECT_EQ(effect->lookahead(), 882);
}

}  // namespace
}  // namespace klarvex::test
