// klarvex-timing: a plain timing loop without the benchmark library, built
// natively and for 32-bit Windows alike, so that the Windows module's code can
// be timed under Wine against the native build of the same sources.
//
//   klarvex-timing [--seconds=S] [--repeats=N] [--material=FILE]
//
// For each case it processes S seconds of material in 256-frame blocks, N
// times, and prints the fastest run's ns/frame. With a FILE of raw 32-bit
// float stereo samples (full scale 1.0, as `klarvex-bench --write` and
// `sox ... -t f32 -c 2 -` write them, taken to be at 44.1 kHz) it times the
// stereo machine on that material instead, with the LV2 peer table's settings
// (threshold -25 dB, 4:1, 10 / 150 ms; Peak, and Hilbert with the de-esser at
// 4 kHz), and prints each case's gain change too.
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

// A raw file of 32-bit floats on the host's scale, whole 256-frame stereo
// blocks of it; empty if it cannot be read.
std::vector<float> ReadRawStereo(const char* path) {
  std::vector<float> samples;
  std::FILE* file = std::fopen(path, "rb");
  if (!file) return samples;
  float chunk[4096];
  std::size_t got;
  while ((got = std::fread(chunk, sizeof(float), 4096, file)) > 0)
    for (std::size_t i = 0; i < got; ++i) samples.push_back(chunk[i] * 32768.0f);
  std::fclose(file);
  samples.resize(samples.size() / (2 * kBlockFrames) * (2 * kBlockFrames));
  return samples;
}

int TimeFile(const char* path, int repeats) {
  const std::vector<float> material = ReadRawStereo(path);
  if (material.empty()) {
    std::fprintf(stderr, "klarvex-timing: no whole stereo block of float samples in %s\n", path);
    return 1;
  }
  std::printf("# %s: %.1f s of stereo at %d Hz, fastest of %d runs\n", path,
              static_cast<double>(material.size() / 2) / kSampleRate, kSampleRate, repeats);
  for (const Settings& s : {Lv2TableSettings(Follower::kPeak, false, 1), Lv2TableSettings(Follower::kHilbert, true, 1)})
    std::printf("stereo  %-28s %8.2f ns/frame  gain %.2f dB\n", NameOf(s).c_str(),
                NanosecondsPerFrame(material, 2, s, repeats), GainChangeDb(material, 2, s));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10.0;
  int repeats = 7;
  const char* file = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--seconds=", 10) == 0) seconds = std::atof(argv[i] + 10);
    if (std::strncmp(argv[i], "--repeats=", 10) == 0) repeats = std::atoi(argv[i] + 10);
    if (std::strncmp(argv[i], "--material=", 11) == 0) file = argv[i] + 11;
  }
  if (file) return TimeFile(file, repeats);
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
