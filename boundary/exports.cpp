// The module's exported functions: GetInfo and CreateMachine; the native
// module adds GetKeyInput (boundary/key_input.h).
#include "boundary/compressor_machine.h"

KLX_EXPORT const klarvex::MachineInfo* GetInfo() { return klarvex::MachineDescription(); }

KLX_EXPORT klarvex::MachineBase* CreateMachine() { return klarvex::CreateCompressorMachine(); }

#if !defined(_WIN32)
#include "boundary/key_input.h"

KLX_EXPORT const klarvex::KeyInputOps* GetKeyInput() { return klarvex::KeyInput(); }
#endif
