// Non-finite input through the plug-in. The machine's detector takes a NaN or
// an infinity as 0 and the gain passes the sample itself on, so one bad sample
// stays that one sample: nothing latches, every other sample is exactly what
// the same input gives with that sample set to 0, and the meter stays a
// number. Checked through our own host of the shared object at several block
// lengths and through lv2apply on float WAV files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "boundary/machine_info.h"
#include "frontend/parameter_table.h"
#include "frontend/parameter_units.h"
#include "lv2/ports.h"
#include "tests/lv2/host_commands.h"
#include "tests/lv2/lv2_support.h"

namespace klarvex::lv2test {
namespace {

namespace fs = std::filesystem;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();


struct BadSample {
  std::size_t frame;
  std::uint32_t channel;
  float value;
};

// In the drum hits one second in, where the compressor works hardest: the NaN
// on the first frame of a 256-frame block, the infinity inside a later block,
// on another channel when there is one.
std::vector<BadSample> BadSamples(std::uint32_t channels) {
  return {{256 * 172, 0, kNaN}, {256 * 172 + 5000, channels - 1, kInf}};
}

// The input with the bad samples in it, and the same with 0 in their place.
struct Inputs {
  Audio bad, zeroed;
  std::vector<int> badAt;  // per sample: index into BadSamples, or -1
};

Inputs MakeInputs(std::uint32_t channels, std::int32_t sampleRate) {
  Inputs inputs;
  inputs.zeroed = TestSignal(channels, sampleRate, 3.0);
  inputs.bad = inputs.zeroed;
  inputs.badAt.assign(inputs.zeroed.samples.size(), -1);
  const std::vector<BadSample> bad = BadSamples(channels);
  for (std::size_t j = 0; j < bad.size(); ++j) {
    const std::size_t i = bad[j].frame * channels + bad[j].channel;
    inputs.zeroed.samples[i] = 0.0f;
    inputs.bad.samples[i] = bad[j].value;
    inputs.badAt[i] = static_cast<int>(j);
  }
  return inputs;
}

// Compressing ("Bypass" Off) the output is the input times the gain, and with
// the bypass On it is the input: a bad sample comes out as bad as it went in
// (+Inf times a positive gain is +Inf). In the Envelope setting the output is
// the detector's copy, where the sample is already 0.
bool PassesThrough(const Setting& setting) { return setting.values[kBypass] != 0.0f; }

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Counts the samples of output that break the rule, reporting the first few.
std::size_t CountWrong(const Audio& output, const Audio& fromZeroed, const Inputs& inputs, bool passesThrough,
                       const std::string& what) {
  if (output.samples.size() != fromZeroed.samples.size() || output.channels != fromZeroed.channels) {
    ADD_FAILURE() << what << ": different length or channels";
    return output.samples.size() + 1;
  }
  const std::vector<BadSample> bad = BadSamples(output.channels);
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < output.samples.size(); ++i) {
    const float got = output.samples[i];
    bool right;
    if (inputs.badAt[i] >= 0 && passesThrough) {
      const float sent = bad[inputs.badAt[i]].value;
      right = std::isnan(sent) ? std::isnan(got) : got == sent;
    } else {
      right = std::isfinite(got) && SameBits(got, fromZeroed.samples[i]);
    }
    if (!right && ++wrong <= 5)
      ADD_FAILURE() << what << ": frame " << i / output.channels << " channel " << i % output.channels << " is "
                    << got << ", with zeros " << fromZeroed.samples[i] << (inputs.badAt[i] >= 0 ? " (a bad sample)" : "");
  }
  return wrong;
}

class NonFiniteTest : public ::testing::Test {
 protected:
  Bundle bundle_{KLARVEX_LV2_SO};
};

// Every block length and both buffer arrangements: the bad samples may start,
// end or sit inside a run(), or be a run of their own.
TEST_F(NonFiniteTest, BadSamplesStayWhereTheyAreAtAnyBlockLength) {
  for (const Variant& variant : kVariants) {
    for (const Setting& setting : RenderSettings()) {
      const Inputs inputs = MakeInputs(variant.channels, setting.sampleRate);
      // With zeros the plug-in gives the embedded host's audio (as for any
      // input), which is the reference here.
      const Audio fromZeroed = ReferenceRender(inputs.zeroed, setting);
      for (const std::uint32_t block : {1u, 37u, 256u, 4096u}) {
        for (const bool inPlace : {false, true}) {
          Instance instance(bundle_.Find(variant.uri), variant.channels, setting.sampleRate);
          ASSERT_TRUE(instance.valid());
          instance.Set(setting);
          instance.Activate();
          std::ostringstream what;
          what << variant.name << " " << setting.name << " block " << block << (inPlace ? " in place" : " separate");
          EXPECT_EQ(CountWrong(instance.Render(inputs.bad, block, inPlace), fromZeroed, inputs,
                               PassesThrough(setting), what.str()),
                    0u)
              << what.str();
        }
      }
    }
  }
}

// The reduction meter of each run(), rendering in blocks of blockFrames.
std::vector<float> Meters(Instance& instance, const Audio& input, std::uint32_t blockFrames) {
  const std::uint32_t channels = input.channels;
  std::vector<std::vector<float>> in(channels, std::vector<float>(blockFrames));
  std::vector<std::vector<float>> out(channels, std::vector<float>(blockFrames));
  const float* inPointers[2] = {};
  float* outPointers[2] = {};
  for (std::uint32_t c = 0; c < channels; ++c) {
    inPointers[c] = in[c].data();
    outPointers[c] = out[c].data();
  }
  instance.ConnectAudio(inPointers, outPointers);
  std::vector<float> meters;
  for (std::size_t frame = 0; frame + blockFrames <= input.frames(); frame += blockFrames) {
    for (std::uint32_t c = 0; c < channels; ++c)
      for (std::uint32_t f = 0; f < blockFrames; ++f) in[c][f] = input.samples[(frame + f) * channels + c];
    instance.Run(blockFrames);
    meters.push_back(instance.reduction());
  }
  return meters;
}

// The meter is a number in its range in every run(), the runs with a bad
// sample included, and in every other run() it reads what it reads with zeros.
TEST_F(NonFiniteTest, ReductionMeterStaysANumberAndRecoversAfterTheBadBlock) {
  constexpr std::uint32_t kBlock = 256;
  for (const Variant& variant : kVariants) {
    for (const Setting& setting : RenderSettings()) {
      const Inputs inputs = MakeInputs(variant.channels, setting.sampleRate);
      auto metersOf = [&](const Audio& input) {
        Instance instance(bundle_.Find(variant.uri), variant.channels, setting.sampleRate);
        instance.Set(setting);
        instance.Activate();
        return Meters(instance, input, kBlock);
      };
      const std::vector<float> bad = metersOf(inputs.bad), zeroed = metersOf(inputs.zeroed);
      ASSERT_EQ(bad.size(), zeroed.size());
      std::vector<bool> badRun(bad.size(), false);
      for (const BadSample& b : BadSamples(variant.channels)) badRun[b.frame / kBlock] = true;
      float largestAfter = 0.0f;
      for (std::size_t r = 0; r < bad.size(); ++r) {
        const std::string what = std::string(variant.name) + " " + setting.name + " run " + std::to_string(r);
        EXPECT_TRUE(bad[r] >= 0.0f && bad[r] <= lv2::kReductionCeiling) << what << ": " << bad[r];
        if (!badRun[r]) {
          EXPECT_TRUE(SameBits(bad[r], zeroed[r])) << what << ": " << bad[r] << ", with zeros " << zeroed[r];
        }
        if (r > BadSamples(variant.channels).back().frame / kBlock) largestAfter = std::max(largestAfter, bad[r]);
      }
      // Where the machine compresses the meter moves after the bad samples,
      // so the equality is not that of two idle meters.
      if (setting.values[kBypass] == 1.0f) {
        EXPECT_GT(largestAfter, 1.0f) << variant.name << " " << setting.name;
      }
    }
  }
}

// --- a host nobody here wrote ------------------------------------------------

// lv2apply reads and writes the files with libsndfile and gives the plug-in
// one frame per run().
TEST_F(NonFiniteTest, Lv2ApplyKeepsTheBadSamplesAndTheRestEqualsTheRenderWithZeros) {
  const fs::path dir = fs::path(KLARVEX_LV2_WORK_DIR) / "nonfinite-lv2apply";
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const Variant& variant : kVariants) {
    for (const Setting& setting : RenderSettings()) {
      const Inputs inputs = MakeInputs(variant.channels, setting.sampleRate);
      const std::string stem = (dir / (std::string(variant.name) + "-" + setting.name)).string();
      const std::string in = stem + "-in.wav", out = stem + "-out.wav";
      ASSERT_TRUE(WriteWav(in, inputs.bad));
      const std::string line = Lv2Apply(variant, setting, in, out);
      ASSERT_TRUE(RunLogged(line, out + ".log")) << line << "\n(see " << out << ".log)";
      Audio output;
      ASSERT_TRUE(ReadWav(out, &output)) << out;
      const std::string what = std::string("lv2apply ") + variant.name + " " + setting.name;
      EXPECT_EQ(CountWrong(output, ReferenceRender(inputs.zeroed, setting), inputs, PassesThrough(setting), what), 0u)
          << what;
    }
  }
}

}  // namespace
}  // namespace klarvex::lv2test
