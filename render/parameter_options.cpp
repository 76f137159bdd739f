#include "render/parameter_options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "host/embedded_host.h"
#include "host/parameter_units.h"

namespace klarvex::render {

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

std::string Lowered(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = Lower(c);
  return lowered;
}

std::string Quoted(const std::string& word) {
  std::string quoted(1, '\'');
  quoted.append(word).push_back('\'');
  return quoted;
}

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// A decimal number, optionally followed by one of the unit words, each with
// its factor ("5k", "5 kHz" and "5kHz" alike).
struct UnitWord {
  std::string_view word;
  double factor;
};

bool ParseNumber(std::string_view text, std::span<const UnitWord> units, double* value) {
  const std::string copy(Trim(text));
  if (copy.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const double number = std::strtod(copy.c_str(), &end);
  if (end == copy.c_str() || errno == ERANGE || !std::isfinite(number)) return false;
  const std::string_view rest = Trim(std::string_view(end));
  if (rest.empty()) {
    *value = number;
    return true;
  }
  for (const UnitWord& unit : units) {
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
  if (*end != '\0' || errno == ERANGE) return false;
  *value = number;
  return true;
}

long FieldLimit(const ParameterInfo& descriptor) { return descriptor.kind == kWordParameter ? 65535 : 255; }

Status SetRaw(const MachineInfo& info, const ParameterRequest& request, ParameterBlock* block) {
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
  const long limit = FieldLimit(descriptor);
  if (value < 0 || value > limit)
    return Status::Error(what + std::to_string(value) + " does not fit the " +
                         (limit == 255 ? "one-byte" : "two-byte") + " field of " + descriptor.name +
                         " (0 to " + std::to_string(limit) + ")");
  if (value == descriptor.noValueMarker)
    return Status::Error(what + std::to_string(value) + " is the no-value marker of " + descriptor.name +
                         " (it means 'no change'); its range is " + std::to_string(descriptor.minimum) + " to " +
                         std::to_string(descriptor.maximum));
  host::SetField(*block, static_cast<ParameterIndex>(index), static_cast<int>(value));
  return {};
}

// A unit option: the parameter it sets, the unit words its number may carry,
// and how a step reads in the option's unit (for the range in an error).
// Words come from the parameter's scale points ("off", "peak", ...); an
// option without a number description takes words only.
struct UnitOption {
  std::string_view option;
  ParameterIndex index;
  std::span<const UnitWord> units;
  const char* number;  // what the number is, for "expected ..."; null: words only
  const char* format;  // printf format of a step's user value
};

constexpr UnitWord kDecibels[] = {{"dB", 1}};
constexpr UnitWord kRatioSuffix[] = {{":1", 1}};
constexpr UnitWord kTimes[] = {{"ms", 1}, {"s", 1000}};
constexpr UnitWord kFrequencies[] = {{"Hz", 1}, {"kHz", 1000}, {"k", 1000}};

constexpr UnitOption kUnitOptions[] = {
    {"threshold", kTreshold, kDecibels, "a level in dB", "%.1f dB"},
    {"ratio", kRatio, kRatioSuffix, "a ratio N or N:1", "%.1f:1"},
    {"knee", kKnee, kDecibels, "a knee in dB", "%.1f dB"},
    {"attack", kAttack, kTimes, "a time in ms", "%.0f ms"},
    {"decay", kDecay, kTimes, "a time in ms", "%.0f ms"},
    {"deess", kDeEss, kFrequencies, "a frequency in Hz", "%.2f Hz"},
    {"de-ess", kDeEss, kFrequencies, "a frequency in Hz", "%.2f Hz"},
    {"makeup", kGain, kDecibels, "a gain in dB", "%.0f dB"},
    {"follower", kFollower, {}, nullptr, "%.0f"},
    {"bypass", kBypass, {}, nullptr, "%.0f"},
    {"smoothing", kAtckSmth, {}, "a number from 0 to 128", "%.0f"},
};

const UnitOption* FindUnitOption(std::string_view option) {
  for (const UnitOption& unit : kUnitOptions)
    if (unit.option == option) return &unit;
  return nullptr;
}

std::span<const units::ScalePoint> WordsOf(const UnitOption& unit) {
  return units::UserParameterOf(unit.index).scalePoints;
}

// The user value that the text names: a scale point's label in any case, or a
// number with one of the option's unit words.
bool ParseUserValue(const UnitOption& unit, std::string_view text, double* user) {
  for (const units::ScalePoint& point : WordsOf(unit)) {
    if (SameWord(Trim(text), point.label)) {
      *user = point.value;
      return true;
    }
  }
  return unit.number && ParseNumber(text, unit.units, user);
}

// "a frequency in Hz or 'off'", "'envelope', 'off' or 'on'".
std::string Expected(const UnitOption& unit) {
  std::vector<std::string> choices;
  if (unit.number) choices.emplace_back(unit.number);
  for (const units::ScalePoint& point : WordsOf(unit)) choices.push_back(Quoted(Lowered(point.label)));
  std::string text;
  for (size_t i = 0; i < choices.size(); ++i)
    text += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + choices[i];
  return text;
}

// "21.11 Hz to 20000.00 Hz, or off": the steps that stand for a number, in
// the option's unit, then the named settings beside them.
std::string RangeText(const UnitOption& unit) {
  const units::StepRange steps = units::ValueSteps(unit.index);
  auto inUnit = [&](int raw) { return Format(unit.format, units::UserFromRaw(unit.index, raw)); };
  std::string range = inUnit(steps.lowest) + " to " + inUnit(steps.highest);
  for (const units::ScalePoint& point : WordsOf(unit)) range += ", or " + Lowered(point.label);
  return range;
}

Status SetUnit(const UnitOption& unit, const std::string& text, ParameterBlock* block) {
  const std::string what = "--" + std::string(unit.option) + " " + text + ": ";
  double user = 0;
  if (!ParseUserValue(unit, text, &user)) return Status::Error(what + "expected " + Expected(unit));
  const std::optional<int> raw = units::RawInRange(unit.index, user);
  if (!raw) return Status::Error(what + "outside the range " + RangeText(unit));
  host::SetField(*block, unit.index, *raw);
  return {};
}

}  // namespace

bool IsUnitOption(std::string_view option) { return FindUnitOption(option) != nullptr; }

int FindParameter(const MachineInfo& info, std::string_view name) {
  for (int i = 0; i < info.parameterCount; ++i)
    if (SameWord(info.parameters[i]->name, name)) return i;
  return -1;
}

std::string ParameterNames(const MachineInfo& info) {
  std::string names;
  for (int i = 0; i < info.parameterCount; ++i) {
    if (i) names += ", ";
    names += info.parameters[i]->name;
  }
  return names;
}

ParameterBlock DefaultBlock(const MachineInfo& info) {
  ParameterBlock block = kNoValues;
  for (int i = 0; i < info.parameterCount && i < kParameterCount; ++i)
    host::SetField(block, static_cast<ParameterIndex>(i), info.parameters[i]->defaultValue);
  return block;
}

Status ApplyRequest(const MachineInfo& info, const ParameterRequest& request, ParameterBlock* block) {
  if (request.option == "set") return SetRaw(info, request, block);
  const UnitOption* unit = FindUnitOption(request.option);
  if (!unit) return Status::Error("unknown option --" + request.option);
  return SetUnit(*unit, request.value, block);
}

}  // namespace klarvex::render
