// The fifth stage: the render's figures from its meters.
#include <algorithm>

#include "render/job_stages.h"

namespace klarvex::render {

namespace {

double LargestPeak(const std::vector<std::unique_ptr<TruePeakMeter>>& meters) {
  double peak = 0;
  for (const auto& meter : meters) peak = std::max(peak, meter->peak());
  return peak;
}

}  // namespace

Status Measure(JobState& state) {
  JobResult& result = state.result;
  if (state.sink) result.clipped = state.sink->clipped();
  if (state.inputLoudness) result.inputLoudness = state.inputLoudness->Result();
  if (state.outputLoudness) result.outputLoudness = state.outputLoudness->Result();
  if (!state.inputPeaks.empty()) {
    result.inputLoudness.truePeakDbtp = TruePeakDbtp(LargestPeak(state.inputPeaks));
    result.outputLoudness.truePeakDbtp = TruePeakDbtp(LargestPeak(state.outputPeaks));
  }
  return {};
}

}  // namespace klarvex::render
