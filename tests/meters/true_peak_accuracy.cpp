// How far the true-peak meter's designs fall from the band-limited peak, on
// generated signals and on the files named: for choosing the meter's
// oversampling factor, length and window.
//   true-peak-accuracy [--design FACTOR,TAPS,FINETAPS,BETA]... [FILE]...
// With no --design, a grid of them. Prints one row per design: the error in
// dB on each signal, the lowest and highest over its segments (negative: the
// meter reads low), and the nanoseconds per
// sample of interpolating every point.
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "meters/true_peak.h"
#include "tests/meters/true_peak_reference.h"

namespace {

using klarvex::meters::BandLimitedPeak;
using klarvex::meters::LowPassedNoise;
using klarvex::meters::TruePeakDesign;

struct Signal {
  std::string name;
  int rate;
  std::vector<std::vector<double>> channels;
  // Measured in segments of their own: each segment's peak is one more
  // observation of the meter's error.
  std::vector<double> references;
};

constexpr long kSegment = 8192;

// Faded in and out over 256 frames: a cut would be a step, whose ringing is
// no part of the signal.
std::vector<std::vector<double>> Segment(const Signal& s, long at) {
  constexpr long kFade = 256;
  std::vector<std::vector<double>> part;
  for (const auto& channel : s.channels) {
    const long end = std::min<long>(at + kSegment, static_cast<long>(channel.size()));
    part.emplace_back(channel.begin() + at, channel.begin() + end);
    const long n = end - at;
    for (long i = 0; i < std::min(kFade, n / 2); ++i) {
      const double gain = 0.5 - 0.5 * std::cos(M_PI * (static_cast<double>(i) + 0.5) / kFade);
      part.back()[static_cast<size_t>(i)] *= gain;
      part.back()[static_cast<size_t>(n - 1 - i)] *= gain;
    }
  }
  return part;
}

long Length(const Signal& s) { return static_cast<long>(s.channels[0].size()); }

std::vector<double> Sine(int rate, long frames, double hz, double phase) {
  std::vector<double> x(static_cast<size_t>(frames));
  for (long n = 0; n < frames; ++n) x[static_cast<size_t>(n)] = 0.5 * std::sin(2 * M_PI * hz * n / rate + phase);
  return x;
}

// Logarithmic, with short fades so that the ends add nothing of their own.
std::vector<double> Sweep(int rate, long frames, double fromHz, double toHz) {
  std::vector<double> x(static_cast<size_t>(frames));
  const double seconds = static_cast<double>(frames) / rate, k = std::log(toHz / fromHz);
  for (long n = 0; n < frames; ++n) {
    const double t = static_cast<double>(n) / rate;
    const double fade = std::min(1.0, std::min(t, seconds - t) / 0.01);
    x[static_cast<size_t>(n)] = 0.5 * fade * std::sin(2 * M_PI * fromHz * seconds / k * (std::exp(t / seconds * k) - 1));
  }
  return x;
}

bool ReadFile(const std::string& path, Signal* signal) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return false;
  std::vector<double> interleaved(static_cast<size_t>(info.frames * info.channels));
  sf_readf_double(file, interleaved.data(), info.frames);
  sf_close(file);
  signal->name = path.substr(path.rfind('/') + 1);
  signal->rate = info.samplerate;
  signal->channels.assign(static_cast<size_t>(info.channels), std::vector<double>(static_cast<size_t>(info.frames)));
  for (sf_count_t f = 0; f < info.frames; ++f)
    for (int c = 0; c < info.channels; ++c)
      signal->channels[static_cast<size_t>(c)][static_cast<size_t>(f)] = interleaved[static_cast<size_t>(f * info.channels + c)];
  return true;
}

// The meter over each segment of one signal: the smallest and largest
// error in dB, and the time.
void Measure(const Signal& signal, const TruePeakDesign& design, double* low, double* high, double* seconds) {
  *low = INFINITY, *high = -INFINITY;
  const auto start = std::chrono::steady_clock::now();
  for (long at = 0, i = 0; at < Length(signal); at += kSegment, ++i) {
    const double reference = signal.references[static_cast<size_t>(i)];
    if (reference < 1e-4) continue;  // silence between words
    const double error = 20 * std::log10(klarvex::meters::MeterPeak(Segment(signal, at), signal.rate, design) / reference);
    *low = std::min(*low, error), *high = std::max(*high, error);
  }
  *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<TruePeakDesign> designs;
  std::vector<Signal> signals;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--design" && i + 1 < argc) {
      TruePeakDesign d;
      if (std::sscanf(argv[++i], "%d,%d,%d,%lf", &d.factor, &d.taps, &d.fineTaps, &d.beta) != 4) return 2;
      designs.push_back(d);
    } else {
      Signal s;
      if (!ReadFile(arg, &s)) {
        std::fprintf(stderr, "cannot read %s\n", arg.c_str());
        return 1;
      }
      signals.push_back(std::move(s));
    }
  }
  if (designs.empty())
    for (const int factor : {4, 6, 8})
      for (const int taps : {16, 20, 24, 28, 32})
        for (const int fineTaps : {4, 8, 12})
          for (const double beta : {4.0, 5.0, 6.0}) designs.push_back({factor, taps, fineTaps, beta});
  constexpr long kFrames = 1L << 17;
  for (const int rate : {44100, 48000}) {
    const std::string at = "@" + std::to_string(rate / 1000);
    signals.push_back({"noise<20k" + at, rate, {LowPassedNoise(rate, kFrames, 20000, 0.5, 1)}, {}});
    signals.push_back({"noise" + at, rate, {LowPassedNoise(rate, kFrames, rate, 0.5, 2)}, {}});
    signals.push_back({"sine12k/45" + at, rate, {Sine(rate, kSegment, 12000, M_PI / 4)}, {}});
    signals.push_back({"sweep" + at, rate, {Sweep(rate, kFrames, 20, 20000)}, {}});
  }
  for (Signal& s : signals)
    for (long at = 0; at < Length(s); at += kSegment) {
      double reference = 0;
      for (const auto& channel : Segment(s, at)) reference = std::max(reference, BandLimitedPeak(channel));
      s.references.push_back(reference);
    }
  std::printf("%-12s", "design");
  for (const Signal& s : signals) std::printf(" %13.13s", s.name.c_str());
  std::printf(" %8s\n", "ns/smp");
  for (const TruePeakDesign& d : designs) {
    char name[32];
    std::snprintf(name, sizeof name, "%d,%d,%d,%g", d.factor, d.taps, d.fineTaps, d.beta);
    std::printf("%-12s", name);
    double seconds = 0;
    long samples = 0;
    for (const Signal& s : signals) {
      double t = 0, low = 0, high = 0;
      Measure(s, d, &low, &high, &t);
      std::printf(" %+6.2f/%+5.2f", low, high);
      if (s.name.rfind("noise@", 0) == 0) {  // full-band noise rarely lets the meter skip: near the full cost
        seconds += t;
        samples += static_cast<long>(s.channels.size() * s.channels[0].size());
      }
    }
    std::printf(" %8.2f\n", seconds / static_cast<double>(samples) * 1e9);
  }
}
