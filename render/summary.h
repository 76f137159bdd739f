// What klarvex-render prints on standard output: the parameter table, the
// settings in use before a render, and the summary after it.
#pragma once

#include <cstdio>
#include <string>

#include "boundary/parameter_block.h"
#include "frontend/parameter_fields.h"
#include "host/embedded_host.h"
#include "render/level_meter.h"
#include "render/delivery.h"
#include "render/loudness.h"

namespace klarvex::render {

// The machine's text for a value, or a note that it has none.
std::string DisplayText(host::EmbeddedHost& host, int index, int value);

// --list: index, name, description, range, default and its text.
void PrintParameterList(host::EmbeddedHost& host, std::FILE* to);

// Every parameter's label, raw value and display text, with the applied
// value where the display does not show it; then each control around the
// machine with its value.
void PrintSettings(host::EmbeddedHost& host, const frontend::Settings& settings, std::FILE* to);

// One line of the settings for the plot's title, in the options' units; the
// controls around the machine where they are not neutral.
std::string SettingsLine(const frontend::Settings& settings);

struct RenderFacts {
  std::string source;  // the input path or "demo signal"
  std::string output;
  std::string outputFormat;
  std::string plot;
  int blockFrames = 0;
  double seconds = 0;  // wall-clock time of the render
  std::int64_t clipped = 0;
  Loudness inputLoudness, outputLoudness;
  std::optional<Delivery> delivery;  // at a loudness target
  double outputGainDb = 0;           // after the machine, on the levels' output
};

void PrintSummary(const LevelMeter& levels, const RenderFacts& facts, std::FILE* to);

// A batch's line for one rendered file: "in.wav -> out/in.wav: -23.0 ->
// -19.4 LUFS, range 9.1 -> 6.0 LU, true peak -1.2 -> -0.4 dBTP, reduction
// up to 7.5 dB".
std::string BatchLine(const std::string& input, const std::string& output, const LevelMeter& levels,
                      const Loudness& inputLoudness, const Loudness& outputLoudness);

// "gain +3.20 dB to -16.0 LUFS, under the true-peak ceiling of -1.0 dBTP".
std::string DeliveryText(const Delivery& delivery);

// "-23.0 LUFS" and the like, "-inf" for silence.
std::string LoudnessText(double value, const char* unit);

}  // namespace klarvex::render
