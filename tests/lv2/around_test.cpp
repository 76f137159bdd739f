// The plug-ins' controls around the machine: the key's inputs, lookahead with
// its latency port, mix and the stereo modes give the audio of the effect run
// in-process; the latency changes only at activation, and activation leaves
// nothing in the delay line; the reduction meter follows the key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "effect/effect.h"
#include "frontend/parameter_units.h"
#include "host/embedded_host.h"
#include "lv2/ports.h"
#include "tests/lv2/lv2_support.h"

namespace klarvex::lv2test {
namespace {

using lv2::Around;

struct Variant {
  const char* uri;
  std::uint32_t channels;
  bool keyed;
};
constexpr Variant kVariants[] = {
    {lv2::kMonoUri, 1, false}, {lv2::kStereoUri, 2, false}, {lv2::kMonoKeyUri, 1, true}, {lv2::kStereoKeyUri, 2, true}};

class AroundTest : public ::testing::Test {
 protected:
  Bundle bundle_{KLARVEX_LV2_SO};
};

// Runs input (and key, when it has samples) through the instance in blocks.
Audio RenderKeyed(Instance& instance, const Audio& input, const Audio& key, std::uint32_t block) {
  const std::uint32_t channels = input.channels;
  std::vector<std::vector<float>> in(channels, std::vector<float>(block)), out = in, keyed = in;
  const float* inPointers[2] = {}, *keyPointers[2] = {};
  float* outPointers[2] = {};
  for (std::uint32_t c = 0; c < channels; ++c) {
    inPointers[c] = in[c].data();
    outPointers[c] = out[c].data();
    keyPointers[c] = keyed[c].data();
  }
  instance.ConnectAudio(inPointers, outPointers);
  if (!key.samples.empty() && lv2::LayoutOf(instance.uri())->keyed) instance.ConnectKey(keyPointers);
  Audio output = input;
  for (std::size_t frame = 0; frame < input.frames(); frame += block) {
    const auto frames = static_cast<std::uint32_t>(std::min<std::size_t>(block, input.frames() - frame));
    for (std::uint32_t c = 0; c < channels; ++c)
      for (std::uint32_t f = 0; f < frames; ++f) {
        in[c][f] = input.samples[(frame + f) * channels + c];
        if (!key.samples.empty()) keyed[c][f] = key.samples[(frame + f) * channels + c];
      }
    instance.Run(frames);
    for (std::uint32_t c = 0; c < channels; ++c)
      for (std::uint32_t f = 0; f < frames; ++f) output.samples[(frame + f) * channels + c] = out[c][f];
  }
  return output;
}

struct AroundSetting {
  const char* name;
  bool key;
  float lookaheadMs;
  float mixPercent;
  effect::StereoMode mode;
};

// The same through the effect in-process, on the machine's scale.
Audio ReferenceAround(const Audio& input, const Audio& key, const Setting& setting, const AroundSetting& around) {
  host::HostSettings settings;
  settings.sampleRate = setting.sampleRate;
  settings.channels = input.channels == 2 ? host::Channels::kStereo : host::Channels::kMono;
  auto effect = effect::Effect::Create(host::LinkedModule(), settings);
  effect->Tick(TickOf(setting));
  effect->SetLookahead(effect::LookaheadFrames(around.lookaheadMs, setting.sampleRate));
  effect->SetMix(around.mixPercent / 100.0);
  effect->SetStereoMode(around.mode);
  Audio output = input;
  std::vector<float> keyed(key.samples.size());
  for (float& x : output.samples) x = frontend::ToMachineScale(x);
  for (std::size_t i = 0; i < keyed.size(); ++i) keyed[i] = frontend::ToMachineScale(key.samples[i]);
  effect->Process(output.samples.data(), around.key ? keyed.data() : nullptr,
                  static_cast<std::int32_t>(output.frames()));
  for (float& x : output.samples) x = frontend::FromMachineScale(x);
  return output;
}

void SetAround(Instance& instance, const AroundSetting& around) {
  instance.SetAround(Around::kKey, around.key ? 1.0f : 0.0f);
  instance.SetAround(Around::kLookahead, around.lookaheadMs);
  instance.SetAround(Around::kMix, around.mixPercent);
  instance.SetAround(Around::kStereoMode, static_cast<float>(around.mode));
}

TEST_F(AroundTest, TheControlsGiveTheEffectsAudioForEveryBlockLength) {
  const AroundSetting arounds[] = {
      {"neutral, the key's inputs silent", false, 0, 100, effect::StereoMode::kLinked},
      {"external key", true, 0, 100, effect::StereoMode::kLinked},
      {"key, 5 ms, 50 %", true, 5, 50, effect::StereoMode::kLinked},
      {"lookahead 20 ms, mix 0 %, dual", false, 20, 0, effect::StereoMode::kDual},
      {"key, 3 ms, 70 %, mid/side", true, 3, 70, effect::StereoMode::kMidSide},
  };
  for (const Variant& variant : kVariants)
    for (const Setting& setting : RenderSettings())
      for (const AroundSetting& around : arounds) {
        if (around.key && !variant.keyed) continue;
        const Audio input = TestSignal(variant.channels, setting.sampleRate, 1.0);
        Audio key = TestSignal(variant.channels, setting.sampleRate, 1.0);
        std::reverse(key.samples.begin(), key.samples.end());
        Audio silent = key;
        std::fill(silent.samples.begin(), silent.samples.end(), 0.0f);
        const Audio& fed = around.key ? key : silent;
        const Audio reference = ReferenceAround(input, fed, setting, around);
        for (const std::uint32_t block : {1u, 100u, 256u, 1000u}) {
          Instance instance(bundle_.Find(variant.uri), variant.channels, setting.sampleRate);
          ASSERT_TRUE(instance.valid());
          instance.Set(setting);
          SetAround(instance, around);
          instance.Activate();
          EXPECT_EQ(FirstDifference(RenderKeyed(instance, input, fed, block), reference), -1)
              << variant.uri << " " << setting.name << ", " << around.name << ", block " << block;
          EXPECT_EQ(instance.latency(), effect::LookaheadFrames(around.lookaheadMs, setting.sampleRate));
        }
      }
}

// The key's inputs count only when the key control says external.
TEST_F(AroundTest, AnInternalKeyIgnoresTheKeysInputs) {
  const Setting setting = RenderSettings()[2];
  const Audio input = TestSignal(2, 44100, 1.0);
  Audio key = input;
  for (float& x : key.samples) x = x > 0 ? 1.0f : -1.0f;
  Instance keyed(bundle_.Find(lv2::kStereoKeyUri), 2, 44100), plain(bundle_.Find(lv2::kStereoUri), 2, 44100);
  keyed.Set(setting);
  plain.Set(setting);
  keyed.Activate();
  plain.Activate();
  EXPECT_EQ(FirstDifference(RenderKeyed(keyed, input, key, 256), plain.Render(input, 256, false)), -1);
}

// The latency is the lookahead in frames, read at the first run() after
// activation: a change in between waits for the next activation, which
// starts with a silent delay line.
TEST_F(AroundTest, TheLatencyChangesAtActivationAndTheDelayLineStartsSilent) {
  const Setting setting = RenderSettings()[0];
  Instance instance(bundle_.Find(lv2::kStereoUri), 2, 48000);
  instance.Set(setting);
  instance.SetAround(Around::kLookahead, 5.0f);
  instance.Activate();
  const Audio loud = TestSignal(2, 48000, 0.5);
  instance.Render(loud, 256, false);
  EXPECT_EQ(instance.latency(), 240.0f);
  instance.SetAround(Around::kLookahead, 10.0f);
  instance.Render(loud, 256, false);
  EXPECT_EQ(instance.latency(), 240.0f) << "no change while active";

  instance.Deactivate();
  instance.Activate();
  Audio silence = loud;
  std::fill(silence.samples.begin(), silence.samples.end(), 0.0f);
  const Audio after = instance.Render(silence, 256, false);
  EXPECT_EQ(instance.latency(), 480.0f);
  EXPECT_EQ(FirstDifference(after, silence), -1) << "nothing of the loud input is left to come out";
  Instance fresh(bundle_.Find(lv2::kStereoUri), 2, 48000);
  fresh.Set(setting);
  fresh.SetAround(Around::kLookahead, 10.0f);
  fresh.Activate();
  EXPECT_EQ(FirstDifference(instance.Render(loud, 256, false), fresh.Render(loud, 256, false)), -1);
}

// Music at a steady level under a key that speaks and pauses: the meter
// reads the reduction where the key is loud and none where it is silent,
// and at 0 % mix it still reads what the compressor does to the wet path.
TEST_F(AroundTest, TheReductionMeterFollowsTheKey) {
  const Setting setting = MakeSetting("ducking", {{kTreshold, -40.0f}, {kRatio, 10.0f}, {kAttack, 5.0f},
                                                  {kDecay, 10.0f}});
  Audio music = TestSignal(2, 44100, 0.1);
  music.samples.assign(2 * 44100, 0.0f);
  for (std::size_t i = 0; i < music.samples.size(); ++i) music.samples[i] = 0.05f * std::sin(0.02f * i);
  Audio key = music;
  for (std::size_t f = 0; f < key.frames(); ++f)
    key.samples[2 * f] = key.samples[2 * f + 1] = (f / 11025) % 2 ? 0.8f * std::sin(0.3f * f) : 0.0f;
  for (const float mix : {100.0f, 0.0f}) {
    Instance instance(bundle_.Find(lv2::kStereoKeyUri), 2, 44100);
    instance.Set(setting);
    instance.SetAround(Around::kKey, 1.0f);
    instance.SetAround(Around::kMix, mix);
    instance.Activate();
    std::vector<float> readings;
    Audio block = music, keyBlock = key;
    for (std::size_t at = 0; at < music.frames(); at += 512) {
      block.samples.assign(music.samples.begin() + 2 * at, music.samples.begin() + 2 * (at + 512));
      keyBlock.samples.assign(key.samples.begin() + 2 * at, key.samples.begin() + 2 * (at + 512));
      RenderKeyed(instance, block, keyBlock, 512);
      readings.push_back(instance.reduction());
    }
    // Quarters of a second: silent key, loud, silent, loud. A block late in
    // each, past the release.
    const auto at = [&](double seconds) { return readings[static_cast<std::size_t>(seconds * 44100 / 512)]; };
    EXPECT_EQ(at(0.2), 0.0f) << mix;
    EXPECT_GT(at(0.45), 10.0f) << mix;
    EXPECT_LT(at(0.7), 1.0f) << mix;
    EXPECT_GT(at(0.95), 10.0f) << mix;
  }
}

}  // namespace
}  // namespace klarvex::lv2test
