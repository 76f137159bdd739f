// MachineBase: the layer the host knows, its fields and its 19 operations.
#pragma once

#include <cstddef>
#include <cstdint>

#include "boundary/abi.h"
#include "boundary/host_interface.h"
#include "boundary/parameter_block.h"

namespace klarvex {

struct MachineBase;

// Slots without a name have no role here beyond their default body.
struct MachineBaseOps {
  void* (KLX_OP* destroy)(MachineBase*, std::uint32_t flags);                                   // 0
  void (KLX_OP* attach)(MachineBase*, HostWord);                                                // 1
  void (KLX_OP* applyParameters)(MachineBase*);                                                 // 2
  bool (KLX_OP* process)(MachineBase*, HostWord, HostWord, HostWord);                           // 3
  bool (KLX_OP* processInOut)(MachineBase*, HostWord, HostWord, HostWord, HostWord);            // 4
  void (KLX_OP* slot5)(MachineBase*);                                                           // 5
  void (KLX_OP* slot6)(MachineBase*, HostWord);                                                 // 6
  void (KLX_OP* slot7)(MachineBase*);                                                           // 7
  void (KLX_OP* slot8)(MachineBase*, HostWord);                                                 // 8
  void (KLX_OP* slot9)(MachineBase*, HostWord);                                                 // 9
  void (KLX_OP* slot10)(MachineBase*, HostWord);                                                // 10
  bool (KLX_OP* slot11)(MachineBase*, HostWord);                                                // 11
  void (KLX_OP* slot12)(MachineBase*, HostWord, HostWord, HostWord);                            // 12
  void (KLX_OP* slot13)(MachineBase*, HostWord);                                                // 13
  const char* (KLX_OP* describeParameterValue)(MachineBase*, std::uint32_t index, std::int32_t value);  // 14
  std::int32_t (KLX_OP* slot15)(MachineBase*);                                                  // 15
  bool (KLX_OP* slot16)(MachineBase*, HostWord, HostWord, HostWord);                            // 16
  void (KLX_OP* slot17)(MachineBase*);                                                          // 17
  std::int32_t (KLX_OP* slot18)(MachineBase*, HostWord);                                        // 18
};

struct MachineBase {
  const MachineBaseOps* ops;
  ParameterBlock* parameterBlock;
  HostWord hostWordA;  // the host's; never read or written here
  HostWord hostWordB;
  HostTiming* timing;
  HostCallbacks* callbacks;
};

// Slot 0 of the base layer: releases nothing, frees the memory when bit 0 of
// flags is set, returns the object's address.
void* KLX_OP DestroyMachineBase(MachineBase* self, std::uint32_t flags);

// Default bodies ignore their arguments. Each argument count has its own body:
// in the host's convention the callee removes its arguments from the stack.
void KLX_OP DoNothing0(MachineBase*);
void KLX_OP DoNothing1(MachineBase*, HostWord);
void KLX_OP DoNothing3(MachineBase*, HostWord, HostWord, HostWord);
bool KLX_OP ReturnFalse1(MachineBase*, HostWord);
bool KLX_OP ReturnFalse3(MachineBase*, HostWord, HostWord, HostWord);
bool KLX_OP ReturnFalse4(MachineBase*, HostWord, HostWord, HostWord, HostWord);
std::int32_t KLX_OP ReturnZero0(MachineBase*);
std::int32_t KLX_OP ReturnMinusOne1(MachineBase*, HostWord);
const char* KLX_OP ReturnNoText(MachineBase*, std::uint32_t, std::int32_t);

// The table of a bare MachineBase: every slot its default body. The layers
// above start from it.
inline constexpr MachineBaseOps kMachineBaseOps = {
    DestroyMachineBase,  // 0
    DoNothing1,          // 1 Attach
    DoNothing0,          // 2 ApplyParameters
    ReturnFalse3,        // 3 Process
    ReturnFalse4,        // 4 ProcessInOut
    DoNothing0,          // 5
    DoNothing1,          // 6
    DoNothing0,          // 7
    DoNothing1,          // 8
    DoNothing1,          // 9
    DoNothing1,          // 10
    ReturnFalse1,        // 11
    DoNothing3,          // 12
    DoNothing1,          // 13
    ReturnNoText,        // 14 DescribeParameterValue
    ReturnZero0,         // 15
    ReturnFalse3,        // 16
    DoNothing0,          // 17
    ReturnMinusOne1,     // 18
};

#if defined(_WIN32) && defined(__i386__)
static_assert(sizeof(MachineBaseOps) == 19 * 4);
static_assert(offsetof(MachineBaseOps, describeParameterValue) == 14 * 4);
static_assert(sizeof(MachineBase) == 24);
static_assert(offsetof(MachineBase, parameterBlock) == 4);
static_assert(offsetof(MachineBase, hostWordA) == 8);
static_assert(offsetof(MachineBase, hostWordB) == 12);
static_assert(offsetof(MachineBase, timing) == 16);
static_assert(offsetof(MachineBase, callbacks) == 20);
#endif

}  // namespace klarvex
