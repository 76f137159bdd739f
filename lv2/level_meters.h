// The level meters of run(): the peak of the input and of the output over one
// run(), in dBFS. Inline, for run() to stay one pass per buffer with no call.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "lv2/ports.h"

namespace klarvex::lv2 {

// The largest magnitude among the samples; NaN and infinity have no level
// here, as the machine's detector and the reduction meter take them (silence),
// so the meter keeps reading around a bad sample.
inline float PeakOf(const float* samples, std::uint32_t frames) {
  float peak = 0.0f;
  for (std::uint32_t f = 0; f < frames; ++f) {
    const float magnitude = std::fabs(samples[f]);
    peak = magnitude > peak && magnitude <= FLT_MAX ? magnitude : peak;
  }
  return peak;
}

// The peak of every channel's buffer; an unconnected one counts as silence.
template <typename Sample>
float PeakOfChannels(Sample* const* buffers, std::uint32_t channels, std::uint32_t frames) {
  float peak = 0.0f;
  for (std::uint32_t c = 0; c < channels; ++c)
    if (buffers[c]) peak = std::max(peak, PeakOf(buffers[c], frames));
  return peak;
}

// A peak as the meter port reads it: dBFS within the meter's range.
inline float LevelDb(float peak) {
  if (!(peak > 0.0f)) return kLevelFloor;
  return std::clamp(20.0f * std::log10(peak), kLevelFloor, kLevelCeiling);
}

// A meter's reading in half-decibel steps, how the pictures compare readings
// (finer than their pixels, coarse enough that a steady signal moves
// nothing), for any value the meters give (kLevelFloor and up); no library
// call, for run().
inline int HalfDbSteps(float db) { return static_cast<int>(db * 2.0f + 1000.5f) - 1000; }

}  // namespace klarvex::lv2
