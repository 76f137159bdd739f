// The machine loaded from its module file with dlopen, as an outside host
// would load it, against the machine linked into this program.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "boundary/compressor_machine.h"
#include "frontend/parameter_fields.h"
#include "host/embedded_host.h"
#include "tests/support/failing_allocation.h"

namespace klarvex::test {
namespace {

using host::Channels;
using host::EmbeddedHost;
using host::HostSettings;
using host::LinkedModule;
using host::ModuleFile;

// Loads machine modules through ModuleFile and checks both outcomes. A good module must export its
// own code and parameter table, matching the linked ones field by field, and its machine must turn
// equal input into equal bits. Paths that cannot serve must leave loaded() false, the exports null
// and an error that names the cause. Since both copies live in one process, the comparisons mean
// something only while their addresses differ, so the tests check that first.
const char* const kModulePath = KLARVEX_MODULE_PATH;

TEST(ModuleFile, LoadsTheModulesOwnExports) {
  ModuleFile module(kModulePath);
  ASSERT_TRUE(module.loaded()) << module.error();
  EXPECT_TRUE(module.error().empty());
  const host::ModuleExports linked = LinkedModule();
  EXPECT_NE(module.exports().getInfo, linked.getInfo) << "the module file's code, not ours";
  EXPECT_NE(module.exports().createMachine, linked.createMachine);

  const MachineInfo* info = module.exports().getInfo();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(module.exports().getInfo(), info);
  EXPECT_NE(info, &kMachineInfo);
  EXPECT_STREQ(info->name, kMachineInfo.name);
  EXPECT_STREQ(info->shortName, kMachineInfo.shortName);
  // Fatal on mismatch, because the loop below indexes the module's list up to the linked count and
  // would run past a shorter one.
  ASSERT_EQ(info->parameterCount, kParameterCount);
  for (int i = 0; i < kParameterCount; ++i) {
    const ParameterInfo& got = *info->parameters[i];
    const ParameterInfo& want = *kParameterList[i];
    EXPECT_STREQ(got.name, want.name) << i;
    EXPECT_EQ(got.kind, want.kind) << i;
    EXPECT_EQ(got.minimum, want.minimum) << i;
    EXPECT_EQ(got.maximum, want.maximum) << i;
    EXPECT_EQ(got.noValueMarker, want.noValueMarker) << i;
    EXPECT_EQ(got.defaultValue, want.defaultValue) << i;
  }
}

// Alternates 40 loud samples with 57 at a tenth of the level, so the gain has to keep moving. The
// peak stays below 24000 + 800 = 24800, inside the 32768 full scale. In stereo, neighbouring
// values become left and right, so the channels differ.
std::vector<float> TestSignal(int samples) {
  std::vector<float> v(static_cast<std::size_t>(samples));
  for (int i = 0; i < samples; ++i) {
    v[i] = static_cast<float>(24000.0 * std::sin(0.031 * i) * (i % 97 < 40 ? 1.0 : 0.1) + 800.0 * std::sin(2.3 * i));
  }
  return v;
}

struct Setting {
  const char* name;
  Channels channels;
  ParameterBlock block;
};

// A module machine and a linked machine given the same ticks and blocks put
// out the same bits, for both followers, with and without the de-esser.
TEST(ModuleFile, MachineFromTheFileProcessesLikeTheLinkedOne) {
  ModuleFile module(kModulePath);
  ASSERT_TRUE(module.loaded()) << module.error();
  // The envelope case needs its de-esser on: bypass 0 puts out the detector copy, which with the
  // de-esser off equals the input and would fail the "blocks were processed" check.
  const Setting settings[] = {
      {"mono peak", Channels::kMono,
       frontend::TickWith({{kDeEss, 0}, {kFollower, 0}, {kTreshold, 40}, {kRatio, 200}, {kKnee, 30}, {kAttack, 2},
                       {kDecay, 80}, {kAtckSmth, 0}, {kGain, 6}, {kBypass, 1}})},
      {"stereo hilbert de-essed", Channels::kStereo,
       frontend::TickWith({{kDeEss, 90}, {kFollower, 1}, {kTreshold, 60}, {kRatio, 80}, {kKnee, 120}, {kAttack, 5},
                       {kDecay, 300}, {kAtckSmth, 64}, {kGain, 3}, {kBypass, 1}})},
      {"stereo envelope", Channels::kStereo, frontend::TickWith({{kDeEss, 70}, {kBypass, 0}})},
  };
  for (const Setting& s : settings) {
    SCOPED_TRACE(s.name);
    HostSettings hs;
    hs.sampleRate = 44100;
    hs.channels = s.channels;
    EmbeddedHost fromFile(module.exports(), hs);
    EmbeddedHost linked(LinkedModule(), hs);
    ASSERT_NE(fromFile.machine(), nullptr);
    EXPECT_NE(fromFile.machine()->ops, linked.machine()->ops) << "two separate copies of the machine's code";
    // Both hosts get the same ticks in the same order, since the machines keep state and only
    // equal histories can be compared bit for bit.
    fromFile.Tick(DefaultParameterBlock());
    linked.Tick(DefaultParameterBlock());
    fromFile.Tick(s.block);
    linked.Tick(s.block);

    const int width = s.channels == Channels::kStereo ? 2 : 1;
    const int frames = 256;
    const std::vector<float> input = TestSignal(4 * frames * width);
    std::vector<float> a = input, b = input;
    // Four consecutive blocks, processed in place, also compare the state carried from one block
    // to the next. In stereo the buffer holds 4 x 256 x 2 = 2048 floats and the last block starts
    // at 1536.
    for (int block = 0; block < 4; ++block) {
      float* pa = a.data() + block * frames * width;
      float* pb = b.data() + block * frames * width;
      EXPECT_EQ(fromFile.Process(pa, frames), linked.Process(pb, frames));
    }
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
    // Without this, two machines that both left the buffer alone would pass the comparison above.
    EXPECT_NE(std::memcmp(a.data(), input.data(), a.size() * sizeof(float)), 0) << "the blocks were processed";
    EXPECT_STREQ(fromFile.Describe(kRatio, 40), "5.00:1");
  }
}

TEST(ModuleFile, MissingFileGivesAClearError) {
  const std::string path = "/nonexistent/dir/libnothing.so";
  ModuleFile module(path);
  EXPECT_FALSE(module.loaded());
  EXPECT_EQ(module.exports().getInfo, nullptr);
  EXPECT_EQ(module.exports().createMachine, nullptr);
  EXPECT_NE(module.error().find(path), std::string::npos) << module.error();
}

// The file exists, so the failure comes from its contents rather than from the path.
TEST(ModuleFile, FileThatIsNoSharedObjectGivesAnError) {
  const std::string path = std::string(KLARVEX_SOURCE_DIR) + "/CMakeLists.txt";
  ModuleFile module(path);
  EXPECT_FALSE(module.loaded());
  EXPECT_FALSE(module.error().empty());
  EXPECT_NE(module.error().find("CMakeLists.txt"), std::string::npos) << module.error();
}

// The C library is a shared object, but not a machine module.
TEST(ModuleFile, SharedObjectWithoutTheExportsGivesAnError) {
  Dl_info where{};
  // Asks the dynamic linker which file holds strlen, which avoids a fixed library path. dladdr
  // returns 0 on failure.
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&std::strlen), &where), 0);
  ASSERT_NE(where.dli_fname, nullptr);
  ModuleFile module(where.dli_fname);
  EXPECT_FALSE(module.loaded());
  EXPECT_EQ(module.exports().getInfo, nullptr);
  EXPECT_EQ(module.exports().createMachine, nullptr);
  EXPECT_NE(module.error().find("GetInfo"), std::string::npos) << module.error();
}

#if KLARVEX_TEST_FAILING_ALLOCATION
// Left out of sanitizer builds, whose allocator cannot be interposed. The
// module's malloc binds to this program's, so its failure reaches the module.
TEST(ModuleFile, CreateMachineOfTheFileReturnsNullWhenTheAllocationFails) {
  ModuleFile module(kModulePath);
  ASSERT_TRUE(module.loaded()) << module.error();
  // Armed after the load, whose own allocations would otherwise use up the failure.
  allocation::FailNext();
  MachineBase* machine = module.exports().createMachine();
  // Read before the assertions, which may allocate and consume a failure still pending.
  const bool pending = allocation::FailPending();
  EXPECT_EQ(machine, nullptr);
  EXPECT_FALSE(pending);
  if (machine) machine->ops->destroy(machine, 1);
}
#endif

}  // namespace
}  // namespace klarvex::test
