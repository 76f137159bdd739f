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

// One help line: the synopsis, and the description from column 24 (on a
// line of its own under a long synopsis), wrapped to 79 columns.
std::string HelpLine(const std::string& synopsis, const std::string& description);

// A parameter's option as its help line shows it: "--deess HZ|off", and what
// it sets with its range.
std::string OptionSynopsis(ParameterIndex index);
std::string OptionDescription(ParameterIndex index);
// What --set does, and the note on the unit words a number may carry.
std::string SetOptionDescription();
std::string UnitWordsNote();

// The renderer's parameter options as help lines, "--set" first, each ending
// in a newline, wrapped to 79 columns.
std::string OptionHelp();

// The README's table of the parameters, in Markdown.
std::string ParameterTableMarkdown();

// The parameters as plain text, by the names a host of the Windows module
// shows: per parameter a line with its values and default, then what it does,
// indented, wrapped to 72 columns, an empty line after each.
std::string ParameterListText();

}  // namespace klarvex::frontend
