// Hosts that nobody here wrote render float WAV files through the bundle in
// the build: lv2apply (one frame per run()), FFmpeg's lv2 filter (256-frame
// blocks), ecasound (at block lengths from 1 to 16384 frames, and with the
// controls it fills with 0) and lv2file (settings and the factory presets).
// Their output must be bit for bit what klarvex-render makes of the same
// settings, and the audio of our embedded host.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "boundary/machine_info.h"
#include "frontend/parameter_fields.h"
#include "frontend/parameter_units.h"
#include "frontend/presets.h"
#include "lv2/ports.h"
#include "tests/lv2/host_commands.h"
#include "tests/lv2/lv2_support.h"

namespace klarvex::lv2test {
namespace {

namespace fs = std::filesystem;

using Command = std::function<std::string(const std::string& in, const std::string& out)>;

class HostsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(KLARVEX_LV2_WORK_DIR) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }

  // Writes the input, runs the command (which reads in and writes out) and
  // returns its output; a failed command fails the test.
  bool Render(const Audio& input, const std::string& stem, const Command& command, Audio* output) {
    const std::string in = stem + "-in.wav", out = stem + "-out.wav";
    if (!WriteWav(in, input)) {
      ADD_FAILURE() << "cannot write " << in;
      return false;
    }
    const std::string line = command(in, out);
    if (!RunLogged(line, out + ".log")) {
      ADD_FAILURE() << line << "\n(see " << out << ".log)";
      return false;
    }
    if (!ReadWav(out, output)) {
      ADD_FAILURE() << "no float WAV file from " << line;
      return false;
    }
    return true;
  }

  // The host's output for the test signal equals klarvex-render's and our
  // embedded host's at the same setting, and is not the input. A host that
  // flushes subnormals in its own processing may have 0 where they have a
  // subnormal sample, and nothing else may differ.
  void Check(const Variant& variant, const Setting& setting, const std::string& host, const Command& command,
             bool flushed = false) {
    const Audio input = TestSignal(variant.channels, setting.sampleRate);
    const std::string stem = (dir_ / (std::string(variant.name) + "-" + setting.name + "-" + host)).string();
    const std::string what = host + " " + variant.name + " " + setting.name;
    Audio output;
    if (!Render(input, stem, command, &output)) return;
    EXPECT_EQ(output.sampleRate, setting.sampleRate) << what;
    EXPECT_NE(FirstDifference(output, input), -1) << what << ": every setting here changes the signal";
    ExpectSame(output, ReferenceRender(input, setting), flushed, what + " against the embedded host");
    if (host != "render" && !std::string(KLARVEX_RENDER).empty()) {
      Audio rendered;
      if (Render(input, stem + "-render", [&](auto& in, auto& out) { return Renderer(setting, in, out); }, &rendered))
        ExpectSame(output, rendered, flushed, what + " against klarvex-render");
    }
  }

  static void ExpectSame(const Audio& output, const Audio& expected, bool flushed, const std::string& what) {
    const long difference = FirstDifference(output, expected, flushed);
    EXPECT_EQ(difference, -1) << what << (difference == -2 ? ": different length or channels" : ": first different frame");
  }

  fs::path dir_;
};

TEST_F(HostsTest, Lv2ApplyMatchesTheRenderer) {
  for (const Variant& variant : kVariants)
    for (const Setting& setting : RenderSettings())
      Check(variant, setting, "lv2apply", [&](auto& in, auto& out) { return Lv2Apply(variant, setting, in, out); });
}

TEST_F(HostsTest, FfmpegLv2FilterMatchesTheRenderer) {
  for (const Variant& variant : kVariants)
    for (const Setting& setting : RenderSettings())
      Check(variant, setting, "ffmpeg", [&](auto& in, auto& out) { return FfmpegLv2(variant, setting, in, out); });
}

// ecasound flushes subnormal samples to zero after the plug-in has written
// them (the plug-in's output has them: see the flush-to-zero test of the
// plug-in tests), at the end of decays to silence.
TEST_F(HostsTest, EcasoundMatchesTheRendererAtEveryBlockLength) {
  for (const std::uint32_t block : {1u, 64u, 100u, 4096u, 16384u}) {
    for (const Variant& variant : kVariants) {
      for (const Setting& setting : RenderSettings()) {
        Check(variant, setting, "ecasound-" + std::to_string(block),
              [&](auto& in, auto& out) { return Ecasound(variant, setting, in, out, block); }, true);
      }
    }
  }
}

// ecasound sets every control it is not given to 0: the host's bypass is then
// off and the input comes out as it went in, never the detector's signal.
TEST_F(HostsTest, EcasoundWithControlsLeftOutPassesTheInputThrough) {
  const Variant& stereo = kVariants[1];
  const Audio input = TestSignal(2, 44100);
  Setting envelope = MakeSetting("envelope", {{kDeEss, 6000}, {kFollower, 1}, {kTreshold, -24}, {kRatio, 4}});
  envelope.values[kBypass] = 0;
  const Audio detector = ReferenceRender(input, envelope);
  for (const char* given : {",6000,1,-24,4", ""}) {
    Audio output;
    const std::string stem = (dir_ / ("given" + std::to_string(std::string(given).size()))).string();
    const auto command = [&](const std::string& in, const std::string& out) {
      return Lv2PathPrefix() + KLARVEX_ECASOUND + " -q -f:f32_le,2,44100 -i " + Quoted(in) + " -o " + Quoted(out) +
             " -elv2:" + stereo.uri + given;
    };
    if (!Render(input, stem, command, &output)) continue;
    EXPECT_EQ(FirstDifference(output, input), -1) << "'" << given << "'";
    EXPECT_NE(FirstDifference(output, detector), -1) << "'" << given << "'";
  }
}

TEST_F(HostsTest, Lv2FileMatchesTheRenderer) {
  for (const Variant& variant : kVariants)
    for (const Setting& setting : RenderSettings())
      Check(variant, setting, "lv2file", [&](auto& in, auto& out) { return Lv2File(variant, setting, in, out, 100); });
}

// A factory preset, chosen by its label in lv2file, renders what its values
// render when given one by one.
// (The presets that set controls around the machine are the effect's, not
// the machine's alone: tests/lv2/ducking_hosts.sh and the renderer's tests
// cover those controls.)
TEST_F(HostsTest, FactoryPresetsRenderTheirValues) {
  for (const frontend::Preset& preset : frontend::Presets()) {
    if (!frontend::ControlsNeutral(frontend::PresetSettings(preset))) continue;
    const ParameterBlock block = frontend::PresetBlock(preset);
    Setting setting = MakeSetting(preset.name, {});
    for (std::uint32_t i = 0; i < kParameterCount; ++i) {
      const auto index = static_cast<ParameterIndex>(i);
      setting.values[i] = static_cast<float>(frontend::UserFromRaw(index, frontend::GetField(block, index)));
    }
    for (const Variant& variant : kVariants) {
      Check(variant, setting, "lv2file-preset", [&](const std::string& in, const std::string& out) {
        return Lv2PathPrefix() + KLARVEX_LV2FILE + " --ignore-clipping -P " + Quoted(preset.label) + " -i " + Quoted(in) + " -o " +
               Quoted(out) + " " + variant.uri;
      });
    }
  }
}

TEST_F(HostsTest, RendererMatchesTheEmbeddedHost) {
  if (std::string(KLARVEX_RENDER).empty()) GTEST_SKIP() << "klarvex-render is not part of this build";
  for (const Variant& variant : kVariants)
    for (const Setting& setting : RenderSettings())
      Check(variant, setting, "render", [&](auto& in, auto& out) { return Renderer(setting, in, out); });
}

}  // namespace
}  // namespace klarvex::lv2test
