// The second stage: the source of the samples, and whether the machine takes
// its channels in the blocks asked for.
#include "render/demo_signal.h"
#include "render/job_stages.h"

namespace klarvex::render {

namespace {

Status OpenSource(const Job& job, std::unique_ptr<SampleSource>* source) {
  if (job.demo) {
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

// The key, read beside the input in the input's layout.
Status OpenKey(JobState& state) {
  const Job& job = state.job;
  if (job.key.empty()) return {};
  if (job.key == "-" && job.input == "-") {
    state.result.usage = true;
    return Status::Error("--key -: standard input carries the input; give the key a file");
  }
  const StreamFormat& format = state.source->format();
  return KeyStream::Open(job.key, format.sampleRate, format.channels, kSlotFrames, &state.key);
}

}  // namespace

Status OpenInput(JobState& state) {
  if (Status opened = OpenSource(state.job, &state.source); !opened.ok()) return opened;
  if (Status fits = CheckBlock(state.job.blockFrames, state.source->format().channels); !fits.ok()) {
    state.result.usage = true;
    return fits;
  }
  return OpenKey(state);
}

}  // namespace klarvex::render
