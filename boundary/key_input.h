// The key input: our extension of the host contract, offered by the native
// module only. The Windows module keeps the host contract unchanged:
// its exports, tables and behaviour are untouched, and it never offers this.
//
// A host with a second signal for the detector to listen to (a key, or
// external sidechain: a voice that music ducks under) hands it to the machine
// beside each block. The detector reads the key wherever it would read the
// block for detection (the copy into the detector buffer that the de-esser
// filters and the Hilbert transformer reads, the peak, the levels), and the
// gain applies to the block itself. Bypass setting "Envelope" so puts out the
// key's detector copy. A key that is the block itself gives exactly what
// ProcessMono and ProcessStereo give.
//
// The module offers it through a third export, GetKeyInput, beside GetInfo
// and CreateMachine; a host finds it with dlsym and, where it is missing,
// knows that the module has no key input. The operations serve machines of
// the same module's CreateMachine, and the host calls them where its mixer
// would call slots 21 and 22 (Process forwarding to the mixer, InitProcessing
// before the first block, as ever).
#pragma once

#if defined(_WIN32)
#error "the key input belongs to the native host contract; the Windows module does not offer it"
#endif

#include <cstdint>

#include "boundary/abi.h"
#include "boundary/machine_base.h"

namespace klarvex {

struct KeyInputOps {
  // As slots 21 and 22, with key: count samples (mono) or interleaved frames
  // (stereo) on the host's scale, read only.
  bool (*processMonoKeyed)(MachineBase*, float* samples, const float* key, std::int32_t count, std::int32_t mode);
  bool (*processStereoKeyed)(MachineBase*, float* samples, const float* key, std::int32_t count, std::int32_t mode);
};

// The body of the native module's third export.
const KeyInputOps* KeyInput();

}  // namespace klarvex
