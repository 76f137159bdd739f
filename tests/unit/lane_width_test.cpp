// The lane width is the one asked for in KLARVEX_LANE_WIDTH where this build
// and processor can run it, else the widest they can: so the runs of the
// tests forced to each width really run in it.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "numeric/lane_width.h"

namespace klarvex {
namespace {

TEST(LaneWidth, TheAskedWidthWhereItRunsElseTheWidest) {
  const int widest = LaneWidthAvailable(4) ? 4 : 2;
  const char* asked = std::getenv("KLARVEX_LANE_WIDTH");
  const int want = asked && std::string(asked) == "2" ? 2 : asked && std::string(asked) == "4" ? widest : widest;
  EXPECT_EQ(LaneWidth(), want) << "KLARVEX_LANE_WIDTH=" << (asked ? asked : "(not set)");
  EXPECT_EQ(LaneWidth(), LaneWidth()) << "chosen once";
  EXPECT_TRUE(LaneWidthAvailable(2));
  EXPECT_FALSE(LaneWidthAvailable(3));
#if KLARVEX_WIDE_LANES
  EXPECT_EQ(LaneWidthAvailable(4), __builtin_cpu_supports("avx2") != 0);
#else
  EXPECT_FALSE(LaneWidthAvailable(4));
#endif
}

}  // namespace
}  // namespace klarvex
