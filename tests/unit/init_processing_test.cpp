// InitProcessing: the crest rise coefficient, each machine's own in the
// native library, and the reset of the detector and de-esser states, and
// nothing else. (The Windows module's process-wide coefficient is checked by
// its conformance host.)
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "core/compressor_state.h"
#include "tests/support/core_fixture.h"

namespace klarvex {
namespace {

using test::CoreMachine;
using test::DefaultsWith;
using test::MakeReady;
using test::MemberBytes;
using test::WholeState;
using test::Bits;

// Leaves every member of the machine away from its reset value: a de-essed,
// Hilbert-followed loud block with a crest.
void GiveHistory(CoreMachine& m) {
  MakeReady(m, DefaultsWith({{kDeEss, 64}, {kAtckSmth, 64}, {kTreshold, 80}}));
  std::vector<float> block = test::VariedMaterial(44100, 0.01, 1, 7);
  for (std::size_t at = 0; at + 256 <= block.size(); at += 256) m.Mono(block.data() + at, 256);
  std::vector<float> stereo = test::Noise(3, 20000, 2 * 256);
  m.Stereo(stereo.data(), 256);
  ASSERT_NE(m.state().envelope, 0.0);
  ASSERT_NE(m.state().releaseLevel, 1.0);
  ASSERT_NE(m.state().crest, 0.0f);
  ASSERT_NE(m.state().hpfPrevOutLeft, 0.0f);
  ASSERT_NE(m.state().hpfPrevOutRight, 0.0f);
}

TEST(InitProcessing, RiseCoefAtFourRates) {
  const struct {
    std::int32_t rate;
    double riseCoef;
  } cases[] = {
      {22050, 0.38369089365005493}, {44100, 0.21860086917877197}, {48000, 0.202836811542511},
      {96000, 0.10706448554992676},
  };
  for (const auto& c : cases) {
    CoreMachine m(c.rate);
    m.Init();
    EXPECT_EQ(RiseCoef(m.state()), c.riseCoef) << c.rate << " Hz";
  }
}

TEST(InitProcessing, ResetsTheDetectorAndDeEsserStatesAndNothingElse) {
  CoreMachine m;
  GiveHistory(m);
  auto expected = std::make_unique<CompressorState>();
  std::memcpy(expected.get(), &m.state(), sizeof(CompressorState));
  expected->envelope = 0.0;
  expected->releaseLevel = 1.0;
  expected->crest = 0.0f;
  expected->hpfPrevInLeft = expected->hpfPrevOutLeft = 0.0f;
  expected->hpfPrevInRight = expected->hpfPrevOutRight = 0.0f;

  m.Init();
  EXPECT_EQ(Bits(m.state().releaseLevel), Bits(1.0));
  EXPECT_TRUE(WholeState(m.state()) == WholeState(*expected));
}

TEST(InitProcessing, EachMachineKeepsTheCoefficientOfItsOwnRate) {
  // Crest only counts with attack smoothing, and only on a loud signal.
  const ParameterBlock smoothing = DefaultsWith({{kAtckSmth, 128}, {kTreshold, 60}});
  const std::vector<float> material = test::Noise(11, 30000, 4096);
  auto alone = material;
  {
    CoreMachine first(44100);
    MakeReady(first, smoothing);
    for (std::size_t at = 0; at + 512 <= material.size(); at += 512) first.Mono(alone.data() + at, 512);
  }

  CoreMachine first(44100), second(48000);
  MakeReady(first, smoothing);
  MakeReady(second);
  EXPECT_EQ(RiseCoef(first.state()), 0.21860086917877197);
  EXPECT_EQ(RiseCoef(second.state()), 0.202836811542511);
  auto beside = material, other = material;
  for (std::size_t at = 0; at + 512 <= material.size(); at += 512) {
    first.Mono(beside.data() + at, 512);
    second.Init();  // a neighbour that restarts between our blocks
    second.Mono(other.data() + at, 512);
  }
  EXPECT_EQ(beside, alone);
  EXPECT_EQ(RiseCoef(first.state()), 0.21860086917877197);
}

TEST(InitProcessing, CommutesWithApplyParameters) {
  const ParameterBlock blocks[] = {DefaultParameterBlock(),
                                   DefaultsWith({{kDeEss, 90}, {kRatio, 200}, {kKnee, 0}, {kAttack, 3}}),
                                   test::Only({{kDecay, 77}, {kGain, 12}})};
  for (const auto& block : blocks) {
    CoreMachine a, b;
    GiveHistory(a);
    GiveHistory(b);
    ASSERT_TRUE(MemberBytes(a.state()) == MemberBytes(b.state()));
    a.Init();
    a.Apply(block);
    b.Apply(block);
    b.Init();
    EXPECT_TRUE(MemberBytes(a.state()) == MemberBytes(b.state()));
  }
}

TEST(InitProcessing, TheArgumentPlaysNoPart) {
  CoreMachine a, b;
  GiveHistory(a);
  GiveHistory(b);
  a.Init(0);
  b.Init(0xDEADBEEF);
  EXPECT_EQ(RiseCoef(a.state()), RiseCoef(b.state()));
  EXPECT_TRUE(MemberBytes(a.state()) == MemberBytes(b.state()));
}

// Below 115 Hz the argument of FastExp2 leaves its domain; the coefficient must
// still be a finite one-pole coefficient.
TEST(InitProcessing, LowZeroAndNegativeRatesGiveACoefficientInZeroToOne) {
  for (std::int32_t rate : {115, 114, 100, 50, 12, 1, 0, -1, -44100, std::numeric_limits<std::int32_t>::min(),
                            std::numeric_limits<std::int32_t>::max()}) {
    CoreMachine m(rate);
    m.Init();
    const double c = RiseCoef(m.state());
    EXPECT_TRUE(std::isfinite(c)) << rate;
    EXPECT_GE(c, 0.0) << rate;
    EXPECT_LE(c, 1.0) << rate;
  }
}

// Before its first InitProcessing a machine's coefficient is 0, as the
// process-wide one is at load.
TEST(InitProcessing, RiseCoefIsZeroBeforeTheFirstInitProcessing) {
  CoreMachine fresh(48000);
  EXPECT_EQ(Bits(RiseCoef(fresh.state())), Bits(0.0));
  CoreMachine initialised(44100);
  initialised.Init();
  CoreMachine later(48000);
  EXPECT_EQ(Bits(RiseCoef(later.state())), Bits(0.0)) << "another machine's InitProcessing leaves it alone";
}

}  // namespace
}  // namespace klarvex
