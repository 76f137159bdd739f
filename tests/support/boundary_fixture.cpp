/*
 * Builds a fake host and a call-logging operation table, so a test can watch the plug-in boundary
 * from both sides. Calls made by the machine land in the functions of two constant tables, which
 * find the owning RecordingHost from the object pointer and append to its log. In the other
 * direction, MachineSpy gives the machine a patched copy of its own table, whose bodies log a call
 * and then forward it to the original. Those bodies reach their spy through a static pointer, so
 * they may run only while it exists.
 */
#include "tests/support/boundary_fixture.h"

#include <cassert>

KLX_EXPORT klarvex::MachineBase* CreateMachine();

namespace klarvex::test {
namespace {

using Callbacks = RecordingHost::Callbacks;
using Mixer = RecordingHost::Mixer;

// Valid only for an object embedded in a RecordingHost, because the cast reads the host pointer
// stored behind it.
RecordingHost& HostOf(HostCallbacks* c) { return *reinterpret_cast<Callbacks*>(c)->host; }
RecordingHost& HostOf(HostMixer* m) { return *reinterpret_cast<Mixer*>(m)->host; }

HostMixer* KLX_OP ObtainMixer(HostCallbacks* c, std::int32_t a, std::int32_t b) {
  RecordingHost& host = HostOf(c);
  // Signed arguments are logged as words, so an expected call with a negative value needs the same
  // cast to compare equal.
  host.Record(HostCall::kCallbacks, 16, {static_cast<HostWord>(a), static_cast<HostWord>(b)});
  return host.mixer();
}

void KLX_OP ReceiveExtension(HostCallbacks* c, MachineExtension* extension) {
  HostOf(c).Record(HostCall::kCallbacks, 29, {WordOf(extension)});
  // Read during the call, because the log keeps just the extension's address and the field could
  // change later.
  HostOf(c).NoteExtensionMixer(extension->mixer);
}

constexpr HostCallbacksOps kCallbacksOps = {{}, ObtainMixer, {}, ReceiveExtension};

// The mixer is the fixture's, so slot 0 only notes that it was asked to go.
void* KLX_OP Destroy(HostMixer* m, std::uint32_t flags) {
  HostOf(m).Record(HostCall::kMixer, 0, {flags});
  return m;
}

// Logs first, then answers with the preset word. Results start at zero, so slots 6 and 7 answer
// false until a test sets them to something nonzero.
HostWord Answer(HostMixer* m, int slot, std::vector<HostWord> args) {
  RecordingHost& host = HostOf(m);
  host.Record(HostCall::kMixer, slot, std::move(args));
  return host.MixerResult(slot);
}

HostWord KLX_OP Slot1(HostMixer* m, HostWord a, HostWord b) { return Answer(m, 1, {a, b}); }
HostWord KLX_OP Slot2(HostMixer* m, HostWord a) { return Answer(m, 2, {a}); }
HostWord KLX_OP Slot3(HostMixer* m, HostWord a, HostWord b) { return Answer(m, 3, {a, b}); }
HostWord KLX_OP Slot4(HostMixer* m, HostWord a, HostWord b) { return Answer(m, 4, {a, b}); }
HostWord KLX_OP Slot5(HostMixer* m, HostWord a, HostWord b, HostWord c) { return Answer(m, 5, {a, b, c}); }
bool KLX_OP Slot6(HostMixer* m, HostWord a, HostWord b, HostWord c) { return Answer(m, 6, {a, b, c}) != 0; }
bool KLX_OP Slot7(HostMixer* m, HostWord a, HostWord b, HostWord c, HostWord d) {
  return Answer(m, 7, {a, b, c, d}) != 0;
}
void KLX_OP Slot8(HostMixer* m, HostWord a) {
  HostOf(m).NoteMixerMachine(m->machine);
  Answer(m, 8, {a});
}
void KLX_OP Slot9(HostMixer* m, HostWord a) { Answer(m, 9, {a}); }

constexpr HostMixerOps kMixerOps = {Destroy, Slot1, Slot2, Slot3, Slot4, Slot5, Slot6, Slot7, Slot8, Slot9};

}  // namespace

// Each wrapper points back to this host, which is why copying is deleted: a copy would log into
// its source.
RecordingHost::RecordingHost() : callbacks_{{&kCallbacksOps}, this}, mixer_{{&kMixerOps, nullptr}, this} {}

void RecordingHost::Adopt(MachineBase* machine) {
  // The machine receives pointers into this host, so the host must outlive their use.
  machine->timing = &timing_;
  machine->callbacks = callbacks();
}

HostCall CallbacksCall(int slot, std::vector<HostWord> args) { return {HostCall::kCallbacks, slot, std::move(args)}; }
HostCall MixerCall(int slot, std::vector<HostWord> args) { return {HostCall::kMixer, slot, std::move(args)}; }

OwnedMachine::OwnedMachine() : machine_(::CreateMachine()) {}

OwnedMachine::~OwnedMachine() {
  // Null after release(), when destroying the machine has become the caller's task.
  if (machine_) machine_->ops->destroy(machine_, 1);
}

// --- MachineSpy --------------------------------------------------------------

MachineSpy* MachineSpy::active = nullptr;

namespace {

const MixingMachineOps& Original() { return MachineSpy::active->original(); }

void KLX_OP SpyApplyParameters(MachineBase* m) {
  // Noted before forwarding, so the logged block shows the state on entry, and spied calls made
  // from inside the body come later in the log.
  MachineSpy::active->Note(m, 2, {});
  Original().base.applyParameters(m);
}

const char* KLX_OP SpyDescribe(MachineBase* m, std::uint32_t index, std::int32_t value) {
  MachineSpy::active->Note(m, 14, {index, static_cast<HostWord>(value)});
  return Original().base.describeParameterValue(m, index, value);
}

bool KLX_OP SpyProcessMono(MachineBase* m, float* samples, std::int32_t count, std::int32_t mode) {
  // Logs the address of the samples, not their contents.
  MachineSpy::active->Note(m, 21, {WordOf(samples), static_cast<HostWord>(count), static_cast<HostWord>(mode)});
  return Original().processMono(m, samples, count, mode);
}

bool KLX_OP SpyProcessStereo(MachineBase* m, float* samples, std::int32_t count, std::int32_t mode) {
  MachineSpy::active->Note(m, 22, {WordOf(samples), static_cast<HostWord>(count), static_cast<HostWord>(mode)});
  return Original().processStereo(m, samples, count, mode);
}

std::int32_t KLX_OP SpyInitProcessing(MachineBase* m, HostWord arg) {
  MachineSpy::active->Note(m, 23, {arg});
  return Original().initProcessing(m, arg);
}

}  // namespace

// Members initialise in declaration order, so original_ is set before table_ is copied from it.
// Entries not replaced below keep the machine's own functions and go unlogged.
MachineSpy::MachineSpy(MachineBase* machine)
    : machine_(machine), original_(MixingOpsOf(machine)), table_(*original_) {
  assert(active == nullptr);
  active = this;
  table_.base.applyParameters = SpyApplyParameters;
  table_.base.describeParameterValue = SpyDescribe;
  table_.processMono = SpyProcessMono;
  table_.processStereo = SpyProcessStereo;
  table_.initProcessing = SpyInitProcessing;
  machine_->ops = &table_.base;
}

MachineSpy::~MachineSpy() {
  // Writes to the machine, so the spy must be destroyed first. The table goes back before active
  // is cleared, so no spying body is left installed without a spy.
  machine_->ops = &original_->base;
  active = nullptr;
}

void MachineSpy::Note(MachineBase* machine, int slot, std::vector<HostWord> args) {
  // The block is copied by value, so later parameter writes leave earlier entries unchanged.
  calls_.push_back({slot, std::move(args), *machine->parameterBlock});
}

std::vector<int> MachineSpy::slots() const {
  std::vector<int> result;
  for (const Call& call : calls_) result.push_back(call.slot);
  return result;
}

}  // namespace klarvex::test
