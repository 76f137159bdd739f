#include "boundary/mixing_machine.h"

#include "boundary/machine_extension.h"

namespace klarvex {

void* KLX_OP DestroyMixingMachine(MachineBase* self, std::uint32_t flags) {
  // The extension's copy of the mixer pointer plays no part: one owner, one destroy.
  HostMixer* mixer = AsMixingMachine(self)->mixer;
  if (mixer) mixer->ops->destroy(mixer, 1);
  return DestroyMachineBase(self, flags);
}

void KLX_OP Attach(MachineBase* self, HostWord arg) {
  HostCallbacks* callbacks = self->callbacks;
  HostMixer* mixer = callbacks->ops->obtainMixer(callbacks, -1, -1);
  AsMixingMachine(self)->mixer = mixer;
  mixer->machine = self;
  MachineExtension* extension = MixingOpsOf(self)->getExtension(self);
  extension->mixer = mixer;
  callbacks->ops->receiveExtension(callbacks, extension);
  mixer->ops->attach(mixer, arg);
}

// Before Attach there is no mixer to forward to; the operations then behave
// as the base layer's do.
bool KLX_OP ForwardProcess(MachineBase* self, HostWord a, HostWord b, HostWord c) {
  HostMixer* mixer = AsMixingMachine(self)->mixer;
  return mixer ? mixer->ops->process(mixer, a, b, c) : false;
}

bool KLX_OP ForwardProcessInOut(MachineBase* self, HostWord a, HostWord b, HostWord c, HostWord d) {
  HostMixer* mixer = AsMixingMachine(self)->mixer;
  return mixer ? mixer->ops->processInOut(mixer, a, b, c, d) : false;
}

void KLX_OP ForwardSlot6(MachineBase* self, HostWord a) {
  HostMixer* mixer = AsMixingMachine(self)->mixer;
  if (mixer) mixer->ops->machineSlot6(mixer, a);
}

}  // namespace klarvex
