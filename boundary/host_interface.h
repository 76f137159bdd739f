// The host's objects, declared from what the machine needs of them. They stay
// the host's: the machine reads HostTiming, calls two HostCallbacks slots and
// drives the HostMixer, which it owns from Attach on.
#pragma once

#include <cstdint>

#include "boundary/abi.h"

namespace klarvex {

struct MachineExtension;

// The most a host may hand over in one block: 512 mono samples or 256 stereo
// frames, what the machine's detector copy holds.
inline constexpr std::int32_t kMonoCapacity = 512;    // samples per mono block
inline constexpr std::int32_t kStereoCapacity = 256;  // frames per stereo block

struct HostTiming {
  std::int32_t reservedA;
  std::int32_t reservedB;
  std::int32_t sampleRate;  // samples per second, the only field the machine reads
};

struct HostMixer;
struct HostCallbacks;

// Slots 0-15 and 17-28 are the host's business; the machine never calls them.
struct HostCallbacksOps {
  const void* unusedSlots0to15[16];
  HostMixer* (KLX_OP* obtainMixer)(HostCallbacks*, std::int32_t, std::int32_t);  // 16, called with -1, -1
  const void* unusedSlots17to28[12];
  void (KLX_OP* receiveExtension)(HostCallbacks*, MachineExtension*);  // 29
};

struct HostCallbacks {
  const HostCallbacksOps* ops;
};

// The mixer through which the host delivers blocks. Its slot comments name the
// machine operation that forwards to it.
struct HostMixerOps {
  void* (KLX_OP* destroy)(HostMixer*, std::uint32_t flags);                          // 0, from machine destruction
  HostWord (KLX_OP* extensionSlot3)(HostMixer*, HostWord, HostWord);                 // 1
  HostWord (KLX_OP* extensionSlot4)(HostMixer*, HostWord);                           // 2
  HostWord (KLX_OP* extensionSlot5)(HostMixer*, HostWord, HostWord);                 // 3
  HostWord (KLX_OP* extensionSlot8)(HostMixer*, HostWord, HostWord);                 // 4
  HostWord (KLX_OP* extensionSlot6)(HostMixer*, HostWord, HostWord, HostWord);       // 5
  bool (KLX_OP* process)(HostMixer*, HostWord, HostWord, HostWord);                  // 6
  bool (KLX_OP* processInOut)(HostMixer*, HostWord, HostWord, HostWord, HostWord);   // 7
  void (KLX_OP* attach)(HostMixer*, HostWord);                                       // 8
  void (KLX_OP* machineSlot6)(HostMixer*, HostWord);                                 // 9
};

struct HostMixer {
  const HostMixerOps* ops;
  void* machine;  // written by Attach
};

#if defined(_WIN32) && defined(__i386__)
static_assert(sizeof(HostTiming) == 12);
static_assert(offsetof(HostTiming, sampleRate) == 8);
static_assert(offsetof(HostCallbacksOps, obtainMixer) == 16 * 4);
static_assert(offsetof(HostCallbacksOps, receiveExtension) == 29 * 4);
static_assert(sizeof(HostMixerOps) == 10 * 4);
static_assert(offsetof(HostMixer, machine) == 4);
#endif

}  // namespace klarvex
