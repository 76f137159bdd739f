/*
 * Turns command-line requests into raw fields of a parameter block, and raw values back into
 * units. ApplyRequest sends "set" to SetRaw, which takes a raw number for a named parameter, and
 * looks up other options in kUnitOptions, whose converters yield an unrounded raw value that
 * SetUnit rounds and checks. Both paths write the block only after every check has passed, so a
 * refused request leaves it as it was. A caller would normally start from DefaultBlock and apply
 * requests in turn, a later one overwriting an earlier one for the same parameter.
 */
#include "tools/render/parameter_units.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "host/embedded_host.h"

namespace klarvex::render {

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Ignores case for ASCII letters only, so the result doesn't depend on the locale.
bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// The result is a view into the caller's text and must not outlive it.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// A decimal number, optionally followed by one of the unit words, each with
// its factor ("5k" is not accepted, "5 kHz" and "5kHz" are).
struct UnitWord {
  std::string_view word;
  double factor;
};

// Leaves *value untouched on failure. The text is copied because strtod needs a terminating null,
// which a string_view doesn't promise.
bool ParseNumber(std::string_view text, std::initializer_list<UnitWord> units, double* value) {
  const std::string copy(Trim(text));
  if (copy.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const double number = std::strtod(copy.c_str(), &end);
  // strtod also accepts "inf" and "nan", which the finite test turns away; ERANGE catches numbers
  // too large or too small for a double.
  if (end == copy.c_str() || errno == ERANGE || !std::isfinite(number)) return false;
  const std::string_view rest = Trim(std::string_view(end));
  if (rest.empty()) {
    *value = number;
    return true;
  }
  // "5 kHz" leaves "kHz" after the number and gives 5 * 1000 = 5000. A word outside the list makes
  // the whole text invalid.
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
  // Anything left over is an error, so "12.5" fails at ".5" and "abc" at its first letter.
  if (*end != '\0' || errno == ERANGE) return false;
  *value = number;
  return true;
}

const ParameterInfo& Descriptor(const MachineInfo& info, ParameterIndex index) { return *info.parameters[index]; }

// The largest number the field can store, which may lie beyond the parameter's own maximum.
long FieldLimit(const ParameterInfo& descriptor) { return descriptor.kind == kWordParameter ? 65535 : 255; }

// Checks the number against the field's width and the no-value marker, not against the parameter's
// minimum and maximum, so a raw value outside the declared range can be stored here, unlike in
// SetUnit.
Status SetRaw(const MachineInfo& info, const ParameterRequest& request, ParameterBlock* block) {
  // Splits at the first '='; a second one ends up in the value and fails as a whole number.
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

// A unit option: how its text becomes a raw value, and how a raw value reads
// back in the option's unit (for the range in an error message).
struct UnitOption {
  std::string_view option;
  ParameterIndex index;
  // Returns false only for text it cannot read. A readable value out of range still returns true,
  // so that SetUnit can report the range.
  bool (*toRaw)(std::string_view text, int maximum, double* raw);
  // Null for the options that take words, which have no unit to print.
  std::string (*describe)(int raw);
  const char* expects;
};

// The inverse of ThresholdDb: -20 dB gives 128 - 40 = 88.
bool ThresholdRaw(std::string_view text, int, double* raw) {
  double db;
  if (!ParseNumber(text, {{"dB", 1}}, &db)) return false;
  *raw = 128 + 2 * db;
  return true;
}

// "5:1" and "5" both give (5 - 1) * 10 = 40, since the ":1" is read as a unit with factor 1.
bool RatioRaw(std::string_view text, int, double* raw) {
  double ratio;
  if (!ParseNumber(text, {{":1", 1}}, &ratio)) return false;
  *raw = (ratio - 1) * 10;
  return true;
}

bool KneeRaw(std::string_view text, int, double* raw) {
  double db;
  if (!ParseNumber(text, {{"dB", 1}}, &db)) return false;
  *raw = db * 10;
  return true;
}

bool TimeRaw(std::string_view text, int, double* raw) {
  double ms;
  if (!ParseNumber(text, {{"ms", 1}, {"s", 1000}}, &ms)) return false;
  *raw = ms;
  return true;
}

bool DeEssRaw(std::string_view text, int maximum, double* raw) {
  if (SameWord(Trim(text), "off")) {
    *raw = 0;
    return true;
  }
  double hz;
  if (!ParseNumber(text, {{"Hz", 1}, {"kHz", 1000}, {"k", 1000}}, &hz)) return false;
  if (hz <= 0) {
    *raw = -1;  // no cutoff to round to: reported as out of range
    return true;
  }
  // Rounding on the logarithmic scale of the steps decides whether hz is in
  // range; within it, the step nearest in hertz wins.
  const long step = std::lround(128 * std::log(hz / 20) / std::log(1000.0));
  // 20 Hz lands on step 0 and so becomes -1. A step above the maximum is passed on as it is, for
  // SetUnit to refuse.
  if (step < 1) *raw = -1;  // 0 would read as "off"
  else *raw = step <= maximum ? NearestDeEssValue(hz, maximum) : step;
  return true;
}

bool MakeupRaw(std::string_view text, int, double* raw) {
  double db;
  if (!ParseNumber(text, {{"dB", 1}}, &db)) return false;
  *raw = db;
  return true;
}

bool SmoothingRaw(std::string_view text, int, double* raw) { return ParseNumber(text, {}, raw); }

// The position in the list is the raw value, so reordering the words changes what gets stored.
template <size_t N>
bool WordRaw(std::string_view text, const std::string_view (&words)[N], double* raw) {
  for (size_t i = 0; i < N; ++i) {
    if (SameWord(Trim(text), words[i])) {
      *raw = static_cast<double>(i);
      return true;
    }
  }
  return false;
}

constexpr std::string_view kFollowerWords[] = {"peak", "hilbert"};
constexpr std::string_view kBypassWords[] = {"envelope", "off", "on"};

bool FollowerRaw(std::string_view text, int, double* raw) { return WordRaw(text, kFollowerWords, raw); }
bool BypassRaw(std::string_view text, int, double* raw) { return WordRaw(text, kBypassWords, raw); }

// Each describe function must undo its toRaw, or the range in an error message won't match what is
// accepted. "deess" and "de-ess" are two spellings for one parameter and must stay alike.
const UnitOption kUnitOptions[] = {
    {"threshold", kTreshold, ThresholdRaw, [](int v) { return Format("%.1f dB", ThresholdDb(v)); }, "a level in dB"},
    {"ratio", kRatio, RatioRaw, [](int v) { return Format("%.1f:1", v * 0.1 + 1); }, "a ratio N or N:1"},
    {"knee", kKnee, KneeRaw, [](int v) { return Format("%.1f dB", v * 0.1); }, "a knee in dB"},
    {"attack", kAttack, TimeRaw, [](int v) { return Format("%.0f ms", AppliedTimeConstantMs(v)); }, "a time in ms"},
    {"decay", kDecay, TimeRaw, [](int v) { return Format("%.0f ms", AppliedTimeConstantMs(v)); }, "a time in ms"},
    {"deess", kDeEss, DeEssRaw, [](int v) { return Format("%.2f Hz", DeEssCutoffHz(v)); },
     "a frequency in Hz or 'off'"},
    {"de-ess", kDeEss, DeEssRaw, [](int v) { return Format("%.2f Hz", DeEssCutoffHz(v)); },
     "a frequency in Hz or 'off'"},
    {"makeup", kGain, MakeupRaw, [](int v) { return Format("%.0f dB", MakeupDb(v)); }, "a gain in dB"},
    {"follower", kFollower, FollowerRaw, nullptr, "'peak' or 'hilbert'"},
    {"bypass", kBypass, BypassRaw, nullptr, "'envelope', 'off' or 'on'"},
    {"smoothing", kAtckSmth, SmoothingRaw, [](int v) { return std::to_string(v); }, "a number from 0 to 128"},
};

// Option names must match exactly, case included, unlike parameter names and unit words.
const UnitOption* FindUnitOption(std::string_view option) {
  for (const UnitOption& unit : kUnitOptions)
    if (unit.option == option) return &unit;
  return nullptr;
}

Status SetUnit(const MachineInfo& info, const UnitOption& unit, const std::string& text, ParameterBlock* block) {
  const ParameterInfo& descriptor = Descriptor(info, unit.index);
  const std::string what = "--" + std::string(unit.option) + " " + text + ": ";
  double exact = 0;
  if (!unit.toRaw(text, descriptor.maximum, &exact)) return Status::Error(what + "expected " + unit.expects);
  // Rounds to the nearest step the field can hold: -20.3 dB is 87.4, stored as 87, which reads
  // back as -20.5 dB.
  const long raw = std::lround(exact);
  // De-ess 0 is "off", so the cutoffs start at 1.
  const int lowest = unit.index == kDeEss ? 1 : descriptor.minimum;
  if (raw < descriptor.minimum || raw > descriptor.maximum) {
    std::string range = unit.describe ? unit.describe(lowest) + " to " + unit.describe(descriptor.maximum) : "";
    if (unit.index == kDeEss) range += ", or off";
    return Status::Error(what + "outside the range " + range);
  }
  host::SetField(*block, unit.index, static_cast<int>(raw));
  return {};
}

}  // namespace

bool IsUnitOption(std::string_view option) { return FindUnitOption(option) != nullptr; }

// Returns the first match, or -1 if no name fits.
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

// Starts from kNoValues so that fields the machine doesn't list keep their no-value markers; the
// second bound keeps the loop within the block's fields if it lists more.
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
  return SetUnit(info, *unit, request.value, block);
}

double ThresholdDb(int raw) { return (raw - 128) * 0.5; }

// 0.0078125 is 1/128, so the scale runs from 20 Hz at 0 through about 632 Hz at 64 to 20 kHz at
// 128.
double DeEssCutoffHz(int raw) { return std::pow(1000.0, raw * 0.0078125) * 20; }

double AppliedTimeConstantMs(int raw) { return raw; }

// Even raw 0 gives a half-width of about 8.69 dB, because the ratio is then just above 1, not 0;
// raw 60 gives about 17.3 dB.
double KneeHalfWidthDb(int raw) {
  // The knee's half-width is the amplitude ratio of raw * 0.1 + 0.001 dB, used
  // as a width in natural-log units; in dB that is 20 / ln 10 times it.
  const double width = std::pow(10.0, (raw * 0.1 + 0.001) * static_cast<double>(0.05f));
  return width * 20 / std::log(10.0);
}

double MakeupDb(int raw) { return raw; }

// Needs hz above 0 for the logarithm. Steps are evenly spaced in the logarithm, not in hertz, so
// the neighbours are compared too: 1000.8 Hz rounds to step 73 (about 1027.9 Hz), yet 72 (about
// 973.9 Hz) is closer and wins.
int NearestDeEssValue(double hz, int maximum) {
  const double continuous = 128 * std::log(hz / 20) / std::log(1000.0);
  int best = 1;
  double bestDistance = INFINITY;
  const long centre = std::lround(continuous);
  for (long v = centre - 1; v <= centre + 1; ++v) {
    if (v < 1 || v > maximum) continue;
    const double distance = std::fabs(DeEssCutoffHz(static_cast<int>(v)) - hz);
    // The strict comparison keeps the lower step on a tie. If no candidate lies within 1 to
    // maximum, best stays 1; DeEssRaw avoids that by calling only when the centre step is in
    // range.
    if (distance < bestDistance) {
      bestDistance = distance;
      best = static_cast<int>(v);
    }
  }
  return best;
}

}  // namespace klarvex::render
