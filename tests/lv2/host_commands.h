// Command lines of LV2 hosts that nobody here wrote, and of klarvex-render,
// for a setting: each reads the float WAV file `in` and writes `out`. The
// LV2 hosts find the bundle through LV2_PATH: the build's bundle folder and
// the LV2 vocabulary, no other plug-ins.
#pragma once

#include <cstdint>
#include <string>

#include "tests/lv2/lv2_support.h"

namespace klarvex::lv2test {

struct Variant {
  const char* uri;
  std::uint32_t channels;
  const char* name;
};
extern const Variant kVariants[2];

std::string Quoted(const std::string& text);
// Enough digits to give back the same float.
std::string Number(float value);
// "LV2_PATH='...' timeout ...", to put before a host's command.
std::string Lv2PathPrefix();

// lv2apply: one frame per run().
std::string Lv2Apply(const Variant& variant, const Setting& setting, const std::string& in, const std::string& out);
// FFmpeg's lv2 filter, 256-frame blocks.
std::string FfmpegLv2(const Variant& variant, const Setting& setting, const std::string& in, const std::string& out);
// ecasound with blocks of `block` frames; every control port given in order
// (a 0 in the places of the meters, which ecasound counts too),
// as ecasound takes them. The output is 32-bit float.
std::string Ecasound(const Variant& variant, const Setting& setting, const std::string& in, const std::string& out,
                     std::uint32_t block);
// lv2file with blocks of `block` frames, every control by symbol; without
// --ignore-clipping it would clamp the output to full scale.
std::string Lv2File(const Variant& variant, const Setting& setting, const std::string& in, const std::string& out,
                    std::uint32_t block);
// klarvex-render with every parameter by its raw value (--set), float output;
// empty when the renderer is not part of the build.
std::string Renderer(const Setting& setting, const std::string& in, const std::string& out);

// Runs a command line with its output to `log` and no input; true when it
// exited with 0. The command lines above carry a time limit.
bool RunLogged(const std::string& line, const std::string& log);

}  // namespace klarvex::lv2test
