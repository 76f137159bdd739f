// What klarvex-render prints on standard output: the parameter table, the
// settings in use before a render, and the summary after it.
#pragma once

#include <cstdio>
#include <string>

#include "boundary/parameter_block.h"
#include "host/embedded_host.h"
#include "render/level_meter.h"

namespace klarvex::render {

// The machine's text for a value, or a note that it has none.
std::string DisplayText(host::EmbeddedHost& host, int index, int value);

// --list: index, name, description, range, default and its text.
void PrintParameterList(host::EmbeddedHost& host, std::FILE* to);

// Every parameter's raw value and display text, with the applied time
// constant where it differs from the display.
void PrintSettings(host::EmbeddedHost& host, const ParameterBlock& settings, std::FILE* to);

// One line of the settings for the plot's title.
std::string SettingsLine(host::EmbeddedHost& host, const ParameterBlock& settings);

struct RenderFacts {
  std::string source;  // the input path or "demo signal"
  std::string output;
  std::string outputFormat;
  std::string plot;
  int blockFrames = 0;
  double seconds = 0;  // wall-clock time of the render
  std::int64_t clipped = 0;
};

void PrintSummary(const LevelMeter& levels, const RenderFacts& facts, std::FILE* to);

}  // namespace klarvex::render
