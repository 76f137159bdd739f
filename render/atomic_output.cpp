#include "render/atomic_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace klarvex::render {

namespace {

// The names the signal handler removes. Fixed storage, since the handler may
// only call async-signal-safe functions; a slot is claimed with a lock-free
// atomic, so that outputs made in several threads never share one. A slot
// is 0 free, 1 claimed while its name is written, 2 holding a name.
constexpr int kSlots = 160;  // two outputs (audio and plot) for each of the most jobs, and spares
constexpr size_t kPathSize = 4096;
char gTemporaries[kSlots][kPathSize];
std::atomic<int> gInUse[kSlots];
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");

int Register(const std::string& path) {
  if (path.size() >= kPathSize) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = 0;
    if (!gInUse[i].compare_exchange_strong(expected, 1)) continue;
    std::memcpy(gTemporaries[i], path.c_str(), path.size() + 1);
    gInUse[i].store(2);
    return i;
  }
  return -1;
}

void Unregister(int slot) {
  if (slot >= 0) gInUse[slot].store(0);
}

// Outputs committed so far, for the message of an interruption.
std::atomic<long> gCommitted{0};
static_assert(std::atomic<long>::is_always_lock_free, "the signal handler reads the count");

void RemoveTemporaries() {
  for (int i = 0; i < kSlots; ++i)
    if (gInUse[i].load() == 2) unlink(gTemporaries[i]);
}

// Signals that end the program, and those that end it with a core dump.
constexpr int kTerminating[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGALRM, SIGUSR1,
                                SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR};
constexpr int kFaults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP};

// "klarvex-render: interrupted; 3 outputs written before, nothing half-written
// left", with only async-signal-safe calls.
void SayInterrupted() {
  char message[128] = "klarvex-render: interrupted; ";
  size_t length = std::strlen(message);
  auto put = [&](const char* text) {
    for (; *text && length < sizeof message - 1; ++text) message[length++] = *text;
  };
  const long committed = gCommitted.load();
  if (committed == 0) {
    put("no output written\n");
  } else {
    char digits[24];
    int count = 0;
    for (long n = committed; n > 0 && count < 23; n /= 10) digits[count++] = static_cast<char>('0' + n % 10);
    while (count > 0 && length < sizeof message - 1) message[length++] = digits[--count];
    put(committed == 1 ? " output" : " outputs");
    put(" written in full before; the one in progress is not\n");
  }
  [[maybe_unused]] ssize_t ignored = write(2, message, length);
}

void OnTerminatingSignal(int signal) {
  RemoveTemporaries();
  SayInterrupted();
  _exit(128 + signal);
}

void OnFault(int signal) {
  RemoveTemporaries();
  raise(signal);  // the handler was reset: the default action follows
}

// Every signal held off while a temporary name exists but is not registered
// yet, or is being turned into the target's name.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous_);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

 private:
  sigset_t previous_;
};

constexpr char kTemporaryPrefix[] = ".klarvex-";

// This machine's name, as the temporaries carry it.
const std::string& HostName() {
  static const std::string name = [] {
    char text[256] = {};
    if (gethostname(text, sizeof text - 1) != 0 || !text[0]) return std::string("localhost");
    std::string host = text;
    for (char& c : host)
      if (c == '/' || c == '-') c = '_';
    return host;
  }();
  return name;
}

// A name for a temporary file in folder: ".klarvex-HOST-PID-XXXXXXXX", so
// that a later run can tell whose it is and whether its maker still runs;
// unlikely to be taken (the callers try again when it is).
std::string TemporaryName(const std::string& folder) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::atomic<unsigned> counter{0};
  unsigned char random[8] = {};
  if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
    unsigned seed = static_cast<unsigned>(getpid()) * 2654435761u + ++counter;
    for (unsigned char& r : random) r = static_cast<unsigned char>(rand_r(&seed));
  }
  std::string name = folder + "/" + kTemporaryPrefix + HostName() + "-" + std::to_string(getpid()) + "-";
  for (unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
  return name;
}

// The process id in a temporary's name when this machine made it, else 0.
pid_t MakerOf(const std::string& name) {
  const std::string start = kTemporaryPrefix + HostName() + "-";
  if (name.compare(0, start.size(), start) != 0) return 0;
  const std::string rest = name.substr(start.size());  // "PID-XXXXXXXX"
  const auto dash = rest.find('-');
  if (dash == std::string::npos || dash == 0 || dash > 9 || rest.size() != dash + 9) return 0;
  if (rest.find_first_not_of("0123456789") != dash) return 0;
  return static_cast<pid_t>(std::atol(rest.substr(0, dash).c_str()));
}

// The owner, group and permission bits of the file being replaced, given to
// the new one. Only root may give a file away; a user keeps the group where
// the system lets them. The set-ID bits are not carried over.
void TakeOwnerAndMode(int fd, const OutputTarget& target) {
  struct stat existing {};
  if (target.exists && stat(target.path.c_str(), &existing) == 0) {
    if (fchown(fd, existing.st_uid, existing.st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), existing.st_gid) != 0) {
      // Neither: the file becomes the user's own, as a new file would.
    }
    fchmod(fd, existing.st_mode & 01777);
    return;
  }
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
}

void SyncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

bool NamelessRefused(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// A nameless file for reading and writing in folder, or -1 with errno set.
int OpenNameless(const std::string& folder) { return open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); }

// Writes all of data, or fails with errno set.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

int ConnectSocket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace

void RemoveTemporariesOnSignal() {
  struct sigaction action {
  }, previous{};
  sigemptyset(&action.sa_mask);
  for (const int signal : kTerminating) {
    // A signal ignored by whoever started the program (nohup) stays ignored.
    if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    action.sa_handler = OnTerminatingSignal;
    action.sa_flags = 0;
    sigaction(signal, &action, nullptr);
  }
  for (const int signal : kFaults) {
    action.sa_handler = OnFault;
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigaction(signal, &action, nullptr);
  }
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

int SweepStaleTemporaries(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return 0;
  int removed = 0;
  while (const dirent* entry = readdir(dir)) {
    const pid_t maker = MakerOf(entry->d_name);
    if (maker <= 0 || maker == getpid() || kill(maker, 0) == 0 || errno != ESRCH) continue;
    struct stat about {};
    if (fstatat(dirfd(dir), entry->d_name, &about, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(about.st_mode)) continue;
    if (unlinkat(dirfd(dir), entry->d_name, 0) == 0) ++removed;
  }
  closedir(dir);
  return removed;
}

AtomicOutput::~AtomicOutput() { Abandon(); }

Status AtomicOutput::Failed(const std::string& why) {
  Abandon();
  return Status::Error("cannot write output '" + target_.given + "': " + why);
}

Status AtomicOutput::Create(const OutputTarget& target, bool allowNameless, bool streamable) {
  Abandon();
  target_ = target;
  return target.kind == OutputTarget::Kind::kStream ? CreateStream(streamable) : CreateFile(allowNameless);
}

Status AtomicOutput::CreateFile(bool allowNameless) {
  if (target_.exists && access(target_.path.c_str(), W_OK) != 0) return Failed(std::strerror(errno));
  const std::string folder = FolderOf(target_.path);
  auto cannotCreate = [&](int error) {
    return Failed("cannot create a file in folder '" + FolderOf(target_.given) + "': " + std::strerror(error));
  };
  // The nameless file gets its name through /proc (or, for root, AT_EMPTY_PATH).
  if (allowNameless && (access("/proc/self/fd", X_OK) == 0 || geteuid() == 0)) {
    fd_ = OpenNameless(folder);
    if (fd_ < 0 && !NamelessRefused(errno)) return cannotCreate(errno);
    nameless_ = fd_ >= 0;
  }
  if (fd_ < 0) {
    // A named temporary, registered before it is made and with the signals
    // held, so that an interruption (in this thread or, with several
    // renders at once, in another) never leaves an unregistered file behind.
    SignalsHeld held;
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && fd_ < 0 && error == EEXIST; ++attempt) {
      const std::string name = TemporaryName(folder);
      const int slot = Register(name);
      fd_ = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      error = errno;
      if (fd_ >= 0) {
        temporary_ = name;
        slot_ = slot;
      } else {
        Unregister(slot);
      }
    }
    if (fd_ < 0) return cannotCreate(error);
  }
  TakeOwnerAndMode(fd_, target_);
  return {};
}

Status AtomicOutput::CreateStream(bool streamable) {
  stream_ = target_.descriptor >= 0 ? fcntl(target_.descriptor, F_DUPFD_CLOEXEC, 3)
            : target_.socket       ? ConnectSocket(target_.path)
                                   : open(target_.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (stream_ < 0) return Failed(std::strerror(errno));
  if (streamable || lseek(stream_, 0, SEEK_CUR) >= 0) {
    fd_ = stream_;  // a device that seeks, or a format written front to back, takes the file as it is made
    stream_ = -1;
    return {};
  }
  const char* folder = std::getenv("TMPDIR");
  if (!folder || !*folder) folder = "/tmp";
  fd_ = OpenNameless(folder);
  if (fd_ < 0 && NamelessRefused(errno)) {
    SignalsHeld held;
    const std::string name = TemporaryName(folder);
    fd_ = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ >= 0) unlink(name.c_str());
  }
  if (fd_ < 0) return Failed("cannot make a spool file in '" + std::string(folder) + "': " + std::strerror(errno));
  return {};
}

Status AtomicOutput::Commit() { return target_.kind == OutputTarget::Kind::kStream ? CommitStream() : CommitFile(); }

Status AtomicOutput::Sync() {
  if (target_.kind == OutputTarget::Kind::kFile && !synced_) {
    if (fsync(fd_) != 0) return Failed(std::strerror(errno));
    synced_ = true;
  }
  return {};
}

Status AtomicOutput::CommitFile() {
  if (Status synced = Sync(); !synced.ok()) return synced;
  const std::string folder = FolderOf(target_.path);
  SignalsHeld held;
  if (nameless_) {
    // A name first (linkat cannot replace a file), then the rename over the target.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && temporary_.empty() && error == EEXIST; ++attempt) {
      const std::string name = TemporaryName(folder);
      const int slot = Register(name);
      if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
          (errno == ENOENT && linkat(fd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0)) {
        temporary_ = name;
        slot_ = slot;
      } else {
        error = errno;
        Unregister(slot);
      }
    }
    if (temporary_.empty())
      return Failed("cannot name the new file in folder '" + FolderOf(target_.given) + "': " + std::strerror(error));
  }
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) return Failed(std::strerror(errno));
  if (rename(temporary_.c_str(), target_.path.c_str()) != 0) return Failed(std::strerror(errno));
  gCommitted.fetch_add(1);
  // Unregistered only after the rename: a signal in between finds no file to remove.
  Unregister(slot_);
  slot_ = -1;
  temporary_.clear();
  SyncFolder(folder);
  return {};
}

Status AtomicOutput::CommitStream() {
  if (stream_ >= 0) {
    if (lseek(fd_, 0, SEEK_SET) != 0) return Failed(std::strerror(errno));
    char buffer[1 << 16];
    for (;;) {
      const ssize_t got = read(fd_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return Failed(std::strerror(errno));
      if (got == 0) break;
      if (!WriteAll(stream_, buffer, static_cast<size_t>(got))) return Failed(std::strerror(errno));
    }
  }
  // The stream itself is closed last: the spool, or the stream when it was written directly.
  int& stream = stream_ >= 0 ? stream_ : fd_;
  const int closing = stream;
  stream = -1;
  if (close(closing) != 0) return Failed(std::strerror(errno));
  Abandon();
  gCommitted.fetch_add(1);
  return {};
}

void AtomicOutput::Abandon() {
  if (fd_ >= 0) close(fd_);
  if (stream_ >= 0) close(stream_);
  fd_ = stream_ = -1;
  if (!temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
  Unregister(slot_);
  slot_ = -1;
  nameless_ = false;
  synced_ = false;
}

}  // namespace klarvex::render
