/*
 * Turns the results of a render, and the parameters behind it, into text for people. Small
 * formatters turn one level, loudness, delivery or parameter value into a string; the Print
 * functions lay those strings out in columns on the given stream, while BatchLine and SettingsLine
 * return a single line. Parameter texts come from two sources: the host's description for the
 * machine's own parameters, and the frontend's tables for user units and the controls around the
 * machine. Nothing is kept between calls, and no stream is opened or closed here.
 */
#include "render/summary.h"

#include <cmath>

#include "frontend/parameter_docs.h"
#include "frontend/parameter_fields.h"
#include "frontend/parameter_table.h"
#include "frontend/parameter_units.h"

namespace klarvex::render {

namespace {

// Takes a linear level, not decibels: callers apply any gain by multiplying before the call.
std::string Db(double level) {
  // Written as a negated test so that NaN lands here along with zero and negative levels, and ToDb
  // sees only positive ones.
  if (!(level > 0)) return "-inf dBFS";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f dBFS", ToDb(level));
  return text;
}

}  // namespace

std::string LoudnessText(double value, const char* unit) {
  char text[48];
  // NaN stands for a measurement that was not made and is kept apart from infinity, which prints
  // as silence. It must be tested first, since the last branch takes everything that is not
  // finite.
  if (std::isnan(value)) return "not measured";
  if (std::isfinite(value)) std::snprintf(text, sizeof text, "%.1f %s", value, unit);
  else std::snprintf(text, sizeof text, "-inf %s", unit);
  return text;
}

// Both loudness measurements are passed input first; each pair in the line reads input -> output.
std::string BatchLine(const std::string& input, const std::string& output, const LevelMeter& levels,
                      const Loudness& in, const Loudness& out) {
  char reduction[32];
  std::snprintf(reduction, sizeof reduction, "%.1f dB", levels.largestReductionDb());
  return input + " -> " + output + ": " + LoudnessText(in.integratedLufs, "LUFS").c_str() + " -> " +
         LoudnessText(out.integratedLufs, "LUFS") + ", range " + LoudnessText(in.rangeLu, "LU") + " -> " +
         LoudnessText(out.rangeLu, "LU") + ", true peak " + LoudnessText(in.truePeakDbtp, "dBTP") + " -> " +
         LoudnessText(out.truePeakDbtp, "dBTP") + ", reduction up to " + reduction;
}

// The index must not be negative, as the cast to unsigned would turn it into a huge one. A null
// description is replaced here because building a std::string from null is undefined; otherwise
// the text is copied into the result.
std::string DisplayText(host::EmbeddedHost& host, int index, int value) {
  const char* text = host.Describe(static_cast<std::uint32_t>(index), value);
  return text ? text : "(no text)";
}

// Prints two tables: the machine's own raw ranges, by its index, then the same controls as
// command-line options in user units, taken from the frontend's list.
void PrintParameterList(host::EmbeddedHost& host, std::FILE* to) {
  const MachineInfo& info = host.info();
  std::fprintf(to, "%s (%s): %d parameters\n", info.name, info.shortName, info.parameterCount);
  std::fprintf(to, "%-5s %-9s %-24s %-10s %-7s %s\n", "index", "name", "description", "range", "default",
               "default text");
  for (int i = 0; i < info.parameterCount; ++i) {
    const ParameterInfo& p = *info.parameters[i];
    const std::string range = std::to_string(p.minimum) + "-" + std::to_string(p.maximum);
    std::fprintf(to, "%-5d %-9s %-24s %-10s %-7d %s\n", i, p.name, p.description, range.c_str(), p.defaultValue,
                 DisplayText(host, i, p.defaultValue).c_str());
  }
  std::fprintf(to, "\nIn user units, as the options take them:\n");
  for (const frontend::Parameter& parameter : frontend::Parameters()) {
    if (!parameter.option) continue;  // an option of the renderer's own does the job (--key FILE)
    const std::string option = std::string("--") + parameter.option;
    std::fprintf(to, "  %-12s %-17s %s; default %s\n", option.c_str(), parameter.label,
                 frontend::RangeText(parameter.index).c_str(), frontend::DefaultText(parameter.index).c_str());
  }
}

void PrintSettings(host::EmbeddedHost& host, const frontend::Settings& settings, std::FILE* to) {
  const MachineInfo& info = host.info();
  std::fprintf(to, "Settings:\n");
  for (const frontend::Parameter& parameter : frontend::Parameters()) {
    const bool machine = frontend::IsMachineParameter(parameter.index);
    // The frontend's list may name more machine parameters than this machine has. With a
    // parameterCount of 10, machine indices 0 to 9 are shown and 10 upwards skipped, so the host
    // is not asked about them. Controls around the machine are exempt, as their indices do not
    // count against it.
    if (machine && static_cast<int>(parameter.index) >= info.parameterCount) continue;
    const int value = frontend::GetValue(settings, parameter.index);
    std::string line = machine ? DisplayText(host, static_cast<int>(parameter.index), value)
                               : frontend::ValueText(parameter.index, value);
    if (machine && !parameter.displayShowsValue) line += "   (applied: " + frontend::ValueText(parameter.index, value) + ")";
    std::fprintf(to, "  %-17s %5d  %s\n", parameter.label, value, line.c_str());
  }
}

std::string SettingsLine(const frontend::Settings& settings) {
  std::string line;
  for (const frontend::Parameter& parameter : frontend::Parameters()) {
    const int value = frontend::GetValue(settings, parameter.index);
    // Machine parameters are listed even at their defaults; a control around the machine is
    // dropped when its raw value equals its neutral step.
    if (!frontend::IsMachineParameter(parameter.index) && value == frontend::RawSteps(parameter.index).neutral) continue;
    // The separator goes in front of every entry but the first, so the line neither starts nor
    // ends with one.
    line += (line.empty() ? "" : "  \u00b7  ") + frontend::LowerCase(parameter.label) + " " +
            frontend::ValueText(parameter.index, value);
  }
  return line;
}

std::string DeliveryText(const Delivery& delivery) {
  char text[200];
  const char* album = delivery.album ? ", the batch's" : "";
  if (delivery.silent)
    std::snprintf(text, sizeof text, "silent: no gain brings it to %.1f LUFS", delivery.target.lufs);
  else if (delivery.heldByCeiling)
    std::snprintf(text, sizeof text, "gain %+.2f dB%s, held by the true-peak ceiling of %.1f dBTP: %.1f LU short of %.1f LUFS",
                  delivery.gainDb, album, delivery.target.ceilingDbtp, delivery.shortLu, delivery.target.lufs);
  else
    std::snprintf(text, sizeof text, "gain %+.2f dB%s to %.1f LUFS, under the true-peak ceiling of %.1f dBTP",
                  delivery.gainDb, album, delivery.target.lufs, delivery.target.ceilingDbtp);
  return text;
}

void PrintSummary(const LevelMeter& levels, const RenderFacts& facts, std::FILE* to) {
  // The cast keeps the division from dropping the fraction: 66150 frames at 44100 Hz are 1.5 s,
  // not 1.
  const double duration = static_cast<double>(levels.frames()) / levels.sampleRate();
  std::fprintf(to, "Summary:\n");
  std::fprintf(to, "  input         %s\n", facts.source.c_str());
  if (facts.outputFormat.empty())  // nothing written
    std::fprintf(to, "  output        %s\n", facts.output.c_str());
  else
    std::fprintf(to, "  output        %s (%s)\n", facts.output.c_str(), facts.outputFormat.c_str());
  if (!facts.plot.empty()) std::fprintf(to, "  plot          %s\n", facts.plot.c_str());
  std::fprintf(to, "  duration      %.2f s (%lld frames, %d Hz, %s, blocks of %d)\n", duration,
               static_cast<long long>(levels.frames()), levels.sampleRate(),
               levels.channels() == 2 ? "stereo" : "mono", facts.blockFrames);
  std::fprintf(to, "  input level   peak %s, RMS %s\n", Db(levels.inputPeak()).c_str(), Db(levels.inputRms()).c_str());
  // The meter's output levels do not include the gain applied after the machine, so it is added
  // here as a linear factor: -20 dB gives 0.1, and 0 dB gives 1 and changes nothing. The loudness
  // figures below are printed as they were handed in.
  const double gain = std::pow(10.0, facts.outputGainDb / 20);
  std::fprintf(to, "  output level  peak %s, RMS %s\n", Db(levels.outputPeak() * gain).c_str(),
               Db(levels.outputRms() * gain).c_str());
  std::fprintf(to, "  loudness      input %s, output %s\n", LoudnessText(facts.inputLoudness.integratedLufs, "LUFS").c_str(),
               LoudnessText(facts.outputLoudness.integratedLufs, "LUFS").c_str());
  std::fprintf(to, "  range         input %s, output %s\n", LoudnessText(facts.inputLoudness.rangeLu, "LU").c_str(),
               LoudnessText(facts.outputLoudness.rangeLu, "LU").c_str());
  std::fprintf(to, "  true peak     input %s, output %s\n", LoudnessText(facts.inputLoudness.truePeakDbtp, "dBTP").c_str(),
               LoudnessText(facts.outputLoudness.truePeakDbtp, "dBTP").c_str());
  if (facts.delivery) std::fprintf(to, "  delivery      %s\n", DeliveryText(*facts.delivery).c_str());
  // The parenthesis stays open for the optional makeup gain clause; the print after it closes the
  // line.
  std::fprintf(to, "  gain reduction largest %.1f dB, average %.1f dB (10 ms windows above -80 dBFS", 
               levels.largestReductionDb(), levels.averageReductionDb());
  if (levels.referenceGainDb() != 0) std::fprintf(to, ", counted from the %g dB makeup gain", levels.referenceGainDb());
  std::fprintf(to, ")\n");
  if (facts.clipped)
    std::fprintf(to, "  clipped       %lld samples beyond full scale in the output format\n",
                 static_cast<long long>(facts.clipped));
  // Without a measured time the line is left out, which also avoids dividing by zero. A 60 s
  // stream rendered in 0.5 s reads 120x.
  if (facts.seconds > 0)
    std::fprintf(to, "  speed         %.0fx real time (%.3f s)\n", duration / facts.seconds, facts.seconds);
}

}  // namespace klarvex::render
