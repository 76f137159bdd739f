// The output's named temporary, which stands in where a file system has no
// nameless files: every catchable terminating signal removes it, a commit
// renames it over the target, and its short name leaves the target the whole
// length the file system allows.
#include "render/atomic_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "render/output_target.h"
#include "tests/render/render_fixture.h"

namespace klarvex::render {
namespace {

using test::ReadFile;
using test::ScratchDir;
using test::WriteFile;

std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// In a child: a named temporary for target with some data in it, then a wait
// for the signal. The parent hears through ready when the file exists.
[[noreturn]] void HoldATemporary(const std::string& target, int ready) {
  dup2(open("/dev/null", O_WRONLY), 2);  // the handler's message
  RemoveTemporariesOnSignal();
  OutputTarget resolved;
  AtomicOutput output;
  if (!ResolveOutput(target, &resolved).ok() || !output.Create(resolved, false).ok()) _exit(100);
  if (write(output.fd(), "partial", 7) != 7 || write(ready, "x", 1) != 1) _exit(101);
  for (;;) pause();
}

TEST(NamedTemporary, EveryTerminatingSignalRemovesIt) {
  for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGPROF}) {
    SCOPED_TRACE(strsignal(signal));
    ScratchDir dir;
    WriteFile(dir / "out.wav", "old");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    if (pid == 0) HoldATemporary(dir / "out.wav", ready[1]);
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    const auto held = Sorted(dir.Entries());
    ASSERT_EQ(held.size(), 2u);  // the temporary has a name, beside the target
    EXPECT_EQ(held[0].rfind(".klarvex-", 0), 0u) << held[0];
    kill(pid, signal);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.wav"});
    EXPECT_EQ(ReadFile(dir / "out.wav"), "old");
  }
}

TEST(NamedTemporary, CommitReplacesTheTargetOfAnyNameLength) {
  for (const std::string& name : {std::string("out.wav"), std::string(251, 'n') + ".wav"}) {
    ScratchDir dir;
    WriteFile(dir / name, "old");
    OutputTarget target;
    ASSERT_TRUE(ResolveOutput(dir / name, &target).ok());
    AtomicOutput output;
    const Status created = output.Create(target, false);
    ASSERT_TRUE(created.ok()) << created.message();
    ASSERT_EQ(write(output.fd(), "new", 3), 3);
    EXPECT_EQ(ReadFile(dir / name), "old");  // untouched until the commit
    const Status committed = output.Commit();
    ASSERT_TRUE(committed.ok()) << committed.message();
    EXPECT_EQ(ReadFile(dir / name), "new");
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{name});
  }
}

TEST(NamedTemporary, AbandonedOutputLeavesNothing) {
  ScratchDir dir;
  WriteFile(dir / "out.wav", "old");
  OutputTarget target;
  ASSERT_TRUE(ResolveOutput(dir / "out.wav", &target).ok());
  {
    AtomicOutput output;
    ASSERT_TRUE(output.Create(target, false).ok());
    ASSERT_EQ(write(output.fd(), "new", 3), 3);
  }
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.wav"});
  EXPECT_EQ(ReadFile(dir / "out.wav"), "old");
}

}  // namespace
}  // namespace klarvex::render
