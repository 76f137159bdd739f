// DescribeParameterValue: the texts, the shared text buffer, and that no value
// of any parameter writes past the buffer.
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display/describe_value.h"
#include "frontend/parameter_fields.h"
#include "host/embedded_host.h"
#include "tests/support/core_fixture.h"

namespace klarvex {
namespace {

using test::CoreMachine;

// Goes through the ops table, as a host does. The result is null, a fixed word or descriptionText
// itself, and in the last case the text lasts only until the next call that formats one.
const char* Describe(CoreMachine& m, std::uint32_t index, std::int32_t value) {
  return m.base()->ops->describeParameterValue(m.base(), index, value);
}

// A case checks where the text lives as well as what it says, since a formatted text is
// overwritten later and a fixed word is not.
struct DescribeCase {
  std::uint32_t index;
  std::int32_t value;
  const char* text;  // null: no text
  bool formatted;    // the text is in descriptionText
};

// The expected texts follow from the raw values. "De-ess" is 20 * 1000^(v / 128) Hz, so 64 gives
// 632.46 and 128 gives 20000; 0 is the word "Off". Threshold is v / 2 - 64 dB, so 127 gives -0.5.
// Ratio is 1 + v / 10, so 15 gives 2.50. Knee, attack and decay are v / 10, and gain is v itself.
// Index 7 has no text for any value listed, and neither have the indices from 10 up, including the
// largest unsigned one, which would be -1 if read as signed.
const DescribeCase kEdgeCases[] = {
    {0, 0, "Off", false},          {0, 1, "21.11 Hz", true},     {0, 64, "632.46 Hz", true},
    {0, 128, "20000.00 Hz", true}, {1, 0, "Peak", false},        {1, 1, "Hilbert", false},
    {1, 2, nullptr, false},        {2, 0, "-64.0 dB", true},     {2, 127, "-0.5 dB", true},
    {2, 128, "0.0 dB", true},      {3, 0, "1.00:1", true},       {3, 15, "2.50:1", true},
    {3, 240, "25.00:1", true},     {4, 60, "6.0 dB", true},      {4, 200, "20.0 dB", true},
    {5, 1, "0.1 ms", true},        {5, 400, "40.0 ms", true},    {6, 2000, "200.0 ms", true},
    {6, 15000, "1500.0 ms", true}, {7, 0, nullptr, false},       {7, 64, nullptr, false},
    {7, 255, nullptr, false},      {8, 0, "0 dB", true},         {8, 127, "127 dB", true},
    {9, 0, "Envelope", false},     {9, 1, "Off", false},         {9, 2, "On", false},
    {9, 3, nullptr, false},        {10, 0, nullptr, false},      {10, 1, nullptr, false},
    {11, 5, nullptr, false},       {0xFFFFFFFFu, 0, nullptr, false},
    // Outside the ranges, as the fields can hold them.
    {0, 255, "18949270.51 Hz", true}, {2, 255, "63.5 dB", true}, {3, 255, "26.50:1", true},
    {6, 65535, "6553.5 ms", true},   {8, 255, "255 dB", true},  {0, 499, "9916136483369.31 Hz", true},
    {2, std::numeric_limits<std::int32_t>::min(), "-1073741888.0 dB", true},
};

void ExpectCase(const char* result, const DescribeCase& c) {
  const std::string where = "index " + std::to_string(c.index) + " value " + std::to_string(c.value);
  if (!c.text) {
    EXPECT_EQ(result, nullptr) << where;
    return;
  }
  // The assertion leaves only this helper, so the remaining cases of the caller's loop still run.
  ASSERT_NE(result, nullptr) << where;
  EXPECT_STREQ(result, c.text) << where;
  // Compares addresses, not characters: a fixed word must not be the shared buffer, and a
  // formatted text must be.
  EXPECT_EQ(result == descriptionText, c.formatted) << where;
}

TEST(DescribeParameterValue, EdgeCases) {
  CoreMachine m;
  for (const auto& c : kEdgeCases) ExpectCase(Describe(m, c.index, c.value), c);
}

TEST(DescribeParameterValue, TheDefaults) {
  CoreMachine m;
  const ParameterBlock defaults = DefaultParameterBlock();
  // The null entry is parameter 7, which has no text. The others follow from the default fields,
  // such as threshold 128, which gives 128 / 2 - 64 = 0.0 dB.
  const char* expected[kParameterCount] = {"Off",      "Hilbert",  "0.0 dB", "2.50:1", "6.0 dB",
                                           "40.0 ms", "200.0 ms", nullptr,  "0 dB",   "Off"};
  for (int index = 0; index < kParameterCount; ++index) {
    const char* text = Describe(m, index, frontend::GetField(defaults, static_cast<ParameterIndex>(index)));
    if (expected[index]) {
      EXPECT_STREQ(text, expected[index]) << index;
    } else {
      EXPECT_EQ(text, nullptr) << index;
    }
  }
}

// The text does not depend on the machine or on what it was given.
TEST(DescribeParameterValue, ReadsNothingOfTheMachine) {
  CoreMachine fresh, used(96000);
  test::MakeReady(used, test::DefaultsWith({{kDeEss, 30}, {kGain, 40}}));
  for (const auto& c : kEdgeCases) {
    const char* first = Describe(fresh, c.index, c.value);
    // The first text is copied before the second call, because both calls may return the same
    // buffer; comparing the two pointers' texts afterwards would compare the buffer with itself.
    const std::string text = first ? first : "(null)";
    const char* second = Describe(used, c.index, c.value);
    EXPECT_EQ(text, second ? second : "(null)");
  }
}

// A caller that wants to keep a text must copy it: a call on another machine replaces it too, and
// the first pointer then reads "2.50:1".
TEST(DescribeParameterValue, TwoMachinesShareTheTextBuffer) {
  CoreMachine a, b;
  const char* first = Describe(a, kTreshold, 0);
  ASSERT_STREQ(first, "-64.0 dB");
  const char* second = Describe(b, kRatio, 15);
  EXPECT_EQ(first, second);
  EXPECT_EQ(second, descriptionText);
  EXPECT_STREQ(first, "2.50:1");
}

TEST(DescribeParameterValue, FixedWordsAndNullLeaveThePreviousText) {
  CoreMachine m;
  const struct {
    std::uint32_t index;
    std::int32_t value;
  } untouching[] = {{0, 0}, {1, 0}, {1, 1}, {1, 7}, {7, 12}, {9, 0}, {9, 1}, {9, 2}, {9, -1}, {10, 3},
                    {0, 500}, {0, std::numeric_limits<std::int32_t>::max()}};
  // Puts a known text in the buffer, 123 tenths of a millisecond, which every call in the loop
  // must leave intact.
  ASSERT_STREQ(Describe(m, kAttack, 123), "12.3 ms");
  for (const auto& u : untouching) {
    const char* result = Describe(m, u.index, u.value);
    // Null passes here as well as a fixed word; the point is that the buffer is neither returned
    // nor written.
    EXPECT_NE(result, descriptionText) << u.index << " " << u.value;
    EXPECT_STREQ(descriptionText, "12.3 ms") << u.index << " " << u.value;
  }
}

// "De-ess" values of 500 and more would need 20 characters or more: our choice
// is null, with descriptionText unchanged.
TEST(DescribeParameterValue, DeEssTextsThatWouldNotFitGiveNull) {
  CoreMachine m;
  for (std::int32_t v : {500, 501, 600, 5000, 1 << 20, std::numeric_limits<std::int32_t>::max()}) {
    // Refills the buffer on each round, so that even a partly written number would be seen.
    ASSERT_STREQ(Describe(m, kGain, 42), "42 dB");
    EXPECT_EQ(Describe(m, kDeEss, v), nullptr) << v;
    EXPECT_STREQ(descriptionText, "42 dB") << v;
  }
  // The longest text that fits: 19 characters and the terminating zero fill the 20 bytes. The
  // value 500 gives about 1.05e13, one digit more.
  EXPECT_STREQ(Describe(m, kDeEss, 499), "9916136483369.31 Hz");
  EXPECT_STREQ(Describe(m, kDeEss, -1), "18.95 Hz");
  EXPECT_STREQ(Describe(m, kDeEss, std::numeric_limits<std::int32_t>::min()), "0.00 Hz");
}

// Every text is zero-terminated within the 20 bytes of the buffer, for every
// value each field can hold and a spread of int32 values. (The sanitizer build
// would also catch a write past descriptionText.)
TEST(DescribeParameterValue, NoValueOverrunsTheBuffer) {
  CoreMachine m;
  std::vector<std::int32_t> values;
  for (std::int32_t v = 0; v <= 65535; ++v) values.push_back(v);
  // The counter is 64 bits wide because the last step goes past the int32 maximum, which would
  // overflow a 32-bit counter.
  for (std::int64_t v = std::numeric_limits<std::int32_t>::min(); v <= std::numeric_limits<std::int32_t>::max();
       v += 9999991) {
    values.push_back(static_cast<std::int32_t>(v));
  }
  // Adds the int32 extremes and the values around 500, where the "De-ess" text stops fitting.
  for (std::int32_t v : {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::min() + 1, -1,
                         std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max() - 1,
                         495, 496, 497, 498, 499, 500, 501, 502, 503, 504, 505, -499, -500, -501}) {
    values.push_back(v);
  }
  // Runs through index 11, two past the last parameter, so that unknown indices are covered too.
  for (std::uint32_t index = 0; index <= 11; ++index) {
    for (std::int32_t v : values) {
      // Attack and decay are two-byte fields and get every value up to 65535. The other indices
      // get every value up to 255 and then only multiples of 97; values outside that span are not
      // thinned out.
      if (index != kAttack && index != kDecay && v > 255 && v <= 65535 && v % 97) continue;  // keep it short
      const char* text = Describe(m, index, v);
      if (!text) continue;
      // strnlen returns the full size when it finds no zero, so a result below the size proves
      // that the text ends inside the buffer, without reading beyond it.
      ASSERT_LT(strnlen(text, kDescriptionTextSize), static_cast<std::size_t>(kDescriptionTextSize))
          << "index " << index << " value " << v;
    }
  }
}

}  // namespace
}  // namespace klarvex
