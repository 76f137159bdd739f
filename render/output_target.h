// Where an output path leads. A regular file is replaced as a whole (through
// every symbolic link, so the link stays a link); a path that names nothing,
// or a link that leads nowhere yet, is a file to create; a character device,
// FIFO or socket is a stream to write through, and so is one of the
// process's own descriptors however it is spelt ("-", /dev/stdout,
// /dev/fd/1, /proc/self/fd/1), whatever it is open on: a file that
// standard output was redirected to is written at its place, never
// replaced. Folders and block devices are refused.
#pragma once

#include <sys/types.h>

#include <string>

#include "render/status.h"

namespace klarvex::render {

struct OutputTarget {
  enum class Kind { kFile, kStream };
  Kind kind = Kind::kFile;
  std::string given;    // as the user wrote it, for messages
  std::string path;     // kFile: the real path of the file, links resolved; kStream: the path to open
  bool exists = false;  // kFile: there is a file to replace
  bool socket = false;  // kStream: a socket, which is connected rather than opened
  bool standardOutput = false;  // kStream: the process's standard output, however spelt
  int descriptor = -1;  // kStream: the process's own descriptor the path names, -1 for another stream
  bool null = false;    // kStream: the null device, which takes any number of outputs
  dev_t device = 0;     // of what exists there
  ino_t inode = 0;
};

// "-" is standard output, whatever it is.
Status ResolveOutput(const std::string& given, OutputTarget* target);

// Whether two outputs land on one file or stream, however each is spelt: by
// device and inode for what exists, by resolved path for what is still to be
// created. The null device takes any number of outputs.
bool SameTarget(const OutputTarget& a, const OutputTarget& b);

// Whether an output would land on the input file at path, "-" for standard
// input (a regular file; streams read and written are not one file).
bool IsInput(const OutputTarget& output, const std::string& input);

// Whether the process's standard output is this stream, so that nothing but
// the audio may be printed there.
bool IsStandardOutput(const OutputTarget& target);

// Flushes standard output at the end of the program: when anything printed
// there was lost (a closed pipe), says so on standard error and turns a
// successful status into 1.
int FinishStandardOutput(int status);

// "folder/name" split at the last slash: the folder ("." or "/" when the
// path has none) and the name.
std::string FolderOf(const std::string& path);
std::string NameOf(const std::string& path);

}  // namespace klarvex::render
