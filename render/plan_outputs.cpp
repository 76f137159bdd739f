// The first stage: every file the job will write, planned before the input
// is opened.
#include "render/job_stages.h"

namespace klarvex::render {

Status PlanOutputs(JobState& state) {
  const Job& job = state.job;
  if (job.analyze) return {};  // nothing is written
  if (Status planned = state.plan.Add(OutputPlan::Role::kAudio, "output", job.output, &state.audio); !planned.ok())
    return planned;
  // At a loudness target the render goes to a scratch file first, the gain
  // known only at its end.
  if (job.target)
    if (Status planned = state.plan.AddScratch(state.audio, &state.scratch); !planned.ok()) return planned;
  if (!job.plot.empty())
    if (Status planned = state.plan.Add(OutputPlan::Role::kReport, "plot", job.plot, &state.plot); !planned.ok())
      return planned;
  for (const JobReport& report : job.reports) {
    int index = -1;
    if (Status planned = state.plan.Add(OutputPlan::Role::kReport, report.what, report.path, &index); !planned.ok())
      return planned;
    state.reports.push_back(index);
  }
  // The key is an input too: no output may land on it.
  std::vector<std::string> inputs = {job.demo ? std::string() : job.input};
  if (!job.key.empty()) inputs.push_back(job.key);
  if (Status apart = state.plan.CheckApart(inputs, true); !apart.ok()) {
    state.result.usage = true;
    return apart;
  }
  return {};
}

}  // namespace klarvex::render
