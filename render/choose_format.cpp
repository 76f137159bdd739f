// The third stage: the output's type and file format, from --type, the
// output's extension or the input's own; then the planned outputs are opened
// and the audio's encoder made.
#include <sndfile.h>

#include "render/job_stages.h"

namespace klarvex::render {

namespace {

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
  *type = job.demo ? FindOutputType("wav") : TypeOfFormat(input.fileFormat);
  if (!*type)
    return Status::Error("'" + job.output + "' has no extension and " + FormatName(input.fileFormat) +
                         " is no type the renderer writes: name one with --type (" + OutputTypeNames() + ")");
  return {};
}

Status OpenOutputs(JobState& state) {
  const Job& job = state.job;
  if (Status created = state.plan.Create(state.audio, CanStream(state.outputFormat.fileFormat)); !created.ok())
    return created;
  if (state.plan.file(state.audio).spooling())
    Warn(std::string(state.type->label) + " cannot be written as it is made (its header carries the length): '" +
         job.output + "' gets it when the render is complete, from a spool file under $TMPDIR");
  for (int index = 0; index < state.plan.size(); ++index)
    if (index != state.audio)
      if (Status created = state.plan.Create(index); !created.ok()) return created;
  if (state.scratch >= 0) {
    // The machine's floats as they are (a power of two from the host's scale).
    StreamFormat raw = state.outputFormat;
    raw.fileFormat = SF_FORMAT_RAW | SF_FORMAT_FLOAT | SF_ENDIAN_CPU;
    if (Status created = SoundFileSink::Create(state.plan.file(state.scratch).fd(), "the scratch file", raw,
                                               kSlotFrames, 0, &state.scratchSink);
        !created.ok())
      return created;
  }
  return SoundFileSink::Create(state.plan.file(state.audio).fd(), job.output, state.outputFormat, kSlotFrames,
                               job.quality, &state.sink);
}

}  // namespace

Status ChooseFormat(JobState& state) {
  const Job& job = state.job;
  if (job.analyze) return {};  // no output: no format
  const StreamFormat& input = state.source->format();
  auto refuse = [&](Status status) {
    state.result.usage = true;
    return status;
  };
  if (Status known = TypeOfOutput(job, input, &state.type); !known.ok()) return refuse(known);
  state.outputFormat = input;
  if (Status chosen = ChooseOutputFormat(*state.type, job.demo ? 0 : input.fileFormat, job.floatOutput,
                                         input.sampleRate, input.channels, &state.outputFormat.fileFormat);
      !chosen.ok())
    return refuse(chosen);
  state.result.outputFormat = FormatName(state.outputFormat.fileFormat);
  return OpenOutputs(state);
}

}  // namespace klarvex::render
