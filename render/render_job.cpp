#include "render/render_job.h"

#include <chrono>

#include "frontend/parameter_units.h"
#include "frontend/static_curve.h"
#include "render/atomic_output.h"
#include "render/demo_signal.h"
#include "render/formats.h"
#include "render/output_target.h"
#include "render/plot.h"
#include "render/summary.h"

namespace klarvex::render {

namespace {

std::string FollowerNote(const ParameterBlock& settings) {
  if (settings.follower == 0)
    return "Peak follower: it averages the rectified sine,\n3.9 dB below the sine's peak level";
  return "Hilbert follower: it sees the sine's peak level";
}

Status OpenSource(const Job& job, std::unique_ptr<SampleSource>* source) {
  if (job.input.empty()) {
    *source = std::make_unique<DemoSignal>();
    return {};
  }
  std::unique_ptr<SoundFileSource> file;
  const Status status = SoundFileSource::Open(job.input, job.blockFrames, &file);
  if (status.ok()) *source = std::move(file);
  return status;
}

Status CheckBlock(long blockFrames, int channels) {
  const long capacity = channels == 2 ? kStereoCapacity : kMonoCapacity;
  if (blockFrames > capacity)
    return Status::Error("block size " + std::to_string(blockFrames) + " is larger than the machine's " +
                         std::to_string(capacity) + " frames for " + (channels == 2 ? "stereo" : "mono"));
  return {};
}

// The output's type: --type, else the output's extension; a name without
// one (a device, a FIFO, "-") keeps the input's type.
Status TypeOfOutput(const Job& job, const StreamFormat& input, const OutputType** type) {
  if (job.type) {
    *type = job.type;
    return {};
  }
  const std::string extension = job.output == "-" ? std::string() : ExtensionOf(job.output);
  if (!extension.empty()) {
    *type = FindOutputType(extension);
    if (!*type)
      return Status::Error("cannot tell the format of '" + job.output + "' from its extension '." + extension +
                           "': the known ones are " + OutputTypeNames() + " (or name it with --type)");
    return {};
  }
  *type = job.input.empty() ? FindOutputType("wav") : TypeOfFormat(input.fileFormat);
  if (!*type)
    return Status::Error("'" + job.output + "' has no extension and " + FormatName(input.fileFormat) +
                         " is no type the renderer writes: name one with --type (" + OutputTypeNames() + ")");
  return {};
}

Status DrawPlot(const Job& job, const host::ModuleExports& module, host::EmbeddedHost& host,
                const LevelMeter& meter, int fd) {
  frontend::StaticCurve curve;
  if (frontend::MeasureStaticCurve(module, meter.sampleRate(), job.settings, &curve) != frontend::CurveResult::kMeasured)
    return Status::Error("the module could not create a machine for the static curve");
  PlotInput input;
  input.title = "Klarvex: " + (job.input.empty() ? std::string("demo signal") : NameOf(job.input));
  input.settings = SettingsLine(host, job.settings);
  input.levels = &meter;
  input.curve = &curve;
  input.thresholdDb = frontend::UserFromRaw(kTreshold, job.settings.treshold);
  input.kneeHalfWidthDb = frontend::KneeHalfWidthDb(job.settings.knee);
  input.kneeDisplay = DisplayText(host, kKnee, job.settings.knee);
  input.followerNote = FollowerNote(job.settings);
  return WritePlot(fd, job.plot, ExtensionOf(job.plot) == "svg", input);
}

void Warn(const std::string& warning) { std::fprintf(stderr, "klarvex-render: warning: %s\n", warning.c_str()); }

// The stages for every block, in order. The buffers are allocated once,
// before the first block.
Status Stream(SampleSource& source, host::EmbeddedHost& host, SoundFileSink& sink, LevelMeter& meter,
              LoudnessMeter& inputLoudness, LoudnessMeter& outputLoudness, const Job& job, Progress& progress) {
  const StreamFormat& format = source.format();
  std::vector<float> samples(static_cast<size_t>(job.blockFrames * format.channels));
  std::vector<float> input(samples.size());
  for (;;) {
    // Read, and convert to the host's scale.
    const std::int64_t count = source.Read(samples.data(), job.blockFrames);
    if (count < 0) return Status::Error("cannot read input " + source.error());
    if (count == 0) break;
    std::copy(samples.begin(), samples.begin() + count * format.channels, input.begin());
    // The machine.
    host.Process(samples.data(), static_cast<std::int32_t>(count));
    // The meters and the loudness.
    meter.Add(input.data(), samples.data(), count);
    inputLoudness.Add(input.data(), count);
    outputLoudness.Add(samples.data(), count);
    // Convert to the file's samples, and write.
    if (Status written = sink.Write(samples.data(), count); !written.ok()) return written;
    progress.Add(count);
  }
  if (const std::string warning = source.EndWarning(); !warning.empty()) Warn(warning);
  meter.Finish();
  return sink.Close();
}

}  // namespace

double ReferenceGainDb(const ParameterBlock& settings) {
  return settings.bypass == 1 ? frontend::UserFromRaw(kGain, settings.gain) : 0;
}

std::int64_t FramesOf(const std::string& path) {
  std::unique_ptr<SoundFileSource> source;
  if (!SoundFileSource::Open(path, 1, &source).ok()) return -1;
  return source->format().frames;
}

JobResult RunJob(const host::ModuleExports& module, const Job& job) {
  JobResult result;
  auto fail = [&](Status status) {
    result.status = std::move(status);
    return std::move(result);
  };
  auto refuse = [&](Status status) {
    result.usage = true;
    return fail(std::move(status));
  };
  OutputTarget target, plotTarget;
  if (Status resolved = ResolveOutput(job.output, &target); !resolved.ok()) return fail(resolved);
  if (!job.plot.empty()) {
    if (Status resolved = ResolveOutput(job.plot, &plotTarget); !resolved.ok()) return fail(resolved);
    if (Status apart = CheckPlotIsItsOwnFile(plotTarget, target, job.input == "-" ? "" : job.input); !apart.ok())
      return refuse(apart);
  }

  std::unique_ptr<SampleSource> source;
  if (Status opened = OpenSource(job, &source); !opened.ok()) return fail(opened);
  const StreamFormat& format = source->format();
  if (Status fits = CheckBlock(job.blockFrames, format.channels); !fits.ok()) return refuse(fits);
  const OutputType* type = nullptr;
  if (Status known = TypeOfOutput(job, format, &type); !known.ok()) return refuse(known);
  StreamFormat outputFormat = format;
  if (Status chosen = ChooseOutputFormat(*type, job.input.empty() ? 0 : format.fileFormat, job.floatOutput,
                                         format.sampleRate, format.channels, &outputFormat.fileFormat);
      !chosen.ok())
    return refuse(chosen);
  result.outputFormat = FormatName(outputFormat.fileFormat);

  AtomicOutput output, plot;
  if (Status created = output.Create(target, true, CanStream(outputFormat.fileFormat)); !created.ok())
    return fail(created);
  if (output.spooling())
    Warn(std::string(type->label) + " cannot be written as it is made (its header carries the length): '" +
         job.output + "' gets it when the render is complete, from a spool file under $TMPDIR");
  if (!job.plot.empty())
    if (Status created = plot.Create(plotTarget); !created.ok()) return fail(created);
  std::unique_ptr<SoundFileSink> sink;
  if (Status created =
          SoundFileSink::Create(output.fd(), job.output, outputFormat, job.blockFrames, job.quality, &sink);
      !created.ok())
    return fail(created);

  host::EmbeddedHost host(module, {format.sampleRate, format.channels == 2 ? host::Channels::kStereo
                                                                            : host::Channels::kMono});
  if (!host.machine()) return fail(Status::Error("the module could not create a machine"));
  if (job.settingsTo) {
    PrintSettings(host, job.settings, job.settingsTo);
    std::fflush(job.settingsTo);
  }
  host.Tick(job.settings);

  result.levels.emplace(format.sampleRate, format.channels, ReferenceGainDb(job.settings));
  LoudnessMeter inputLoudness(format.sampleRate, format.channels), outputLoudness(format.sampleRate, format.channels);
  if (!inputLoudness.ok() && !job.quiet)
    Warn("no loudness at " + std::to_string(format.sampleRate) + " Hz: the loudness meter does not take that rate");
  std::optional<Progress> ownProgress;
  if (!job.progress) ownProgress.emplace(!job.quiet, format.frames, format.sampleRate);
  Progress& progress = job.progress ? *job.progress : *ownProgress;
  const auto start = std::chrono::steady_clock::now();
  const Status streamed =
      Stream(*source, host, *sink, *result.levels, inputLoudness, outputLoudness, job, progress);
  if (ownProgress) ownProgress->Finish();
  if (!streamed.ok()) return fail(streamed);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.clipped = sink->clipped();
  result.inputLoudness = inputLoudness.Result();
  result.outputLoudness = outputLoudness.Result();
  if (!job.plot.empty())
    if (Status drawn = DrawPlot(job, module, host, *result.levels, plot.fd()); !drawn.ok()) return fail(drawn);
  if (Status committed = output.Commit(); !committed.ok()) return fail(committed);
  if (!job.plot.empty())
    if (Status committed = plot.Commit(); !committed.ok()) return fail(committed);
  return result;
}

}  // namespace klarvex::render
