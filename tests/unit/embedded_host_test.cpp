// Our embedded host, the host side of the machine contract that the renderer,
// the LV2 plug-in and the other tests rely on: Attach at construction, ticks,
// block delivery through the mixer with InitProcessing once, and the
// ParameterBlock helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "boundary/compressor_machine.h"
#include "display/describe_value.h"
#include "frontend/parameter_fields.h"
#include "host/embedded_host.h"
#include "tests/support/boundary_fixture.h"
#include "tests/support/failing_allocation.h"

// These tests drive an EmbeddedHost built over the linked module and watch it from two sides. The
// fixture's log collects the calls that reach the callbacks and the mixer, while a MachineSpy
// records which operation slots of the machine run, with their arguments. Where decoded state or
// processed samples matter, a second machine driven by hand with the same values supplies the
// expected result. Both records accumulate, so a test clears them just before the step it wants to
// look at.
KLX_EXPORT const klarvex::MachineInfo* GetInfo();
KLX_EXPORT klarvex::MachineBase* CreateMachine();

namespace klarvex::test {
namespace {

using host::Channels;
using host::EmbeddedHost;
using host::HostSettings;
using host::LinkedModule;

// The conversion starts from a 32-bit -1, so a HostWord wider than 32 bits is filled with ones in
// its upper half too, instead of holding 0xFFFFFFFF.
constexpr HostWord kMinusOne = static_cast<HostWord>(std::int32_t{-1});

// Settings that compress hard, so that a processed block differs from its input.
ParameterBlock HardCompression() {
  return frontend::TickWith({{kDeEss, 0}, {kFollower, 0}, {kTreshold, 20}, {kRatio, 240}, {kKnee, 10},
                         {kAttack, 1}, {kDecay, 50}, {kAtckSmth, 0}, {kGain, 0}, {kBypass, 1}});
}

std::vector<float> LoudSine(int samples) {
  std::vector<float> v(static_cast<std::size_t>(samples));
  // The phase advances per array element, not per frame. Element 0 is exactly 0, so a check that
  // processing changed something has to look at a later element.
  for (int i = 0; i < samples; ++i) v[i] = static_cast<float>(30000.0 * std::sin(0.05 * i));
  return v;
}

// Compares representations, not values: 0.0 and -0.0 count as different, identical NaNs as equal.
// The size test comes first so that memcmp never reads past the shorter vector.
bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// A machine driven by hand, the way the embedded host is meant to drive one.
struct DirectMachine {
  explicit DirectMachine(std::int32_t rate) : timing{0, 0, rate} { machine->timing = &timing; }
  void Tick(const ParameterBlock& block) {
    *machine->parameterBlock = block;
    // applyParameters receives only the machine, so the block must already be in place when it is
    // called.
    machine->ops->applyParameters(machine.get());
  }
  // Declared before the machine and therefore destroyed after it, which keeps the machine's timing
  // pointer valid for as long as the machine exists.
  HostTiming timing;
  OwnedMachine machine;
};

class EmbeddedHostTest : public ::testing::Test {
 protected:
  HostSettings Settings(Channels channels, HostWord attachArgument = 0) {
    HostSettings s;
    // The tests that compare with a DirectMachine construct it with 48000 as well; change the
    // rates together, or coefficients that depend on the rate will no longer match.
    s.sampleRate = 48000;
    s.channels = channels;
    s.attachArgument = attachArgument;
    // The host keeps writing here until it is destroyed. Hosts are locals of the test bodies, so
    // the fixture's log outlives them.
    s.callLog = &log;
    return s;
  }
  std::vector<HostCall> log;
};

TEST_F(EmbeddedHostTest, ConstructionCreatesAndAttachesOneMachine) {
  // The 7 is a marker: it must turn up unchanged as the argument of the mixer call expected below.
  EmbeddedHost host(LinkedModule(), Settings(Channels::kStereo, 7));
  MachineBase* m = host.machine();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(&host.info(), &kMachineInfo);
  ASSERT_NE(m->timing, nullptr);
  EXPECT_EQ(m->timing->sampleRate, 48000);
  // Vector equality fixes the order of the calls and rules out extra ones. The list is built after
  // construction because it needs the address of the machine's extension.
  const std::vector<HostCall> expected = {
      CallbacksCall(16, {kMinusOne, kMinusOne}),
      CallbacksCall(29, {WordOf(&AsCompressor(m)->extension)}),
      MixerCall(8, {7}),
  };
  EXPECT_EQ(log, expected);
  HostMixer* mixer = AsCompressor(m)->mixing.mixer;
  ASSERT_NE(mixer, nullptr);
  EXPECT_EQ(mixer->machine, m);
}

TEST_F(EmbeddedHostTest, DestructionGoesThroughSlot0AndFreesTheMixerOnce) {
  {
    EmbeddedHost host(LinkedModule(), Settings(Channels::kMono));
    // Drops the calls made by construction, so that what remains after the scope ends comes from
    // destruction alone.
    log.clear();
  }
  EXPECT_EQ(log, std::vector<HostCall>{MixerCall(0, {1})});
}

TEST_F(EmbeddedHostTest, TickWritesEveryFieldThenAppliesTheParameters) {
  EmbeddedHost host(LinkedModule(), Settings(Channels::kStereo));
  MachineBase* m = host.machine();
  MachineSpy spy(m);
  const ParameterBlock values = frontend::TickWith({{kDeEss, 64}, {kFollower, 1}, {kTreshold, 90}, {kRatio, 40},
                                                {kKnee, 120}, {kAttack, 3}, {kDecay, 700}, {kAtckSmth, 32},
                                                {kGain, 12}, {kBypass, 0}});
  host.Tick(values);

  EXPECT_EQ(std::memcmp(m->parameterBlock, &values, sizeof values), 0);
  ASSERT_EQ(spy.slots(), std::vector<int>{2});
  // The spy's copy dates from the moment of the call. The comparison with the machine's block
  // above would also pass if the host wrote the values too late.
  EXPECT_EQ(std::memcmp(&spy.calls()[0].block, &values, sizeof values), 0) << "block written before the call";

  // The machine decoded what a host driving it by hand gets.
  DirectMachine direct(48000);
  direct.Tick(values);
  const CompressorState& got = AsCompressor(m)->state;
  const CompressorState& want = direct.machine.compressor().state;
  EXPECT_EQ(got.bypassMode, want.bypassMode);
  EXPECT_EQ(got.followerType, want.followerType);
  EXPECT_EQ(got.deEssEnabled, want.deEssEnabled);
  EXPECT_EQ(got.hpfFeedback, want.hpfFeedback);
  EXPECT_EQ(got.slope, want.slope);
  EXPECT_EQ(got.thresholdLevel, want.thresholdLevel);
  EXPECT_EQ(got.kneeWidth, want.kneeWidth);
  EXPECT_EQ(got.attackCoef, want.attackCoef);
  EXPECT_EQ(got.decayCoef, want.decayCoef);
  EXPECT_EQ(got.smoothingAmount, want.smoothingAmount);
  EXPECT_EQ(got.makeupGain, want.makeupGain);
  // Fixed expectations next to the comparison: two machines that both ignored the tick would agree
  // with each other.
  EXPECT_EQ(got.bypassMode, 0);
  EXPECT_EQ(got.followerType, 1);

  // A tick without values still writes every field: the markers replace the
  // previous values, and nothing decoded changes.
  const CompressorState before = got;
  spy.Clear();
  host.Tick(kNoValues);
  EXPECT_EQ(std::memcmp(m->parameterBlock, &kNoValues, sizeof kNoValues), 0);
  EXPECT_EQ(spy.slots(), std::vector<int>{2});
  // got still refers to the live state, while before is a copy taken ahead of the empty tick.
  EXPECT_EQ(got.slope, before.slope);
  EXPECT_EQ(got.attackCoef, before.attackCoef);
  EXPECT_EQ(got.bypassMode, before.bypassMode);
}

// Marks the detector state so that a later look shows whether InitProcessing
// ran in between: it resets envelope and crest to 0, a processed silent block
// only lets them decay.
void MarkDetector(CompressorState& s) {
  s.envelope = 0.5;
  s.crest = 0.25f;
  s.releaseLevel = 3.0;
}

bool DetectorWasReset(const CompressorState& s) { return s.envelope == 0.0 && s.crest == 0.0f; }

TEST_F(EmbeddedHostTest, ProcessInitialisesBeforeTheFirstBlockOnly) {
  EmbeddedHost host(LinkedModule(), Settings(Channels::kStereo));
  MachineBase* m = host.machine();
  CompressorState& state = AsCompressor(m)->state;
  host.Tick(DefaultParameterBlock());
  // With a coefficient of 0 a silent block would leave the envelope at 0.5, and the decay check
  // below would prove nothing.
  ASSERT_GT(state.attackCoef, 0.0);
  MachineSpy spy(m);
  std::vector<float> silence(2 * 64, 0.0f);
  log.clear();
  MarkDetector(state);
  // A negative value serves as a marker, since InitProcessing leaves a positive coefficient.
  SetRiseCoef(state, -1.0);
  EXPECT_TRUE(host.Process(silence.data(), 64));
  EXPECT_EQ(spy.slots(), (std::vector<int>{23, 22}));
  EXPECT_TRUE(DetectorWasReset(state));
  EXPECT_GT(RiseCoef(state), 0.0) << "InitProcessing recomputes the rise coefficient";
  // Process was called without a mode, so the 3 logged here is its default.
  EXPECT_EQ(log, std::vector<HostCall>{MixerCall(6, {WordOf(silence.data()), 64, 3})});

  for (int block = 0; block < 3; ++block) {
    spy.Clear();
    log.clear();
    // Marked again on each pass, because the previous block has already decayed the envelope.
    MarkDetector(state);
    SetRiseCoef(state, -1.0);
    EXPECT_TRUE(host.Process(silence.data(), 64));
    EXPECT_EQ(spy.slots(), std::vector<int>{22});
    EXPECT_FALSE(DetectorWasReset(state));
    double decayed = 0.5;
    // One step per frame, so 64 steps for 128 floats. With a coefficient of 0.5 the values would
    // run 0.5, 0.25, 0.125. The comparison is exact, so keep the form of this expression.
    for (int i = 0; i < 64; ++i) decayed = (0.0 - decayed) * state.attackCoef + decayed;
    EXPECT_EQ(state.envelope, decayed) << "the silent block only decays it";
    EXPECT_EQ(RiseCoef(state), -1.0);
    EXPECT_EQ(log, std::vector<HostCall>{MixerCall(6, {WordOf(silence.data()), 64, 3})});
  }
}

TEST_F(EmbeddedHostTest, RestartMakesTheNextBlockStartWithInitProcessing) {
  EmbeddedHost host(LinkedModule(), Settings(Channels::kMono));
  MachineBase* m = host.machine();
  CompressorState& state = AsCompressor(m)->state;
  host.Tick(DefaultParameterBlock());
  MachineSpy spy(m);
  std::vector<float> silence(32, 0.0f);
  // These blocks use up the initialisation due at the start, so a slot 23 seen later can only stem
  // from Restart.
  host.Process(silence.data(), 32);
  host.Process(silence.data(), 32);

  host.Restart();
  spy.Clear();
  MarkDetector(state);
  host.Process(silence.data(), 32);
  EXPECT_EQ(spy.slots(), (std::vector<int>{23, 21}));
  EXPECT_TRUE(DetectorWasReset(state));

  spy.Clear();
  host.Process(silence.data(), 32);
  EXPECT_EQ(spy.slots(), std::vector<int>{21});
}

struct ChannelCase {
  Channels channels;
  int slot;
};

class EmbeddedHostChannels : public EmbeddedHostTest, public ::testing::WithParamInterface<ChannelCase> {};

// The mixer calls the slot of the host's channel setting with the block as
// given, and the block comes out as the machine's own operation makes it.
TEST_P(EmbeddedHostChannels, ProcessRunsTheSlotOfTheChannelSetting) {
  const ChannelCase c = GetParam();
  const int frames = 200;
  const int width = c.channels == Channels::kStereo ? 2 : 1;
  EmbeddedHost host(LinkedModule(), Settings(c.channels));
  host.Tick(HardCompression());
  MachineSpy spy(host.machine());

  // Room for a stereo block in both cases: a mono block of 200 frames must
  // leave the second half alone.
  const std::vector<float> input = LoudSine(2 * frames);
  std::vector<float> viaHost = input;
  EXPECT_TRUE(host.Process(viaHost.data(), frames, 3));
  const std::vector<MachineSpy::Call> expected = {
      {23, {0}, {}},
      {c.slot, {WordOf(viaHost.data()), static_cast<HostWord>(frames), 3}, {}},
  };
  EXPECT_EQ(spy.calls(), expected);

  DirectMachine direct(48000);
  direct.Tick(HardCompression());
  MachineBase* d = direct.machine.get();
  std::vector<float> viaSlot = input;
  // The host makes this call, with argument 0, before its first block; the manual path needs it
  // too for the samples to match bit for bit.
  OpsOf(d).initProcessing(d, 0);
  if (c.channels == Channels::kStereo) {
    OpsOf(d).processStereo(d, viaSlot.data(), frames, 3);
  } else {
    OpsOf(d).processMono(d, viaSlot.data(), frames, 3);
  }
  EXPECT_TRUE(SameBits(viaHost, viaSlot));
  // Looks at the last element the block covers: index 199 in mono, where the input is about
  // -15000, and 399 in stereo, about 26700. Neither is near a zero of the sine.
  EXPECT_NE(viaHost[frames * width - 1], input[frames * width - 1]) << "the block was compressed";
  if (c.channels == Channels::kMono) {
    EXPECT_TRUE(std::equal(viaHost.begin() + frames, viaHost.end(), input.begin() + frames));
  }
}

INSTANTIATE_TEST_SUITE_P(Channels, EmbeddedHostChannels,
                         ::testing::Values(ChannelCase{Channels::kMono, 21}, ChannelCase{Channels::kStereo, 22}),
                         [](const auto& info) { return info.param.slot == 21 ? "Mono" : "Stereo"; });

// Process answers with the machine's result for the block's mode code.
TEST_F(EmbeddedHostTest, ProcessReturnsTheMachinesResultForTheMode) {
  EmbeddedHost host(LinkedModule(), Settings(Channels::kStereo));
  host.Tick(DefaultParameterBlock());
  std::vector<float> block(2 * 16, 1000.0f);
  const struct {
    std::int32_t mode;
    bool result;
  } cases[] = {{0, false}, {1, true}, {2, false}, {3, true}, {4, true}, {-1, true}};
  for (const auto& c : cases) EXPECT_EQ(host.Process(block.data(), 16, c.mode), c.result) << "mode " << c.mode;
}

TEST_F(EmbeddedHostTest, DescribeGoesThroughSlot14) {
  EmbeddedHost host(LinkedModule(), Settings(Channels::kStereo));
  MachineSpy spy(host.machine());
  log.clear();
  const char* text = host.Describe(kRatio, 40);
  ASSERT_NE(text, nullptr);
  // Copied before DescribeParameterValue runs again, so the last comparison holds what the host
  // returned even if that call reuses the storage.
  const std::string shown = text;
  const std::vector<MachineSpy::Call> expected = {{14, {kRatio, 40}, {}}};
  EXPECT_EQ(spy.calls(), expected);
  EXPECT_EQ(DescribeParameterValue(kRatio, 40), text);
  EXPECT_EQ(shown, DescribeParameterValue(kRatio, 40));
  EXPECT_TRUE(log.empty()) << "Describe reaches no host object";
}

#if KLARVEX_TEST_FAILING_ALLOCATION
MachineBase* CreateMachineOutOfMemory() {
  // Arms the failure directly before the creation, since an allocation in between would take it
  // instead.
  allocation::FailNext();
  return ::CreateMachine();
}

// Left out of sanitizer builds, whose allocator cannot be interposed.
TEST_F(EmbeddedHostTest, NoMachineWhenCreateMachineFails) {
  const host::ModuleExports module = {&::GetInfo, &CreateMachineOutOfMemory};
  // Construction has to complete without a machine, and the destructor then runs with none at the
  // end of the test.
  EmbeddedHost host(module, Settings(Channels::kStereo));
  EXPECT_EQ(host.machine(), nullptr);
  EXPECT_TRUE(log.empty());
}
#endif


}  // namespace
}  // namespace klarvex::test
