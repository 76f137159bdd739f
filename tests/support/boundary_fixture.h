// Fakes of the host's objects and helpers for tests of the plug-in boundary.
//
// RecordingHost is a host whose HostCallbacks and HostMixer record every call
// the machine makes on them, in order, and answer with values the test sets.
// Unlike the embedded host's mixer it never calls back into the machine, so a
// test sees exactly what the machine itself does.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "boundary/compressor_machine.h"
#include "boundary/host_interface.h"
#include "boundary/machine_base.h"
#include "boundary/mixing_machine.h"
#include "host/embedded_host.h"

namespace klarvex::test {

using host::HostCall;

class RecordingHost {
 public:
  RecordingHost();
  RecordingHost(const RecordingHost&) = delete;
  RecordingHost& operator=(const RecordingHost&) = delete;

  HostCallbacks* callbacks() { return &callbacks_.object; }
  HostMixer* mixer() { return &mixer_.object; }
  HostTiming* timing() { return &timing_; }

  // What mixer slot s answers (slots 1-7; 6 and 7 answer "result != 0").
  void SetMixerResult(int slot, HostWord result) { mixerResults_[slot] = result; }

  const std::vector<HostCall>& calls() const { return calls_; }
  // What a host would find when its slot 29 or mixer slot 8 runs: the
  // extension's mixer, and the machine written into the mixer.
  HostMixer* extensionMixerAtSlot29() const { return extensionMixerAtSlot29_; }
  void* mixerMachineAtSlot8() const { return mixerMachineAtSlot8_; }
  void NoteExtensionMixer(HostMixer* m) { extensionMixerAtSlot29_ = m; }
  void NoteMixerMachine(void* m) { mixerMachineAtSlot8_ = m; }
  void ClearCalls() { calls_.clear(); }

  // Gives a machine this host's timing and callbacks, as a host does after
  // CreateMachine.
  void Adopt(MachineBase* machine);

  struct Callbacks {
    HostCallbacks object;  // first: a HostCallbacks* is a Callbacks*
    RecordingHost* host;
  };
  struct Mixer {
    HostMixer object;  // first: a HostMixer* is a Mixer*
    RecordingHost* host;
  };

  void Record(HostCall::Object object, int slot, std::vector<HostWord> args) {
    calls_.push_back({object, slot, std::move(args)});
  }
  HostWord MixerResult(int slot) const { return mixerResults_[slot]; }

 private:
  Callbacks callbacks_;
  Mixer mixer_;
  HostTiming timing_{0, 0, 44100};
  std::array<HostWord, 10> mixerResults_{};
  std::vector<HostCall> calls_;
  HostMixer* extensionMixerAtSlot29_ = nullptr;
  void* mixerMachineAtSlot8_ = nullptr;
};

HostCall CallbacksCall(int slot, std::vector<HostWord> args);
HostCall MixerCall(int slot, std::vector<HostWord> args);

template <typename T>
HostWord WordOf(T* pointer) {
  return reinterpret_cast<HostWord>(pointer);
}

// The machine's own table, with its mixing-layer slots.
inline const MixingMachineOps& OpsOf(const MachineBase* machine) { return *MixingOpsOf(machine); }

// A machine made by the linked-in CreateMachine, destroyed through slot 0
// (flags 1) when the owner goes out of scope unless released.
class OwnedMachine {
 public:
  OwnedMachine();
  ~OwnedMachine();
  OwnedMachine(const OwnedMachine&) = delete;
  OwnedMachine& operator=(const OwnedMachine&) = delete;

  MachineBase* get() const { return machine_; }
  MachineBase* operator->() const { return machine_; }
  CompressorMachine& compressor() const { return *AsCompressor(machine_); }
  MachineBase* release() {
    MachineBase* m = machine_;
    machine_ = nullptr;
    return m;
  }

 private:
  MachineBase* machine_;
};

// Replaces a machine's operation table with a copy whose slots 2, 14, 21, 22
// and 23 first note the call in a log and then run the machine's own body. The
// host reaches the machine only through the table, so the log shows which of
// the machine's operations a host called, and in which order. One spy at a
// time; the original table is put back on destruction.
class MachineSpy {
 public:
  struct Call {
    int slot;
    std::vector<HostWord> args;
    ParameterBlock block;  // the machine's ParameterBlock when the call was made
    bool operator==(const Call& other) const { return slot == other.slot && args == other.args; }
  };

  explicit MachineSpy(MachineBase* machine);
  ~MachineSpy();
  MachineSpy(const MachineSpy&) = delete;
  MachineSpy& operator=(const MachineSpy&) = delete;

  const std::vector<Call>& calls() const { return calls_; }
  std::vector<int> slots() const;
  void Clear() { calls_.clear(); }

  // Used by the spying bodies.
  static MachineSpy* active;
  const MixingMachineOps& original() const { return *original_; }
  void Note(MachineBase* machine, int slot, std::vector<HostWord> args);

 private:
  MachineBase* machine_;
  const MixingMachineOps* original_;
  MixingMachineOps table_;
  std::vector<Call> calls_;
};

}  // namespace klarvex::test
