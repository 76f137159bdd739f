/*
 * Turns the command line's options into jobs, runs them and gives back the exit code. RenderFiles
 * settles the settings first, then chooses: analysis goes before an output folder, and without
 * either a single file is rendered. BaseJob fills in what the jobs have in common, and the callers
 * add inputs, outputs and reports. Much of the rest keeps standard output to one use, moving the
 * text to standard error when audio, a plot or JSON takes it.
 */
#include "render/render_files.h"

#include <sched.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "frontend/parameter_units.h"
#include "frontend/presets.h"
#include "render/batch.h"
#include "render/formats.h"
#include "render/json_report.h"
#include "render/output_plan.h"
#include "render/output_target.h"
#include "render/parameter_options.h"
#include "render/render_job.h"
#include "render/summary.h"

namespace klarvex::render {

int Fail(const Status& status, int code) {
  std::fprintf(stderr, "klarvex-render: %s\n", status.message().c_str());
  return code;
}

// Each layer overrides the one before: defaults, then the preset, then the single requests in the
// order given. A preset that is not empty must already be a known name. After an error the
// settings are left with the earlier requests applied.
Status Settings(const Options& options, const MachineInfo& info, frontend::Settings* settings) {
  *settings = DefaultSettings(info);
  if (!options.preset.empty()) *settings = frontend::PresetSettings(*frontend::FindPreset(options.preset));
  for (const ParameterRequest& request : options.parameters) {
    std::string warning;
    if (Status applied = ApplyRequest(info, request, settings, &warning); !applied.ok()) return applied;
    if (!warning.empty()) Warn(warning);
  }
  return {};
}

// The text moves aside for either the audio or the JSON, but those two cannot share standard
// output.
Status OpenReports(const Options& options, bool audioOnStandardOutput, Reports* reports) {
  const bool jsonOnStandardOutput = options.json == "-";
  if (jsonOnStandardOutput && audioOnStandardOutput)
    return Status::Error("--json -: standard output carries the audio; give the JSON a file");
  if (audioOnStandardOutput || jsonOnStandardOutput) reports->text = stderr;
  if (jsonOnStandardOutput) reports->json = stdout;
  return {};
}

Status FlushedText(std::FILE* text) {
  // The stream's error flag may come from an earlier write, and errno then says nothing about it.
  // Clearing errno first lets that case end as plain "write error" instead of some unrelated
  // reason.
  errno = 0;
  if (std::fflush(text) == 0 && !std::ferror(text)) return {};
  const int error = errno;
  // Said once, here: what is left in the buffer will not be sent at the end either.
  __fpurge(text);
  clearerr(text);
  return Status::Error(std::string("cannot write to ") + (text == stderr ? "standard error" : "standard output") +
                       ": " + (error ? std::strerror(error) : "write error"));
}

const OutputType* ForcedType(const Options& options) {
  return options.type.empty() ? nullptr : FindOutputType(options.type);
}

// Counts the cores this process may run on, so one held to 4 of 16 gets 4. The fallback may report
// 0 when it does not know, hence the minimum of 1.
int UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

Job BaseJob(const Options& options, const frontend::Settings& settings) {
  Job job;
  job.type = ForcedType(options);
  job.floatOutput = options.floatOutput;
  job.quality = options.quality;
  job.blockFrames = options.blockFrames;
  job.settings = settings;
  job.quiet = options.quiet;
  // The target's lowest raw step means no target, so job.target stays empty there. The ceiling is
  // read only along with a target.
  if (const int target = frontend::GetValue(settings, frontend::kLoudnessTarget);
      target != frontend::RawSteps(frontend::kLoudnessTarget).minimum)
    job.target = LoudnessTarget{frontend::UserFromRaw(frontend::kLoudnessTarget, target),
                                frontend::UserFromRaw(frontend::kTruePeakCeiling,
                                                      frontend::GetValue(settings, frontend::kTruePeakCeiling))};
  job.analyze = options.analyze;
  // The loudness is shown in the summary and the batch's lines, unless
  // quiet, and in the JSON; a loudness target needs it.
  job.loudness = !options.quiet || !options.json.empty() || job.target || job.analyze;
  job.threads = UsableCores();
  job.key = options.key;
  // --key names the file; the key control follows it.
  job.settings.controls[frontend::kKey - kParameterCount] = job.key.empty() ? 0 : 1;
  return job;
}

namespace {

// Whether any of the paths is the process's standard output, however spelt,
// so that the text goes to standard error instead.
bool AnyOnStandardOutput(const std::vector<std::string>& paths) {
  // An empty path is an output not asked for, and one that cannot be resolved does not count as
  // standard output.
  for (const std::string& path : paths) {
    OutputTarget target;
    if (!path.empty() && ResolveOutput(path, &target).ok() && IsStandardOutput(target)) return true;
  }
  return false;
}

// Prints the summary and makes sure it arrived.
Status PrintSummaryOf(const Options& options, const Job& job, const JobResult& result, std::FILE* to) {
  RenderFacts facts;
  facts.source = options.demo ? "demo signal (built in)" : job.input == "-" ? "- (standard input)" : job.input;
  facts.output = job.output == "-" ? "- (standard output)" : job.output;
  facts.outputFormat = result.outputFormat;
  facts.plot = options.plot;
  facts.blockFrames = static_cast<int>(options.blockFrames);
  facts.seconds = result.seconds;
  facts.clipped = result.clipped;
  facts.inputLoudness = result.inputLoudness;
  facts.outputLoudness = result.outputLoudness;
  facts.delivery = result.delivery;
  facts.outputGainDb = result.outputGainDb;
  PrintSummary(*result.levels, facts, to);
  // Through beforeCommit a failure here reaches Publish, which then returns without committing the
  // outputs.
  return FlushedText(to);
}

// The callbacks hold job, options and text by reference, so job has to stay in place until RunJob
// returns.
int RenderOne(const Options& options, const host::ModuleExports& module, const frontend::Settings& settings) {
  Job job = BaseJob(options, settings);
  job.demo = options.demo;
  // Without the demo signal there must be an input; at() throws if there is none.
  if (!options.demo) job.input = options.inputs.at(0);
  job.output = options.output;
  job.plot = options.plot;
  // cp's habit: a folder as the last argument. Ours is -o.
  if (struct stat about {}; stat(options.output.c_str(), &about) == 0 && S_ISDIR(about.st_mode))
    return Fail(Status::Error("cannot write output '" + options.output + "': it is a directory; to render into it, use -o " +
                              options.output),
                kRenderError);
  std::FILE* text = AnyOnStandardOutput({options.output, options.plot, options.json}) ? stderr : stdout;
  if (!options.json.empty())
    job.reports.push_back({"JSON report", options.json, [&](const JobResult& result) {
                             // Runs only when Publish asks for the report's text, by which time
                             // the result has its figures.
                             host::EmbeddedHost host(module, {});
                             return JsonObject(host, job.settings,
                                               {options.demo ? "demo" : job.input, job.output, &result, &job}) +
                                    "\n";
                           }});
  // True only when no summary, JSON, plot or loudness target will use the levels.
  job.levelsForWarningsOnly = options.quiet && options.json.empty() && options.plot.empty() && !job.target;
  if (!options.quiet) {
    job.settingsTo = text;
    job.beforeCommit = [&](const JobResult& result) { return PrintSummaryOf(options, job, result, text); };
  }
  const JobResult result = RunJob(module, job);
  // An output that would land on an input or on another output is marked as usage by PlanOutputs
  // and gets the usage code; other failures count as render errors.
  if (!result.status.ok()) return Fail(result.status, result.usage ? kUsageError : kRenderError);
  for (const std::string& warning : result.warnings) Warn(warning);
  return 0;
}

// The JSON, whole: to standard output, or as a complete new file.
Status WriteJsonText(const std::string& given, const std::string& text) {
  if (given == "-") {
    std::fputs(text.c_str(), stdout);
    return FlushedText(stdout);
  }
  OutputTarget target;
  if (Status resolved = ResolveOutput(given, &target); !resolved.ok()) return resolved;
  // A failed write returns before Commit, so a partial report is never committed.
  AtomicOutput file;
  if (Status created = file.Create(target); !created.ok()) return created;
  if (Status written = WriteText(file.fd(), text, given); !written.ok()) return written;
  return file.Commit();
}

// --analyze: each input measured, and what the machine makes of it; no audio written.
int Analyze(const Options& options, const host::ModuleExports& module, const frontend::Settings& settings) {
  std::FILE* text = options.json == "-" ? stderr : stdout;
  // The empty string stands for the demo signal, so one loop serves both cases.
  const std::vector<std::string> inputs = options.demo ? std::vector<std::string>{""} : options.inputs;
  host::EmbeddedHost host(module, {});
  std::string json;
  int failed = 0;
  for (const std::string& input : inputs) {
    Job job = BaseJob(options, settings);
    job.demo = input.empty();
    job.input = input;
    const JobResult result = RunJob(module, job);
    const std::string name = input.empty() ? "demo" : input;
    // Added before the status is looked at, so a failed input has its entry in the JSON too.
    json += std::string(json.empty() ? "" : ",\n ") + JsonObject(host, settings, {name, "", &result});
    if (!result.status.ok()) {
      // One bad input does not stop the others; it is reported at once and decides the exit code
      // at the end.
      ++failed;
      Fail(Status::Error(name + ": " + result.status.message()), kRenderError);
      continue;
    }
    if (options.quiet) continue;
    RenderFacts facts;
    facts.source = input.empty() ? "demo signal (built in)" : input == "-" ? "- (standard input)" : input;
    facts.output = "none (--analyze: the figures are the machine's output's)";
    facts.blockFrames = static_cast<int>(options.blockFrames);
    facts.seconds = result.seconds;
    facts.inputLoudness = result.inputLoudness;
    facts.outputLoudness = result.outputLoudness;
    facts.delivery = result.delivery;
    PrintSummary(*result.levels, facts, text);
  }
  if (!options.json.empty())
    if (Status written = WriteJsonText(options.json, inputs.size() == 1 ? json + "\n" : "[" + json + "]\n");
        !written.ok())
      return Fail(written, kRenderError);
  return failed ? kRenderError : 0;
}

}  // namespace

int RenderFiles(const Options& options, const host::ModuleExports& module) {
  frontend::Settings settings;
  if (Status set = Settings(options, *module.getInfo(), &settings); !set.ok()) return Fail(set, kUsageError);
  if (options.analyze) return Analyze(options, module, settings);
  return options.outputDir.empty() ? RenderOne(options, module, settings) : RenderBatch(options, module, settings);
}

}  // namespace klarvex::render
