// The factory presets: each one a complete, valid setting that every front end
// can apply as it stands.
#include <cctype>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "boundary/machine_info.h"
#include "frontend/parameter_fields.h"
#include "frontend/parameter_units.h"
#include "frontend/presets.h"

namespace klarvex {
namespace {

bool IsIdentifier(const std::string& name) {
  if (name.empty()) return false;
  for (const char c : name)
    if (!(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '-'))
      return false;
  return true;
}

// Every parameter once, in index order, then the front-end controls it
// needs, each with a value in its range: a value that the renderer would
// refuse, or a parameter left out, would make a preset depend on what was
// set before it. Each control at most once.
TEST(PresetsTest, EachSetsEveryParameterWithinItsRange) {
  ASSERT_GE(frontend::Presets().size(), 6u);
  for (const frontend::Preset& preset : frontend::Presets()) {
    ASSERT_GE(preset.values.size(), std::size_t(kParameterCount)) << preset.name;
    std::set<frontend::EntryIndex> controls;
    for (std::uint32_t i = 0; i < preset.values.size(); ++i) {
      const frontend::PresetValue& value = preset.values[i];
      if (i < kParameterCount) EXPECT_EQ(value.index, i) << preset.name;
      else EXPECT_TRUE(!frontend::IsMachineParameter(value.index) && controls.insert(value.index).second) << preset.name;
      EXPECT_TRUE(frontend::RawInRange(value.index, value.user).has_value())
          << preset.name << ": " << frontend::ParameterOf(value.index).label << " " << value.user;
    }
    const ParameterBlock block = frontend::PresetBlock(preset);
    EXPECT_EQ(frontend::GetField(block, kBypass), 1) << preset.name << " must compress";
  }
}

// A preset for delivery carries its loudness target; the others leave it off.
TEST(PresetsTest, SpokenWordDeliversAtMinusSixteen) {
  for (const frontend::Preset& preset : frontend::Presets()) {
    const frontend::Settings settings = frontend::PresetSettings(preset);
    const double target = frontend::UserFromRaw(frontend::kLoudnessTarget, frontend::GetValue(settings, frontend::kLoudnessTarget));
    if (std::string(preset.name) == "spoken-word") EXPECT_NEAR(target, -16, 1e-9);
    else EXPECT_EQ(target, 0) << preset.name << ": off";
  }
}

TEST(PresetsTest, NamesAreDistinctIdentifiersAndFoundInAnyCase) {
  std::set<std::string> names;
  for (const frontend::Preset& preset : frontend::Presets()) {
    EXPECT_TRUE(IsIdentifier(preset.name)) << preset.name;
    EXPECT_TRUE(names.insert(preset.name).second) << preset.name;
    EXPECT_NE(std::string(preset.purpose), "") << preset.name;
    std::string upper = preset.name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(frontend::FindPreset(upper), &preset);
    EXPECT_EQ(frontend::FindPreset(preset.label), &preset);
  }
  EXPECT_EQ(frontend::FindPreset("no-such-preset"), nullptr);
}

// The values land where they are written: 5000 Hz on the de-esser's nearest
// logarithmic step, the linear ones exactly.
TEST(PresetsTest, VocalWithDeEsserAppliesItsValues) {
  const frontend::Preset* preset = frontend::FindPreset("vocal-deess");
  ASSERT_NE(preset, nullptr);
  const ParameterBlock block = frontend::PresetBlock(*preset);
  EXPECT_EQ(frontend::GetField(block, kTreshold), 128 - 44);  // -22 dB in 0.5 dB steps below 0
  EXPECT_EQ(frontend::GetField(block, kRatio), 25);           // 3.5:1 in steps of 0.1 from 1:1
  EXPECT_EQ(frontend::GetField(block, kAttack), 5);
  EXPECT_EQ(frontend::GetField(block, kDecay), 120);
  EXPECT_NEAR(frontend::UserFromRaw(kDeEss, frontend::GetField(block, kDeEss)), 5000.0, 5000.0 * 0.03);
}

}  // namespace
}  // namespace klarvex
