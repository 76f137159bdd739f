#include "render/render_job.h"

#include "frontend/parameter_units.h"
#include "render/job_stages.h"

namespace klarvex::render {

namespace {

constexpr JobStage kStandardStages[] = {
    {"plan outputs", PlanOutputs}, {"open input", OpenInput}, {"choose format", ChooseFormat},
    {"render", Render},            {"measure", Measure},      {"publish", Publish},
};

}  // namespace

void Warn(const std::string& warning) { std::fprintf(stderr, "klarvex-render: warning: %s\n", warning.c_str()); }

std::span<const JobStage> StandardStages() { return kStandardStages; }

JobResult RunStagesOf(JobState& state, std::span<const JobStage> stages) {
  for (const JobStage& stage : stages)
    if (Status done = stage.run(state); !done.ok()) {
      state.result.status = std::move(done);
      break;
    }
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
