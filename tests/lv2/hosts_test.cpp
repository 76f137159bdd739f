// Hosts that nobody here wrote render float WAV files through the installed
// bundle: lv2apply (one frame per run()) and FFmpeg's lv2 filter (256-frame
// blocks). Their output must be bit for bit the audio of our embedded host at
// the same settings, and that of klarvex-render when it is built.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "boundary/machine_info.h"
#include "frontend/parameter_table.h"
#include "frontend/parameter_units.h"
#include "lv2/ports.h"
#include "tests/lv2/lv2_support.h"

namespace klarvex::lv2test {
namespace {

namespace fs = std::filesystem;

struct Variant {
  const char* uri;
  std::uint32_t channels;
  const char* name;
};
constexpr Variant kVariants[] = {{lv2::kMonoUri, 1, "mono"}, {lv2::kStereoUri, 2, "stereo"}};

std::string Number(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", value);  // enough digits to give back the same float
  return text;
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// The bundle's directory first, then the system's, for the bundles that define the LV2 vocabulary.
std::string Lv2PathPrefix() {
  return "LV2_PATH=" + Quoted(std::string(KLARVEX_LV2_BUNDLE_PARENT) + ":/usr/lib/lv2") + " ";
}

class HostsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(KLARVEX_LV2_WORK_DIR) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }

  // Writes the input, runs the host's command line (which reads in and writes
  // out) and compares its output with the reference rendering.
  void Check(const Variant& variant, const Setting& setting, const std::string& host,
             std::string (*command)(const Variant&, const Setting&, const std::string&, const std::string&)) {
    const Audio input = TestSignal(variant.channels, setting.sampleRate);
    const std::string stem = (dir_ / (std::string(variant.name) + "-" + setting.name)).string();
    const std::string in = stem + "-in.wav", out = stem + "-" + host + ".wav";
    ASSERT_TRUE(WriteWav(in, input));
    const std::string line = command(variant, setting, in, out) + " > " + Quoted(out + ".log") + " 2>&1";
    ASSERT_EQ(std::system(line.c_str()), 0) << line << "\n(see " << out << ".log)";
    Audio output;
    ASSERT_TRUE(ReadWav(out, &output)) << out;
    EXPECT_EQ(output.sampleRate, setting.sampleRate);
    EXPECT_NE(FirstDifference(output, input), -1) << "every setting here changes the signal";
    const long difference = FirstDifference(output, ReferenceRender(input, setting));
    EXPECT_EQ(difference, -1) << host << " " << variant.name << " " << setting.name
                              << (difference == -2 ? ": different length or channels" : ": first different frame");
  }

  fs::path dir_;
};

std::string Lv2Apply(const Variant& variant, const Setting& setting, const std::string& in, const std::string& out) {
  std::string line = Lv2PathPrefix() + KLARVEX_LV2APPLY + " -i " + Quoted(in) + " -o " + Quoted(out);
  for (const frontend::Parameter& parameter : frontend::Parameters())
    line += std::string(" -c ") + parameter.symbol + " " + Number(setting.values[parameter.index]);
  return line + " " + variant.uri;
}

std::string FfmpegLv2(const Variant& variant, const Setting& setting, const std::string& in, const std::string& out) {
  std::string controls;
  for (const frontend::Parameter& parameter : frontend::Parameters())
    controls += (controls.empty() ? "" : "|") + std::string(parameter.symbol) + "=" +
                Number(setting.values[parameter.index]);
  // The URI's colons would split the filter's options: escaped for the option
  // parser, and quoted so the graph parser passes the escapes on.
  std::string uri;
  for (const char* c = variant.uri; *c; ++c) {
    if (*c == ':') uri.push_back('\\');
    uri.push_back(*c);
  }
  const std::string filter = "asetnsamples=n=256:p=0,lv2=p='" + uri + "':c=" + controls;
  return Lv2PathPrefix() + KLARVEX_FFMPEG + " -nostdin -hide_banner -loglevel error -y -i " + Quoted(in) +
         " -af \"" + filter + "\" -c:a pcm_f32le " + Quoted(out);
}

std::string Renderer(const Variant&, const Setting& setting, const std::string& in, const std::string& out) {
  std::string line = std::string(KLARVEX_RENDER) + " --float --quiet";
  for (std::uint32_t i = 0; i < kParameterCount; ++i) {
    const auto index = static_cast<ParameterIndex>(i);
    line += std::string(" --set ") + kParameterList[i]->name + "=" +
            std::to_string(frontend::RawFromUser(index, setting.values[i]));
  }
  return line + " " + Quoted(in) + " " + Quoted(out);
}

TEST_F(HostsTest, Lv2ApplyMatchesTheEmbeddedHost) {
  for (const Variant& variant : kVariants)
    for (const Setting& setting : RenderSettings()) Check(variant, setting, "lv2apply", Lv2Apply);
}

TEST_F(HostsTest, FfmpegLv2FilterMatchesTheEmbeddedHost) {
  for (const Variant& variant : kVariants)
    for (const Setting& setting : RenderSettings()) Check(variant, setting, "ffmpeg", FfmpegLv2);
}

TEST_F(HostsTest, RendererMatchesTheEmbeddedHost) {
  if (std::string(KLARVEX_RENDER).empty()) GTEST_SKIP() << "klarvex-render is not part of this build";
  for (const Variant& variant : kVariants)
    for (const Setting& setting : RenderSettings()) Check(variant, setting, "render", Renderer);
}

}  // namespace
}  // namespace klarvex::lv2test
