#include "render/render_job.h"

#include <chrono>

#include "frontend/parameter_units.h"
#include "frontend/static_curve.h"
#include "render/atomic_output.h"
#include "render/demo_signal.h"
#include "render/formats.h"
#include "render/output_target.h"
#include "render/plot.h"
#include "render/stages.h"
#include "render/summary.h"

namespace klarvex::render {

namespace {

// Frames a slot holds: large reads and writes, 64 KiB of a 16-bit stereo
// file, while the machine still gets the blocks of --block.
constexpr std::int64_t kSlotFrames = 16384;
constexpr int kSlots = 8;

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
  const Status status = SoundFileSource::Open(job.input, kSlotFrames, &file);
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

// The last frames of a signal so far, for the true peak of what follows.
class Tail {
 public:
  explicit Tail(int channels) : channels_(channels), samples_(TruePeakMeter::kHistoryFrames * channels) {}
  void Follow(const float* samples, std::int64_t frames) {
    constexpr std::int64_t kMost = TruePeakMeter::kHistoryFrames;
    const std::int64_t taken = std::min(frames, kMost);
    const std::int64_t kept = std::min(frames_, kMost - taken);
    std::copy_n(samples_.begin() + (frames_ - kept) * channels_, kept * channels_, samples_.begin());
    std::copy_n(samples + (frames - taken) * channels_, taken * channels_, samples_.begin() + kept * channels_);
    frames_ = kept + taken;
  }
  const std::vector<float>& samples() const { return samples_; }
  std::int64_t frames() const { return frames_; }

 private:
  int channels_;
  std::vector<float> samples_;
  std::int64_t frames_ = 0;
};

struct Slot {
  std::vector<float> input;   // as read, host scale
  std::vector<float> output;  // as the machine gave it back
  std::int64_t frames = 0;    // 0: the stream has ended
  // The frames of input and output just before the slot's, for the true peak.
  std::vector<float> inputBefore, outputBefore;
  std::int64_t framesBefore = 0;
};

// True-peak meters per signal for a render that may use that many cores: on
// dense, full-band material the true peak costs about what the rest of a
// render does, so input and output get half the cores each (the reader, the
// machine, the meters and the writer wait more than they work), up to eight.
int TruePeakMetersFor(int threads) { return std::clamp(threads / 2, 1, 8); }

double LargestPeak(const std::vector<std::unique_ptr<TruePeakMeter>>& meters) {
  double peak = 0;
  for (const auto& meter : meters) peak = std::max(peak, meter->peak());
  return peak;
}

// One render's stream and its stages, each over a whole slot: read (and
// convert to the host's scale); the machine; the meters; the loudness and
// the true peak of input and of output; convert to the file's samples and
// write. Each returns whether the stream goes on after the slot. The slots
// are allocated before the first block.
class Streams {
 public:
  Streams(SampleSource& source, host::EmbeddedHost& host, SoundFileSink& sink, LevelMeter& meter,
          LoudnessMeter* inputLoudness, LoudnessMeter* outputLoudness,
          std::vector<std::unique_ptr<TruePeakMeter>>& inputPeaks,
          std::vector<std::unique_ptr<TruePeakMeter>>& outputPeaks, const Job& job, Progress& progress)
      : source_(source), host_(host), sink_(sink), meter_(meter), inputLoudness_(inputLoudness),
        outputLoudness_(outputLoudness), inputPeaks_(inputPeaks), outputPeaks_(outputPeaks), job_(job),
        progress_(progress), channels_(source.format().channels),
        slots_(job.threads > 1 ? kSlots : 1),  // one thread works one slot at a time
        inputTail_(channels_), outputTail_(channels_) {
    for (Slot& slot : slots_) {
      slot.input.resize(static_cast<size_t>(kSlotFrames * channels_));
      slot.output.resize(slot.input.size());
      slot.inputBefore.resize(static_cast<size_t>(TruePeakMeter::kHistoryFrames * channels_));
      slot.outputBefore.resize(slot.inputBefore.size());
    }
  }

  Status Run() {
    if (Status streamed = RunStages(Stages(), static_cast<int>(slots_.size()), job_.threads > 1); !streamed.ok())
      return streamed;
    if (const std::string warning = source_.EndWarning(); !warning.empty()) Warn(warning);
    meter_.Finish();
    return sink_.Close();
  }

 private:
  Slot& slot(std::int64_t n) { return slots_[static_cast<size_t>(n % static_cast<std::int64_t>(slots_.size()))]; }

  std::vector<Stage> Stages() {
    enum { kRead, kMachine };
    std::vector<Stage> stages;
    stages.push_back({[this](std::int64_t n, Status* failure) { return Read(slot(n), failure); }, {}});
    stages.push_back({[this](std::int64_t n, Status*) { return Machine(slot(n)); }, {kRead}, true});
    stages.push_back({[this](std::int64_t n, Status*) { return Meter(slot(n)); }, {kMachine}});
    for (const bool output : {false, true})
      if (LoudnessMeter* loudness = output ? outputLoudness_ : inputLoudness_)
        stages.push_back({[this, loudness, output](std::int64_t n, Status*) {
                            return MeasureLoudness(*loudness, output, slot(n));
                          },
                          {output ? kMachine : kRead}});
    // The true peaks: the slots dealt out in turn, so that several meters work at once.
    for (const bool output : {false, true}) {
      const auto& meters = output ? outputPeaks_ : inputPeaks_;
      const auto count = static_cast<std::int64_t>(meters.size());
      for (std::int64_t i = 0; i < count; ++i)
        stages.push_back({[this, meter = meters[static_cast<size_t>(i)].get(), i, count, output](std::int64_t n,
                                                                                                 Status*) {
                            return n % count == i ? TruePeak(*meter, output, slot(n)) : slot(n).frames > 0;
                          },
                          {output ? kMachine : kRead}});
    }
    stages.push_back({[this](std::int64_t n, Status* failure) { return Write(slot(n), failure); }, {kMachine}});
    return stages;
  }

  bool Read(Slot& into, Status* failure) {
    into.frames = 0;
    into.framesBefore = inputTail_.frames();
    into.inputBefore = inputTail_.samples();
    while (into.frames < kSlotFrames) {
      const std::int64_t count = source_.Read(into.input.data() + into.frames * channels_, kSlotFrames - into.frames);
      if (count < 0) {
        *failure = Status::Error("cannot read input " + source_.error());
        return false;
      }
      if (count == 0) break;
      into.frames += count;
    }
    inputTail_.Follow(into.input.data(), into.frames);
    // The machine works on a copy: the meters need what went in.
    std::copy_n(into.input.begin(), into.frames * channels_, into.output.begin());
    return into.frames > 0;
  }

  // In the blocks of --block.
  bool Machine(Slot& work) {
    work.outputBefore = outputTail_.samples();
    for (std::int64_t at = 0; at < work.frames; at += job_.blockFrames) {
      const std::int64_t count = std::min(job_.blockFrames, work.frames - at);
      host_.Process(work.output.data() + at * channels_, static_cast<std::int32_t>(count));
    }
    outputTail_.Follow(work.output.data(), work.frames);
    progress_.Add(work.frames);
    return work.frames > 0;
  }

  bool Meter(const Slot& done) {
    meter_.Add(done.input.data(), done.output.data(), done.frames);
    return done.frames > 0;
  }

  bool MeasureLoudness(LoudnessMeter& loudness, bool output, const Slot& done) {
    loudness.Add((output ? done.output : done.input).data(), done.frames);
    return done.frames > 0;
  }

  bool TruePeak(TruePeakMeter& meter, bool output, const Slot& done) {
    meter.Measure((output ? done.outputBefore : done.inputBefore).data(), done.framesBefore,
                  (output ? done.output : done.input).data(), done.frames);
    return done.frames > 0;
  }

  bool Write(const Slot& done, Status* failure) {
    if (done.frames == 0) return false;
    *failure = sink_.Write(done.output.data(), done.frames);
    return failure->ok();
  }

  SampleSource& source_;
  host::EmbeddedHost& host_;
  SoundFileSink& sink_;
  LevelMeter& meter_;
  LoudnessMeter* inputLoudness_;  // null: not measured
  LoudnessMeter* outputLoudness_;
  // Each measures every n-th slot's true peak (none: not measured).
  std::vector<std::unique_ptr<TruePeakMeter>>& inputPeaks_;
  std::vector<std::unique_ptr<TruePeakMeter>>& outputPeaks_;
  const Job& job_;
  Progress& progress_;
  const int channels_;
  std::vector<Slot> slots_;
  Tail inputTail_, outputTail_;  // the reader's and the machine's
};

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
          SoundFileSink::Create(output.fd(), job.output, outputFormat, kSlotFrames, job.quality, &sink);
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
  std::optional<LoudnessMeter> inputLoudness, outputLoudness;
  std::vector<std::unique_ptr<TruePeakMeter>> inputPeaks, outputPeaks;
  if (job.loudness) {
    inputLoudness.emplace(format.sampleRate, format.channels);
    outputLoudness.emplace(format.sampleRate, format.channels);
    if (inputLoudness->ok()) {
      for (int i = 0; i < TruePeakMetersFor(job.threads); ++i) {
        inputPeaks.push_back(std::make_unique<TruePeakMeter>(format.sampleRate, format.channels));
        outputPeaks.push_back(std::make_unique<TruePeakMeter>(format.sampleRate, format.channels));
      }
    } else if (!job.quiet) {
      Warn("no loudness at " + std::to_string(format.sampleRate) + " Hz: the loudness meter does not take that rate");
    }
  }
  std::optional<Progress> ownProgress;
  if (!job.progress) ownProgress.emplace(!job.quiet, format.frames, format.sampleRate);
  Progress& progress = job.progress ? *job.progress : *ownProgress;
  const auto start = std::chrono::steady_clock::now();
  Streams streams(*source, host, *sink, *result.levels,
                  inputLoudness && inputLoudness->ok() ? &*inputLoudness : nullptr,
                  outputLoudness && outputLoudness->ok() ? &*outputLoudness : nullptr, inputPeaks, outputPeaks, job,
                  progress);
  const Status streamed = streams.Run();
  if (ownProgress) ownProgress->Finish();
  if (!streamed.ok()) return fail(streamed);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.clipped = sink->clipped();
  if (inputLoudness) result.inputLoudness = inputLoudness->Result();
  if (outputLoudness) result.outputLoudness = outputLoudness->Result();
  if (!inputPeaks.empty()) {
    result.inputLoudness.truePeakDbtp = TruePeakDbtp(LargestPeak(inputPeaks));
    result.outputLoudness.truePeakDbtp = TruePeakDbtp(LargestPeak(outputPeaks));
  }
  if (!job.plot.empty())
    if (Status drawn = DrawPlot(job, module, host, *result.levels, plot.fd()); !drawn.ok()) return fail(drawn);
  if (Status committed = output.Commit(); !committed.ok()) return fail(committed);
  if (!job.plot.empty())
    if (Status committed = plot.Commit(); !committed.ok()) return fail(committed);
  return result;
}

}  // namespace klarvex::render
