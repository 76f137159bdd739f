// The front ends' parameter table (frontend/parameter_table) and the texts made
// from it (frontend/parameter_docs): that it agrees with the machine's
// descriptors and texts, that every name finds one parameter only, and that
// the ranges and steps it prints are those the units mapping accepts.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "boundary/machine_info.h"
#include "display/describe_value.h"
#include "frontend/parameter_docs.h"
#include "frontend/parameter_fields.h"
#include "frontend/parameter_table.h"
#include "frontend/parameter_units.h"
#include "frontend/presets.h"

namespace klarvex {
namespace {

using frontend::Parameter;

std::string Folded(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return folded;
}

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

TEST(FrontendTable, FollowsTheDescriptorsInIndexOrder) {
  ASSERT_EQ(frontend::MachineParameters().size(), static_cast<size_t>(kParameterCount));
  ASSERT_EQ(frontend::Parameters().size(), static_cast<size_t>(frontend::kEntryCount));
  for (int i = 0; i < kParameterCount; ++i) {
    const Parameter& parameter = frontend::Parameters()[i];
    EXPECT_EQ(parameter.index, static_cast<ParameterIndex>(i));
    EXPECT_STREQ(parameter.machineName, kParameterList[i]->name);
    EXPECT_EQ(&frontend::ParameterOf(parameter.index), &parameter);
  }
  for (const Parameter& control : frontend::Controls()) {
    EXPECT_FALSE(frontend::IsMachineParameter(control.index)) << control.label;
    EXPECT_EQ(&frontend::ParameterOf(control.index), &control) << control.label;
  }
}

// A front-end control's steps hold its default and neutral step, and its
// default is neutral: a render that does not name it is the machine's own.
TEST(FrontendTable, ControlsDefaultToTheirNeutralStep) {
  for (const Parameter& control : frontend::Controls()) {
    SCOPED_TRACE(control.label);
    const frontend::ControlSteps steps = control.steps;
    EXPECT_LE(steps.minimum, steps.neutral);
    EXPECT_LE(steps.neutral, steps.maximum);
    EXPECT_EQ(steps.defaultValue, steps.neutral);
  }
}

// Every spelling a person or a host may use names exactly one parameter: the
// machine's name, the label and the aliases in any case, the option names and
// the LV2 symbol exactly.
TEST(FrontendTable, EveryNameFindsItsParameterAndNoOther) {
  std::set<std::string> names, options, symbols;
  for (const Parameter& parameter : frontend::Parameters()) {
    SCOPED_TRACE(parameter.machineName);
    std::vector<std::string> spellings = {parameter.machineName, parameter.label};
    for (const char* alias : parameter.aliases) spellings.emplace_back(alias);
    for (const std::string& name : spellings) {
      for (const std::string& typed : {name, Folded(name), Upper(name)})
        EXPECT_EQ(frontend::FindByName(typed), &parameter) << typed;
    }
    std::set<std::string> own;
    for (const std::string& name : spellings) own.insert(Folded(name));
    for (const std::string& name : own) EXPECT_TRUE(names.insert(name).second) << name << " names two parameters";

    const std::vector<std::string> optionSpellings = frontend::OptionSpellings(parameter);
    if (parameter.option) {
      EXPECT_EQ(optionSpellings.at(0), parameter.option);
    }
    for (const char* alias : parameter.optionAliases)
      EXPECT_NE(std::find(optionSpellings.begin(), optionSpellings.end(), alias), optionSpellings.end()) << alias;
    for (const std::string& spelling : optionSpellings) {
      EXPECT_EQ(frontend::FindByOption(spelling), &parameter) << spelling;
      EXPECT_TRUE(options.insert(spelling).second) << spelling << " is an option of two parameters";
    }
    if (!parameter.symbol) {  // "Bypass": the LV2 plug-in's two toggles stand for it
      EXPECT_EQ(parameter.index, kBypass);
      continue;
    }
    EXPECT_EQ(frontend::FindBySymbol(parameter.symbol), &parameter);
    EXPECT_TRUE(symbols.insert(parameter.symbol).second) << parameter.symbol;
    const std::string symbol = parameter.symbol;
    EXPECT_TRUE(!symbol.empty() && !std::isdigit(static_cast<unsigned char>(symbol[0])) &&
                symbol.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") == std::string::npos)
        << "not a C identifier: " << symbol;
  }
}

TEST(FrontendTable, NamesPeopleUseFindTheMachinesParameter) {
  const std::pair<const char*, ParameterIndex> cases[] = {
      {"Threshold", kTreshold}, {"treshold", kTreshold}, {"Release", kDecay},          {"DECAY", kDecay},
      {"Makeup", kGain},        {"gain", kGain},         {"Attack smoothing", kAtckSmth}, {"smoothing", kAtckSmth},
      {"Attack", kAttack},      {"de-esser", kDeEss},    {"De-ess", kDeEss},           {"bypass", kBypass},
  };
  for (const auto& [name, index] : cases) {
    const Parameter* found = frontend::FindByName(name);
    ASSERT_NE(found, nullptr) << name;
    EXPECT_EQ(found->index, index) << name;
  }
  for (const char* unknown : {"", "Volume", "Attack smooth", "threshold ", "--threshold"})
    EXPECT_EQ(frontend::FindByName(unknown), nullptr) << "'" << unknown << "'";
  EXPECT_EQ(frontend::FindByOption("Threshold"), nullptr);  // options are typed as listed
  EXPECT_EQ(frontend::FindBySymbol("gain"), nullptr);  // symbols are the plain names
  EXPECT_EQ(frontend::FindBySymbol("bypass"), nullptr);
}

// A named setting is the machine's own word for that step, so a front end that
// offers "off" or "hilbert" sets what the host's display would call it.
TEST(FrontendTable, ScalePointsAreTheMachinesWords) {
  for (const Parameter& parameter : frontend::MachineParameters()) {
    for (const frontend::ScalePoint& point : parameter.scalePoints) {
      const std::optional<int> raw = frontend::RawInRange(parameter.index, point.value);
      ASSERT_TRUE(raw.has_value()) << parameter.machineName << " " << point.label;
      const char* text = DescribeParameterValue(static_cast<ParameterIndex>(parameter.index), *raw);
      ASSERT_NE(text, nullptr) << parameter.machineName << " " << point.label;
      EXPECT_STREQ(text, point.label) << parameter.machineName;
    }
  }
}

// The print format takes one double and ends in one of the unit words a typed
// number may carry (or in nothing), so what is printed can be typed back.
TEST(FrontendTable, PrintedValuesReadBack) {
  for (const Parameter& parameter : frontend::Parameters()) {
    SCOPED_TRACE(parameter.machineName);
    int conversions = 0;
    for (const char* c = parameter.format; *c; ++c) {
      if (c[0] == '%' && c[1] == '%') ++c;
      else if (c[0] == '%') ++conversions;
    }
    EXPECT_EQ(conversions, 1);
    const std::string printed = frontend::FormatUser(parameter.index, 1.0);
    const size_t number = printed.find_first_not_of("-0123456789.");
    std::string suffix = number == std::string::npos ? "" : printed.substr(number);
    if (!suffix.empty() && suffix[0] == ' ') suffix.erase(0, 1);
    bool known = suffix.empty();
    for (const frontend::UnitWord& word : parameter.unitWords) known = known || suffix == word.word;
    EXPECT_TRUE(known) << "'" << suffix << "'";
    if (!parameter.unitWords.empty()) {
      EXPECT_NE(parameter.numberKind, nullptr);
    }
  }
}

// The texts go into Turtle strings and Markdown table cells as they are.
TEST(FrontendTable, TextsNeedNoQuoting) {
  for (const Parameter& parameter : frontend::Parameters()) {
    for (const char* text : {parameter.label, parameter.comment, parameter.summary}) {
      EXPECT_EQ(std::strpbrk(text, "\"|\\\n"), nullptr) << text;
    }
  }
}

TEST(FrontendDocs, RangesDefaultsAndShortValues) {
  struct Case {
    ParameterIndex index;
    const char* range;
    const char* defaultText;
  };
  const Case cases[] = {
      {kDeEss, "21.11 to 20000 Hz in 128 logarithmic steps, or off", "Off"},
      {kFollower, "Peak (0) or Hilbert (1)", "Hilbert"},
      {kTreshold, "-64 to 0 dB in steps of 0.5 dB", "0 dB"},
      {kRatio, "1:1 to 25:1 in steps of 0.1", "2.5:1"},
      {kKnee, "17.4 to 173.7 dB in 201 logarithmic steps", "34.7 dB"},
      {kDecay, "1 to 15000 ms", "2000 ms"},
      {kAtckSmth, "0 to 128", "0"},
      {kBypass, "Envelope (0), Off (1) or On (2)", "Off"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(frontend::RangeText(c.index), c.range);
    EXPECT_EQ(frontend::DefaultText(c.index), c.defaultText);
  }
  EXPECT_EQ(frontend::ShortValue(kTreshold, -20.5), "-20.5 dB");
  EXPECT_EQ(frontend::ShortValue(kDeEss, 20000.0), "20000 Hz");
  EXPECT_EQ(frontend::ShortValue(kDeEss, 21.1), "21.1 Hz");
  EXPECT_EQ(frontend::ShortValue(kRatio, 10.0), "10:1");
}

// Every parameter has its line in the help, no line is wider than a terminal,
// and the synopsis names the scale points as the option accepts them.
TEST(FrontendDocs, OptionHelpHasEveryOptionWithinSeventyNineColumns) {
  const std::string help = frontend::OptionHelp();
  std::istringstream lines(help);
  std::string line;
  while (std::getline(lines, line)) EXPECT_LE(line.size(), 79u) << line;
  for (const Parameter& parameter : frontend::Parameters())
    if (parameter.option) {
      EXPECT_NE(help.find("\n  " + frontend::OptionSynopsis(parameter.index)), std::string::npos) << parameter.option;
    }
  EXPECT_NE(help.find("--deess, --de-ess, --de-esser HZ|off"), std::string::npos) << help;
  EXPECT_NE(help.find("--decay, --release MS\n"), std::string::npos) << help;
  EXPECT_NE(help.find("--makeup, --gain, --makeup-gain DB"), std::string::npos) << help;
  EXPECT_NE(help.find("--smoothing, --atcksmth, --attack-smoothing N"), std::string::npos) << help;
  EXPECT_NE(help.find("--bypass envelope|off|on\n"), std::string::npos) << help;
}

// The Windows readme's list: an entry per parameter under the name the host
// shows, its continuation lines indented, no line wider than 72 columns, and
// no word lost or run into the next where the lines wrap.
TEST(FrontendDocs, ParameterListNamesEveryParameterAndWrapsWithoutLosingWords) {
  const std::string list = frontend::ParameterListText();
  std::vector<std::string> entries(1);
  std::istringstream lines(list);
  std::string line;
  while (std::getline(lines, line)) {
    EXPECT_LE(line.size(), 72u) << line;
    if (line.empty()) {
      entries.emplace_back();
      continue;
    }
    if (!entries.back().empty()) {
      EXPECT_EQ(line.compare(0, 4, "    "), 0) << line;
      EXPECT_NE(line[4], ' ') << line;
      line.erase(0, 4);
      entries.back() += ' ';
    }
    entries.back() += line;
  }
  entries.pop_back();  // after the last empty line
  ASSERT_EQ(entries.size(), static_cast<size_t>(kParameterCount)) << list;
  for (const Parameter& parameter : frontend::MachineParameters())
    EXPECT_EQ(entries[parameter.index].rfind(parameter.machineName, 0), 0u) << entries[parameter.index];
  EXPECT_EQ(entries[kGain], "Gain (Makeup): 0 to 127 dB; default 0 dB. Makeup gain in decibels.");
  EXPECT_EQ(entries[kDeEss],
            "De-ess (De-esser): 21.11 to 20000 Hz in 128 logarithmic steps, or off; default Off. Cutoff of the "
            "high-pass on the detector's copy of the signal, 21.11 Hz to 20 kHz in 128 logarithmic steps; 0 "
            "switches the de-esser off. The output itself is never filtered.");
  EXPECT_EQ(entries[kFollower].rfind("Follower: Peak (0) or Hilbert (1); default Hilbert. ", 0), 0u);
}

// The Windows readme's presets: each preset's raw values as PresetBlock
// gives them, with the machine's own text and the applied value in the
// options' units, within 72 columns.
TEST(FrontendDocs, PresetTablesGiveEachPresetsRawValuesAndTheMachinesTexts) {
  const std::string text = frontend::PresetTablesText([](ParameterIndex index, int raw) {
    const char* shown = DescribeParameterValue(index, raw);
    return std::string(shown ? shown : "(no text)");
  });
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) EXPECT_LE(line.size(), 72u) << line;
  for (const frontend::Preset& preset : frontend::Presets()) {
    SCOPED_TRACE(preset.name);
    const size_t at = text.find(std::string(preset.label) + " (" + preset.name + ")\n");
    ASSERT_NE(at, std::string::npos) << text;
    const ParameterBlock block = frontend::PresetBlock(preset);
    std::istringstream rows(text.substr(text.find("Parameter", at)));
    std::getline(rows, line);  // the head
    for (const Parameter& parameter : frontend::MachineParameters()) {
      ASSERT_TRUE(std::getline(rows, line));
      std::istringstream fields(line);
      std::string name;
      int raw = -1;
      fields >> name >> raw;
      const auto index = static_cast<ParameterIndex>(parameter.index);
      EXPECT_EQ(name, parameter.machineName);
      EXPECT_EQ(raw, frontend::GetField(block, index)) << name;
      const char* shown = DescribeParameterValue(index, raw);
      EXPECT_NE(line.find(shown ? shown : "(no text)"), std::string::npos) << line;
      EXPECT_EQ(line.substr(line.size() - frontend::ValueText(index, raw).size()), frontend::ValueText(index, raw)) << line;
    }
  }
  // Gentle vocal's release: raw 150, which the machine shows as 15.0 ms and applies as 150 ms.
  EXPECT_NE(text.find("    Decay        150   15.0 ms          150 ms\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace klarvex
