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

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

std::string ReadLink(const std::string& path) {
  char text[PATH_MAX];
  const ssize_t length = readlink(path.c_str(), text, sizeof text);
  return length < 0 ? std::string() : std::string(text, static_cast<size_t>(length));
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
    target->socket = S_ISSOCK(about.st_mode);
    target->path = target->given;
    return {};
  }
  if (!S_ISREG(about.st_mode)) return Status::Error(what + "it is not a regular file");
  // The replacement goes where the links lead, so that they stay links.
  target->path = RealPath(target->given);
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
  const std::string what = "cannot write output '" + target->given + "': ";
  std::string path = target->given;
  for (int hops = 0;; ++hops) {
    struct stat about {};
    if (lstat(path.c_str(), &about) != 0 || !S_ISLNK(about.st_mode)) break;
    if (hops == kMostLinks) return Status::Error(what + std::strerror(ELOOP));
    const std::string text = ReadLink(path);
    if (text.empty()) return Status::Error(what + "cannot read the link '" + path + "'");
    path = text[0] == '/' ? text : FolderOf(path) + "/" + text;
  }
  const std::string name = NameOf(path);
  if (name.empty() || name == "." || name == "..") return Status::Error(what + "it names a folder");
  const std::string folder = RealPath(FolderOf(path));
  if (folder.empty()) return Status::Error(what + "folder '" + FolderOf(path) + "': " + std::strerror(errno));
  target->path = folder == "/" ? "/" + name : folder + "/" + name;
  target->exists = false;
  return {};
}

bool SameFile(const OutputTarget& a, const OutputTarget& b) {
  const bool aExists = a.inode != 0, bExists = b.inode != 0;
  if (aExists != bExists) return false;
  return aExists ? a.device == b.device && a.inode == b.inode : a.path == b.path;
}

}  // namespace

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
  struct stat about {};
  if (given == "-") {
    if (fstat(1, &about) != 0) return Status::Error(std::string("cannot write to standard output: ") + std::strerror(errno));
    target->kind = OutputTarget::Kind::kStream;
    target->standardOutput = true;
    target->path = "/dev/stdout";
    target->device = about.st_dev;
    target->inode = about.st_ino;
    return {};
  }
  if (stat(given.c_str(), &about) == 0) return ResolveExisting(about, target);
  if (errno == ENOENT) return ResolveMissing(target);
  return Status::Error("cannot write output '" + given + "': " + std::strerror(errno));
}

Status CheckPlotIsItsOwnFile(const OutputTarget& plot, const OutputTarget& output, const std::string& input) {
  if (SameFile(plot, output))
    return Status::Error("the plot '" + plot.given + "' and the output '" + output.given + "' are the same file");
  struct stat about {};
  if (!input.empty() && stat(input.c_str(), &about) == 0 && plot.inode != 0 && about.st_dev == plot.device &&
      about.st_ino == plot.inode)
    return Status::Error("the plot '" + plot.given + "' and the input '" + input + "' are the same file");
  return {};
}

bool IsStandardOutput(const OutputTarget& target) {
  if (target.standardOutput) return true;
  struct stat about {};
  return target.kind == OutputTarget::Kind::kStream && fstat(1, &about) == 0 && about.st_dev == target.device &&
         about.st_ino == target.inode;
}

int FinishStandardOutput(int status) {
  errno = 0;
  const bool lost = std::fflush(stdout) != 0 || std::ferror(stdout);
  const int error = errno;
  if (!lost) return status;
  std::fprintf(stderr, "klarvex-render: cannot write to standard output: %s\n",
               error ? std::strerror(error) : "write error");
  return status == 0 ? 1 : status;
}

}  // namespace klarvex::render
