// The command line's parameter options: "--set NAME=RAW" by the machine's
// name or a plain-English one from the front ends' table, and the unit
// options ("--threshold -20", "--deess 5k"), whose text is parsed here and
// mapped to raw steps by frontend/parameter_units. Unlike the plug-in, which
// clamps, the renderer refuses a unit value outside the range and says what
// the range is; a raw value outside it is applied as a host would apply it,
// with a warning.
#pragma once

#include <string>
#include <string_view>

#include "boundary/machine_info.h"
#include "boundary/parameter_block.h"
#include "frontend/parameter_fields.h"
#include "frontend/parameter_table.h"
#include "render/options.h"
#include "render/status.h"

namespace klarvex::render {

// The raw step for a unit option's text ("-20", "5k", "off"); the error
// names the option, the value and what is wrong with it.
Status UnitToRaw(frontend::EntryIndex index, std::string_view option, const std::string& text, int* raw);
// The same for a value given by another front end (Python's keywords), whose
// error says what is wrong ("outside the range ...") and leaves naming the
// setting to the caller.
Status UnitValueToRaw(frontend::EntryIndex index, const std::string& text, int* raw);

// "21.11 Hz to 20000.00 Hz, or off": the steps that stand for a number, in
// the unit, then the named settings beside them.
std::string UnitRange(frontend::EntryIndex index);

// The index of the parameter with this name: the machine's (as the
// descriptors spell it) or a label or alias of the front ends' table, in any
// case; -1 when there is none.
int FindParameter(const MachineInfo& info, std::string_view name);

// "De-ess (De-esser), Follower, Treshold (Threshold), ...": the names as the
// descriptors spell them, with the plain-English label where it differs.
std::string ParameterNames(const MachineInfo& info);

// Every field at its descriptor's default value.
ParameterBlock DefaultBlock(const MachineInfo& info);
// That, and every front-end control at its default.
frontend::Settings DefaultSettings(const MachineInfo& info);

// Applies one --set or unit option to settings; the error names the option,
// the value and what is wrong with it. A raw value outside the descriptor's
// range is applied and described in warning (else warning is left empty).
Status ApplyRequest(const MachineInfo& info, const ParameterRequest& request, frontend::Settings* settings,
                    std::string* warning);

}  // namespace klarvex::render
