// Idle blocks (mode codes 0, 1, 2): the closed-form decay of the detector,
// the de-esser reset, the results, and an untouched buffer.
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/core_fixture.h"

namespace klarvex {
namespace {

using test::Bits;
using test::CoreMachine;

// A machine with a detector away from rest and non-zero de-esser states.
void Prepare(CoreMachine& m, const ParameterBlock& settings) {
  test::MakeReady(m, settings);
  std::vector<float> block = test::Noise(31, 30000, 512);
  m.Stereo(block.data(), 256);
  ASSERT_NE(m.state().hpfPrevOutRight, 0.0f);
  // A detector away from rest, whatever the settings did to it.
  m.state().envelope = 0.3;
  m.state().releaseLevel = 2.5;
  m.state().crest = 0.7f;
}

const ParameterBlock kFast =
    test::DefaultsWith({{kDeEss, 80}, {kTreshold, 60}, {kAtckSmth, 30}, {kAttack, 1}, {kDecay, 1}});

TEST(IdleBlock, CountZeroResetsTheDetector) {
  CoreMachine m;
  Prepare(m, kFast);
  EXPECT_FALSE(m.Mono(nullptr, 0, 0));
  EXPECT_EQ(m.state().envelope, 0.0);
  EXPECT_EQ(m.state().crest, 0.0f);
  EXPECT_EQ(Bits(m.state().releaseLevel), Bits(1.0));
  EXPECT_EQ(m.state().hpfPrevInLeft, 0.0f);
  EXPECT_EQ(m.state().hpfPrevOutRight, 0.0f);
}

// count 1 is one silent sample of the per-sample loop.
TEST(IdleBlock, CountOneIsOneSilentSample) {
  CoreMachine m;
  Prepare(m, kFast);
  const CompressorState& s = m.state();
  const double envelope = s.envelope, release = s.releaseLevel;
  const float crest = s.crest;
  EXPECT_TRUE(m.Mono(nullptr, 1, 1));
  EXPECT_EQ(s.envelope, (0.0 - envelope) * s.attackCoef + envelope);
  EXPECT_EQ(s.releaseLevel, (1.0 - release) * s.decayCoef + release);
  EXPECT_NEAR(s.crest, (1 - s.attackCoef) * crest, 1e-7 * crest);
}

// At 44100 Hz, 256 samples leave the detector exactly as it was, with any
// "Attack" and "Decay"; only the de-esser state is cleared.
TEST(IdleBlock, LongBlocksOnlyClearTheDeEsser) {
  for (int time : {1, 2, 400, 65535}) {
    for (bool stereo : {false, true}) {
      CoreMachine m(44100);
      Prepare(m, test::DefaultsWith({{kDeEss, 80}, {kTreshold, 60}, {kAtckSmth, 30}, {kAttack, time}, {kDecay, time}}));
      const CompressorState& s = m.state();
      const double envelope = s.envelope, release = s.releaseLevel;
      const float crest = s.crest;
      EXPECT_FALSE(stereo ? m.Stereo(nullptr, 256, 2) : m.Mono(nullptr, 256, 2));
      EXPECT_EQ(Bits(s.envelope), Bits(envelope));
      EXPECT_EQ(Bits(s.releaseLevel), Bits(release));
      EXPECT_EQ(Bits(s.crest), Bits(crest));
      for (float x : {s.hpfPrevInLeft, s.hpfPrevOutLeft, s.hpfPrevInRight, s.hpfPrevOutRight}) EXPECT_EQ(x, 0.0f);
    }
  }
}

TEST(IdleBlock, ResultsFollowTheModeAndTheBufferIsUntouched) {
  const struct {
    int mode;
    bool result;
  } modes[] = {{0, false}, {1, true}, {2, false}};
  for (const auto& c : modes) {
    for (int bypass : {0, 1, 2}) {
      CoreMachine m;
      Prepare(m, test::DefaultsWith({{kBypass, bypass}, {kDeEss, 20}}));
      const std::vector<float> input = test::Noise(32, 30000, 512);
      std::vector<float> block = input;
      EXPECT_EQ(m.Mono(block.data(), 512, c.mode), c.result);
      EXPECT_EQ(m.Stereo(block.data(), 256, c.mode), c.result);
      EXPECT_EQ(block, input);
    }
  }
}

TEST(IdleBlock, MonoAndStereoLeaveTheSameState) {
  for (int count : {0, 1, 2, 7, 256, 512}) {
    for (int mode : {0, 1, 2}) {
      CoreMachine mono, stereo;
      Prepare(mono, kFast);
      Prepare(stereo, kFast);
      ASSERT_TRUE(test::MemberBytes(mono.state()) == test::MemberBytes(stereo.state()));
      float sentinel[2] = {5, 6};
      EXPECT_EQ(mono.Mono(sentinel, count, mode), stereo.Stereo(sentinel, count, mode));
      EXPECT_TRUE(test::MemberBytes(mono.state()) == test::MemberBytes(stereo.state())) << count << " " << mode;
      // Nothing but the detector and the de-esser states moved.
      EXPECT_EQ(sentinel[0], 5.0f);
    }
  }
}

}  // namespace
}  // namespace klarvex
