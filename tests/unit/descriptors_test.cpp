// The description the host reads: GetInfo, the MachineInfo record, the ten
// parameter descriptors and the byte layout of the ParameterBlock.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "boundary/machine_info.h"
#include "boundary/parameter_block.h"
#include "frontend/parameter_fields.h"
#include "host/embedded_host.h"
#include "tests/support/expected_parameters.h"

// Declared outside the namespace, so that the tests call the exported function at global scope, as
// its caller outside the machine would.
KLX_EXPORT const klarvex::MachineInfo* GetInfo();

namespace klarvex {
namespace {

using Bytes = std::array<std::uint8_t, 12>;

// The copy reads the block's raw bytes whatever the alignment of its fields. It takes sizeof block
// bytes into an array of 12, so the block must not be larger than that; the width test below
// checks the total.
Bytes BytesOf(const ParameterBlock& block) {
  Bytes bytes;
  std::memcpy(bytes.data(), &block, sizeof block);
  return bytes;
}

// Compares addresses: a caller may hold on to the pointer, since later calls give the same record
// and not a new one.
TEST(GetInfo, ReturnsTheOneStaticRecordAtEveryCall) {
  const MachineInfo* first = GetInfo();
  const MachineInfo* second = GetInfo();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, &kMachineInfo);
}

TEST(GetInfo, MachineInfoHoldsTheDescribedValues) {
  const MachineInfo& info = *GetInfo();
  EXPECT_EQ(info.kind, 2);
  EXPECT_EQ(info.versionCode, 15);
  EXPECT_EQ(info.flags, 16);
  EXPECT_EQ(info.reservedCountA, 0);
  EXPECT_EQ(info.reservedCountB, 0);
  EXPECT_EQ(info.parameterCount, 10);
  EXPECT_EQ(info.extraParameterCount, 0);
  // The list must be the very array the other tests read through kParameterList, not an equal
  // copy.
  EXPECT_EQ(info.parameters, kParameterList);
  EXPECT_EQ(info.extraCount, 0);
  EXPECT_EQ(info.extraList, nullptr);
  ASSERT_NE(info.name, nullptr);
  EXPECT_STREQ(info.name, "zu Klarvex");
  ASSERT_NE(info.shortName, nullptr);
  EXPECT_STREQ(info.shortName, "Klarvex");
  ASSERT_NE(info.author, nullptr);
  // Only asks for a text that is not empty, so the wording can change without touching the test.
  EXPECT_GT(std::strlen(info.author), 0u);
  EXPECT_EQ(info.reservedPointerA, nullptr);
  EXPECT_EQ(info.reservedPointerB, nullptr);
}

TEST(GetInfo, ParameterListHoldsTheTenDescriptorsInOrder) {
  const ParameterInfo* const* list = GetInfo()->parameters;
  for (int i = 0; i < kParameterCount; ++i) {
    SCOPED_TRACE("parameter " + std::to_string(i));
    const test::ExpectedParameter& want = test::kExpectedParameters[i];
    // An assertion rather than an expectation, because the next line dereferences the pointer.
    ASSERT_NE(list[i], nullptr);
    const ParameterInfo& got = *list[i];
    EXPECT_EQ(got.kind, want.kind);
    ASSERT_NE(got.name, nullptr);
    EXPECT_STREQ(got.name, want.name);
    ASSERT_NE(got.description, nullptr);
    EXPECT_STREQ(got.description, want.description);
    EXPECT_EQ(got.minimum, want.minimum);
    EXPECT_EQ(got.maximum, want.maximum);
    EXPECT_EQ(got.noValueMarker, want.noValueMarker);
    EXPECT_EQ(got.flags, want.flags);
    EXPECT_EQ(got.defaultValue, want.defaultValue);
  }
}

// A field equal to its marker means "no change", so a marker inside the range would make one real
// value impossible to set.
TEST(GetInfo, NoValueMarkersLieOutsideTheRangesAndMatchTheBlockMarkers) {
  for (int i = 0; i < kParameterCount; ++i) {
    SCOPED_TRACE("parameter " + std::to_string(i));
    const ParameterInfo& p = *kParameterList[i];
    EXPECT_TRUE(p.noValueMarker < p.minimum || p.noValueMarker > p.maximum);
    EXPECT_TRUE(p.minimum <= p.defaultValue && p.defaultValue <= p.maximum);
    // Byte fields use 255, above their maximum, and word fields use 0, below their minimum. A byte
    // parameter must therefore stay below 255, and a word parameter must start at 1 or higher.
    if (p.kind == kByteParameter) {
      EXPECT_EQ(p.noValueMarker, kNoByteValue);
      EXPECT_GT(p.noValueMarker, p.maximum);
    } else {
      EXPECT_EQ(p.noValueMarker, kNoWordValue);
      EXPECT_LT(p.noValueMarker, p.minimum);
    }
    // The block in which nothing changes carries exactly these markers.
    EXPECT_EQ(frontend::GetField(kNoValues, static_cast<ParameterIndex>(i)), p.noValueMarker);
  }
}

// Each descriptor's kind fixes the width of its field, and the fields follow
// each other in index order without gaps: the offsets come from the kinds.
TEST(ParameterBlock, FieldWidthsFollowTheDescriptorKinds) {
  std::size_t offset = 0;
  for (int i = 0; i < kParameterCount; ++i) {
    SCOPED_TRACE("parameter " + std::to_string(i));
    // The widths add up to the offsets: five bytes at 0 to 4, attack at 5 and 6, decay at 7 and 8,
    // and three bytes at 9 to 11.
    const std::size_t width = kParameterList[i]->kind == kWordParameter ? 2 : 1;
    ParameterBlock block;
    std::memset(&block, 0, sizeof block);
    // Writing 0xFFFF fills both bytes of a word field and is cut to 0xFF in a byte field. As the
    // block starts out all zero, any byte set outside the field is a write into a neighbour.
    frontend::SetField(block, static_cast<ParameterIndex>(i), 0xFFFF);
    const Bytes bytes = BytesOf(block);
    for (std::size_t b = 0; b < bytes.size(); ++b) {
      const bool inField = b >= offset && b < offset + width;
      EXPECT_EQ(bytes[b], inField ? 0xFF : 0x00) << "byte " << b;
    }
    offset += width;
  }
  // The last field must end where the block ends, so there is no padding after it either.
  EXPECT_EQ(offset, sizeof(ParameterBlock));
}

// The low byte comes first: 400 is 1 * 256 + 144 and 2000 is 7 * 256 + 208. The words start at
// bytes 5 and 7, where ordinary alignment would insert a padding byte and shift everything after
// it.
TEST(ParameterBlock, AttackAndDecayAreLittleEndianAtOddOffsets) {
  ParameterBlock block = kNoValues;
  block.attack = 400;
  block.decay = 2000;
  const Bytes bytes = BytesOf(block);
  EXPECT_EQ(bytes[5], 144);
  EXPECT_EQ(bytes[6], 1);
  EXPECT_EQ(bytes[7], 208);
  EXPECT_EQ(bytes[8], 7);

  // And the other way: raw bytes written by a host read back as the values.
  const Bytes raw = {1, 2, 3, 4, 5, 0x88, 0x13, 0x98, 0x3A, 6, 7, 8};
  ParameterBlock read;
  std::memcpy(&read, raw.data(), sizeof read);
  // The bytes 0x88, 0x13 read as 0x1388 = 5000, and 0x98, 0x3A as 0x3A98 = 15000. The two fields
  // checked next lie on either side of the words and would show a shift.
  EXPECT_EQ(read.attack, 5000);
  EXPECT_EQ(read.decay, 15000);
  EXPECT_EQ(read.knee, 5);
  EXPECT_EQ(read.atckSmth, 6);
}

TEST(ParameterBlock, DefaultBlockHoldsEveryDefaultValue) {
  const ParameterBlock defaults = DefaultParameterBlock();
  // In index order, with 144, 1 for attack 400 and 208, 7 for decay 2000. The loop below then ties
  // the same block to the descriptors, so a default changed in only one of the two places fails.
  const Bytes expected = {0, 1, 128, 15, 60, 144, 1, 208, 7, 0, 0, 1};
  EXPECT_EQ(BytesOf(defaults), expected);
  for (int i = 0; i < kParameterCount; ++i) {
    EXPECT_EQ(frontend::GetField(defaults, static_cast<ParameterIndex>(i)), kParameterList[i]->defaultValue)
        << "parameter " << i;
  }
}

TEST(ParameterBlock, NoValuesBlockBytes) {
  // The zeros are the two word fields, bytes 5 to 8, and every byte field holds 255. A host that
  // writes this block by hand depends on these exact bytes.
  const Bytes expected = {255, 255, 255, 255, 255, 0, 0, 0, 0, 255, 255, 255};
  EXPECT_EQ(BytesOf(kNoValues), expected);
}

}  // namespace
}  // namespace klarvex
