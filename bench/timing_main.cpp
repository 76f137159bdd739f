// klarvex-timing: a plain timing loop without the benchmark library, built
// natively and for 32-bit Windows alike, so that the Windows module's code can
// be timed under Wine against the native build of the same sources.
//
//   klarvex-timing [--seconds=S] [--repeats=N]
//
// For each case it processes S seconds of material in 256-frame blocks, N
// times, and prints the fastest run's ns/frame.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/bench_setup.h"

namespace {

using namespace klarvex::bench;

double NanosecondsPerFrame(const std::vector<float>& material, int channels, const Settings& settings, int repeats) {
  double best = 1e30;
  for (int r = 0; r < repeats; ++r) {
    Machine machine(settings);
    BlockFeed feed(material, channels);
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t b = 0; b < feed.blocks(); ++b) machine.Process(feed.Next(), kBlockFrames, channels);
    const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
    const double perFrame = elapsed.count() / (static_cast<double>(feed.blocks()) * kBlockFrames);
    if (perFrame < best) best = perFrame;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10.0;
  int repeats = 7;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--seconds=", 10) == 0) seconds = std::atof(argv[i] + 10);
    if (std::strncmp(argv[i], "--repeats=", 10) == 0) repeats = std::atoi(argv[i] + 10);
  }
  const Settings cases[] = {
      {Follower::kPeak, false, 1},
      {Follower::kPeak, true, 1},
      {Follower::kHilbert, false, 1},
      {Follower::kHilbert, true, 1},
  };
  for (int channels : {1, 2}) {
    const std::vector<float> material = Material(seconds, channels);
    for (const Settings& s : cases) {
      std::printf("%-7s %-28s %8.2f ns/frame\n", channels == 1 ? "mono" : "stereo", NameOf(s).c_str(),
                  NanosecondsPerFrame(material, channels, s, repeats));
    }
  }
  // The hash of the first case's output, to see that both builds agree.
  std::printf("hash %016llx\n",
              static_cast<unsigned long long>(OutputHash(Material(seconds, 2), 2, {Follower::kHilbert, true, 1})));
  return 0;
}
