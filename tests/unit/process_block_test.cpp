// Block processing: the behaviours of the bypass settings, the knee-start
// test, the followers and the stereo detector.
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "core/fast_math.h"
#include "filters/de_esser.h"
#include "tests/support/core_fixture.h"

namespace klarvex {
namespace {

using test::Bits;
using test::CoreMachine;
using test::DefaultsWith;
using test::MakeReady;

bool RunBlocks(CoreMachine& m, std::vector<float>& block, int channels) {
  bool result = true;
  const int capacity = channels == 1 ? 512 : 256;
  const int frames = static_cast<int>(block.size()) / channels;
  for (int at = 0; at < frames; at += capacity) {
    const int n = std::min(capacity, frames - at);
    result &= channels == 1 ? m.Mono(block.data() + channels * at, n) : m.Stereo(block.data() + channels * at, n);
  }
  return result;
}

// Below the knee start, with no attack smoothing, the machine is a plain gain.
TEST(ProcessBlock, BelowTheKneeStartEveryOutputIsInputTimesMakeupGain) {
  for (int channels : {1, 2}) {
    for (int follower : {0, 1}) {
      CoreMachine m;
      MakeReady(m, DefaultsWith({{kGain, 9}, {kFollower, follower}}));  // knee start at -17.5 dBFS
      const float gain = m.state().makeupGain;
      std::vector<float> input = test::Sine(440, 44100, 32768 * 0.05, 44100 / 2 * channels);  // -26 dBFS
      std::vector<float> block = input;
      ASSERT_TRUE(RunBlocks(m, block, channels));
      for (std::size_t j = 0; j < block.size(); ++j) {
        ASSERT_EQ(block[j], static_cast<float>(static_cast<double>(input[j]) * gain)) << j;
      }
      EXPECT_EQ(Bits(m.state().releaseLevel), Bits(1.0));
    }
  }
}

// Bypass "On" (2, and any value other than 0 and 1): the buffer is untouched,
// the envelope follows, crest and releaseLevel hold.
TEST(ProcessBlock, BypassOnLeavesTheSignalAndHoldsCrestAndRelease) {
  for (int bypass : {2, 3, 200}) {
    for (int channels : {1, 2}) {
      CoreMachine m;
      MakeReady(m, DefaultsWith({{kAtckSmth, 64}, {kTreshold, 80}}));
      std::vector<float> warm = test::Noise(4, 30000, 512);
      RunBlocks(m, warm, channels);  // a crest and a held release level
      m.Apply(test::Only({{kBypass, bypass}}));
      const float crest = m.state().crest;
      const double release = m.state().releaseLevel, envelope = m.state().envelope;
      ASSERT_GT(crest, 0.0f);
      ASSERT_GT(release, 1.0);
      const std::vector<float> input = test::Sine(100, 44100, 30000, 512);
      std::vector<float> block = input;
      EXPECT_TRUE(RunBlocks(m, block, channels));
      EXPECT_EQ(block, input);
      EXPECT_EQ(Bits(m.state().crest), Bits(crest));
      EXPECT_EQ(Bits(m.state().releaseLevel), Bits(release));
      EXPECT_NE(m.state().envelope, envelope);
    }
  }
}

// Bypass "Envelope" puts out the detector copy: the input itself with the
// de-esser off, the de-essed copy with it on; releaseLevel is held at 1.0.
TEST(ProcessBlock, BypassEnvelopePutsOutTheDetectorCopy) {
  for (int deEss : {0, 100}) {
    for (int channels : {1, 2}) {
      CoreMachine m, reference;
      MakeReady(m, DefaultsWith({{kTreshold, 60}}));
      std::vector<float> warm = test::Noise(6, 30000, 512);
      RunBlocks(m, warm, channels);
      ASSERT_GT(m.state().releaseLevel, 1.0);
      m.Apply(test::Only({{kBypass, 0}, {kDeEss, deEss}}));
      const float crest = m.state().crest;
      const std::vector<float> input = test::VariedMaterial(44100, 0.05, 1, 8);
      std::vector<float> block(input.begin(), input.begin() + 512);
      // The expected output: the same block high-passed from the same de-esser state.
      std::memcpy(reference.state().sideBuffer, block.data(), 512 * sizeof(float));
      reference.Apply(test::Only({{kDeEss, deEss}}));
      CompressorState& r = reference.state();
      r.hpfPrevInLeft = m.state().hpfPrevInLeft;
      r.hpfPrevOutLeft = m.state().hpfPrevOutLeft;
      r.hpfPrevInRight = m.state().hpfPrevInRight;
      r.hpfPrevOutRight = m.state().hpfPrevOutRight;
      if (deEss) {
        channels == 1 ? m.Mono(block.data(), 512) : m.Stereo(block.data(), 256);
        channels == 1 ? RunDeEsserMono(DeEsserOf(r), r.sideBuffer, 512) : RunDeEsserStereo(DeEsserOf(r), r.sideBuffer, 256);
        EXPECT_EQ(block, std::vector<float>(r.sideBuffer, r.sideBuffer + 512));
        EXPECT_NE(block, std::vector<float>(input.begin(), input.begin() + 512));
      } else {
        channels == 1 ? m.Mono(block.data(), 512) : m.Stereo(block.data(), 256);
        EXPECT_EQ(block, std::vector<float>(input.begin(), input.begin() + 512));
      }
      EXPECT_EQ(Bits(m.state().releaseLevel), Bits(1.0));
      EXPECT_EQ(Bits(m.state().crest), Bits(crest));
    }
  }
}

// With the Peak follower the detector reads the host buffer: the de-esser
// changes nothing that bypass 1 puts out.
TEST(ProcessBlock, WithPeakTheDeEsserDoesNotChangeTheCompressedOutput) {
  for (int channels : {1, 2}) {
    const std::vector<float> input = test::VariedMaterial(44100, 2.0, channels, 9);
    std::vector<float> outputs[2];
    int i = 0;
    for (int deEss : {0, 110}) {
      CoreMachine m;
      MakeReady(m, DefaultsWith({{kFollower, 0}, {kDeEss, deEss}, {kTreshold, 90}, {kAtckSmth, 60}}));
      outputs[i] = input;
      RunBlocks(m, outputs[i++], channels);
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_NE(outputs[0], input);
  }
}

// The first sample after InitProcessing with L = p: E = p x attackCoef < p,
// so take a level equal to the envelope: p = E gives q = FastLn(1), and a crest
// of 0 rises by the rise coefficient x FastLn(1).
TEST(ProcessBlock, PeakEqualToTheEnvelopeTakesTheLogarithmBranch) {
  CoreMachine m;
  MakeReady(m, DefaultsWith({{kFollower, 0}, {kAttack, 1}}));
  CompressorState& s = m.state();
  // Choose the envelope so that one update with p leaves it at p exactly.
  float sample = 16384.0f;  // p = 0.5
  s.envelope = 0.5;
  s.crest = 0.0f;
  m.Mono(&sample, 1);
  ASSERT_EQ(s.envelope, 0.5);
  const float expected = static_cast<float>((FastLn(1.0f) - 0.0) * RiseCoef(s) + 0.0);
  EXPECT_EQ(Bits(s.crest), Bits(expected));
  EXPECT_GT(s.crest, 0.0f);

  // q equal to crest: crest decays by (1 - attackCoef).
  s.crest = static_cast<float>(FastLn(1.0f));
  const float before = s.crest;
  sample = 16384.0f;
  m.Mono(&sample, 1);
  EXPECT_EQ(Bits(s.crest), Bits(static_cast<float>((1 - s.attackCoef) * before)));

  // E = 0 (silence after InitProcessing): no quotient, crest decays.
  m.Init();
  s.crest = 0.25f;
  sample = 0.0f;
  m.Mono(&sample, 1);
  EXPECT_EQ(s.envelope, 0.0);
  EXPECT_EQ(Bits(s.crest), Bits(static_cast<float>((1 - s.attackCoef) * 0.25f)));
}

// releaseLevel at exactly 1.000001 after the hold takes the knee-start branch
// and becomes 1.0; just above it takes the curve and then decays.
TEST(ProcessBlock, TheKneeStartMargin) {
  CoreMachine m;
  MakeReady(m, DefaultsWith({{kFollower, 0}}));
  CompressorState& s = m.state();
  float sample = 0.0f;  // E decays slightly, so x stays below releaseLevel
  s.releaseLevel = 1.000001;
  m.Mono(&sample, 1);
  EXPECT_EQ(Bits(s.releaseLevel), Bits(1.0));
  EXPECT_EQ(sample, 0.0f);

  s.releaseLevel = std::nextafter(1.000001, 2.0);
  const double held = s.releaseLevel;
  sample = 1.0f;
  m.Mono(&sample, 1);
  EXPECT_EQ(s.releaseLevel, (1 - held) * s.decayCoef + held);
  // x equal to releaseLevel leaves it unchanged by the hold.
  s.envelope = 0.0;
  s.attackCoef = 0.0;  // E stays at the envelope
  s.envelope = 2.0 / s.kneeStartScale;
  s.releaseLevel = s.envelope * s.kneeStartScale;
  const double exact = s.releaseLevel;
  sample = 0.0f;
  m.Mono(&sample, 1);
  EXPECT_EQ(s.releaseLevel, (1 - exact) * s.decayCoef + exact);
}

// At w = kneeWidth the straight segment serves: with a knee whose quadratic
// differs from the line there, the gain shows which one was used.
TEST(ProcessBlock, AtTheKneeEndTheStraightSegmentIsUsed) {
  CoreMachine m;
  MakeReady(m, DefaultsWith({{kFollower, 0}}));
  CompressorState& s = m.state();
  s.attackCoef = 0.0;  // hold the envelope where it is put
  s.decayCoef = 0.0;
  // Pick releaseLevel so that FastLn(float(kneeStartRatio x releaseLevel)) is kneeWidth, and
  // make kneeWidth that value exactly.
  const float r = 20.0f;
  s.kneeWidth = FastLn(r);
  s.kneeCoefC += 1.0;  // the quadratic no longer meets the line at the end
  s.releaseLevel = r / s.kneeStartRatio;
  ASSERT_EQ(FastLn(static_cast<float>(s.kneeStartRatio * s.releaseLevel)), s.kneeWidth);
  s.envelope = 0.0;
  float sample = 1000.0f;
  const double rr = s.kneeStartRatio * s.releaseLevel;
  m.Mono(&sample, 1);
  const double k = (s.makeupGain / rr) * FastExp2(s.kneeWidth * s.slope * kLog2e);
  EXPECT_EQ(sample, static_cast<float>(1000.0 * k));
}

// One detector for both channels: a signal in either channel alone gives that
// channel the same output and leaves the other silent; both samples of a
// frame get the same factor.
TEST(ProcessBlock, StereoChannelsShareOneDetector) {
  for (int follower : {0, 1}) {
    const std::vector<float> mono = test::VariedMaterial(44100, 2.0, 1, 12);
    const int frames = static_cast<int>(mono.size());
    std::vector<float> left(2 * frames, 0.0f), right(2 * frames, 0.0f);
    for (int j = 0; j < frames; ++j) left[2 * j] = right[2 * j + 1] = mono[j];
    CoreMachine a, b;
    const ParameterBlock settings = DefaultsWith({{kFollower, follower}, {kTreshold, 80}, {kAtckSmth, 40}});
    MakeReady(a, settings);
    MakeReady(b, settings);
    RunBlocks(a, left, 2);
    RunBlocks(b, right, 2);
    for (int j = 0; j < frames; ++j) {
      ASSERT_EQ(Bits(left[2 * j]), Bits(right[2 * j + 1])) << follower << " frame " << j;
      ASSERT_EQ(Bits(left[2 * j + 1]), 0u);
      ASSERT_EQ(Bits(right[2 * j]), 0u);
    }
    EXPECT_NE(std::vector<float>(left.begin(), left.begin() + 2), std::vector<float>(2, 1.0f));
  }
  // The same factor for both samples: a frame of (x, x/4) comes back in that ratio.
  CoreMachine m;
  MakeReady(m, DefaultsWith({{kTreshold, 70}}));
  std::vector<float> input(512), block(512);
  const std::vector<float> source = test::Noise(13, 32000, 256);
  for (int j = 0; j < 256; ++j) {
    input[2 * j] = source[j];
    input[2 * j + 1] = source[j] * 0.25f;
  }
  block = input;
  m.Stereo(block.data(), 256);
  for (int j = 0; j < 256; ++j) {
    if (input[2 * j] == 0) continue;
    const double k = static_cast<double>(block[2 * j]) / input[2 * j];
    EXPECT_NEAR(static_cast<double>(block[2 * j + 1]) / input[2 * j + 1], k, 1e-6 * k) << j;
  }
  EXPECT_NE(block, input);
}

// A processing block of count 0 changes nothing and returns true.
TEST(ProcessBlock, CountZeroChangesNothing) {
  CoreMachine m;
  MakeReady(m, DefaultsWith({{kDeEss, 50}}));
  std::vector<float> warm = test::Noise(14, 20000, 512);
  m.Mono(warm.data(), 512);
  float sample = 123.0f;
  const auto before = test::WholeState(m.state());
  for (int mode : {3, 4, -1, 1000}) {
    EXPECT_TRUE(m.Mono(&sample, 0, mode));
    EXPECT_TRUE(m.Stereo(&sample, 0, mode));
  }
  EXPECT_EQ(sample, 123.0f);
  EXPECT_TRUE(test::WholeState(m.state()) == before);
}

// The Hilbert states advance only in processed blocks with the Hilbert
// follower; mono blocks advance only the left transformer.
TEST(ProcessBlock, HilbertStatesAdvanceOnlyWithTheHilbertFollower) {
  CoreMachine m;
  MakeReady(m, DefaultsWith({{kFollower, 0}}));
  auto hilbert = [&] {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&m.state().hilbertLeft);
    return std::vector<unsigned char>(bytes, bytes + 2 * sizeof(HilbertState));
  };
  auto left = [&] { return std::vector<float>(m.state().hilbertLeft.prevOut, m.state().hilbertLeft.prevOut + 12); };
  auto right = [&] { return std::vector<float>(m.state().hilbertRight.prevOut, m.state().hilbertRight.prevOut + 12); };
  const auto designed = hilbert();
  std::vector<float> block = test::Noise(15, 20000, 512);
  m.Stereo(block.data(), 256);
  m.Mono(block.data(), 512);
  m.Stereo(nullptr, 64, 1);  // idle
  EXPECT_TRUE(hilbert() == designed);

  m.Apply(test::Only({{kFollower, 2}}));  // any non-zero value is "Hilbert"
  block = test::Noise(16, 20000, 512);
  m.Mono(block.data(), 512);
  EXPECT_NE(left(), std::vector<float>(12, 0.0f));
  EXPECT_EQ(right(), std::vector<float>(12, 0.0f));
  m.Stereo(block.data(), 256);
  EXPECT_NE(right(), std::vector<float>(12, 0.0f));

  const auto advanced = hilbert();
  m.Apply(test::Only({{kFollower, 0}}));
  m.Mono(block.data(), 512);
  m.Init();
  m.Stereo(nullptr, 100, 0);
  EXPECT_TRUE(hilbert() == advanced);
}

}  // namespace
}  // namespace klarvex
