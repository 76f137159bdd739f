#include "host/embedded_host.h"

#include <dlfcn.h>

#include "boundary/compressor_machine.h"
#include "boundary/mixing_machine.h"

namespace klarvex::host {

ModuleExports LinkedModule() { return {&MachineDescription, &CreateCompressorMachine, &KeyInput}; }

ModuleFile::ModuleFile(const std::string& path) {
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* why = dlerror();
    error_ = why ? why : "cannot open " + path;
    return;
  }
  auto getInfo = reinterpret_cast<const MachineInfo* (*)()>(dlsym(handle_, "GetInfo"));
  auto createMachine = reinterpret_cast<MachineBase* (*)()>(dlsym(handle_, "CreateMachine"));
  if (!getInfo || !createMachine) {
    error_ = path + " does not export GetInfo and CreateMachine";
    return;
  }
  // Optional: a module without it has no key input.
  auto getKeyInput = reinterpret_cast<const KeyInputOps* (*)()>(dlsym(handle_, "GetKeyInput"));
  exports_ = {getInfo, createMachine, getKeyInput};
}

ModuleFile::~ModuleFile() {
  if (handle_) dlclose(handle_);
}

namespace {

// Without a log nothing is built: the audio path allocates nothing.
void Record(std::vector<HostCall>* log, HostCall::Object object, int slot, std::initializer_list<HostWord> args) {
  if (log) log->push_back({object, slot, std::vector<HostWord>(args)});
}

}  // namespace

// The mixer: delivers the host's blocks to the machine's slots 21 and 22,
// or with a key to the key input's operations, preceded once by slot 23.
struct EmbeddedHost::Mixer {
  HostMixer object;  // first, so that a HostMixer* is a Mixer*
  Channels channels;
  bool initialised = false;
  std::vector<HostCall>* log;
  const KeyInputOps* keyInput;
  const float* key = nullptr;  // for the block being delivered; null: none

  static Mixer* Of(HostMixer* m) { return reinterpret_cast<Mixer*>(m); }
  MachineBase* machine() const { return static_cast<MachineBase*>(object.machine); }

  static void* KLX_OP Destroy(HostMixer* m, std::uint32_t flags) {
    Record(Of(m)->log, HostCall::kMixer, 0, {flags});
    if (flags & 1u) delete Of(m);
    return m;
  }

  static bool KLX_OP Process(HostMixer* m, HostWord samples, HostWord count, HostWord mode) {
    Mixer* self = Of(m);
    if (self->log || !self->initialised) [[unlikely]]
      self->Prepare(samples, count, mode);
    MachineBase* machine = self->machine();
    auto* buffer = reinterpret_cast<float*>(samples);
    const auto frames = static_cast<std::int32_t>(count);
    const auto code = static_cast<std::int32_t>(mode);
    if (self->key) return self->processKeyed(machine, buffer, self->key, frames, code);
    return self->process(machine, buffer, frames, code);
  }

  // What comes before a block now and then: the call's record, and before
  // the first block InitProcessing. Out of line, so that the block's own path
  // saves no registers for it.
  [[gnu::noinline]] void Prepare(HostWord samples, HostWord count, HostWord mode) {
    Record(log, HostCall::kMixer, 6, {samples, count, mode});
    if (!initialised) Initialise(machine());
  }

  // InitProcessing, and the slots of the layout's blocks looked up once
  // rather than at every block.
  void Initialise(MachineBase* machine) {
    const MixingMachineOps* ops = MixingOpsOf(machine);
    ops->initProcessing(machine, 0);
    initialised = true;
    process = channels == Channels::kStereo ? ops->processStereo : ops->processMono;
    if (keyInput)
      processKeyed = channels == Channels::kStereo ? keyInput->processStereoKeyed : keyInput->processMonoKeyed;
  }
  decltype(MixingMachineOps::processStereo) process = nullptr;
  decltype(KeyInputOps::processStereoKeyed) processKeyed = nullptr;

  // The slots that only a test needs to see: they record and answer 0.
  static HostWord KLX_OP Slot1(HostMixer* m, HostWord a, HostWord b) { return Note(m, 1, {a, b}); }
  static HostWord KLX_OP Slot2(HostMixer* m, HostWord a) { return Note(m, 2, {a}); }
  static HostWord KLX_OP Slot3(HostMixer* m, HostWord a, HostWord b) { return Note(m, 3, {a, b}); }
  static HostWord KLX_OP Slot4(HostMixer* m, HostWord a, HostWord b) { return Note(m, 4, {a, b}); }
  static HostWord KLX_OP Slot5(HostMixer* m, HostWord a, HostWord b, HostWord c) { return Note(m, 5, {a, b, c}); }
  static bool KLX_OP Slot7(HostMixer* m, HostWord a, HostWord b, HostWord c, HostWord d) {
    return Note(m, 7, {a, b, c, d}) != 0;
  }
  static void KLX_OP Slot8(HostMixer* m, HostWord a) { Note(m, 8, {a}); }
  static void KLX_OP Slot9(HostMixer* m, HostWord a) { Note(m, 9, {a}); }

  static HostWord Note(HostMixer* m, int slot, std::initializer_list<HostWord> args) {
    Record(Of(m)->log, HostCall::kMixer, slot, args);
    return 0;
  }
};

namespace {
constexpr HostMixerOps kMixerOps = {
    EmbeddedHost::Mixer::Destroy, EmbeddedHost::Mixer::Slot1, EmbeddedHost::Mixer::Slot2,
    EmbeddedHost::Mixer::Slot3,   EmbeddedHost::Mixer::Slot4, EmbeddedHost::Mixer::Slot5,
    EmbeddedHost::Mixer::Process, EmbeddedHost::Mixer::Slot7, EmbeddedHost::Mixer::Slot8,
    EmbeddedHost::Mixer::Slot9,
};
}  // namespace

// The callbacks: slot 16 hands out the mixer, slot 29 receives the extension.
struct EmbeddedHost::Callbacks {
  HostCallbacks object;  // first, so that a HostCallbacks* is a Callbacks*
  EmbeddedHost* host;
  std::vector<HostCall>* log;
  MachineExtension* extension = nullptr;

  static Callbacks* Of(HostCallbacks* c) { return reinterpret_cast<Callbacks*>(c); }

  static HostMixer* KLX_OP ObtainMixer(HostCallbacks* c, std::int32_t a, std::int32_t b) {
    Callbacks* self = Of(c);
    Record(self->log, HostCall::kCallbacks, 16, {static_cast<HostWord>(a), static_cast<HostWord>(b)});
    auto* mixer = new Mixer{{&kMixerOps, nullptr}, self->host->channels_, false, self->log, self->host->keyInput_};
    self->host->mixer_ = mixer;
    return &mixer->object;
  }

  static void KLX_OP ReceiveExtension(HostCallbacks* c, MachineExtension* extension) {
    Callbacks* self = Of(c);
    Record(self->log, HostCall::kCallbacks, 29, {reinterpret_cast<HostWord>(extension)});
    self->extension = extension;
  }
};

namespace {
constexpr HostCallbacksOps kCallbacksOps = {
    {}, EmbeddedHost::Callbacks::ObtainMixer, {}, EmbeddedHost::Callbacks::ReceiveExtension,
};
}  // namespace

EmbeddedHost::EmbeddedHost(const ModuleExports& module, const HostSettings& settings)
    : info_(module.getInfo()),
      keyInput_(module.getKeyInput ? module.getKeyInput() : nullptr),
      channels_(settings.channels) {
  timing_.sampleRate = settings.sampleRate;
  callbacks_.reset(new Callbacks{{&kCallbacksOps}, this, settings.callLog});
  machine_ = module.createMachine();
  if (!machine_) return;
  machine_->timing = &timing_;
  machine_->callbacks = &callbacks_->object;
  machine_->ops->attach(machine_, settings.attachArgument);
  forwardsToMixer_ = machine_->ops->process == &ForwardProcess && mixer_ &&
                     AsMixingMachine(machine_)->mixer == &mixer_->object;
}

EmbeddedHost::~EmbeddedHost() {
  if (machine_) machine_->ops->destroy(machine_, 1);
}

void EmbeddedHost::Tick(const ParameterBlock& values) {
  *machine_->parameterBlock = values;
  machine_->ops->applyParameters(machine_);
}

// A machine whose Process is the mixing layer's forwarding hands every block
// straight to our mixer, so the mixer is called directly, as that slot would
// call it; any other machine through its slot.
bool EmbeddedHost::Process(float* samples, std::int32_t count, std::int32_t mode) {
  const auto a = reinterpret_cast<HostWord>(samples), b = static_cast<HostWord>(count), c = static_cast<HostWord>(mode);
  if (forwardsToMixer_) return Mixer::Process(&mixer_->object, a, b, c);
  return machine_->ops->process(machine_, a, b, c);
}

bool EmbeddedHost::Process(float* samples, const float* key, std::int32_t count, std::int32_t mode) {
  if (!keyInput_ || !mixer_) return false;
  mixer_->key = key;
  const bool result = Process(samples, count, mode);
  mixer_->key = nullptr;
  return result;
}

void EmbeddedHost::Restart() {
  if (mixer_) mixer_->initialised = false;
}

const char* EmbeddedHost::Describe(std::uint32_t index, std::int32_t value) {
  return machine_->ops->describeParameterValue(machine_, index, value);
}

}  // namespace klarvex::host
