// The de-esser: a first-order high-pass over the detector's copy of the block
// in sideBuffer. The compressed output itself is never filtered.
#pragma once

#include <cstdint>

#include "core/compressor_state.h"

namespace klarvex {

// Filters sideBuffer[0 .. count-1] in place with the left states.
void RunDeEsserMono(CompressorState& state, std::int32_t count);

// Filters count interleaved frames in place: the left channel (even positions)
// with the left states over the whole block, then the right channel.
void RunDeEsserStereo(CompressorState& state, std::int32_t count);

}  // namespace klarvex
