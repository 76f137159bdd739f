// The plug-in driven directly through its LV2 descriptor: the same audio as
// our embedded host for every block length and buffer arrangement, control
// values rounded and clamped to the machine's steps, the meters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "boundary/machine_info.h"
#include "frontend/parameter_units.h"
#include "lv2/ports.h"
#include "numeric/floating_point_mode.h"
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
// next block, as in a host that ticks at that frame: a new number in the
// port's buffer, or the port connected to another buffer with another number.
TEST_F(PluginTest, ControlChangeTakesEffectAtTheNextRun) {
  const Setting before = MakeSetting("before", {{kTreshold, -12}});
  const Setting after = MakeSetting("after", {{kTreshold, -40}, {kRatio, 8}, {kFollower, 0}});
  constexpr std::uint32_t kBlock = 100;  // the change lands inside a 256-frame reference block
  for (const Variant& variant : kVariants) {
    const Audio input = TestSignal(variant.channels, 44100, 1.0);
    const std::size_t changeAt = 30 * kBlock;
    const Audio reference = ReferenceRender(input, before, changeAt, &after);

    Audio head = input, tail = input;
    head.samples.resize(changeAt * variant.channels);
    tail.samples.erase(tail.samples.begin(), tail.samples.begin() + changeAt * variant.channels);
    for (const bool newBuffers : {false, true}) {
      Instance instance(bundle_.Find(variant.uri), variant.channels, 44100);
      instance.Set(before);
      instance.Activate();
      Audio output = instance.Render(head, kBlock, false);
      const float threshold = -40, ratio = 8, follower = 0;
      if (newBuffers) {
        instance.ConnectControl(kTreshold, &threshold);
        instance.ConnectControl(kRatio, &ratio);
        instance.ConnectControl(kFollower, &follower);
      } else {
        instance.Set(after);
      }
      const Audio rest = instance.Render(tail, kBlock, false);
      output.samples.insert(output.samples.end(), rest.samples.begin(), rest.samples.end());
      EXPECT_EQ(FirstDifference(output, reference), -1) << variant.uri << (newBuffers ? " new buffers" : "");
    }
  }
}

// Every change of what a control port holds reaches the machine at the very
// next run(), and so does the change back: another number, NaN and the
// infinities, a toggle, the port connected to another buffer, left
// unconnected (its default), and connected again to a buffer whose number
// happens to be what an unconnected port reads as. Each case runs three
// blocks in its first state, one in its second, three in its third.
TEST_F(PluginTest, EveryPortChangeAndChangeBackReachesTheVeryNextRun) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN(), kInf = std::numeric_limits<float>::infinity();
  const Setting base = MakeSetting("base", {{kTreshold, -30}, {kRatio, 4}, {kAttack, 3}});
  const auto with = [&](ParameterIndex index, float value) {
    Setting s = base;
    s.values[index] = value;
    return s;
  };
  const float ratioDefault = static_cast<float>(frontend::UserDefault(kRatio));
  ASSERT_NE(frontend::RawFromUser(kRatio, ratioDefault), frontend::RawFromUser(kRatio, 0.0))
      << "the unconnected case needs a port whose 0 is another setting than its default";
  static const float kLoud = -12.0f, kBase = -30.0f, kZero = 0.0f;
  using Act = std::function<void(Instance&)>;
  const auto value = [](ParameterIndex index, float v) -> Act { return [=](Instance& i) { i.SetControl(index, v); }; };
  const auto connect = [](ParameterIndex index, const float* to) -> Act {
    return [=](Instance& i) { i.ConnectControl(index, to); };
  };
  const auto toggles = [](float enable, float listen) -> Act {
    return [=](Instance& i) { i.SetToggles(enable, listen); };
  };
  struct Phase {
    Act act;
    Setting means;
  };
  struct Case {
    const char* name;
    Phase phases[3];
  };
  const Case cases[] = {
      {"another number and back", {{value(kTreshold, -30), base}, {value(kTreshold, -12), with(kTreshold, -12)},
                                   {value(kTreshold, -30), base}}},
      {"NaN (the default) and back", {{value(kTreshold, -30), base}, {value(kTreshold, kNaN), with(kTreshold, kNaN)},
                                      {value(kTreshold, -30), base}}},
      {"infinities (the ends)", {{value(kTreshold, -kInf), with(kTreshold, -kInf)},
                                 {value(kTreshold, kInf), with(kTreshold, kInf)},
                                 {value(kTreshold, -kInf), with(kTreshold, -kInf)}}},
      {"a number after NaN and NaN again", {{value(kRatio, kNaN), with(kRatio, kNaN)}, {value(kRatio, 8), with(kRatio, 8)},
                                            {value(kRatio, kNaN), with(kRatio, kNaN)}}},
      {"disabled and enabled", {{toggles(1, 0), base}, {toggles(0, 0), with(kBypass, 2)}, {toggles(1, 0), base}}},
      {"listening and back", {{toggles(1, 0), base}, {toggles(1, 1), with(kBypass, 0)}, {toggles(1, 0), base}}},
      {"another buffer and back", {{connect(kTreshold, &kBase), base}, {connect(kTreshold, &kLoud), with(kTreshold, -12)},
                                   {connect(kTreshold, &kBase), base}}},
      {"unconnected and a buffer holding 0", {{connect(kRatio, nullptr), with(kRatio, ratioDefault)},
                                              {connect(kRatio, &kZero), with(kRatio, 0)},
                                              {connect(kRatio, nullptr), with(kRatio, ratioDefault)}}},
  };
  constexpr std::uint32_t kBlock = 64;
  constexpr std::size_t kBlocks[3] = {3, 1, 3};
  for (const Variant& variant : kVariants) {
    const Audio input = TestSignal(variant.channels, 44100, 0.05);
    ASSERT_GE(input.frames(), 7 * kBlock);
    for (const Case& c : cases) {
      Instance instance(bundle_.Find(variant.uri), variant.channels, 44100);
      instance.Set(base);
      c.phases[0].act(instance);
      instance.Activate();
      Audio output = input;
      output.samples.clear();
      std::vector<SettingFrom> changes;
      std::size_t frame = 0;
      for (int p = 0; p < 3; ++p) {
        if (p > 0) {
          c.phases[p].act(instance);
          changes.push_back({frame, c.phases[p].means});
        }
        Audio part = input;
        part.samples.assign(input.samples.begin() + frame * variant.channels,
                            input.samples.begin() + (frame + kBlocks[p] * kBlock) * variant.channels);
        const Audio rendered = instance.Render(part, kBlock, false);
        output.samples.insert(output.samples.end(), rendered.samples.begin(), rendered.samples.end());
        frame += kBlocks[p] * kBlock;
      }
      Audio used = input;
      used.samples.resize(frame * variant.channels);
      EXPECT_EQ(FirstDifference(output, ReferenceRender(used, c.phases[0].means, changes)), -1)
          << variant.uri << ": " << c.name;
    }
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

// activate() after deactivate() starts afresh: the same audio as a fresh
// instance, with the Hilbert transformers' and the de-esser's history gone too.
TEST_F(PluginTest, ReactivationGivesWhatAFreshInstanceGives) {
  const Setting settings[] = {
      MakeSetting("hilbert", {{kFollower, 1}, {kTreshold, -30}, {kDeEss, 1000}, {kAtckSmth, 64}}),
      MakeSetting("peak", {{kFollower, 0}, {kTreshold, -30}, {kDeEss, 1000}}),
  };
  for (const Variant& variant : kVariants) {
    const Audio input = TestSignal(variant.channels, 44100, 0.5);
    for (const Setting& setting : settings) {
      const Audio fresh = ReferenceRender(input, setting);
      Instance instance(bundle_.Find(variant.uri), variant.channels, 44100);
      instance.Set(setting);
      instance.Activate();
      instance.Render(TestSignal(variant.channels, 44100, 0.3), 512, false);  // a history of other audio
      instance.Deactivate();
      instance.Activate();
      EXPECT_EQ(FirstDifference(instance.Render(input, 512, false), fresh), -1) << variant.uri << " " << setting.name;
    }
  }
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

// Instances at different sample rates in one process, run in turn, each give
// what they give alone: nothing of one machine's rate reaches another's crest.
TEST_F(PluginTest, InstancesAtDifferentRatesDoNotChangeEachOther) {
  constexpr std::int32_t kRates[] = {8000, 44100, 192000};
  constexpr std::uint32_t kBlock = 64;
  for (const Variant& variant : kVariants) {
    struct Run {
      Setting setting;
      Audio input, alone;
      std::unique_ptr<Instance> instance;
      std::vector<std::vector<float>> in, out;
      Audio output;
    };
    std::vector<Run> runs;
    for (const std::int32_t rate : kRates) {
      Run run{MakeSetting("smoothing", {{kFollower, 1}, {kTreshold, -36}, {kRatio, 8}, {kAttack, 2}, {kAtckSmth, 128}},
                          rate),
              TestSignal(variant.channels, rate, 0.25), {}, {}, {}, {}, {}};
      run.alone = ReferenceRender(run.input, run.setting);
      runs.push_back(std::move(run));
    }
    for (Run& run : runs) {
      run.instance = std::make_unique<Instance>(bundle_.Find(variant.uri), variant.channels, run.setting.sampleRate);
      run.instance->Set(run.setting);
      run.in.assign(variant.channels, std::vector<float>(kBlock));
      run.out = run.in;
      const float* in[2] = {run.in[0].data(), run.in[variant.channels - 1].data()};
      float* out[2] = {run.out[0].data(), run.out[variant.channels - 1].data()};
      run.instance->ConnectAudio(in, out);
      run.instance->Activate();
      run.output = run.input;
    }
    for (std::size_t frame = 0;; frame += kBlock) {
      bool any = false;
      for (Run& run : runs) {
        if (frame >= run.input.frames()) continue;
        any = true;
        const auto frames = static_cast<std::uint32_t>(std::min<std::size_t>(kBlock, run.input.frames() - frame));
        for (std::uint32_t c = 0; c < variant.channels; ++c)
          for (std::uint32_t f = 0; f < frames; ++f) run.in[c][f] = run.input.samples[(frame + f) * variant.channels + c];
        run.instance->Run(frames);
        for (std::uint32_t c = 0; c < variant.channels; ++c)
          for (std::uint32_t f = 0; f < frames; ++f) run.output.samples[(frame + f) * variant.channels + c] = run.out[c][f];
      }
      if (!any) break;
    }
    for (const Run& run : runs)
      EXPECT_EQ(FirstDifference(run.output, run.alone), -1) << variant.uri << " at " << run.setting.sampleRate << " Hz";
  }
}

// The host's bypass and the detector listen, by their ports: disabled passes
// the input through exactly (listening or not), listening puts out what
// "Bypass" Envelope does; a host that sets every control to 0 gets the input.
TEST_F(PluginTest, EnableAndListenToggles) {
  const Setting compress = MakeSetting("compress", {{kTreshold, -30}, {kRatio, 6}, {kDeEss, 3000}});
  Setting envelope = compress;
  envelope.values[kBypass] = 0;
  const Audio input = TestSignal(2, 44100, 0.5);
  const Audio compressed = ReferenceRender(input, compress), detector = ReferenceRender(input, envelope);
  ASSERT_NE(FirstDifference(compressed, input), -1);
  ASSERT_NE(FirstDifference(detector, compressed), -1);
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float enable, listen;
    const Audio& expected;
    const char* what;
  } cases[] = {
      {1, 0, compressed, "enabled"},         {1, 1, detector, "listening"},
      {0, 0, input, "disabled"},             {0, 1, input, "disabled while listening"},
      {0.5f, 0, compressed, "enable 0.5"},   {-1, 0, input, "enable -1"},
      {kNaN, kNaN, compressed, "NaN toggles: their defaults"},
  };
  for (const auto& c : cases) {
    Instance instance(bundle_.Find(lv2::kStereoUri), 2, 44100);
    instance.Set(compress);
    instance.SetToggles(c.enable, c.listen);
    instance.Activate();
    EXPECT_EQ(FirstDifference(instance.Render(input, 256, false), c.expected), -1) << c.what;
  }

  Instance zeroed(bundle_.Find(lv2::kStereoUri), 2, 44100);
  for (std::uint32_t i = 0; i < kParameterCount; ++i) zeroed.SetControl(static_cast<ParameterIndex>(i), 0.0f);
  zeroed.SetToggles(0, 0);
  zeroed.Activate();
  EXPECT_EQ(FirstDifference(zeroed.Render(input, 256, false), input), -1) << "every control 0";
}

#if defined(__SSE2__)
// A host that flushes subnormals to zero (many do, ecasound among them) gets
// the same bits as one that does not, and every host its own mode back after
// run(), its exception flags as they were: none raised (the run raises
// some), or all of them.
TEST_F(PluginTest, TheHostsFlushToZeroModeDoesNotChangeTheAudio) {
  Audio input = TestSignal(2, 44100, 0.5);
  for (std::size_t i = 0; i < input.samples.size(); i += 97) input.samples[i] = 1e-39f * float(i % 5) - 2e-39f;
  const Setting settings[] = {MakeSetting("compress", {{kTreshold, -30}, {kRatio, 6}}),
                              MakeSetting("through", {{kBypass, 2}}), MakeSetting("envelope", {{kBypass, 0}})};
  const struct {
    unsigned mode;
    const char* name;
  } hosts[] = {
      {kDefaultMode | kFlushToZero | kDenormalsAreZero, "flushing"},
      {kDefaultMode, "default, no flags"},
      {kDefaultMode | kStatusFlags, "default, every flag"},
      {(kDefaultMode | kFlushToZero | kDenormalsAreZero) & ~kStatusFlags, "flushing, no flags"},
  };
  for (const auto& host : hosts) {
    for (const Setting& setting : settings) {
      const Audio reference = ReferenceRender(input, setting);
      Instance instance(bundle_.Find(lv2::kStereoUri), 2, 44100);
      instance.Set(setting);
      instance.Activate();
      Audio output;
      const unsigned after = ModeLeftBy(host.mode, [&] { output = instance.Render(input, 256, false); });
      EXPECT_EQ(after, host.mode) << host.name << ", " << setting.name << ": the host's mode comes back";
      EXPECT_EQ(FirstDifference(output, reference), -1) << host.name << ", " << setting.name;
    }
  }
}
#endif

// The meter reads the reduction with the makeup gain taken out, 0 when not
// compressing, and stops at the top of its range.
TEST_F(PluginTest, MeterReportsTheReduction) {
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
  // A full-scale sine 64 dB over the threshold at 25:1 loses about 60 dB.
  const Setting hardest = MakeSetting("hardest", {{kTreshold, -64}, {kRatio, 25}, {kKnee, 0}, {kAttack, 1}});
  EXPECT_EQ(reductionFor(hardest, 1.0f), lv2::kReductionCeiling);
}

// The level meters read each run()'s peak in dBFS of the loudest channel,
// before and after the compressor, in place or not; silence reads the floor,
// a non-finite sample counts as silence, a level above the ceiling the
// ceiling.
TEST_F(PluginTest, LevelMetersReadThePeaksOfEachRun) {
  constexpr std::uint32_t kFrames = 512;
  const float kNaN = std::numeric_limits<float>::quiet_NaN(), kInf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    Setting setting;
    float left, right;    // peak of each channel's cosine
    float spike;          // put into the left channel once, at frame 100
    float input, output;  // expected dBFS; output NaN: at least 10 dB below the input
  };
  const Setting through = MakeSetting("through", {{kBypass, 2}});
  const Setting hard = MakeSetting("hard", {{kTreshold, -40}, {kRatio, 10}, {kKnee, 0}, {kAttack, 1}});
  const Setting loud = MakeSetting("loud", {{kBypass, 1}, {kTreshold, 0}, {kGain, 40}});
  const Case cases[] = {
      {"through, left louder", through, 0.5f, 0.25f, 0, -6.0206f, -6.0206f},
      {"through, right louder", through, 0.125f, 1.0f, 0, 0.0f, 0.0f},
      {"silence", through, 0, 0, 0, lv2::kLevelFloor, lv2::kLevelFloor},
      {"NaN is silence", through, 0.25f, 0.25f, kNaN, -12.0412f, -12.0412f},
      {"infinity is silence", through, 0.25f, 0.25f, -kInf, -12.0412f, -12.0412f},
      {"compressed", hard, 0.9f, 0.9f, 0, -0.9151f, NAN},
      {"makeup beyond the ceiling", loud, 0.9f, 0.9f, 0, -0.9151f, lv2::kLevelCeiling},
  };
  for (const bool inPlace : {false, true}) {
    for (const Case& c : cases) {
      std::vector<float> left(kFrames), right(kFrames), outLeft(kFrames), outRight(kFrames);
      const float* in[] = {left.data(), right.data()};
      float* out[] = {inPlace ? left.data() : outLeft.data(), inPlace ? right.data() : outRight.data()};
      Instance instance(bundle_.Find(lv2::kStereoUri), 2, 44100);
      instance.Set(c.setting);
      instance.Activate();
      instance.ConnectAudio(in, out);
      for (int run = 0; run < 20; ++run) {  // the compressor settles
        for (std::uint32_t f = 0; f < kFrames; ++f) {
          const float cosine = float(std::cos(2 * M_PI * double(f) / 128));  // 1 at frame 0
          left[f] = c.left * cosine;
          right[f] = c.right * cosine;
        }
        if (c.spike != 0) left[100] = c.spike;
        instance.Run(kFrames);
      }
      const std::string where = std::string(c.what) + (inPlace ? ", in place" : "");
      EXPECT_NEAR(instance.inputLevel(), c.input, 1e-3f) << where;
      if (std::isnan(c.output)) {
        EXPECT_LT(instance.outputLevel(), c.input - 10.0f) << where;
        EXPECT_GT(instance.outputLevel(), lv2::kLevelFloor) << where;
      } else {
        EXPECT_NEAR(instance.outputLevel(), c.output, 1e-3f) << where;
      }
    }
  }
}

// The level meters over runs of any length (the four-frame passes and the
// frames left after them), on both sides of the machine: NaN and infinity
// count as silence wherever they stand.
TEST_F(PluginTest, LevelMetersSkipNonFiniteSamplesAnywhereInTheRun) {
  const Setting through = MakeSetting("through", {{kBypass, 2}});
  const float kInf = std::numeric_limits<float>::infinity();
  Instance instance(bundle_.Find(lv2::kStereoUri), 2, 44100);
  instance.Set(through);
  instance.Activate();
  for (std::uint32_t length : {1u, 3u, 4u, 5u, 8u, 13u, 16u, 21u, 37u, 64u, 259u}) {
    for (std::uint32_t at = 0; at < length; ++at) {
      for (const float odd : {-0.75f, kInf, -kInf, std::numeric_limits<float>::quiet_NaN()}) {
        std::vector<float> left(length, 0.25f), right(length, 0.125f), outLeft(length), outRight(length);
        left[at] = odd;
        const float* in[] = {left.data(), right.data()};
        float* out[] = {outLeft.data(), outRight.data()};
        instance.ConnectAudio(in, out);
        instance.Run(length);
        const float peak = odd == -0.75f ? 0.75f : length > 1 ? 0.25f : 0.125f;
        EXPECT_NEAR(instance.inputLevel(), 20 * std::log10(peak), 1e-3) << length << " at " << at << ": " << odd;
        EXPECT_NEAR(instance.outputLevel(), 20 * std::log10(peak), 1e-3) << length << " at " << at << ": " << odd;
      }
    }
  }
}

// The meter is the energy ratio of the run() it reads, whatever the run's
// length: block ends inside a group of frames, several chunks, both layouts.
TEST_F(PluginTest, MeterIsTheEnergyRatioOfEachRun) {
  const Setting setting =
      MakeSetting("compressing", {{kTreshold, -30}, {kRatio, 6}, {kKnee, 0}, {kAttack, 1}, {kGain, 5}});
  for (const Variant& variant : kVariants) {
    const Audio input = TestSignal(variant.channels, 44100, 0.5);
    std::vector<std::vector<float>> in(variant.channels), out(variant.channels);
    const float* ins[2] = {};
    float* outs[2] = {};
    Instance instance(bundle_.Find(variant.uri), variant.channels, 44100);
    instance.Set(setting);
    instance.Activate();
    std::size_t at = 0;
    for (const std::uint32_t frames : {1u, 3u, 7u, 256u, 300u, 1029u, 4096u}) {
      ASSERT_LE((at + frames) * variant.channels, input.samples.size());
      for (std::uint32_t c = 0; c < variant.channels; ++c) {
        in[c].resize(frames);
        out[c].resize(frames);
        for (std::uint32_t f = 0; f < frames; ++f) in[c][f] = input.samples[(at + f) * variant.channels + c];
        ins[c] = in[c].data();
        outs[c] = out[c].data();
      }
      at += frames;
      instance.ConnectAudio(ins, outs);
      instance.Run(frames);
      double inEnergy = 0, outEnergy = 0;
      for (std::uint32_t c = 0; c < variant.channels; ++c)
        for (std::uint32_t f = 0; f < frames; ++f) {
          inEnergy += double(in[c][f]) * in[c][f];
          outEnergy += double(out[c][f]) * out[c][f];
        }
      ASSERT_GT(inEnergy, 0.0);
      const double expected = std::clamp(10 * std::log10(inEnergy / outEnergy) + 5, 0.0, double(lv2::kReductionCeiling));
      EXPECT_NEAR(instance.reduction(), expected, 1e-5) << variant.uri << " run of " << frames << " frames";
    }
  }
}

}  // namespace
}  // namespace klarvex::lv2test
