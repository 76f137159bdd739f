// A run() is worked in chunks: every frame once, in order, whatever the
// count, up to the largest a host can pass.
#include "lv2/chunks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace klarvex::lv2 {
namespace {

TEST(Chunks, CoverEveryFrameOnceInOrderUpToTheLargestCount) {
  constexpr std::uint32_t kLargest = std::numeric_limits<std::uint32_t>::max();
  struct Case {
    std::uint32_t frames, chunk;
  };
  const Case cases[] = {{0, 256}, {1, 256}, {256, 256}, {257, 256}, {kLargest, 256}, {kLargest - 1, 4096},
                        {kLargest, 1u << 31}, {kLargest, kLargest}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.frames) + " in chunks of " + std::to_string(c.chunk));
    std::uint64_t next = 0, calls = 0;
    bool inOrder = true, bounded = true;
    ForEachChunk(c.frames, c.chunk, [&](std::uint32_t offset, std::uint32_t count) {
      inOrder = inOrder && offset == next && count > 0;
      bounded = bounded && count <= c.chunk;
      next = std::uint64_t{offset} + count;
      ++calls;
    });
    EXPECT_TRUE(inOrder);
    EXPECT_TRUE(bounded);
    EXPECT_EQ(next, c.frames);
    EXPECT_EQ(calls, (std::uint64_t{c.frames} + c.chunk - 1) / c.chunk);
  }
}

}  // namespace
}  // namespace klarvex::lv2
