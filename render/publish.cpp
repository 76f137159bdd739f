// The last stage: the reports drawn from the render's figures, then every
// planned output committed, the audio last.
#include "frontend/parameter_units.h"
#include "frontend/static_curve.h"
#include "render/job_stages.h"
#include "render/plot.h"
#include "render/summary.h"

namespace klarvex::render {

namespace {

// DrawCurve splits the note at its newline. The figure is the mean of a rectified sine, 2/pi of
// its peak: 20 log10(0.637) is about -3.9 dB.
std::string FollowerNote(const ParameterBlock& settings) {
  if (settings.follower == 0)
    return "Peak follower: it averages the rectified sine,\n3.9 dB below the sine's peak level";
  return "Hilbert follower: it sees the sine's peak level";
}

// The curve is measured here, at the render's sample rate, not taken from the rendered audio.
// input points at the local curve and the meter, which both last until WritePlot returns.
Status DrawPlot(const Job& job, const host::ModuleExports& module, host::EmbeddedHost& host,
                const LevelMeter& meter, int fd) {
  frontend::StaticCurve curve;
  if (frontend::MeasureStaticCurve(module, meter.sampleRate(), job.settings.machine, &curve) != frontend::CurveResult::kMeasured)
    return Status::Error("the module could not create a machine for the static curve");
  PlotInput input;
  input.title = "Klarvex: " + (job.demo ? std::string("demo signal") : NameOf(job.input));
  input.settings = SettingsLine(job.settings);
  input.levels = &meter;
  input.curve = &curve;
  input.thresholdDb = frontend::UserFromRaw(kTreshold, job.settings.machine.treshold);
  input.kneeWidthDb = frontend::KneeWidthDb(job.settings.machine.knee);
  input.kneeDisplay = DisplayText(host, kKnee, job.settings.machine.knee);
  input.followerNote = FollowerNote(job.settings.machine);
  // Any extension but svg gives a PNG.
  return WritePlot(fd, job.plot, ExtensionOf(job.plot) == "svg", input);
}


}  // namespace

// Every report is written to its planned file before Commit, and a failure on the way returns
// without committing. state.reports[i] belongs to job.reports[i] because PlanOutputs fills it in
// the same order. beforeCommit comes last and can still stop the commit.
Status Publish(JobState& state) {
  const Job& job = state.job;
  if (state.plot >= 0)
    if (Status drawn = DrawPlot(job, state.module, *state.host, *state.result.levels, state.plan.file(state.plot).fd());
        !drawn.ok())
      return drawn;
  for (size_t i = 0; i < job.reports.size(); ++i)
    if (Status written = WriteText(state.plan.file(state.reports[i]).fd(), job.reports[i].text(state.result),
                                   job.reports[i].path);
        !written.ok())
      return written;
  if (job.beforeCommit)
    if (Status ready = job.beforeCommit(state.result); !ready.ok()) return ready;
  return state.plan.Commit();
}

}  // namespace klarvex::render
