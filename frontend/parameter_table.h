// The one table of what the front ends (the renderer, the LV2 plug-in and its
// description, the Python package, the README and the manual page) know about
// each setting: the machine's ten parameters, then the front-end controls
// that work around the machine (the key, lookahead, mix, stereo mode, a
// loudness target). For each, how a person names it, in which units they think
// of it, how a value is written and read back, what a control for it looks
// like. The machine's parameters take their raw range, default and name from
// the descriptors (boundary/machine_info), which this table points to by
// index; a front-end control carries its own steps here. The numbers a step
// stands for come from frontend/parameter_units, which reads the scale from
// here.
//
// Adding a setting is one entry here (and a line in ControlIndex); the help,
// the manual page, the TTL, the README, the summary, the JSON report and the
// options come from it. What the setting does is the code that implements it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "boundary/machine_info.h"
#include "boundary/parameter_values.h"

namespace klarvex::frontend {

// An entry's place in the table: the machine's ParameterIndex for its ten
// parameters, then the ControlIndex of each front-end control.
using EntryIndex = std::uint32_t;

// The front-end controls, numbered after the machine's parameters, one line
// per entry in the table's order.
enum ControlIndex : EntryIndex {
  kLastMachineParameter = kParameterCount - 1,
  kKey,         // what the detector listens to: the input or a key (side chain)
  kLookahead,   // the main path delayed, the key not
  kMix,         // dry/wet
  kStereoMode,  // linked, dual, mid/side
  kLoudnessTarget,
  kTruePeakCeiling,
  kEndOfEntries
};

inline constexpr int kEntryCount = kEndOfEntries;
inline constexpr int kControlCount = kEntryCount - kParameterCount;

// A word that may follow a number, with its factor: "5k", "5 kHz".
struct UnitWord {
  const char* word;
  double factor;
};

// A named setting, in user units: "Off" for De-ess 0, "Peak" for Follower 0.
struct ScalePoint {
  const char* label;
  double value;
};

// How the raw steps map to user values.
enum class Scale {
  kLinear,       // user = raw * step + offset
  kLogarithmic,  // user = curve(raw), evenly spaced in the logarithm
};

// The raw steps of a front-end control (the machine's parameters have them in
// their descriptors). neutral is the step at which the control leaves every
// output bit as the machine alone gives it.
struct ControlSteps {
  std::int32_t minimum = 0;
  std::int32_t maximum = 0;
  std::int32_t defaultValue = 0;
  std::int32_t neutral = 0;
};

// What kind of control a graphical front end gives the entry.
enum class Widget {
  kSlider,  // a number on a slider
  kSwitch,  // two named settings
  kChoice,  // several named settings
  kOwn,     // the front end offers controls of its own for it ("Bypass")
};

struct Parameter {
  EntryIndex index;
  // As the descriptor spells it, accepted everywhere: "Treshold"; for a
  // front-end control, the label again.
  const char* machineName;
  const char* label;  // plain English, for people: "Threshold"
  // Other names a person may use for it, matched in any case; the label is
  // among them when it differs from the machine's name. Each name is also an
  // option spelling (see OptionSpellings).
  std::span<const char* const> aliases;

  // The renderer's option, without "--": "threshold"; null where the
  // renderer takes no value of this kind (its own option does the job).
  const char* option;
  std::span<const char* const> optionAliases;  // further spellings of the option: "de-ess"
  const char* metavar;                         // the value in the option's synopsis: "DB"
  // The LV2 port symbol and the Python keyword, a C identifier; null for
  // "Bypass", which the LV2 plug-in offers as two toggles of its own (the
  // host's bypass and listening to the detector).
  const char* symbol;

  // User units. unit is what the number honestly is ("dB", "Hz", "ms",
  // "ratio", "%", "LUFS") or "" where no unit is true to what is applied
  // (the knee's number is a setting, not decibels of width).
  const char* unit;
  std::span<const UnitWord> unitWords;  // words a typed number may carry
  const char* numberKind;  // "a level in dB", for "expected ..."; null: only the scale points
  const char* format;      // printf format of one user value: "%.1f dB"
  Scale scale;
  double step;    // kLinear: user units per raw step
  double offset;  // kLinear: the user value of raw 0
  double (*curve)(std::int32_t raw);  // kLogarithmic: the machine's own function
  bool integer;      // every step is a whole number in user units
  bool enumeration;  // only the scale points are meaningful
  // A control for it moves in the logarithm of the value: times and
  // frequencies, where a millisecond or a hertz matters at the low end only.
  bool logControl;
  std::span<const ScalePoint> scalePoints;

  const char* summary;  // a short phrase for a help line: "threshold"
  const char* comment;  // what the value does, one sentence or two

  // The lowest step is not a number but "off", the entry's first scale
  // point (De-ess 0); the numbers start one step above it.
  bool offStep = false;
  Widget widget = Widget::kSlider;
  // The machine's display text reads as the value applied; where it does not
  // (a tenth of the time constant), what shows it adds the applied value.
  bool displayShowsValue = true;
  // The setting changes the static curve (input level to output level) that
  // the pictures draw; false for what only selects what is heard.
  bool shapesCurve = true;
  ControlSteps steps = {};  // front-end controls only
};

// The knee's whole width in dB for a raw "Knee" value, the scale of its entry
// (frontend/parameter_units has it with its inverse).
double KneeWidthDb(std::int32_t raw);

namespace table {

inline constexpr ScalePoint kOff[] = {{"Off", 0}};
inline constexpr ScalePoint kFollowers[] = {{"Peak", 0}, {"Hilbert", 1}};
inline constexpr ScalePoint kBypassModes[] = {{"Envelope", 0}, {"Off", 1}, {"On", 2}};

inline constexpr UnitWord kDecibels[] = {{"dB", 1}};
inline constexpr UnitWord kRatioSuffix[] = {{":1", 1}};
inline constexpr UnitWord kTimes[] = {{"ms", 1}, {"s", 1000}};
inline constexpr UnitWord kFrequencies[] = {{"Hz", 1}, {"kHz", 1000}, {"k", 1000}};

inline constexpr const char* kDeEssAliases[] = {"De-esser", "Deess"};
inline constexpr const char* kDeEssOptionAliases[] = {"de-ess"};
inline constexpr const char* kFollowerAliases[] = {"Envelope follower"};
inline constexpr const char* kTresholdAliases[] = {"Threshold"};
inline constexpr const char* kDecayAliases[] = {"Release"};
inline constexpr const char* kAtckSmthAliases[] = {"Attack smoothing", "Smoothing"};
inline constexpr const char* kGainAliases[] = {"Makeup", "Makeup gain"};
inline constexpr UnitWord kLufs[] = {{"LUFS", 1}};
inline constexpr UnitWord kDbtp[] = {{"dBTP", 1}, {"dB", 1}};

inline constexpr ScalePoint kKeySources[] = {{"Internal", 0}, {"External", 1}};
inline constexpr ScalePoint kStereoModes[] = {{"Linked", 0}, {"Dual", 1}, {"MS", 2}};
inline constexpr UnitWord kPercent[] = {{"%", 1}};
inline constexpr const char* kKeyAliases[] = {"Sidechain", "Side chain"};
inline constexpr const char* kMixAliases[] = {"Dry/wet"};
inline constexpr const char* kStereoModeAliases[] = {"Stereo"};

inline constexpr Parameter kEntries[] = {
    {.index = kDeEss, .machineName = "De-ess", .label = "De-esser", .aliases = kDeEssAliases,
     .option = "deess", .optionAliases = kDeEssOptionAliases, .metavar = "HZ", .symbol = "deess",
     .unit = "Hz", .unitWords = kFrequencies, .numberKind = "a frequency in Hz", .format = "%.2f Hz",
     .scale = Scale::kLogarithmic, .step = 0, .offset = 0, .curve = DeEssCutoffHz,
     .integer = false, .enumeration = false, .logControl = true, .scalePoints = kOff,
     .summary = "de-esser cutoff",
     .comment = "Cutoff of the high-pass on the detector's copy of the signal, 21.11 Hz to 20 kHz in 128 "
                "logarithmic steps; 0 switches the de-esser off. The output itself is never filtered.",
     .offStep = true},
    {.index = kFollower, .machineName = "Follower", .label = "Follower", .aliases = kFollowerAliases,
     .option = "follower", .optionAliases = {}, .metavar = nullptr, .symbol = "follower",
     .unit = "", .unitWords = {}, .numberKind = nullptr, .format = "%.0f",
     .scale = Scale::kLinear, .step = 1, .offset = 0, .curve = nullptr,
     .integer = true, .enumeration = true, .logControl = false, .scalePoints = kFollowers,
     .summary = "envelope follower",
     .comment = "Envelope follower: the rectified input (Peak) or the magnitude of an analytic signal (Hilbert).",
     .widget = Widget::kSwitch},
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
     .unit = "dB", .unitWords = kDecibels, .numberKind = "a knee width in dB", .format = "%.1f dB",
     .scale = Scale::kLogarithmic, .step = 0, .offset = 0, .curve = KneeWidthDb,
     .integer = false, .enumeration = false, .logControl = true, .scalePoints = {},
     .summary = "knee width",
     .comment = "Width of the soft knee around the threshold, in dB of input level. The machine's own "
                "display shows the setting behind it, 0.0 to 20.0, of which the width grows exponentially.",
     .displayShowsValue = false},
    {.index = kAttack, .machineName = "Attack", .label = "Attack", .aliases = {},
     .option = "attack", .optionAliases = {}, .metavar = "MS", .symbol = "attack",
     .unit = "ms", .unitWords = kTimes, .numberKind = "a time in ms", .format = "%.0f ms",
     .scale = Scale::kLinear, .step = 1, .offset = 0, .curve = nullptr,
     .integer = true, .enumeration = false, .logControl = true, .scalePoints = {},
     .summary = "attack time constant as applied",
     .comment = "Time constant of the envelope follower and of the crest measure's decay, in milliseconds.",
     .displayShowsValue = false},
    {.index = kDecay, .machineName = "Decay", .label = "Release", .aliases = kDecayAliases,
     .option = "decay", .optionAliases = {}, .metavar = "MS", .symbol = "release",
     .unit = "ms", .unitWords = kTimes, .numberKind = "a time in ms", .format = "%.0f ms",
     .scale = Scale::kLinear, .step = 1, .offset = 0, .curve = nullptr,
     .integer = true, .enumeration = false, .logControl = true, .scalePoints = {},
     .summary = "release (decay) time constant as applied",
     .comment = "Time constant of the release toward the knee's lower edge, in milliseconds.",
     .displayShowsValue = false},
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
     .comment = "Envelope puts out the detector's copy of the signal, Off compresses, On passes the input through.",
     .widget = Widget::kOwn, .shapesCurve = false},
    // The front-end controls follow, in ControlIndex order.
    {.index = kKey, .machineName = "Key", .label = "Key", .aliases = kKeyAliases,
     .option = nullptr, .optionAliases = {}, .metavar = nullptr, .symbol = "key",
     .unit = "", .unitWords = {}, .numberKind = nullptr, .format = "%.0f",
     .scale = Scale::kLinear, .step = 1, .offset = 0, .curve = nullptr,
     .integer = true, .enumeration = true, .logControl = false, .scalePoints = kKeySources,
     .summary = "what the detector listens to",
     .comment = "What the detector listens to: the input itself (Internal) or a key signal (External, a side "
                "chain), whose level sets the gain applied to the input, as for music ducking under a voice.",
     .widget = Widget::kSwitch, .shapesCurve = false, .steps = {0, 1, 0, 0}},
    {.index = kLookahead, .machineName = "Lookahead", .label = "Lookahead", .aliases = {},
     .option = "lookahead", .optionAliases = {}, .metavar = "MS", .symbol = "lookahead",
     .unit = "ms", .unitWords = kTimes, .numberKind = "a time in ms", .format = "%.1f ms",
     .scale = Scale::kLinear, .step = 0.1, .offset = 0, .curve = nullptr,
     .integer = false, .enumeration = false, .logControl = false, .scalePoints = {},
     .summary = "lookahead",
     .comment = "How far ahead of the gain the detector hears, 0 to 20 ms in steps of 0.1 ms (the nearest whole "
                "frame): the input is delayed, the key is not, so the gain is down when a transient arrives. "
                "The plug-in reports it as latency and takes a new value when the host activates it; the "
                "renderer's output stays aligned with its input.",
     .shapesCurve = false, .steps = {0, 200, 0, 0}},
    {.index = kMix, .machineName = "Mix", .label = "Mix", .aliases = kMixAliases,
     .option = "mix", .optionAliases = {}, .metavar = "PERCENT", .symbol = "mix",
     .unit = "%", .unitWords = kPercent, .numberKind = "a percentage", .format = "%.0f %%",
     .scale = Scale::kLinear, .step = 1, .offset = 0, .curve = nullptr,
     .integer = true, .enumeration = false, .logControl = false, .scalePoints = {},
     .summary = "dry/wet mix",
     .comment = "Dry/wet mix for parallel compression, 0 to 100 %: 100 % is the compressed signal alone, 0 % "
                "the input alone (delayed as the compressed one), in between the two added in proportion.",
     .shapesCurve = false, .steps = {0, 100, 100, 100}},
    {.index = kStereoMode, .machineName = "Stereo mode", .label = "Stereo mode", .aliases = kStereoModeAliases,
     .option = "stereo", .optionAliases = {}, .metavar = nullptr, .symbol = "stereo_mode",
     .unit = "", .unitWords = {}, .numberKind = nullptr, .format = "%.0f",
     .scale = Scale::kLinear, .step = 1, .offset = 0, .curve = nullptr,
     .integer = true, .enumeration = true, .logControl = false, .scalePoints = kStereoModes,
     .summary = "stereo mode",
     .comment = "Stereo only. Linked: one detector for both channels; Dual: each channel compressed on its own; "
                "MS: mid and side compressed on their own, then decoded back to left and right.",
     .widget = Widget::kChoice, .shapesCurve = false, .steps = {0, 2, 0, 0}},
    {.index = kLoudnessTarget, .machineName = "Loudness target", .label = "Loudness target", .aliases = {},
     .option = "loudness", .optionAliases = {}, .metavar = "LUFS", .symbol = "loudness_target",
     .unit = "LUFS", .unitWords = kLufs, .numberKind = "a loudness in LUFS", .format = "%.1f LUFS",
     .scale = Scale::kLinear, .step = 0.1, .offset = -70.1, .curve = nullptr,
     .integer = false, .enumeration = false, .logControl = false, .scalePoints = kOff,
     .summary = "integrated loudness to deliver at",
     .comment = "After the machine, one gain per file (per batch with --album) brings the output's integrated "
                "loudness to this, -70 to -5 LUFS in steps of 0.1; never past the true-peak ceiling, where it "
                "stops short and says by how much. Off: no gain.",
     .offStep = true, .shapesCurve = false, .steps = {.minimum = 0, .maximum = 651, .defaultValue = 0, .neutral = 0}},
    {.index = kTruePeakCeiling, .machineName = "True-peak ceiling", .label = "True-peak ceiling", .aliases = {},
     .option = "true-peak", .optionAliases = {}, .metavar = "DBTP", .symbol = "true_peak_ceiling",
     .unit = "dBTP", .unitWords = kDbtp, .numberKind = "a level in dBTP", .format = "%.1f dBTP",
     .scale = Scale::kLinear, .step = 0.1, .offset = -20, .curve = nullptr,
     .integer = false, .enumeration = false, .logControl = false, .scalePoints = {},
     .summary = "true-peak ceiling of the loudness target",
     .comment = "The highest true peak the loudness target's gain may bring the output to, -20 to 0 dBTP in "
                "steps of 0.1. Without a loudness target it does nothing.",
     .shapesCurve = false, .steps = {.minimum = 0, .maximum = 200, .defaultValue = 190, .neutral = 190}},
};

}  // namespace table

using table::kEntries;
static_assert(std::size(kEntries) == static_cast<std::size_t>(kEntryCount), "one ControlIndex per control");

// Every entry, the machine's parameters first in index order.
std::span<const Parameter> Parameters();
// The machine's ten, in index order; the front-end controls after them.
std::span<const Parameter> MachineParameters();
std::span<const Parameter> Controls();
const Parameter& ParameterOf(EntryIndex index);
// The entry is one of the machine's parameters (a ParameterBlock field).
constexpr bool IsMachineParameter(EntryIndex index) { return index < static_cast<EntryIndex>(kParameterCount); }

// By the machine's name, the label or an alias, in any case.
const Parameter* FindByName(std::string_view name);
// By one of the entry's option spellings (exact, no "--").
const Parameter* FindByOption(std::string_view option);
// By LV2 symbol (exact).
const Parameter* FindBySymbol(std::string_view symbol);

// ASCII case folding, for names typed by people.
bool SameWord(std::string_view a, std::string_view b);

// Every option spelling of an entry, the option first: its option aliases,
// then each of its names (the machine's, the label, the aliases) in lower
// case with hyphens for spaces, each once: "decay", "release"; a name with
// other signs than letters, digits, spaces and hyphens is no option word.
std::vector<std::string> OptionSpellings(const Parameter& parameter);

}  // namespace klarvex::frontend
