#include "frontend/parameter_units.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "boundary/parameter_values.h"
#include "frontend/parameter_table.h"

namespace klarvex::frontend {
namespace {

const ParameterInfo& Descriptor(ParameterIndex index) { return *kParameterList[index]; }

// The user value as a real-valued step, before rounding and clamping.
double StepOf(const Parameter& parameter, double user) {
  if (parameter.scale == Scale::kLogarithmic) {
    // The nearest step on the logarithmic scale through the ends of the
    // range; 0 is "Off", and below that there is no frequency to round.
    if (user == 0.0) return 0.0;
    if (user < 0.0) return -INFINITY;
    const ParameterInfo& info = Descriptor(parameter.index);
    const double low = parameter.curve(info.minimum);
    const double high = parameter.curve(info.maximum);
    return info.minimum + (info.maximum - info.minimum) * std::log(user / low) / std::log(high / low);
  }
  // Dividing by the step would round differently from multiplying by the
  // steps per unit, which is what a user's "-20.3 dB" has always been.
  return (user - parameter.offset) * (1.0 / parameter.step);
}

// Rounds a step that is not NaN, clamped first so that lround cannot overflow.
long RoundedWithin(double step, double lowest, double highest) {
  return std::lround(std::clamp(step, lowest, highest));
}

}  // namespace

int RawFromUser(ParameterIndex index, double user) {
  const ParameterInfo& info = Descriptor(index);
  const double step = StepOf(ParameterOf(index), user);
  if (std::isnan(step)) return info.defaultValue;
  return static_cast<int>(RoundedWithin(step, info.minimum, info.maximum));
}

StepRange ValueSteps(ParameterIndex index) {
  const ParameterInfo& info = Descriptor(index);
  const bool lowestIsOff = ParameterOf(index).scale == Scale::kLogarithmic;
  return {lowestIsOff ? info.minimum + 1 : info.minimum, info.maximum};
}

std::optional<int> RawInRange(ParameterIndex index, double user) {
  const Parameter& parameter = ParameterOf(index);
  if (parameter.scale == Scale::kLogarithmic && user == 0.0) return Descriptor(index).minimum;
  const double step = StepOf(parameter, user);
  if (std::isnan(step)) return std::nullopt;
  const StepRange range = ValueSteps(index);
  // Clamped one step beyond the range, what lay outside still rounds outside.
  const long raw = RoundedWithin(step, range.lowest - 1.0, range.highest + 1.0);
  if (raw < range.lowest || raw > range.highest) return std::nullopt;
  return static_cast<int>(raw);
}

double UserFromRaw(ParameterIndex index, int raw) {
  const Parameter& parameter = ParameterOf(index);
  if (parameter.scale == Scale::kLogarithmic)
    return raw == Descriptor(index).minimum ? 0.0 : parameter.curve(raw);
  return raw * parameter.step + parameter.offset;
}

double UserMinimum(ParameterIndex index) { return UserFromRaw(index, Descriptor(index).minimum); }
double UserMaximum(ParameterIndex index) { return UserFromRaw(index, Descriptor(index).maximum); }
double UserDefault(ParameterIndex index) { return UserFromRaw(index, Descriptor(index).defaultValue); }

std::string FormatUser(ParameterIndex index, double user) {
  char text[64];
  std::snprintf(text, sizeof text, ParameterOf(index).format, user);
  return text;
}

double KneeHalfWidthDb(int raw) {
  // The machine's width in natural-log units; in dB that is 20 / ln 10 times it.
  return KneeWidth(raw) * 20 / std::log(10.0);
}

}  // namespace klarvex::frontend
