// A run() of any length in chunks of at most a fixed number of frames.
#pragma once

#include <algorithm>
#include <cstdint>

namespace klarvex::lv2 {

// Calls work(offset, count) for consecutive chunks that cover frames, each of
// at most chunk frames. The offset never passes frames, so that it cannot
// wrap around however close frames comes to the largest count a host may pass.
template <typename Work>
void ForEachChunk(std::uint32_t frames, std::uint32_t chunk, Work&& work) {
  for (std::uint32_t offset = 0; offset < frames;) {
    const std::uint32_t count = std::min(chunk, frames - offset);
    work(offset, count);
    offset += count;
  }
}

}  // namespace klarvex::lv2
