// klarvex-bench: the cost of ProcessMono and ProcessStereo on 256-frame blocks
// of programme material, for each follower, de-esser setting and bypass
// setting; the latency floor of the detector's recurrences; silent blocks after
// a loud passage against loud blocks; the throughput floor of the per-frame
// work off the recurrences.
//
//   klarvex-bench [Google Benchmark flags]   timings (ns/frame, frames/s)
//   klarvex-bench --run=NAME --blocks=N      N blocks of one case and nothing
//                                            else, for callgrind
//   klarvex-bench --hash                     a hash of every case's output bits
//   klarvex-bench --gain                     each compressing case's gain change
#include <benchmark/benchmark.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_setup.h"
#include "bench/latency_bound.h"
#include "bench/throughput_bound.h"
#include "core/compressor_state.h"
#include "core/fast_math.h"

namespace klarvex::bench {
namespace {

constexpr double kMaterialSeconds = 10.0;

const std::vector<float>& MaterialFor(int channels) {
  static const std::vector<float> mono = Material(kMaterialSeconds, 1);
  static const std::vector<float> stereo = Material(kMaterialSeconds, 2);
  return channels == 1 ? mono : stereo;
}

void SetFrameCounters(benchmark::State& st, double framesPerIteration) {
  const double frames = framesPerIteration * static_cast<double>(st.iterations());
  st.counters["ns/frame"] = benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  st.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
}

// One 256-frame block per iteration, cycling through the material.
void Process(benchmark::State& st, int channels, Settings settings) {
  Machine machine(settings);
  BlockFeed feed(MaterialFor(channels), channels);
  for (auto _ : st) {
    float* block = feed.Next();
    machine.Process(block, kBlockFrames, channels);
    benchmark::DoNotOptimize(block);
    benchmark::ClobberMemory();
  }
  SetFrameCounters(st, kBlockFrames);
}

// The copy of each block into the scratch buffer alone: what every Process
// case pays on top of the machine.
void PassThrough(benchmark::State& st, int channels) {
  BlockFeed feed(MaterialFor(channels), channels);
  for (auto _ : st) {
    float* block = feed.Next();
    benchmark::DoNotOptimize(block);
    benchmark::ClobberMemory();
  }
  SetFrameCounters(st, kBlockFrames);
}

// The detector's serial recurrences alone over one block per iteration (see
// latency_bound.h): all of them, or some alone.
void LatencyBound(benchmark::State& st, unsigned parts) {
  const std::vector<float>& material = MaterialFor(1);
  const std::size_t n = material.size();
  std::vector<double> level(n), held(kBlockFrames);
  std::vector<float> excess(n), output(2 * kBlockFrames);
  for (std::size_t i = 0; i < n; ++i) {
    level[i] = (material[i] < 0 ? -material[i] : material[i]) / 32768.0;
    excess[i] = static_cast<float>(i % 7) * 0.05f;  // rises and falls
  }
  LatencyBoundState state;
  std::size_t at = 0;
  for (auto _ : st) {
    const LatencyBoundInput in{level.data() + at, excess.data() + at, material.data() + at, output.data(),
                               held.data(), kBlockFrames};
    RunLatencyBound(state, in, parts);
    benchmark::DoNotOptimize(output.data());
    benchmark::DoNotOptimize(held.data());
    benchmark::ClobberMemory();
    at = at + 2 * kBlockFrames > n ? 0 : at + kBlockFrames;
  }
  SetFrameCounters(st, kBlockFrames);
}

// What the detector's recurrences give for every frame of the stereo
// material, with the coefficients of a compressing machine, as the real
// recurrence pass computes them from the peak: the throughput floor reads
// them instead of computing them.
struct DetectorTrack {
  std::vector<double> envelope, held;
  std::vector<float> crest;
};

DetectorTrack TrackOf(const std::vector<float>& frames, const CompressorState& s) {
  const std::size_t n = frames.size() / 2;
  DetectorTrack t{std::vector<double>(n), std::vector<double>(n), std::vector<float>(n)};
  const double rise = RiseCoef(s);
  double envelope = s.envelope, release = s.releaseLevel;
  float crest = s.crest;
  for (std::size_t i = 0; i < n; ++i) {
    const float left = std::fabs(frames[2 * i]), right = std::fabs(frames[2 * i + 1]);
    const float p = static_cast<float>((left > right ? left : right) * (1.0 / 32768.0));
    envelope = (p - envelope) * s.attackCoef + envelope;
    const double q = envelope > 0.0 && p >= envelope ? FastLn(static_cast<float>(p / envelope)) : 0.0;
    crest = static_cast<float>(q > crest ? (q - crest) * rise + crest : (1.0 - s.attackCoef) * crest);
    const double x = envelope * s.kneeStartScale;
    if (x > release) release = x;
    t.envelope[i] = envelope;
    t.crest[i] = crest;
    t.held[i] = release;
    release = release > 1.000001 ? (1.0 - release) * s.decayCoef + release : 1.0;
  }
  return t;
}

ThroughputCurve ThroughputCurveOf(const CompressorState& s) {
  ThroughputCurve c{s.kneeStartRatio, s.kneeWidth, s.kneeCoefA, s.kneeCoefB, s.kneeCoefC, s.slope,
                    s.makeupGain, s.smoothingAmount, s.hpfGainIn, s.hpfGainPrevIn, s.hpfFeedback, {}};
  for (int k = 0; k < 12; ++k) c.hilbertCoef[k] = s.hilbertLeft.coef[k];
  return c;
}

// The per-frame work off the recurrences of a stereo compressing block (see
// throughput_bound.h), one block per iteration, with the settings' curve.
void ThroughputBound(benchmark::State& st, Settings settings, ThroughputCase which) {
  const std::vector<float>& material = MaterialFor(2);
  Machine machine(settings);
  const ThroughputCurve curve = ThroughputCurveOf(machine.state());
  const DetectorTrack track = TrackOf(material, machine.state());
  const std::size_t n = material.size() / 2;
  std::vector<float> output(2 * kBlockFrames);
  std::vector<double> excess(kBlockFrames), level(kBlockFrames);
  ThroughputBoundState state;
  std::size_t at = 0;
  for (auto _ : st) {
    const ThroughputBoundInput in{material.data() + 2 * at, track.envelope.data() + at, track.crest.data() + at,
                                  track.held.data() + at, output.data(), excess.data(), level.data(), kBlockFrames};
    RunThroughputBound(state, curve, in, which);
    benchmark::DoNotOptimize(output.data());
    benchmark::DoNotOptimize(excess.data());
    benchmark::DoNotOptimize(level.data());
    benchmark::ClobberMemory();
    at = at + 2 * kBlockFrames > n ? 0 : at + kBlockFrames;
  }
  SetFrameCounters(st, kBlockFrames);
}

// Silent blocks: one second of silence per iteration, starting from the state
// the machine had a given number of seconds after a loud passage ended.
// seconds < 0 times one second of the loud material instead, from the same
// machine, for the ratio.
void AfterLoud(benchmark::State& st, Settings settings, double seconds) {
  constexpr int kChannels = 2;
  constexpr int kBlocksPerSecond = kSampleRate / kBlockFrames;
  const std::vector<float>& loud = MaterialFor(kChannels);
  Machine machine(settings);
  BlockFeed feed(loud, kChannels);
  for (std::size_t b = 0; b < feed.blocks(); ++b) machine.Process(feed.Next(), kBlockFrames, kChannels);
  std::vector<float> silence(static_cast<std::size_t>(kBlockFrames) * kChannels, 0.0f);
  const int silentBlocks = seconds < 0 ? 0 : static_cast<int>(seconds * kBlocksPerSecond);
  for (int b = 0; b < silentBlocks; ++b) {
    std::fill(silence.begin(), silence.end(), 0.0f);
    machine.Process(silence.data(), kBlockFrames, kChannels);
  }
  const CompressorState snapshot = machine.state();
  for (auto _ : st) {
    machine.state() = snapshot;
    for (int b = 0; b < kBlocksPerSecond; ++b) {
      float* block;
      if (seconds < 0) {
        block = feed.Next();
      } else {
        std::fill(silence.begin(), silence.end(), 0.0f);
        block = silence.data();
      }
      machine.Process(block, kBlockFrames, kChannels);
      benchmark::DoNotOptimize(block);
      benchmark::ClobberMemory();
    }
  }
  SetFrameCounters(st, static_cast<double>(kBlocksPerSecond) * kBlockFrames);
}

std::vector<Settings> AllSettings() {
  std::vector<Settings> all;
  for (Follower follower : {Follower::kPeak, Follower::kHilbert}) {
    for (bool deEss : {false, true}) {
      for (int bypass : {0, 1, 2}) all.push_back({follower, deEss, bypass});
    }
  }
  return all;
}

void RegisterAll() {
  for (int channels : {1, 2}) {
    const char* kind = channels == 1 ? "ProcessMono/" : "ProcessStereo/";
    for (const Settings& s : AllSettings()) {
      benchmark::RegisterBenchmark((kind + NameOf(s)).c_str(), Process, channels, s);
    }
    benchmark::RegisterBenchmark(channels == 1 ? "PassThrough/mono" : "PassThrough/stereo", PassThrough, channels);
  }
  benchmark::RegisterBenchmark("LatencyBound", LatencyBound, kAllParts);
  benchmark::RegisterBenchmark("LatencyBound/detector", LatencyBound, kDetectorParts);
  benchmark::RegisterBenchmark("LatencyBound/envelope", LatencyBound, kEnvelopePart);
  benchmark::RegisterBenchmark("LatencyBound/crest", LatencyBound, kCrestPart);
  benchmark::RegisterBenchmark("LatencyBound/release", LatencyBound, kReleasePart);
  benchmark::RegisterBenchmark("LatencyBound/allpass", LatencyBound, kAllpassPart);
  benchmark::RegisterBenchmark("ThroughputBound/Peak", ThroughputBound, Settings{Follower::kPeak, false, 1},
                               ThroughputCase::kPeak);
  benchmark::RegisterBenchmark("ThroughputBound/Hilbert/deess:off", ThroughputBound,
                               Settings{Follower::kHilbert, false, 1}, ThroughputCase::kHilbert);
  benchmark::RegisterBenchmark("ThroughputBound/Hilbert/deess:on", ThroughputBound,
                               Settings{Follower::kHilbert, true, 1}, ThroughputCase::kHilbertDeEss);
  for (Settings s : {Settings{Follower::kPeak, false, 1}, Settings{Follower::kHilbert, true, 1}}) {
    const std::string base = "AfterLoud/" + NameOf(s);
    benchmark::RegisterBenchmark((base + "/loud").c_str(), AfterLoud, s, -1.0);
    for (double seconds : {0.0, 1.0, 2.0, 4.0, 8.0, 16.0, 30.0}) {
      benchmark::RegisterBenchmark((base + "/silent:" + std::to_string(static_cast<int>(seconds)) + "s").c_str(),
                                   AfterLoud, s, seconds);
    }
  }
}

// --run: a fixed number of blocks of one Process case and nothing else.
int RunCase(const std::string& name, long blocks) {
  for (int channels : {1, 2}) {
    const std::string kind = channels == 1 ? "ProcessMono/" : "ProcessStereo/";
    for (const Settings& s : AllSettings()) {
      if (kind + NameOf(s) != name) continue;
      Machine machine(s);
      BlockFeed feed(MaterialFor(channels), channels);
      for (long b = 0; b < blocks; ++b) machine.Process(feed.Next(), kBlockFrames, channels);
      std::printf("%s: %ld blocks of %d frames\n", name.c_str(), blocks, kBlockFrames);
      return 0;
    }
  }
  std::fprintf(stderr, "no case %s\n", name.c_str());
  return 2;
}

// --hash: one line per case and a total, to compare two builds bit for bit.
// The material is followed by 20 s of silence, so that the idle path of the
// detector (decaying states) is covered too.
int PrintHashes() {
  std::uint64_t total = 0;
  for (int channels : {1, 2}) {
    std::vector<float> material = MaterialFor(channels);
    material.resize(material.size() * 3, 0.0f);
    for (const Settings& s : AllSettings()) {
      const std::uint64_t h = OutputHash(material, channels, s);
      std::printf("%s/%s %016" PRIx64 "\n", channels == 1 ? "mono" : "stereo", NameOf(s).c_str(), h);
      total = total * 31 + h;
    }
  }
  std::printf("total %016" PRIx64 "\n", total);
  return 0;
}

int PrintGains() {
  for (int channels : {1, 2}) {
    for (const Settings& s : AllSettings()) {
      if (s.bypass != 1) continue;
      std::printf("%s/%s %.2f dB\n", channels == 1 ? "mono" : "stereo", NameOf(s).c_str(),
                  GainChangeDb(MaterialFor(channels), channels, s));
    }
  }
  return 0;
}

}  // namespace
}  // namespace klarvex::bench

int main(int argc, char** argv) {
  using namespace klarvex::bench;
  std::string run;
  long blocks = 1000;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--run=", 6) == 0) run = argv[i] + 6;
    if (std::strncmp(argv[i], "--blocks=", 9) == 0) blocks = std::atol(argv[i] + 9);
    if (std::strcmp(argv[i], "--hash") == 0) return PrintHashes();
    if (std::strcmp(argv[i], "--gain") == 0) return PrintGains();
  }
  if (!run.empty()) return RunCase(run, blocks);

  RegisterAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
