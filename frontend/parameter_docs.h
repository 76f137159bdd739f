// Texts made from the parameter table, so that what the renderer's --help, its
// --list and the README say about ranges and steps is the table's.
#pragma once

#include <string>

#include "boundary/machine_info.h"

namespace klarvex::frontend {

// A user value in the parameter's format without trailing zeros: "-64 dB".
std::string ShortValue(ParameterIndex index, double user);

// What the values are: "-64 to 0 dB in steps of 0.5 dB", "21.11 to 20000 Hz
// in 128 logarithmic steps, or off", "Peak (0) or Hilbert (1)".
std::string RangeText(ParameterIndex index);

// The default in user units or as its named setting: "0 dB", "Hilbert".
std::string DefaultText(ParameterIndex index);

// The renderer's parameter options as help lines, "--set" first, each ending
// in a newline, wrapped to 79 columns.
std::string OptionHelp();

// The README's table of the parameters, in Markdown.
std::string ParameterTableMarkdown();

}  // namespace klarvex::frontend
