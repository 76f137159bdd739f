// The fourth stage: the machine over the stream, slot after slot, with the
// meters and the loudness beside it (render/stream_stages.h).
#include <algorithm>
#include <chrono>
#include <cmath>

#include "frontend/effect_controls.h"
#include "render/job_stages.h"
#include "render/stream_stages.h"
#include "render/summary.h"

namespace klarvex::render {

namespace {

constexpr int kSlots = 8;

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
  std::vector<float> ahead;   // the lookahead's frames of input after the slot's, silence after the end
  std::vector<float> key;     // the key's frames that went in with the slot's (a key's lookahead early)
  std::vector<float> output;  // as the machine gave it back
  SoundFileSink::Encoded encoded;  // as the file holds it, where the render measures that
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

// One render's stream and its stages, each over a whole slot: read (and
// convert to the host's scale); the machine; convert to the file's samples;
// the meters; the loudness and the true peak of input and of output; write.
// What is measured of the output is what the file holds: an integer file's
// samples after rounding and clipping, a float file's as they are. A render
// that measures nothing converts as it writes. Each returns whether the
// stream goes on after the slot. The slots are allocated before the first
// block.
//
// With a lookahead of D frames the effect puts out each frame D frames
// late. The render takes that back, so that the output is aligned with the
// input frame for frame and as long: the machine is fed D frames ahead of
// the slot it fills (the reader reads them ahead), the first D frames go in
// before the first slot and their output is dropped, and D frames of silence
// follow the input's end. The key, which the lookahead does not delay, is
// read in step with what the machine is fed.
class Streams {
 public:
  Streams(SampleSource& source, effect::Effect& effect, KeyStream* key, SoundFileSink* sink, LevelMeter& meter,
          LoudnessMeter* inputLoudness, LoudnessMeter* outputLoudness,
          std::vector<std::unique_ptr<TruePeakMeter>>& inputPeaks,
          std::vector<std::unique_ptr<TruePeakMeter>>& outputPeaks, const Job& job, Progress& progress)
      : source_(source), effect_(effect), key_(key), sink_(sink), meter_(meter), inputLoudness_(inputLoudness),
        outputLoudness_(outputLoudness), inputPeaks_(inputPeaks), outputPeaks_(outputPeaks), job_(job),
        progress_(progress), channels_(source.format().channels), lookahead_(effect.lookahead()),
        slots_(job.threads > 1 ? kSlots : 1),  // one thread works one slot at a time
        inputTail_(channels_), outputTail_(channels_), encoding_(job.loudness && sink && sink->integer()) {
    const auto values = [&](std::int64_t frames) { return static_cast<size_t>(frames * channels_); };
    pending_.resize(values(lookahead_ + kSlotFrames));
    if (key_) keyBlock_.resize(values(lookahead_));
    for (Slot& slot : slots_) {
      slot.input.resize(static_cast<size_t>(kSlotFrames * channels_));
      slot.ahead.resize(values(lookahead_));
      if (key_) slot.key.resize(values(kSlotFrames));
      slot.output.resize(slot.input.size());
      if (encoding_) sink_->Reserve(kSlotFrames, &slot.encoded);
      slot.inputBefore.resize(static_cast<size_t>(TruePeakMeter::kHistoryFrames * channels_));
      slot.outputBefore.resize(slot.inputBefore.size());
    }
  }

  Status Run() {
    if (Status streamed = RunStages(Stages(), static_cast<int>(slots_.size()), job_.threads > 1); !streamed.ok())
      return streamed;
    for (const std::string& warning : source_.EndWarnings()) Warn(warning);
    if (key_)
      if (const std::string warning = key_->EndWarning(framesRead_); !warning.empty()) Warn(warning);
    meter_.Finish();
    return sink_ ? sink_->Close() : Status();
  }

 private:
  Slot& slot(std::int64_t n) { return slots_[static_cast<size_t>(n % static_cast<std::int64_t>(slots_.size()))]; }

  std::vector<Stage> Stages() {
    enum { kRead, kMachine, kEncode };
    std::vector<Stage> stages;
    stages.push_back({[this](std::int64_t n, Status* failure) { return Read(slot(n), failure); }, {}});
    stages.push_back({[this](std::int64_t n, Status* failure) { return Machine(slot(n), failure); }, {kRead}, true});
    if (encoding_) stages.push_back({[this](std::int64_t n, Status*) { return Encode(slot(n)); }, {kMachine}});
    const int output = encoding_ ? kEncode : kMachine;  // what the output's measures and the writer need
    stages.push_back({[this](std::int64_t n, Status*) { return Meter(slot(n)); }, {output}});
    for (const bool isOutput : {false, true})
      if (LoudnessMeter* loudness = isOutput ? outputLoudness_ : inputLoudness_)
        stages.push_back({[this, loudness, isOutput](std::int64_t n, Status*) {
                            return MeasureLoudness(*loudness, isOutput, slot(n));
                          },
                          {isOutput ? output : kRead}});
    // The true peaks: the slots dealt out in turn, so that several meters work at once.
    for (const bool isOutput : {false, true}) {
      const auto& meters = isOutput ? outputPeaks_ : inputPeaks_;
      const auto count = static_cast<std::int64_t>(meters.size());
      for (std::int64_t i = 0; i < count; ++i)
        stages.push_back({[this, meter = meters[static_cast<size_t>(i)].get(), i, count, isOutput](std::int64_t n,
                                                                                                   Status*) {
                            return n % count == i ? TruePeak(*meter, isOutput, slot(n)) : slot(n).frames > 0;
                          },
                          {isOutput ? output : kRead}});
    }
    stages.push_back({[this](std::int64_t n, Status* failure) { return Write(slot(n), failure); }, {output}});
    return stages;
  }

  // The output as measured: as the file holds it, or as the machine gave it.
  const float* Written(const Slot& done) const {
    return encoding_ ? done.encoded.asWritten.data() : done.output.data();
  }

  // Up to frames frames from the source into to; fewer only at its end.
  bool ReadSource(float* to, std::int64_t frames, std::int64_t* got, Status* failure) {
    *got = 0;
    while (*got < frames) {
      const std::int64_t count = source_.Read(to + *got * channels_, frames - *got);
      if (count < 0) {
        *failure = Status::Error("cannot read input " + source_.error());
        return false;
      }
      if (count == 0) break;
      *got += count;
    }
    return true;
  }

  bool Read(Slot& into, Status* failure) {
    into.framesBefore = inputTail_.frames();
    into.inputBefore = inputTail_.samples();
    // The frames read ahead for the last slot come first.
    into.frames = std::min(pendingFrames_, kSlotFrames);
    std::copy_n(pending_.begin(), into.frames * channels_, into.input.begin());
    std::copy(pending_.begin() + into.frames * channels_, pending_.begin() + pendingFrames_ * channels_,
              pending_.begin());
    pendingFrames_ -= into.frames;
    std::int64_t got = 0;
    if (!ReadSource(into.input.data() + into.frames * channels_, kSlotFrames - into.frames, &got, failure))
      return false;
    into.frames += got;
    if (lookahead_ > 0) {
      if (!ReadSource(pending_.data() + pendingFrames_ * channels_, lookahead_ - std::min(pendingFrames_, lookahead_),
                      &got, failure))
        return false;
      pendingFrames_ += got;
      const std::int64_t ahead = std::min(pendingFrames_, lookahead_);
      std::copy_n(pending_.begin(), ahead * channels_, into.ahead.begin());
      std::fill(into.ahead.begin() + ahead * channels_, into.ahead.end(), 0.0f);
    }
    framesRead_ += into.frames;
    inputTail_.Follow(into.input.data(), into.frames);
    // The machine works on a copy (the meters need what went in), fed
    // lookahead_ frames ahead.
    CopyAhead(into, lookahead_, into.frames, into.output.data());
    return into.frames > 0;
  }

  // frames frames of the slot's input followed by the frames after it, from
  // frame from on.
  void CopyAhead(const Slot& slot, std::int64_t from, std::int64_t frames, float* to) const {
    const std::int64_t inSlot = std::clamp<std::int64_t>(slot.frames - from, 0, frames);
    std::copy_n(slot.input.begin() + from * channels_, inSlot * channels_, to);
    const std::int64_t after = std::max<std::int64_t>(from - slot.frames, 0);
    std::copy_n(slot.ahead.begin() + after * channels_, (frames - inSlot) * channels_, to + inSlot * channels_);
  }

  // frames frames through the effect in the blocks of --block, with the
  // key's next frames beside them, read into keyed.
  bool Feed(float* samples, std::int64_t frames, float* keyed, Status* failure) {
    if (key_) {
      if (Status read = key_->Read(keyed, frames); !read.ok()) {
        *failure = read;
        return false;
      }
    }
    for (std::int64_t at = 0; at < frames; at += job_.blockFrames) {
      const std::int64_t count = std::min(job_.blockFrames, frames - at);
      effect_.Process(samples + at * channels_, key_ ? keyed + at * channels_ : nullptr,
                      static_cast<std::int32_t>(count));
    }
    return true;
  }

  bool Machine(Slot& work, Status* failure) {
    if (work.frames == 0) return false;
    if (!primed_) {
      // The first lookahead_ frames, whose output is the delay line's silence.
      std::vector<float> first(static_cast<size_t>(lookahead_ * channels_));
      CopyAhead(work, 0, lookahead_, first.data());
      if (!Feed(first.data(), lookahead_, keyBlock_.data(), failure)) return false;
      primed_ = true;
    }
    if (!Feed(work.output.data(), work.frames, work.key.data(), failure)) return false;
    if (!encoding_) FollowOutput(work);
    progress_.Add(work.frames);
    return true;
  }

  bool Encode(Slot& work) {
    sink_->Encode(work.output.data(), work.frames, &work.encoded);
    FollowOutput(work);
    return work.frames > 0;
  }

  // The output's last frames before the slot, for its true peak.
  void FollowOutput(Slot& work) {
    work.outputBefore = outputTail_.samples();
    outputTail_.Follow(Written(work), work.frames);
  }

  bool Meter(const Slot& done) {
    meter_.Add(done.input.data(), done.output.data(), done.frames, key_ ? done.key.data() : nullptr);
    if (encoding_) meter_.AddWritten(done.encoded.asWritten.data(), done.frames);
    return done.frames > 0;
  }

  bool MeasureLoudness(LoudnessMeter& loudness, bool output, const Slot& done) {
    loudness.Add(output ? Written(done) : done.input.data(), done.frames);
    return done.frames > 0;
  }

  bool TruePeak(TruePeakMeter& meter, bool output, const Slot& done) {
    meter.Measure((output ? done.outputBefore : done.inputBefore).data(), done.framesBefore,
                  output ? Written(done) : done.input.data(), done.frames);
    return done.frames > 0;
  }

  bool Write(const Slot& done, Status* failure) {
    if (done.frames == 0) return false;
    if (!sink_) return true;  // measured only
    *failure = encoding_ ? sink_->WriteEncoded(done.encoded, done.frames) : sink_->Write(done.output.data(), done.frames);
    return failure->ok();
  }

  SampleSource& source_;
  effect::Effect& effect_;
  KeyStream* key_;  // null: none
  SoundFileSink* sink_;  // null: the output goes nowhere
  LevelMeter& meter_;
  LoudnessMeter* inputLoudness_;  // null: not measured
  LoudnessMeter* outputLoudness_;
  // Each measures every n-th slot's true peak (none: not measured).
  std::vector<std::unique_ptr<TruePeakMeter>>& inputPeaks_;
  std::vector<std::unique_ptr<TruePeakMeter>>& outputPeaks_;
  const Job& job_;
  Progress& progress_;
  const int channels_;
  const std::int64_t lookahead_;
  std::vector<Slot> slots_;
  Tail inputTail_, outputTail_;  // the reader's and the machine's (or the encoder's)
  const bool encoding_;          // the output is measured as the file holds it
  // The reader's: frames read beyond the last slot, and all it has read.
  std::vector<float> pending_;
  std::int64_t pendingFrames_ = 0;
  std::int64_t framesRead_ = 0;
  // The machine's: the key's frames of a slot, and whether the first frames went in.
  std::vector<float> keyBlock_;
  bool primed_ = false;
};

// The meters of loudness and true peak, where they are measured.
void MakeLoudnessMeters(JobState& state, const StreamFormat& format) {
  if (!state.job.loudness) return;
  state.inputLoudness.emplace(format.sampleRate, format.channels);
  state.outputLoudness.emplace(format.sampleRate, format.channels);
  if (state.inputLoudness->ok()) {
    for (int i = 0; i < TruePeakMetersFor(state.job.threads); ++i) {
      state.inputPeaks.push_back(std::make_unique<TruePeakMeter>(format.sampleRate, format.channels));
      state.outputPeaks.push_back(std::make_unique<TruePeakMeter>(format.sampleRate, format.channels));
    }
  } else if (!state.job.quiet) {
    Warn("no loudness at " + std::to_string(format.sampleRate) + " Hz: the loudness meter does not take that rate");
  }
}

LoudnessMeter* Measured(std::optional<LoudnessMeter>& meter) { return meter && meter->ok() ? &*meter : nullptr; }

}  // namespace

Status Render(JobState& state) {
  const Job& job = state.job;
  const StreamFormat& format = state.source->format();
  const host::HostSettings settings{format.sampleRate,
                                    format.channels == 2 ? host::Channels::kStereo : host::Channels::kMono};
  host::EmbeddedHost& host = state.host.emplace(state.module, settings);
  if (!host.machine()) return Status::Error("the module could not create a machine");
  if (job.settingsTo) {
    PrintSettings(host, job.settings, job.settingsTo);
    std::fflush(job.settingsTo);
  }
  state.effect = effect::Effect::Create(state.module, settings);
  if (!state.effect) return Status::Error("the module could not create a machine");
  const frontend::ControlValues& controls = job.settings.controls;
  const bool keyed = state.key || frontend::LookaheadFramesOf(controls, format.sampleRate) > 0;
  if (keyed && !state.effect->keyed())
    return Status::Error("the module has no key input, which --key and --lookahead need (the native module has it)");
  state.effect->Tick(job.settings.machine);
  frontend::ApplyControls(controls, format.sampleRate, *state.effect);

  state.result.levels.emplace(format.sampleRate, format.channels, ReferenceGainDb(job.settings.machine));
  if (job.levelsForWarningsOnly)  // where no reduction can be warned of, the peaks from the start
    state.result.levels->PeaksOnlyOnceReduced(MayWarnOfNoReduction(job.settings) ? kLeastReductionDb : -INFINITY);
  MakeLoudnessMeters(state, format);
  std::optional<Progress> ownProgress;
  if (!job.progress) ownProgress.emplace(!job.quiet, format.frames, format.sampleRate);
  Progress& progress = job.progress ? *job.progress : *ownProgress;
  const auto start = std::chrono::steady_clock::now();
  // At a loudness target the render goes to the scratch file.
  SoundFileSink* sink = state.scratchSink ? state.scratchSink.get() : state.sink.get();
  Streams streams(*state.source, *state.effect, state.key.get(), sink, *state.result.levels, Measured(state.inputLoudness),
                  Measured(state.outputLoudness), state.inputPeaks, state.outputPeaks, job, progress);
  const Status streamed = streams.Run();
  if (ownProgress) ownProgress->Finish();
  state.result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return streamed;
}

}  // namespace klarvex::render
