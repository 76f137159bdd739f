/*
 * Builds the shell command lines that make LV2 hosts and klarvex-render process one WAV file at
 * one setting, and runs them. The LV2 builders take their port values from ControlPortValues, with
 * the layout found by the variant's URI, and differ in how they spell them for their host. Nothing
 * starts until RunLogged hands the finished string to the shell, so file names must already be
 * quoted by then.
 */
#include "tests/lv2/host_commands.h"

#include <cstdio>
#include <cstdlib>

#include "boundary/machine_info.h"
#include "frontend/parameter_units.h"
#include "lv2/ports.h"

namespace klarvex::lv2test {

// The order matters: the tests take index 1 as the stereo variant.
const Variant kVariants[2] = {{lv2::kMonoUri, 1, "mono"}, {lv2::kStereoUri, 2, "stereo"}};

// Single quotes keep the shell from splitting or expanding the text, which must hold no single
// quote itself.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// 0.1f becomes 0.100000001, for example, which parses back to the same float.
std::string Number(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

// No host may hang a test run: each gets five minutes, then is killed.
constexpr const char* kTimeLimit = "timeout -k 5 300 ";

// The build's bundle folder and the LV2 vocabulary.
std::string Lv2PathPrefix() { return "LV2_PATH=" + Quoted(KLARVEX_LV2_TEST_PATH) + " " + kTimeLimit; }

// The layout is dereferenced unchecked, here and in the other builders, so the variant's URI must
// be one that LayoutOf knows.
std::string Lv2Apply(const Variant& variant, const Setting& setting, const std::string& in, const std::string& out) {
  std::string line = Lv2PathPrefix() + KLARVEX_LV2APPLY + " -i " + Quoted(in) + " -o " + Quoted(out);
  for (const PortValue& port : ControlPortValues(setting, *lv2::LayoutOf(variant.uri)))
    line.append(" -c ").append(port.symbol).append(" ").append(Number(port.value));
  return line + " " + variant.uri;
}

std::string FfmpegLv2(const Variant& variant, const Setting& setting, const std::string& in, const std::string& out) {
  std::string controls;
  for (const PortValue& port : ControlPortValues(setting, *lv2::LayoutOf(variant.uri)))
    controls.append(controls.empty() ? "" : "|").append(port.symbol).append("=").append(Number(port.value));
  // The URI's colons would split the filter's options: escaped for the option
  // parser, and quoted so the graph parser passes the escapes on.
  std::string uri;
  for (const char* c = variant.uri; *c; ++c) {
    // So "a:b" becomes "a\:b".
    if (*c == ':') uri.push_back('\\');
    uri.push_back(*c);
  }
  // p=0 leaves the last block short instead of padding it with zeros: 600 frames go in as 256, 256
  // and 88, and the output keeps the input's length.
  const std::string filter = "asetnsamples=n=256:p=0,lv2=p='" + uri + "':c=" + controls;
  return Lv2PathPrefix() + KLARVEX_FFMPEG + " -nostdin -hide_banner -loglevel error -y -i " + Quoted(in) +
         " -af \"" + filter + "\" -c:a pcm_f32le " + Quoted(out);
}

std::string Ecasound(const Variant& variant, const Setting& setting, const std::string& in, const std::string& out,
                     std::uint32_t block) {
  // ecasound counts the control outputs among the positions too: the meters
  // between "enable" and the controls around the machine get a 0.
  const lv2::PortLayout& layout = *lv2::LayoutOf(variant.uri);
  std::string effect = std::string("-elv2:") + variant.uri;
  for (const PortValue& port : ControlPortValues(setting, layout)) {
    effect.append(",").append(Number(port.value));
    // The values go by position, so without these three zeros every later control would land on
    // the wrong port.
    if (port.symbol == lv2::kEnableToggle.symbol) effect.append(",0,0,0");
  }
  return Lv2PathPrefix() + KLARVEX_ECASOUND + " -q -b " + std::to_string(block) + " -f:f32_le," +
         std::to_string(variant.channels) + "," + std::to_string(setting.sampleRate) + " -i " + Quoted(in) +
         " -o " + Quoted(out) + " " + Quoted(effect);
}

std::string Lv2File(const Variant& variant, const Setting& setting, const std::string& in, const std::string& out,
                    std::uint32_t block) {
  std::string line = Lv2PathPrefix() + KLARVEX_LV2FILE + " --ignore-clipping -b " + std::to_string(block) + " -i " + Quoted(in) +
                     " -o " + Quoted(out);
  for (const PortValue& port : ControlPortValues(setting, *lv2::LayoutOf(variant.uri)))
    line.append(" -p ").append(port.symbol).append(":").append(Number(port.value));
  return line + " " + variant.uri;
}

std::string Renderer(const Setting& setting, const std::string& in, const std::string& out) {
  // Callers must not run this empty line: RunLogged would only create the log and return true.
  if (std::string(KLARVEX_RENDER).empty()) return "";
  std::string line = kTimeLimit + std::string(KLARVEX_RENDER) + " --float --quiet";
  for (std::uint32_t i = 0; i < kParameterCount; ++i) {
    const auto index = static_cast<ParameterIndex>(i);
    // Settings hold user units while --set takes raw values, hence the conversion.
    line += std::string(" --set ") + kParameterList[i]->name + "=" +
            std::to_string(frontend::RawFromUser(index, setting.values[i]));
  }
  return line + " " + Quoted(in) + " " + Quoted(out);
}

bool RunLogged(const std::string& line, const std::string& log) {
  // Standard error follows standard output into the log, and a host that reads its input gets end
  // of file instead of waiting.
  const std::string full = line + " > " + Quoted(log) + " 2>&1 < /dev/null";
  // A host stopped by the time limit makes timeout exit nonzero, so it counts as failed.
  return std::system(full.c_str()) == 0;
}

}  // namespace klarvex::lv2test
