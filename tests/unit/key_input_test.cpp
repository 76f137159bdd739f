// The key input, the native module's extension of the host contract: the
// detector listens to the key wherever it would listen to the block (its
// copy, the peak, the levels) and the gain applies to the block; a key that
// is a copy of the block gives the block's own result; the module file
// offers it and a module without it is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "boundary/key_input.h"
#include "frontend/parameter_fields.h"
#include "host/embedded_host.h"

KLX_EXPORT const klarvex::MachineInfo* GetInfo();
KLX_EXPORT klarvex::MachineBase* CreateMachine();

namespace klarvex::test {
namespace {

using host::Channels;
using host::EmbeddedHost;
using host::HostSettings;
using host::LinkedModule;

HostSettings Settings(Channels channels) {
  HostSettings s;
  s.sampleRate = 44100;
  s.channels = channels;
  return s;
}

// Loud passages and quiet ones, with content up high for the de-esser.
std::vector<float> Bursts(int values, double phase) {
  std::vector<float> v(static_cast<std::size_t>(values));
  for (int i = 0; i < values; ++i)
    v[i] = static_cast<float>((i / 700 % 2 ? 28000.0 : 900.0) * std::sin(0.043 * i + phase) +
                              600.0 * std::sin(2.1 * i));
  return v;
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

struct Case {
  const char* name;
  ParameterBlock tick;
};

const Case kCases[] = {
    {"peak", frontend::TickWith({{kFollower, 0}, {kTreshold, 20}, {kRatio, 200}, {kAttack, 2}, {kBypass, 1}})},
    {"peak smoothed", frontend::TickWith({{kFollower, 0}, {kTreshold, 30}, {kAtckSmth, 120}, {kBypass, 1}})},
    {"hilbert de-essed", frontend::TickWith({{kDeEss, 90}, {kFollower, 1}, {kTreshold, 30}, {kRatio, 120},
                                             {kAtckSmth, 60}, {kBypass, 1}})},
    {"envelope de-essed", frontend::TickWith({{kDeEss, 90}, {kFollower, 1}, {kBypass, 0}})},
    {"through", frontend::TickWith({{kTreshold, 10}, {kBypass, 2}})},
};

// Runs key through one machine and, in blocks of 256 frames, main (its copy
// in the result) with key beside it through another.
struct Outputs {
  std::vector<float> keyed;  // main, processed listening to key
  std::vector<float> own;    // key, processed listening to itself
};

Outputs RunBoth(Channels channels, const ParameterBlock& tick, const std::vector<float>& main,
            const std::vector<float>& key) {
  EmbeddedHost a(LinkedModule(), Settings(channels)), b(LinkedModule(), Settings(channels));
  for (EmbeddedHost* m : {&a, &b}) {
    m->Tick(DefaultParameterBlock());
    m->Tick(tick);
  }
  Outputs run{main, key};
  const int width = channels == Channels::kStereo ? 2 : 1;
  for (std::size_t at = 0; at < main.size(); at += 256 * width) {
    const auto frames = static_cast<std::int32_t>(std::min<std::size_t>(256 * width, main.size() - at) / width);
    EXPECT_TRUE(a.Process(run.keyed.data() + at, key.data() + at, frames));
    EXPECT_TRUE(b.Process(run.own.data() + at, frames));
  }
  return run;
}

// A key that is a copy of the block: the block's own result, bit for bit.
TEST(KeyInput, KeyEqualToTheBlockGivesTheMachinesOwnOutput) {
  for (const Channels channels : {Channels::kMono, Channels::kStereo})
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + (channels == Channels::kStereo ? " stereo" : " mono"));
      const std::vector<float> signal = Bursts(6000, 0.3);
      const Outputs run = RunBoth(channels, c.tick, signal, signal);
      EXPECT_TRUE(SameBits(run.keyed, run.own));
      EXPECT_EQ(SameBits(run.own, signal), c.tick.bypass == 2) << "the machine changed the signal";
    }
}

// The main at half the key's level, listening to the key, gets the key's
// gains: its output is half the key's own output, bit for bit (a power of two
// scales exactly). Listening to itself, 6 dB quieter, it would be compressed
// less. "Envelope" puts out the key's detector copy, so half of it does not
// hold there: the output is the key's copy itself.
TEST(KeyInput, TheDetectorListensToTheKeyAndTheGainAppliesToTheBlock) {
  for (const Channels channels : {Channels::kMono, Channels::kStereo})
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + (channels == Channels::kStereo ? " stereo" : " mono"));
      const std::vector<float> key = Bursts(6000, 0.3);
      std::vector<float> half = key;
      for (float& x : half) x *= 0.5f;
      const Outputs run = RunBoth(channels, c.tick, half, key);
      EXPECT_EQ(SameBits(run.own, key), c.tick.bypass == 2) << "the machine changed the signal";
      std::vector<float> expected = run.own;
      if (c.tick.bypass == 0) {
        EXPECT_TRUE(SameBits(run.keyed, run.own)) << "the key's detector copy";
        continue;
      }
      for (float& x : expected) x *= 0.5f;
      EXPECT_TRUE(SameBits(run.keyed, expected));
    }
}

// Ducking: steady music under a key that is silent, then loud, then silent.
// Where the key is silent (and the detector has not yet heard it) the music
// passes at unity gain, bit for bit; under the loud key it is well reduced.
TEST(KeyInput, MusicDucksWhereTheKeyIsLoudAndPassesWhereItIsSilent) {
  constexpr int kFrames = 12000;
  std::vector<float> music(2 * kFrames), key(2 * kFrames, 0.0f);
  for (int i = 0; i < kFrames; ++i) {
    music[2 * i] = static_cast<float>(8000.0 * std::sin(0.031 * i));
    music[2 * i + 1] = static_cast<float>(8000.0 * std::sin(0.029 * i));
    if (i >= 4000 && i < 8000) key[2 * i] = static_cast<float>(30000.0 * std::sin(0.07 * i));  // left only
  }
  const ParameterBlock tick = frontend::TickWith(
      {{kFollower, 0}, {kTreshold, 20}, {kRatio, 240}, {kAttack, 1}, {kAtckSmth, 0}, {kGain, 0}, {kBypass, 1}});
  const Outputs run = RunBoth(Channels::kStereo, tick, music, key);
  EXPECT_EQ(std::memcmp(run.keyed.data(), music.data(), 2 * 4000 * sizeof(float)), 0) << "silent key: untouched";
  double in = 0, out = 0;
  for (int i = 5000; i < 8000; ++i)
    for (int c = 0; c < 2; ++c) {
      in += double(music[2 * i + c]) * music[2 * i + c];
      out += double(run.keyed[2 * i + c]) * run.keyed[2 * i + c];
    }
  EXPECT_GT(10.0 * std::log10(in / out), 6.0) << "both channels ducked under a key in the left alone";
}

TEST(KeyInput, TheModuleFileOffersItsOwnKeyInput) {
  host::ModuleFile module(KLARVEX_MODULE_PATH);
  ASSERT_TRUE(module.loaded()) << module.error();
  ASSERT_NE(module.exports().getKeyInput, nullptr);
  const KeyInputOps* fromFile = module.exports().getKeyInput();
  ASSERT_NE(fromFile, nullptr);
  EXPECT_NE(fromFile, KeyInput()) << "the module file's code, not ours";

  const ParameterBlock tick = kCases[2].tick;
  const std::vector<float> key = Bursts(2 * 1024, 0.3), main = Bursts(2 * 1024, 1.9);
  EmbeddedHost a(module.exports(), Settings(Channels::kStereo)), b(LinkedModule(), Settings(Channels::kStereo));
  ASSERT_TRUE(a.keyed());
  for (EmbeddedHost* m : {&a, &b}) {
    m->Tick(DefaultParameterBlock());
    m->Tick(tick);
  }
  std::vector<float> x = main, y = main;
  for (int block = 0; block < 4; ++block) {
    EXPECT_TRUE(a.Process(x.data() + 512 * block, key.data() + 512 * block, 256));
    EXPECT_TRUE(b.Process(y.data() + 512 * block, key.data() + 512 * block, 256));
  }
  EXPECT_TRUE(SameBits(x, y));
  EXPECT_FALSE(SameBits(x, main));
}

// A module without the export (as the Windows module is): the host knows it
// and delivers no keyed block.
TEST(KeyInput, AModuleWithoutTheKeyInputIsRefusedAKey) {
  const host::ModuleExports plain = {&::GetInfo, &::CreateMachine};
  EmbeddedHost host(plain, Settings(Channels::kMono));
  ASSERT_NE(host.machine(), nullptr);
  EXPECT_FALSE(host.keyed());
  EXPECT_TRUE(EmbeddedHost(LinkedModule(), Settings(Channels::kMono)).keyed());
  host.Tick(DefaultParameterBlock());
  host.Tick(kCases[0].tick);
  std::vector<float> block = Bursts(256, 0.0);
  const std::vector<float> key = Bursts(256, 1.0), before = block;
  EXPECT_FALSE(host.Process(block.data(), key.data(), 256));
  EXPECT_TRUE(SameBits(block, before));
}

}  // namespace
}  // namespace klarvex::test
