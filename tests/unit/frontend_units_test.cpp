// The parameters in user units (frontend/parameter_units), the one mapping that
// the plug-in (which clamps) and the renderer (which refuses) both use: the
// nearest step, the range, and the De-ess rule around its step boundaries.
#include <cmath>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

#include "boundary/machine_info.h"
#include "frontend/parameter_table.h"
#include "frontend/parameter_units.h"
#include "numeric/exact_math.h"

namespace klarvex {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr int kRefused = -1;

int InRangeOrRefused(frontend::EntryIndex index, double user) { return frontend::RawInRange(index, user).value_or(kRefused); }

// Every raw step maps to a user value that maps back to the same step, both
// when clamping and when refusing (which accepts every step that stands for a
// number, and De-ess "Off").
TEST(ParameterUnitsTest, EveryStepRoundTrips) {
  for (const frontend::Parameter& parameter : frontend::Parameters()) {
    const frontend::ControlSteps steps = frontend::RawSteps(parameter.index);
    for (int raw = steps.minimum; raw <= steps.maximum; ++raw) {
      const double user = frontend::UserFromRaw(parameter.index, raw);
      EXPECT_EQ(frontend::RawFromUser(parameter.index, user), raw) << parameter.label << " " << raw;
      EXPECT_EQ(InRangeOrRefused(parameter.index, user), raw) << parameter.label << " " << raw;
    }
  }
}

TEST(ParameterUnitsTest, UserValuesMeanWhatTheMachineApplies) {
  struct Case {
    ParameterIndex index;
    double user;
    int raw;
  };
  const Case cases[] = {
      {kTreshold, -64.0, 0},  {kTreshold, 0.0, 128}, {kTreshold, -0.5, 127}, {kRatio, 2.5, 15},
      {kRatio, 25.0, 240},    {kKnee, 34.67, 60},      {kAttack, 400.0, 400},  {kDecay, 15000.0, 15000},
      {kGain, 127.0, 127},    {kDeEss, 0.0, 0},      {kDeEss, 20000.0, 128}, {kDeEss, 632.46, 64},
      {kDeEss, 21.11, 1},     {kDeEss, -5.0, 0},     {kBypass, 1.0, 1},      {kAttack, std::nan(""), 400},
  };
  for (const Case& c : cases)
    EXPECT_EQ(frontend::RawFromUser(c.index, c.user), c.raw) << kParameterList[c.index]->name << " " << c.user;
  EXPECT_NEAR(frontend::UserFromRaw(kDeEss, 64), 632.455532034, 1e-6);
  EXPECT_EQ(frontend::UserDefault(kRatio), 2.5);
  EXPECT_EQ(frontend::FindBySymbol("threshold")->index, kTreshold);
  EXPECT_EQ(frontend::FindBySymbol("nonsense"), nullptr);
}

// The De-ess cutoffs are 20 Hz * 1000^(step / 128), evenly spaced in log
// frequency, so the boundary between two steps is their geometric mean, which
// lies below their arithmetic mean: a frequency between the two means goes to
// the upper step, although it is nearer the lower one in hertz. 0 Hz is "Off";
// a positive frequency that rounds to step 0 is below the lowest cutoff
// (21.11 Hz), refused rather than read as "Off", and clamps to step 0.
TEST(ParameterUnitsTest, DeEssTakesTheNearestStepOnTheLogScale) {
  struct Case {
    double hz;
    int clamped;  // RawFromUser
    int inRange;  // RawInRange, kRefused for nullopt
  };
  const Case cases[] = {
      // Off, and what lies below the cutoffs.
      {0.0, 0, 0},
      {-0.0, 0, 0},
      {-1.0, 0, kRefused},
      {3.0, 0, kRefused},
      {20.0, 0, kRefused},
      {20.54, 0, kRefused},  // steps 0 and 1 meet at 20.547 Hz
      {20.55, 1, 1},
      {21.11, 1, 1},
      // Steps 1 and 2 meet at 21.686 Hz; their mean is 21.694 Hz.
      {21.68, 1, 1},
      {21.69, 2, 2},
      // Steps 63 and 64 meet at 615.618 Hz; their mean is 615.842 Hz.
      {615.6, 63, 63},
      {615.7, 64, 64},
      {615.8, 64, 64},
      // Steps 100 and 101 meet at 4534.18 Hz; their mean is 4535.83 Hz.
      {4534.1, 100, 100},
      {4534.3, 101, 101},
      {4535.5, 101, 101},
      // Steps 127 and 128 meet at 19467.55 Hz; their mean is 19474.64 Hz.
      {19467.4, 127, 127},
      {19467.7, 128, 128},
      {19474.0, 128, 128},
      // The top, and above it (step 128.5 is at 20543 Hz).
      {20000.0, 128, 128},
      {20500.0, 128, 128},
      {20600.0, 128, kRefused},
      {1e300, 128, kRefused},
      {kInfinity, 128, kRefused},
      {kNaN, 0, kRefused},  // the default, 0, when clamping
  };
  for (const Case& c : cases) {
    EXPECT_EQ(frontend::RawFromUser(kDeEss, c.hz), c.clamped) << c.hz << " Hz";
    EXPECT_EQ(InRangeOrRefused(kDeEss, c.hz), c.inRange) << c.hz << " Hz";
  }
}

// The refusing mapping rounds first and then asks whether the step is in the
// range, so a value a little beyond an end that rounds onto it is accepted;
// the clamping one takes the end for anything beyond.
TEST(ParameterUnitsTest, RangeIsThatOfTheRoundedStep) {
  struct Case {
    ParameterIndex index;
    double user;
    int clamped;
    int inRange;
  };
  const Case cases[] = {
      {kTreshold, -64.2, 0, 0},     {kTreshold, -64.3, 0, kRefused},   {kTreshold, 0.2, 128, 128},
      {kTreshold, 0.3, 128, kRefused}, {kRatio, 0.96, 0, 0},           {kRatio, 0.9, 0, kRefused},
      {kRatio, 25.04, 240, 240},    {kRatio, 25.06, 240, kRefused},    {kAttack, 0.6, 1, 1},
      {kAttack, 0.4, 1, kRefused},  {kDecay, 15000.4, 15000, 15000},   {kDecay, 15000.6, 15000, kRefused},
      {kGain, -1e300, 0, kRefused}, {kGain, 1e300, 127, kRefused},     {kAtckSmth, 128.4, 128, 128},
      {kFollower, 2.0, 1, kRefused}, {kBypass, -1.0, 0, kRefused},     {kKnee, kNaN, 60, kRefused},
  };
  for (const Case& c : cases) {
    const char* name = kParameterList[c.index]->name;
    EXPECT_EQ(frontend::RawFromUser(c.index, c.user), c.clamped) << name << " " << c.user;
    EXPECT_EQ(InRangeOrRefused(c.index, c.user), c.inRange) << name << " " << c.user;
  }
}

TEST(ParameterUnitsTest, ValueStepsAreTheDescriptorsRangeButDeEssOff) {
  for (const frontend::Parameter& parameter : frontend::MachineParameters()) {
    const ParameterInfo& info = *kParameterList[parameter.index];
    const frontend::StepRange steps = frontend::ValueSteps(parameter.index);
    EXPECT_EQ(steps.lowest, parameter.index == kDeEss ? 1 : info.minimum) << info.name;
    EXPECT_EQ(steps.highest, info.maximum) << info.name;
  }
  EXPECT_NEAR(frontend::UserFromRaw(kDeEss, frontend::ValueSteps(kDeEss).lowest), 21.109, 1e-3);
}

// The numbers a front end shows for De-ess and Knee are the machine's own, to
// the bit, for every value the field can carry (the renderer's --set takes
// them all), not a second formula that may round differently.
TEST(ParameterUnitsTest, DeEssAndKneeNumbersAreTheMachinesForEveryFieldValue) {
  for (int raw = 1; raw < 255; ++raw) {
    const double cutoff = ExactPow(1000.0, raw * 0.0078125) * 20.0;
    EXPECT_EQ(frontend::UserFromRaw(kDeEss, raw), cutoff) << "De-ess " << raw;
    const double width = ExactPow(10.0, (raw * 0.1 + 0.001) * static_cast<double>(0.05f));
    EXPECT_EQ(frontend::KneeHalfWidthDb(raw), width * 20 / std::log(10.0)) << "Knee " << raw;
  }
}

// The knee's half-width in dB is the machine's width in natural-log units
// (the decoded kneeWidth) times 20 / ln 10.
TEST(ParameterUnitsTest, KneeHalfWidthIsTheWidthTheCurveUses) {
  const double perNeper = 20 / std::log(10.0);
  EXPECT_NEAR(frontend::KneeHalfWidthDb(0), 1.00011513588 * perNeper, 1e-9);
  EXPECT_NEAR(frontend::KneeHalfWidthDb(200), 10.0011517020 * perNeper, 1e-8);
}

// A knee in dB is its whole width, what the curve's band spans: twice the
// half-width, 34.67 dB for the default setting the machine displays as 6.0 dB.
// A width maps to the nearest setting on its logarithmic scale; one narrower
// or wider than any the machine has is refused, or clamped where a front end
// cannot refuse.
TEST(ParameterUnitsTest, TheKneeIsItsWholeWidthInDb) {
  for (int raw = 0; raw <= 200; ++raw) {
    const double width = frontend::KneeWidthDb(raw);
    EXPECT_EQ(width, 2 * frontend::KneeHalfWidthDb(raw)) << raw;
    EXPECT_EQ(frontend::UserFromRaw(kKnee, raw), width) << raw;
    EXPECT_EQ(frontend::KneeRawForWidthDb(width), raw) << raw;
    if (raw < 200) {
      const double next = frontend::KneeWidthDb(raw + 1);
      EXPECT_EQ(frontend::KneeRawForWidthDb(std::sqrt(width * next) * 0.9999), raw) << raw;
      EXPECT_EQ(frontend::KneeRawForWidthDb(std::sqrt(width * next) * 1.0001), raw + 1) << raw;
    }
  }
  EXPECT_NEAR(frontend::KneeWidthDb(60), 34.665, 1e-3);
  EXPECT_EQ(frontend::KneeRawForWidthDb(6.0), 0);
  EXPECT_EQ(frontend::KneeRawForWidthDb(1000.0), 200);
  EXPECT_EQ(InRangeOrRefused(kKnee, 6.0), kRefused);
  EXPECT_EQ(InRangeOrRefused(kKnee, 17.3), 0);
  EXPECT_EQ(InRangeOrRefused(kKnee, 180.0), kRefused);
  EXPECT_EQ(frontend::FormatUser(kKnee, frontend::KneeWidthDb(60)), "34.7 dB");
}

}  // namespace
}  // namespace klarvex
