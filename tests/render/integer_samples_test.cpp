// The renderer's integer sample conversion against the plain formula it
// replaces (ldexp for the scale and the bounds, nearbyint for the rounding):
// the same integers for every sample value of the common depths, their
// neighbours and the halfway points between them, and for the floats that
// need care; a 16-bit file's also as 16-bit integers.
#include "render/integer_samples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace klarvex::render {
namespace {

// The formula, one sample at a time, as the renderer wrote it before.
std::int32_t Formula(float sample, int bits, std::int64_t* clipped) {
  const double lowest = -std::ldexp(1.0, bits - 1);
  const double highest = std::ldexp(1.0, bits - 1) - 1;
  double value = std::nearbyint(static_cast<double>(sample) * std::ldexp(1.0, bits - 16));
  if (std::isnan(value)) {
    value = 0;
  } else if (value < lowest) {
    value = lowest;
    ++*clipped;
  } else if (value > highest) {
    value = highest;
    ++*clipped;
  }
  return static_cast<std::int32_t>(static_cast<std::int64_t>(value) * (std::int64_t{1} << (32 - bits)));
}

float FloatOfBits(std::uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::string BitsOf(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", bits);
  return text;
}

// Converts samples both ways and reports the first sample that differs.
::testing::AssertionResult SameAsFormula(const std::vector<float>& samples, int bits) {
  std::vector<std::int32_t> converted(samples.size());
  std::int64_t clipped = 0, formulaClipped = 0;
  IntegerSamples(bits).ToFile(samples.data(), converted.data(), samples.size(), &clipped);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const std::int32_t expected = Formula(samples[i], bits, &formulaClipped);
    if (converted[i] != expected)
      return ::testing::AssertionFailure() << bits << " bits: " << samples[i] << " (" << BitsOf(samples[i])
                                           << ") gives " << converted[i] << ", expected " << expected;
  }
  if (clipped != formulaClipped)
    return ::testing::AssertionFailure() << bits << " bits: " << clipped << " clipped, expected " << formulaClipped;
  if (bits != 16) return ::testing::AssertionSuccess();
  // A 16-bit file's samples as 16-bit integers: the upper halves, as many clipped.
  std::vector<std::int16_t> shorts(samples.size());
  std::int64_t shortsClipped = 0;
  IntegerSamples(bits).ToFile(samples.data(), shorts.data(), samples.size(), &shortsClipped);
  for (std::size_t i = 0; i < samples.size(); ++i)
    if (shorts[i] != converted[i] >> 16)
      return ::testing::AssertionFailure() << "16-bit integers: " << samples[i] << " (" << BitsOf(samples[i])
                                           << ") gives " << shorts[i] << ", expected " << (converted[i] >> 16);
  if (shortsClipped != formulaClipped)
    return ::testing::AssertionFailure() << "16-bit integers: " << shortsClipped << " clipped, expected "
                                         << formulaClipped;
  return ::testing::AssertionSuccess();
}

// Every integer of the depth as a host-scale float, the floats on either side
// of it, and those on either side of the halfway point to the next, where the
// rounding decides; one step beyond the range at each end.
std::vector<float> EveryStepOf(int bits) {
  const double step = std::ldexp(1.0, 16 - bits);
  const std::int64_t lowest = -(std::int64_t{1} << (bits - 1)), highest = (std::int64_t{1} << (bits - 1)) - 1;
  std::vector<float> samples;
  samples.reserve(static_cast<std::size_t>(highest - lowest + 3) * 6);
  for (std::int64_t v = lowest - 1; v <= highest + 1; ++v) {
    const float at = static_cast<float>(static_cast<double>(v) * step);
    const float half = static_cast<float>((static_cast<double>(v) + 0.5) * step);
    for (const float x : {at, half}) {
      samples.push_back(x);
      samples.push_back(std::nextafter(x, -INFINITY));
      samples.push_back(std::nextafter(x, INFINITY));
    }
  }
  return samples;
}

std::vector<float> EdgeCases() {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  std::vector<float> samples = {0.0f, -0.0f, kInf, -kInf,
                                std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                                FloatOfBits(0x7f800001u), FloatOfBits(0xffbfffffu),  // signalling, other payloads
                                std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                                std::numeric_limits<float>::min(), -std::numeric_limits<float>::min(),
                                std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::denorm_min(),
                                FloatOfBits(0x007fffffu), FloatOfBits(0x807fffffu),  // largest subnormals
                                32767.5f, -32768.5f, 32768.0f, -32769.0f, 0.5f, -0.5f, 1.5f, -1.5f, 2.5f, -2.5f,
                                0x1p40f, -0x1p40f, 0x1p52f, -0x1p52f, 0x1p60f, 1e30f, -1e30f};
  return samples;
}

TEST(IntegerSamples, EveryStepOfSixteenAndTwentyFourBitsAsTheFormulaGivesIt) {
  for (const int bits : {16, 24}) EXPECT_TRUE(SameAsFormula(EveryStepOf(bits), bits));
}

TEST(IntegerSamples, EdgeCasesAndRandomFloatsAtEveryDepth) {
  std::vector<float> samples = EdgeCases();
  std::mt19937 random(20261223);
  for (int i = 0; i < 1 << 20; ++i) samples.push_back(FloatOfBits(static_cast<std::uint32_t>(random())));
  // Programme-like values: around full scale, where the clipping is.
  std::uniform_real_distribution<float> loud(-40000.0f, 40000.0f);
  for (int i = 0; i < 1 << 18; ++i) samples.push_back(loud(random));
  for (const int bits : {8, 16, 20, 24, 32}) EXPECT_TRUE(SameAsFormula(samples, bits)) << bits;
  for (const int bits : {8, 20, 32}) EXPECT_TRUE(SameAsFormula(EveryStepOf(std::min(bits, 20)), bits)) << bits;
}

// What a file holds comes back as it was: every 16- and 24-bit integer read
// to the host's scale and written back at its depth, none of them clipped.
TEST(IntegerSamples, EveryIntegerReadAndWrittenBackIsUnchanged) {
  for (const int bits : {16, 24}) {
    std::vector<std::int32_t> file;
    for (std::int64_t v = -(std::int64_t{1} << (bits - 1)); v < (std::int64_t{1} << (bits - 1)); ++v)
      file.push_back(static_cast<std::int32_t>(v * (std::int64_t{1} << (32 - bits))));
    std::vector<float> host(file.size());
    IntegerSamples::FromFile(file.data(), host.data(), file.size());
    for (std::size_t i = 0; i < file.size(); i += 4099)
      ASSERT_EQ(host[i], static_cast<float>(static_cast<double>(file[i]) / 65536.0)) << file[i];
    std::vector<std::int32_t> back(file.size());
    std::int64_t clipped = 0;
    IntegerSamples(bits).ToFile(host.data(), back.data(), host.size(), &clipped);
    EXPECT_EQ(back, file) << bits << " bits";
    EXPECT_EQ(clipped, 0);
  }
  // And a 16-bit file read and written as 16-bit integers.
  std::vector<std::int16_t> file;
  for (int v = -32768; v < 32768; ++v) file.push_back(static_cast<std::int16_t>(v));
  std::vector<float> host(file.size());
  IntegerSamples::FromFile(file.data(), host.data(), file.size());
  for (std::size_t i = 0; i < file.size(); ++i) ASSERT_EQ(host[i], static_cast<float>(file[i]));
  std::vector<std::int16_t> back(file.size());
  std::int64_t clipped = 0;
  IntegerSamples(16).ToFile(host.data(), back.data(), host.size(), &clipped);
  EXPECT_EQ(back, file);
  EXPECT_EQ(clipped, 0);
}

// Every float there is, at 16 and 24 bits: a minute of work, so run by hand
// (--gtest_also_run_disabled_tests --gtest_filter='*EveryFloat*').
TEST(IntegerSamples, DISABLED_EveryFloatAsTheFormulaGivesIt) {
  std::vector<float> samples(1 << 24);
  for (std::uint64_t start = 0; start < (std::uint64_t{1} << 32); start += samples.size()) {
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = FloatOfBits(static_cast<std::uint32_t>(start + i));
    for (const int bits : {16, 24}) ASSERT_TRUE(SameAsFormula(samples, bits)) << "from " << BitsOf(samples[0]);
  }
}

}  // namespace
}  // namespace klarvex::render
