// Deterministic noise for generated test material: xorshift32, scaled to
// [-1, 1]. The state must not be 0.
#pragma once

#include <cstdint>

namespace klarvex::test {

struct Xorshift32 {
  std::uint32_t state;
  double Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<double>(state) / 2147483647.5 - 1.0;
  }
};

}  // namespace klarvex::test
