// The block's processing in four lanes, from core/process_block_avx2.cpp,
// built for processors with AVX2; called only where LaneWidth() is 4.
#pragma once

#include <cstdint>

#include "core/compressor_state.h"

namespace klarvex {

bool ProcessBlockAvx2(int channels, CompressorState& state, float* samples, const float* key, std::int32_t count,
                      std::int32_t mode);

}  // namespace klarvex
