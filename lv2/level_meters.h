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

namespace klarvex::lv2 {

// A peak as the meter port reads it: dBFS within the meter's range, within
// 2e-5 dB of 20 log10(peak) (the series and the float it is stored in). Worked out here rather than by the library's
// logarithm, which would cost run() two calls a block: the peak is m 2^e with
// m in [1, 2), and log2 m = (2 / ln 2) atanh(t) with t = (m - 1) / (m + 1) in
// [0, 1/3], whose series to t^9 leaves less than 2e-6 of log2 (1e-5 dB).
inline float LevelDb(float peak) {
  if (!(peak > 0.0f)) return kLevelFloor;
  std::uint32_t bits;
  std::memcpy(&bits, &peak, sizeof bits);
  const int exponent = static_cast<int>(bits >> 23) - 127;
  if (exponent < -126) return kLevelFloor;  // a subnormal peak: far below the floor
  bits = (bits & 0x007FFFFFu) | 0x3F800000u;
  float mantissa;
  std::memcpy(&mantissa, &bits, sizeof mantissa);
  const double t = (double(mantissa) - 1.0) / (double(mantissa) + 1.0), t2 = t * t;
  const double log2Mantissa =
      t * (2.8853900817779268 +
           t2 * (0.9617966939259756 + t2 * (0.5770780163555854 + t2 * (0.41219858311113236 + t2 * 0.32059889797532517))));
  const double db = 6.020599913279624 * (exponent + log2Mantissa);  // 20 log10(2) per octave
  return static_cast<float>(std::clamp(db, double(kLevelFloor), double(kLevelCeiling)));
}

// A meter's reading in half-decibel steps, how the pictures compare readings
// (finer than their pixels, coarse enough that a steady signal moves
// nothing), for any value the meters give (kLevelFloor and up); no library
// call, for run().
inline int HalfDbSteps(float db) { return static_cast<int>(db * 2.0f + 1000.5f) - 1000; }

}  // namespace klarvex::lv2
