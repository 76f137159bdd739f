// The machine's layers as the host sees them: construction, Attach, the
// forwarding operations, the constant slots and destruction, all called
// through the operation tables against a recording host.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "boundary/compressor_machine.h"
#include "boundary/machine_extension.h"
#include "tests/support/boundary_fixture.h"
#include "tests/support/failing_allocation.h"

KLX_EXPORT klarvex::MachineBase* CreateMachine();

namespace klarvex::test {
namespace {

constexpr HostWord kMinusOne = static_cast<HostWord>(std::int32_t{-1});

// Argument values that a forwarder must not alter, reorder or truncate.
const std::vector<std::vector<HostWord>> kArgumentSets = {
    {0, 0, 0, 0},
    {1, 2, 3, 4},
    {0xDEADBEEF, 0x7FFFFFFF, 0x80000000, kMinusOne},
    {kMinusOne, 0xFFFFFFFF, 0x12345678, 0x9ABCDEF0},
};

MachineExtension* ExtensionOf(MachineBase* machine) { return OpsOf(machine).getExtension(machine); }

// Calls extension slot 3, 4, 5, 6 or 8 with as many of args as it takes.
HostWord CallExtensionForwarder(MachineExtension* e, int slot, const std::vector<HostWord>& a) {
  const MachineExtensionOps& ops = *e->ops;
  switch (slot) {
    case 3: return ops.slot3(e, a[0], a[1]);
    case 4: return ops.slot4(e, a[0]);
    case 5: return ops.slot5(e, a[0], a[1]);
    case 6: return ops.slot6(e, a[0], a[1], a[2]);
    case 8: return ops.slot8(e, a[0], a[1]);
  }
  ADD_FAILURE() << "no forwarder in extension slot " << slot;
  return 0;
}

struct Forwarder {
  int extensionSlot;
  int mixerSlot;
  int argumentCount;
};

// Slots 6 and 8 cross over to the mixer's 5 and 4.
constexpr Forwarder kExtensionForwarders[] = {{3, 1, 2}, {4, 2, 1}, {5, 3, 2}, {6, 5, 3}, {8, 4, 2}};

std::vector<HostWord> First(const std::vector<HostWord>& args, int n) { return {args.begin(), args.begin() + n}; }

// A machine created, given the recording host's timing and callbacks, and
// (by Attach()) attached.
class MachineLayers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(machine.get(), nullptr);
    host.Adopt(machine.get());
  }
  void Attach(HostWord arg = 7) {
    machine->ops->attach(machine.get(), arg);
    host.ClearCalls();
  }

  RecordingHost host;  // outlives the machine, which destroys the mixer through it
  OwnedMachine machine;
};

TEST_F(MachineLayers, NewMachinePointsAtItsOwnParamsAndHasNoMixer) {
  CompressorMachine& m = machine.compressor();
  EXPECT_EQ(machine->ops, &kCompressorMachineOps.base);
  EXPECT_EQ(machine->parameterBlock, &m.state.params);
  EXPECT_EQ(m.mixing.mixer, nullptr);
  EXPECT_EQ(m.extension.ops, &kMachineExtensionOps);
  // The extension's forwarders rely on this before Attach.
  EXPECT_EQ(m.extension.mixer, nullptr);
  EXPECT_TRUE(host.calls().empty());
}

TEST_F(MachineLayers, TwoMachinesHaveTheirOwnBlocksAndExtensions) {
  OwnedMachine other;
  ASSERT_NE(other.get(), nullptr);
  EXPECT_NE(other.get(), machine.get());
  EXPECT_NE(other->parameterBlock, machine->parameterBlock);
  EXPECT_EQ(other->parameterBlock, &other.compressor().state.params);
  EXPECT_NE(ExtensionOf(other.get()), ExtensionOf(machine.get()));

  // Writing one machine's block leaves the other's as it was.
  const ParameterBlock before = *other->parameterBlock;
  *machine->parameterBlock = DefaultParameterBlock();
  EXPECT_EQ(std::memcmp(other->parameterBlock, &before, sizeof before), 0);
}

TEST_F(MachineLayers, GetExtensionReturnsTheEmbeddedExtensionEveryTime) {
  MachineExtension* expected = &machine.compressor().extension;
  for (int call = 0; call < 3; ++call) EXPECT_EQ(ExtensionOf(machine.get()), expected) << "call " << call;
  Attach();
  EXPECT_EQ(ExtensionOf(machine.get()), expected);
  EXPECT_TRUE(host.calls().empty());
}

TEST_F(MachineLayers, AttachMakesExactlyTheHandshakeCallsInOrder) {
  machine->hostWordA = 0xA5A5;
  machine->hostWordB = 0x5A5A;
  HostTiming* timing = machine->timing;

  machine->ops->attach(machine.get(), 7);

  MachineExtension* extension = ExtensionOf(machine.get());
  const std::vector<HostCall> expected = {
      CallbacksCall(16, {kMinusOne, kMinusOne}),
      CallbacksCall(29, {WordOf(extension)}),
      MixerCall(8, {7}),
  };
  EXPECT_EQ(host.calls(), expected);
  EXPECT_EQ(host.mixer()->machine, machine.get());
  EXPECT_EQ(machine.compressor().mixing.mixer, host.mixer());
  EXPECT_EQ(extension->mixer, host.mixer());
  EXPECT_EQ(extension, &machine.compressor().extension);
  // The host may use what it is handed at once: the extension is complete
  // when slot 29 receives it, the mixer knows its machine when slot 8 runs.
  EXPECT_EQ(host.extensionMixerAtSlot29(), host.mixer());
  EXPECT_EQ(host.mixerMachineAtSlot8(), machine.get());
  // The host's own fields stay as the host left them.
  EXPECT_EQ(machine->hostWordA, 0xA5A5u);
  EXPECT_EQ(machine->hostWordB, 0x5A5Au);
  EXPECT_EQ(machine->timing, timing);
  EXPECT_EQ(machine->callbacks, host.callbacks());
}

TEST_F(MachineLayers, AttachPassesItsArgumentUnchanged) {
  for (HostWord arg : {HostWord{0}, HostWord{0xFFFFFFFF}, kMinusOne}) {
    RecordingHost fresh;
    OwnedMachine m;
    fresh.Adopt(m.get());
    m->ops->attach(m.get(), arg);
    ASSERT_EQ(fresh.calls().size(), 3u);
    EXPECT_EQ(fresh.calls().back(), MixerCall(8, {arg}));
  }
}

// Slot 0 destroys the mixer with 1 whatever the flags; only bit 0 of the flags
// decides whether the machine's memory goes.
TEST_F(MachineLayers, DestroyingAnAttachedMachineDestroysTheMixerOnce) {
  for (std::uint32_t flags : {1u, 0u, 3u, 2u, 0xFFFFFFFFu}) {
    SCOPED_TRACE("flags " + std::to_string(flags));
    RecordingHost fresh;
    OwnedMachine owned;
    fresh.Adopt(owned.get());
    owned->ops->attach(owned.get(), 7);
    fresh.ClearCalls();
    MachineBase* m = owned.release();
#if KLARVEX_TEST_FAILING_ALLOCATION
    allocation::WatchFrees(m);
#endif
    void* result = m->ops->destroy(m, flags);
#if KLARVEX_TEST_FAILING_ALLOCATION
    // Read the count before anything else allocates: once the machine's
    // memory is free, the allocator may hand out the same address again.
    const int frees = allocation::FreesOfWatched();
    allocation::WatchFrees(nullptr);
    EXPECT_EQ(frees, (flags & 1u) ? 1 : 0);
#endif
    EXPECT_EQ(result, m);
    EXPECT_EQ(fresh.calls(), std::vector<HostCall>{MixerCall(0, {1})});
    // Memory the machine kept is the host's to free (a second free would
    // show under AddressSanitizer).
    if (!(flags & 1u)) std::free(m);
  }
}

TEST_F(MachineLayers, DestroyingAnUnattachedMachineTouchesNoHostObject) {
  for (std::uint32_t flags : {1u, 0u}) {
    OwnedMachine owned;
    host.Adopt(owned.get());
    MachineBase* m = owned.release();
    EXPECT_EQ(m->ops->destroy(m, flags), m);
    if (!(flags & 1u)) std::free(m);
  }
  EXPECT_TRUE(host.calls().empty());
}

TEST_F(MachineLayers, ProcessForwardsToMixerSlot6AndReturnsItsResult) {
  Attach();
  for (const auto& args : kArgumentSets) {
    for (HostWord result : {HostWord{1}, HostWord{0}}) {
      host.SetMixerResult(6, result);
      host.ClearCalls();
      const bool got = machine->ops->process(machine.get(), args[0], args[1], args[2]);
      EXPECT_EQ(got, result != 0);
      EXPECT_EQ(host.calls(), std::vector<HostCall>{MixerCall(6, First(args, 3))});
    }
  }
}

TEST_F(MachineLayers, ProcessInOutForwardsToMixerSlot7AndReturnsItsResult) {
  Attach();
  for (const auto& args : kArgumentSets) {
    for (HostWord result : {HostWord{1}, HostWord{0}}) {
      host.SetMixerResult(7, result);
      host.ClearCalls();
      const bool got = machine->ops->processInOut(machine.get(), args[0], args[1], args[2], args[3]);
      EXPECT_EQ(got, result != 0);
      EXPECT_EQ(host.calls(), std::vector<HostCall>{MixerCall(7, args)});
    }
  }
}

TEST_F(MachineLayers, MachineSlot6ForwardsToMixerSlot9) {
  Attach();
  for (const auto& args : kArgumentSets) {
    host.ClearCalls();
    machine->ops->slot6(machine.get(), args[0]);
    EXPECT_EQ(host.calls(), std::vector<HostCall>{MixerCall(9, {args[0]})});
  }
}

TEST_F(MachineLayers, ExtensionForwardersReachTheirMixerSlots) {
  Attach();
  // Every mixer slot answers differently, so a crossed wire shows in the result.
  for (int slot = 1; slot <= 5; ++slot) host.SetMixerResult(slot, 0xC0DE0000u + static_cast<HostWord>(slot));
  MachineExtension* e = ExtensionOf(machine.get());
  for (const Forwarder& f : kExtensionForwarders) {
    for (const auto& args : kArgumentSets) {
      SCOPED_TRACE("extension slot " + std::to_string(f.extensionSlot));
      host.ClearCalls();
      const HostWord got = CallExtensionForwarder(e, f.extensionSlot, args);
      EXPECT_EQ(got, host.MixerResult(f.mixerSlot));
      EXPECT_EQ(host.calls(), std::vector<HostCall>{MixerCall(f.mixerSlot, First(args, f.argumentCount))});
    }
  }
}

// The extension uses its own copy of the mixer pointer.
TEST_F(MachineLayers, ExtensionForwardersUseTheExtensionsMixer) {
  Attach();
  RecordingHost other;
  MachineExtension* e = ExtensionOf(machine.get());
  e->mixer = other.mixer();
  other.SetMixerResult(1, 99);
  EXPECT_EQ(e->ops->slot3(e, 5, 6), 99u);
  EXPECT_EQ(other.calls(), std::vector<HostCall>{MixerCall(1, {5, 6})});
  EXPECT_TRUE(host.calls().empty());
  e->mixer = host.mixer();
}

TEST_F(MachineLayers, ConstantSlotsIgnoreTheirArguments) {
  Attach();
  MachineBase* m = machine.get();
  MachineExtension* e = ExtensionOf(m);
  MachineBase bare{&kMachineBaseOps, nullptr, 0, 0, nullptr, nullptr};
  for (const auto& a : kArgumentSets) {
    EXPECT_FALSE(m->ops->slot11(m, a[0]));
    EXPECT_FALSE(m->ops->slot16(m, a[0], a[1], a[2]));
    EXPECT_EQ(m->ops->slot15(m), 0);
    EXPECT_EQ(m->ops->slot18(m, a[0]), -1);
    EXPECT_EQ(bare.ops->describeParameterValue(&bare, static_cast<std::uint32_t>(a[0]), static_cast<std::int32_t>(a[1])),
              nullptr);
    EXPECT_EQ(e->ops->slot0(e, a[0]), 0);
    EXPECT_FALSE(e->ops->slot1(e, a[0]));
    EXPECT_FALSE(e->ops->slot9(e, a[0], a[1], a[2]));
  }
  EXPECT_TRUE(host.calls().empty());
}

// The slots that do nothing must reach no host object and change nothing the
// host can see of the machine.
TEST_F(MachineLayers, DoNothingSlotsLeaveMachineAndHostAlone) {
  Attach();
  MachineBase* m = machine.get();
  CompressorMachine& c = machine.compressor();
  MachineExtension* e = &c.extension;
  const MixingMachine mixingBefore = c.mixing;
  const MachineExtension extensionBefore = c.extension;
  const ParameterBlock paramsBefore = c.state.params;
  for (const auto& a : kArgumentSets) {
    m->ops->slot5(m);
    m->ops->slot7(m);
    m->ops->slot8(m, a[0]);
    m->ops->slot9(m, a[0]);
    m->ops->slot10(m, a[0]);
    m->ops->slot12(m, a[0], a[1], a[2]);
    m->ops->slot13(m, a[0]);
    m->ops->slot17(m);
    OpsOf(m).slot20(m, a[0]);
    OpsOf(m).slot24(m, a[0]);
    e->ops->slot2(e, a[0], a[1]);
    e->ops->slot7(e, a[0], a[1], a[2]);
    for (auto* op : e->ops->slots10to41) op(e);
  }
  EXPECT_TRUE(host.calls().empty());
  EXPECT_EQ(std::memcmp(&c.mixing, &mixingBefore, sizeof mixingBefore), 0);
  EXPECT_EQ(std::memcmp(&c.extension, &extensionBefore, sizeof extensionBefore), 0);
  EXPECT_EQ(std::memcmp(&c.state.params, &paramsBefore, sizeof paramsBefore), 0);
}

// Our choice for a host that calls a forwarder before Attach: the machine's
// forwarders answer false or do nothing, the extension's answer 0.
TEST_F(MachineLayers, ForwardersBeforeAttachAnswerFalseOrZero) {
  MachineBase* m = machine.get();
  MachineExtension* e = ExtensionOf(m);
  for (const auto& a : kArgumentSets) {
    EXPECT_FALSE(m->ops->process(m, a[0], a[1], a[2]));
    EXPECT_FALSE(m->ops->processInOut(m, a[0], a[1], a[2], a[3]));
    m->ops->slot6(m, a[0]);
    for (const Forwarder& f : kExtensionForwarders) {
      EXPECT_EQ(CallExtensionForwarder(e, f.extensionSlot, a), 0u) << "extension slot " << f.extensionSlot;
    }
  }
  EXPECT_TRUE(host.calls().empty());
  EXPECT_EQ(machine.compressor().mixing.mixer, nullptr);
}

TEST(CreateMachine, EveryCallGivesANewMachine) {
  OwnedMachine a, b;
  ASSERT_NE(a.get(), nullptr);
  ASSERT_NE(b.get(), nullptr);
  EXPECT_NE(a.get(), b.get());
  // The two objects do not overlap.
  const auto* pa = reinterpret_cast<const char*>(a.get());
  const auto* pb = reinterpret_cast<const char*>(b.get());
  EXPECT_TRUE(pa + sizeof(CompressorMachine) <= pb || pb + sizeof(CompressorMachine) <= pa);
}

#if KLARVEX_TEST_FAILING_ALLOCATION
// Left out of sanitizer builds, whose allocator cannot be interposed.
TEST(CreateMachine, ReturnsNullWhenTheAllocationFails) {
  allocation::FailNext();
  MachineBase* machine = ::CreateMachine();
  const bool stillPending = allocation::FailPending();
  const std::size_t failedSize = allocation::LastFailedSize();
  EXPECT_EQ(machine, nullptr);
  if (machine) machine->ops->destroy(machine, 1);
  EXPECT_FALSE(stillPending) << "CreateMachine allocated nothing";
  // The failed request was the machine's memory itself.
  EXPECT_GE(failedSize, sizeof(CompressorMachine));

  // The next call succeeds again.
  OwnedMachine after;
  EXPECT_NE(after.get(), nullptr);
}
#endif

}  // namespace
}  // namespace klarvex::test
