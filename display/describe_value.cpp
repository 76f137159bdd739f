/*
 * Turns a parameter's index and integer value into display text. The switch picks a fixed word,
 * null or a number format; formatted numbers pass through Format into the one shared buffer, so
 * fixed words leave it as it was.
 */
#include "display/describe_value.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "boundary/machine_info.h"
#include "boundary/parameter_values.h"

namespace klarvex {

constinit char descriptionText[kDescriptionTextSize] = {};

namespace {

template <typename... Args>
const char* Format(const char* format, Args... args) {
  // The text is built in a larger scratch array first, so one that is too long leaves
  // descriptionText untouched.
  char text[64];
  const int length = std::snprintf(text, sizeof text, format, args...);
  // The length from snprintf leaves out the terminator, so 19 characters is the longest text that
  // fits the 20 bytes.
  if (length < 0 || length >= kDescriptionTextSize) return nullptr;
  std::memcpy(descriptionText, text, static_cast<std::size_t>(length) + 1);
  return descriptionText;
}

const char* DescribeDeEss(std::int32_t value) {
  if (value == 0) return "Off";
  const double hz = DeEssCutoffHz(value);
  if (!std::isfinite(hz)) return nullptr;  // no number to show
  return Format("%1.2f Hz", hz);
}

const char* DescribeFollower(std::int32_t value) {
  if (value == 0) return "Peak";
  if (value == 1) return "Hilbert";
  return nullptr;
}

const char* DescribeBypass(std::int32_t value) {
  if (value == 0) return "Envelope";
  if (value == 1) return "Off";
  if (value == 2) return "On";
  return nullptr;
}

// Knee, Attack and Decay show a tenth of their value.
double Tenth(std::int32_t value) { return value * 0.1; }

}  // namespace

const char* DescribeParameterValue(std::uint32_t index, std::int32_t value) {
  switch (index) {
    case kDeEss: return DescribeDeEss(value);
    case kFollower: return DescribeFollower(value);
    // Half-decibel steps around 128: 128 gives 0.0 dB, 0 gives -64.0 dB.
    case kTreshold: return Format("%1.1f dB", (static_cast<double>(value) - 128.0) * 0.5);
    // The offset of 1 makes 0 read 1.00:1; 10 reads 2.00:1.
    case kRatio: return Format("%1.2f:1", value * static_cast<double>(0.1f) + 1.0);
    case kKnee: return Format("%1.1f dB", Tenth(value));
    case kAttack: return Format("%1.1f ms", Tenth(value));
    case kDecay: return Format("%1.1f ms", Tenth(value));
    case kAtckSmth: return nullptr;
    case kGain: return Format("%d dB", value);
    case kBypass: return DescribeBypass(value);
    default: return nullptr;
  }
}

}  // namespace klarvex
