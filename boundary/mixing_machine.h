// MixingMachine: the layer that ties a machine to its HostMixer. It owns the
// mixer from Attach on, forwards three host operations to it and declares the
// six operations (slots 19-24) that the mixer calls back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "boundary/machine_base.h"

namespace klarvex {

struct MachineExtension;

struct MixingMachineOps {
  MachineBaseOps base;                                                                      // 0-18
  MachineExtension* (KLX_OP* getExtension)(MachineBase*);                                   // 19
  void (KLX_OP* slot20)(MachineBase*, HostWord);                                            // 20
  bool (KLX_OP* processMono)(MachineBase*, float* samples, std::int32_t count, std::int32_t mode);    // 21
  bool (KLX_OP* processStereo)(MachineBase*, float* samples, std::int32_t count, std::int32_t mode);  // 22
  std::int32_t (KLX_OP* initProcessing)(MachineBase*, HostWord);                            // 23
  void (KLX_OP* slot24)(MachineBase*, HostWord);                                            // 24
};

struct MixingMachine {
  MachineBase base;
  HostMixer* mixer;  // null until Attach
};

inline MixingMachine* AsMixingMachine(MachineBase* machine) { return reinterpret_cast<MixingMachine*>(machine); }
// A mixing machine's table starts with the base table.
inline const MixingMachineOps* MixingOpsOf(const MachineBase* machine) {
  return reinterpret_cast<const MixingMachineOps*>(machine->ops);
}

// The bodies this layer gives to slots 0, 1, 3, 4 and 6.
void* KLX_OP DestroyMixingMachine(MachineBase* self, std::uint32_t flags);
void KLX_OP Attach(MachineBase* self, HostWord arg);
bool KLX_OP ForwardProcess(MachineBase* self, HostWord a, HostWord b, HostWord c);
bool KLX_OP ForwardProcessInOut(MachineBase* self, HostWord a, HostWord b, HostWord c, HostWord d);
void KLX_OP ForwardSlot6(MachineBase* self, HostWord a);

#if defined(_WIN32) && defined(__i386__)
static_assert(sizeof(MixingMachineOps) == 25 * 4);
static_assert(offsetof(MixingMachineOps, getExtension) == 19 * 4);
static_assert(offsetof(MixingMachineOps, processMono) == 21 * 4);
static_assert(offsetof(MixingMachineOps, processStereo) == 22 * 4);
static_assert(offsetof(MixingMachineOps, initProcessing) == 23 * 4);
static_assert(offsetof(MixingMachine, mixer) == 24);
#endif

}  // namespace klarvex
