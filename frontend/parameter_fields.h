// The fields of a ParameterBlock by parameter index, for everyone who builds a
// tick from settings: the renderer, the LV2 plug-in and the tests. The
// embedded host takes whole blocks and needs none of this.
#pragma once

#include <initializer_list>
#include <utility>

#include "boundary/machine_info.h"
#include "boundary/parameter_block.h"

namespace klarvex::frontend {

// Writes value into the field of parameter index (truncated to its width).
void SetField(ParameterBlock& block, ParameterIndex index, int value);
int GetField(const ParameterBlock& block, ParameterIndex index);

// The ParameterBlock of a tick in which the parameters with the given values
// change and every other field holds its no-value marker.
ParameterBlock TickWith(std::initializer_list<std::pair<ParameterIndex, int>> values);

}  // namespace klarvex::frontend
