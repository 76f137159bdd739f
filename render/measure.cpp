// The fifth stage: the render's figures from its meters.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "frontend/parameter_docs.h"
#include "frontend/parameter_fields.h"
#include "frontend/parameter_units.h"
#include "render/job_stages.h"

namespace klarvex::render {

namespace {

double LargestPeak(const std::vector<std::unique_ptr<TruePeakMeter>>& meters) {
  double peak = 0;
  for (const auto& meter : meters) peak = std::max(peak, meter->peak());
  return peak;
}

std::string SignedDb(double level, const char* unit) {
  char text[32];
  std::snprintf(text, sizeof text, "%+.1f %s", ToDb(level), unit);
  return text;
}

// Samples beyond the integer range of the file: the file holds them at full
// scale, a distortion the user must hear of.
std::string ClippingWarning(const JobState& state) {
  const std::int64_t clipped = state.sink->clipped();
  if (clipped == 0) return "";
  return std::to_string(clipped) + " samples clipped (peak " +
         SignedDb(state.result.levels->machineOutputPeak(), "dBFS") + " before the " +
         std::to_string(state.sink->bits()) + "-bit conversion); lower --makeup or write --float";
}

// A render that compressed and reduced nothing: say why, and what would.
// Where a control around the machine is in use (a mix with the dry signal, a
// key), the reduction measured is not the machine's alone: no guess then.
std::string NoReductionWarning(const JobState& state) {
  const ParameterBlock& settings = state.job.settings.machine;
  const LevelMeter& levels = *state.result.levels;
  if (!MayWarnOfNoReduction(state.job.settings) || levels.largestReductionDb() >= kLeastReductionDb ||
      levels.frames() == 0)
    return "";
  const double thresholdDb = frontend::UserFromRaw(kTreshold, settings.treshold);
  const double peakDb = ToDb(levels.inputPeak());
  const std::string threshold = frontend::ShortValue(kTreshold, thresholdDb);
  if (!(peakDb > -INFINITY)) return "no gain reduction: the input is silent";
  char peak[32];
  std::snprintf(peak, sizeof peak, "%.1f dBFS", peakDb);
  if (thresholdDb >= peakDb) {
    // A threshold well into the material, on the option's steps.
    char suggested[16];
    std::snprintf(suggested, sizeof suggested, "%g", std::max(-64.0, std::min(-24.0, std::floor(peakDb) - 12)));
    return "no gain reduction: the threshold (" + threshold + ") is above the material's peak (" + peak +
           "); try --threshold " + suggested + " or --preset spoken-word";
  }
  return "no gain reduction: at threshold " + threshold + " and ratio " +
         frontend::ShortValue(kRatio, frontend::UserFromRaw(kRatio, settings.ratio)) +
         " the material (peak " + peak + ") was not compressed; try a lower --threshold or a higher --ratio";
}

}  // namespace

bool MayWarnOfNoReduction(const frontend::Settings& settings) {
  return settings.machine.bypass == kBypassOff && frontend::ControlsNeutral(settings);
}

Status Measure(JobState& state) {
  JobResult& result = state.result;
  if (state.sink) {  // none when analysing
    result.clipped = state.sink->clipped();
    for (const std::string& warning : {ClippingWarning(state), NoReductionWarning(state)})
      if (!warning.empty()) result.warnings.push_back(warning);
  }
  if (state.inputLoudness) result.inputLoudness = state.inputLoudness->Result();
  if (state.outputLoudness) result.outputLoudness = state.outputLoudness->Result();
  if (!state.inputPeaks.empty()) {
    result.inputLoudness.truePeakDbtp = TruePeakDbtp(LargestPeak(state.inputPeaks));
    result.outputLoudness.truePeakDbtp = TruePeakDbtp(LargestPeak(state.outputPeaks));
  }
  return {};
}

}  // namespace klarvex::render
