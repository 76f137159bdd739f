#include "frontend/parameter_units.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "boundary/parameter_values.h"
#include "frontend/parameter_table.h"

namespace klarvex::frontend {
namespace {


// The user value as a real-valued step, before rounding and clamping.
double StepOf(const Parameter& parameter, double user) {
  if (parameter.scale == Scale::kLogarithmic) {
    // The nearest step on the logarithmic scale through the ends of the
    // range; 0 is "Off", and below that there is no frequency to round.
    if (user == 0.0) return 0.0;
    if (user < 0.0) return -INFINITY;
    const ControlSteps steps = RawSteps(parameter.index);
    const double low = parameter.curve(steps.minimum);
    const double high = parameter.curve(steps.maximum);
    return steps.minimum + (steps.maximum - steps.minimum) * std::log(user / low) / std::log(high / low);
  }
  // Dividing by the step would round differently from multiplying by the
  // steps per unit, which is what a user's "-20.3 dB" has always been.
  return (user - parameter.offset) * (1.0 / parameter.step);
}

// Rounds a step that is not NaN, clamped first so that lround cannot overflow.
long RoundedWithin(double step, double lowest, double highest) {
  return std::lround(std::clamp(step, lowest, highest));
}

// The user value of the off step: its scale point.
bool IsOffValue(const Parameter& parameter, double user) {
  return parameter.offStep && !parameter.scalePoints.empty() && user == parameter.scalePoints.front().value;
}

}  // namespace

ControlSteps RawSteps(EntryIndex index) {
  if (!IsMachineParameter(index)) return ParameterOf(index).steps;
  const ParameterInfo& info = *kParameterList[index];
  return {info.minimum, info.maximum, info.defaultValue, info.defaultValue};
}

int RawFromUser(EntryIndex index, double user) {
  const ControlSteps steps = RawSteps(index);
  const Parameter& parameter = ParameterOf(index);
  if (IsOffValue(parameter, user)) return steps.minimum;
  const double step = StepOf(parameter, user);
  if (std::isnan(step)) return steps.defaultValue;
  return static_cast<int>(RoundedWithin(step, steps.minimum, steps.maximum));
}

StepRange ValueSteps(EntryIndex index) {
  const ControlSteps steps = RawSteps(index);
  return {ParameterOf(index).offStep ? steps.minimum + 1 : steps.minimum, steps.maximum};
}

std::optional<int> RawInRange(EntryIndex index, double user) {
  const Parameter& parameter = ParameterOf(index);
  if (IsOffValue(parameter, user)) return RawSteps(index).minimum;
  const double step = StepOf(parameter, user);
  if (std::isnan(step)) return std::nullopt;
  const StepRange range = ValueSteps(index);
  // Clamped one step beyond the range, what lay outside still rounds outside.
  const long raw = RoundedWithin(step, range.lowest - 1.0, range.highest + 1.0);
  if (raw < range.lowest || raw > range.highest) return std::nullopt;
  return static_cast<int>(raw);
}

double UserFromRaw(EntryIndex index, int raw) {
  const Parameter& parameter = ParameterOf(index);
  if (parameter.offStep && raw == RawSteps(index).minimum && !parameter.scalePoints.empty())
    return parameter.scalePoints.front().value;
  if (parameter.scale == Scale::kLogarithmic) return parameter.curve(raw);
  return raw * parameter.step + parameter.offset;
}

double UserMinimum(EntryIndex index) { return UserFromRaw(index, RawSteps(index).minimum); }
double UserMaximum(EntryIndex index) { return UserFromRaw(index, RawSteps(index).maximum); }
double UserDefault(EntryIndex index) { return UserFromRaw(index, RawSteps(index).defaultValue); }

std::string FormatUser(EntryIndex index, double user) {
  char text[64];
  std::snprintf(text, sizeof text, ParameterOf(index).format, user);
  return text;
}

double KneeWidthDb(std::int32_t raw) { return 2 * KneeHalfWidthDb(raw); }

int KneeRawForWidthDb(double widthDb) { return RawFromUser(kKnee, widthDb); }

double KneeHalfWidthDb(int raw) {
  // The machine's width in natural-log units; in dB that is 20 / ln 10 times it.
  return KneeWidth(raw) * 20 / std::log(10.0);
}

}  // namespace klarvex::frontend
