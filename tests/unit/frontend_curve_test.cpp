// The measured static curve that every picture of it shares: what it reads
// between its points, that a caller can stop it, and that it is the
// compressor's curve (unity below the knee, the ratio's slope above it).
#include <atomic>
#include <cmath>

#include <gtest/gtest.h>

#include "boundary/machine_info.h"
#include "frontend/parameter_fields.h"
#include "frontend/parameter_units.h"
#include "frontend/static_curve.h"

namespace klarvex::frontend {
namespace {

TEST(FrontendCurve, OutputAtInterpolatesBetweenPointsAndNowhereElse) {
  StaticCurve curve;
  curve.points = {{-10, -10}, {-8, -7}, {-6, -6.5}};
  const struct {
    double input, output;
  } cases[] = {{-10, -10}, {-9, -8.5}, {-8, -7}, {-7, -6.75}, {-6, -6.5}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(OutputAt(curve, c.input), c.output) << c.input;
  for (const double outside : {-10.01, -5.99, double(NAN)}) EXPECT_TRUE(std::isnan(OutputAt(curve, outside))) << outside;
  EXPECT_TRUE(std::isnan(OutputAt(StaticCurve{}, -10)));
}

ParameterBlock Settings(double thresholdDb, double ratio) {
  ParameterBlock settings = DefaultParameterBlock();
  SetField(settings, kTreshold, RawFromUser(kTreshold, thresholdDb));
  SetField(settings, kRatio, RawFromUser(kRatio, ratio));
  SetField(settings, kKnee, 0);
  SetField(settings, kFollower, 1);  // Hilbert: it sees the sine's peak level
  SetField(settings, kAttack, 5);
  return settings;
}

TEST(FrontendCurve, MeasuresUnityBelowTheThresholdAndTheRatioAboveIt) {
  StaticCurve curve;
  ASSERT_EQ(MeasureStaticCurve(host::LinkedModule(), 48000, Settings(-30, 4), &curve), CurveResult::kMeasured);
  ASSERT_EQ(curve.points.size(), 37u);
  EXPECT_EQ(curve.points.front().inputDb, -72);
  EXPECT_EQ(curve.points.back().inputDb, 0);
  EXPECT_NEAR(OutputAt(curve, -50), -50, 0.1);
  // From -20 to 0 dBFS, 20 dB in, 5 dB out at 4:1 (the fast approximations
  // leave a few per cent).
  EXPECT_NEAR(OutputAt(curve, 0) - OutputAt(curve, -20), 5, 0.5);
}

TEST(FrontendCurve, AStopEndsTheMeasurement) {
  const std::atomic<bool> stop{true};
  StaticCurve curve;
  ParameterBlock slow = Settings(-30, 4);
  SetField(slow, kAttack, 5000);  // 40 s of settling per level, were it not stopped
  EXPECT_EQ(MeasureStaticCurve(host::LinkedModule(), 48000, slow, &curve, kCurveLowestDb, kCurveStepDb, &stop),
            CurveResult::kStopped);
  EXPECT_TRUE(curve.points.empty());
}

}  // namespace
}  // namespace klarvex::frontend
