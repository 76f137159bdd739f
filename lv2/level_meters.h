// The level meters of run(): the peak of the input and of the output over one
// run() (taken in run()'s scaling passes) as dBFS, worked out without a
// library call.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "lv2/ports.h"
#include "numeric/lanes.h"

namespace klarvex::lv2 {

// A peak as the meter port reads it: dBFS within the meter's range, within
// 2e-5 dB of 20 log10(peak) (the series and the float it is stored in). Worked out here rather than by the library's
// logarithm, which would cost run() two calls a block: the peak is m 2^e with
// m in [1, 2), and log2 m = (2 / ln 2) atanh(t) with t = (m - 1) / (m + 1) in
// [0, 1/3], whose series to t^9 leaves less than 2e-6 of log2 (1e-5 dB).
// run() reads two peaks, the input's and the output's: both go through the
// arithmetic in the two lanes of a pair, one division for both, each lane
// exactly as a peak alone.
struct Levels {
  float first, second;
};

inline Levels LevelsDb(float firstPeak, float secondPeak) {
  using D = lanes::Pair;
  const float peaks[2] = {firstPeak, secondPeak};
  double mantissas[2], exponents[2];
  bool audible[2];
  for (int l = 0; l < 2; ++l) {
    std::uint32_t bits;
    std::memcpy(&bits, &peaks[l], sizeof bits);
    const int exponent = static_cast<int>(bits >> 23) - 127;
    // Nothing, or a subnormal peak: far below the floor.
    audible[l] = peaks[l] > 0.0f && exponent >= -126;
    bits = (bits & 0x007FFFFFu) | 0x3F800000u;
    float mantissa;
    std::memcpy(&mantissa, &bits, sizeof mantissa);
    mantissas[l] = audible[l] ? double(mantissa) : 1.0;
    exponents[l] = audible[l] ? double(exponent) : 0.0;
  }
  const auto c = [](double x) { return lanes::Broadcast<D>(x); };
  const D m = D::Load(mantissas), one = c(1.0);
  const D t = (m - one) / (m + one), t2 = t * t;
  const D log2Mantissa =
      t * (c(2.8853900817779268) +
           t2 * (c(0.9617966939259756) + t2 * (c(0.5770780163555854) + t2 * (c(0.41219858311113236) + t2 * c(0.32059889797532517)))));
  const D db = c(6.020599913279624) * (D::Load(exponents) + log2Mantissa);  // 20 log10(2) per octave
  double dbs[2];
  Store(dbs, db);
  float readings[2];
  for (int l = 0; l < 2; ++l)
    readings[l] = audible[l] ? static_cast<float>(std::clamp(dbs[l], double(kLevelFloor), double(kLevelCeiling)))
                             : kLevelFloor;
  return {readings[0], readings[1]};
}

inline float LevelDb(float peak) { return LevelsDb(peak, peak).first; }

// A meter's reading in half-decibel steps, how the pictures compare readings
// (finer than their pixels, coarse enough that a steady signal moves
// nothing), for any value the meters give (kLevelFloor and up); no library
// call, for run().
inline int HalfDbSteps(float db) { return static_cast<int>(db * 2.0f + 1000.5f) - 1000; }

}  // namespace klarvex::lv2
