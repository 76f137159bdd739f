// The values of a tick by entry of the parameter table, for everyone who
// builds one from settings: the renderer, the LV2 plug-in, the Python package
// and the tests. The machine's parameters are the fields of a ParameterBlock,
// packed in index order with the widths their descriptors give; the
// front-end controls are raw steps beside it. The embedded host takes whole
// blocks and needs none of this.
#pragma once

#include <array>
#include <initializer_list>
#include <utility>

#include "boundary/machine_info.h"
#include "boundary/parameter_block.h"
#include "frontend/parameter_table.h"

namespace klarvex::frontend {

// Writes value into the field of parameter index (truncated to its width).
void SetField(ParameterBlock& block, ParameterIndex index, int value);
int GetField(const ParameterBlock& block, ParameterIndex index);

// The ParameterBlock of a tick in which the parameters with the given values
// change and every other field holds its no-value marker.
ParameterBlock TickWith(std::initializer_list<std::pair<ParameterIndex, int>> values);

// A value for every entry of the table: the machine's block and the raw step
// of each front-end control.
struct Settings {
  ParameterBlock machine = kNoValues;
  std::array<int, kControlCount> controls = {};
};

void SetValue(Settings& settings, EntryIndex index, int raw);
int GetValue(const Settings& settings, EntryIndex index);

// Every entry at its default; the front-end controls' defaults are neutral.
Settings DefaultSettings();

// The controls all at their neutral steps: the output is the machine's own.
bool ControlsNeutral(const Settings& settings);

}  // namespace klarvex::frontend
