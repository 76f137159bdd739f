// The stages of a render over a stream of slots: every stage sees every slot
// in order, no slot is refilled while a stage still reads it, and the
// failure of the earliest slot is the one reported, threaded or not.
#include "render/stream_stages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace klarvex::render {
namespace {

// A source that numbers its slots, a middle stage that doubles them, and two
// last stages that check what they read; stages can be made to fail at a
// slot, and the readers to dawdle so that the source runs ahead if it may.
struct Stream {
  explicit Stream(int slots) : ring(slots), slot(slots), doubled(slots) {}
  const int ring;  // slots
  std::int64_t length = 200;
  std::int64_t sourceFailsAt = -1, lastFailsAt = -1;
  std::vector<std::int64_t> slot, doubled;
  std::vector<std::int64_t> seen[2];
  std::atomic<int> wrong{0};

  std::vector<Stage> Stages() {
    std::vector<Stage> stages;
    stages.push_back({[this](std::int64_t n, Status* failure) {
                        if (n == sourceFailsAt) {
                          *failure = Status::Error("source at " + std::to_string(n));
                          return false;
                        }
                        slot[n % ring] = n < length ? n : -1;
                        return n < length;
                      },
                      {}});
    stages.push_back({[this](std::int64_t n, Status*) {
                        doubled[n % ring] = 2 * slot[n % ring];
                        return slot[n % ring] >= 0;
                      },
                      {0},
                      true});
    for (int reader = 0; reader < 2; ++reader)
      stages.push_back({[this, reader](std::int64_t n, Status* failure) {
                          const std::int64_t value = slot[n % ring];
                          if (n % 7 == reader) std::this_thread::sleep_for(std::chrono::microseconds(200));
                          const bool afterDoubling = reader == 0;
                          if (value >= 0 && (value != n || slot[n % ring] != n ||
                                             (afterDoubling && doubled[n % ring] != 2 * n)))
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

// A few slots, and a ring long enough that a waiting stage waits for a run of them.
constexpr int kSlotCounts[] = {3, 8};

TEST(Stages, EveryStageSeesEverySlotInOrderAndNoSlotIsRefilledEarly) {
  for (const int slots : kSlotCounts)
  for (const bool threaded : {false, true}) {
    Stream stream(slots);
    const Status status = RunStages(stream.Stages(), slots, threaded);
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
    for (const int slots : kSlotCounts)
    for (const bool threaded : {false, true}) {
      Stream stream(slots);
      stream.sourceFailsAt = c.source;
      stream.lastFailsAt = c.last;
      const Status status = RunStages(stream.Stages(), slots, threaded);
      EXPECT_EQ(status.message(), c.reported) << threaded;
      EXPECT_EQ(stream.wrong, 0);
      const std::int64_t stop = c.source >= 0 && c.source < c.last ? c.source : c.last;
      EXPECT_GE(stream.seen[0].size(), static_cast<size_t>(stop)) << c.reported << " " << threaded;
    }
  }
}

// A render's shape, with chains three stages deep after the source (the
// machine, the conversion, the writer and a meter) and a meter beside them,
// each dawdling at random: however the stages meet, the stream ends, every
// stage having seen every slot. (A stage that waits for a run of slots from
// one that waits for a run itself could wait for ever.)
TEST(Stages, ARenderShapedStreamEndsWhateverTheTimings) {
  constexpr int kRing = 8;
  constexpr std::int64_t kLength = 400;
  for (int round = 0; round < 50; ++round) {
    std::vector<std::atomic<std::int64_t>> seen(6);
    std::vector<Stage> stages;
    for (int i = 0; i < 6; ++i) {
      static constexpr int kAfter[] = {-1, 0, 1, 2, 2, 0};
      stages.push_back({[&seen, i, round](std::int64_t n, Status*) {
                          // Now one stage, now another is the slow one.
                          if ((n * 7 + i * 13 + round) % 11 == 0)
                            std::this_thread::sleep_for(std::chrono::microseconds(20 * ((n + i + round) % 9)));
                          if (seen[static_cast<size_t>(i)] == n) ++seen[static_cast<size_t>(i)];
                          return n < kLength;
                        },
                        kAfter[i] < 0 ? std::vector<int>{} : std::vector<int>{kAfter[i]}, i == 1});
    }
    std::atomic<bool> ended{false};
    std::thread watch([&] {
      for (int waited = 0; waited < 200 && !ended; ++waited) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (!ended) {
        std::fprintf(stderr, "round %d: the stages wait for each other\n", round);
        std::_Exit(1);
      }
    });
    const Status status = RunStages(stages, kRing, true);
    ended = true;
    watch.join();
    EXPECT_TRUE(status.ok()) << status.message();
    for (const auto& count : seen) EXPECT_EQ(count, kLength + 1) << round;
  }
}

}  // namespace
}  // namespace klarvex::render
