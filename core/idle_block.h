// Blocks with the mode codes 0, 1 and 2 carry no work: the de-esser state is
// cleared and the detector state moves by a closed formula in the block length.
#pragma once

#include <cstdint>

#include "core/compressor_state.h"

namespace klarvex {

// The result for mode 1 is true, for modes 0 and 2 false. The samples are never
// touched; a negative count counts as 0.
bool IdleBlock(CompressorState& state, std::int32_t count, std::int32_t mode);

}  // namespace klarvex
