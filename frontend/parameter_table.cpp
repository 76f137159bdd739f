#include "frontend/parameter_table.h"

#include "boundary/parameter_values.h"

namespace klarvex::frontend {
namespace {

constexpr ScalePoint kOff[] = {{"Off", 0}};
constexpr ScalePoint kFollowers[] = {{"Peak", 0}, {"Hilbert", 1}};
constexpr ScalePoint kBypassModes[] = {{"Envelope", 0}, {"Off", 1}, {"On", 2}};

constexpr UnitWord kDecibels[] = {{"dB", 1}};
constexpr UnitWord kRatioSuffix[] = {{":1", 1}};
constexpr UnitWord kTimes[] = {{"ms", 1}, {"s", 1000}};
constexpr UnitWord kFrequencies[] = {{"Hz", 1}, {"kHz", 1000}, {"k", 1000}};

constexpr const char* kDeEssAliases[] = {"De-esser", "Deess"};
constexpr const char* kDeEssOptionAliases[] = {"de-ess"};
constexpr const char* kFollowerAliases[] = {"Envelope follower"};
constexpr const char* kTresholdAliases[] = {"Threshold"};
constexpr const char* kDecayAliases[] = {"Release"};
constexpr const char* kAtckSmthAliases[] = {"Attack smoothing", "Smoothing"};
constexpr const char* kGainAliases[] = {"Makeup", "Makeup gain"};

constexpr Parameter kParameters[kParameterCount] = {
    {.index = kDeEss, .machineName = "De-ess", .label = "De-esser", .aliases = kDeEssAliases,
     .option = "deess", .optionAliases = kDeEssOptionAliases, .metavar = "HZ", .symbol = "deess",
     .unit = "Hz", .unitWords = kFrequencies, .numberKind = "a frequency in Hz", .format = "%.2f Hz",
     .scale = Scale::kLogarithmic, .step = 0, .offset = 0, .curve = DeEssCutoffHz,
     .integer = false, .enumeration = false, .logControl = true, .scalePoints = kOff,
     .summary = "de-esser cutoff",
     .comment = "Cutoff of the high-pass on the detector's copy of the signal, 21.11 Hz to 20 kHz in 128 "
                "logarithmic steps; 0 switches the de-esser off. The output itself is never filtered."},
    {.index = kFollower, .machineName = "Follower", .label = "Follower", .aliases = kFollowerAliases,
     .option = "follower", .optionAliases = {}, .metavar = nullptr, .symbol = "follower",
     .unit = "", .unitWords = {}, .numberKind = nullptr, .format = "%.0f",
     .scale = Scale::kLinear, .step = 1, .offset = 0, .curve = nullptr,
     .integer = true, .enumeration = true, .logControl = false, .scalePoints = kFollowers,
     .summary = "envelope follower",
     .comment = "Envelope follower: the rectified input (Peak) or the magnitude of an analytic signal (Hilbert)."},
    {.index = kTreshold, .machineName = "Treshold", .label = "Threshold", .aliases = kTresholdAliases,
     .option = "threshold", .optionAliases = {}, .metavar = "DB", .symbol = "threshold",
     .unit = "dB", .unitWords = kDecibels, .numberKind = "a level in dB", .format = "%.1f dB",
     .scale = Scale::kLinear, .step = 0.5, .offset = -64, .curve = nullptr,
     .integer = false, .enumeration = false, .logControl = false, .scalePoints = {},
     .summary = "threshold",
     .comment = "Threshold, -64 dB to 0 dB full scale in steps of 0.5 dB."},
    {.index = kRatio, .machineName = "Ratio", .label = "Ratio", .aliases = {},
     .option = "ratio", .optionAliases = {}, .metavar = "N[:1]", .symbol = "ratio",
     .unit = "ratio", .unitWords = kRatioSuffix, .numberKind = "a ratio N or N:1", .format = "%.1f:1",
     .scale = Scale::kLinear, .step = 0.1, .offset = 1, .curve = nullptr,
     .integer = false, .enumeration = false, .logControl = false, .scalePoints = {},
     .summary = "ratio N:1",
     .comment = "Compression ratio above the knee, 1:1 to 25:1 in steps of 0.1."},
    {.index = kKnee, .machineName = "Knee", .label = "Knee", .aliases = {},
     .option = "knee", .optionAliases = {}, .metavar = "DB", .symbol = "knee",
     .unit = "", .unitWords = kDecibels, .numberKind = "a knee in dB", .format = "%.1f dB",
     .scale = Scale::kLinear, .step = 0.1, .offset = 0, .curve = nullptr,
     .integer = false, .enumeration = false, .logControl = false, .scalePoints = {},
     .summary = "knee as displayed",
     .comment = "Knee setting as the machine displays it (in dB there). The knee's half-width is "
                "10^((knee + 0.001) / 20) natural-log units of level, not that many decibels."},
    {.index = kAttack, .machineName = "Attack", .label = "Attack", .aliases = {},
     .option = "attack", .optionAliases = {}, .metavar = "MS", .symbol = "attack",
     .unit = "ms", .unitWords = kTimes, .numberKind = "a time in ms", .format = "%.0f ms",
     .scale = Scale::kLinear, .step = 1, .offset = 0, .curve = nullptr,
     .integer = true, .enumeration = false, .logControl = true, .scalePoints = {},
     .summary = "attack time constant as applied",
     .comment = "Time constant of the envelope follower and of the crest measure's decay, in milliseconds."},
    {.index = kDecay, .machineName = "Decay", .label = "Release", .aliases = kDecayAliases,
     .option = "decay", .optionAliases = {}, .metavar = "MS", .symbol = "release",
     .unit = "ms", .unitWords = kTimes, .numberKind = "a time in ms", .format = "%.0f ms",
     .scale = Scale::kLinear, .step = 1, .offset = 0, .curve = nullptr,
     .integer = true, .enumeration = false, .logControl = true, .scalePoints = {},
     .summary = "release (decay) time constant as applied",
     .comment = "Time constant of the release toward the knee's lower edge, in milliseconds."},
    {.index = kAtckSmth, .machineName = "AtckSmth", .label = "Attack smoothing", .aliases = kAtckSmthAliases,
     .option = "smoothing", .optionAliases = {}, .metavar = "N", .symbol = "smoothing",
     .unit = "", .unitWords = {}, .numberKind = "a number", .format = "%.0f",
     .scale = Scale::kLinear, .step = 1, .offset = 0, .curve = nullptr,
     .integer = true, .enumeration = false, .logControl = false, .scalePoints = {},
     .summary = "attack smoothing",
     .comment = "Attack smoothing, 0 to 128: how strongly the peak's excess over the envelope lowers the gain."},
    {.index = kGain, .machineName = "Gain", .label = "Makeup", .aliases = kGainAliases,
     .option = "makeup", .optionAliases = {}, .metavar = "DB", .symbol = "makeup",
     .unit = "dB", .unitWords = kDecibels, .numberKind = "a gain in dB", .format = "%.0f dB",
     .scale = Scale::kLinear, .step = 1, .offset = 0, .curve = nullptr,
     .integer = true, .enumeration = false, .logControl = false, .scalePoints = {},
     .summary = "makeup gain",
     .comment = "Makeup gain in decibels."},
    {.index = kBypass, .machineName = "Bypass", .label = "Bypass", .aliases = {},
     .option = "bypass", .optionAliases = {}, .metavar = nullptr, .symbol = nullptr,
     .unit = "", .unitWords = {}, .numberKind = nullptr, .format = "%.0f",
     .scale = Scale::kLinear, .step = 1, .offset = 0, .curve = nullptr,
     .integer = true, .enumeration = true, .logControl = false, .scalePoints = kBypassModes,
     .summary = "bypass",
     .comment = "Envelope puts out the detector's copy of the signal, Off compresses, On passes the input through."},
};

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::span<const Parameter> Parameters() { return kParameters; }

const Parameter& ParameterOf(ParameterIndex index) { return kParameters[index]; }

const Parameter* FindByName(std::string_view name) {
  for (const Parameter& parameter : kParameters) {
    if (SameWord(name, parameter.machineName)) return &parameter;
    for (const char* alias : parameter.aliases)
      if (SameWord(name, alias)) return &parameter;
  }
  return nullptr;
}

const Parameter* FindByOption(std::string_view option) {
  for (const Parameter& parameter : kParameters) {
    if (option == parameter.option) return &parameter;
    for (const char* alias : parameter.optionAliases)
      if (option == alias) return &parameter;
  }
  return nullptr;
}

const Parameter* FindBySymbol(std::string_view symbol) {
  for (const Parameter& parameter : kParameters)
    if (parameter.symbol && symbol == parameter.symbol) return &parameter;
  return nullptr;
}

}  // namespace klarvex::frontend
