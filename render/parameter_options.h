// The command line's parameter options: "--set NAME=RAW" by descriptor name,
// and the unit options ("--threshold -20", "--deess 5k"), whose text is parsed
// here and mapped to raw steps by frontend/parameter_units. Unlike the plug-in,
// which clamps, the renderer refuses a value outside the range and says what
// the range is.
#pragma once

#include <string>
#include <string_view>

#include "boundary/machine_info.h"
#include "boundary/parameter_block.h"
#include "render/options.h"
#include "render/status.h"

namespace klarvex::render {

// True for the option names (without "--") that set a parameter in units.
bool IsUnitOption(std::string_view option);

// The index of the parameter with this name, matched without regard to case;
// -1 when there is none.
int FindParameter(const MachineInfo& info, std::string_view name);

// "De-ess, Follower, ...": the names as the descriptors spell them.
std::string ParameterNames(const MachineInfo& info);

// Every field at its descriptor's default value.
ParameterBlock DefaultBlock(const MachineInfo& info);

// Applies one --set or unit option to block; the error names the option, the
// value and what is wrong with it.
Status ApplyRequest(const MachineInfo& info, const ParameterRequest& request, ParameterBlock* block);

}  // namespace klarvex::render
