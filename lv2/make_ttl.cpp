// Writes the bundle's metadata from the same tables the plug-in uses: the
// parameter descriptors for ranges, the front ends' parameter table for names,
// symbols, units, scales and scale points, the port layout for indices, the
// factory presets. So the metadata cannot drift from the code.
//
//   klarvex-lv2-ttl BUNDLE_DIR MAJOR.MINOR.MICRO BINARY UI_BINARY
//
// writes BUNDLE_DIR/manifest.ttl (the plug-ins, their window and the presets,
// for hosts to find), klarvex.ttl (the plug-ins and the window) and
// presets.ttl (the factory presets).
//
// lv2:hardRTCapable holds because run() allocates nothing and takes no lock;
// the allocation test of the LV2 tests checks it.

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "boundary/machine_info.h"
#include "frontend/parameter_fields.h"
#include "frontend/parameter_table.h"
#include "frontend/parameter_units.h"
#include "frontend/presets.h"
#include "effect/effect.h"
#include "lv2/inline_display_api.h"
#include "lv2/ports.h"

namespace klarvex::lv2 {
namespace {

constexpr const char* kLicense = "https://opensource.org/licenses/MIT";
constexpr const char* kRatioUnit = "urn:klarvex:unit:ratio";
constexpr const char* kUiUri = "urn:klarvex:lv2:ui";
constexpr const char* kPluginUris[] = {kMonoUri, kStereoUri, kMonoKeyUri, kStereoKeyUri};

// A Turtle number: integers as integers, everything else as a decimal.
std::string Number(double value, bool integer) {
  char text[64];
  if (integer) {
    std::snprintf(text, sizeof text, "%ld", std::lround(value));
  } else {
    std::snprintf(text, sizeof text, "%.10g", value);
    if (std::string(text).find('.') == std::string::npos) std::snprintf(text, sizeof text, "%.1f", value);
  }
  return text;
}

// Only evenly spaced steps get a step count, and only where they are not
// whole numbers already (lv2:integer says that).
int LinearSteps(const frontend::Parameter& parameter) {
  if (parameter.scale != frontend::Scale::kLinear || parameter.integer) return 0;
  const frontend::ControlSteps steps = frontend::RawSteps(parameter.index);
  return steps.maximum - steps.minimum + 1;
}

std::string UnitOf(const frontend::Parameter& parameter) {
  const std::string unit = parameter.unit;
  if (unit == "Hz") return "units:hz";
  if (unit == "dB") return "units:db";
  if (unit == "ms") return "units:ms";
  if (unit == "%") return "units:pc";
  if (unit == "ratio") return std::string("<") + kRatioUnit + ">";
  if (unit == "%") return "units:pc";
  return "";
}

void WriteAudioPorts(std::FILE* out, const PortLayout& layout) {
  static const char* const kMonoNames[2][2] = {{"in", "In"}, {"out", "Out"}};
  static const char* const kStereoNames[2][2][2] = {{{"in_l", "Left in"}, {"in_r", "Right in"}},
                                                    {{"out_l", "Left out"}, {"out_r", "Right out"}}};
  for (int direction = 0; direction < 2; ++direction) {
    for (std::uint32_t c = 0; c < layout.channels; ++c) {
      const char* const* names = layout.channels == 1 ? kMonoNames[direction] : kStereoNames[direction][c];
      std::fprintf(out,
                   "  lv2:port [\n"
                   "    a lv2:AudioPort , lv2:%s ;\n"
                   "    lv2:index %u ;\n"
                   "    lv2:symbol \"%s\" ;\n"
                   "    lv2:name \"%s\"\n"
                   "  ] ;\n",
                   direction == 0 ? "InputPort" : "OutputPort",
                   direction == 0 ? layout.input(c) : layout.output(c), names[0], names[1]);
    }
  }
}

// A control of the table at port: the machine's parameters and the
// controls around the machine alike.
void WriteControlPort(std::FILE* out, std::uint32_t port, const frontend::Parameter& parameter) {
  const frontend::EntryIndex index = parameter.index;
  const frontend::ControlSteps info = frontend::RawSteps(index);
  const bool integer = parameter.integer;
  std::fprintf(out,
               "  lv2:port [\n"
               "    a lv2:InputPort , lv2:ControlPort ;\n"
               "    lv2:index %u ;\n"
               "    lv2:symbol \"%s\" ;\n"
               "    lv2:name \"%s\" ;\n"
               "    rdfs:comment \"%s\" ;\n"
               "    lv2:default %s ;\n"
               "    lv2:minimum %s ;\n"
               "    lv2:maximum %s",
               port, parameter.symbol, parameter.label, parameter.comment,
               Number(PortValue(index, info.defaultValue), integer).c_str(),
               Number(PortValue(index, info.minimum), integer).c_str(),
               Number(PortValue(index, info.maximum), integer).c_str());
  if (const std::string unit = UnitOf(parameter); !unit.empty()) std::fprintf(out, " ;\n    units:unit %s", unit.c_str());
  std::string properties;
  for (const char* property : {integer ? "lv2:integer" : nullptr, parameter.enumeration ? "lv2:enumeration" : nullptr,
                               parameter.logControl ? "pprops:logarithmic" : nullptr})
    if (property) properties += (properties.empty() ? "" : " , ") + std::string(property);
  if (!properties.empty()) std::fprintf(out, " ;\n    lv2:portProperty %s", properties.c_str());
  if (const int steps = LinearSteps(parameter)) std::fprintf(out, " ;\n    pprops:rangeSteps %d", steps);
  for (const frontend::ScalePoint& point : parameter.scalePoints) {
    // On a logarithmic scale the lowest step, the point "Off", sits at the
    // scale's bottom (PortValue), where a logarithmic control can show it.
    const double value = parameter.scale == frontend::Scale::kLogarithmic && point.value == 0.0
                             ? PortValue(index, info.minimum)
                             : point.value;
    std::fprintf(out, " ;\n    lv2:scalePoint [ rdfs:label \"%s\" ; rdf:value %s ]", point.label,
                 Number(value, integer).c_str());
  }
  std::fprintf(out, "\n  ] ;\n");
}

// The highest rate the latency port's range allows for.
constexpr std::int32_t kLatencyRateBound = 768000;

void WriteToggle(std::FILE* out, std::uint32_t index, const Toggle& toggle, const char* designation) {
  std::fprintf(out,
               "  lv2:port [\n"
               "    a lv2:InputPort , lv2:ControlPort ;\n"
               "    lv2:index %u ;\n"
               "    lv2:symbol \"%s\" ;\n"
               "    lv2:name \"%s\" ;\n"
               "    rdfs:comment \"%s\" ;\n"
               "%s"
               "    lv2:portProperty lv2:toggled ;\n"
               "    lv2:default %d ;\n"
               "    lv2:minimum 0 ;\n"
               "    lv2:maximum 1\n"
               "  ] ;\n",
               index, toggle.symbol, toggle.name, toggle.comment, designation, toggle.defaultOn ? 1 : 0);
}

void WriteMeterPorts(std::FILE* out, const PortLayout& layout) {
  std::fprintf(out,
               "  lv2:port [\n"
               "    a lv2:OutputPort , lv2:ControlPort ;\n"
               "    lv2:index %u ;\n"
               "    lv2:symbol \"reduction\" ;\n"
               "    lv2:name \"Gain reduction\" ;\n"
               "    rdfs:comment \"How much quieter the output is than the input over each block, makeup gain "
               "taken out: the ratio of their energies in dB, measured outside the compressor, up to %s dB. 0 unless "
               "the compressor is enabled and not listening to the detector.\" ;\n"
               "    lv2:default 0.0 ;\n"
               "    lv2:minimum 0.0 ;\n"
               "    lv2:maximum %s ;\n"
               "    units:unit units:db\n"
               "  ] ;\n",
               layout.reduction(), Number(kReductionCeiling, true).c_str(), Number(kReductionCeiling, false).c_str());
  const struct {
    std::uint32_t index;
    const char* symbol;
    const char* name;
    const char* what;
  } levels[] = {{layout.inputLevel(), "input_level", "Input level", "input"},
                {layout.outputLevel(), "output_level", "Output level", "output"}};
  for (const auto& level : levels) {
    std::fprintf(out,
                 "  lv2:port [\n"
                 "    a lv2:OutputPort , lv2:ControlPort ;\n"
                 "    lv2:index %u ;\n"
                 "    lv2:symbol \"%s\" ;\n"
                 "    lv2:name \"%s\" ;\n"
                 "    rdfs:comment \"The %s's peak over each block, of the loudest channel, in dBFS (1.0 is 0 dBFS), "
                 "from %s (silence) to %s.\" ;\n"
                 "    lv2:default %s ;\n"
                 "    lv2:minimum %s ;\n"
                 "    lv2:maximum %s ;\n"
                 "    units:unit units:db\n"
                 "  ] %s\n",
                 level.index, level.symbol, level.name, level.what, Number(kLevelFloor, true).c_str(),
                 Number(kLevelCeiling, true).c_str(), Number(kLevelFloor, false).c_str(),
                 Number(kLevelFloor, false).c_str(), Number(kLevelCeiling, false).c_str(),
                 ";");
  }
}

// The key's inputs: a side chain of the main inputs' layout, which the host
// may leave unconnected.
void WriteKeyPorts(std::FILE* out, const PortLayout& layout) {
  static const char* const kNames[2][2][2] = {{{"key_in", "Key in"}, {"", ""}},
                                              {{"key_in_l", "Key left in"}, {"key_in_r", "Key right in"}}};
  for (std::uint32_t c = 0; c < layout.keyChannels(); ++c)
    std::fprintf(out,
                 "  lv2:port [\n"
                 "    a lv2:AudioPort , lv2:InputPort ;\n"
                 "    lv2:index %u ;\n"
                 "    lv2:symbol \"%s\" ;\n"
                 "    lv2:name \"%s\" ;\n"
                 "    lv2:portProperty lv2:isSideChain , lv2:connectionOptional ;\n"
                 "    rdfs:comment \"The key (side chain): with the key control External the detector listens to "
                 "it instead of the input, and the gain it sets applies to the input.\"\n"
                 "  ] ;\n",
                 layout.keyInput(c), kNames[layout.channels - 1][c][0], kNames[layout.channels - 1][c][1]);
}

// The latency in frames, which is the lookahead; a host compensates it.
void WriteLatencyPort(std::FILE* out, const PortLayout& layout) {
  std::fprintf(out,
               "  lv2:port [\n"
               "    a lv2:OutputPort , lv2:ControlPort ;\n"
               "    lv2:index %u ;\n"
               "    lv2:symbol \"latency\" ;\n"
               "    lv2:name \"Latency\" ;\n"
               "    rdfs:comment \"The plug-in's latency in frames: the lookahead, set at activation.\" ;\n"
               "    lv2:designation lv2:latency ;\n"
               "    lv2:portProperty lv2:reportsLatency , lv2:integer ;\n"
               "    lv2:default 0 ;\n"
               "    lv2:minimum 0 ;\n"
               "    lv2:maximum %d ;\n"
               "    units:unit units:frame\n"
               "  ] .\n",
               layout.latency(), effect::LookaheadFrames(effect::kMaxLookaheadMs, kLatencyRateBound));
}

// The window, one for every plug-in of the bundle: it tells them apart by the plug-in's URI
// and wants the meters' values whenever they change.
void WriteUi(std::FILE* out) {
  std::fprintf(out,
               "<%s>\n"
               "  a ui:X11UI ;\n"
               "  lv2:requiredFeature ui:idleInterface ;\n"
               "  lv2:optionalFeature ui:parent , ui:resize , <http://lv2plug.in/ns/ext/urid#map> , "
               "<http://lv2plug.in/ns/ext/options#options> , <http://lv2plug.in/ns/ext/log#log> ;\n"
               "  lv2:extensionData ui:idleInterface , ui:resize",
               kUiUri);
  for (const char* plugin : kPluginUris)
    for (const char* symbol : {"reduction", "input_level", "output_level"})
      std::fprintf(out, " ;\n  ui:portNotification [ ui:plugin <%s> ; lv2:symbol \"%s\" ; ui:protocol ui:floatProtocol ]",
                   plugin, symbol);
  std::fprintf(out, " .\n");
}

struct Version {
  int major = 0, minor = 0, micro = 0;
};

void WritePlugin(std::FILE* out, const char* uri, const char* name, const PortLayout& layout, const Version& version) {
  std::fprintf(out,
               "<%s>\n"
               "  a lv2:Plugin , lv2:CompressorPlugin ;\n"
               "  doap:name \"%s\" ;\n"
               "  doap:license <%s> ;\n"
               "  lv2:project <%s> ;\n"
               "  lv2:minorVersion %d ;\n"
               "  lv2:microVersion %d ;\n"
               "  lv2:optionalFeature lv2:hardRTCapable , <%s> , <http://lv2plug.in/ns/ext/log#log> , "
               "<http://lv2plug.in/ns/ext/urid#map> ;\n"
               "  lv2:extensionData <%s> ;\n"
               "  ui:ui <%s> ;\n"
               "  rdfs:comment \"Dynamics compressor with Peak and Hilbert envelope followers, a de-esser on the "
               "detector path, a soft knee, release hold, attack smoothing and makeup gain; a key input (side chain), "
               "lookahead (reported as latency), a dry/wet mix and, in stereo, linked, dual or mid/side "
               "operation.\" ;\n",
               uri, name, kLicense, kProjectUri, version.minor, version.micro, KLARVEX_INLINEDISPLAY_QUEUE_DRAW,
               KLARVEX_INLINEDISPLAY_INTERFACE, kUiUri);
  WriteAudioPorts(out, layout);
  for (std::uint32_t i = 0; i < kControlledParameters; ++i)
    WriteControlPort(out, layout.control(i), frontend::ParameterOf(static_cast<ParameterIndex>(i)));
  WriteToggle(out, layout.listen(), kListenToggle, "");
  WriteToggle(out, layout.enable(), kEnableToggle, "    lv2:designation lv2:enabled ;\n");
  WriteMeterPorts(out, layout);
  WriteKeyPorts(out, layout);
  for (std::uint32_t i = 0; i < kAroundKinds; ++i)
    if (layout.has(static_cast<Around>(i)))
      WriteControlPort(out, layout.around(static_cast<Around>(i)), frontend::ParameterOf(kAroundEntries[i]));
  WriteLatencyPort(out, layout);
  std::fprintf(out, "\n");
}

void WriteDescription(std::FILE* out, const Version& version) {
  std::fprintf(out,
               "# Generated by klarvex-lv2-ttl from the plug-in's own tables; do not edit.\n"
               "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
               "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
               "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
               "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
               "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
               "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
               "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n"
               "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
               "\n"
               "<%s>\n"
               "  a doap:Project ;\n"
               "  doap:name \"Klarvex\" ;\n"
               "  doap:shortdesc \"Audio dynamics compressor\" ;\n"
               "  doap:license <%s> ;\n"
               "  doap:maintainer [ a foaf:Person ; foaf:name \"%s\" ] ;\n"
               "  doap:release [ doap:revision \"%d.%d.%d\" ] .\n"
               "\n"
               "<%s>\n"
               "  a units:Unit ;\n"
               "  rdfs:label \"ratio\" ;\n"
               "  units:symbol \":1\" ;\n"
               "  units:render \"%%.1f:1\" .\n"
               "\n"
               "# The inline-display extension is in no vocabulary the hosts ship: what its two terms are.\n"
               "<%s>\n"
               "  a lv2:Feature .\n"
               "\n"
               "<%s>\n"
               "  a lv2:ExtensionData .\n"
               "\n",
               kProjectUri, kLicense, kMachineInfo.author, version.major, version.minor, version.micro, kRatioUnit,
               KLARVEX_INLINEDISPLAY_QUEUE_DRAW, KLARVEX_INLINEDISPLAY_INTERFACE);
  WritePlugin(out, kMonoUri, "Klarvex Mono", kMonoLayout, version);
  WritePlugin(out, kStereoUri, "Klarvex Stereo", kStereoLayout, version);
  WritePlugin(out, kMonoKeyUri, "Klarvex Mono with key", kMonoKeyLayout, version);
  WritePlugin(out, kStereoKeyUri, "Klarvex Stereo with key", kStereoKeyLayout, version);
  WriteUi(out);
}

constexpr const char* kPrefixes =
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n";

std::string PresetUri(const frontend::Preset& preset) { return std::string("urn:klarvex:lv2:preset:") + preset.name; }

// Every preset serves both plug-ins: their controls are the same.
// Whether the preset names the control around the machine.
bool Names(const frontend::Preset& preset, frontend::ControlIndex control) {
  for (const frontend::PresetValue& value : preset.values)
    if (value.index == control) return true;
  return false;
}

// The controls around the machine that a preset sets on a plug-in: the
// lookahead and the mix always (their neutral values unless it names them),
// the key and the stereo mode only where it names them. So a preset applies
// to the plug-ins that have what it names: one that keys to the plug-ins with
// a key input, one with a stereo mode to the stereo ones.
bool PresetSets(const frontend::Preset& preset, Around control) {
  if (control == Around::kKey) return Names(preset, frontend::kKey);
  if (control == Around::kStereoMode) return Names(preset, frontend::kStereoMode);
  return true;
}

void WriteAppliesTo(std::FILE* out, const frontend::Preset& preset) {
  std::string plugins;
  for (const char* uri : kPluginUris) {
    const PortLayout& layout = *LayoutOf(uri);
    bool has = true;
    for (std::uint32_t i = 0; i < kAroundKinds; ++i)
      if (PresetSets(preset, static_cast<Around>(i)) && !layout.has(static_cast<Around>(i))) has = false;
    if (has) plugins += (plugins.empty() ? "<" : " , <") + std::string(uri) + ">";
  }
  std::fprintf(out, "  lv2:appliesTo %s ;\n", plugins.c_str());
}

void WriteManifest(std::FILE* out, const char* binary, const char* uiBinary) {
  std::fprintf(out, "# Generated by klarvex-lv2-ttl; do not edit.\n%s@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n\n",
               kPrefixes);
  for (const char* uri : kPluginUris)
    std::fprintf(out, "<%s>\n  a lv2:Plugin ;\n  lv2:binary <%s> ;\n  rdfs:seeAlso <klarvex.ttl> .\n\n", uri, binary);
  std::fprintf(out, "<%s>\n  a ui:X11UI ;\n  ui:binary <%s> ;\n  rdfs:seeAlso <klarvex.ttl> .\n\n", kUiUri, uiBinary);
  for (const frontend::Preset& preset : frontend::Presets()) {
    std::fprintf(out, "<%s>\n  a pset:Preset ;\n", PresetUri(preset).c_str());
    WriteAppliesTo(out, preset);
    std::fprintf(out, "  rdfs:seeAlso <presets.ttl> .\n\n");
  }
}

// A preset sets every parameter; "Bypass" through the listen toggle, and the
// host's bypass only if the preset passes the input through, so choosing a
// preset does not switch a bypassed plug-in on.
void WritePresets(std::FILE* out) {
  std::fprintf(out, "# Generated by klarvex-lv2-ttl from the factory presets; do not edit.\n%s\n", kPrefixes);
  for (const frontend::Preset& preset : frontend::Presets()) {
    const frontend::Settings settings = frontend::PresetSettings(preset);
    const ParameterBlock& block = settings.machine;
    std::fprintf(out, "<%s>\n  a pset:Preset ;\n", PresetUri(preset).c_str());
    WriteAppliesTo(out, preset);
    std::fprintf(out, "  rdfs:label \"%s\" ;\n  rdfs:comment \"%s\" ;\n  lv2:port", preset.label, preset.purpose);
    const char* separator = " ";
    for (std::uint32_t i = 0; i < kControlledParameters; ++i) {
      const auto index = static_cast<ParameterIndex>(i);
      const frontend::Parameter& parameter = frontend::ParameterOf(index);
      std::fprintf(out, "%s[ lv2:symbol \"%s\" ; pset:value %s ]", separator, parameter.symbol,
                   Number(PortValue(index, frontend::GetField(block, index)), false).c_str());
      separator = " ,\n    ";
    }
    const Toggles toggles = TogglesFromBypass(frontend::GetField(block, kBypass));
    std::fprintf(out, "%s[ lv2:symbol \"%s\" ; pset:value %d.0 ]", separator, kListenToggle.symbol,
                 toggles.listening ? 1 : 0);
    if (!toggles.enabled) std::fprintf(out, "%s[ lv2:symbol \"%s\" ; pset:value 0.0 ]", separator, kEnableToggle.symbol);
    for (std::uint32_t i = 0; i < kAroundKinds; ++i) {
      if (!PresetSets(preset, static_cast<Around>(i))) continue;
      const frontend::EntryIndex index = kAroundEntries[i];
      std::fprintf(out, "%s[ lv2:symbol \"%s\" ; pset:value %s ]", separator, frontend::ParameterOf(index).symbol,
                   Number(PortValue(index, frontend::GetValue(settings, index)), false).c_str());
    }
    std::fprintf(out, " .\n\n");
  }
}

// Writes one file of the bundle; false when it could not be written whole.
bool WriteFile(const std::string& path, const std::function<void(std::FILE*)>& write) {
  std::FILE* out = std::fopen(path.c_str(), "w");
  if (!out) {
    std::perror(path.c_str());
    return false;
  }
  write(out);
  const bool failed = std::ferror(out) != 0;
  if (std::fclose(out) != 0 || failed) {
    std::fprintf(stderr, "%s: cannot write\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace
}  // namespace klarvex::lv2

int main(int argc, char** argv) {
  using namespace klarvex::lv2;
  Version version;
  if (argc != 5 || std::sscanf(argv[2], "%d.%d.%d", &version.major, &version.minor, &version.micro) != 3) {
    std::fprintf(stderr, "usage: %s BUNDLE_DIR MAJOR.MINOR.MICRO BINARY UI_BINARY\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const char* binary = argv[3];
  const char* uiBinary = argv[4];
  const bool written = WriteFile(dir + "/manifest.ttl", [&](std::FILE* out) { WriteManifest(out, binary, uiBinary); }) &&
                       WriteFile(dir + "/klarvex.ttl", [&](std::FILE* out) { WriteDescription(out, version); }) &&
                       WriteFile(dir + "/presets.ttl", [](std::FILE* out) { WritePresets(out); });
  return written ? 0 : 1;
}
