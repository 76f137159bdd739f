#include "frontend/static_curve.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <thread>
#include <vector>

namespace klarvex::frontend {

namespace {

constexpr double kTwoPi = 6.283185307179586;

struct Measurement {
  double inputDb = 0;
  double outputDb = NAN;
  bool created = true;
  bool stopped = false;
};

bool Stopped(const std::atomic<bool>* stop) { return stop && stop->load(std::memory_order_relaxed); }

// How long the detector needs to settle: eight envelope time constants (the
// attack sets both the envelope and the decay of the crest measure), and at
// least a tenth of a second.
std::int64_t SettleSamples(int sampleRate, const ParameterBlock& settings) {
  const double seconds = 8 * settings.attack * 0.001 + 0.1;
  return static_cast<std::int64_t>(seconds * sampleRate);
}

void MeasureOne(const host::ModuleExports& module, int sampleRate, const ParameterBlock& settings, double hz,
                const std::atomic<bool>* stop, Measurement* result) {
  host::EmbeddedHost host(module, {sampleRate, host::Channels::kMono});
  if (!host.machine()) {
    result->created = false;
    return;
  }
  host.Tick(settings);
  const double amplitude = std::pow(10.0, result->inputDb / 20) * 32768.0;
  const std::int64_t settle = SettleSamples(sampleRate, settings);
  const std::int64_t measure = sampleRate / 10;
  float block[kMonoCapacity];
  double inputSquares = 0, outputSquares = 0;
  for (std::int64_t done = 0; done < settle + measure;) {
    if (Stopped(stop)) {
      result->stopped = true;
      return;
    }
    const auto count = static_cast<std::int32_t>(std::min<std::int64_t>(kMonoCapacity, settle + measure - done));
    for (std::int32_t i = 0; i < count; ++i)
      block[i] = static_cast<float>(amplitude * std::sin(kTwoPi * hz * static_cast<double>(done + i) / sampleRate));
    float input[kMonoCapacity];
    std::copy(block, block + count, input);
    host.Process(block, count);
    for (std::int32_t i = 0; i < count; ++i) {
      if (done + i < settle) continue;
      inputSquares += static_cast<double>(input[i]) * input[i];
      outputSquares += static_cast<double>(block[i]) * block[i];
    }
    done += count;
  }
  result->outputDb = result->inputDb + 10 * std::log10(std::max(outputSquares, 1e-300) / inputSquares);
}

}  // namespace

CurveResult MeasureStaticCurve(const host::ModuleExports& module, int sampleRate, const ParameterBlock& settings,
                               StaticCurve* curve, double lowestDb, double stepDb, const std::atomic<bool>* stop) {
  curve->sampleRate = std::min(sampleRate, kMostCurveRate);
  curve->rateLimited = curve->sampleRate < sampleRate;
  std::vector<Measurement> levels;
  for (double db = 0; db >= lowestDb - 1e-9; db -= stepDb) levels.push_back({db});
  std::reverse(levels.begin(), levels.end());

  // The levels are independent machines; measure them side by side, on the
  // caller's thread and helpers that take the next level when they are free.
  // A helper that cannot start (no threads or address space left) leaves its
  // share to the others: the curve comes later, never not at all.
  std::atomic<size_t> next{0};
  auto measure = [&] {
    for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < levels.size();) {
      try {
        MeasureOne(module, curve->sampleRate, settings, curve->sineHz, stop, &levels[i]);
      } catch (const std::exception&) {  // no memory for the machine
        levels[i].created = false;
      }
    }
  };
  const unsigned helpers = std::clamp(std::thread::hardware_concurrency(), 1u, 8u) - 1;
  std::vector<std::thread> threads;
  try {
    threads.reserve(helpers);
    for (unsigned h = 0; h < helpers; ++h) threads.emplace_back(measure);
  } catch (const std::exception&) {
  }
  measure();
  for (std::thread& thread : threads) thread.join();

  curve->points.clear();
  for (const Measurement& level : levels) {
    if (!level.created) return CurveResult::kNoMachine;
    if (level.stopped) return CurveResult::kStopped;
    curve->points.push_back({level.inputDb, level.outputDb});
  }
  return CurveResult::kMeasured;
}

double OutputAt(const StaticCurve& curve, double inputDb) {
  const std::vector<CurvePoint>& points = curve.points;
  if (points.empty() || !(inputDb >= points.front().inputDb) || !(inputDb <= points.back().inputDb)) return NAN;
  const auto above = std::lower_bound(points.begin(), points.end(), inputDb,
                                      [](const CurvePoint& point, double db) { return point.inputDb < db; });
  if (above == points.begin()) return above->outputDb;
  const CurvePoint& low = *(above - 1);
  const double t = (inputDb - low.inputDb) / (above->inputDb - low.inputDb);
  return low.outputDb + t * (above->outputDb - low.outputDb);
}

}  // namespace klarvex::frontend
