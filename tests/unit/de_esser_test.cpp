// The de-esser high-pass on the detector copy: its recurrence, its states,
// channel independence and block-split invariance, and that processing leaves
// the copy alone while it is disabled.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "filters/de_esser.h"
#include "tests/support/core_fixture.h"

namespace klarvex {
namespace {

using test::CoreMachine;

// Coefficients 0.75, -0.75, 0.5 and zero states.
void SimpleFilter(CompressorState& s) {
  // Each output is 0.75 times the input, minus 0.75 times the previous input, plus 0.5 times the
  // previous output. These coefficients are sums of powers of two, so the short sequences below
  // come out exact in float and can be compared with EXPECT_EQ.
  s.hpfGainIn = 0.75f;
  s.hpfGainPrevIn = -0.75f;
  s.hpfFeedback = 0.5f;
  // The second call in a test needs this reset: without it the stereo run would start from the
  // states the mono run left behind.
  s.hpfPrevInLeft = s.hpfPrevOutLeft = s.hpfPrevInRight = s.hpfPrevOutRight = 0.0f;
}

// Here n counts floats, so a stereo block of 256 frames needs n = 512. The result is a copy that
// later runs over the buffer cannot change.
std::vector<float> Side(const CompressorState& s, int n) { return {s.sideBuffer, s.sideBuffer + n}; }

// The de-esser over the machine's detector copy, with the machine's states.
void DeEssMono(CompressorState& s, int n) { RunDeEsserMono(DeEsserOf(s), s.sideBuffer, n); }
// Here n counts frames, and the pass covers 2 * n interleaved floats, left first.
void DeEssStereo(CompressorState& s, int n) { RunDeEsserStereo(DeEsserOf(s), s.sideBuffer, n); }

// Traced for the input 1, -1: the first output is 0.75, the second is -0.75 - 0.75 + 0.5 * 0.75 =
// -1.125. The constant input decays by half per sample, because its first two terms cancel after
// the first sample.
TEST(DeEsser, KnownSequencesInMonoAndInEachStereoChannel) {
  const struct {
    std::vector<float> input, output;
    float lastOut;
  } cases[] = {
      {{1, 1, 1, 1}, {0.75f, 0.375f, 0.1875f, 0.09375f}, 0.09375f},
      {{1, -1, 1, -1}, {0.75f, -1.125f, 0.9375f, -1.03125f}, -1.03125f},
  };
  for (const auto& c : cases) {
    CoreMachine m;
    CompressorState& s = m.state();
    SimpleFilter(s);
    std::memcpy(s.sideBuffer, c.input.data(), 4 * sizeof(float));
    DeEssMono(s, 4);
    EXPECT_EQ(Side(s, 4), c.output);
    // After a block the states hold its last input and last output, which is all the next block
    // needs to continue the recurrence.
    EXPECT_EQ(s.hpfPrevInLeft, c.input.back());
    EXPECT_EQ(s.hpfPrevOutLeft, c.lastOut);
    // The mono pass uses the left pair of states only, so the right pair must still hold the zeros
    // from SimpleFilter.
    EXPECT_EQ(s.hpfPrevInRight, 0.0f);
    EXPECT_EQ(s.hpfPrevOutRight, 0.0f);

    // Stereo, with the sequence in the left channel and its negative in the right.
    SimpleFilter(s);
    // The filter is linear, so a negated input must give the exactly negated output. With opposite
    // signs in the two channels, a state shared or swapped between them would change the results.
    for (int j = 0; j < 4; ++j) {
      s.sideBuffer[2 * j] = c.input[j];
      s.sideBuffer[2 * j + 1] = -c.input[j];
    }
    DeEssStereo(s, 4);
    for (int j = 0; j < 4; ++j) {
      EXPECT_EQ(s.sideBuffer[2 * j], c.output[j]) << j;
      EXPECT_EQ(s.sideBuffer[2 * j + 1], -c.output[j]) << j;
    }
    EXPECT_EQ(s.hpfPrevInLeft, c.input.back());
    EXPECT_EQ(s.hpfPrevOutLeft, c.lastOut);
    EXPECT_EQ(s.hpfPrevInRight, -c.input.back());
    EXPECT_EQ(s.hpfPrevOutRight, -c.lastOut);
  }
}

TEST(DeEsser, SilentRightChannelStaysSilentAndLeftIsFilteredAsMono) {
  const int n = 256;
  const std::vector<float> left = test::Noise(21, 12000, n);
  CoreMachine stereo, mono;
  for (CoreMachine* m : {&stereo, &mono}) m->Apply(test::DefaultsWith({{kDeEss, 70}}));
  CompressorState& s = stereo.state();
  // Both machines start from the same zero history, so that the left channel and the mono signal
  // can be compared sample by sample.
  s.hpfPrevInLeft = s.hpfPrevOutLeft = s.hpfPrevInRight = s.hpfPrevOutRight = 0.0f;
  mono.state().hpfPrevInLeft = mono.state().hpfPrevOutLeft = 0.0f;
  for (int j = 0; j < n; ++j) {
    s.sideBuffer[2 * j] = left[j];
    s.sideBuffer[2 * j + 1] = 0.0f;
    mono.state().sideBuffer[j] = left[j];
  }
  DeEssStereo(s, n);
  DeEssMono(mono.state(), n);
  for (int j = 0; j < n; ++j) {
    // Comparing the bits with 0 also rejects a negative zero, which a float comparison with 0.0f
    // would accept.
    EXPECT_EQ(test::Bits(s.sideBuffer[2 * j + 1]), 0u) << j;
    EXPECT_EQ(s.sideBuffer[2 * j], mono.state().sideBuffer[j]) << j;
  }
  EXPECT_EQ(s.hpfPrevInRight, 0.0f);
  EXPECT_EQ(s.hpfPrevOutRight, 0.0f);
  EXPECT_EQ(s.hpfPrevInLeft, mono.state().hpfPrevInLeft);
  EXPECT_EQ(s.hpfPrevOutLeft, mono.state().hpfPrevOutLeft);
}

TEST(DeEsser, BlockSplitDoesNotMatter) {
  const std::vector<float> input = test::VariedMaterial(44100, 0.02, 2, 5);
  for (bool stereo : {false, true}) {
    // Both cases fill 512 floats, as 256 stereo frames or 512 mono samples, so the copy above the
    // filter and the final comparison can use one length.
    const int n = stereo ? 256 : 512;
    CoreMachine whole;
    whole.Apply(test::DefaultsWith({{kDeEss, 90}}));
    std::memcpy(whole.state().sideBuffer, input.data(), 512 * sizeof(float));
    stereo ? DeEssStereo(whole.state(), n) : DeEssMono(whole.state(), n);
    // The splits at 0 and n make one of the two blocks empty, and those at 1 and n - 1 leave a
    // block of a single sample or frame.
    for (int m : {0, 1, 100, n - 1, n}) {
      CoreMachine split;
      split.Apply(test::DefaultsWith({{kDeEss, 90}}));
      CompressorState& s = split.state();
      const int channels = stereo ? 2 : 1;
      std::vector<float> out;
      // First m samples or frames in one block, the rest in the next.
      std::memcpy(s.sideBuffer, input.data(), channels * m * sizeof(float));
      stereo ? DeEssStereo(s, m) : DeEssMono(s, m);
      // The first part is saved here because the second part is loaded over it at the start of the
      // same buffer. Only the four states carry history from one block to the next.
      out.insert(out.end(), s.sideBuffer, s.sideBuffer + channels * m);
      std::memcpy(s.sideBuffer, input.data() + channels * m, channels * (n - m) * sizeof(float));
      stereo ? DeEssStereo(s, n - m) : DeEssMono(s, n - m);
      out.insert(out.end(), s.sideBuffer, s.sideBuffer + channels * (n - m));
      EXPECT_EQ(out, Side(whole.state(), 512)) << stereo << " " << m;
      // Equal output is not enough: a wrong state at the end would first show in the block after
      // this one.
      EXPECT_EQ(s.hpfPrevInLeft, whole.state().hpfPrevInLeft);
      EXPECT_EQ(s.hpfPrevOutLeft, whole.state().hpfPrevOutLeft);
      EXPECT_EQ(s.hpfPrevInRight, whole.state().hpfPrevInRight);
      EXPECT_EQ(s.hpfPrevOutRight, whole.state().hpfPrevOutRight);
    }
  }
}

TEST(DeEsser, LengthZeroChangesNothing) {
  CoreMachine m;
  CompressorState& s = m.state();
  SimpleFilter(s);
  // The four states differ from each other and from zero, so clearing, swapping or overwriting any
  // of them would show.
  s.hpfPrevInLeft = 3;
  s.hpfPrevOutLeft = 4;
  s.hpfPrevInRight = 5;
  s.hpfPrevOutRight = 6;
  s.sideBuffer[0] = 1;
  s.sideBuffer[1] = 2;
  const auto before = test::WholeState(s);
  DeEssMono(s, 0);
  DeEssStereo(s, 0);
  // A negative length must count as empty too; taken as an unsigned count it would run far past
  // the buffer.
  DeEssMono(s, -5);
  DeEssStereo(s, -5);
  EXPECT_TRUE(test::WholeState(s) == before);
}

// Disabled, the de-esser neither filters the copy nor moves its states: the
// "Envelope" bypass puts out the block exactly.
TEST(DeEsser, DisabledLeavesAnExactCopyAndFrozenStates) {
  for (bool stereo : {false, true}) {
    CoreMachine m;
    test::MakeReady(m, test::DefaultsWith({{kDeEss, 60}, {kBypass, 0}}));
    // The warm-up runs with the de-esser on to give the states a history. The check at the end
    // that the first one is not zero keeps the frozen-state comparison from passing on untouched
    // zeros.
    std::vector<float> warmup = test::Noise(2, 9000, 512);
    stereo ? m.Stereo(warmup.data(), 256) : m.Mono(warmup.data(), 512);
    m.Apply(test::Only({{kDeEss, 0}}));
    const CompressorState& s = m.state();
    const float states[] = {s.hpfPrevInLeft, s.hpfPrevOutLeft, s.hpfPrevInRight, s.hpfPrevOutRight};
    const std::vector<float> input = test::VariedMaterial(44100, 0.02, 1, 6);
    std::vector<float> block(input.begin(), input.begin() + 512);
    stereo ? m.Stereo(block.data(), 256) : m.Mono(block.data(), 512);
    EXPECT_EQ(block, std::vector<float>(input.begin(), input.begin() + 512));
    // The side buffer must hold the block unfiltered, in mono and in interleaved stereo alike.
    EXPECT_EQ(Side(s, 512), block);
    const float after[] = {s.hpfPrevInLeft, s.hpfPrevOutLeft, s.hpfPrevInRight, s.hpfPrevOutRight};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(test::Bits(after[i]), test::Bits(states[i])) << i;
    EXPECT_NE(states[0], 0.0f);
  }
}

}  // namespace
}  // namespace klarvex
