// The static curve as heard: long constant levels across the knee give a
// steady gain that follows the curve the coefficients describe, within the
// error of the fast approximations.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/core_fixture.h"

namespace klarvex {
namespace {

using test::CoreMachine;

// The gain the curve describes for a detector level over the threshold, in
// exact arithmetic: unity up to the knee's lower edge, r^(slope - 1) from its
// upper edge, and the quadratic in w = ln r between.
double CurveGain(const CompressorState& s, double levelOverThreshold) {
  const double w = std::log(levelOverThreshold);
  if (w <= -s.kneeWidth) return 1.0;
  if (w >= s.kneeWidth) return std::pow(levelOverThreshold, s.slope - 1);
  return std::exp(w * (w * s.kneeCoefA + s.kneeCoefB) + s.kneeCoefC - w);
}

// Steady gain for a constant (DC) input: one second with a 1 ms attack, so the
// envelope has settled on the level.
double SteadyGain(CoreMachine& m, double level, int channels) {
  const float x = static_cast<float>(32768.0 * level);
  std::vector<float> block(512, x);
  float last = 0;
  for (int n = 0; n < 44100 * channels; n += 512) {
    block.assign(512, x);
    channels == 1 ? m.Mono(block.data(), 512) : m.Stereo(block.data(), 256);
    last = block.back();
  }
  return last / x;
}

TEST(StaticCurve, SteadyGainFollowsTheCurve) {
  const struct {
    int treshold, ratio, knee, gain;
  } settings[] = {{68, 30, 60, 0}, {100, 240, 0, 6}, {40, 10, 200, 0}, {128, 15, 60, 0}};
  for (const auto& c : settings) {
    for (int channels : {1, 2}) {
      CoreMachine probe;
      probe.Apply(test::DefaultsWith({{kTreshold, c.treshold}, {kRatio, c.ratio}, {kKnee, c.knee}}));
      const double threshold = probe.state().thresholdLevel;
      for (double db = -70; db <= 6; db += 2) {
        const double level = std::pow(10.0, db / 20);
        CoreMachine m;
        test::MakeReady(m, test::DefaultsWith({{kFollower, 0}, {kTreshold, c.treshold}, {kRatio, c.ratio},
                                               {kKnee, c.knee}, {kAttack, 1}, {kDecay, 1}, {kGain, c.gain}}));
        const double makeup = m.state().makeupGain;
        const double measured = SteadyGain(m, level, channels) / makeup;
        const double expected = CurveGain(m.state(), level / threshold);
        const std::string where = "treshold " + std::to_string(c.treshold) + " ratio " + std::to_string(c.ratio) +
                                  " knee " + std::to_string(c.knee) + " at " + std::to_string(db) + " dBFS";
        // Above the knee start the gain is (makeup / r) x FastExp2(c x log2 e): 1 / r
        // is exact, FastExp2 of the whole log gain c is 0 to 3.01% low (c < 0) or
        // 0 to 1.65% high (c > 0), and FastLn's error in w (-0.00673 to +0.0037)
        // reaches c with a slope between `slope` and 1.
        const double low = (1 - 0.03011) * std::exp(-0.00674), high = (1 + 0.01650) * std::exp(0.00371);
        EXPECT_GE(measured / expected, low) << where << " measured " << measured << " curve " << expected;
        EXPECT_LE(measured / expected, high) << where << " measured " << measured << " curve " << expected;
        if (std::log(level / threshold) < -probe.state().kneeWidth - 0.02) {
          EXPECT_NEAR(measured, 1.0, 1e-7) << where;  // below the knee start: unity (and the makeup gain)
        }
      }
    }
  }
}

// The curve is continuous and monotonic in the output level: a louder input
// never comes out quieter.
TEST(StaticCurve, OutputLevelRisesWithInputLevel) {
  double previous = 0;
  for (double db = -60; db <= 6; db += 0.5) {
    const double level = std::pow(10.0, db / 20);
    CoreMachine m;
    test::MakeReady(m, test::DefaultsWith({{kFollower, 0}, {kTreshold, 80}, {kRatio, 90}, {kKnee, 100},
                                           {kAttack, 1}, {kDecay, 1}}));
    const double out = level * SteadyGain(m, level, 1);
    EXPECT_GT(out, previous) << db << " dBFS";
    previous = out;
  }
}

}  // namespace
}  // namespace klarvex
