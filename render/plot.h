// The picture of a render: input and output level over time, the gain
// reduction over time, and the static curve for the settings used with the
// threshold and the knee marked. PNG or SVG, drawn with cairo.
#pragma once

#include <string>

#include "render/level_meter.h"
#include "frontend/static_curve.h"
#include "render/status.h"

namespace klarvex::render {

struct PlotInput {
  std::string title;     // what was rendered
  std::string settings;  // the settings line under the title
  const LevelMeter* levels = nullptr;
  const frontend::StaticCurve* curve = nullptr;
  double thresholdDb = 0;
  double kneeWidthDb = 0;  // as the curve applies it, whole
  std::string kneeDisplay;     // as the machine displays it
  std::string followerNote;    // how the detector sees the sine
};

inline constexpr int kPlotWidth = 1200;
inline constexpr int kPlotHeight = 800;

// Writes to the open descriptor fd; svg chooses SVG over PNG. name is for messages.
Status WritePlot(int fd, const std::string& name, bool svg, const PlotInput& input);

}  // namespace klarvex::render
