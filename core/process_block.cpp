// ProcessMono and ProcessStereo in the widest lanes the processor has
// (numeric/lane_width.h): four where the build has the AVX2 code and the
// processor runs it, else SSE2 pairs. The same bits either way.
#include "core/process_block_lanes.h"

#if KLARVEX_WIDE_LANES
#include "core/process_block_avx2.h"
#include "numeric/lane_width.h"
#endif

namespace klarvex {
namespace {

template <int channels>
bool ProcessBlock(CompressorState& s, float* samples, const float* key, std::int32_t count, std::int32_t mode) {
#if KLARVEX_WIDE_LANES
  if (LaneWidth() == 4) return ProcessBlockAvx2(channels, s, samples, key, count, mode);
#endif
  return ProcessBlockIn<Pair, channels>(s, samples, key, count, mode);
}

}  // namespace

bool ProcessMono(CompressorState& state, float* samples, std::int32_t count, std::int32_t mode) {
  return ProcessBlock<1>(state, samples, samples, count, mode);
}

bool ProcessStereo(CompressorState& state, float* samples, std::int32_t count, std::int32_t mode) {
  return ProcessBlock<2>(state, samples, samples, count, mode);
}

#if KLARVEX_KEY_INPUT
bool ProcessMonoKeyed(CompressorState& state, float* samples, const float* key, std::int32_t count,
                      std::int32_t mode) {
  return ProcessBlock<1>(state, samples, key, count, mode);
}

bool ProcessStereoKeyed(CompressorState& state, float* samples, const float* key, std::int32_t count,
                        std::int32_t mode) {
  return ProcessBlock<2>(state, samples, key, count, mode);
}
#endif

}  // namespace klarvex
