/*
 * Reaches the core's keyed processing from a host's table call: each operation finds the
 * compressor state inside the given machine.
 */
#include "boundary/key_input.h"

#include "boundary/compressor_machine.h"

namespace klarvex {
namespace {

bool ProcessMonoKeyedOp(MachineBase* self, float* samples, const float* key, std::int32_t count, std::int32_t mode) {
  return ProcessMonoKeyed(AsCompressor(self)->state, samples, key, count, mode);
}

bool ProcessStereoKeyedOp(MachineBase* self, float* samples, const float* key, std::int32_t count,
                          std::int32_t mode) {
  return ProcessStereoKeyed(AsCompressor(self)->state, samples, key, count, mode);
}

// Filled by position, mono before stereo; both signatures are identical, so a swap would still
// compile.
constinit const KeyInputOps kKeyInputOps = {ProcessMonoKeyedOp, ProcessStereoKeyedOp};

}  // namespace

const KeyInputOps* KeyInput() { return &kKeyInputOps; }

}  // namespace klarvex
