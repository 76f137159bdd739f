// CompressorMachine: the compressor layer over MixingMachine. It supplies
// slots 19-24, overrides ApplyParameters and DescribeParameterValue, and holds
// the embedded MachineExtension followed by the compressor's state.
#pragma once

#include <cstddef>

#include "boundary/machine_extension.h"
#include "boundary/machine_info.h"
#include "boundary/mixing_machine.h"
#include "core/compressor_state.h"

namespace klarvex {

struct CompressorMachine {
  MixingMachine mixing;
  MachineExtension extension;
  CompressorState state;
};

extern const MixingMachineOps kCompressorMachineOps;

inline CompressorMachine* AsCompressor(MachineBase* machine) { return reinterpret_cast<CompressorMachine*>(machine); }

// Allocates and constructs one machine; null, with nothing constructed, when
// the allocation fails.
CompressorMachine* NewCompressorMachine();

// The bodies of the module's two exports, for hosts that link the machine in.
const MachineInfo* MachineDescription();
MachineBase* CreateCompressorMachine();

#if defined(_WIN32) && defined(__i386__)
static_assert(offsetof(CompressorMachine, extension) == 28);
static_assert(offsetof(CompressorMachine, state) == 40);  // the state is 8-aligned
#endif

}  // namespace klarvex
