/*
 * Holds the constant records that describe the machine to the host and derives the default
 * parameter block from them. The machine record points to the parameter list, which points to the
 * descriptors, so each default value is written once.
 */
#include "boundary/machine_info.h"

namespace klarvex {
namespace {

constexpr std::int32_t kParameterFlags = 2;

// The marker 255 lies above the maximum, so no valid setting can be mistaken for "no new value".
constinit const ParameterInfo kDeEssInfo = {kByteParameter, "De-ess", "De-esser cutoff", 0, 128, 255, kParameterFlags, 0};
constinit const ParameterInfo kFollowerInfo = {kByteParameter, "Follower", "Envelope follower type", 0, 1, 255, kParameterFlags, 1};
// Decoded in half-decibel steps below 128: the default 128 gives 10^0 = 1, and 108 would give -10
// dB.
constinit const ParameterInfo kTresholdInfo = {kByteParameter, "Treshold", "Treshold", 0, 128, 255, kParameterFlags, 128};
// The slope is 1 / (v * 0.1 + 1), so the default 15 gives 0.4, a ratio of 2.5 to 1.
constinit const ParameterInfo kRatioInfo = {kByteParameter, "Ratio", "Ratio", 0, 240, 255, kParameterFlags, 15};
constinit const ParameterInfo kKneeInfo = {kByteParameter, "Knee", "Knee", 0, 200, 255, kParameterFlags, 60};
// A word parameter uses 0 as its marker, so its range must start at 1.
constinit const ParameterInfo kAttackInfo = {kWordParameter, "Attack", "Attack", 1, 5000, 0, kParameterFlags, 400};
constinit const ParameterInfo kDecayInfo = {kWordParameter, "Decay", "Decay", 1, 15000, 0, kParameterFlags, 2000};
constinit const ParameterInfo kAtckSmthInfo = {kByteParameter, "AtckSmth", "Attack smoothing", 0, 128, 255, kParameterFlags, 0};
constinit const ParameterInfo kGainInfo = {kByteParameter, "Gain", "Gain", 0, 127, 255, kParameterFlags, 0};
constinit const ParameterInfo kBypassInfo = {kByteParameter, "Bypass", "Bypass", 0, 2, 255, kParameterFlags, 1};

}  // namespace

// The order must follow ParameterIndex, which DefaultParameterBlock uses to look up entries here.
constinit const ParameterInfo* const kParameterList[kParameterCount] = {
    &kDeEssInfo, &kFollowerInfo, &kTresholdInfo, &kRatioInfo, &kKneeInfo,
    &kAttackInfo, &kDecayInfo, &kAtckSmthInfo, &kGainInfo, &kBypassInfo,
};

constinit const MachineInfo kMachineInfo = {
    .kind = 2,
    .versionCode = 15,
    .flags = 1 << 4,
    .reservedCountA = 0,
    .reservedCountB = 0,
    .parameterCount = kParameterCount,
    .extraParameterCount = 0,
    .parameters = kParameterList,
    .extraCount = 0,
    .extraList = nullptr,
    .name = "zu Klarvex",
    .shortName = "Klarvex",
    .author = "Klarvex developers",
    .reservedPointerA = nullptr,
    .reservedPointerB = nullptr,
};

// Values go in by position, in the block's field order. The casts lose nothing: byte defaults are
// at most 128, and 400 and 2000 fit in 16 bits.
ParameterBlock DefaultParameterBlock() {
  auto value = [](ParameterIndex index) { return kParameterList[index]->defaultValue; };
  return ParameterBlock{
      static_cast<std::uint8_t>(value(kDeEss)),    static_cast<std::uint8_t>(value(kFollower)),
      static_cast<std::uint8_t>(value(kTreshold)), static_cast<std::uint8_t>(value(kRatio)),
      static_cast<std::uint8_t>(value(kKnee)),     static_cast<std::uint16_t>(value(kAttack)),
      static_cast<std::uint16_t>(value(kDecay)),   static_cast<std::uint8_t>(value(kAtckSmth)),
      static_cast<std::uint8_t>(value(kGain)),     static_cast<std::uint8_t>(value(kBypass)),
  };
}

}  // namespace klarvex
