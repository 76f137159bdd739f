// ApplyParameters: the decoded values at the defaults and at the ends of the
// ranges, and which members a tick touches.
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/compressor_state.h"
#include "tests/support/core_fixture.h"

namespace klarvex {
namespace {

using test::CoreMachine;
using test::DefaultsWith;
using test::MakeReady;
using test::MatchesDigits;
using test::MemberBytes;
using test::Only;
using test::WholeState;
using test::Bits;

using Member = double (*)(const CompressorState&);

// Expands to two initialisers of an Expectation, the member's name and its getter. The lambda
// captures nothing, so it converts to the plain function pointer Member; float and int members
// widen to double without loss.
#define MEMBER(name) #name, [](const CompressorState& s) { return static_cast<double>(s.name); }

// exact: the value must come out bit for bit; otherwise to the digits shown
// (values computed through the power function or the exponential).
struct Expectation {
  const char* name;
  Member get;
  // Kept as text because MatchesDigits takes its tolerance from the digits written:
  // "1.99549206180" allows 5e-12 either way, so dropping the final zero would loosen the check
  // tenfold.
  const char* value;
  bool exact;
};

void ExpectMembers(const CompressorState& s, const std::vector<Expectation>& expectations, const std::string& where) {
  for (const auto& e : expectations) {
    const double actual = e.get(s);
    if (e.exact) {
      EXPECT_EQ(actual, std::strtod(e.value, nullptr)) << e.name << " " << where;
    } else {
      EXPECT_TRUE(MatchesDigits(actual, e.value)) << e.name << " " << where;
    }
  }
}

TEST(ApplyParameters, DefaultsAtBothRates) {
  // The curve values hang together. Ratio 15 gives the slope 1 / (1 + 1.5) = 0.4, and from it
  // kneeCoefB = (1 + 0.4) / 2 = 0.7. With W = kneeWidth, kneeCoefA is -0.6 / (4W) and kneeCoefC is
  // -0.6 * W / 4, which makes the quadratic meet the line w * slope at w = W: -0.15W + 0.7W -
  // 0.15W = 0.4W. kneeStartScale is the reciprocal of kneeStartLevel.
  const std::vector<Expectation> rateFree = {
      {MEMBER(followerType), "1", true},
      {MEMBER(deEssEnabled), "0", true},
      {MEMBER(thresholdLevel), "1.0", true},
      {MEMBER(slope), "0.4", true},
      {MEMBER(kneeWidth), "1.99549206180", false},
      {MEMBER(kneeStartRatio), "0.13348637521266937", true},
      {MEMBER(kneeStartLevel), "0.13348637521266937", true},
      {MEMBER(kneeStartScale), "7.491401264037685", true},
      {MEMBER(kneeCoefA), "-0.0751694295715", false},
      {MEMBER(kneeCoefB), "0.7", true},
      {MEMBER(kneeCoefC), "-0.299323809270", false},
      {MEMBER(smoothingAmount), "0", true},
      {MEMBER(makeupGain), "1.0", true},
      {MEMBER(bypassMode), "1", true},
  };
  // The attack and decay coefficients are 1 minus a float just below 1, hence whole multiples of
  // 2^-24 that can be compared exactly. Attack 400 at 44100 Hz spans 17640 samples and gives 1029
  // * 2^-24. The high-pass gain is (1 + feedback) / 2.
  const struct {
    std::int32_t rate;
    std::vector<Expectation> members;
  } rates[] = {
      {44100,
       {{MEMBER(hpfFeedback), "0.9971545338630676", false},
        {MEMBER(hpfGainIn), "0.9985772967338562", false},
        {MEMBER(hpfGainPrevIn), "-0.9985772967338562", false},
        {MEMBER(attackCoef), "6.133317947387695e-5", true},
        {MEMBER(decayCoef), "1.2278556823730469e-5", true}}},
      {48000,
       {{MEMBER(hpfFeedback), "0.9973854422569275", false},
        {MEMBER(hpfGainIn), "0.9986926913261414", false},
        {MEMBER(hpfGainPrevIn), "-0.9986926913261414", false},
        {MEMBER(attackCoef), "5.632638931274414e-5", true},
        {MEMBER(decayCoef), "1.1265277862548828e-5", true}}},
  };
  for (const auto& r : rates) {
    // The rate has to be in place before the tick, since the coefficients are computed while it is
    // applied.
    CoreMachine m(r.rate);
    m.Apply(DefaultParameterBlock());
    const std::string where = "at " + std::to_string(r.rate) + " Hz";
    ExpectMembers(m.state(), rateFree, where);
    ExpectMembers(m.state(), r.members, where);
    EXPECT_EQ(m.state().hpfGainPrevIn, -m.state().hpfGainIn);
  }
}

// Threshold steps are half a decibel: 127 gives 10^(-0.5/20) = 0.944 and 0 gives 10^(-64/20) =
// 0.00063. The knee width grows tenfold from 0 to 200, so the default 60 lies at 1.0001 * 10^0.3 =
// 1.9955. The de-esser cutoff is geometric too: 64 fits about 632 Hz, midway between 20 Hz and 20
// kHz.
TEST(ApplyParameters, EndsOfTheRanges) {
  const struct {
    ParameterBlock block;
    std::vector<Expectation> members;
  } cases[] = {
      {Only({{kDeEss, 64}}), {{MEMBER(hpfFeedback), "0.9138309955596924", false}, {MEMBER(deEssEnabled), "1", true}}},
      {Only({{kDeEss, 128}}),
       {{MEMBER(hpfFeedback), "0.05787225812673569", false}, {MEMBER(hpfGainIn), "0.5289361476898193", false}}},
      {Only({{kTreshold, 0}}), {{MEMBER(thresholdLevel), "0.000630957275204", false}}},
      {Only({{kTreshold, 127}}), {{MEMBER(thresholdLevel), "0.944060875476", false}}},
      {Only({{kRatio, 0}}),
       {{MEMBER(slope), "1.0", true},
        {MEMBER(kneeCoefA), "0", true},
        {MEMBER(kneeCoefB), "1", true},
        {MEMBER(kneeCoefC), "0", true}}},
      {Only({{kRatio, 240}}), {{MEMBER(slope), "0.04", true}}},
      {Only({{kKnee, 0}}),
       {{MEMBER(kneeWidth), "1.00011513588", false}, {MEMBER(kneeStartRatio), "0.3584428131580353", true}}},
      {Only({{kKnee, 200}}),
       {{MEMBER(kneeWidth), "10.0011517020", false},
        {MEMBER(kneeStartRatio), "4.4218028051545843e-5", true}}},
      {Only({{kAttack, 1}}), {{MEMBER(attackCoef), "0.02426809072494507", true}}},
      {Only({{kDecay, 1}}), {{MEMBER(decayCoef), "0.02426809072494507", true}}},
      {Only({{kAttack, 5000}}), {{MEMBER(attackCoef), "4.887580871582031e-6", true}}},
      {Only({{kDecay, 15000}}), {{MEMBER(decayCoef), "1.6093254089355469e-6", true}}},
      {Only({{kAtckSmth, 128}}), {{MEMBER(smoothingAmount), "1.0", true}}},
      {Only({{kGain, 6}}), {{MEMBER(makeupGain), "1.9952623844146729", false}}},
      {Only({{kGain, 127}}), {{MEMBER(makeupGain), "2238721.75", true}}},
      // Outside the ranges the same formulas apply.
      {Only({{kRatio, 250}}), {{MEMBER(slope), "0.038461538461538464", true}}},
      {Only({{kFollower, 2}}), {{MEMBER(followerType), "2", true}}},
      {Only({{kBypass, 3}}), {{MEMBER(bypassMode), "3", true}}},
  };
  for (const auto& c : cases) {
    CoreMachine m(44100);
    // The defaults go in first, so that a case listing one parameter still has known values for
    // the others; the curve members depend on three of them.
    m.Apply(DefaultParameterBlock());
    m.Apply(c.block);
    ExpectMembers(m.state(), c.members, "");
  }
  // Ratio 250 once more, on a machine that never had the default tick: the slope is 1 / (1 + 25),
  // divided in double precision.
  CoreMachine m;
  m.Apply(Only({{kRatio, 250}}));
  EXPECT_EQ(m.state().slope, 1.0 / 26);
}

TEST(ApplyParameters, ATickWithoutValuesChangesNothing) {
  CoreMachine m;
  MakeReady(m, DefaultsWith({{kDeEss, 40}, {kAtckSmth, 20}}));
  // A processed block moves the filter and detector states off their starting values, so a tick
  // that reset them would show.
  std::vector<float> block = test::Noise(5, 20000, 512);
  m.Mono(block.data(), 512);
  // CoreMachine::Apply writes params before the call. Without this line the snapshot would hold
  // the previous tick's values and the comparison would fail on the host's own write.
  m.state().params = kNoValues;  // what the host writes for this tick
  const auto before = WholeState(m.state());
  m.Apply(kNoValues);
  EXPECT_TRUE(WholeState(m.state()) == before);
  m.SetSampleRate(96000);  // the rate is read only with a value that needs it
  m.Apply(kNoValues);
  EXPECT_TRUE(WholeState(m.state()) == before);
}

// A tick that carries one or two of the three curve parameters gives the same
// members as one tick that carried all three: the update reads the others from
// the members.
TEST(ApplyParameters, TheCurveUpdateReadsTheStoredInputs) {
  // All three values differ from the defaults, so an update that fell back on a default instead of
  // the stored member would give different bytes.
  const ParameterBlock earlier = DefaultsWith({{kTreshold, 90}, {kRatio, 40}, {kKnee, 130}});
  const struct {
    ParameterBlock tick;
    ParameterBlock combined;
  } cases[] = {
      {Only({{kTreshold, 100}}), DefaultsWith({{kTreshold, 100}, {kRatio, 40}, {kKnee, 130}})},
      {Only({{kKnee, 20}}), DefaultsWith({{kTreshold, 90}, {kRatio, 40}, {kKnee, 20}})},
      {Only({{kRatio, 7}}), DefaultsWith({{kTreshold, 90}, {kRatio, 7}, {kKnee, 130}})},
      {Only({{kTreshold, 10}, {kKnee, 200}}), DefaultsWith({{kTreshold, 10}, {kRatio, 40}, {kKnee, 200}})},
  };
  for (const auto& c : cases) {
    CoreMachine stepwise, atOnce;
    stepwise.Apply(earlier);
    stepwise.Apply(Only({{kGain, 3}}));  // ticks in between do not matter
    stepwise.Apply(c.tick);
    atOnce.Apply(c.combined);
    // The gain is part of the compared bytes, so this machine needs the same gain tick as the
    // stepwise one.
    atOnce.Apply(Only({{kGain, 3}}));
    EXPECT_TRUE(MemberBytes(stepwise.state()) == MemberBytes(atOnce.state()));
    // Guards against an empty success: two machines whose curve was never computed would be equal
    // as well.
    EXPECT_NE(stepwise.state().kneeCoefC, CoreMachine().state().kneeCoefC);
  }
}

// The five curve members are written only by a tick carrying "Treshold",
// "Ratio" or "Knee". Disturbing the stored inputs makes a stray update visible.
TEST(ApplyParameters, ATickWithoutCurveParametersLeavesTheCurveAlone) {
  // The first tick carries all seven parameters outside the curve at once.
  const ParameterBlock ticks[] = {
      Only({{kDeEss, 50}, {kFollower, 0}, {kAttack, 10}, {kDecay, 10}, {kAtckSmth, 5}, {kGain, 5}, {kBypass, 2}}),
      Only({{kGain, 1}}),
  };
  for (const auto& tick : ticks) {
    CoreMachine m;
    m.Apply(DefaultParameterBlock());
    CompressorState& s = m.state();
    const double curve[] = {s.kneeStartLevel, s.kneeStartScale, s.kneeCoefA, s.kneeCoefB, s.kneeCoefC};
    // These inputs no longer fit the stored curve. A stray update would turn kneeCoefB from 0.7
    // into (1 + 0.125) / 2 = 0.5625 and kneeStartLevel from 0.1335 into 0.5 * 0.25 = 0.125.
    s.slope = 0.125;
    s.thresholdLevel = 0.5;
    s.kneeWidth = 3.0;
    s.kneeStartRatio = 0.25;
    m.Apply(tick);
    const double after[] = {s.kneeStartLevel, s.kneeStartScale, s.kneeCoefA, s.kneeCoefB, s.kneeCoefC};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Bits(after[i]), Bits(curve[i])) << i;
  }
}

TEST(ApplyParameters, DeEssZeroStoresTheTwentyHertzCoefficientsAndDisables) {
  CoreMachine m(44100);
  // The defaults already have the de-esser off, so it is switched on first; otherwise the zero
  // tick would have nothing to disable.
  m.Apply(DefaultsWith({{kDeEss, 100}}));
  ASSERT_EQ(m.state().deEssEnabled, 1);
  m.Apply(Only({{kDeEss, 0}}));
  EXPECT_EQ(m.state().deEssEnabled, 0);
  EXPECT_TRUE(MatchesDigits(m.state().hpfFeedback, "0.9971545338630676"));
  EXPECT_TRUE(MatchesDigits(m.state().hpfGainIn, "0.9985772967338562"));
  EXPECT_EQ(m.state().hpfGainPrevIn, -m.state().hpfGainIn);
}

// Rate-dependent coefficients keep the rate of the tick that carried their
// parameter.
TEST(ApplyParameters, ARateChangeReachesACoefficientOnlyWithItsParameter) {
  CoreMachine m(44100);
  m.Apply(DefaultParameterBlock());
  const CompressorState& s = m.state();
  // Saved from the machine because the expected text gives the feedback only to its printed
  // digits, while the checks below ask for the identical float.
  const float feedback44 = s.hpfFeedback;
  m.SetSampleRate(48000);
  // None of these three parameters depends on the rate, so the coefficients must still be those of
  // 44100 Hz.
  m.Apply(Only({{kGain, 0}, {kTreshold, 128}, {kKnee, 60}}));
  EXPECT_EQ(s.attackCoef, 6.133317947387695e-5);
  EXPECT_EQ(s.decayCoef, 1.2278556823730469e-5);
  EXPECT_EQ(s.hpfFeedback, feedback44);

  // The remaining parameters follow one at a time, so each step also shows that the coefficients
  // not yet sent keep the old rate. Attack shrinks by about 44100 / 48000, from 6.13e-5 to
  // 5.63e-5.
  m.Apply(Only({{kAttack, 400}}));
  EXPECT_EQ(s.attackCoef, 5.632638931274414e-5);
  EXPECT_EQ(s.decayCoef, 1.2278556823730469e-5);
  m.Apply(Only({{kDecay, 2000}}));
  EXPECT_EQ(s.decayCoef, 1.1265277862548828e-5);
  EXPECT_EQ(s.hpfFeedback, feedback44);
  m.Apply(Only({{kDeEss, 0}}));
  EXPECT_TRUE(MatchesDigits(s.hpfFeedback, "0.9973854422569275"));
}

TEST(ApplyParameters, ApplyingTheSameValuesTwiceIsApplyingThemOnce) {
  // The last block is partial and meets a fresh machine, so its curve update takes threshold and
  // ratio from the members. An update that fed on its own results would drift on the second tick.
  const ParameterBlock blocks[] = {
      DefaultParameterBlock(),
      DefaultsWith({{kDeEss, 128}, {kFollower, 0}, {kTreshold, 0}, {kRatio, 240}, {kKnee, 200}, {kAttack, 1},
                    {kDecay, 15000}, {kAtckSmth, 128}, {kGain, 127}, {kBypass, 0}}),
      Only({{kKnee, 3}, {kGain, 9}}),
  };
  for (const auto& block : blocks) {
    CoreMachine once, twice;
    once.Apply(block);
    twice.Apply(block);
    twice.Apply(block);
    EXPECT_TRUE(MemberBytes(once.state()) == MemberBytes(twice.state()));
  }
}

TEST(ApplyParameters, LeavesTheStatesBuffersAndParamsAlone) {
  CoreMachine m;
  MakeReady(m, DefaultsWith({{kDeEss, 64}}));
  std::vector<float> block = test::Noise(9, 25000, 512);
  m.Stereo(block.data(), 256);
  auto expected = std::make_unique<CompressorState>();
  // A byte copy of the whole record carries padding and work buffers along, which WholeState
  // compares too.
  std::memcpy(expected.get(), &m.state(), sizeof(CompressorState));
  const ParameterBlock tick = DefaultsWith({{kDeEss, 3}, {kTreshold, 44}, {kAttack, 9}});
  m.Apply(tick);
  // Put back the decoded members; what remains must be as it was.
  CompressorState& s = m.state();
  // Everything in front of envelope is restored in one piece, so this test says nothing about
  // those members. Decoded members behind envelope are put back by name below; a new one placed
  // there needs its own line, or the final comparison fails.
  std::memcpy(&s, expected.get(), offsetof(CompressorState, envelope));
  s.kneeWidth = expected->kneeWidth;
  s.kneeStartRatio = expected->kneeStartRatio;
  s.kneeCoefA = expected->kneeCoefA;
  s.kneeCoefB = expected->kneeCoefB;
  s.kneeCoefC = expected->kneeCoefC;
  s.makeupGain = expected->makeupGain;
  s.smoothingAmount = expected->smoothingAmount;
  s.params = expected->params;  // written by the host for the tick
  // With an envelope still at zero, a tick that cleared it would go unnoticed.
  ASSERT_NE(Bits(m.state().envelope), 0u);
  EXPECT_TRUE(WholeState(m.state()) == WholeState(*expected));
}

// Every value each field can hold gives finite members at every rate of 12 Hz
// or more.
TEST(ApplyParameters, EveryFieldValueGivesFiniteMembers) {
  const std::int32_t rates[] = {12, 8000, 44100, 192000, std::numeric_limits<std::int32_t>::max()};
  for (std::int32_t rate : rates) {
    CoreMachine m(rate);
    m.Apply(DefaultParameterBlock());
    for (int index = 0; index < kParameterCount; ++index) {
      // Attack and Decay are 16-bit fields and run in steps of 7 up to 65534. The others stop at
      // 254, because 255 is their marker for no value.
      const int top = index == kAttack || index == kDecay ? 65535 : 254;
      for (int v = 0; v <= top; v += (top > 254 ? 7 : 1)) {
        // The machine is kept across the loops, so each parameter stays at its last value while
        // later ones are swept: the ratio, for example, runs with the threshold at 254.
        m.Apply(Only({{static_cast<ParameterIndex>(index), v}}));
        const CompressorState& s = m.state();
        const double members[] = {s.hpfGainIn, s.hpfGainPrevIn, s.hpfFeedback, s.slope, s.thresholdLevel,
                                  s.kneeStartLevel, s.kneeStartScale, s.attackCoef, s.decayCoef, s.kneeWidth,
                                  s.kneeStartRatio, s.kneeCoefA, s.kneeCoefB, s.kneeCoefC, s.makeupGain,
                                  s.smoothingAmount};
        for (double x : members) ASSERT_TRUE(std::isfinite(x)) << "index " << index << " value " << v << " at " << rate;
        // Both ends can occur. At 12 Hz an attack of 1 is far shorter than a sample and the
        // coefficient reaches 1; at the highest rate a long attack rounds to 0. Within [0, 1] the
        // envelope step cannot overshoot its level.
        ASSERT_GE(s.attackCoef, 0.0);
        ASSERT_LE(s.attackCoef, 1.0);
        ASSERT_GE(s.hpfFeedback, 0.0f);
        // Feedback of 1 would keep the high-pass from ever decaying. The tightest case is 20 Hz at
        // the highest rate: 1 - 5.85e-8 rounds to 1 - 2^-24, the largest float below 1.
        ASSERT_LT(s.hpfFeedback, 1.0f);
      }
    }
  }
}

}  // namespace
}  // namespace klarvex
