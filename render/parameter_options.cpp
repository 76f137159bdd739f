/*
 * Turns the text of parameter options into raw steps and stores them in the settings. ApplyRequest
 * is the way in: "set" goes to SetRaw, which takes a whole number for a machine field, and other
 * options are looked up in the front ends' table and converted from their unit by UnitToRaw. Each
 * step returns a Status, and the settings are written only after the checks have passed, so a
 * refused request leaves them unchanged. The same tables supply the names and ranges in the error
 * messages.
 */
#include "render/parameter_options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "frontend/parameter_fields.h"
#include "frontend/parameter_table.h"
#include "frontend/parameter_units.h"

namespace klarvex::render {

namespace {

// Strips spaces only, not tabs. The result points into the caller's text and must not outlive it.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// Changes only the letters A to Z, so the result does not depend on the locale.
std::string Lowered(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lowered;
}

std::string Quoted(const std::string& word) {
  std::string quoted(1, '\'');
  quoted.append(word).push_back('\'');
  return quoted;
}

using frontend::Parameter;
using frontend::SameWord;

// A decimal number, optionally followed by one of the parameter's unit words,
// each with its factor ("5k", "5 kHz" and "5kHz" alike).
bool ParseNumber(std::string_view text, std::span<const frontend::UnitWord> units, double* value) {
  // strtod needs a null at the end, which a string_view does not promise.
  const std::string copy(Trim(text));
  if (copy.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const double number = std::strtod(copy.c_str(), &end);
  // Refuses text that does not start with a number, one too large or too small for a double, and
  // the words "inf" and "nan", which strtod accepts.
  if (end == copy.c_str() || errno == ERANGE || !std::isfinite(number)) return false;
  const std::string_view rest = Trim(std::string_view(end));
  if (rest.empty()) {
    *value = number;
    return true;
  }
  // The whole rest must be a unit word. "5 kHz" leaves "kHz", and with a factor of 1000 for that
  // word the value is 5000; a rest that matches no word is refused.
  for (const frontend::UnitWord& unit : units) {
    if (SameWord(rest, unit.word)) {
      *value = number * unit.factor;
      return true;
    }
  }
  return false;
}

bool ParseInteger(std::string_view text, long* value) {
  const std::string copy(Trim(text));
  if (copy.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long number = std::strtol(copy.c_str(), &end, 10);
  // The number must reach the end of the text, so "12.5", "0x10" and "abc" all fail.
  if (*end != '\0' || errno == ERANGE) return false;
  *value = number;
  return true;
}

// The largest value the parameter's field can hold, which may be more than its descriptor's
// maximum.
long FieldLimit(const ParameterInfo& descriptor) { return descriptor.kind == kWordParameter ? 65535 : 255; }

Status SetRaw(const MachineInfo& info, const ParameterRequest& request, ParameterBlock* block, std::string* warning) {
  // Splits at the first equals sign; a later one becomes part of the value and fails as a number.
  const auto equals = request.value.find('=');
  if (equals == std::string::npos)
    return Status::Error("--set " + request.value + ": write NAME=VALUE, e.g. --set Ratio=40");
  const std::string name = request.value.substr(0, equals);
  const std::string text = request.value.substr(equals + 1);
  const int index = FindParameter(info, name);
  if (index < 0)
    return Status::Error("--set " + request.value + ": unknown parameter '" + name +
                         "'; the parameters are " + ParameterNames(info));
  const ParameterInfo& descriptor = *info.parameters[index];
  const std::string what = "--set " + request.value + ": ";
  long value = 0;
  if (!ParseInteger(text, &value)) return Status::Error(what + "'" + text + "' is not a whole number");
  // Three checks, from hard to soft: a value the field cannot hold is an error, so is the no-value
  // marker, and one merely outside the range is a warning. For a one-byte field with a range of 0
  // to 100, 300 is refused and 120 is applied with a warning.
  const long limit = FieldLimit(descriptor);
  if (value < 0 || value > limit)
    return Status::Error(what + std::to_string(value) + " does not fit the " +
                         (limit == 255 ? "one-byte" : "two-byte") + " field of " + descriptor.name +
                         " (0 to " + std::to_string(limit) + ")");
  // The marker fits the field but would be read as no change, so the setting would be lost without
  // a word.
  if (value == descriptor.noValueMarker)
    return Status::Error(what + std::to_string(value) + " is the no-value marker of " + descriptor.name +
                         " (it means 'no change'); its range is " + std::to_string(descriptor.minimum) + " to " +
                         std::to_string(descriptor.maximum));
  if (value < descriptor.minimum || value > descriptor.maximum) {
    *warning = what + std::to_string(value) + " is outside the range of " + descriptor.name + ", " +
               std::to_string(descriptor.minimum) + " to " + std::to_string(descriptor.maximum) +
               "; applied as given";
  }
  frontend::SetField(*block, static_cast<ParameterIndex>(index), static_cast<int>(value));
  return {};
}

// The user value that the text names: a scale point's label in any case, or a
// number with one of the option's unit words.
bool ParseUserValue(const Parameter& parameter, std::string_view text, double* user) {
  // Labels come before numbers, so a word such as "off" works even for a parameter that takes no
  // number, whose numberKind is null.
  for (const frontend::ScalePoint& point : parameter.scalePoints) {
    if (SameWord(Trim(text), point.label)) {
      *user = point.value;
      return true;
    }
  }
  return parameter.numberKind && ParseNumber(text, parameter.unitWords, user);
}

// "a frequency in Hz or 'off'", "'envelope', 'off' or 'on'".
std::string Expected(const Parameter& parameter) {
  std::vector<std::string> choices;
  if (parameter.numberKind) choices.emplace_back(parameter.numberKind);
  for (const frontend::ScalePoint& point : parameter.scalePoints) choices.push_back(Quoted(Lowered(point.label)));
  std::string text;
  for (size_t i = 0; i < choices.size(); ++i)
    text += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + choices[i];
  return text;
}

}  // namespace

std::string UnitRange(frontend::EntryIndex index) {
  const Parameter& parameter = frontend::ParameterOf(index);
  const frontend::StepRange steps = frontend::ValueSteps(index);
  // The limits are converted back from raw steps, so the message shows values that steps really
  // stand for.
  auto inUnit = [&](int raw) { return frontend::FormatUser(index, frontend::UserFromRaw(index, raw)); };
  std::string range = inUnit(steps.lowest) + " to " + inUnit(steps.highest);
  for (const frontend::ScalePoint& point : parameter.scalePoints) range += ", or " + Lowered(point.label);
  return range;
}

// Text that cannot be read and a value out of range give different errors. *raw is written only on
// success.
Status UnitValueToRaw(frontend::EntryIndex index, const std::string& text, int* raw) {
  const Parameter& parameter = frontend::ParameterOf(index);
  double user = 0;
  if (!ParseUserValue(parameter, text, &user)) return Status::Error("expected " + Expected(parameter));
  // Empty when no step in the range stands for the value; nothing is clamped here.
  const std::optional<int> step = frontend::RawInRange(index, user);
  if (!step) return Status::Error("outside the range " + UnitRange(index));
  *raw = *step;
  return {};
}

// Puts the option and its text before the error of UnitValueToRaw, for messages on the command
// line.
Status UnitToRaw(frontend::EntryIndex index, std::string_view option, const std::string& text, int* raw) {
  const Status status = UnitValueToRaw(index, text, raw);
  if (!status.ok()) return Status::Error("--" + std::string(option) + " " + text + ": " + status.message());
  return {};
}

// The machine's own names are tried first, so they win over a label or alias that is spelt the
// same.
int FindParameter(const MachineInfo& info, std::string_view name) {
  for (int i = 0; i < info.parameterCount; ++i)
    if (SameWord(info.parameters[i]->name, name)) return i;
  const Parameter* named = frontend::FindByName(name);
  // The table also holds controls that are not machine parameters. Those give -1, as does a
  // parameter beyond this machine's count, so the result can index info.parameters once it is not
  // negative.
  return named && frontend::IsMachineParameter(named->index) && static_cast<int>(named->index) < info.parameterCount
             ? static_cast<int>(named->index)
             : -1;
}

std::string ParameterNames(const MachineInfo& info) {
  std::string names;
  for (int i = 0; i < info.parameterCount; ++i) {
    if (i) names += ", ";
    names += info.parameters[i]->name;
    // The machine may report more parameters than the table knows; those are listed by name alone.
    if (i < kParameterCount) {
      const char* label = frontend::ParameterOf(static_cast<ParameterIndex>(i)).label;
      if (!SameWord(label, info.parameters[i]->name)) names += std::string(" (") + label + ")";
    }
  }
  return names;
}

ParameterBlock DefaultBlock(const MachineInfo& info) {
  // Starts with no value in any field, so a parameter this machine does not report stays at no
  // change.
  ParameterBlock block = kNoValues;
  for (int i = 0; i < info.parameterCount && i < kParameterCount; ++i)
    frontend::SetField(block, static_cast<ParameterIndex>(i), info.parameters[i]->defaultValue);
  return block;
}

frontend::Settings DefaultSettings(const MachineInfo& info) {
  frontend::Settings settings = frontend::DefaultSettings();
  // Replaces the machine part of the front ends' defaults with what this machine's descriptors
  // say.
  settings.machine = DefaultBlock(info);
  return settings;
}

Status ApplyRequest(const MachineInfo& info, const ParameterRequest& request, frontend::Settings* settings,
                    std::string* warning) {
  // Cleared first, so that a warning from an earlier request is not taken for one about this
  // request.
  warning->clear();
  if (request.option == "set") return SetRaw(info, request, &settings->machine, warning);
  const Parameter* parameter = frontend::FindByOption(request.option);
  if (!parameter) return Status::Error("unknown option --" + request.option);
  int raw = 0;
  if (request.raw) {
    // The parser has already checked this text and turned it into a step, so it is converted
    // without another check.
    raw = std::atoi(request.value.c_str());
  } else if (Status parsed = UnitToRaw(parameter->index, request.option, request.value, &raw); !parsed.ok()) {
    return parsed;
  }
  // Reached only with a valid step. A later request for the same parameter overwrites this one.
  frontend::SetValue(*settings, parameter->index, raw);
  return {};
}

}  // namespace klarvex::render
