/*
 * Supplies the slot bodies of a bare machine: a destroy, and defaults that ignore their arguments
 * and give a fixed answer.
 */
#include "boundary/machine_base.h"

#include <cstdlib>

namespace klarvex {

void* KLX_OP DestroyMachineBase(MachineBase* self, std::uint32_t flags) {
  // No destructor runs here, so a layer above must release what it owns before calling this.
  if (flags & 1u) std::free(self);
  return self;
}

void KLX_OP DoNothing0(MachineBase*) {}
void KLX_OP DoNothing1(MachineBase*, HostWord) {}
void KLX_OP DoNothing3(MachineBase*, HostWord, HostWord, HostWord) {}
bool KLX_OP ReturnFalse1(MachineBase*, HostWord) { return false; }
bool KLX_OP ReturnFalse3(MachineBase*, HostWord, HostWord, HostWord) { return false; }
bool KLX_OP ReturnFalse4(MachineBase*, HostWord, HostWord, HostWord, HostWord) { return false; }
std::int32_t KLX_OP ReturnZero0(MachineBase*) { return 0; }
std::int32_t KLX_OP ReturnMinusOne1(MachineBase*, HostWord) { return -1; }
const char* KLX_OP ReturnNoText(MachineBase*, std::uint32_t, std::int32_t) { return nullptr; }

}  // namespace klarvex
