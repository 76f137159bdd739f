// The ParameterBlock fields by parameter index (frontend/parameter_fields).
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "boundary/machine_info.h"
#include "frontend/parameter_fields.h"
#include "frontend/parameter_table.h"
#include "frontend/parameter_units.h"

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

// Each index writes the block's field of that name, at its width: the block a
// host would build field by field.
TEST(ParameterBlockHelpers, EachIndexIsItsNamedField) {
  ParameterBlock block = kNoValues;
  const int values[kParameterCount] = {11, 1, 88, 15, 60, 0x1234, 0xbeef, 16, 9, 2};
  for (int i = 0; i < kParameterCount; ++i) frontend::SetField(block, static_cast<ParameterIndex>(i), values[i]);
  const ParameterBlock expected = {11, 1, 88, 15, 60, 0x1234, 0xbeef, 16, 9, 2};
  EXPECT_EQ(std::memcmp(&block, &expected, sizeof block), 0);
  EXPECT_EQ(block.attack, 0x1234);
  EXPECT_EQ(block.decay, 0xbeef);
  frontend::SetField(block, kTreshold, 300);  // truncated to the byte it has
  EXPECT_EQ(block.treshold, 300 & 0xff);
  EXPECT_EQ(block.ratio, 15);
}

// Settings: the machine's values in the block, the controls' beside it; the
// defaults are the descriptors' and the controls' neutral steps.
TEST(ParameterBlockHelpers, SettingsHoldEveryEntryAtItsDefault) {
  const frontend::Settings settings = frontend::DefaultSettings();
  const ParameterBlock defaults = DefaultParameterBlock();
  EXPECT_EQ(std::memcmp(&settings.machine, &defaults, sizeof defaults), 0);
  EXPECT_TRUE(frontend::ControlsNeutral(settings));
  for (const frontend::Parameter& parameter : frontend::Parameters()) {
    frontend::Settings changed = settings;
    const frontend::ControlSteps steps = frontend::RawSteps(parameter.index);
    frontend::SetValue(changed, parameter.index, steps.maximum);
    EXPECT_EQ(frontend::GetValue(changed, parameter.index), steps.maximum) << parameter.label;
    if (!frontend::IsMachineParameter(parameter.index)) {
      EXPECT_EQ(frontend::ControlsNeutral(changed), steps.maximum == steps.neutral) << parameter.label;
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
