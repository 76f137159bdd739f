#include "render/json_report.h"

#include <cmath>
#include <cstdio>

#include "frontend/parameter_docs.h"
#include "frontend/parameter_fields.h"
#include "frontend/parameter_table.h"
#include "frontend/parameter_units.h"
#include "render/summary.h"

namespace klarvex::render {

namespace {

// The length of the well-formed UTF-8 sequence at text[at], 0 when there is none.
size_t Utf8Length(const std::string& text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  size_t length;
  unsigned lowestSecond = 0x80, highestSecond = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) length = 2;
  else if (lead >= 0xe0 && lead <= 0xef) length = 3;
  else if (lead >= 0xf0 && lead <= 0xf4) length = 4;
  else return 0;
  if (lead == 0xe0) lowestSecond = 0xa0;  // no overlong forms
  if (lead == 0xed) highestSecond = 0x9f;  // no surrogates
  if (lead == 0xf0) lowestSecond = 0x90;
  if (lead == 0xf4) highestSecond = 0x8f;  // nothing above U+10FFFF
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < lowestSecond || byte(at + 1) > highestSecond) return 0;
  for (size_t i = 2; i < length; ++i)
    if ((byte(at + i) & 0xc0) != 0x80) return 0;
  return length;
}

// A JSON string. A file name need not be UTF-8: each byte that is not part
// of a well-formed sequence is given as the character of its Latin-1
// reading, so that the JSON stays valid and the name recognisable.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (size_t at = 0; at < text.size();) {
    const char c = text[at];
    const auto byte = static_cast<unsigned char>(c);
    const size_t length = Utf8Length(text, at);
    if (length == 0 || byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
      ++at;
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
      ++at;
    } else {
      out.append(text, at, length);
      at += length;
    }
  }
  return out + "\"";
}

// A number with its decimals, or null where it is not finite.
std::string Number(double value) {
  if (!std::isfinite(value)) return "null";
  char text[40];
  std::snprintf(text, sizeof text, "%.4f", value);
  return text;
}

std::string Levels(const Loudness& loudness, double peak, double rms) {
  return "{\"integrated_lufs\": " + Number(loudness.integratedLufs) +
         ", \"loudness_range_lu\": " + Number(loudness.rangeLu) +
         ", \"true_peak_dbtp\": " + Number(loudness.truePeakDbtp) + ", \"peak_dbfs\": " + Number(ToDb(peak)) +
         ", \"rms_dbfs\": " + Number(ToDb(rms)) + "}";
}

// The gain at a loudness target and what it reached.
std::string DeliveryObject(const Delivery& delivery) {
  return "{\"target_lufs\": " + Number(delivery.target.lufs) +
         ", \"true_peak_ceiling_dbtp\": " + Number(delivery.target.ceilingDbtp) +
         ", \"gain_db\": " + Number(delivery.gainDb) +
         ", \"reached\": " + (delivery.heldByCeiling || delivery.silent ? "false" : "true") +
         ", \"short_lu\": " + Number(delivery.shortLu) +
         ", \"held_by_true_peak\": " + (delivery.heldByCeiling ? "true" : "false") +
         ", \"album\": " + (delivery.album ? "true" : "false") + "}";
}

// Each entry of the table: the machine's parameters by their names, with
// the machine's text; the controls around it by their symbols, with the
// value's text. Each with its value in the options' units.
std::string Settings(host::EmbeddedHost& host, const frontend::Settings& settings) {
  const MachineInfo& info = host.info();
  std::string out = "{";
  for (const frontend::Parameter& parameter : frontend::Parameters()) {
    const bool machine = frontend::IsMachineParameter(parameter.index);
    if (machine && static_cast<int>(parameter.index) >= info.parameterCount) continue;
    const int raw = frontend::GetValue(settings, parameter.index);
    const std::string name = machine ? info.parameters[parameter.index]->name : parameter.symbol;
    const std::string text = machine ? DisplayText(host, static_cast<int>(parameter.index), raw)
                                     : frontend::ValueText(parameter.index, raw);
    out += std::string(out.size() > 1 ? ", " : "") + Quoted(name) + ": {\"raw\": " + std::to_string(raw) +
           ", \"text\": " + Quoted(text) + ", \"value\": " + Number(frontend::UserFromRaw(parameter.index, raw)) +
           ", \"unit\": " + Quoted(parameter.unit) + "}";
  }
  return out + "}";
}

}  // namespace

std::string JsonObject(host::EmbeddedHost& host, const frontend::Settings& settings, const JsonFacts& facts) {
  const JobResult& result = *facts.result;
  std::string out = "{\"input_file\": " + Quoted(facts.input) + ", \"output_file\": " + Quoted(facts.output);
  if (!result.status.ok() || !result.levels) {
    const std::string error = result.status.ok() ? std::string("not rendered") : result.status.message();
    return out + ", \"ok\": false, \"error\": " + Quoted(error) + "}";
  }
  const LevelMeter& levels = *result.levels;
  out += ", \"ok\": true, \"output_format\": " + Quoted(result.outputFormat);
  out += ", \"duration_s\": " + Number(static_cast<double>(levels.frames()) / levels.sampleRate());
  out += ", \"frames\": " + std::to_string(levels.frames());
  out += ", \"sample_rate\": " + std::to_string(levels.sampleRate());
  out += ", \"channels\": " + std::to_string(levels.channels());
  out += ", \"input\": " + Levels(result.inputLoudness, levels.inputPeak(), levels.inputRms());
  // The levels are the machine's output's; the output has the delivery's gain on them.
  const double gain = std::pow(10.0, result.outputGainDb / 20);
  out += ", \"output\": " + Levels(result.outputLoudness, levels.outputPeak() * gain, levels.outputRms() * gain);
  if (result.delivery) out += ", \"loudness_target\": " + DeliveryObject(*result.delivery);
  out += ", \"gain_reduction\": {\"max_db\": " + Number(levels.largestReductionDb()) +
         ", \"mean_db\": " + Number(levels.averageReductionDb()) +
         ", \"reference_gain_db\": " + Number(levels.referenceGainDb()) + "}";
  out += ", \"clipped_samples\": " + std::to_string(result.clipped);
  out += ", \"warnings\": [";
  for (size_t i = 0; i < result.warnings.size(); ++i) out += (i ? ", " : "") + Quoted(result.warnings[i]);
  out += "]";
  out += ", \"settings\": " + Settings(host, settings);
  if (facts.job && !facts.job->key.empty()) out += ", \"key_file\": " + Quoted(facts.job->key);
  return out + "}";
}

}  // namespace klarvex::render
