// The module's two exported functions.
#include "boundary/compressor_machine.h"
#include "boundary/machine_info.h"

KLX_EXPORT const klarvex::MachineInfo* GetInfo() { return &klarvex::kMachineInfo; }

KLX_EXPORT klarvex::MachineBase* CreateMachine() {
  klarvex::CompressorMachine* machine = klarvex::NewCompressorMachine();
  return machine ? &machine->mixing.base : nullptr;
}
