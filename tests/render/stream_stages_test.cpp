// The stages of a render over a stream of slots: every stage sees every slot
// in order, no slot is refilled while a stage still reads it, and the
// failure of the earliest slot is the one reported, threaded or not.
#include "render/stream_stages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace klarvex::render {
namespace {

constexpr int kSlots = 3;

// A source that numbers its slots, a middle stage that doubles them, and two
// last stages that check what they read; stages can be made to fail at a
// slot, and the readers to dawdle so that the source runs ahead if it may.
struct Stream {
  std::int64_t length = 200;
  std::int64_t sourceFailsAt = -1, lastFailsAt = -1;
  std::int64_t slot[kSlots] = {}, doubled[kSlots] = {};
  std::vector<std::int64_t> seen[2];
  std::atomic<int> wrong{0};

  std::vector<Stage> Stages() {
    std::vector<Stage> stages;
    stages.push_back({[this](std::int64_t n, Status* failure) {
                        if (n == sourceFailsAt) {
                          *failure = Status::Error("source at " + std::to_string(n));
                          return false;
                        }
                        slot[n % kSlots] = n < length ? n : -1;
                        return n < length;
                      },
                      {}});
    stages.push_back({[this](std::int64_t n, Status*) {
                        doubled[n % kSlots] = 2 * slot[n % kSlots];
                        return slot[n % kSlots] >= 0;
                      },
                      {0},
                      true});
    for (int reader = 0; reader < 2; ++reader)
      stages.push_back({[this, reader](std::int64_t n, Status* failure) {
                          const std::int64_t value = slot[n % kSlots];
                          if (n % 7 == reader) std::this_thread::sleep_for(std::chrono::microseconds(200));
                          const bool afterDoubling = reader == 0;
                          if (value >= 0 && (value != n || slot[n % kSlots] != n ||
                                             (afterDoubling && doubled[n % kSlots] != 2 * n)))
                            ++wrong;
                          seen[reader].push_back(n);
                          if (reader == 1 && n == lastFailsAt) {
                            std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the source fails first, if later
                            *failure = Status::Error("last at " + std::to_string(n));
                            return false;
                          }
                          return value >= 0;
                        },
                        {reader == 0 ? 1 : 0}});
    return stages;
  }
};

TEST(Stages, EveryStageSeesEverySlotInOrderAndNoSlotIsRefilledEarly) {
  for (const bool threaded : {false, true}) {
    Stream stream;
    const Status status = RunStages(stream.Stages(), kSlots, threaded);
    EXPECT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(stream.wrong, 0) << threaded;
    for (const auto& seen : stream.seen) {
      ASSERT_EQ(seen.size(), static_cast<size_t>(stream.length + 1)) << threaded;  // the slots and the end
      for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], static_cast<std::int64_t>(i));
    }
  }
}

TEST(Stages, TheEarliestFailureIsReportedAndTheSlotsBeforeItAreDone) {
  struct Case {
    std::int64_t source, last;
    const char* reported;
  };
  for (const Case& c : {Case{50, 37, "last at 37"}, Case{30, 37, "source at 30"}, Case{-1, 0, "last at 0"},
                       Case{5, 3, "last at 3"}}) {
    for (const bool threaded : {false, true}) {
      Stream stream;
      stream.sourceFailsAt = c.source;
      stream.lastFailsAt = c.last;
      const Status status = RunStages(stream.Stages(), kSlots, threaded);
      EXPECT_EQ(status.message(), c.reported) << threaded;
      EXPECT_EQ(stream.wrong, 0);
      const std::int64_t stop = c.source >= 0 && c.source < c.last ? c.source : c.last;
      EXPECT_GE(stream.seen[0].size(), static_cast<size_t>(stop)) << c.reported << " " << threaded;
    }
  }
}

}  // namespace
}  // namespace klarvex::render
