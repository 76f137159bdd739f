// The stage between Measure and Publish at a loudness target: the gain from
// the machine's output's loudness and true peak, then that output read back
// from the scratch file, through the gain, into the output's encoder.
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "render/job_stages.h"

namespace klarvex::render {

// Plans one fixed gain from a measured loudness and true peak, then reads the scratch file back
// through it into the sink. Deliver takes the batch's plan where there is one and PlanDelivery's
// otherwise; with analyze set it stops at the plan. The gain is the smaller of what the target
// asks and what the ceiling leaves: at -23 LUFS with a -6 dBTP peak, a target of -16 under a
// ceiling of -1 asks for 7 dB, has room for 4.9 and ends 2.1 LU short.
Delivery PlanDelivery(const LoudnessTarget& target, double lufs, double peakDbtp) {
  Delivery delivery;
  delivery.target = target;
  if (!std::isfinite(lufs)) {
    delivery.silent = true;
    delivery.lufs = lufs;
    delivery.peakDbtp = peakDbtp;
    delivery.shortLu = std::numeric_limits<double>::infinity();
    return delivery;
  }
  delivery.gainDb = target.lufs - lufs;
  const double room = target.ceilingDbtp - kCeilingMarginDb - peakDbtp;  // -inf peak: all the room there is
  if (delivery.gainDb > room) {
    delivery.gainDb = room;
    delivery.heldByCeiling = true;
    delivery.shortLu = target.lufs - (lufs + room);
  }
  delivery.lufs = lufs + delivery.gainDb;
  delivery.peakDbtp = peakDbtp + delivery.gainDb;
  return delivery;
}

std::optional<std::string> DeliveryWarning(const Delivery& delivery) {
  char text[256];
  // Silence is tested first: a silent plan leaves heldByCeiling false and would otherwise pass as
  // a target reached.
  if (delivery.silent) {
    std::snprintf(text, sizeof text, "nothing rises above the loudness gate: no gain brings it to %.1f LUFS",
                  delivery.target.lufs);
    return text;
  }
  if (!delivery.heldByCeiling) return std::nullopt;
  std::snprintf(text, sizeof text,
                "%.1f LU short of %.1f LUFS: the true-peak ceiling of %.1f dBTP holds the gain at %+.2f dB "
                "(%.1f LUFS, %.1f dBTP)",
                delivery.shortLu, delivery.target.lufs, delivery.target.ceilingDbtp, delivery.gainDb, delivery.lufs,
                delivery.peakDbtp);
  return text;
}

namespace {

// The scratch file from its start, raw floats at full scale 1, through the
// gain into the output's encoder, slot by slot.
Status WriteThroughGain(JobState& state, double gainDb) {
  const int fd = state.plan.file(state.scratch).fd();
  const int channels = state.source->format().channels;
  if (lseek(fd, 0, SEEK_SET) < 0) return Status::Error(std::string("cannot read back the render: ") + std::strerror(errno));
  // Host scale, and the gain: 32768 is exact.
  const double gain = 32768.0 * std::pow(10.0, gainDb / 20);
  // A whole number of frames, so a full slot never splits one and the next slot starts on the
  // first channel.
  const size_t slotValues = static_cast<size_t>(kSlotFrames * channels);
  std::vector<float> samples(slotValues);
  size_t filled = 0;  // bytes of samples read
  auto* bytes = reinterpret_cast<char*>(samples.data());
  for (;;) {
    const ssize_t got = read(fd, bytes + filled, slotValues * sizeof(float) - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Status::Error(std::string("cannot read back the render: ") + std::strerror(errno));
    filled += static_cast<size_t>(got);
    // read may return less than asked, even part of a float, so the slot is filled up first. Only
    // a full slot or the end of the file goes on from here.
    if (got > 0 && filled < slotValues * sizeof(float)) continue;
    // At the end of the file the slot may be part full: 20 bytes of stereo make 20 / 4 / 2 = 2
    // frames, and the 4 bytes left over are dropped.
    const auto frames = static_cast<std::int64_t>(filled / sizeof(float) / static_cast<size_t>(channels));
    for (std::int64_t i = 0; i < frames * channels; ++i)
      samples[static_cast<size_t>(i)] = static_cast<float>(samples[static_cast<size_t>(i)] * gain);
    if (frames > 0)
      if (Status written = state.sink->Write(samples.data(), frames); !written.ok()) return written;
    if (got == 0) break;
    filled = 0;
  }
  return state.sink->Close();
}

}  // namespace

Status Deliver(JobState& state) {
  if (!state.job.target) return {};
  JobResult& result = state.result;
  if (state.job.analyze) {  // what a delivery would do, nothing applied
    result.delivery = PlanDelivery(*state.job.target, result.outputLoudness.integratedLufs,
                                   result.outputLoudness.truePeakDbtp);
    return {};
  }
  const Delivery delivery = state.albumDelivery ? *state.albumDelivery
                                                : PlanDelivery(*state.job.target, result.outputLoudness.integratedLufs,
                                                               result.outputLoudness.truePeakDbtp);
  if (Status written = WriteThroughGain(state, delivery.gainDb); !written.ok()) return written;
  // Comes only after the sink has closed without an error, since the output is made from the
  // scratch file.
  state.plan.file(state.scratch).Abandon();
  result.clipped = state.sink->clipped();
  if (result.clipped)
    result.warnings.push_back(std::to_string(result.clipped) +
                              " samples clipped after the loudness target's gain; write --float or give a lower target");
  // The plan needs the figures without the gain, so they are raised only now. Under a batch gain
  // they remain this file's own, while delivery carries the batch's.
  result.outputLoudness.integratedLufs += delivery.gainDb;
  result.outputLoudness.truePeakDbtp += delivery.gainDb;
  result.outputGainDb = delivery.gainDb;
  result.delivery = delivery;
  // A batch's plan is shared between files, so it is not warned about for each one here.
  if (!state.albumDelivery)
    if (const auto warning = DeliveryWarning(delivery)) Warn("'" + state.job.output + "': " + *warning);
  return {};
}

}  // namespace klarvex::render
