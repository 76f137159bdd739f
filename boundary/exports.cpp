// The module's two exported functions.
#include "boundary/compressor_machine.h"

KLX_EXPORT const klarvex::MachineInfo* GetInfo() { return klarvex::MachineDescription(); }

KLX_EXPORT klarvex::MachineBase* CreateMachine() { return klarvex::CreateCompressorMachine(); }
