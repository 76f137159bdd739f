// klarvex-render: compresses audio files through Klarvex machines driven,
// like any host would drive them, through the exported functions, Attach,
// one ParameterBlock tick and Process through the host's mixer.
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frontend/parameter_docs.h"
#include "frontend/parameter_fields.h"
#include "frontend/parameter_table.h"
#include "frontend/parameter_units.h"
#include "frontend/presets.h"
#include "host/embedded_host.h"
#include "klarvex_version.h"
#include "render/atomic_output.h"
#include "render/batch.h"
#include "render/formats.h"
#include "render/json_report.h"
#include "render/options.h"
#include "render/output_target.h"
#include "render/parameter_options.h"
#include "render/render_job.h"
#include "render/stages.h"
#include "render/summary.h"

namespace klarvex::render {
namespace {

constexpr int kUsageError = 2;
constexpr int kRenderError = 1;

int Fail(const Status& status, int code) {
  std::fprintf(stderr, "klarvex-render: %s\n", status.message().c_str());
  return code;
}

void Warn(const std::string& warning) { std::fprintf(stderr, "klarvex-render: warning: %s\n", warning.c_str()); }

// The module whose machine is driven: the linked-in one, or a module file.
struct Module {
  std::unique_ptr<host::ModuleFile> file;
  host::ModuleExports exports;
};

Status LoadModule(const Options& options, Module* module) {
  if (options.module.empty()) {
    module->exports = host::LinkedModule();
  } else {
    module->file = std::make_unique<host::ModuleFile>(options.module);
    if (!module->file->loaded())
      return Status::Error("cannot load module '" + options.module + "': " + module->file->error());
    module->exports = module->file->exports();
  }
  const MachineInfo* info = module->exports.getInfo();
  if (!info || info->parameterCount != kParameterCount)
    return Status::Error("the module does not describe the " + std::to_string(kParameterCount) +
                         " parameters of a Klarvex machine");
  return {};
}

int List(const host::ModuleExports& module) {
  host::EmbeddedHost host(module, {});
  if (!host.machine()) return Fail(Status::Error("the module could not create a machine"), kRenderError);
  PrintParameterList(host, stdout);
  return 0;
}

int ListPresets(const host::ModuleExports& module) {
  host::EmbeddedHost host(module, {});
  if (!host.machine()) return Fail(Status::Error("the module could not create a machine"), kRenderError);
  for (const frontend::Preset& preset : frontend::Presets()) {
    std::printf("%-14s %s: %s\n", preset.name, preset.label, preset.purpose);
    const frontend::Settings settings = frontend::PresetSettings(preset);
    std::string values;
    for (const frontend::Parameter& parameter : frontend::Parameters()) {
      if (!parameter.option) continue;
      values += std::string(values.empty() ? "" : ", ") + parameter.option + " " +
                frontend::ValueText(parameter.index, frontend::GetValue(settings, parameter.index));
    }
    std::printf("%-14s %s\n", "", values.c_str());
  }
  return 0;
}

int Describe(const host::ModuleExports& module, const Options& options) {
  host::EmbeddedHost host(module, {});
  if (!host.machine()) return Fail(Status::Error("the module could not create a machine"), kRenderError);
  const int index = FindParameter(host.info(), options.describeName);
  if (index < 0)
    return Fail(Status::Error("unknown parameter '" + options.describeName + "'; the parameters are " +
                              ParameterNames(host.info())),
                kUsageError);
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(options.describeValue.c_str(), &end, 10);
  if (options.describeValue.empty() || *end != '\0' || errno == ERANGE || value < INT32_MIN || value > INT32_MAX)
    return Fail(Status::Error("--describe " + options.describeName + " " + options.describeValue +
                              ": the value must be a whole number"),
                kUsageError);
  std::printf("%s\n", DisplayText(host, index, static_cast<int>(value)).c_str());
  return 0;
}

// The settings: the descriptors' defaults, or a preset, and then every
// option in the order given.
Status Settings(const Options& options, const MachineInfo& info, ParameterBlock* settings) {
  *settings = DefaultBlock(info);
  if (!options.preset.empty()) *settings = frontend::PresetBlock(*frontend::FindPreset(options.preset));
  for (const ParameterRequest& request : options.parameters) {
    std::string warning;
    if (Status applied = ApplyRequest(info, request, settings, &warning); !applied.ok()) return applied;
    if (!warning.empty()) Warn(warning);
  }
  return {};
}

// Where the report goes: standard output, unless something else does.
struct Reports {
  std::FILE* text = stdout;
  std::FILE* json = nullptr;  // null: no JSON
  std::unique_ptr<AtomicOutput> jsonFile;
};

Status OpenReports(const Options& options, bool audioOnStandardOutput, Reports* reports) {
  const bool jsonOnStandardOutput = options.json == "-";
  if (jsonOnStandardOutput && audioOnStandardOutput)
    return Status::Error("--json -: standard output carries the audio; give the JSON a file");
  if (audioOnStandardOutput || jsonOnStandardOutput) reports->text = stderr;
  if (jsonOnStandardOutput) reports->json = stdout;
  return {};
}

// The JSON, written whole: to standard output, or to its file as a complete
// new file (like every output).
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

// The cores this process may run on: those of its affinity mask (taskset,
// a container's limit), which may be fewer than the machine has.
int UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

Job BaseJob(const Options& options, const ParameterBlock& settings) {
  Job job;
  job.type = ForcedType(options);
  job.floatOutput = options.floatOutput;
  job.quality = options.quality;
  job.blockFrames = options.blockFrames;
  job.settings = settings;
  job.quiet = options.quiet;
  // The loudness is shown in the summary and the batch's lines, unless
  // quiet, and in the JSON.
  job.loudness = !options.quiet || !options.json.empty();
  job.threads = UsableCores();
  return job;
}

int RenderOne(const Options& options, const host::ModuleExports& module, const ParameterBlock& settings) {
  Job job = BaseJob(options, settings);
  job.input = options.demo ? "" : options.inputs.at(0);
  job.output = options.output;
  job.plot = options.plot;
  OutputTarget target, plotTarget;
  if (Status resolved = ResolveOutput(options.output, &target); !resolved.ok()) return Fail(resolved, kRenderError);
  bool onStandardOutput = IsStandardOutput(target);
  if (!options.plot.empty() && ResolveOutput(options.plot, &plotTarget).ok())
    onStandardOutput = onStandardOutput || IsStandardOutput(plotTarget);
  Reports reports;
  if (Status opened = OpenReports(options, onStandardOutput, &reports); !opened.ok()) return Fail(opened, kUsageError);
  if (!options.quiet) job.settingsTo = reports.text;

  const JobResult result = RunJob(module, job);
  if (!result.status.ok()) return Fail(result.status, result.usage ? kUsageError : kRenderError);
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

int RenderBatch(const Options& options, const host::ModuleExports& module, const ParameterBlock& settings) {
  std::vector<BatchItem> items;
  if (Status planned = PlanBatch(options, ForcedType(options), &items); !planned.ok())
    return Fail(planned, kRenderError);
  Reports reports;
  if (Status opened = OpenReports(options, false, &reports); !opened.ok()) return Fail(opened, kUsageError);

  // The bar's length, from every input's header: only for a bar that can be shown.
  std::int64_t totalFrames = 0;
  if (Progress::CanShow(!options.quiet))
    for (const BatchItem& item : items)
      if (item.problem.ok()) totalFrames += std::max<std::int64_t>(0, FramesOf(item.input));
  Progress progress(!options.quiet, totalFrames, 48000);

  const size_t jobs = std::min<size_t>(items.size(), options.jobs > 0 ? options.jobs : UsableCores());
  std::vector<JobResult> results(items.size());
  std::vector<char> finished(items.size(), 0);
  std::mutex mutex;
  std::condition_variable changed;
  std::atomic<size_t> next{0};
  const auto start = std::chrono::steady_clock::now();
  auto work = [&] {
    // Terminating signals go to the main thread alone, whose handler removes
    // every temporary file.
    BlockTerminatingSignals();
    for (size_t i; (i = next.fetch_add(1)) < items.size();) {
      JobResult result;
      if (items[i].problem.ok()) {
        Job job = BaseJob(options, settings);
        // The cores shared out between the files rendered at once.
        job.threads = std::max(1, job.threads / static_cast<int>(jobs));
        job.input = items[i].input;
        job.output = items[i].output;
        job.progress = &progress;
        result = RunJob(module, job);
      } else {
        result.status = items[i].problem;
      }
      std::lock_guard<std::mutex> lock(mutex);
      results[i] = std::move(result);
      finished[i] = 1;
      changed.notify_all();
    }
  };
  std::vector<std::thread> workers;
  for (size_t i = 0; i < jobs; ++i) workers.emplace_back(work);

  // One line per file, in the order given, as each is done.
  size_t failed = 0;
  double audioSeconds = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return finished[i] != 0; });
    const JobResult& result = results[i];
    lock.unlock();
    if (!result.status.ok()) {
      ++failed;
      progress.Print(stderr, "klarvex-render: " + items[i].input + ": " + result.status.message());
      continue;
    }
    audioSeconds += static_cast<double>(result.levels->frames()) / result.levels->sampleRate();
    if (!options.quiet)
      progress.Print(reports.text, BatchLine(items[i].input, items[i].output, *result.levels, result.inputLoudness,
                                             result.outputLoudness));
  }
  for (std::thread& worker : workers) worker.join();
  progress.Finish();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!options.quiet)
    std::fprintf(reports.text, "%zu files: %zu rendered, %zu failed; %.1f s of audio in %.2f s, %zu at once\n",
                 items.size(), items.size() - failed, failed, audioSeconds, seconds, jobs);

  if (!options.json.empty()) {
    host::EmbeddedHost host(module, {});
    std::string text = "[";
    for (size_t i = 0; i < items.size(); ++i)
      text += std::string(i ? ",\n " : "") + JsonObject(host, settings, {items[i].input, items[i].output, &results[i]});
    text += "]\n";
    if (Status written = WriteJson(options, text); !written.ok()) return Fail(written, kRenderError);
  }
  return failed ? kRenderError : 0;
}

int Render(const Options& options, const host::ModuleExports& module) {
  ParameterBlock settings;
  if (Status set = Settings(options, *module.getInfo(), &settings); !set.ok()) return Fail(set, kUsageError);
  return options.outputDir.empty() ? RenderOne(options, module, settings) : RenderBatch(options, module, settings);
}

int Run(int argc, char** argv) {
  RemoveTemporariesOnSignal();
  Options options;
  if (Status parsed = ParseOptions(argc, argv, &options); !parsed.ok()) return Fail(parsed, kUsageError);
  switch (options.command) {
    case Command::kHelp: PrintUsage(stdout); return 0;
    case Command::kVersion: std::printf("klarvex-render %s\n", KLARVEX_VERSION); return 0;
    case Command::kManPage: PrintManPage(stdout); return 0;
    case Command::kCompletion: PrintBashCompletion(stdout); return 0;
    default: break;
  }
  Module module;
  if (Status loaded = LoadModule(options, &module); !loaded.ok()) return Fail(loaded, kRenderError);
  switch (options.command) {
    case Command::kList: return List(module.exports);
    case Command::kListPresets: return ListPresets(module.exports);
    case Command::kDescribe: return Describe(module.exports, options);
    default: return Render(options, module.exports);
  }
}

}  // namespace
}  // namespace klarvex::render

int main(int argc, char** argv) { return klarvex::render::FinishStandardOutput(klarvex::render::Run(argc, argv)); }
