/*
 * Runs the renderer as a child process, captures what it prints, and makes the audio that goes in
 * and the reference that should come out. Captured output goes through hidden files in the
 * ScratchDir, except standard error in RunRenderWith, and they are unlinked once read, so that a
 * later Entries() shows what the renderer itself left behind. StartRender and WaitRender are the
 * two halves of one run and need the same directory; the file names are fixed, so a directory
 * carries one run at a time. Audio holds samples at full scale 1.0, and RenderInProcess scales
 * them by 32768 for the host and back.
 */
#include "tests/render/render_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "host/embedded_host.h"

// POSIX leaves this declaration to the program. StartRender hands it to posix_spawn so that the
// child gets the test's own environment.
extern char** environ;

namespace klarvex::test {

ScratchDir::ScratchDir() {
  // An empty TMPDIR counts as unset; otherwise the directory would be made at the file system's
  // root.
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/klarvex-render-test-XXXXXX";
  // mkdtemp writes the chosen name over the six X's in the string's own buffer, so path_ can be
  // set only after this call.
  if (!mkdtemp(pattern.data())) ADD_FAILURE() << "cannot make a scratch directory";
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  const std::string command = "rm -rf '" + path_ + "'";
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", path_.c_str());
}

// The order is whatever readdir yields, so callers sort before comparing more than one name. A
// directory that cannot be opened gives an empty list.
std::vector<std::string> ScratchDir::Entries() const {
  std::vector<std::string> names;
  if (DIR* dir = opendir(path_.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  return names;
}

std::string RenderPath() {
  const char* other = std::getenv("KLARVEX_RENDER_UNDER_TEST");
  return other && *other ? other : KLARVEX_RENDER_PATH;
}

// The parentheses make the redirections cover the whole script, not just its last command, and the
// && chain keeps the script from running when the cd fails. The script is pasted in as shell text,
// so its own quoting applies. The exit code and signal are those of the shell that std::system
// starts.
RunResult RunShell(const std::string& script, const ScratchDir& dir) {
  const std::string command = "cd '" + dir.path() + "' && K='" + RenderPath() + "' && (" + script + ") >'" +
                              (dir / ".shell-out") + "' 2>'" + (dir / ".shell-err") + "' </dev/null";
  RunResult result;
  const int status = std::system(command.c_str());
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.out = ReadFile(dir / ".shell-out");
  result.err = ReadFile(dir / ".shell-err");
  unlink((dir / ".shell-out").c_str());
  unlink((dir / ".shell-err").c_str());
  return result;
}

int StartRender(const std::vector<std::string>& args, const ScratchDir& dir, const std::vector<std::string>& prefix) {
  std::vector<std::string> all = prefix;
  all.push_back(RenderPath());
  all.insert(all.end(), args.begin(), args.end());
  // argv points into the strings of all, so all must not change or grow from here until the spawn
  // has returned.
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // These actions take place in the child, before the program starts: empty input, and fresh
  // output files that replace those of an earlier run in the same directory.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (dir / ".run-out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, (dir / ".run-err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  // posix_spawn does no PATH search, so the first word of a prefix has to be a path such as
  // /usr/bin/time. It reports failure by its return value and may leave pid undefined, hence the
  // reset to -1, which WaitRender turns into a test failure.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

RunResult WaitRender(int pid, const ScratchDir& dir) {
  RunResult result;
  if (pid < 0) {
    ADD_FAILURE() << "cannot start " << RenderPath();
    return result;
  }
  int status = 0;
  // Blocks until the child has ended, so both files are complete when they are read below. For a
  // child ended by a signal exitCode keeps its initial -1.
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.out = ReadFile(dir / ".run-out");
  result.err = ReadFile(dir / ".run-err");
  unlink((dir / ".run-out").c_str());
  unlink((dir / ".run-err").c_str());
  return result;
}

RunResult RunRender(const std::vector<std::string>& args, const ScratchDir& dir) {
  return WaitRender(StartRender(args, dir), dir);
}

// Uses fork instead of posix_spawn because the limits and the user change must be applied in the
// child between fork and exec. The argument array and the output path are built before the fork,
// since allocating memory in the child would not be async-signal-safe.
RunResult RunRenderWith(const std::vector<std::string>& args, const ScratchDir& dir, const RunLimits& limits) {
  std::vector<std::string> all = {RenderPath()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const std::string out = dir / ".run-out";
  int errPipe[2];
  // O_CLOEXEC closes both pipe ends at exec. The copy that dup2 puts on descriptor 2 does not
  // inherit the flag, so it is the one that stays open in the program.
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipe";
    return {};
  }
  const pid_t pid = fork();
  if (pid == 0) {
    // The child: only async-signal-safe calls until exec.
    dup2(open("/dev/null", O_RDONLY | O_CLOEXEC), 0);
    // The output file is opened before the limits and the user change below, so a child running as
    // nobody can still write to it without any rights in the directory.
    dup2(limits.standardOutput >= 0 ? limits.standardOutput
                                    : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644),
         1);
    dup2(errPipe[1], 2);
    if (limits.fileSizeBytes >= 0) {
      // An ignored signal stays ignored across exec, so this still holds in the program that execv
      // starts.
      signal(SIGXFSZ, SIG_IGN);
      const rlimit size{static_cast<rlim_t>(limits.fileSizeBytes), static_cast<rlim_t>(limits.fileSizeBytes)};
      setrlimit(RLIMIT_FSIZE, &size);
    }
    if (limits.cpuSeconds >= 0) {
      const rlimit cpu{static_cast<rlim_t>(limits.cpuSeconds), static_cast<rlim_t>(limits.cpuSeconds)};
      setrlimit(RLIMIT_CPU, &cpu);
    }
    // The order matters: groups first, then gid, and uid last, because a process that has given up
    // root may no longer change the other two. Status 126 reports a failure here, 127 a failed
    // exec.
    if (limits.asNobody && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The parent must drop its own write end first; while any write end is open, the read loop below
  // never sees end of file.
  close(errPipe[1]);
  RunResult result;
  char buffer[4096];
  // The pipe is drained before waitpid. Waiting first could hang for good, with the child blocked
  // on a full pipe.
  for (ssize_t got; (got = read(errPipe[0], buffer, sizeof buffer)) > 0;) result.err.append(buffer, size_t(got));
  close(errPipe[0]);
  int status = 0;
  // After a failed fork the loop above has ended at once, since no write end was left, and the
  // failure is recorded here.
  if (pid < 0 || waitpid(pid, &status, 0) != pid) {
    ADD_FAILURE() << "cannot run " << RenderPath();
    return result;
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  if (limits.standardOutput < 0) result.out = ReadFile(out);
  unlink(out.c_str());
  return result;
}

long PeakMemoryKb(const std::vector<std::string>& args, const ScratchDir& dir, RunResult* result) {
  // time writes to its own file, so its figure does not mix with the renderer's standard error.
  // When the command fails, GNU time puts a line of words before the number; strtol then finds no
  // digits and the result is -1, as it is for a missing report.
  const std::string report = dir / ".peak-memory";
  *result = WaitRender(StartRender(args, dir, {"/usr/bin/time", "-f", "%M", "-o", report}), dir);
  const std::string text = ReadFile(report);
  unlink(report.c_str());
  char* end = nullptr;
  const long kb = std::strtol(text.c_str(), &end, 10);
  return end != text.c_str() ? kb : -1;
}

long long OutputInProgress(int pid, const ScratchDir& dir, const std::vector<std::string>& others) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  long long largest = -1;
  DIR* list = opendir(fds.c_str());
  if (!list) return largest;
  while (const dirent* entry = readdir(list)) {
    const std::string fd = fds + "/" + entry->d_name;
    char text[4096];
    // readlink adds no terminating zero, so the string is built from the returned length. The
    // entries "." and ".." are not links, fail here and are skipped.
    const ssize_t length = readlink(fd.c_str(), text, sizeof text);
    if (length <= 0) continue;
    const std::string target(text, static_cast<size_t>(length));
    if (target.rfind(dir.path() + "/", 0) != 0) continue;
    if (std::find(others.begin(), others.end(), target) != others.end()) continue;
    struct stat about {};
    // stat goes through the /proc link to the open file itself, so it works for a file whose name
    // is already gone.
    if (stat(fd.c_str(), &about) == 0) largest = std::max<long long>(largest, about.st_size);
  }
  closedir(list);
  return largest;
}

Audio TestSignal(int sampleRate, int channels, double seconds, std::uint32_t seed) {
  Audio audio;
  audio.sampleRate = sampleRate;
  audio.channels = channels;
  const auto frames = static_cast<std::int64_t>(seconds * sampleRate);
  audio.samples.resize(static_cast<size_t>(frames * channels));
  // The seed changes only the noise; tones and levels are the same for every seed.
  std::uint32_t state = seed * 2654435761u + 1;
  auto noise = [&] {
    state = state * 1664525u + 1013904223u;
    // The top 24 bits, 0 to 16777215, divided by 2^23 and shifted down give values from -1 up to
    // just below 1.
    return static_cast<double>(state >> 8) / 8388608.0 - 1;
  };
  const double burst = 0.25;  // seconds per burst: a tone or noise at one level
  for (std::int64_t f = 0; f < frames; ++f) {
    const double t = static_cast<double>(f) / sampleRate;
    const int index = static_cast<int>(t / burst);
    const double within = t - index * burst;
    // 37 and 50 share no factor, so 50 bursts in a row have 50 different levels. The first ones
    // are -50, -13, -26 and -39 dB.
    const double db = -50 + (index * 37 % 50);  // levels jump around -50 .. -1 dBFS
    // Every fifth burst is silent, and so is the last 0.05 s of each other one, which gives the
    // release something to do.
    const double gain = (index % 5 == 4 || within > 0.2) ? 0 : std::pow(10.0, db / 20);
    for (int c = 0; c < channels; ++c) {
      const double hz = 110.0 * (1 + (index + c) % 7);
      const double tone = std::sin(2 * M_PI * hz * t);
      const double value = index % 3 == 0 ? 0.7 * noise() : tone;
      audio.samples[f * channels + c] = static_cast<float>(gain * value * (c == 1 ? 0.8 : 1.0));
    }
  }
  return audio;
}

void WriteAudio(const std::string& path, const Audio& audio) {
  SF_INFO info{};
  info.samplerate = audio.sampleRate;
  info.channels = audio.channels;
  info.format = audio.format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  // With no open file to ask, sf_strerror(nullptr) tells why the last open failed.
  ASSERT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
  // Integer files take the samples as integers so that none is rescaled on the way in.
  const int subtype = audio.format & SF_FORMAT_SUBMASK;
  if (subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE) {
    EXPECT_EQ(sf_writef_float(file, audio.samples.data(), audio.frames()), audio.frames());
  } else {
    // Full scale is 2^31, so 0.5 becomes 1073741824, which a 16-bit file stores as 16384. The
    // clamp is for 1.0, which would be 2147483648, one more than an int holds.
    std::vector<int> integers(audio.samples.size());
    for (size_t i = 0; i < integers.size(); ++i)
      integers[i] = static_cast<int>(std::lrint(std::fmin(std::fmax(audio.samples[i] * 2147483648.0, -2147483648.0),
                                                          2147483647.0)));
    EXPECT_EQ(sf_writef_int(file, integers.data(), audio.frames()), audio.frames());
  }
  sf_close(file);
}

Audio ReadAudio(const std::string& path) {
  Audio audio;
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  // ASSERT macros need a function that returns void, so a failed open is recorded this way and the
  // caller gets an Audio without samples.
  if (!file) {
    ADD_FAILURE() << path << ": " << sf_strerror(nullptr);
    return audio;
  }
  audio.sampleRate = info.samplerate;
  audio.channels = info.channels;
  audio.format = info.format;
  audio.samples.resize(static_cast<size_t>(info.frames * info.channels));
  EXPECT_EQ(sf_readf_float(file, audio.samples.data(), info.frames), info.frames);
  sf_close(file);
  return audio;
}

std::vector<short> ReadShorts(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) {
    ADD_FAILURE() << path << ": " << sf_strerror(nullptr);
    return {};
  }
  std::vector<short> samples(static_cast<size_t>(info.frames * info.channels));
  EXPECT_EQ(sf_readf_short(file, samples.data(), info.frames), info.frames);
  sf_close(file);
  return samples;
}

std::vector<float> RenderInProcess(const Audio& input, const ParameterBlock& settings, int blockFrames) {
  host::EmbeddedHost host(host::LinkedModule(),
                          {input.sampleRate, input.channels == 2 ? host::Channels::kStereo : host::Channels::kMono});
  host.Tick(settings);
  std::vector<float> output(input.samples.size());
  std::vector<float> block(static_cast<size_t>(blockFrames * input.channels));
  // The last block is usually short: 264600 frames in blocks of 256 make 1033 full ones and one of
  // 152. Process works in place, so block holds the result afterwards.
  for (std::int64_t at = 0; at < input.frames(); at += blockFrames) {
    const std::int64_t count = std::min<std::int64_t>(blockFrames, input.frames() - at);
    for (std::int64_t i = 0; i < count * input.channels; ++i)
      block[i] = static_cast<float>(input.samples[at * input.channels + i] * 32768.0);
    host.Process(block.data(), static_cast<std::int32_t>(count));
    for (std::int64_t i = 0; i < count * input.channels; ++i)
      output[at * input.channels + i] = static_cast<float>(block[i] / 32768.0);
  }
  return output;
}

// A file that is missing or cannot be opened reads as an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// command -v is built into the shell, so the lookup has to go through std::system.
bool HaveProgram(const char* name) {
  const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

double JsonNumber(const std::string& json, const std::string& path) {
  size_t at = 0;
  std::istringstream keys(path);
  for (std::string key; std::getline(keys, key, '.');) {
    // The search goes on from the previous key's value, so "input.integrated_lufs" takes the first
    // "integrated_lufs" after "input". The pattern wants exactly one space after the colon; the 4
    // added below are the two quotes, the colon and that space.
    at = json.find("\"" + key + "\": ", at);
    if (at == std::string::npos) return NAN;
    at += key.size() + 4;
  }
  if (json.compare(at, 4, "null") == 0) return NAN;
  return std::strtod(json.c_str() + at, nullptr);
}

}  // namespace klarvex::test
