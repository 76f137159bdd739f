// klarvex-bench: the machine's benchmarks, bounds, hashes and statistics;
// kOptions below is what --help prints.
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
#include "numeric/lane_width.h"
#include "tests/support/scalar_reference.h"

namespace klarvex::bench {
namespace {

// What --help prints: the header comment above.
constexpr const char* kOptions = R"(klarvex-bench: the cost of ProcessMono and ProcessStereo on 256-frame blocks
of programme material and of bursty material (the Bursty cases, with the
LV2 peer table's settings), for each follower, de-esser setting and bypass
setting; the latency floor of the detector's recurrences; silent blocks after
a loud passage against loud blocks; the throughput floor of the per-frame
work off the recurrences.

  klarvex-bench [Google Benchmark flags]   timings (ns/frame, frames/s)
  klarvex-bench --run=NAME --blocks=N      N blocks of one case and nothing
                                           else, for callgrind
  klarvex-bench --hash                     a hash of every case's output bits
  klarvex-bench --gain                     each compressing case's gain change
  klarvex-bench --write=bursty|programme --seconds=S [--channels=N]
                                           the material as raw 32-bit float
                                           samples on standard output, full
                                           scale 1.0 (for whole-file runs)
  klarvex-bench --branches                 how often the detector's and gain
                                           computer's tests go each way on
                                           each material)";

constexpr double kMaterialSeconds = 10.0;

const std::vector<float>& MaterialFor(int channels) {
  static const std::vector<float> mono = Material(kMaterialSeconds, 1);
  static const std::vector<float> stereo = Material(kMaterialSeconds, 2);
  return channels == 1 ? mono : stereo;
}

// Three of the bursty material's four-second cycles.
constexpr double kBurstySeconds = 12.0;

const std::vector<float>& BurstyFor(int channels) {
  static const std::vector<float> mono = BurstyMaterial(kBurstySeconds, 1);
  static const std::vector<float> stereo = BurstyMaterial(kBurstySeconds, 2);
  return channels == 1 ? mono : stereo;
}

// The two materials of the Process cases, by the prefix of their names.
struct MaterialCase {
  const char* mono;
  const char* stereo;
  const std::vector<float>& (*material)(int channels);
  Settings (*settings)(Follower follower, bool deEss, int bypass);
};

Settings BenchSettings(Follower follower, bool deEss, int bypass) { return {follower, deEss, bypass}; }

const MaterialCase kMaterialCases[] = {
    {"ProcessMono/", "ProcessStereo/", MaterialFor, BenchSettings},
    {"BurstyMono/", "BurstyStereo/", BurstyFor, Lv2TableSettings},
};

void SetFrameCounters(benchmark::State& st, double framesPerIteration) {
  const double frames = framesPerIteration * static_cast<double>(st.iterations());
  st.counters["ns/frame"] = benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  st.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
}

// One 256-frame block per iteration, cycling through the material, handed to
// the machine in calls of callFrames frames (256: one call).
void ProcessInCalls(benchmark::State& st, const std::vector<float>* material, int channels, Settings settings,
                    int callFrames) {
  Machine machine(settings);
  BlockFeed feed(*material, channels);
  for (auto _ : st) {
    float* block = feed.Next();
    for (int at = 0; at < kBlockFrames; at += callFrames) machine.Process(block + at * channels, callFrames, channels);
    benchmark::DoNotOptimize(block);
    benchmark::ClobberMemory();
  }
  SetFrameCounters(st, kBlockFrames);
}

void Process(benchmark::State& st, const std::vector<float>* material, int channels, Settings settings) {
  ProcessInCalls(st, material, channels, settings, kBlockFrames);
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
  const reference::Recurrences r = reference::RecurrencesOf(s);
  reference::Detector d = {s.envelope, s.releaseLevel, s.crest};
  for (std::size_t i = 0; i < n; ++i) {
    const float p = reference::Peak(frames[2 * i], frames[2 * i + 1]);
    t.held[i] = reference::CompressingStep(d, p, p, r);
    t.envelope[i] = d.envelope;
    t.crest[i] = d.crest;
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
void ThroughputBound(benchmark::State& st, Settings settings, ThroughputCase which, int lanes) {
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
    RunThroughputBound(state, curve, in, which, lanes);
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

std::vector<Settings> AllSettings(Settings (*settings)(Follower, bool, int) = BenchSettings) {
  std::vector<Settings> all;
  for (Follower follower : {Follower::kPeak, Follower::kHilbert}) {
    for (bool deEss : {false, true}) {
      for (int bypass : {0, 1, 2}) all.push_back(settings(follower, deEss, bypass));
    }
  }
  return all;
}

void RegisterAll() {
  for (int channels : {1, 2}) {
    const MaterialCase& programme = kMaterialCases[0];
    const char* kind = channels == 1 ? programme.mono : programme.stereo;
    for (const Settings& s : AllSettings()) {
      benchmark::RegisterBenchmark((kind + NameOf(s)).c_str(), Process, &MaterialFor(channels), channels, s);
    }
    benchmark::RegisterBenchmark(channels == 1 ? "PassThrough/mono" : "PassThrough/stereo", PassThrough, channels);
  }
  for (int channels : {1, 2}) {
    const MaterialCase& bursty = kMaterialCases[1];
    for (const Settings& s : AllSettings(bursty.settings)) {
      benchmark::RegisterBenchmark(((channels == 1 ? bursty.mono : bursty.stereo) + NameOf(s)).c_str(), Process,
                                   &BurstyFor(channels), channels, s);
    }
  }
  // The cost per call: the LV2 table's two compressing settings in 16-frame calls.
  for (Settings s : {Lv2TableSettings(Follower::kPeak, false, 1), Lv2TableSettings(Follower::kHilbert, true, 1)}) {
    benchmark::RegisterBenchmark(("BurstyStereo/" + NameOf(s) + "/calls:16").c_str(), ProcessInCalls, &BurstyFor(2), 2,
                                 s, 16);
  }
  benchmark::RegisterBenchmark("LatencyBound", LatencyBound, kAllParts);
  benchmark::RegisterBenchmark("LatencyBound/detector", LatencyBound, kDetectorParts);
  benchmark::RegisterBenchmark("LatencyBound/envelope", LatencyBound, kEnvelopePart);
  benchmark::RegisterBenchmark("LatencyBound/crest", LatencyBound, kCrestPart);
  benchmark::RegisterBenchmark("LatencyBound/release", LatencyBound, kReleasePart);
  benchmark::RegisterBenchmark("LatencyBound/allpass", LatencyBound, kAllpassPart);
  // The floor in the lanes the machine runs in, and where those are wider,
  // in SSE2 pairs too.
  for (const int lanes : LaneWidth() == 2 ? std::vector<int>{2} : std::vector<int>{LaneWidth(), 2}) {
    const std::string base = lanes == LaneWidth() ? "ThroughputBound/" : "ThroughputBound/pairs/";
    benchmark::RegisterBenchmark((base + "Peak").c_str(), ThroughputBound, Settings{Follower::kPeak, false, 1},
                                 ThroughputCase::kPeak, lanes);
    benchmark::RegisterBenchmark((base + "Hilbert/deess:off").c_str(), ThroughputBound,
                                 Settings{Follower::kHilbert, false, 1}, ThroughputCase::kHilbert, lanes);
    benchmark::RegisterBenchmark((base + "Hilbert/deess:on").c_str(), ThroughputBound,
                                 Settings{Follower::kHilbert, true, 1}, ThroughputCase::kHilbertDeEss, lanes);
  }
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
  for (const MaterialCase& m : kMaterialCases) {
    for (int channels : {1, 2}) {
      const std::string kind = channels == 1 ? m.mono : m.stereo;
      for (const Settings& s : AllSettings(m.settings)) {
        if (kind + NameOf(s) != name) continue;
        Machine machine(s);
        BlockFeed feed(m.material(channels), channels);
        for (long b = 0; b < blocks; ++b) machine.Process(feed.Next(), kBlockFrames, channels);
        std::printf("%s: %ld blocks of %d frames\n", name.c_str(), blocks, kBlockFrames);
        return 0;
      }
    }
  }
  std::fprintf(stderr, "no case %s\n", name.c_str());
  return 2;
}

// --hash: one line per case and a total, to compare two builds bit for bit.
// The material is followed by twice its length of silence, so that the idle
// path of the detector (decaying states) is covered too. The bursty material's
// lines and total follow the first total, which stays comparable with builds
// that had only the programme material.
void PrintHashesOf(const MaterialCase& m, const char* prefix) {
  std::uint64_t total = 0;
  for (int channels : {1, 2}) {
    std::vector<float> material = m.material(channels);
    material.resize(material.size() * 3, 0.0f);
    for (const Settings& s : AllSettings(m.settings)) {
      const std::uint64_t h = OutputHash(material, channels, s);
      std::printf("%s%s/%s %016" PRIx64 "\n", prefix, channels == 1 ? "mono" : "stereo", NameOf(s).c_str(), h);
      total = total * 31 + h;
    }
  }
  std::printf("%stotal %016" PRIx64 "\n", prefix, total);
}

int PrintHashes() {
  PrintHashesOf(kMaterialCases[0], "");
  PrintHashesOf(kMaterialCases[1], "bursty ");
  return 0;
}

int PrintGains() {
  for (const MaterialCase& m : kMaterialCases) {
    for (int channels : {1, 2}) {
      for (const Settings& s : AllSettings(m.settings)) {
        if (s.bypass != 1) continue;
        std::printf("%s%s %.2f dB\n", channels == 1 ? m.mono : m.stereo, NameOf(s).c_str(),
                    GainChangeDb(m.material(channels), channels, s));
      }
    }
  }
  return 0;
}

// --branches: how often each test of the compressing path goes each way.
// A replica of the recurrence pass follows the machine block by block, from
// the detector state the machine had before the block and the level it saw
// (the peak, or the Hilbert pairs the machine left in its phase buffers), and
// counts each test; the replica's state must equal the machine's after every
// block, or the counts are refused. "Changes" are the samples whose outcome
// differs from the previous sample's: what a predictor that repeats the last
// outcome would miss, a rough bound on what a real one misses on material
// with no pattern.
struct BranchCount {
  long taken = 0, changes = 0, seen = 0;
  bool last = false;
  void Add(bool outcome) {
    taken += outcome;
    changes += outcome != last;
    last = outcome;
    ++seen;
  }
};

struct BranchCounts {
  BranchCount quotient;  // the envelope is above 0 and the peak reaches it: the crest's quotient and logarithm
  BranchCount rise;      // the crest rises
  BranchCount hold;      // the release level is held up to the envelope
  BranchCount above;     // the held level is above the knee start: the static curve applies
  BranchCount knee;      // of those, inside the quadratic knee
};

bool CountBranches(const std::vector<float>& material, int channels, const Settings& settings, BranchCounts& n) {
  Machine machine(settings);
  BlockFeed feed(material, channels);
  CompressorState& s = machine.state();
  const bool hilbert = settings.follower == Follower::kHilbert;
  for (std::size_t b = 0; b < feed.blocks(); ++b) {
    float* block = feed.Next();
    float peak[kBlockFrames];
    for (int i = 0; i < kBlockFrames; ++i) {
      peak[i] = channels == 1 ? reference::Peak(block[i]) : reference::Peak(block[2 * i], block[2 * i + 1]);
    }
    reference::Detector d = {s.envelope, s.releaseLevel, s.crest};
    machine.Process(block, kBlockFrames, channels);
    const reference::Recurrences r = reference::RecurrencesOf(s);
    const auto phase = [&](int at) { return reference::PhasePair{s.phaseBufferA[at], s.phaseBufferB[at]}; };
    for (int i = 0; i < kBlockFrames; ++i) {
      double level = peak[i];
      if (hilbert) {
        level = channels == 1 ? reference::HilbertLevel(phase(i))
                              : reference::HilbertLevel(phase(i), phase(kRightPhaseOffset + i));
      }
      const double envelope = reference::NextEnvelope(d.envelope, level, r.attackCoef);
      const double q = reference::CrestQuotient(peak[i], envelope);
      n.quotient.Add(envelope > 0.0 && peak[i] >= envelope);
      n.rise.Add(q > d.crest);
      n.hold.Add(envelope * r.kneeStartScale > d.releaseLevel);
      const double held = reference::CompressingStep(d, peak[i], level, r);
      n.above.Add(reference::AboveKneeStart(held));
      if (reference::AboveKneeStart(held)) {
        n.knee.Add(reference::FastLn(reference::ToFloat(s.kneeStartRatio * held)) < s.kneeWidth);
      }
    }
    if (d.envelope != s.envelope || d.crest != s.crest ||
        (d.releaseLevel >= 1.0 ? d.releaseLevel : 1.0) != s.releaseLevel) {
      return false;
    }
  }
  return true;
}

int PrintBranches() {
  std::printf("%-42s %-22s %-22s %-22s %-22s %-22s\n", "case: taken % / changes per 1000 samples", "crest quotient",
              "crest rise", "release hold", "above knee start", "in knee (of above)");
  for (const MaterialCase& m : kMaterialCases) {
    for (int channels : {1, 2}) {
      for (Settings s : {m.settings(Follower::kPeak, false, 1), m.settings(Follower::kHilbert, true, 1)}) {
        BranchCounts n;
        const std::string name = (channels == 1 ? m.mono : m.stereo) + NameOf(s);
        if (!CountBranches(m.material(channels), channels, s, n)) {
          std::fprintf(stderr, "%s: the replica of the recurrences left the machine's state\n", name.c_str());
          return 1;
        }
        std::printf("%-42s", name.c_str());
        for (const BranchCount* c : {&n.quotient, &n.rise, &n.hold, &n.above, &n.knee}) {
          const double seen = c->seen ? static_cast<double>(c->seen) : 1.0;
          std::printf(" %8.1f%% / %9.1f  ", 100.0 * c->taken / seen, 1000.0 * c->changes / seen);
        }
        std::printf("\n");
      }
    }
  }
  return 0;
}

int WriteMaterial(const std::string& which, double seconds, int channels) {
  if ((which != "bursty" && which != "programme") || !(seconds > 0) || channels < 1 || channels > 2) {
    std::fprintf(stderr, "--write=bursty|programme needs --seconds above 0 and --channels 1 or 2\n");
    return 2;
  }
  std::vector<float> material = which == "bursty" ? BurstyMaterial(seconds, channels) : Material(seconds, channels);
  for (float& x : material) x /= 32768.0f;
  return std::fwrite(material.data(), sizeof(float), material.size(), stdout) == material.size() ? 0 : 1;
}

}  // namespace
}  // namespace klarvex::bench

constexpr const char* kUsage = R"(%s

The kernels run in the widest lanes the processor has (now: %d); the
environment variable KLARVEX_LANE_WIDTH=2 or 4 asks for SSE2 pairs or AVX2.
Google Benchmark's own flags (--benchmark_filter=REGEX,
--benchmark_repetitions=N, ...) are listed by --help=benchmark.
)";

int main(int argc, char** argv) {
  using namespace klarvex::bench;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::printf(kUsage, kOptions, klarvex::LaneWidth());
      return 0;
    }
    if (std::strcmp(argv[i], "--help=benchmark") == 0) argv[i][6] = '\0';  // "--help", for Google Benchmark
  }
  std::string run, write;
  long blocks = 1000;
  double seconds = 60;
  int channels = 2;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--run=", 6) == 0) run = argv[i] + 6;
    if (std::strncmp(argv[i], "--blocks=", 9) == 0) blocks = std::atol(argv[i] + 9);
    if (std::strncmp(argv[i], "--write=", 8) == 0) write = argv[i] + 8;
    if (std::strncmp(argv[i], "--seconds=", 10) == 0) seconds = std::atof(argv[i] + 10);
    if (std::strncmp(argv[i], "--channels=", 11) == 0) channels = std::atoi(argv[i] + 11);
    if (std::strcmp(argv[i], "--hash") == 0) return PrintHashes();
    if (std::strcmp(argv[i], "--gain") == 0) return PrintGains();
    if (std::strcmp(argv[i], "--branches") == 0) return PrintBranches();
  }
  if (!run.empty()) return RunCase(run, blocks);
  if (!write.empty()) return WriteMaterial(write, seconds, channels);

  RegisterAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
