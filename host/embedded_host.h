// Our embedded host: the host side of the machine contract, used by the
// renderer, the LV2 plug-in and the tests. It loads a module (the linked-in
// machine or a module file), creates a machine, gives it timing and
// callbacks, runs Attach, writes a ParameterBlock per tick and delivers blocks
// through a HostMixer whose Process calls InitProcessing before the first
// block and then ProcessMono or ProcessStereo, all by slot. Where the module
// offers the key input (boundary/key_input.h), a block may come with a key
// for the detector: the mixer then calls the keyed operation instead.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "boundary/host_interface.h"
#include "boundary/key_input.h"
#include "boundary/machine_base.h"
#include "boundary/machine_info.h"
#include "boundary/parameter_block.h"

namespace klarvex::host {

// The exported functions of a module: the two of the contract, and the key
// input's, null where the module does not offer it (the Windows module never
// does).
struct ModuleExports {
  const MachineInfo* (*getInfo)() = nullptr;
  MachineBase* (*createMachine)() = nullptr;
  const KeyInputOps* (*getKeyInput)() = nullptr;
};

// The machine linked into this program.
ModuleExports LinkedModule();

// A module file opened with dlopen; it stays loaded while this object lives.
class ModuleFile {
 public:
  // On failure exports() is empty and error() says why.
  explicit ModuleFile(const std::string& path);
  ~ModuleFile();
  ModuleFile(const ModuleFile&) = delete;
  ModuleFile& operator=(const ModuleFile&) = delete;

  const ModuleExports& exports() const { return exports_; }
  bool loaded() const { return exports_.getInfo && exports_.createMachine; }
  const std::string& error() const { return error_; }

 private:
  void* handle_ = nullptr;
  ModuleExports exports_;
  std::string error_;
};

// One call the host received from the machine, for tests of call sequences.
struct HostCall {
  enum Object { kCallbacks, kMixer } object;
  int slot;
  std::vector<HostWord> args;
  bool operator==(const HostCall&) const = default;
};

enum class Channels { kMono = 1, kStereo = 2 };

struct HostSettings {
  std::int32_t sampleRate = 44100;
  Channels channels = Channels::kStereo;
  HostWord attachArgument = 0;
  std::vector<HostCall>* callLog = nullptr;  // allocates on every call; tests only
};

class EmbeddedHost {
 public:
  // Creates and attaches one machine. machine() is null when CreateMachine
  // returned null.
  EmbeddedHost(const ModuleExports& module, const HostSettings& settings);
  ~EmbeddedHost();  // destroys the machine through its slot 0
  EmbeddedHost(const EmbeddedHost&) = delete;
  EmbeddedHost& operator=(const EmbeddedHost&) = delete;

  MachineBase* machine() const { return machine_; }
  const MachineInfo& info() const { return *info_; }
  Channels channels() const { return channels_; }

  // One tick: write every field of the machine's ParameterBlock, then
  // ApplyParameters.
  void Tick(const ParameterBlock& values);

  // Delivers one block through Process; count is in frames. The first block
  // after construction or Restart() is preceded by InitProcessing.
  bool Process(float* samples, std::int32_t count, std::int32_t mode = 3);

  // Whether the module offers the key input.
  bool keyed() const { return keyInput_ != nullptr; }

  // Delivers one block as Process does, with key (count frames of the same
  // layout, the host's scale) for the detector to listen to. Needs keyed():
  // without the key input nothing is processed and the result is false.
  bool Process(float* samples, const float* key, std::int32_t count, std::int32_t mode = 3);

  // The next block starts with InitProcessing again (a transport restart).
  void Restart();

  void SetSampleRate(std::int32_t sampleRate) { timing_.sampleRate = sampleRate; }

  const char* Describe(std::uint32_t index, std::int32_t value);

  struct Mixer;
  struct Callbacks;

 private:
  const MachineInfo* info_;
  const KeyInputOps* keyInput_;
  MachineBase* machine_ = nullptr;
  Channels channels_;
  HostTiming timing_{};
  std::unique_ptr<Callbacks> callbacks_;
  Mixer* mixer_ = nullptr;  // owned by the machine once attached
  bool forwardsToMixer_ = false;  // the machine's Process only forwards to mixer_
};

}  // namespace klarvex::host
