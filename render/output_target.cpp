/*
 * Works out what an output path leads to and records it in an OutputTarget, which the comparisons
 * further down then use. ResolveOutput tries the cases in order: "-", a spelling of one of the
 * process's own descriptors, something that exists, and last a name still to be created. Whatever
 * exists has its device and inode recorded, and an inode of 0 stands for nothing there yet.
 * SameTarget and IsInput rely on that meaning, so a new case must keep it.
 */
#include "render/output_target.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace klarvex::render {

namespace {

constexpr int kMostLinks = 40;  // as the kernel follows them

// Returns an empty string on failure and leaves errno from realpath for the caller's message.
std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// readlink does not end its text with a null byte, so the string is built from the returned
// length. An empty result means failure.
std::string ReadLink(const std::string& path) {
  char text[PATH_MAX];
  const ssize_t length = readlink(path.c_str(), text, sizeof text);
  return length < 0 ? std::string() : std::string(text, static_cast<size_t>(length));
}

// Compares the device a node stands for, not its path, so another node for the same device counts
// as well.
bool IsNullDevice(const struct stat& about) {
  struct stat null {};
  return S_ISCHR(about.st_mode) && stat("/dev/null", &null) == 0 && about.st_rdev == null.st_rdev;
}

// Something exists at the path (after every link).
Status ResolveExisting(const struct stat& about, OutputTarget* target) {
  const std::string what = "cannot write output '" + target->given + "': ";
  target->device = about.st_dev;
  target->inode = about.st_ino;
  if (S_ISDIR(about.st_mode)) return Status::Error(what + "it is a directory");
  if (S_ISBLK(about.st_mode)) return Status::Error(what + "it is a block device");
  if (S_ISCHR(about.st_mode) || S_ISFIFO(about.st_mode) || S_ISSOCK(about.st_mode)) {
    target->kind = OutputTarget::Kind::kStream;
    target->null = IsNullDevice(about);
    target->socket = S_ISSOCK(about.st_mode);
    target->path = target->given;
    return {};
  }
  if (!S_ISREG(about.st_mode)) return Status::Error(what + "it is not a regular file");
  // The replacement goes where the links lead, so that they stay links.
  target->path = RealPath(target->given);
  // Checks that the resolved path still leads to the file that was first looked at. The two can
  // differ when a link changes in between, or when a link under /proc leads to a file that has
  // since been deleted.
  struct stat resolved {};
  if (target->path.empty() || stat(target->path.c_str(), &resolved) != 0 || resolved.st_dev != about.st_dev ||
      resolved.st_ino != about.st_ino)
    return Status::Error(what + "cannot tell the path of the file it leads to");
  target->exists = true;
  return {};
}

// Nothing exists at the path: it is a name to create, or a link (through
// more links) to one.
Status ResolveMissing(OutputTarget* target) {
  // realpath fails when the last name is missing, so the links are followed by hand. If
  // /music/out.wav links to new/take.wav, the path becomes /music/new/take.wav, and the loop ends
  // there because that is no link.
  const std::string what = "cannot write output '" + target->given + "': ";
  std::string path = target->given;
  for (int hops = 0;; ++hops) {
    struct stat about {};
    if (lstat(path.c_str(), &about) != 0 || !S_ISLNK(about.st_mode)) break;
    // Forty links are followed; a forty-first is refused.
    if (hops == kMostLinks) return Status::Error(what + std::strerror(ELOOP));
    const std::string text = ReadLink(path);
    if (text.empty()) return Status::Error(what + "cannot read the link '" + path + "'");
    // A relative link text counts from the link's own folder, not from the working directory.
    path = text[0] == '/' ? text : FolderOf(path) + "/" + text;
  }
  // A path that ends in a slash has an empty name and is refused here.
  const std::string name = NameOf(path);
  if (name.empty() || name == "." || name == "..") return Status::Error(what + "it names a folder");
  // The folder must exist already, since only the file itself may be missing.
  const std::string folder = RealPath(FolderOf(path));
  if (folder.empty()) return Status::Error(what + "folder '" + FolderOf(path) + "': " + std::strerror(errno));
  target->path = folder == "/" ? "/" + name : folder + "/" + name;
  target->exists = false;
  return {};
}


// The process's descriptor a path names, by its spelling, or -1: /dev/stdout,
// /dev/stderr, /dev/fd/N, /proc/self/fd/N and /proc/PID/fd/N for this
// process, after any links that lead there.
int DescriptorNamed(const std::string& given) {
  const std::string own = "/proc/" + std::to_string(getpid()) + "/fd/";
  std::string path = given;
  for (int hops = 0; hops <= kMostLinks; ++hops) {
    // Only the folder is resolved, never the last name. That turns /proc/self/fd into
    // /proc/PID/fd, which matches the prefix above, while resolving the whole path would lead to
    // the file behind the descriptor and lose its number.
    const std::string folder = RealPath(FolderOf(path));
    if (folder.empty()) return -1;
    const std::string full = (folder == "/" ? "" : folder) + "/" + NameOf(path);
    if (full == "/dev/stdin") return 0;
    if (full == "/dev/stdout") return 1;
    if (full == "/dev/stderr") return 2;
    for (const std::string& prefix : {own, std::string("/dev/fd/")})
      if (full.compare(0, prefix.size(), prefix) == 0) {
        const std::string number = full.substr(prefix.size());
        // At most nine digits, so that the number fits an int. "/dev/fd/3" gives 3, while
        // "/dev/fd/3x" and "/dev/fd/" give -1.
        if (number.empty() || number.size() > 9 || number.find_first_not_of("0123456789") != std::string::npos)
          return -1;
        return std::atoi(number.c_str());
      }
    // Not a descriptor's name itself, but perhaps a link to one: a link to /dev/stdout gives 1 on
    // the next round.
    struct stat about {};
    if (lstat(full.c_str(), &about) != 0 || !S_ISLNK(about.st_mode)) return -1;
    const std::string text = ReadLink(full);
    if (text.empty()) return -1;
    path = text[0] == '/' ? text : folder + "/" + text;
  }
  return -1;
}

Status ResolveDescriptor(int descriptor, OutputTarget* target) {
  struct stat about {};
  // Fails when the descriptor is not open.
  if (fstat(descriptor, &about) != 0)
    return Status::Error("cannot write output '" + target->given + "': " + std::strerror(errno));
  if (S_ISDIR(about.st_mode)) return Status::Error("cannot write output '" + target->given + "': it is a directory");
  // A stream even when the descriptor is open on a regular file, which is then written where it
  // stands.
  target->kind = OutputTarget::Kind::kStream;
  target->descriptor = descriptor;
  target->standardOutput = descriptor == 1;
  target->path = "/dev/fd/" + std::to_string(descriptor);
  target->device = about.st_dev;
  target->inode = about.st_ino;
  target->null = IsNullDevice(about);
  return {};
}

}  // namespace

// "take.wav" gives ".", "/take.wav" gives "/" and "a/b/take.wav" gives "a/b".
std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

Status ResolveOutput(const std::string& given, OutputTarget* target) {
  *target = OutputTarget{};
  target->given = given;
  if (given.empty()) return Status::Error("empty output path");
  if (given == "-") {
    if (Status resolved = ResolveDescriptor(1, target); !resolved.ok())
      return Status::Error(std::string("cannot write to standard output: ") + std::strerror(errno));
    return {};
  }
  // Must come before stat, which follows /dev/stdout to the file it was redirected to. That file
  // would then be taken for one to replace.
  if (const int descriptor = DescriptorNamed(given); descriptor >= 0) return ResolveDescriptor(descriptor, target);
  struct stat about {};
  if (stat(given.c_str(), &about) == 0) return ResolveExisting(about, target);
  // stat reports a link that leads nowhere in the same way as a missing name, so both go on to
  // ResolveMissing.
  if (errno == ENOENT) return ResolveMissing(target);
  return Status::Error("cannot write output '" + given + "': " + std::strerror(errno));
}

// Two hard links to one file count as the same target, since they share an inode. A target that
// exists and one that does not are never the same.
bool SameTarget(const OutputTarget& a, const OutputTarget& b) {
  if (a.null || b.null) return false;
  const bool aExists = a.inode != 0, bExists = b.inode != 0;
  if (aExists != bExists) return false;
  return aExists ? a.device == b.device && a.inode == b.inode : a.path == b.path;
}

bool IsInput(const OutputTarget& output, const std::string& input) {
  struct stat about {};
  // An output that does not exist yet cannot be an input.
  if (input.empty() || output.inode == 0) return false;
  // Standard input redirected from a file is that file.
  if ((input == "-" ? fstat(0, &about) : stat(input.c_str(), &about)) != 0 || !S_ISREG(about.st_mode)) return false;
  return about.st_dev == output.device && about.st_ino == output.inode;
}

bool IsStandardOutput(const OutputTarget& target) {
  if (target.standardOutput) return true;
  // Catches standard output under another name, such as the terminal's own device path. A regular
  // file given by its path is not a stream, so the answer for it is false.
  struct stat about {};
  return target.kind == OutputTarget::Kind::kStream && fstat(1, &about) == 0 && about.st_dev == target.device &&
         about.st_ino == target.inode;
}

int FinishStandardOutput(int status) {
  // Cleared first, because ferror may report a write that failed earlier, for which errno no
  // longer holds a reason; the message then says "write error".
  errno = 0;
  const bool lost = std::fflush(stdout) != 0 || std::ferror(stdout);
  const int error = errno;
  if (!lost) return status;
  std::fprintf(stderr, "klarvex-render: cannot write to standard output: %s\n",
               error ? std::strerror(error) : "write error");
  // A status that already tells of a failure is kept: 0 becomes 1, but 2 stays 2.
  return status == 0 ? 1 : status;
}

}  // namespace klarvex::render
