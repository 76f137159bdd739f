// Numbers that more than one part of the machine, and its callers, use.
#pragma once

namespace klarvex {

// log2 e at its single-precision value: every natural exponential e^y on the
// fast path is FastExp2(y * kLog2e).
inline constexpr double kLog2e = static_cast<double>(1.4426950216293335f);

// Host samples have full scale at 32768; the detector works on levels where
// full scale is 1.0. Both are powers of two, so the scaling is exact.
inline constexpr double kHostFullScale = 32768.0;
inline constexpr double kSampleScale = 1.0 / kHostFullScale;

}  // namespace klarvex
