// MachineExtension: the second object a machine hands the host during Attach.
// It lives inside its machine and has no destructor among its 42 operations.
#pragma once

#include <cstddef>
#include <cstdint>

#include "boundary/abi.h"
#include "boundary/host_interface.h"

namespace klarvex {

struct MachineExtension;

struct MachineExtensionOps {
  std::int32_t (KLX_OP* slot0)(MachineExtension*, HostWord);                        // 0: 0
  bool (KLX_OP* slot1)(MachineExtension*, HostWord);                                // 1: false
  void (KLX_OP* slot2)(MachineExtension*, HostWord, HostWord);                      // 2
  HostWord (KLX_OP* slot3)(MachineExtension*, HostWord, HostWord);                  // 3: mixer slot 1
  HostWord (KLX_OP* slot4)(MachineExtension*, HostWord);                            // 4: mixer slot 2
  HostWord (KLX_OP* slot5)(MachineExtension*, HostWord, HostWord);                  // 5: mixer slot 3
  HostWord (KLX_OP* slot6)(MachineExtension*, HostWord, HostWord, HostWord);        // 6: mixer slot 5
  void (KLX_OP* slot7)(MachineExtension*, HostWord, HostWord, HostWord);            // 7
  HostWord (KLX_OP* slot8)(MachineExtension*, HostWord, HostWord);                  // 8: mixer slot 4
  bool (KLX_OP* slot9)(MachineExtension*, HostWord, HostWord, HostWord);            // 9: false
  void (KLX_OP* slots10to41[32])(MachineExtension*);                                // 10-41
};

struct MachineExtension {
  const MachineExtensionOps* ops;
  HostMixer* mixer;  // a copy of the machine's mixer, set by Attach
};

extern const MachineExtensionOps kMachineExtensionOps;

#if defined(_WIN32) && defined(__i386__)
static_assert(sizeof(MachineExtensionOps) == 42 * 4);
static_assert(sizeof(MachineExtension) == 8);
static_assert(offsetof(MachineExtension, mixer) == 4);
#endif

}  // namespace klarvex
