/*
 * Runs a job as a fixed table of stages that work in turn on one shared JobState, stopping at the
 * first that fails. The table can also be had as two adjoining parts, split after Measure.
 */
#include "render/render_job.h"

#include "frontend/parameter_units.h"
#include "render/job_stages.h"

namespace klarvex::render {

namespace {

constexpr JobStage kStandardStages[] = {
    {"plan outputs", PlanOutputs}, {"open input", OpenInput}, {"choose format", ChooseFormat},
    {"render", Render},            {"measure", Measure},      {"deliver", Deliver},
    {"publish", Publish},
};
// Of the seven entries, first(5) ends with Measure and subspan(5) leaves Deliver and Publish; a
// stage added before the split must raise this count.
constexpr size_t kMeasuring = 5;  // the stages up to and including Measure

}  // namespace

void Warn(const std::string& warning) { std::fprintf(stderr, "klarvex-render: warning: %s\n", warning.c_str()); }

std::span<const JobStage> StandardStages() { return kStandardStages; }
std::span<const JobStage> MeasuringStages() { return StandardStages().first(kMeasuring); }
std::span<const JobStage> DeliveringStages() { return StandardStages().subspan(kMeasuring); }

JobResult RunStagesOf(JobState& state, std::span<const JobStage> stages) {
  for (const JobStage& stage : stages)
    if (Status done = stage.run(state); !done.ok()) {
      // What earlier stages put into the result stays beside the failure.
      state.result.status = std::move(done);
      break;
    }
  // Moved, not copied: afterwards only the returned result holds the figures, not state.result.
  return std::move(state.result);
}

double ReferenceGainDb(const ParameterBlock& settings) {
  return settings.bypass == 1 ? frontend::UserFromRaw(kGain, settings.gain) : 0;
}

std::int64_t FramesOf(const std::string& path) {
  std::unique_ptr<SoundFileSource> source;
  if (!SoundFileSource::Open(path, 1, &source).ok()) return -1;
  return source->format().frames;
}

JobResult RunJob(const host::ModuleExports& module, const Job& job) {
  JobState state(module, job);
  return RunStagesOf(state, StandardStages());
}

}  // namespace klarvex::render
