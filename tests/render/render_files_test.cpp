// klarvex-render and the files around it: devices, pipes and links at the
// output, writes that fail, a plot that names another file, owners and
// modes, signals, and damaged or hostile inputs. Whatever happens, an
// existing file is either replaced by a complete new one or left as it was,
// and nothing is left behind.
#include <cairo.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/render/render_fixture.h"

extern char** environ;

namespace klarvex::test {
namespace {

bool IsRoot() { return geteuid() == 0; }

std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> EntriesOf(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  return Sorted(names);
}

// What lstat says the path is.
std::string KindOf(const std::string& path) {
  struct stat about {};
  if (lstat(path.c_str(), &about) != 0) return "nothing";
  if (S_ISLNK(about.st_mode)) return "link";
  if (S_ISREG(about.st_mode)) return "file";
  if (S_ISFIFO(about.st_mode)) return "fifo";
  if (S_ISCHR(about.st_mode)) return "character device";
  if (S_ISBLK(about.st_mode)) return "block device";
  if (S_ISSOCK(about.st_mode)) return "socket";
  return "directory";
}

std::string LinkText(const std::string& path) {
  char text[4096];
  const ssize_t length = readlink(path.c_str(), text, sizeof text);
  return length < 0 ? std::string() : std::string(text, static_cast<size_t>(length));
}

Audio Sixteen(int channels, double seconds, std::uint32_t seed, int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16) {
  Audio audio = TestSignal(44100, channels, seconds, seed);
  for (float& s : audio.samples) s = static_cast<float>(std::nearbyint(s * 32767.0) / 32768.0);
  audio.format = format;
  return audio;
}

// The bytes klarvex-render makes of input into a regular file.
std::string ReferenceRender(const ScratchDir& dir, const std::string& input, const std::string& name = "ref.wav") {
  const RunResult run = RunRender({input, dir / name, "-q"}, dir);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const std::string bytes = ReadFile(dir / name);
  unlink((dir / name).c_str());
  return bytes;
}

// A WAV streamed to something that cannot seek is the regular file's bytes
// with the RIFF and data sizes "unknown", since it goes out before its length
// is known: the same format chunk and the same samples.
// A WAV written to a stream: the reference file's header and samples, with
// the RIFF and data sizes the length gives (the renderer knows it from the
// input's header), as a reader of the stream finds the end where it is.
::testing::AssertionResult IsStreamedWav(const std::string& streamed, const std::string& reference) {
  if (streamed.size() != reference.size() || reference.size() < 44)
    return ::testing::AssertionFailure() << streamed.size() << " bytes, expected " << reference.size();
  auto size = [](const std::string& bytes, size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
  };
  if (streamed.compare(0, 4, "RIFF") != 0 || size(streamed, 4) != streamed.size() - 8)
    return ::testing::AssertionFailure() << "the RIFF size is not the stream's: " << size(streamed, 4);
  if (streamed.compare(8, 32, reference, 8, 32) != 0 || streamed.compare(36, 4, "data") != 0)
    return ::testing::AssertionFailure() << "the format chunk differs";
  if (size(streamed, 40) != streamed.size() - 44)
    return ::testing::AssertionFailure() << "the data size is not the samples': " << size(streamed, 40);
  if (streamed.compare(44, std::string::npos, reference, 44, std::string::npos) != 0)
    return ::testing::AssertionFailure() << "the samples differ";
  return ::testing::AssertionSuccess();
}

// Everything read from a descriptor, on a thread of its own, until end of file.
class Collector {
 public:
  explicit Collector(int fd)
      : thread_([this, fd] {
          char buffer[65536];
          for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
            data_.append(buffer, static_cast<size_t>(got));
          close(fd);
        }) {}
  std::string Finish() {
    thread_.join();
    return data_;
  }

 private:
  std::string data_;
  std::thread thread_;
};

// The text with every "DIR/" standing for the scratch folder.
std::string Under(const ScratchDir& dir, std::string text) {
  for (size_t at; (at = text.find("DIR/")) != std::string::npos;) text.replace(at, 3, dir.path());
  return text;
}

size_t Lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// --- the output path: links, devices, pipes, sockets --------------------------

// A link at the output is followed: the file it resolves to is replaced (or,
// for a dangling link, created), the link stays the same link, and neither
// folder keeps anything else.
TEST(OutputPath, LinksAreFollowedAndStayLinks) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> links;  // in here/, in the order they are made
    const char* target;                                      // the file that gets the audio, under DIR
    bool targetExists;
  };
  const Case cases[] = {
      {"relative_link_into_another_folder", {{"out.wav", "../elsewhere/target.wav"}}, "elsewhere/target.wav", true},
      {"absolute_link", {{"out.wav", "DIR/elsewhere/target.wav"}}, "elsewhere/target.wav", true},
      {"link_to_a_link", {{"hop", "../elsewhere/target.wav"}, {"out.wav", "hop"}}, "elsewhere/target.wav", true},
      {"dangling_link", {{"out.wav", "../elsewhere/new.wav"}}, "elsewhere/new.wav", false},
      {"dangling_link_to_a_link", {{"hop", "../elsewhere/new.wav"}, {"out.wav", "hop"}}, "elsewhere/new.wav", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WriteAudio(dir / "in.wav", Sixteen(2, 0.5, 3));
    const std::string reference = ReferenceRender(dir, dir / "in.wav");
    mkdir((dir / "here").c_str(), 0755);
    mkdir((dir / "elsewhere").c_str(), 0755);
    if (c.targetExists) WriteFile(dir / c.target, "the old target\n");
    for (const auto& [name, to] : c.links) {
      std::string text = to;
      if (text.rfind("DIR/", 0) == 0) text = dir.path() + text.substr(3);
      ASSERT_EQ(symlink(text.c_str(), (dir / "here/" + name).c_str()), 0);
    }
    const auto hereBefore = EntriesOf(dir / "here");
    auto elsewhereBefore = EntriesOf(dir / "elsewhere");
    if (!c.targetExists) elsewhereBefore = Sorted({"new.wav"});

    const RunResult run = RunRender({dir / "in.wav", dir / "here/out.wav", "-q"}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadFile(dir / c.target), reference);
    for (const auto& [name, to] : c.links) {
      EXPECT_EQ(KindOf(dir / "here/" + name), "link") << name;
      EXPECT_NE(LinkText(dir / "here/" + name), "") << name;
    }
    EXPECT_EQ(KindOf(dir / c.target), "file");
    EXPECT_EQ(EntriesOf(dir / "here"), hereBefore);
    EXPECT_EQ(EntriesOf(dir / "elsewhere"), elsewhereBefore);
  }
}

// A FIFO, a socket and a character device take the file as a stream: the
// reader gets the bytes of a regular render (with the sizes "unknown" where
// it cannot seek), and the node stays.
TEST(OutputPath, FifoSocketAndDeviceAreWrittenThrough) {
  ScratchDir dir;
  WriteAudio(dir / "in.wav", Sixteen(2, 0.7, 5));
  const std::string reference = ReferenceRender(dir, dir / "in.wav");

  {
    SCOPED_TRACE("fifo");
    ASSERT_EQ(mkfifo((dir / "fifo.wav").c_str(), 0644), 0);
    // cat reads the FIFO into a file; it waits for a writer, so it is ended
    // if the render never opens the FIFO.
    std::string catArgs[] = {"/bin/sh", "-c", "exec cat \"$0\" > \"$1\"", dir / "fifo.wav", dir / "captured"};
    char* argv[] = {catArgs[0].data(), catArgs[1].data(), catArgs[2].data(),
                    catArgs[3].data(), catArgs[4].data(), nullptr};
    pid_t cat = -1;
    ASSERT_EQ(posix_spawn(&cat, argv[0], nullptr, nullptr, argv, environ), 0);
    const RunResult run = RunRender({dir / "in.wav", dir / "fifo.wav", "-q"}, dir);
    int status = 0;
    for (int i = 0; i < 200 && waitpid(cat, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (kill(cat, 0) == 0) {
      kill(cat, SIGKILL);
      waitpid(cat, &status, 0);
    }
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(KindOf(dir / "fifo.wav"), "fifo");
    EXPECT_TRUE(IsStreamedWav(ReadFile(dir / "captured"), reference));
    unlink((dir / "fifo.wav").c_str());
    unlink((dir / "captured").c_str());
  }
  {
    SCOPED_TRACE("socket");
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = dir / "sock.wav";
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    std::string received;
    std::thread server([&] {
      pollfd wait{listener, POLLIN, 0};
      if (poll(&wait, 1, 20000) != 1) return;  // no connection: the check below fails
      const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      Collector collector(connection);
      received = collector.Finish();
    });
    const RunResult run = RunRender({dir / "in.wav", path, "-q"}, dir);
    if (run.exitCode != 0) shutdown(listener, SHUT_RDWR);
    server.join();
    close(listener);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(KindOf(path), "socket");
    EXPECT_TRUE(IsStreamedWav(received, reference));
    unlink(path.c_str());
  }
  {
    SCOPED_TRACE("link to /dev/null");
    ASSERT_EQ(symlink("/dev/null", (dir / "null.wav").c_str()), 0);
    const RunResult run = RunRender({dir / "in.wav", dir / "null.wav", "-q"}, dir);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(KindOf(dir / "null.wav"), "link");
    EXPECT_EQ(KindOf("/dev/null"), "character device");
  }
  EXPECT_EQ(Sorted(dir.Entries()), Sorted({"in.wav", "null.wav"}));
}

// Standard output through a link to it: the pipe gets the audio alone (the
// settings and the summary move to standard error) and the link stays.
void ExpectAudioOnStandardOutput(const std::string& output, const ScratchDir& dir) {
  const std::string reference = ReferenceRender(dir, dir / "in.wav");
  int pipeFds[2];
  ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
  Collector collector(pipeFds[0]);
  RunLimits limits;
  limits.standardOutput = pipeFds[1];
  const RunResult run = RunRenderWith({dir / "in.wav", output}, dir, limits);
  close(pipeFds[1]);
  const std::string received = collector.Finish();
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(IsStreamedWav(received, reference));
  EXPECT_NE(run.err.find("Settings:"), std::string::npos) << run.err;
  EXPECT_EQ(KindOf(output), "link");
}

TEST(OutputPath, StandardOutputThroughALinkGetsTheAudio) {
  ScratchDir dir;
  WriteAudio(dir / "in.wav", Sixteen(2, 0.6, 7));
  ASSERT_EQ(symlink("/proc/self/fd/1", (dir / "stdout.wav").c_str()), 0);
  ExpectAudioOnStandardOutput(dir / "stdout.wav", dir);
  EXPECT_EQ(Sorted(dir.Entries()), Sorted({"in.wav", "stdout.wav"}));
}

TEST(OutputPath, DevStdoutGetsTheAudioAndStaysALink) {
  if (KindOf("/dev/stdout") != "link") GTEST_SKIP() << "/dev/stdout is no link on this system";
  ScratchDir dir;
  WriteAudio(dir / "in.wav", Sixteen(1, 0.6, 8));
  ExpectAudioOnStandardOutput("/dev/stdout", dir);
}

TEST(OutputPath, DeviceNodesAreWrittenThroughOrRefused) {
  if (!IsRoot()) GTEST_SKIP() << "making device nodes needs root";
  ScratchDir dir;
  WriteAudio(dir / "in.wav", Sixteen(1, 0.3, 9));
  ASSERT_EQ(mknod((dir / "nulldev").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  const RunResult written = RunRender({dir / "in.wav", dir / "nulldev", "-q"}, dir);
  EXPECT_EQ(written.exitCode, 0) << written.err;
  EXPECT_EQ(KindOf(dir / "nulldev"), "character device");

  // A disk is no place for a sound file: refused, and the node stays.
  ASSERT_EQ(mknod((dir / "disk").c_str(), S_IFBLK | 0600, makedev(7, 250)), 0);
  const RunResult refused = RunRender({dir / "in.wav", dir / "disk", "-q"}, dir);
  EXPECT_NE(refused.exitCode, 0);
  EXPECT_NE(refused.err.find("cannot write output '" + (dir / "disk") + "': it is a block device"), std::string::npos)
      << refused.err;
  EXPECT_EQ(KindOf(dir / "disk"), "block device");
  EXPECT_EQ(Sorted(dir.Entries()), Sorted({"in.wav", "nulldev", "disk"}));
}

TEST(OutputPath, NameOfTheLongestLengthTheFileSystemAllows) {
  ScratchDir dir;
  WriteAudio(dir / "in.wav", Sixteen(1, 0.3, 10));
  const std::string name = std::string(251, 'n') + ".wav";  // 255 bytes
  WriteFile(dir / name, "old");
  const RunResult run = RunRender({dir / "in.wav", dir / name, "-q"}, dir);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadAudio(dir / name).frames(), 13230);
  EXPECT_EQ(Sorted(dir.Entries()), Sorted({"in.wav", name}));
}

// --- writes that fail ---------------------------------------------------------

// A file-size limit makes the writes fail at a chosen byte: near the end (the
// final flush and the header update), in the middle and in the header. Every
// format fails with one line that names the output and the reason, and the
// old output stays byte for byte.
TEST(FailingWrites, EveryFormatFailsCleanlyAndKeepsTheOldOutput) {
  struct Format {
    const char* name;
    const char* extension;
    int format;
  };
  const Format formats[] = {
      {"wav16", "wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},  {"wav_float", "wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
      {"flac", "flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16}, {"ogg", "ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
      {"aiff", "aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24}, {"au", "au", SF_FORMAT_AU | SF_FORMAT_PCM_16},
      {"caf", "caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16},
  };
  for (const Format& f : formats) {
    SCOPED_TRACE(f.name);
    ScratchDir dir;
    const std::string in = dir / (std::string("in.") + f.extension);
    const std::string out = dir / (std::string("out.") + f.extension);
    WriteAudio(in, Sixteen(2, 3.0, 11, f.format));
    const long long size = static_cast<long long>(ReferenceRender(dir, in, std::string("ref.") + f.extension).size());
    ASSERT_GT(size, 1000);
    const std::string old = "the output of an earlier render\n";
    WriteFile(out, old);
    const auto before = Sorted(dir.Entries());
    for (const long long limit : {size - 1, size - 100, size - 5000, size / 2, 40LL, 0LL}) {
      RunLimits limits;
      limits.fileSizeBytes = limit;
      const RunResult run = RunRenderWith({in, out, "-q"}, dir, limits);
      EXPECT_EQ(run.signal, 0) << "limit " << limit;
      EXPECT_NE(run.exitCode, 0) << "limit " << limit << " of " << size;
      EXPECT_NE(run.err.find("cannot write output '" + out + "': File too large"), std::string::npos)
          << "limit " << limit << ": " << run.err;
      EXPECT_EQ(Lines(run.err), 1u) << run.err;
      EXPECT_EQ(run.out, "") << "limit " << limit;  // where the audio could be going
      EXPECT_EQ(ReadFile(out), old) << "limit " << limit;
      EXPECT_EQ(Sorted(dir.Entries()), before) << "limit " << limit;
    }
    // At the exact size it fits.
    RunLimits exact;
    exact.fileSizeBytes = size;
    const RunResult fits = RunRenderWith({in, out, "-q"}, dir, exact);
    EXPECT_EQ(fits.exitCode, 0) << fits.err;
    EXPECT_EQ(static_cast<long long>(ReadFile(out).size()), size);
  }
}

// A folder the user may not write into is named in the message.
TEST(FailingWrites, ReadOnlyFolderIsNamed) {
  ScratchDir dir;
  chmod(dir.path().c_str(), 0755);
  WriteAudio(dir / "in.wav", Sixteen(1, 0.2, 12));
  chmod((dir / "in.wav").c_str(), 0644);
  mkdir((dir / "ro").c_str(), 0555);
  RunLimits limits;
  limits.asNobody = IsRoot();  // root may write anywhere
  const RunResult run = RunRenderWith({dir / "in.wav", dir / "ro/out.wav", "-q"}, dir, limits);
  EXPECT_NE(run.exitCode, 0);
  EXPECT_NE(run.err.find("cannot write output '" + (dir / "ro/out.wav") + "': cannot create a file in folder '" +
                         (dir / "ro") + "': Permission denied"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(EntriesOf(dir / "ro"), std::vector<std::string>{});
}

// --- the plot and the other files ---------------------------------------------

// Every file a job writes is planned before it renders: two outputs on one
// file, or a report on an input, however each is spelt, are refused before
// anything is written. The audio alone may replace its own input.
TEST(OutputPlan, TwoOutputsOrAReportAndAnInputOnOneFileAreRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> args;  // under DIR
    const char* message;            // under DIR
  };
  const Case cases[] = {
      {"plot_on_output_spelt_with_dot", {"DIR/good.wav", "DIR/x.png", "--plot", "DIR/./x.png"},
       "the plot 'DIR/./x.png' and the output 'DIR/x.png' are the same file"},
      {"plot_on_input_spelt_through_a_folder", {"DIR/in.png", "DIR/o.wav", "--plot", "DIR/sub/../in.png"},
       "the plot 'DIR/sub/../in.png' and the input 'DIR/in.png' are the same file"},
      {"plot_on_hard_link_to_the_output", {"DIR/good.wav", "DIR/x.png", "--plot", "DIR/hard.png"},
       "the plot 'DIR/hard.png' and the output 'DIR/x.png' are the same file"},
      {"plot_on_symbolic_link_to_the_input", {"DIR/in.png", "DIR/o.wav", "--plot", "DIR/soft.png"},
       "the plot 'DIR/soft.png' and the input 'DIR/in.png' are the same file"},
      {"new_files_under_two_spellings", {"DIR/good.wav", "DIR/new.png", "--plot", "DIR/sub/../new.png"},
       "the plot 'DIR/sub/../new.png' and the output 'DIR/new.png' are the same file"},
      {"plot_on_dangling_link_to_the_new_output", {"DIR/good.wav", "DIR/new.png", "--plot", "DIR/dangling.png"},
       "the plot 'DIR/dangling.png' and the output 'DIR/new.png' are the same file"},
      {"plot_on_demo_output", {"--demo", "DIR/x.png", "--plot", "DIR/sub/../x.png"},
       "the plot 'DIR/sub/../x.png' and the output 'DIR/x.png' are the same file"},
      {"json_on_the_input", {"DIR/good.wav", "DIR/o.wav", "--json", "DIR/good.wav"},
       "the JSON report 'DIR/good.wav' and the input 'DIR/good.wav' are the same file"},
      {"json_on_the_output", {"DIR/good.wav", "DIR/x.png", "--json", "DIR/./x.png"},
       "the JSON report 'DIR/./x.png' and the output 'DIR/x.png' are the same file"},
      {"json_on_the_plot", {"DIR/good.wav", "DIR/o.wav", "--plot", "DIR/x.png", "--json", "DIR/hard.png"},
       "the JSON report 'DIR/hard.png' and the plot 'DIR/x.png' are the same file"},
      {"json_on_a_link_to_the_input", {"DIR/in.png", "DIR/o.wav", "--json", "DIR/soft.png"},
       "the JSON report 'DIR/soft.png' and the input 'DIR/in.png' are the same file"},
      {"json_on_a_new_output", {"DIR/good.wav", "DIR/new.png", "--json", "DIR/dangling.png"},
       "the JSON report 'DIR/dangling.png' and the output 'DIR/new.png' are the same file"},
      {"batch_json_on_an_input", {"DIR/good.wav", "DIR/in.png", "-o", "DIR/done", "--json", "DIR/sub/../good.wav"},
       "the JSON report 'DIR/sub/../good.wav' and the input 'DIR/good.wav' are the same file"},
      {"batch_json_on_an_output", {"DIR/good.wav", "-o", "DIR/done", "--json", "DIR/done/good.wav"},
       "the JSON report 'DIR/done/good.wav' and the output 'DIR/done/good.wav' are the same file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    auto under = [&](const std::string& text) { return Under(dir, text); };
    WriteAudio(dir / "good.wav", Sixteen(1, 0.3, 13));
    WriteAudio(dir / "in.png", Sixteen(1, 0.3, 14));  // a sound file with a picture's name
    WriteFile(dir / "x.png", "an old picture\n");
    mkdir((dir / "sub").c_str(), 0755);
    mkdir((dir / "done").c_str(), 0755);
    link((dir / "x.png").c_str(), (dir / "hard.png").c_str());
    symlink((dir / "in.png").c_str(), (dir / "soft.png").c_str());
    symlink("new.png", (dir / "dangling.png").c_str());
    const std::string goodBefore = ReadFile(dir / "good.wav"), inBefore = ReadFile(dir / "in.png");
    const auto before = Sorted(dir.Entries());

    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(under(arg));
    const RunResult run = RunRender(args, dir);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find(under(c.message)), std::string::npos) << run.err;
    EXPECT_EQ(Lines(run.err), 1u) << run.err;
    EXPECT_EQ(ReadFile(dir / "x.png"), "an old picture\n");
    EXPECT_EQ(ReadFile(dir / "good.wav"), goodBefore);
    EXPECT_EQ(ReadFile(dir / "in.png"), inBefore);
    EXPECT_EQ(Sorted(dir.Entries()), before);
    EXPECT_EQ(EntriesOf(dir / "done"), std::vector<std::string>{});
  }
}

// Standard input redirected from a file is that file: no report may replace it.
TEST(OutputPlan, AReportOnTheFileStandardInputReadsIsRefused) {
  ScratchDir dir;
  WriteAudio(dir / "in.wav", Sixteen(1, 0.3, 13));
  const std::string before = ReadFile(dir / "in.wav");
  const RunResult run = RunShell("$K -q - out.wav --json ./in.wav < in.wav", dir);
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("the JSON report './in.wav' and the input '-' are the same file"), std::string::npos) << run.err;
  EXPECT_EQ(ReadFile(dir / "in.wav"), before);
  EXPECT_FALSE(std::ifstream(dir / "out.wav").good());
}

// Standard output however it is spelt is one stream: the audio and a report
// cannot share it, and nothing is sent before the refusal.
TEST(OutputPlan, TwoOutputsOnStandardOutputAreRefused) {
  for (const char* spelling : {"-", "/dev/stdout", "/proc/self/fd/1", "/dev/fd/1"}) {
    SCOPED_TRACE(spelling);
    ScratchDir dir;
    WriteAudio(dir / "in.wav", Sixteen(1, 0.3, 13));
    const RunResult run = RunRender({dir / "in.wav", "-", "--json", spelling}, dir);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find(std::string("the JSON report '") + spelling + "' and the output '-' are one stream"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, "");
  }
}

// A report to standard output that is redirected to a file goes into that
// file where it stands, after what was written there before, however the
// path names the descriptor: the file is never replaced.
TEST(OutputPlan, StandardOutputRedirectedToAFileIsWrittenThrough) {
  for (const char* spelling : {"/dev/stdout", "/proc/self/fd/1", "/dev/fd/1"}) {
    SCOPED_TRACE(spelling);
    ScratchDir dir;
    WriteAudio(dir / "in.wav", Sixteen(1, 0.3, 13));
    WriteFile(dir / "log.txt", "an earlier line\n");
    struct stat before {};
    stat((dir / "log.txt").c_str(), &before);
    RunLimits limits;
    limits.standardOutput = open((dir / "log.txt").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const RunResult run = RunRenderWith({dir / "in.wav", dir / "out.wav", "--json", spelling}, dir, limits);
    close(limits.standardOutput);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::string log = ReadFile(dir / "log.txt");
    EXPECT_EQ(log.rfind("an earlier line\n{\"input_file\": ", 0), 0u) << log;
    EXPECT_NE(run.err.find("gain reduction"), std::string::npos) << "the summary goes to standard error";
    struct stat after {};
    stat((dir / "log.txt").c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino);
  }
}

// --- owners and modes -----------------------------------------------------------

TEST(Ownership, ReplacedFileKeepsItsOwnerGroupAndModeWithoutSetIdBits) {
  if (!IsRoot()) GTEST_SKIP() << "giving a file to another user needs root";
  const struct { mode_t before, after; } cases[] = {{0600, 0600}, {0640, 0640}, {04755, 0755}, {06775, 0775}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    ScratchDir dir;
    WriteAudio(dir / "in.wav", Sixteen(1, 0.2, 15));
    WriteFile(dir / "o.wav", "old");
    ASSERT_EQ(chown((dir / "o.wav").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod((dir / "o.wav").c_str(), c.before), 0);
    const RunResult run = RunRender({dir / "in.wav", dir / "o.wav", "-q"}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    struct stat about {};
    ASSERT_EQ(stat((dir / "o.wav").c_str(), &about), 0);
    EXPECT_EQ(about.st_uid, 65534u);
    EXPECT_EQ(about.st_gid, 65534u);
    EXPECT_EQ(about.st_mode & 07777, c.after);
    EXPECT_NE(ReadFile(dir / "o.wav"), "old");
  }
}

TEST(Ownership, NewFileGetsTheUsualModeUnderTheUmask) {
  ScratchDir dir;
  WriteAudio(dir / "in.wav", Sixteen(1, 0.2, 16));
  const mode_t previous = umask(027);
  const RunResult run = RunRender({dir / "in.wav", dir / "new.wav", "-q", "--plot", dir / "new.png"}, dir);
  umask(previous);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  for (const char* name : {"new.wav", "new.png"}) {
    struct stat about {};
    ASSERT_EQ(stat((dir / name).c_str(), &about), 0);
    EXPECT_EQ(about.st_mode & 07777, 0640u) << name;
    EXPECT_EQ(about.st_uid, geteuid()) << name;
  }
}

// --- signals --------------------------------------------------------------------

bool Exited(int pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// The temporaries in dir that the process pid left: ".klarvex-HOST-PID-...".
std::vector<std::string> TemporariesOf(const ScratchDir& dir, int pid) {
  std::vector<std::string> found;
  for (const std::string& name : dir.Entries())
    if (name.rfind(".klarvex-", 0) == 0 && name.find("-" + std::to_string(pid) + "-") != std::string::npos)
      found.push_back(name);
  return found;
}

// Renders killed at several moments, by signals that can be caught and one
// that cannot, on a file system with nameless files and on one without (the
// shim refuses O_TMPFILE): afterwards the folder holds what it held before
// and the old output is as it was (or, when the render finished first, the
// new output is complete). SIGKILL alone may leave a temporary, named with
// the process that made it, and the next render into the folder removes it.
TEST(Signals, KilledRendersLeaveNothingBehind) {
  ScratchDir dir;
  WriteAudio(dir / "long.wav", Sixteen(2, 20.0, 17));
  WriteAudio(dir / "short.wav", Sixteen(1, 0.1, 3));
  const std::string reference = ReferenceRender(dir, dir / "long.wav");
  const std::string old = "the output of an earlier render\n";
  WriteFile(dir / "out.wav", old);
  const auto before = Sorted(dir.Entries());
  const std::vector<std::string> others = {dir / "long.wav", dir / "out.wav", dir / ".run-out", dir / ".run-err"};

  constexpr long long kAtOnce = -2;  // before the output is even opened
  for (const bool nameless : {true, false}) {
    const std::vector<std::string> prefix =
        nameless ? std::vector<std::string>{}
                 : std::vector<std::string>{"/usr/bin/env", std::string("LD_PRELOAD=") + KLARVEX_NO_TMPFILE_SHIM};
    for (const int signal : {SIGKILL, SIGHUP, SIGPIPE, SIGQUIT, SIGTERM, SIGINT}) {
      for (const long long moment : {kAtOnce, 0LL, 64LL << 10, 2LL << 20}) {
        SCOPED_TRACE(std::string(nameless ? "" : "no O_TMPFILE, ") + strsignal(signal) + " at " +
                     std::to_string(moment));
        const int pid = StartRender({dir / "long.wav", dir / "out.wav", "-q", "--block", "8"}, dir, prefix);
        ASSERT_GT(pid, 0);
        if (moment != kAtOnce) {
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
          while (OutputInProgress(pid, dir, others) < moment && !Exited(pid) &&
                 std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        kill(pid, signal);
        const RunResult run = WaitRender(pid, dir);
        // The moments fall inside the render: it does not finish first.
        if (signal == SIGKILL) {
          EXPECT_EQ(run.signal, SIGKILL);
        } else if (signal != SIGPIPE && moment >= 0) {
          EXPECT_EQ(run.exitCode, 128 + signal) << run.err;
        }
        const std::vector<std::string> left = TemporariesOf(dir, pid);
        if (signal != SIGKILL || nameless) EXPECT_EQ(left, std::vector<std::string>{});
        std::vector<std::string> expected = before;
        expected.insert(expected.end(), left.begin(), left.end());
        EXPECT_EQ(Sorted(dir.Entries()), Sorted(expected));
        if (run.exitCode == 0) {
          EXPECT_TRUE(ReadFile(dir / "out.wav") == reference);
          WriteFile(dir / "out.wav", old);
        } else {
          EXPECT_EQ(ReadFile(dir / "out.wav"), old);
        }
        // The next render beside it sweeps what the killed one left.
        ASSERT_EQ(RunRender({dir / "short.wav", dir / "sweep.wav", "-q"}, dir).exitCode, 0);
        unlink((dir / "sweep.wav").c_str());
        EXPECT_EQ(Sorted(dir.Entries()), before);
      }
    }
  }
}

// A batch interrupted after some files are complete says how many it wrote;
// those stay, the one in progress leaves nothing.
TEST(Signals, InterruptedBatchCountsWhatItWrote) {
  ScratchDir dir;
  mkdir((dir / "in").c_str(), 0755);
  WriteAudio(dir / "in/a.wav", Sixteen(1, 0.2, 1));
  WriteAudio(dir / "in/b.wav", Sixteen(1, 0.2, 2));
  WriteAudio(dir / "in/c.wav", Sixteen(2, 30.0, 3));
  const int pid = StartRender({dir / "in", "-o", dir / "done", "-j", "1", "-q", "--block", "8"}, dir);
  ASSERT_GT(pid, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (EntriesOf(dir / "done").size() < 2 && !Exited(pid) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  kill(pid, SIGINT);
  const RunResult run = WaitRender(pid, dir);
  EXPECT_EQ(run.exitCode, 128 + SIGINT) << run.err;
  EXPECT_NE(run.err.find("interrupted; 2 outputs written in full before; the one in progress is not"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(Sorted(EntriesOf(dir / "done")), (std::vector<std::string>{"a.wav", "b.wav"}));
}

// A closed pipe on standard output ends the program with a message, not a
// silent death by SIGPIPE; since the summary could not be given, the render
// is a failure and the file that was there stays as it was.
TEST(Signals, ClosedStandardOutputGivesAMessageAndLeavesTheOutput) {
  ScratchDir dir;
  WriteAudio(dir / "in.wav", Sixteen(2, 0.5, 18));
  WriteFile(dir / "out.wav", "the old output");
  int pipeFds[2];
  ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
  close(pipeFds[0]);  // like `klarvex-render in out | true`
  RunLimits limits;
  limits.standardOutput = pipeFds[1];
  const RunResult run = RunRenderWith({dir / "in.wav", dir / "out.wav"}, dir, limits);
  close(pipeFds[1]);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("klarvex-render: cannot write to standard output: Broken pipe"), std::string::npos) << run.err;
  EXPECT_EQ(ReadFile(dir / "out.wav"), "the old output");
  std::vector<std::string> entries = dir.Entries();
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"in.wav", "out.wav"}));
}

// --- careless command lines -------------------------------------------------------

// A command line that cannot be carried out, or a report that cannot be made,
// leaves every file as it was: an empty path (an unset variable) is an error,
// never "none"; a report that cannot be written fails before the audio is
// committed.
TEST(CarelessCommands, FailuresLeaveTheOldOutput) {
  struct Case {
    const char* name;
    std::vector<std::string> args;  // under DIR
    int exitCode;
    const char* message;  // under DIR
    bool fullStandardOutput = false;
  };
  const Case cases[] = {
      {"empty_input", {"", "DIR/out.wav"}, 2, "an empty file name was given"},
      {"empty_output", {"DIR/in.wav", ""}, 2, "an empty file name was given"},
      {"empty_json", {"DIR/in.wav", "DIR/out.wav", "--json", ""}, 2, "--json was given an empty value"},
      {"empty_plot", {"DIR/in.wav", "DIR/out.wav", "--plot", ""}, 2, "plot file '' must end in .png or .svg"},
      {"empty_batch_folder", {"DIR/in.wav", "DIR/out.wav", "-o", ""}, 2, "--output-dir was given an empty value"},
      {"empty_module", {"DIR/in.wav", "DIR/out.wav", "--module", ""}, 2, "--module was given an empty value"},
      {"json_in_a_missing_folder", {"DIR/in.wav", "DIR/out.wav", "--json", "DIR/missing/p.json"}, 1,
       "cannot write output 'DIR/missing/p.json'"},
      {"plot_in_a_missing_folder", {"DIR/in.wav", "DIR/out.wav", "--plot", "DIR/missing/p.png"}, 1,
       "cannot write output 'DIR/missing/p.png'"},
      {"summary_to_a_full_device", {"DIR/in.wav", "DIR/out.wav"}, 1, "cannot write to standard output: No space left on device", true},
      {"json_to_a_full_device", {"DIR/in.wav", "DIR/out.wav", "-q", "--json", "/dev/full"}, 1,
       "cannot write '/dev/full': No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    auto under = [&](const std::string& text) { return Under(dir, text); };
    WriteAudio(dir / "in.wav", Sixteen(1, 0.3, 21));
    WriteFile(dir / "out.wav", "the old output\n");
    const auto before = Sorted(dir.Entries());
    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(under(arg));
    RunLimits limits;
    if (c.fullStandardOutput) limits.standardOutput = open("/dev/full", O_WRONLY | O_CLOEXEC);
    const RunResult run = RunRenderWith(args, dir, limits);
    if (limits.standardOutput >= 0) close(limits.standardOutput);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_NE(run.err.find(under(c.message)), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(dir / "out.wav"), "the old output\n");
    EXPECT_EQ(Sorted(dir.Entries()), before);
  }
}

// What a user types that must simply work: "--" before a name that looks
// like an option, "." as the folder of a batch, a module file named without
// its folder, a file at a rate of a few hertz with a plot, a name that is not
// UTF-8 in the JSON.
TEST(CarelessCommands, OrdinaryCommandsWork) {
  ScratchDir dir;
  mkdir((dir / "takes").c_str(), 0755);
  WriteAudio(dir / "-take.wav", Sixteen(1, 0.3, 22));
  WriteAudio(dir / "takes/a.wav", Sixteen(1, 0.3, 23));
  Audio slow = Sixteen(1, 0.01, 24);
  slow.sampleRate = 2;
  slow.samples.assign(40, 0.25f);  // 20 s at 2 Hz
  WriteAudio(dir / "slow.wav", slow);
  WriteAudio(dir / "caf\xe9.wav", Sixteen(1, 0.3, 25));
  ASSERT_EQ(RunShell(std::string("cp '") + KLARVEX_MODULE_PATH + "' takes/machine.so", dir).exitCode, 0);
  struct Case {
    const char* name;
    const char* script;  // run in DIR with $K the renderer
    const char* made;    // a file the command makes
  };
  const Case cases[] = {
      {"double_dash_before_a_name_like_an_option", "$K -q -- -take.wav out.wav", "out.wav"},
      {"dot_is_the_current_folder", "cd takes && $K -q . -o ../done", "done/a.wav"},
      {"module_in_the_current_folder", "cd takes && $K -q a.wav ../m.wav --module machine.so", "m.wav"},
      {"plot_at_two_hertz", "$K -q slow.wav slow-out.wav --plot slow.png", "slow.png"},
      {"json_of_a_latin1_name", "$K -q 'caf\xe9.wav' c.wav --json c.json", "c.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = RunShell(c.script, dir);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(std::ifstream(dir / c.made).good()) << c.made;
  }
  const std::string json = ReadFile(dir / "c.json");
  EXPECT_NE(json.find("\"input_file\": \"caf\\u00e9.wav\""), std::string::npos) << json;
  EXPECT_EQ(json.find('\xe9'), std::string::npos);
  EXPECT_EQ(RunShell("python3 -c 'import json,sys; json.load(open(\"c.json\"))'", dir).exitCode, 0);
  cairo_surface_t* image = cairo_image_surface_create_from_png((dir / "slow.png").c_str());
  EXPECT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(image);
}

// A recursive batch whose output folder lies inside the input tree never
// takes its own earlier outputs as inputs.
TEST(CarelessCommands, RecursiveBatchSkipsItsOwnOutputFolder) {
  ScratchDir dir;
  mkdir((dir / "music").c_str(), 0755);
  mkdir((dir / "music/live").c_str(), 0755);
  WriteAudio(dir / "music/a.wav", Sixteen(1, 0.3, 26));
  WriteAudio(dir / "music/live/b.wav", Sixteen(1, 0.3, 27));
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const RunResult result = RunShell("$K -q -r music -o music/done", dir);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(EntriesOf(dir / "music/done"), (std::vector<std::string>{"a.wav", "live"}));
    EXPECT_EQ(EntriesOf(dir / "music/done/live"), std::vector<std::string>{"b.wav"});
  }
}

// --- damaged and hostile input ---------------------------------------------------

// A header with an absurd sample rate must not make the plot's static-curve
// measurement run for ages: the CPU limit is only a guard against a hang.
TEST(HostileInput, HugeSampleRateInTheHeaderStillPlots) {
  const struct {
    std::uint32_t rate;
    std::vector<std::string> options;
  } cases[] = {{2147483647u, {}}, {10000000u, {"--attack", "5000"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    ScratchDir dir;
    Audio input = Sixteen(1, 0.09, 19);  // an 8 KB file
    input.sampleRate = static_cast<int>(c.rate);
    WriteAudio(dir / "in.wav", input);
    std::vector<std::string> args = {dir / "in.wav", dir / "out.wav", "--plot", dir / "plot.png", "-q"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    RunLimits limits;
    limits.cpuSeconds = 120;
    const RunResult run = RunRenderWith(args, dir, limits);
    ASSERT_EQ(run.signal, 0) << strsignal(run.signal);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadAudio(dir / "out.wav").sampleRate, static_cast<int>(c.rate));
    cairo_surface_t* image = cairo_image_surface_create_from_png((dir / "plot.png").c_str());
    EXPECT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(image);
  }
}

// A mono 16-bit WAV of four samples with the sample rate its header gives.
std::string WavWithRate(std::uint32_t rate) {
  std::string wav;
  auto word = [&](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) wav.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  };
  wav += "RIFF";
  word(44, 4);
  wav += "WAVEfmt ";
  word(16, 4);
  word(1, 2);  // PCM
  word(1, 2);  // mono
  word(rate, 4);
  word(rate * 2, 4);
  word(2, 2);
  word(16, 2);
  wav += "data";
  word(8, 4);
  for (std::uint32_t sample : {1, 2, 3, 4}) word(sample, 2);
  return wav;
}

TEST(HostileInput, ImpossibleSampleRatesAreNamed) {
  for (const std::uint32_t rate : {0u, 2147483648u, 4294967295u}) {
    ScratchDir dir;
    WriteFile(dir / "rate.wav", WavWithRate(rate));
    WriteFile(dir / "out.wav", "old");
    const RunResult run = RunRender({dir / "rate.wav", dir / "out.wav"}, dir);
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.err.find("cannot read input '" + (dir / "rate.wav") + "': its header gives a sample rate of " +
                           std::to_string(rate) + " Hz"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(Lines(run.err), 1u);
    EXPECT_EQ(ReadFile(dir / "out.wav"), "old");
  }
}

// A file that ends before its header says is rendered as far as it goes, with
// a warning, as other audio tools give one.
TEST(DamagedInput, TruncatedFilesRenderWithAWarning) {
  struct Case {
    const char* name;
    int format;
    const char* extension;
    double keep;          // the part of the file kept (of the whole, header included)
    long long keepBytes;  // or this many bytes, when not 0
    const char* warning;
  };
  const Case cases[] = {
      {"wav_half", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "wav", 0, 44 + 44100, "ends early: 22050 of 44100 frames"},
      {"wav_header_only", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "wav", 0, 43,
       "ends early: 0 frames, less than its header says"},
      {"aiff_half", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, "aiff", 0.5, 0, "ends early: 220"},
      {"flac_half", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "flac", 0.5, 0, "ends early: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string whole = dir / (std::string("whole.") + c.extension);
    const std::string cut = dir / (std::string("cut.") + c.extension);
    const std::string out = dir / (std::string("out.") + c.extension);
    WriteAudio(whole, Sixteen(1, 1.0, 20, c.format));
    const std::string bytes = ReadFile(whole);
    const auto keep = c.keepBytes ? static_cast<size_t>(c.keepBytes) : static_cast<size_t>(bytes.size() * c.keep);
    WriteFile(cut, bytes.substr(0, keep));
    const RunResult run = RunRender({cut, out, "-q", "--threshold", "-40"}, dir);  // compressing: no other warning
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("klarvex-render: warning: input '" + cut + "' " + c.warning), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.keepBytes == 43 ? "0 frames, less than its header says" : " of 44100 frames\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(Lines(run.err), 1u) << run.err;
    if (c.keepBytes == 44 + 44100) {
      EXPECT_EQ(ReadAudio(out).frames(), 22050);
    }
  }
  // A whole file gets no warning.
  ScratchDir dir;
  WriteAudio(dir / "whole.wav", Sixteen(1, 1.0, 21));
  const RunResult run = RunRender({dir / "whole.wav", dir / "out.wav", "-q", "--threshold", "-40"}, dir);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace klarvex::test
