#include "render/render_files.h"

#include <sched.h>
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
#include "render/output_target.h"
#include "render/parameter_options.h"
#include "render/render_job.h"
#include "render/summary.h"

namespace klarvex::render {

int Fail(const Status& status, int code) {
  std::fprintf(stderr, "klarvex-render: %s\n", status.message().c_str());
  return code;
}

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

Status OpenReports(const Options& options, bool audioOnStandardOutput, Reports* reports) {
  const bool jsonOnStandardOutput = options.json == "-";
  if (jsonOnStandardOutput && audioOnStandardOutput)
    return Status::Error("--json -: standard output carries the audio; give the JSON a file");
  if (audioOnStandardOutput || jsonOnStandardOutput) reports->text = stderr;
  if (jsonOnStandardOutput) reports->json = stdout;
  return {};
}

Status WriteJson(const Options& options, const std::string& text) {
  if (options.json.empty()) return {};
  if (options.json == "-") {
    std::fputs(text.c_str(), stdout);
    return {};
  }
  OutputTarget target;
  if (Status resolved = ResolveOutput(options.json, &target); !resolved.ok()) return resolved;
  AtomicOutput file;
  if (Status created = file.Create(target); !created.ok()) return created;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = write(file.fd(), text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return Status::Error("cannot write '" + options.json + "': " + std::strerror(errno));
    done += static_cast<size_t>(written);
  }
  return file.Commit();
}

const OutputType* ForcedType(const Options& options) {
  return options.type.empty() ? nullptr : FindOutputType(options.type);
}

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
  return job;
}

namespace {

int RenderOne(const Options& options, const host::ModuleExports& module, const frontend::Settings& settings) {
  Job job = BaseJob(options, settings);
  job.input = options.demo ? "" : options.inputs.at(0);
  job.output = options.output;
  job.plot = options.plot;
  OutputTarget target, plotTarget;
  if (Status resolved = ResolveOutput(options.output, &target); !resolved.ok()) {
    // cp's habit: a folder as the last argument. Ours is -o.
    struct stat about {};
    if (stat(options.output.c_str(), &about) == 0 && S_ISDIR(about.st_mode))
      resolved = Status::Error(resolved.message() + "; to render into it, use -o " + options.output);
    return Fail(resolved, kRenderError);
  }
  bool onStandardOutput = IsStandardOutput(target);
  if (!options.plot.empty() && ResolveOutput(options.plot, &plotTarget).ok())
    onStandardOutput = onStandardOutput || IsStandardOutput(plotTarget);
  Reports reports;
  if (Status opened = OpenReports(options, onStandardOutput, &reports); !opened.ok()) return Fail(opened, kUsageError);
  if (!options.quiet) job.settingsTo = reports.text;

  const JobResult result = RunJob(module, job);
  if (!result.status.ok()) return Fail(result.status, result.usage ? kUsageError : kRenderError);
  for (const std::string& warning : result.warnings) Warn(warning);
  if (!options.quiet) {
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
    PrintSummary(*result.levels, facts, reports.text);
  }
  if (!options.json.empty()) {
    host::EmbeddedHost host(module, {});
    const std::string text =
        JsonObject(host, settings, {options.demo ? "demo" : job.input, job.output, &result}) + "\n";
    if (Status written = WriteJson(options, text); !written.ok()) return Fail(written, kRenderError);
  }
  return 0;
}

// --analyze: each input measured, and what the machine makes of it; no audio written.
int Analyze(const Options& options, const host::ModuleExports& module, const frontend::Settings& settings) {
  Reports reports;
  if (Status opened = OpenReports(options, false, &reports); !opened.ok()) return Fail(opened, kUsageError);
  const std::vector<std::string> inputs = options.demo ? std::vector<std::string>{""} : options.inputs;
  host::EmbeddedHost host(module, {});
  std::string json;
  int failed = 0;
  for (const std::string& input : inputs) {
    Job job = BaseJob(options, settings);
    job.input = input;
    const JobResult result = RunJob(module, job);
    const std::string name = input.empty() ? "demo" : input;
    json += std::string(json.empty() ? "" : ",\n ") + JsonObject(host, settings, {name, "", &result});
    if (!result.status.ok()) {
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
    PrintSummary(*result.levels, facts, reports.text);
  }
  if (!options.json.empty())
    if (Status written = WriteJson(options, inputs.size() == 1 ? json + "\n" : "[" + json + "]\n"); !written.ok())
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
