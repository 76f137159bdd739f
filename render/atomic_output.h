// An output that appears only when it is complete, and leaves nothing behind
// when it is not.
//
// A regular file is written into a file without a name in the target's own
// folder (O_TMPFILE), synced, and only then given a name and renamed over the
// target: a render killed by any signal leaves nothing, but for SIGKILL in
// the moment between the name and the rename. Where the file system has no
// nameless files, a named temporary takes its place for the whole render,
// removed on failure and on every catchable terminating signal. Temporary
// names are ".klarvex-HOST-PID-XXXXXXXX" beside the target, so that what
// SIGKILL leaves is found and removed by the next run that writes into that
// folder on the same machine, once the process that made it is gone. The
// file that is replaced, even the input itself, stays untouched until the
// rename; the new one gets its owner, group and permission bits (without
// set-user-ID and set-group-ID), a new file 0666 less the umask.
//
// A stream (character device, FIFO, socket, standard output) is written
// through. Where it cannot seek and the format cannot be written front to
// back (a header at the front that carries the length), the file is made in
// a nameless spool file and copied to the stream once it is complete.
#pragma once

#include <string>

#include "render/output_target.h"
#include "render/status.h"

namespace klarvex::render {

class AtomicOutput {
 public:
  AtomicOutput() = default;
  ~AtomicOutput();  // abandons the output unless committed
  AtomicOutput(const AtomicOutput&) = delete;
  AtomicOutput& operator=(const AtomicOutput&) = delete;

  // Opens the place the data goes for target. allowNameless false takes the
  // named temporary even where a nameless file would do. streamable: the
  // data can go to a stream that cannot seek as it is made.
  Status Create(const OutputTarget& target, bool allowNameless = true, bool streamable = false);
  // Where the data goes: a descriptor open for writing that seeks and reads,
  // or the stream itself where streamable.
  int fd() const { return fd_; }
  // The stream cannot seek and gets the data through a spool file.
  bool spooling() const { return stream_ >= 0; }

  // Puts a file's data on the disk, so that what is left of a commit is the
  // rename (done by Commit when not done before).
  Status Sync();
  // Syncs and renames the file over the target, or copies the spool to the stream.
  Status Commit();
  void Abandon();

 private:
  Status CreateFile(bool allowNameless);
  Status CreateStream(bool streamable);
  Status CommitFile();
  Status CommitStream();
  Status Failed(const std::string& why);

  OutputTarget target_;
  int fd_ = -1;
  int stream_ = -1;        // the stream itself, when fd_ is its spool
  bool nameless_ = false;  // fd_ is a file without a name
  bool synced_ = false;
  std::string temporary_;  // the name of the temporary file while it has one
  int slot_ = -1;
};

// Removes the temporaries in folder that a process of this machine which no
// longer runs left behind (killed with SIGKILL); returns how many.
int SweepStaleTemporaries(const std::string& folder);

// Installs the handlers for the terminating signals that the process does not
// ignore already: each removes every temporary file that still has a name
// and ends the program with status 128 + signal. Outputs may be made in
// several threads at once. SIGPIPE and SIGXFSZ are
// ignored, so that a closed pipe or a file-size limit shows as a failed write.
void RemoveTemporariesOnSignal();

}  // namespace klarvex::render
