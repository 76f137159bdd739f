// The true peak of a signal: the largest magnitude of the band-limited
// signal its samples stand for, between the samples as well as on them.
//
// The signal is interpolated in two steps. First to twice its rate: the
// point halfway between two samples by a long FIR (a Kaiser-windowed sinc of
// `taps` taps), which must be right up to near half the rate. Then between
// the points of that grid, at factor / 2 points per grid step, by a short one
// (`fineTaps`), which has an easy job: the doubled signal holds nothing above
// a quarter of its rate. The largest magnitude of all the points is the
// peak. The designs are the smallest that keep the peak within 0.2 dB of the
// ideal interpolation on material up to 20 kHz and within 0.9 dB on
// full-band noise, at 44.1 kHz and above (tests/meters/true_peak_accuracy
// measures any design against that reference).
//
// Most of a signal cannot raise the peak found so far: a stretch whose
// samples, times the largest sum of the filters' absolute taps, stay at or
// below it is passed over, and so is the second step where the doubled
// signal's points allow. No point passed over could exceed the peak, so the
// result is what interpolating every point gives, to the bit.
//
// The signal is measured in stretches, each primed with the frames just
// before it (kHistoryFrames, or all there are at the start), so that several
// meters can share one signal's stretches; the largest of their peaks is the
// peak of one meter over the whole signal, to the bit. The signal is taken
// to be silent before its first frame and after its last: a stretch of no
// frames after the last one measures the filters' ringing past the end.
#pragma once

#include <cstdint>
#include <vector>

namespace klarvex::meters {

struct TruePeakDesign {
  int factor = 6;     // points per sample period, the samples included; even
  int taps = 28;      // of the halfway filter; even
  int fineTaps = 8;   // of the filters on the doubled grid; a multiple of 4
  double beta = 5.0;  // the Kaiser windows' shape
};

class TruePeakMeter {
 public:
  // Frames before a stretch that prime the filters: at least taps + fineTaps / 2.
  static constexpr std::int64_t kHistoryFrames = 64;

  TruePeakMeter(int sampleRate, int channels, TruePeakDesign design = {});

  // The meter measures at every rate above zero.
  bool ok() const { return channels_ > 0; }
  // Measures one stretch, interleaved, in the host's scale (full scale
  // 32768); history holds the historyFrames frames just before it:
  // kHistoryFrames of them, or all there are at the start of the signal
  // (none for the first stretch). A stretch of no frames after the last one
  // is the end of the signal.
  void Measure(const float* history, std::int64_t historyFrames, const float* samples, std::int64_t frames);
  // The largest true peak of the stretches measured, full scale 1.
  double peak() const { return peak_; }

 private:
  void Deinterleave(int channel, const float* history, std::int64_t historyFrames, const float* samples,
                    std::int64_t frames);
  void MeasureIntervals(std::int64_t intervals);
  void MeasureChunk(std::int64_t first, std::int64_t count);

  int channels_;
  int taps_, fineTaps_, finePhases_;
  // The frames before the stretch that its points need, and how far behind
  // the stretch's frames its points lie (see MeasureIntervals).
  std::int64_t before_, delay_;
  // Each coefficient once per lane of lanes::Pair, tap by tap, as the
  // kernels read them: the halfway filter; the fine phases on the doubled grid.
  static constexpr int kSpread = 2;
  std::vector<double> halfway_, fine_;
  // The largest sums of the filters' absolute coefficients (at least 1).
  double halfwayGain_, fineGain_;
  double peak_ = 0;
  // One channel at full scale 1: before_ frames of history (zeros before
  // the signal's start), then the stretch (or zeros at its end).
  std::vector<double> channel_;
  std::vector<double> halfwayPoints_, grid_;  // one chunk's
};

// The true peak in dBTP of a linear peak: -inf for silence.
double TruePeakDbtp(double peak);

}  // namespace klarvex::meters
