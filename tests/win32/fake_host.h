// A host of our own making for the 32-bit Windows tests: recording host objects
// and calls into a machine by slot index, with explicitly typed __thiscall
// function pointers. Nothing here comes from the machine's own declarations, so
// the tests check the binary boundary independently of them.
#pragma once

#include <cstdint>
#include <cstring>

#define KLX_THISCALL __attribute__((thiscall))

namespace klarvex::wintest {

using u32 = std::uint32_t;
using i32 = std::int32_t;

// --- Reading objects word by word ---------------------------------------------

template <typename T>
T ValueAt(const void* object, u32 offset) {
  T value;
  std::memcpy(&value, static_cast<const char*>(object) + offset, sizeof value);
  return value;
}
inline u32 WordAt(const void* object, u32 offset) { return ValueAt<u32>(object, offset); }
inline u32 AddressOf(const void* p) { return static_cast<u32>(reinterpret_cast<std::uintptr_t>(p)); }

inline void* const* TableOf(const void* object) { return *static_cast<void* const* const*>(object); }
template <typename Fn>
Fn SlotOf(const void* object, int slot) {
  return reinterpret_cast<Fn>(TableOf(object)[slot]);
}

// --- The machine's host-visible words and operations --------------------------

inline constexpr u32 kParameterBlockField = 4;
inline constexpr u32 kTimingField = 16;
inline constexpr u32 kCallbacksField = 20;
inline constexpr u32 kMixerField = 24;
inline constexpr u32 kExtensionOffset = 28;

using DestroyOp = void*(KLX_THISCALL*)(void*, u32);               // machine slot 0
using AttachOp = void(KLX_THISCALL*)(void*, u32);                 // machine slot 1
using ApplyParametersOp = void(KLX_THISCALL*)(void*);             // machine slot 2
using ProcessOp = bool(KLX_THISCALL*)(void*, u32, u32, u32);       // machine slot 3
using ProcessInOutOp = bool(KLX_THISCALL*)(void*, u32, u32, u32, u32);  // machine slot 4
using OneArgOp = void(KLX_THISCALL*)(void*, u32);                 // machine slot 6
using DescribeOp = const char*(KLX_THISCALL*)(void*, u32, i32);    // machine slot 14
using GetExtensionOp = void*(KLX_THISCALL*)(void*);               // machine slot 19
using ProcessBlockOp = bool(KLX_THISCALL*)(void*, float*, i32, i32);  // machine slots 21, 22
using InitProcessingOp = i32(KLX_THISCALL*)(void*, u32);          // machine slot 23

inline void SetHostFields(void* machine, const void* timing, const void* callbacks) {
  const u32 t = AddressOf(timing), c = AddressOf(callbacks);
  std::memcpy(static_cast<char*>(machine) + kTimingField, &t, 4);
  std::memcpy(static_cast<char*>(machine) + kCallbacksField, &c, 4);
}

inline unsigned char* ParameterBlockOf(void* machine) {
  return reinterpret_cast<unsigned char*>(static_cast<std::uintptr_t>(WordAt(machine, kParameterBlockField)));
}

// --- Host objects ---------------------------------------------------------------

struct FakeTiming {
  i32 wordA = 0x5157;
  i32 wordB = -0x5157;
  i32 sampleRate = 44100;  // the third word, the only one the machine reads
};

enum HostObject { kCallbacksObject = 1, kMixerObject = 2 };

struct HostCall {
  int object;
  int slot;
  int argc;
  u32 args[4];
};

// Fixed storage: the heap-exhaustion test records calls while nothing can be
// allocated.
struct CallLog {
  HostCall calls[64];
  int count = 0;
  bool overflow = false;
  void Clear() { count = 0, overflow = false; }
  void Add(int object, int slot, int argc, u32 a = 0, u32 b = 0, u32 c = 0, u32 d = 0) {
    if (count == 64) {
      overflow = true;
      return;
    }
    calls[count++] = {object, slot, argc, {a, b, c, d}};
  }
};

struct FakeMixer {
  void* const* ops;
  void* machine = nullptr;  // the second word, written by Attach
  CallLog* log = nullptr;
  // A driving mixer hands Process on to the machine as a host does; otherwise
  // slot 6 only records and answers results[6].
  bool drive = false;
  bool stereo = false;
  bool initialised = false;
  int initCalls = 0;
  i32 lastInitResult = 0;
  u32 results[10] = {};
};

struct FakeCallbacks {
  void* const* ops;
  CallLog* log = nullptr;
  FakeMixer* mixer = nullptr;  // what slot 16 hands out
  void* extension = nullptr;   // what slot 29 received
};

namespace fake {

inline void* KLX_THISCALL MixerDestroy(FakeMixer* m, u32 flags) {
  m->log->Add(kMixerObject, 0, 1, flags);
  return m;
}
inline u32 KLX_THISCALL MixerSlot1(FakeMixer* m, u32 a, u32 b) {
  m->log->Add(kMixerObject, 1, 2, a, b);
  return m->results[1];
}
inline u32 KLX_THISCALL MixerSlot2(FakeMixer* m, u32 a) {
  m->log->Add(kMixerObject, 2, 1, a);
  return m->results[2];
}
inline u32 KLX_THISCALL MixerSlot3(FakeMixer* m, u32 a, u32 b) {
  m->log->Add(kMixerObject, 3, 2, a, b);
  return m->results[3];
}
inline u32 KLX_THISCALL MixerSlot4(FakeMixer* m, u32 a, u32 b) {
  m->log->Add(kMixerObject, 4, 2, a, b);
  return m->results[4];
}
inline u32 KLX_THISCALL MixerSlot5(FakeMixer* m, u32 a, u32 b, u32 c) {
  m->log->Add(kMixerObject, 5, 3, a, b, c);
  return m->results[5];
}
// Slot 6: InitProcessing (machine slot 23) before the first block, then
// ProcessMono or ProcessStereo (slot 21 or 22).
inline bool KLX_THISCALL MixerProcess(FakeMixer* m, u32 samples, u32 count, u32 mode) {
  m->log->Add(kMixerObject, 6, 3, samples, count, mode);
  if (!m->drive) return m->results[6] != 0;
  if (!m->initialised) {
    m->lastInitResult = SlotOf<InitProcessingOp>(m->machine, 23)(m->machine, 0);
    ++m->initCalls;
    m->initialised = true;
  }
  auto* buffer = reinterpret_cast<float*>(static_cast<std::uintptr_t>(samples));
  return SlotOf<ProcessBlockOp>(m->machine, m->stereo ? 22 : 21)(m->machine, buffer, static_cast<i32>(count),
                                                                 static_cast<i32>(mode));
}
inline bool KLX_THISCALL MixerProcessInOut(FakeMixer* m, u32 a, u32 b, u32 c, u32 d) {
  m->log->Add(kMixerObject, 7, 4, a, b, c, d);
  return m->results[7] != 0;
}
inline void KLX_THISCALL MixerAttach(FakeMixer* m, u32 a) { m->log->Add(kMixerObject, 8, 1, a); }
inline void KLX_THISCALL MixerSlot9(FakeMixer* m, u32 a) { m->log->Add(kMixerObject, 9, 1, a); }

inline void* KLX_THISCALL ObtainMixer(FakeCallbacks* c, i32 a, i32 b) {
  c->log->Add(kCallbacksObject, 16, 2, static_cast<u32>(a), static_cast<u32>(b));
  return c->mixer;
}
inline void KLX_THISCALL ReceiveExtension(FakeCallbacks* c, void* extension) {
  c->log->Add(kCallbacksObject, 29, 1, AddressOf(extension));
  c->extension = extension;
}
// Slots the machine must never call; they record that they were.
template <int Slot>
void KLX_THISCALL CallbacksTrap(FakeCallbacks* c) {
  c->log->Add(kCallbacksObject, Slot, 0);
}

template <typename F>
void* Entry(F f) {
  return reinterpret_cast<void*>(f);
}

}  // namespace fake

inline void* const kMixerTable[10] = {
    fake::Entry(fake::MixerDestroy), fake::Entry(fake::MixerSlot1),        fake::Entry(fake::MixerSlot2),
    fake::Entry(fake::MixerSlot3),   fake::Entry(fake::MixerSlot4),        fake::Entry(fake::MixerSlot5),
    fake::Entry(fake::MixerProcess), fake::Entry(fake::MixerProcessInOut), fake::Entry(fake::MixerAttach),
    fake::Entry(fake::MixerSlot9),
};

inline void* const kCallbacksTable[30] = {
    fake::Entry(fake::CallbacksTrap<0>),  fake::Entry(fake::CallbacksTrap<1>),  fake::Entry(fake::CallbacksTrap<2>),
    fake::Entry(fake::CallbacksTrap<3>),  fake::Entry(fake::CallbacksTrap<4>),  fake::Entry(fake::CallbacksTrap<5>),
    fake::Entry(fake::CallbacksTrap<6>),  fake::Entry(fake::CallbacksTrap<7>),  fake::Entry(fake::CallbacksTrap<8>),
    fake::Entry(fake::CallbacksTrap<9>),  fake::Entry(fake::CallbacksTrap<10>), fake::Entry(fake::CallbacksTrap<11>),
    fake::Entry(fake::CallbacksTrap<12>), fake::Entry(fake::CallbacksTrap<13>), fake::Entry(fake::CallbacksTrap<14>),
    fake::Entry(fake::CallbacksTrap<15>), fake::Entry(fake::ObtainMixer),       fake::Entry(fake::CallbacksTrap<17>),
    fake::Entry(fake::CallbacksTrap<18>), fake::Entry(fake::CallbacksTrap<19>), fake::Entry(fake::CallbacksTrap<20>),
    fake::Entry(fake::CallbacksTrap<21>), fake::Entry(fake::CallbacksTrap<22>), fake::Entry(fake::CallbacksTrap<23>),
    fake::Entry(fake::CallbacksTrap<24>), fake::Entry(fake::CallbacksTrap<25>), fake::Entry(fake::CallbacksTrap<26>),
    fake::Entry(fake::CallbacksTrap<27>), fake::Entry(fake::CallbacksTrap<28>), fake::Entry(fake::ReceiveExtension),
};

// One machine with its host objects, created through the module's CreateMachine.
struct HostedMachine {
  CallLog log;
  FakeTiming timing;
  FakeMixer mixer{kMixerTable};
  FakeCallbacks callbacks{kCallbacksTable};
  void* machine = nullptr;

  HostedMachine() {
    mixer.log = &log;
    callbacks.log = &log;
    callbacks.mixer = &mixer;
  }
  ~HostedMachine() {
    if (machine) Destroy();
  }
  HostedMachine(const HostedMachine&) = delete;
  HostedMachine& operator=(const HostedMachine&) = delete;

  // CreateMachine, then the host's fields.
  bool Create(void* (*createMachine)(), i32 sampleRate) {
    timing.sampleRate = sampleRate;
    machine = createMachine();
    if (machine) SetHostFields(machine, &timing, &callbacks);
    return machine != nullptr;
  }
  void Attach(u32 argument) { SlotOf<AttachOp>(machine, 1)(machine, argument); }
  void* Destroy() {
    void* result = SlotOf<DestroyOp>(machine, 0)(machine, 1);
    machine = nullptr;
    return result;
  }
  // One tick: every field of the block, then ApplyParameters.
  void Tick(const unsigned char (&block)[12]) {
    std::memcpy(ParameterBlockOf(machine), block, 12);
    SlotOf<ApplyParametersOp>(machine, 2)(machine);
  }
  bool Process(float* samples, i32 frames, i32 mode) {
    return SlotOf<ProcessOp>(machine, 3)(machine, AddressOf(samples), static_cast<u32>(frames),
                                         static_cast<u32>(mode));
  }
};

}  // namespace klarvex::wintest
