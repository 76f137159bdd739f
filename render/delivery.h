// Delivery at a loudness target: after the machine, one linear gain per file
// (or one for a whole batch) brings the output's integrated loudness to the
// target, unless that would lift its true peak over the ceiling: there the
// gain stops, and the output falls short of the target by what is left. No
// limiter, no gain that changes over time.
#pragma once

#include <optional>
#include <string>

namespace klarvex::render {

struct LoudnessTarget {
  double lufs = -16;
  double ceilingDbtp = -1;
};

// The gain stops this far under the ceiling, for the true-peak meter's own
// error on material up to 20 kHz (within 0.07 dB of the band-limited peak)
// and the rounding of the output's samples.
inline constexpr double kCeilingMarginDb = 0.1;

struct Delivery {
  LoudnessTarget target;
  double gainDb = 0;
  double lufs = 0;     // the output's integrated loudness with the gain (-inf: silent)
  double peakDbtp = 0; // and its true peak
  // Where the ceiling stopped the gain: how far the output is from the
  // target (positive: quieter than the target). 0 where it reached it.
  double shortLu = 0;
  bool heldByCeiling = false;
  bool silent = false;  // nothing above the gate: no loudness to bring anywhere, no gain
  bool album = false;   // the gain is the batch's, measured over all its files as one
};

// The gain for a signal of integrated loudness lufs and true peak peakDbtp.
Delivery PlanDelivery(const LoudnessTarget& target, double lufs, double peakDbtp);

// What a warning says of a delivery that missed its target, or nothing.
std::optional<std::string> DeliveryWarning(const Delivery& delivery);

}  // namespace klarvex::render
