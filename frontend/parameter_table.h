// The one table of what the front ends (the renderer, the LV2 plug-in and its
// description, the README) know about the ten parameters beyond the machine's
// descriptors: how a person names them, in which units they think of them, how
// a value is written and read back. The raw range, the default and the
// machine's name stay in the descriptors (boundary/machine_info), which this
// table points to by index; the numbers a step stands for come from
// frontend/parameter_units, which reads the scale from here.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "boundary/machine_info.h"

namespace klarvex::frontend {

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
  kLogarithmic,  // user = curve(raw), evenly spaced in the logarithm; the
                 // lowest step has no number on such a scale and is off (0)
};

struct Parameter {
  ParameterIndex index;
  const char* machineName;  // as the descriptor spells it, accepted everywhere: "Treshold"
  const char* label;        // plain English, for people: "Threshold"
  // Other names a person may use for it, matched in any case; the label is
  // among them when it differs from the machine's name.
  std::span<const char* const> aliases;

  const char* option;  // the renderer's option, without "--": "threshold"
  std::span<const char* const> optionAliases;  // further spellings of the option: "de-ess"
  const char* metavar;                         // the value in the option's synopsis: "DB"
  // The LV2 port symbol, a C identifier; null for "Bypass", which the LV2
  // plug-in offers as two toggles of its own (the host's bypass and listening
  // to the detector).
  const char* symbol;

  // User units. unit is what the number honestly is ("dB", "Hz", "ms",
  // "ratio") or "" where no unit is true to what the machine applies (the
  // knee's number is a setting, not decibels of width).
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
};

// The ten parameters in index order.
std::span<const Parameter> Parameters();
const Parameter& ParameterOf(ParameterIndex index);

// By the machine's name, the label or an alias, in any case.
const Parameter* FindByName(std::string_view name);
// By the renderer's option name or one of its aliases (exact, no "--").
const Parameter* FindByOption(std::string_view option);
// By LV2 symbol (exact).
const Parameter* FindBySymbol(std::string_view symbol);

// ASCII case folding, for names typed by people.
bool SameWord(std::string_view a, std::string_view b);

}  // namespace klarvex::frontend
