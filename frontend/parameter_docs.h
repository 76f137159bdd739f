// Texts made from the parameter table, so that what the renderer's --help, its
// --list and the README say about ranges and steps is the table's.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "frontend/parameter_table.h"

namespace klarvex::frontend {

// ASCII lower case: a label inside a sentence.
std::string LowerCase(std::string_view text);

// A user value in the parameter's format without trailing zeros: "-64 dB".
std::string ShortValue(EntryIndex index, double user);

// What the values are: "-64 to 0 dB in steps of 0.5 dB", "21.11 to 20000 Hz
// in 128 logarithmic steps, or off", "Peak (0) or Hilbert (1)".
std::string RangeText(EntryIndex index);

// A raw value in user units or as its named setting: "-20 dB", "150 ms",
// "Hilbert", "Off".
std::string ValueText(EntryIndex index, int raw);

// The default in user units or as its named setting: "0 dB", "Hilbert".
std::string DefaultText(EntryIndex index);

// One help line: the synopsis, and the description from column 24 (on a
// line of its own under a long synopsis), wrapped to 79 columns.
std::string HelpLine(const std::string& synopsis, const std::string& description);

// A parameter's option as its help line shows it, every spelling:
// "--deess, --de-ess, --de-esser HZ|off", and what it sets with its range.
std::string OptionSynopsis(EntryIndex index);
std::string OptionDescription(EntryIndex index);
// What --set does, and the note on the unit words a number may carry.
std::string SetOptionDescription();
std::string UnitWordsNote();

// The renderer's parameter options as help lines, "--set" first, each ending
// in a newline, wrapped to 79 columns; entries without an option have none.
std::string OptionHelp();

// The README's table of the parameters, in Markdown.
std::string ParameterTableMarkdown();

// The parameters as plain text, by the names a host of the Windows module
// shows: per parameter a line with its values and default, then what it does,
// indented, wrapped to 72 columns, an empty line after each.
std::string ParameterListText();

// The machine's text for a raw value, as a host shows it.
using DisplayTextOf = std::function<std::string(ParameterIndex index, int raw)>;

// The factory presets as plain text for the Windows module's readme: per
// preset its label, name and purpose, then a table of the machine's
// parameters with the raw value to set, what the host shows for it and the
// value it applies; within 72 columns.
std::string PresetTablesText(const DisplayTextOf& displayText);

}  // namespace klarvex::frontend
