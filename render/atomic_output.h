// An output file that appears only when it is complete: the data goes to a
// uniquely named temporary file beside the target, which is synced and
// renamed over the target on success and removed on failure or on SIGINT /
// SIGTERM. An existing file at the target, even the input itself, stays
// untouched until the rename.
#pragma once

#include <string>

#include "render/status.h"

namespace klarvex::render {

class AtomicOutput {
 public:
  AtomicOutput() = default;
  ~AtomicOutput();  // removes the temporary file unless committed
  AtomicOutput(const AtomicOutput&) = delete;
  AtomicOutput& operator=(const AtomicOutput&) = delete;

  // Creates the temporary file for target.
  Status Create(const std::string& target);
  int fd() const { return fd_; }

  // Syncs, closes and renames the temporary file over the target.
  Status Commit();
  void Abandon();

 private:
  std::string target_;
  std::string temporary_;
  int fd_ = -1;
  int slot_ = -1;
};

// Installs the SIGINT / SIGTERM handler that removes every temporary file
// still open and ends the program with status 128 + signal.
void RemoveTemporariesOnSignal();

}  // namespace klarvex::render
