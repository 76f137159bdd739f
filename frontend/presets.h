// Factory presets: settings for common jobs, offered by every front end (the
// renderer's --preset, the LV2 bundle's presets). Each preset gives every
// machine parameter a value in user units, and the front-end controls it
// needs (the others stay neutral), so applying one is the same whatever was
// set before; a front end may let explicit options override it.
#pragma once

#include <span>
#include <string_view>

#include "boundary/machine_info.h"
#include "boundary/parameter_block.h"
#include "frontend/parameter_fields.h"
#include "frontend/parameter_table.h"

namespace klarvex::frontend {

struct PresetValue {
  EntryIndex index;
  double user;  // in the units of the parameter table (dB, ms, Hz, ...)
};

struct Preset {
  const char* name;     // an identifier for command lines and URIs: "gentle-vocal"
  const char* label;    // plain English, as hosts list it: "Gentle vocal"
  const char* purpose;  // one line: what it is for
  std::span<const PresetValue> values;  // every machine parameter in index order, then controls
};

std::span<const Preset> Presets();
// By name or label, in any case; null when there is none.
const Preset* FindPreset(std::string_view name);
// The raw values of a preset, one per entry; controls it does not name are
// at their defaults.
Settings PresetSettings(const Preset& preset);
// The machine's part of them, one per field.
ParameterBlock PresetBlock(const Preset& preset);

}  // namespace klarvex::frontend
