// The audio path and the display texts never touch the heap: a host may call
// them from its real-time thread.
//
// The probe arms the shared allocation interposer to fail the next allocation
// and looks whether that failure is still pending afterwards: if it is, the
// code in between called neither malloc, calloc nor realloc (operator new and
// the C library allocate through them).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "boundary/machine_info.h"
#include "frontend/parameter_fields.h"
#include "host/embedded_host.h"
#include "tests/support/core_fixture.h"
#include "tests/support/failing_allocation.h"

namespace klarvex {
namespace {

#if KLARVEX_TEST_FAILING_ALLOCATION

using host::Channels;
using host::EmbeddedHost;
using host::HostSettings;
using host::LinkedModule;
namespace allocation = test::allocation;

// Through a volatile pointer, so that the compiler keeps the call.
void* (*volatile allocate)(std::size_t) = std::malloc;

// Runs work and tells whether it allocated. The armed failure is consumed
// before returning, so the caller's own allocations go through.
template <typename Work>
bool Allocates(Work&& work) {
  allocation::FailNext();
  work();
  const bool allocated = !allocation::FailPending();
  if (!allocated) {
    void* consumed = allocate(1);  // returns null: the armed failure
    std::free(consumed);
  }
  return allocated;
}

// Every kind of tick a host sends: all values, single values, none, values
// outside the ranges, and every byte of the block set to the same value.
std::vector<ParameterBlock> VariedTicks() {
  std::vector<ParameterBlock> ticks = {DefaultParameterBlock(), kNoValues};
  ticks.push_back(frontend::TickWith({{kFollower, 0}, {kDeEss, 128}, {kAttack, 1}, {kDecay, 1}, {kBypass, 1}}));
  ticks.push_back(frontend::TickWith({{kTreshold, 0}, {kRatio, 240}, {kKnee, 200}, {kGain, 127}, {kAtckSmth, 128}}));
  ticks.push_back(frontend::TickWith({{kBypass, 0}, {kDeEss, 64}}));
  ticks.push_back(frontend::TickWith({{kBypass, 2}, {kAttack, 65535}, {kDecay, 65535}}));
  for (int byte : {0, 1, 127, 254}) {
    ParameterBlock allSame;
    std::memset(&allSame, byte, sizeof allSame);
    ticks.push_back(allSame);
  }
  ticks.push_back(frontend::TickWith({{kBypass, 1}, {kFollower, 1}, {kDeEss, 20}}));
  return ticks;
}

// Loud material with a non-finite sample and a huge one in it.
std::vector<float> Material(int frames, int channels) {
  std::vector<float> samples(static_cast<std::size_t>(frames) * channels);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(30000.0 * std::sin(0.05 * i));
  samples[samples.size() / 3] = std::numeric_limits<float>::quiet_NaN();
  samples[samples.size() / 2] = std::numeric_limits<float>::max();
  return samples;
}

// Through the machine's own slots, as the host's mixer calls them.
TEST(AllocationFree, MachineOperationsAllocateNothing) {
  for (const int channels : {1, 2}) {
    SCOPED_TRACE(channels == 1 ? "mono" : "stereo");
    test::CoreMachine m;
    // Longer than either capacity, so that long blocks run in chunks.
    const std::vector<float> fresh = Material(1500, channels);
    std::vector<float> block = fresh;
    const std::int32_t lengths[] = {0, 1, 64, 256, 512, 1500, -7};
    const std::int32_t modes[] = {3, 0, 1, 2, 4, -1};
    auto process = [&](std::int32_t length, std::int32_t mode) {
      return channels == 1 ? m.Mono(block.data(), length, mode) : m.Stereo(block.data(), length, mode);
    };

    for (const ParameterBlock& tick : VariedTicks()) {
      EXPECT_FALSE(Allocates([&] { m.Apply(tick); })) << "ApplyParameters allocates";
      EXPECT_FALSE(Allocates([&] { m.Init(); })) << "InitProcessing allocates";
      for (std::int32_t length : lengths) {
        for (std::int32_t mode : modes) {
          block = fresh;  // same size: no allocation
          EXPECT_FALSE(Allocates([&] { process(length, mode); }))
              << "block of " << length << " in mode " << mode << " allocates";
        }
      }
    }
  }
}

TEST(AllocationFree, DescriptionsAllocateNothing) {
  test::CoreMachine m;
  auto describe = m.base()->ops->describeParameterValue;
  const std::int32_t values[] = {0,    1,    2,       64,   128, 255,
                                 499,  500,  65535,   -1,   -129, 1000,
                                 1 << 20, std::numeric_limits<std::int32_t>::max(),
                                 std::numeric_limits<std::int32_t>::min()};
  for (std::uint32_t index : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 0xFFFFFFFFu}) {
    for (std::int32_t value : values) {
      EXPECT_FALSE(Allocates([&] { describe(m.base(), index, value); }))
          << "DescribeParameterValue(" << index << ", " << value << ") allocates";
    }
  }
}

// The road of the renderer and the LV2 plug-in: ticks and blocks through the
// embedded host, its mixer and the machine, without a call log.
TEST(AllocationFree, EmbeddedHostDeliversBlocksWithoutAllocating) {
  for (const Channels channels : {Channels::kMono, Channels::kStereo}) {
    HostSettings settings;
    settings.channels = channels;
    EmbeddedHost host(LinkedModule(), settings);
    ASSERT_NE(host.machine(), nullptr);
    std::vector<float> block = Material(256, static_cast<int>(channels));
    EXPECT_FALSE(Allocates([&] { host.Tick(DefaultParameterBlock()); })) << "tick allocates";
    EXPECT_FALSE(Allocates([&] { host.Process(block.data(), 256, 3); })) << "first block allocates";
    EXPECT_FALSE(Allocates([&] { host.Process(block.data(), 256, 3); })) << "block allocates";
    EXPECT_FALSE(Allocates([&] { host.Process(block.data(), 256, 0); })) << "idle block allocates";
    EXPECT_FALSE(Allocates([&] { host.Describe(kRatio, 15); })) << "description allocates";
  }
}

// The probe itself: without this a probe that never saw an allocation would
// pass the tests above.
TEST(AllocationFree, ProbeSeesAnAllocation) {
  void* p = nullptr;
  EXPECT_TRUE(Allocates([&] { p = allocate(16); }));
  EXPECT_EQ(p, nullptr);  // the armed failure
  EXPECT_FALSE(Allocates([] {}));
  p = allocate(16);
  EXPECT_NE(p, nullptr);
  std::free(p);
}

#else
TEST(AllocationFree, NeedsTheAllocationInterposer) {
  GTEST_SKIP() << "the sanitizer owns the allocator in this build";
}
#endif  // KLARVEX_TEST_FAILING_ALLOCATION

}  // namespace
}  // namespace klarvex
