// The Hilbert transformer: its designed coefficients, its response to
// impulses, constants and sines, and that it does not care how the signal is
// cut into blocks or what the other channel holds.
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "filters/hilbert.h"
#include "tests/support/core_fixture.h"

namespace klarvex {
namespace {

using test::Bits;
using test::MatchesDigits;

HilbertState Designed() {
  HilbertState s;
  std::memset(&s, 0x5A, sizeof s);  // whatever was there before
  DesignHilbert(s);
  return s;
}

// Runs a whole signal through one transformer in blocks of at most 512.
void RunAll(HilbertState& s, const std::vector<float>& input, std::vector<float>& a, std::vector<float>& b) {
  a.resize(input.size());
  b.resize(input.size());
  for (std::size_t at = 0; at < input.size(); at += 512) {
    const auto n = static_cast<std::int32_t>(std::min<std::size_t>(512, input.size() - at));
    RunHilbertMono(s, a.data() + at, b.data() + at, input.data() + at, n);
  }
}

TEST(Hilbert, DesignGivesTheCoefficientPatternsAndZeroStates) {
  const std::uint32_t patterns[kHilbertSections] = {0xBF7FCD79, 0xBF7E8131, 0xBF79F7BA, 0xBF68A156,
                                                    0xBF2D8D30, 0xBDA238ED, 0xBF7F50D3, 0xBF7CF8E3,
                                                    0xBF740FB7, 0xBF53400B, 0xBEE0CB4D, 0x3EFD6AF0};
  const HilbertState s = Designed();
  test::CoreMachine machine;  // construction designs both transformers
  for (int i = 0; i < kHilbertSections; ++i) {
    EXPECT_EQ(Bits(s.coef[i]), patterns[i]) << "section " << i;
    EXPECT_EQ(Bits(s.prevIn[i]), 0u) << i;
    EXPECT_EQ(Bits(s.prevOut[i]), 0u) << i;
    EXPECT_EQ(Bits(machine.state().hilbertLeft.coef[i]), patterns[i]) << i;
    EXPECT_EQ(Bits(machine.state().hilbertRight.coef[i]), patterns[i]) << i;
    EXPECT_EQ(machine.state().hilbertLeft.prevIn[i], 0.0f);
    EXPECT_EQ(machine.state().hilbertLeft.prevOut[i], 0.0f);
    EXPECT_EQ(machine.state().hilbertRight.prevIn[i], 0.0f);
    EXPECT_EQ(machine.state().hilbertRight.prevOut[i], 0.0f);
  }
}

TEST(Hilbert, ImpulseResponseStartsAsListed) {
  HilbertState s = Designed();
  const float impulse[2] = {1.0f, 0.0f};
  float a[2], b[2];
  RunHilbertMono(s, a, b, impulse, 2);
  EXPECT_TRUE(MatchesDigits(a[0], "0.047332570"));
  EXPECT_TRUE(MatchesDigits(b[0], "-0.168487892"));
  EXPECT_TRUE(MatchesDigits(a[1], "-0.643499017"));
  EXPECT_TRUE(MatchesDigits(b[1], "0.138918877"));
  // The first outputs are the products of each chain's coefficients, rounded after each section.
  float productA = 1.0f, productB = 1.0f;
  for (int i = 0; i < 6; ++i) productA = static_cast<float>(static_cast<double>(productA) * s.coef[i]);
  for (int i = 6; i < 12; ++i) productB = static_cast<float>(static_cast<double>(productB) * s.coef[i]);
  EXPECT_EQ(a[0], productA);
  EXPECT_EQ(b[0], productB);
}

TEST(Hilbert, ConstantInputSettlesOnTheInput) {
  for (float x : {1.0f, -0.5f, 3000.0f}) {
    HilbertState s = Designed();
    std::vector<float> a, b;
    RunAll(s, std::vector<float>(44100, x), a, b);
    EXPECT_NEAR(a.back(), x, 1e-4 * std::fabs(x)) << x;
    EXPECT_NEAR(b.back(), x, 1e-4 * std::fabs(x)) << x;
    EXPECT_NEAR(std::hypot(a.back(), b.back()), std::sqrt(2.0) * std::fabs(x), 2e-4 * std::fabs(x));
  }
}

// Phase of chain A's output minus chain B's for a sine, in degrees, measured on
// the outputs after the transients: a Hann-windowed correlation with the
// frequency over the second half of a long run.
double PhaseDifference(double frequency, double sampleRate, double* magnitudeRatio = nullptr) {
  const double settle = 3.0, measure = 2.0;
  const int total = static_cast<int>((settle + measure) * sampleRate);
  const int start = static_cast<int>(settle * sampleRate);
  HilbertState s = Designed();
  std::vector<float> a, b;
  RunAll(s, test::Sine(frequency, sampleRate, 1000.0, total), a, b);
  std::complex<double> ca, cb;
  const double w = 2 * std::numbers::pi * frequency / sampleRate;
  const int n = total - start;
  for (int j = 0; j < n; ++j) {
    const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * j / n);
    const std::complex<double> turn = std::polar(hann, -w * (start + j));
    ca += static_cast<double>(a[start + j]) * turn;
    cb += static_cast<double>(b[start + j]) * turn;
  }
  if (magnitudeRatio) *magnitudeRatio = std::abs(ca) / std::abs(cb);
  return std::arg(ca / cb) * 180 / std::numbers::pi;
}

TEST(Hilbert, NinetyDegreesFromTwentyHertzToTenKilohertz) {
  for (double f = 20.0; f <= 10000.0; f *= 1.25) {
    double ratio;
    EXPECT_NEAR(PhaseDifference(f, 44100, &ratio), -90.0, 0.19) << f << " Hz";
    EXPECT_NEAR(ratio, 1.0, 1e-3) << f << " Hz";  // both chains have gain 1
  }
  EXPECT_NEAR(PhaseDifference(10000.0, 44100), -90.0, 0.19);
  EXPECT_NEAR(PhaseDifference(20.0, 48000), -90.0, 0.19);
  EXPECT_NEAR(PhaseDifference(10000.0, 48000), -90.0, 0.19);
}

TEST(Hilbert, PhaseDifferenceOutsideTheBand) {
  const struct {
    double frequency;
    double at44100, at48000;
  } rows[] = {{5, -64.9, -61.7},   {10, -85.3, -83.7},    {12000, -89.2, -89.9},
              {15000, -82.7, -86.4}, {18000, -63.0, -75.0}, {20000, -37.2, -59.1}};
  for (const auto& row : rows) {
    // To the tenth of a degree shown.
    EXPECT_NEAR(PhaseDifference(row.frequency, 44100), row.at44100, 0.05) << row.frequency << " Hz at 44.1 kHz";
    EXPECT_NEAR(PhaseDifference(row.frequency, 48000), row.at48000, 0.05) << row.frequency << " Hz at 48 kHz";
  }
}

TEST(Hilbert, AOneKilohertzSineKeepsItsMagnitude) {
  const double rate = 44100;
  const int total = 44100;
  HilbertState s = Designed();
  std::vector<float> a, b;
  RunAll(s, test::Sine(1000, rate, 5000.0, total), a, b);
  for (int j = total / 2; j < total; ++j) {
    ASSERT_NEAR(std::hypot(a[j], b[j]), 5000.0, 5000.0 * 0.002) << j;
  }
}

TEST(Hilbert, StereoChannelsAreIndependent) {
  const int n = 300;
  const std::vector<float> left = test::Noise(1, 10000, n);
  const std::vector<float> other = test::Noise(2, 30000, n);
  std::vector<float> quiet(2 * n, 0.0f), busy(2 * n);
  for (int j = 0; j < n; ++j) {
    quiet[2 * j] = busy[2 * j] = left[j];
    busy[2 * j + 1] = other[j];
  }
  HilbertState sq = Designed(), sb = Designed(), sm = Designed();
  std::vector<float> aq(n), bq(n), ab(n), bb(n), am(n), bm(n);
  RunHilbertStereo(sq, aq.data(), bq.data(), quiet.data(), n);
  RunHilbertStereo(sb, ab.data(), bb.data(), busy.data(), n);
  RunHilbertMono(sm, am.data(), bm.data(), left.data(), n);
  EXPECT_EQ(aq, ab);
  EXPECT_EQ(bq, bb);
  EXPECT_EQ(aq, am);
  EXPECT_EQ(bq, bm);
  EXPECT_EQ(std::memcmp(&sq, &sb, sizeof sq), 0);
  EXPECT_EQ(std::memcmp(&sq, &sm, sizeof sq), 0);

  // The right pass of a stereo block reads only the odd samples.
  HilbertState r1 = Designed(), r2 = Designed();
  std::vector<float> a1(n), b1(n), a2(n), b2(n);
  std::vector<float> rightOnly(2 * n, 0.0f);
  for (int j = 0; j < n; ++j) rightOnly[2 * j + 1] = other[j];
  RunHilbertStereo(r1, a1.data(), b1.data(), busy.data() + 1, n);
  RunHilbertStereo(r2, a2.data(), b2.data(), rightOnly.data() + 1, n);
  EXPECT_EQ(a1, a2);
  EXPECT_EQ(b1, b2);
}

TEST(Hilbert, BlockSplitDoesNotMatter) {
  const int n = 500;
  const std::vector<float> input = test::VariedMaterial(44100, 0.02, 1, 4);
  HilbertState whole = Designed();
  std::vector<float> aw(n), bw(n);
  RunHilbertMono(whole, aw.data(), bw.data(), input.data(), n);
  for (int m : {0, 1, 137, 256, 499, 500}) {
    HilbertState split = Designed();
    std::vector<float> as(n), bs(n);
    RunHilbertMono(split, as.data(), bs.data(), input.data(), m);
    RunHilbertMono(split, as.data() + m, bs.data() + m, input.data() + m, n - m);
    EXPECT_EQ(as, aw) << m;
    EXPECT_EQ(bs, bw) << m;
    EXPECT_EQ(std::memcmp(&split, &whole, sizeof split), 0) << m;
  }
}

TEST(Hilbert, CountZeroDoesNothing) {
  HilbertState s = Designed();
  std::vector<float> a, b;
  RunAll(s, test::Noise(8, 1000, 100), a, b);
  const HilbertState before = s;
  float outA[1] = {7.0f}, outB[1] = {9.0f};
  const float input[1] = {123.0f};
  RunHilbertMono(s, outA, outB, input, 0);
  RunHilbertStereo(s, outA, outB, input, 0);
  EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);
  EXPECT_EQ(outA[0], 7.0f);
  EXPECT_EQ(outB[0], 9.0f);
}

}  // namespace
}  // namespace klarvex
