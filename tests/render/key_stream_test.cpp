// The renderer's key: its channels mixed to the input's layout, silence after
// its end with a warning, and a key at another rate refused.
#include <gtest/gtest.h>

#include <vector>

#include "render/key_stream.h"
#include "tests/render/render_fixture.h"

namespace klarvex::test {
namespace {

using render::KeyStream;
using render::MixChannels;

TEST(KeyStream, ChannelsAreMixedToTheInputsLayout) {
  struct Case {
    int from, to;
    std::vector<float> in, out;  // two frames
  };
  const Case cases[] = {
      {1, 1, {0.5f, -1.0f}, {0.5f, -1.0f}},
      {2, 2, {0.5f, -1.0f, 0.25f, 2.0f}, {0.5f, -1.0f, 0.25f, 2.0f}},
      {1, 2, {0.5f, -1.0f}, {0.5f, 0.5f, -1.0f, -1.0f}},            // mono to both sides
      {2, 1, {0.5f, -1.0f, 0.25f, 2.0f}, {-0.25f, 1.125f}},         // the mean of left and right
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
    // Prefilled with a value that no case expects, so a sample that MixChannels leaves unwritten
    // fails the comparison instead of passing by chance.
    std::vector<float> out(c.out.size(), 99.0f);
    MixChannels(c.in.data(), c.from, out.data(), c.to, 2);
    EXPECT_EQ(out, c.out);
  }
}

// Reads a key of 1000 frames in three blocks of 700: one wholly inside the key, one across its end
// and one wholly past it.
TEST(KeyStream, AShortKeyIsFollowedBySilenceAndAWarning) {
  ScratchDir dir;
  Audio key;
  key.channels = 1;
  key.samples.assign(1000, 0.5f);
  WriteAudio(dir / "key.wav", key);
  std::unique_ptr<KeyStream> stream;
  ASSERT_TRUE(KeyStream::Open(dir / "key.wav", 44100, 2, 700, &stream).ok());
  // Seven is neither the key's level nor silence, so stale values show up.
  std::vector<float> block(2 * 700, 7.0f);
  ASSERT_TRUE(stream->Read(block.data(), 700).ok());
  // Read delivers host scale, full scale being 32768, so 0.5 in the file arrives as 16384, here on
  // both channels of a mono key.
  EXPECT_EQ(block, std::vector<float>(2 * 700, 0.5f * 32768));
  ASSERT_TRUE(stream->Read(block.data(), 700).ok());
  // The first read took 700 of the 1000 frames, so 300 remain: 600 interleaved values of key, then
  // 800 zeros.
  for (int i = 0; i < 2 * 700; ++i) ASSERT_EQ(block[i], i < 2 * 300 ? 0.5f * 32768 : 0.0f) << i;
  ASSERT_TRUE(stream->Read(block.data(), 700).ok());
  EXPECT_EQ(block, std::vector<float>(2 * 700, 0.0f));
  // The argument is the input's length in frames. A key exactly as long as the input gives an
  // empty string, even though reads went past its end.
  EXPECT_EQ(stream->EndWarning(1000), "");
  const std::string warning = stream->EndWarning(2100);
  EXPECT_NE(warning.find("key.wav"), std::string::npos) << warning;
  EXPECT_NE(warning.find("1000 of the input's 2100 frames"), std::string::npos) << warning;
}

TEST(KeyStream, BadKeysAreRefusedWithTheReason) {
  ScratchDir dir;
  Audio key;
  key.sampleRate = 48000;
  key.samples.assign(200, 0.1f);
  WriteAudio(dir / "48k.wav", key);
  WriteFile(dir / "text.wav", "not audio at all");
  struct Case {
    std::string path, says;
  };
  const Case cases[] = {
      {dir / "48k.wav", "sample rate of 48000 Hz and the input 44100 Hz"},
      {dir / "text.wav", "cannot read key '" + dir / "text.wav" + "' as audio"},
      {dir / "missing.wav", "cannot read key '" + dir / "missing.wav" + "': No such file"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<KeyStream> stream;
    const render::Status status = KeyStream::Open(c.path, 44100, 2, 256, &stream);
    EXPECT_FALSE(status.ok()) << c.path;
    EXPECT_NE(status.message().find(c.says), std::string::npos) << status.message();
    // A refused key must leave the caller's pointer null, whichever way Open failed.
    EXPECT_EQ(stream, nullptr);
  }
}

}  // namespace
}  // namespace klarvex::test
