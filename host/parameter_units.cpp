#include "host/parameter_units.h"

#include <algorithm>
#include <cmath>

namespace klarvex::units {
namespace {

constexpr ScalePoint kDeEssPoints[] = {{"Off", 0}};
constexpr ScalePoint kFollowerPoints[] = {{"Peak", 0}, {"Hilbert", 1}};
constexpr ScalePoint kBypassPoints[] = {{"Envelope", 0}, {"Off", 1}, {"On", 2}};

constexpr UserParameter kUserParameters[kParameterCount] = {
    {kDeEss, "deess", "Hz", false, false, kDeEssPoints,
     "Cutoff of the high-pass on the detector's copy of the signal, 21.11 Hz to 20 kHz in 128 logarithmic "
     "steps; 0 switches the de-esser off. The output itself is never filtered."},
    {kFollower, "follower", "", true, true, kFollowerPoints,
     "Envelope follower: the rectified input (Peak) or the magnitude of an analytic signal (Hilbert)."},
    {kTreshold, "threshold", "dB", false, false, {},
     "Threshold, -64 dB to 0 dB full scale in steps of 0.5 dB."},
    {kRatio, "ratio", "ratio", false, false, {},
     "Compression ratio above the knee, 1:1 to 25:1 in steps of 0.1."},
    {kKnee, "knee", "", false, false, {},
     "Knee setting as the machine displays it (in dB there). The knee's half-width is "
     "10^((knee + 0.001) / 20) natural-log units of level, not that many decibels."},
    {kAttack, "attack", "ms", true, false, {},
     "Time constant of the envelope follower and of the crest measure's decay, in milliseconds."},
    {kDecay, "decay", "ms", true, false, {},
     "Time constant of the release toward the knee's lower edge, in milliseconds."},
    {kAtckSmth, "smoothing", "", true, false, {},
     "Attack smoothing, 0 to 128: how strongly the peak's excess over the envelope lowers the gain."},
    {kGain, "gain", "dB", true, false, {}, "Makeup gain in decibels."},
    {kBypass, "bypass", "", true, true, kBypassPoints,
     "Envelope puts out the detector's copy of the signal, Off compresses, On passes the input through."},
};

// The de-esser's cutoff for step v is 20 Hz * 1000^(v / 128); step 0 is off.
constexpr double kDeEssBaseHz = 20.0;
constexpr double kDeEssSpan = 1000.0;
constexpr double kDeEssSteps = 128.0;

// The user value as a real-valued step, before rounding and clamping.
double StepOf(ParameterIndex index, double user) {
  switch (index) {
    case kDeEss:
      // The nearest step on the logarithmic scale; 0 Hz is "Off", and below
      // that there is no frequency to round.
      if (user == 0.0) return 0.0;
      if (user < 0.0) return -INFINITY;
      return kDeEssSteps * std::log(user / kDeEssBaseHz) / std::log(kDeEssSpan);
    case kTreshold: return 128.0 + 2.0 * user;
    case kRatio: return (user - 1.0) * 10.0;
    case kKnee: return user * 10.0;
    default: return user;
  }
}

// Rounds a step that is not NaN, clamped first so that lround cannot overflow.
long RoundedWithin(double step, double lowest, double highest) {
  return std::lround(std::clamp(step, lowest, highest));
}

}  // namespace

std::span<const UserParameter> UserParameters() { return kUserParameters; }

const UserParameter& UserParameterOf(ParameterIndex index) { return kUserParameters[index]; }

const UserParameter* FindUserParameter(std::string_view symbol) {
  for (const UserParameter& parameter : kUserParameters)
    if (symbol == parameter.symbol) return &parameter;
  return nullptr;
}

int RawFromUser(ParameterIndex index, double user) {
  const ParameterInfo& info = *kParameterList[index];
  const double step = StepOf(index, user);
  if (std::isnan(step)) return info.defaultValue;
  return static_cast<int>(RoundedWithin(step, info.minimum, info.maximum));
}

StepRange ValueSteps(ParameterIndex index) {
  const ParameterInfo& info = *kParameterList[index];
  return {index == kDeEss ? 1 : info.minimum, info.maximum};
}

std::optional<int> RawInRange(ParameterIndex index, double user) {
  if (index == kDeEss && user == 0.0) return 0;
  const double step = StepOf(index, user);
  if (std::isnan(step)) return std::nullopt;
  const StepRange range = ValueSteps(index);
  // Clamped one step beyond the range, what lay outside still rounds outside.
  const long raw = RoundedWithin(step, range.lowest - 1.0, range.highest + 1.0);
  if (raw < range.lowest || raw > range.highest) return std::nullopt;
  return static_cast<int>(raw);
}

double UserFromRaw(ParameterIndex index, int raw) {
  switch (index) {
    case kDeEss:
      if (raw == 0) return 0.0;
      return std::pow(kDeEssSpan, raw / kDeEssSteps) * kDeEssBaseHz;
    case kTreshold: return (raw - 128) * 0.5;
    case kRatio: return raw * 0.1 + 1.0;
    case kKnee: return raw * 0.1;
    default: return raw;
  }
}

double UserMinimum(ParameterIndex index) { return UserFromRaw(index, kParameterList[index]->minimum); }
double UserMaximum(ParameterIndex index) { return UserFromRaw(index, kParameterList[index]->maximum); }
double UserDefault(ParameterIndex index) { return UserFromRaw(index, kParameterList[index]->defaultValue); }

double KneeHalfWidthDb(int raw) {
  // The half-width is the amplitude ratio of (knee + 0.001) dB, taken with the
  // machine's float 0.05 and used as a width in natural-log units; in dB that
  // is 20 / ln 10 times it.
  const double width = std::pow(10.0, (UserFromRaw(kKnee, raw) + 0.001) * static_cast<double>(0.05f));
  return width * 20 / std::log(10.0);
}

}  // namespace klarvex::units
