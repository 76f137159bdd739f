// The plug-in driven directly through its LV2 descriptor: the same audio as
// our embedded host for every block length and buffer arrangement, control
// values rounded and clamped to the machine's steps, the meters.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "boundary/machine_info.h"
#include "frontend/parameter_units.h"
#include "lv2/ports.h"
#include "tests/lv2/lv2_support.h"

namespace klarvex::lv2test {
namespace {

struct Variant {
  const char* uri;
  std::uint32_t channels;
};
constexpr Variant kVariants[] = {{lv2::kMonoUri, 1}, {lv2::kStereoUri, 2}};

class PluginTest : public ::testing::Test {
 protected:
  Bundle bundle_{KLARVEX_LV2_SO};
};

TEST_F(PluginTest, BundleHasBothPlugins) {
  ASSERT_TRUE(bundle_.error().empty()) << bundle_.error();
  EXPECT_NE(bundle_.Find(lv2::kMonoUri), nullptr);
  EXPECT_NE(bundle_.Find(lv2::kStereoUri), nullptr);
}

// Every block length and both buffer arrangements give exactly the audio of
// our embedded host at 256-frame blocks.
TEST_F(PluginTest, AnyBlockLengthGivesTheReferenceAudio) {
  for (const Variant& variant : kVariants) {
    for (const Setting& setting : RenderSettings()) {
      const Audio input = TestSignal(variant.channels, setting.sampleRate, 1.5);
      const Audio reference = ReferenceRender(input, setting);
      for (const std::uint32_t block : {1u, 37u, 256u, 4096u, 16384u}) {
        for (const bool inPlace : {false, true}) {
          Instance instance(bundle_.Find(variant.uri), variant.channels, setting.sampleRate);
          ASSERT_TRUE(instance.valid());
          instance.Set(setting);
          instance.Activate();
          const Audio output = instance.Render(input, block, inPlace);
          EXPECT_EQ(FirstDifference(output, reference), -1)
              << variant.uri << " " << setting.name << " block " << block << (inPlace ? " in place" : " separate");
        }
      }
    }
  }
}

// A control change between two runs reaches the machine as a tick before the
// next block, as in a host that ticks at that frame.
TEST_F(PluginTest, ControlChangeTakesEffectAtTheNextRun) {
  const Setting before = MakeSetting("before", {{kTreshold, -12}});
  const Setting after = MakeSetting("after", {{kTreshold, -40}, {kRatio, 8}, {kFollower, 0}});
  constexpr std::uint32_t kBlock = 100;  // the change lands inside a 256-frame reference block
  for (const Variant& variant : kVariants) {
    const Audio input = TestSignal(variant.channels, 44100, 1.0);
    const std::size_t changeAt = 30 * kBlock;
    const Audio reference = ReferenceRender(input, before, changeAt, &after);

    Instance instance(bundle_.Find(variant.uri), variant.channels, 44100);
    instance.Set(before);
    instance.Activate();
    Audio head = input, tail = input;
    head.samples.resize(changeAt * variant.channels);
    tail.samples.erase(tail.samples.begin(), tail.samples.begin() + changeAt * variant.channels);
    Audio output = instance.Render(head, kBlock, false);
    instance.Set(after);
    const Audio rest = instance.Render(tail, kBlock, false);
    output.samples.insert(output.samples.end(), rest.samples.begin(), rest.samples.end());
    EXPECT_EQ(FirstDifference(output, reference), -1) << variant.uri;
  }
}

// Values between steps act as the nearest step, values beyond the range as
// its end: the plug-in's audio equals that of the stepped values.
TEST_F(PluginTest, ControlValuesRoundToStepsAndClampToTheRange) {
  struct Case {
    ParameterIndex index;
    float given;
    float stepped;
  };
  const Case cases[] = {
      {kTreshold, -20.2f, -20.0f}, {kTreshold, -20.3f, -20.5f}, {kTreshold, 6.0f, 0.0f},
      {kTreshold, -90.0f, -64.0f}, {kRatio, 3.04f, 3.0f},       {kRatio, 0.2f, 1.0f},
      {kRatio, 99.0f, 25.0f},      {kKnee, 2.46f, 2.5f},        {kKnee, -3.0f, 0.0f},
      {kAttack, 0.0f, 1.0f},       {kAttack, 2.6f, 3.0f},       {kDecay, 1e6f, 15000.0f},
      {kGain, 200.0f, 127.0f},     {kAtckSmth, -5.0f, 0.0f},    {kFollower, 0.7f, 1.0f},
      {kBypass, 7.0f, 2.0f},       {kDeEss, 5000.0f, float(frontend::UserFromRaw(kDeEss, 102))},
      {kDeEss, 3.0f, 0.0f},        {kDeEss, 40000.0f, 20000.0f},
  };
  const Setting base = MakeSetting("base", {{kTreshold, -30}, {kRatio, 4}, {kAttack, 3}, {kDecay, 80},
                                            {kAtckSmth, 40}, {kDeEss, 3000}});
  const Audio input = TestSignal(1, 44100, 0.6);
  for (const Case& c : cases) {
    Setting given = base, stepped = base;
    given.values[c.index] = c.given;
    stepped.values[c.index] = c.stepped;
    Instance instance(bundle_.Find(lv2::kMonoUri), 1, 44100);
    instance.Set(given);
    instance.Activate();
    EXPECT_EQ(FirstDifference(instance.Render(input, 256, false), ReferenceRender(input, stepped)), -1)
        << kParameterList[c.index]->name << " " << c.given;
  }
}

// Activation starts the machine over (InitProcessing): a second activation
// replays the first rendering, apart from the Hilbert transformers, which the
// machine never resets, so this uses the Peak follower.
TEST_F(PluginTest, ActivationStartsTheDetectorOver) {
  const Setting setting = MakeSetting("peak", {{kFollower, 0}, {kTreshold, -30}, {kDeEss, 1000}, {kBypass, 1}});
  const Audio input = TestSignal(2, 44100, 0.5);
  Instance instance(bundle_.Find(lv2::kStereoUri), 2, 44100);
  instance.Set(setting);
  instance.Activate();
  const Audio first = instance.Render(input, 512, false);
  instance.Deactivate();
  instance.Activate();
  EXPECT_EQ(FirstDifference(instance.Render(input, 512, false), first), -1);
}

// A rate that is no positive number of samples per second clamps into the
// machine's range: to 1 Hz at the bottom, a NaN included, and to the largest
// int32 rate at the top.
TEST_F(PluginTest, BadSampleRatesClampIntoTheMachinesRange) {
  const Setting lowest = MakeSetting("lowest", {{kTreshold, -30}, {kAttack, 5000}, {kDecay, 15000}, {kDeEss, 1000}}, 1);
  Setting highest = lowest;
  highest.sampleRate = std::numeric_limits<std::int32_t>::max();
  const Audio input = TestSignal(1, 44100, 0.2);
  const Audio atLowest = ReferenceRender(input, lowest);
  const Audio atHighest = ReferenceRender(input, highest);
  Setting zero = lowest;
  zero.sampleRate = 0;
  // The two ends and 0 Hz all sound different, so a wrong clamp shows.
  ASSERT_NE(FirstDifference(ReferenceRender(input, zero), atLowest), -1);
  ASSERT_NE(FirstDifference(atHighest, atLowest), -1);

  const struct {
    double rate;
    const Audio* expected;
  } cases[] = {
      {std::nan(""), &atLowest},
      {-std::nan(""), &atLowest},
      {0.0, &atLowest},
      {0.4, &atLowest},
      {-48000.0, &atLowest},
      {-HUGE_VAL, &atLowest},
      {HUGE_VAL, &atHighest},
      {1e12, &atHighest},
  };
  for (const auto& c : cases) {
    Instance instance(bundle_.Find(lv2::kMonoUri), 1, c.rate);
    ASSERT_TRUE(instance.valid()) << c.rate;
    instance.Set(lowest);
    instance.Activate();
    EXPECT_EQ(FirstDifference(instance.Render(input, 256, false), *c.expected), -1) << "rate " << c.rate;
  }
}

// The meter reads the reduction with the makeup gain taken out, 0 when not
// compressing, and the latency port reads 0.
TEST_F(PluginTest, MetersReportReductionAndNoLatency) {
  std::vector<float> sine(1024), out(1024);
  const float* in[] = {sine.data()};
  float* outs[] = {out.data()};
  auto reductionFor = [&](const Setting& setting, float amplitude) {
    for (std::size_t i = 0; i < sine.size(); ++i) sine[i] = amplitude * float(std::sin(0.05 * double(i)));
    Instance instance(bundle_.Find(lv2::kMonoUri), 1, 44100);
    instance.Set(setting);
    instance.Activate();
    instance.ConnectAudio(in, outs);
    for (int i = 0; i < 40; ++i) instance.Run(1024);  // let the envelope settle
    EXPECT_EQ(instance.latency(), 0.0f);
    return instance.reduction();
  };
  const Setting hard = MakeSetting("hard", {{kTreshold, -40}, {kRatio, 10}, {kKnee, 0}, {kAttack, 1}, {kGain, 12}});
  // A peak of -1 dB over a -40 dB threshold at 10:1 loses most of those 39 dB.
  EXPECT_GT(reductionFor(hard, 0.9f), 20.0f);
  // Below the knee's lower edge the machine applies the makeup gain alone.
  EXPECT_NEAR(reductionFor(MakeSetting("quiet", {{kTreshold, 0}, {kKnee, 0}, {kGain, 12}}), 0.05f), 0.0f, 1e-4f);
  EXPECT_EQ(reductionFor(MakeSetting("through", {{kTreshold, -40}, {kRatio, 10}, {kBypass, 2}}), 0.9f), 0.0f);
  Setting silent = hard;
  EXPECT_EQ(reductionFor(silent, 0.0f), 0.0f);
}

}  // namespace
}  // namespace klarvex::lv2test
