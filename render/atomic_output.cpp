#include "render/atomic_output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace klarvex::render {

namespace {

// The paths the signal handler removes. Fixed storage, since the handler may
// only call async-signal-safe functions.
constexpr int kSlots = 4;
constexpr size_t kPathSize = 4096;
char gTemporaries[kSlots][kPathSize];
volatile sig_atomic_t gInUse[kSlots];

int Register(const std::string& path) {
  if (path.size() >= kPathSize) return -1;
  for (int i = 0; i < kSlots; ++i) {
    if (gInUse[i]) continue;
    std::memcpy(gTemporaries[i], path.c_str(), path.size() + 1);
    gInUse[i] = 1;
    return i;
  }
  return -1;
}

void Unregister(int slot) {
  if (slot >= 0) gInUse[slot] = 0;
}

void OnSignal(int signal) {
  for (int i = 0; i < kSlots; ++i)
    if (gInUse[i]) unlink(gTemporaries[i]);
  static const char message[] = "klarvex-render: interrupted; no output written\n";
  [[maybe_unused]] ssize_t ignored = write(2, message, sizeof message - 1);
  _exit(128 + signal);
}

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The permissions the new file gets: those of the file it replaces, else the
// usual ones under the umask.
mode_t ModeFor(const std::string& target) {
  struct stat existing {};
  if (stat(target.c_str(), &existing) == 0) return existing.st_mode & 07777;
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

void SyncDirectory(const std::string& directory) {
  const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

void RemoveTemporariesOnSignal() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

AtomicOutput::~AtomicOutput() { Abandon(); }

Status AtomicOutput::Create(const std::string& target) {
  const std::string what = "cannot write output '" + target + "': ";
  if (target.empty()) return Status::Error("empty output path");
  struct stat existing {};
  if (stat(target.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) return Status::Error(what + "it is a directory");
    if (access(target.c_str(), W_OK) != 0) return Status::Error(what + std::strerror(errno));
  }
  std::string pattern = DirectoryOf(target) + "/." + BaseOf(target) + ".klarvex-XXXXXX";
  // Block the signals while the name is made and registered, so that an
  // interruption never leaves an unregistered file behind.
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  sigprocmask(SIG_BLOCK, &blocked, &previous);
  const int fd = mkostemp(pattern.data(), O_CLOEXEC);
  const int error = errno;
  if (fd >= 0) slot_ = Register(pattern);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (fd < 0) return Status::Error(what + std::strerror(error));
  fchmod(fd, ModeFor(target));
  target_ = target;
  temporary_ = pattern;
  fd_ = fd;
  return {};
}

Status AtomicOutput::Commit() {
  const std::string what = "cannot write output '" + target_ + "': ";
  if (fsync(fd_) != 0) {
    const Status failed = Status::Error(what + std::strerror(errno));
    Abandon();
    return failed;
  }
  close(fd_);
  fd_ = -1;
  if (rename(temporary_.c_str(), target_.c_str()) != 0) {
    const Status failed = Status::Error(what + std::strerror(errno));
    Abandon();
    return failed;
  }
  // Unregistered only after the rename: a signal in between finds no file to remove.
  Unregister(slot_);
  slot_ = -1;
  temporary_.clear();
  SyncDirectory(DirectoryOf(target_));
  return {};
}

void AtomicOutput::Abandon() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
  Unregister(slot_);
  slot_ = -1;
}

}  // namespace klarvex::render
