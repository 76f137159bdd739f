// Writes the bundle's plug-in description, klarvex.ttl, from the same tables
// the plug-in uses: the parameter descriptors for names and ranges, the front
// ends' parameter table for symbols, units, scales and scale points, the port
// layout for indices. So the metadata cannot drift from the code.
//
//   klarvex-lv2-ttl OUTPUT MAJOR.MINOR.MICRO
//
// lv2:hardRTCapable holds because run() allocates nothing and takes no lock;
// the allocation test of the LV2 tests checks it.

#include <cmath>
#include <cstdio>
#include <string>

#include "boundary/machine_info.h"
#include "frontend/parameter_table.h"
#include "frontend/parameter_units.h"
#include "lv2/ports.h"

namespace klarvex::lv2 {
namespace {

constexpr const char* kLicense = "https://opensource.org/licenses/MIT";
constexpr const char* kRatioUnit = "urn:klarvex:unit:ratio";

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
  const ParameterInfo& info = *kParameterList[parameter.index];
  return info.maximum - info.minimum + 1;
}

std::string UnitOf(const frontend::Parameter& parameter) {
  const std::string unit = parameter.unit;
  if (unit == "Hz") return "units:hz";
  if (unit == "dB") return "units:db";
  if (unit == "ms") return "units:ms";
  if (unit == "ratio") return std::string("<") + kRatioUnit + ">";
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

void WriteControlPort(std::FILE* out, const PortLayout& layout, const frontend::Parameter& parameter) {
  const ParameterIndex index = parameter.index;
  const ParameterInfo& info = *kParameterList[index];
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
               layout.control(index), parameter.symbol, info.name, parameter.comment,
               Number(frontend::UserDefault(index), integer).c_str(),
               Number(frontend::UserMinimum(index), integer).c_str(),
               Number(frontend::UserMaximum(index), integer).c_str());
  if (const std::string unit = UnitOf(parameter); !unit.empty()) std::fprintf(out, " ;\n    units:unit %s", unit.c_str());
  if (integer || parameter.enumeration) {
    std::fprintf(out, " ;\n    lv2:portProperty %s%s", integer ? "lv2:integer" : "",
                 parameter.enumeration ? (integer ? " , lv2:enumeration" : "lv2:enumeration") : "");
  }
  if (const int steps = LinearSteps(parameter)) std::fprintf(out, " ;\n    pprops:rangeSteps %d", steps);
  for (const frontend::ScalePoint& point : parameter.scalePoints) {
    std::fprintf(out, " ;\n    lv2:scalePoint [ rdfs:label \"%s\" ; rdf:value %s ]", point.label,
                 Number(point.value, integer).c_str());
  }
  std::fprintf(out, "\n  ] ;\n");
}

void WriteMeterPorts(std::FILE* out, const PortLayout& layout) {
  std::fprintf(out,
               "  lv2:port [\n"
               "    a lv2:OutputPort , lv2:ControlPort ;\n"
               "    lv2:index %u ;\n"
               "    lv2:symbol \"reduction\" ;\n"
               "    lv2:name \"Gain reduction\" ;\n"
               "    rdfs:comment \"How much quieter the output is than the input over each block, makeup gain "
               "taken out: the ratio of their energies in dB, measured outside the compressor. 0 unless Bypass is "
               "Off.\" ;\n"
               "    lv2:default 0.0 ;\n"
               "    lv2:minimum 0.0 ;\n"
               "    lv2:maximum %s ;\n"
               "    units:unit units:db\n"
               "  ] ;\n"
               "  lv2:port [\n"
               "    a lv2:OutputPort , lv2:ControlPort ;\n"
               "    lv2:index %u ;\n"
               "    lv2:symbol \"latency\" ;\n"
               "    lv2:name \"Latency\" ;\n"
               "    rdfs:comment \"Always 0: each output frame depends on that frame and earlier ones only.\" ;\n"
               "    lv2:designation lv2:latency ;\n"
               "    lv2:portProperty lv2:reportsLatency , lv2:integer , pprops:notOnGUI ;\n"
               "    lv2:default 0 ;\n"
               "    lv2:minimum 0 ;\n"
               "    lv2:maximum 0 ;\n"
               "    units:unit units:frame\n"
               "  ] .\n",
               layout.reduction(), Number(kReductionCeiling, false).c_str(), layout.latency());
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
               "  lv2:optionalFeature lv2:hardRTCapable ;\n"
               "  rdfs:comment \"Dynamics compressor with Peak and Hilbert envelope followers, a de-esser on the "
               "detector path, a soft knee, release hold, attack smoothing and makeup gain. No latency.\" ;\n",
               uri, name, kLicense, kProjectUri, version.minor, version.micro);
  WriteAudioPorts(out, layout);
  for (const frontend::Parameter& parameter : frontend::Parameters()) WriteControlPort(out, layout, parameter);
  WriteMeterPorts(out, layout);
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
               "\n",
               kProjectUri, kLicense, kMachineInfo.author, version.major, version.minor, version.micro, kRatioUnit);
  WritePlugin(out, kMonoUri, "Klarvex Mono", kMonoLayout, version);
  WritePlugin(out, kStereoUri, "Klarvex Stereo", kStereoLayout, version);
}

}  // namespace
}  // namespace klarvex::lv2

int main(int argc, char** argv) {
  klarvex::lv2::Version version;
  if (argc != 3 || std::sscanf(argv[2], "%d.%d.%d", &version.major, &version.minor, &version.micro) != 3) {
    std::fprintf(stderr, "usage: %s OUTPUT MAJOR.MINOR.MICRO\n", argv[0]);
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  klarvex::lv2::WriteDescription(out, version);
  return std::fclose(out) == 0 ? 0 : 1;
}
