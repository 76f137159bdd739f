// The first stage: every file the job will write, planned before the input
// is opened.
#include "render/job_stages.h"

namespace klarvex::render {

Status PlanOutputs(JobState& state) {
  const Job& job = state.job;
  if (job.analyze) return {};  // nothing is written
  if (Status planned = state.plan.Add(OutputPlan::Role::kAudio, job.output, &state.audio); !planned.ok())
    return planned;
  // At a loudness target the render goes to a scratch file first, the gain
  // known only at its end.
  if (job.target)
    if (Status planned = state.plan.AddScratch(state.audio, &state.scratch); !planned.ok()) return planned;
  if (!job.plot.empty())
    if (Status planned = state.plan.Add(OutputPlan::Role::kReport, job.plot, &state.plot); !planned.ok())
      return planned;
  if (Status apart = state.plan.CheckApart(job.input == "-" ? "" : job.input); !apart.ok()) {
    state.result.usage = true;
    return apart;
  }
  return {};
}

}  // namespace klarvex::render
