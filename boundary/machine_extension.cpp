#include "boundary/machine_extension.h"

namespace klarvex {
namespace {

std::int32_t KLX_OP Zero1(MachineExtension*, HostWord) { return 0; }
bool KLX_OP False1(MachineExtension*, HostWord) { return false; }
bool KLX_OP False3(MachineExtension*, HostWord, HostWord, HostWord) { return false; }
void KLX_OP Nothing0(MachineExtension*) {}
void KLX_OP Nothing2(MachineExtension*, HostWord, HostWord) {}
void KLX_OP Nothing3(MachineExtension*, HostWord, HostWord, HostWord) {}

// The forwarders use the extension's own copy of the mixer. Before Attach there
// is none, and they answer 0 as the host would find nothing to do.
HostWord KLX_OP ToMixerSlot1(MachineExtension* self, HostWord a, HostWord b) {
  return self->mixer ? self->mixer->ops->extensionSlot3(self->mixer, a, b) : 0;
}
HostWord KLX_OP ToMixerSlot2(MachineExtension* self, HostWord a) {
  return self->mixer ? self->mixer->ops->extensionSlot4(self->mixer, a) : 0;
}
HostWord KLX_OP ToMixerSlot3(MachineExtension* self, HostWord a, HostWord b) {
  return self->mixer ? self->mixer->ops->extensionSlot5(self->mixer, a, b) : 0;
}
HostWord KLX_OP ToMixerSlot4(MachineExtension* self, HostWord a, HostWord b) {
  return self->mixer ? self->mixer->ops->extensionSlot8(self->mixer, a, b) : 0;
}
HostWord KLX_OP ToMixerSlot5(MachineExtension* self, HostWord a, HostWord b, HostWord c) {
  return self->mixer ? self->mixer->ops->extensionSlot6(self->mixer, a, b, c) : 0;
}

}  // namespace

// Slots 6 and 8 go to the mixer's slots 5 and 4: crossed on purpose.
constinit const MachineExtensionOps kMachineExtensionOps = {
    Zero1,         // 0
    False1,        // 1
    Nothing2,      // 2
    ToMixerSlot1,  // 3
    ToMixerSlot2,  // 4
    ToMixerSlot3,  // 5
    ToMixerSlot5,  // 6
    Nothing3,      // 7
    ToMixerSlot4,  // 8
    False3,        // 9
    {Nothing0, Nothing0, Nothing0, Nothing0, Nothing0, Nothing0, Nothing0, Nothing0,
     Nothing0, Nothing0, Nothing0, Nothing0, Nothing0, Nothing0, Nothing0, Nothing0,
     Nothing0, Nothing0, Nothing0, Nothing0, Nothing0, Nothing0, Nothing0, Nothing0,
     Nothing0, Nothing0, Nothing0, Nothing0, Nothing0, Nothing0, Nothing0, Nothing0},
};

}  // namespace klarvex
