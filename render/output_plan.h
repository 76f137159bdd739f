// Every file a job writes, known before it reads a sample: each output is
// resolved (render/output_target.h), checked against the inputs and the
// other outputs, and opened as a complete-or-nothing output
// (render/atomic_output.h). At the end the outputs are committed, the
// reports first and the audio last, so that a failure anywhere before the
// audio's commit leaves the audio that was there as it was.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "render/atomic_output.h"
#include "render/output_target.h"
#include "render/status.h"

namespace klarvex::render {

class OutputPlan {
 public:
  enum class Role {
    kAudio,    // the render itself: committed last
    kReport,   // a plot, a JSON report, anything made from the render's figures
    kScratch,  // a file of the job's own beside an output, never committed
  };

  // Plans the output given (a path, "-" for standard output), called what
  // in messages ("output", "plot"), and returns its number in *index.
  Status Add(Role role, const std::string& what, const std::string& given, int* index);
  // A scratch file beside the audio output `audio` (under $TMPDIR where the
  // audio goes to a stream), which reads back what was written to it.
  Status AddScratch(int audio, int* index);
  // Refuses two outputs on one file or stream, and an output on an input
  // (but for the audio on the job's own input, which it replaces whole when
  // audioMayReplaceInput).
  Status CheckApart(const std::vector<std::string>& inputs, bool audioMayReplaceInput) const;

  const OutputTarget& target(int index) const { return outputs_[static_cast<size_t>(index)]->target; }
  Role role(int index) const { return outputs_[static_cast<size_t>(index)]->role; }
  int size() const { return static_cast<int>(outputs_.size()); }

  // Opens the place output index goes (see AtomicOutput::Create).
  Status Create(int index, bool streamable = false);
  AtomicOutput& file(int index) { return outputs_[static_cast<size_t>(index)]->file; }

  // Commits every output: all of them synced, then the reports renamed or
  // sent, the audio last.
  Status Commit();

 private:
  struct Planned {
    Role role;
    std::string what;
    OutputTarget target;
    AtomicOutput file;
  };
  std::vector<std::unique_ptr<Planned>> outputs_;
};

// Writes all of text to fd, the output given.
Status WriteText(int fd, const std::string& text, const std::string& given);

}  // namespace klarvex::render
