// Built with -mavx2 (never -mfma: no multiply and add fuse, and
// -ffp-contract=off stays), for the processors that have AVX2.
#include "core/process_block_avx2.h"

#include "core/process_block_lanes.h"
#include "numeric/lanes_avx2.h"

namespace klarvex {

bool ProcessBlockAvx2(int channels, CompressorState& state, float* samples, const float* key, std::int32_t count,
                      std::int32_t mode) {
  using W = lanes::Avx2Doubles;
  if (channels == 1) return ProcessBlockIn<W, 1>(state, samples, key, count, mode);
  return ProcessBlockIn<W, 2>(state, samples, key, count, mode);
}

}  // namespace klarvex
