// Levels measured from outside the machine: what went in and what came out,
// block by block. It keeps the totals for the summary, the gain reduction of
// every 10 ms window, and a level history for the plot whose resolution halves
// whenever it fills, so its memory is bounded for a file of any length.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace klarvex::render {

struct LevelPoint {
  double inputSquares = 0;  // sums over the frames and channels of the point
  double outputSquares = 0;
  double keySquares = 0;  // of the key, where the render has one
  float inputPeak = 0;  // largest magnitude, host scale
  float outputPeak = 0;
  std::int64_t values = 0;  // samples summed (frames x channels)
};

class LevelMeter {
 public:
  // referenceGainDb is the gain the machine applies with no compression
  // (the makeup gain when it compresses), from which the reduction counts.
  LevelMeter(int sampleRate, int channels, double referenceGainDb, size_t historyPoints = 2048);

  // One block, host scale, interleaved; input as it went in, output as it
  // came back, and the key the detector listened to (null: none).
  void Add(const float* input, const float* output, std::int64_t frames, const float* key = nullptr);
  bool keyed() const { return keyed_; }  // some block came with a key
  // The same block as the output file holds it (rounded to its integers and
  // clipped), where that differs from what the machine gave back: the output's
  // peak and RMS are then those of the file.
  void AddWritten(const float* written, std::int64_t frames);
  void Finish();  // closes the last partial windows

  // For a render whose levels only its warnings read (a clipping peak, a
  // reduction that never reached enoughDb): once the largest reduction (0
  // before the first window) reaches enoughDb, the blocks after it add only
  // to the peaks and the frames, which stay exact. largestReductionDb() is
  // then at least enoughDb; the RMS, the mean reduction and the history
  // cover the frames before.
  void PeaksOnlyOnceReduced(double enoughDb) {
    enoughDb_ = enoughDb;
    peaksOnly_ = largestReduction_ >= enoughDb_;
  }
  bool peaksOnly() const { return peaksOnly_; }

  std::int64_t frames() const { return frames_; }
  int sampleRate() const { return sampleRate_; }
  int channels() const { return channels_; }
  double inputPeak() const;  // full scale = 1
  double outputPeak() const;
  double inputRms() const;
  double outputRms() const;
  // The peak of the output as the machine gave it back, before any conversion.
  double machineOutputPeak() const;
  // Over the 10 ms windows whose input lies above -80 dBFS; 0 when none does.
  double largestReductionDb() const { return largestReduction_; }
  double averageReductionDb() const { return reductionWindows_ ? reductionSum_ / reductionWindows_ : 0; }

  const std::vector<LevelPoint>& history() const { return history_; }
  double historyPointSeconds() const { return static_cast<double>(historyFrames_) / sampleRate_; }
  double referenceGainDb() const { return referenceGainDb_; }

  // The reduction of one point, in dB (positive: the output is quieter than
  // the input plus the reference gain); NaN where the input is silent.
  double ReductionDb(const LevelPoint& point) const;

 private:
  void CloseWindow();
  void CloseHistoryPoint();

  int sampleRate_;
  int channels_;
  bool keyed_ = false;
  double referenceGainDb_;
  size_t historyCapacity_;

  LevelPoint total_;
  bool written_ = false;  // AddWritten was called: the output's totals are the file's
  double writtenSquares_ = 0;
  float writtenPeak_ = 0;
  std::int64_t frames_ = 0;

  std::int64_t windowFrames_;
  std::int64_t inWindow_ = 0;
  LevelPoint window_;
  double largestReduction_ = 0;
  double reductionSum_ = 0;
  std::int64_t reductionWindows_ = 0;

  std::int64_t historyFrames_;
  std::int64_t inHistoryPoint_ = 0;
  LevelPoint point_;
  std::vector<LevelPoint> history_;

  double enoughDb_ = INFINITY;  // no reduction is enough: everything is metered
  bool peaksOnly_ = false;
};

double ToDb(double level);  // 20 log10, with -inf for 0

}  // namespace klarvex::render
