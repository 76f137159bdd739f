// The two plug-ins of the bundle and the layout of their ports, shared by the
// plug-in, the metadata generator and the tests.
#pragma once

#include <cstdint>

#include "boundary/parameter_block.h"

namespace klarvex::lv2 {

inline constexpr const char* kProjectUri = "urn:klarvex:project";
inline constexpr const char* kMonoUri = "urn:klarvex:lv2:mono";
inline constexpr const char* kStereoUri = "urn:klarvex:lv2:stereo";

// Audio inputs, audio outputs, the ten parameters in index order, the gain
// reduction meter and the latency report.
struct PortLayout {
  std::uint32_t channels;
  std::uint32_t input(std::uint32_t channel) const { return channel; }
  std::uint32_t output(std::uint32_t channel) const { return channels + channel; }
  std::uint32_t control(std::uint32_t parameter) const { return 2 * channels + parameter; }
  std::uint32_t reduction() const { return 2 * channels + kParameterCount; }
  std::uint32_t latency() const { return reduction() + 1; }
  std::uint32_t count() const { return latency() + 1; }
};

inline constexpr PortLayout kMonoLayout{1};
inline constexpr PortLayout kStereoLayout{2};

// The meter's range in dB.
inline constexpr float kReductionCeiling = 200.0f;

}  // namespace klarvex::lv2
