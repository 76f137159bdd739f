// The ParameterBlock fields by parameter index (frontend/parameter_fields).
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "boundary/machine_info.h"
#include "frontend/parameter_fields.h"

namespace klarvex {
namespace {

// ParameterBlock helpers: each field round-trips through SetField and GetField
// at its edges and marker, without touching any other field.
TEST(ParameterBlockHelpers, SetFieldAndGetFieldRoundTripEveryField) {
  for (int i = 0; i < kParameterCount; ++i) {
    const auto index = static_cast<ParameterIndex>(i);
    const ParameterInfo& p = *kParameterList[i];
    for (int value : {p.minimum, p.maximum, p.noValueMarker, p.defaultValue}) {
      SCOPED_TRACE("parameter " + std::to_string(i) + " value " + std::to_string(value));
      ParameterBlock block = kNoValues;
      frontend::SetField(block, index, value);
      EXPECT_EQ(frontend::GetField(block, index), value);
      for (int j = 0; j < kParameterCount; ++j) {
        if (j == i) continue;
        EXPECT_EQ(frontend::GetField(block, static_cast<ParameterIndex>(j)), kParameterList[j]->noValueMarker);
      }
    }
  }
}

TEST(ParameterBlockHelpers, TickWithSetsTheGivenFieldsAndMarksTheRest) {
  const ParameterBlock block = frontend::TickWith({{kRatio, 40}, {kAttack, 5000}, {kBypass, 2}});
  for (int i = 0; i < kParameterCount; ++i) {
    const auto index = static_cast<ParameterIndex>(i);
    const int expected = index == kRatio ? 40 : index == kAttack ? 5000 : index == kBypass ? 2
                                                                                            : kParameterList[i]->noValueMarker;
    EXPECT_EQ(frontend::GetField(block, index), expected) << "parameter " << i;
  }
  const ParameterBlock empty = frontend::TickWith({});
  EXPECT_EQ(std::memcmp(&empty, &kNoValues, sizeof kNoValues), 0);
}

}  // namespace
}  // namespace klarvex
