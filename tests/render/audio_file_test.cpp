// The renderer's sources close each descriptor exactly once, whether the
// input opens as audio or not. A second close of a number that
// another thread has just been given closes that thread's file instead,
// which in a batch shows as a write failing with "Bad file descriptor".
#include "render/audio_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace {
std::atomic<int> gWatched{-1};
std::atomic<int> gClosesOfWatched{0};
}  // namespace

// Every close of this program, libsndfile's included, passes here.
extern "C" int close(int fd) {
  if (fd == gWatched.load()) ++gClosesOfWatched;
  return static_cast<int>(syscall(SYS_close, fd));
}

namespace klarvex::render {
namespace {

// The descriptor number the next open gets: the lowest free one.
int NextDescriptor() {
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  close(fd);
  return fd;
}

int ClosesOfNextDescriptorWhileOpening(const std::string& path, bool* opened) {
  gWatched = NextDescriptor();
  gClosesOfWatched = 0;
  {
    std::unique_ptr<SoundFileSource> source;
    *opened = SoundFileSource::Open(path, 256, &source).ok();
  }
  gWatched = -1;
  return gClosesOfWatched;
}

TEST(SoundFileSource, ClosesItsDescriptorOnceWhetherTheInputIsAudioOrNot) {
  char folder[] = "/tmp/klarvex-source-test-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string bad = std::string(folder) + "/bad.wav";
  std::ofstream(bad) << "not a sound at all\n";
  const std::string good = std::string(folder) + "/good.raw.wav";
  {
    // A valid 16-bit mono WAV with four frames.
    const unsigned char header[] = {'R', 'I', 'F', 'F', 44, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                    16, 0, 0, 0, 1, 0, 1, 0, 0x44, 0xac, 0, 0, 0x88, 0x58, 1, 0,
                                    2, 0, 16, 0, 'd', 'a', 't', 'a', 8, 0, 0, 0, 1, 0, 2, 0, 3, 0, 4, 0};
    std::ofstream(good, std::ios::binary).write(reinterpret_cast<const char*>(header), sizeof header);
  }
  bool opened = false;
  EXPECT_EQ(ClosesOfNextDescriptorWhileOpening(bad, &opened), 1) << "not audio";
  EXPECT_FALSE(opened);
  EXPECT_EQ(ClosesOfNextDescriptorWhileOpening(good, &opened), 1) << "audio";
  EXPECT_TRUE(opened);
  unlink(bad.c_str());
  unlink(good.c_str());
  rmdir(folder);
}

}  // namespace
}  // namespace klarvex::render
