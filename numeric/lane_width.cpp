/*
 * Settles how many lanes the kernels run in: a width asked for in the environment wins only if it
 * can run here, otherwise the widest available is taken.
 */
#include "numeric/lane_width.h"

#include <cstdlib>
#include <cstring>

namespace klarvex {

bool LaneWidthAvailable(int width) {
  if (width == 2) return true;
#if KLARVEX_WIDE_LANES
  if (width == 4) return __builtin_cpu_supports("avx2");
#endif
  return false;
}

namespace {

int ChooseLaneWidth() {
  if (const char* asked = std::getenv("KLARVEX_LANE_WIDTH")) {
    const int width = std::strcmp(asked, "4") == 0 ? 4 : std::strcmp(asked, "2") == 0 ? 2 : 0;
    if (width && LaneWidthAvailable(width)) return width;
  }
  return LaneWidthAvailable(4) ? 4 : 2;
}

}  // namespace

int LaneWidth() {
  // The initialiser runs once, even when several threads arrive together.
  static const int width = ChooseLaneWidth();
  return width;
}

}  // namespace klarvex
