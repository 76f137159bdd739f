// klarvex-render: compresses an audio file through a Klarvex machine driven,
// like any host would drive it, through the exported functions, Attach, one
// ParameterBlock tick and Process through the host's mixer.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/embedded_host.h"
#include "frontend/parameter_units.h"
#include "render/atomic_output.h"
#include "render/audio_file.h"
#include "render/demo_signal.h"
#include "render/level_meter.h"
#include "render/options.h"
#include "render/output_target.h"
#include "render/parameter_options.h"
#include "render/plot.h"
#include "render/progress.h"
#include "render/static_curve.h"
#include "render/summary.h"

namespace klarvex::render {
namespace {

constexpr int kUsageError = 2;
constexpr int kRenderError = 1;

int Fail(const Status& status, int code) {
  std::fprintf(stderr, "klarvex-render: %s\n", status.message().c_str());
  return code;
}

std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool EndsWithSvg(const std::string& path) {
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  for (char& c : tail) c = static_cast<char>(c | 0x20);
  return tail == ".svg";
}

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

// The gain from which the reduction counts: the makeup gain when the machine
// compresses (bypass "Off"), unity in the other settings, which apply none.
double ReferenceGainDb(const ParameterBlock& settings) {
  return settings.bypass == 1 ? frontend::UserFromRaw(kGain, settings.gain) : 0;
}

std::string FollowerNote(const ParameterBlock& settings) {
  if (settings.follower == 0)
    return "Peak follower: it averages the rectified sine,\n3.9 dB below the sine's peak level";
  return "Hilbert follower: it sees the sine's peak level";
}

Status OpenSource(const Options& options, std::unique_ptr<SampleSource>* source) {
  if (options.demo) {
    *source = std::make_unique<DemoSignal>();
    return {};
  }
  std::unique_ptr<SoundFileSource> file;
  const Status status = SoundFileSource::Open(options.input, options.blockFrames, &file);
  if (status.ok()) *source = std::move(file);
  return status;
}

Status CheckBlock(const Options& options, int channels) {
  const long capacity = channels == 2 ? kStereoCapacity : kMonoCapacity;
  if (options.blockFrames > capacity)
    return Status::Error("block size " + std::to_string(options.blockFrames) + " is larger than the machine's " +
                         std::to_string(capacity) + " frames for " + (channels == 2 ? "stereo" : "mono"));
  return {};
}

Status OutputFormat(const Options& options, const StreamFormat& input, int* format) {
  if (options.demo) {
    *format = FormatForExtension(options.output, options.floatOutput);
    if (!*format)
      return Status::Error("cannot tell the format of '" + options.output + "' from its name" +
                           (options.floatOutput ? " with float samples (use .wav, .aiff, .au or .caf)"
                                                : " (use .wav, .flac, .aiff, .ogg, .au or .caf)"));
    return {};
  }
  *format = options.floatOutput ? FloatVariant(input.fileFormat) : input.fileFormat;
  if (!*format) return Status::Error("--float: " + FormatName(input.fileFormat) + " cannot hold 32-bit float samples");
  return {};
}

struct Rendered {
  double seconds = 0;
  std::int64_t clipped = 0;
};

// Streams the source through the machine into the sink, block by block; the
// buffers are allocated once, before the first block.
Status Stream(SampleSource& source, host::EmbeddedHost& host, SoundFileSink& sink, LevelMeter& meter,
              long blockFrames, bool quiet, Rendered* rendered) {
  const StreamFormat& format = source.format();
  std::vector<float> samples(static_cast<size_t>(blockFrames * format.channels));
  std::vector<float> input(samples.size());
  Progress progress(!quiet, format.frames, format.sampleRate);
  const auto start = std::chrono::steady_clock::now();
  std::int64_t done = 0;
  for (;;) {
    const std::int64_t count = source.Read(samples.data(), blockFrames);
    if (count < 0) return Status::Error("cannot read input " + source.error());
    if (count == 0) break;
    std::copy(samples.begin(), samples.begin() + count * format.channels, input.begin());
    host.Process(samples.data(), static_cast<std::int32_t>(count));
    meter.Add(input.data(), samples.data(), count);
    if (Status written = sink.Write(samples.data(), count); !written.ok()) return written;
    done += count;
    progress.Update(done);
  }
  progress.Finish();
  if (const std::string warning = source.EndWarning(); !warning.empty())
    std::fprintf(stderr, "klarvex-render: warning: %s\n", warning.c_str());
  meter.Finish();
  if (Status closed = sink.Close(); !closed.ok()) return closed;
  rendered->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rendered->clipped = sink.clipped();
  return {};
}

Status DrawPlot(const Options& options, const host::ModuleExports& module, host::EmbeddedHost& host,
                const ParameterBlock& settings, const LevelMeter& meter, int fd) {
  StaticCurve curve;
  if (Status measured = MeasureStaticCurve(module, meter.sampleRate(), settings, &curve); !measured.ok())
    return measured;
  PlotInput input;
  input.title = "Klarvex: " + (options.demo ? std::string("demo signal") : BaseName(options.input));
  input.settings = SettingsLine(host, settings);
  input.levels = &meter;
  input.curve = &curve;
  input.thresholdDb = frontend::UserFromRaw(kTreshold, settings.treshold);
  input.kneeHalfWidthDb = frontend::KneeHalfWidthDb(settings.knee);
  input.kneeDisplay = DisplayText(host, kKnee, settings.knee);
  input.followerNote = FollowerNote(settings);
  return WritePlot(fd, options.plot, EndsWithSvg(options.plot), input);
}

int Render(const Options& options, const host::ModuleExports& module) {
  const MachineInfo& info = *module.getInfo();
  ParameterBlock settings = DefaultBlock(info);
  for (const ParameterRequest& request : options.parameters)
    if (Status applied = ApplyRequest(info, request, &settings); !applied.ok()) return Fail(applied, kUsageError);
  OutputTarget target, plotTarget;
  if (Status resolved = ResolveOutput(options.output, &target); !resolved.ok()) return Fail(resolved, kRenderError);
  if (!options.plot.empty()) {
    if (Status resolved = ResolveOutput(options.plot, &plotTarget); !resolved.ok()) return Fail(resolved, kRenderError);
    if (Status apart = CheckPlotIsItsOwnFile(plotTarget, target, options.demo ? "" : options.input); !apart.ok())
      return Fail(apart, kUsageError);
  }
  // Where the audio or the plot goes to standard output, the report goes to standard error.
  const bool outputOnStdout = IsStandardOutput(target) || (!options.plot.empty() && IsStandardOutput(plotTarget));
  std::FILE* report = outputOnStdout ? stderr : stdout;

  std::unique_ptr<SampleSource> source;
  if (Status opened = OpenSource(options, &source); !opened.ok()) return Fail(opened, kRenderError);
  const StreamFormat& format = source->format();
  if (Status fits = CheckBlock(options, format.channels); !fits.ok()) return Fail(fits, kUsageError);
  StreamFormat outputFormat = format;
  if (Status known = OutputFormat(options, format, &outputFormat.fileFormat); !known.ok())
    return Fail(known, kUsageError);

  AtomicOutput output, plot;
  if (Status created = output.Create(target); !created.ok()) return Fail(created, kRenderError);
  if (!options.plot.empty())
    if (Status created = plot.Create(plotTarget); !created.ok()) return Fail(created, kRenderError);
  std::unique_ptr<SoundFileSink> sink;
  if (Status created = SoundFileSink::Create(output.fd(), options.output, outputFormat, options.blockFrames, &sink);
      !created.ok())
    return Fail(created, kRenderError);

  host::EmbeddedHost host(module, {format.sampleRate, format.channels == 2 ? host::Channels::kStereo
                                                                            : host::Channels::kMono});
  if (!host.machine()) return Fail(Status::Error("the module could not create a machine"), kRenderError);
  if (!options.quiet) {
    PrintSettings(host, settings, report);
    std::fflush(report);
  }
  host.Tick(settings);

  LevelMeter meter(format.sampleRate, format.channels, ReferenceGainDb(settings));
  Rendered rendered;
  if (Status streamed = Stream(*source, host, *sink, meter, options.blockFrames, options.quiet, &rendered);
      !streamed.ok())
    return Fail(streamed, kRenderError);
  if (!options.plot.empty())
    if (Status drawn = DrawPlot(options, module, host, settings, meter, plot.fd()); !drawn.ok())
      return Fail(drawn, kRenderError);
  if (Status committed = output.Commit(); !committed.ok()) return Fail(committed, kRenderError);
  if (!options.plot.empty())
    if (Status committed = plot.Commit(); !committed.ok()) return Fail(committed, kRenderError);

  if (!options.quiet) {
    RenderFacts facts;
    facts.source = options.demo ? "demo signal (built in)" : options.input;
    facts.output = options.output;
    facts.outputFormat = FormatName(outputFormat.fileFormat);
    facts.plot = options.plot;
    facts.blockFrames = static_cast<int>(options.blockFrames);
    facts.seconds = rendered.seconds;
    facts.clipped = rendered.clipped;
    PrintSummary(meter, facts, report);
  }
  return 0;
}

int Run(int argc, char** argv) {
  RemoveTemporariesOnSignal();
  Options options;
  if (Status parsed = ParseOptions(argc, argv, &options); !parsed.ok()) return Fail(parsed, kUsageError);
  if (options.command == Command::kHelp) {
    PrintUsage(stdout);
    return 0;
  }
  Module module;
  if (Status loaded = LoadModule(options, &module); !loaded.ok()) return Fail(loaded, kRenderError);
  switch (options.command) {
    case Command::kList: return List(module.exports);
    case Command::kDescribe: return Describe(module.exports, options);
    default: return Render(options, module.exports);
  }
}

}  // namespace
}  // namespace klarvex::render

int main(int argc, char** argv) { return klarvex::render::FinishStandardOutput(klarvex::render::Run(argc, argv)); }
