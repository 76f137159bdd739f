// The packed block of parameter values that the host writes before each tick.
#pragma once

#include <cstddef>
#include <cstdint>

namespace klarvex {

inline constexpr int kParameterCount = 10;

// Markers that mean "no new value this tick".
inline constexpr std::uint8_t kNoByteValue = 255;
inline constexpr std::uint16_t kNoWordValue = 0;

// "Bypass" settings. Any other value leaves the signal untouched ("On").
inline constexpr std::int32_t kBypassEnvelope = 0;  // put out the detector copy
inline constexpr std::int32_t kBypassOff = 1;       // compress

// Field names follow the parameter names the host shows. The two 16-bit fields
// sit at the odd offsets 5 and 7, little-endian, with no gaps.
struct [[gnu::packed]] ParameterBlock {
  std::uint8_t deEss;
  std::uint8_t follower;
  std::uint8_t treshold;
  std::uint8_t ratio;
  std::uint8_t knee;
  std::uint16_t attack;
  std::uint16_t decay;
  std::uint8_t atckSmth;
  std::uint8_t gain;
  std::uint8_t bypass;
};

static_assert(sizeof(ParameterBlock) == 12);
static_assert(offsetof(ParameterBlock, deEss) == 0);
static_assert(offsetof(ParameterBlock, follower) == 1);
static_assert(offsetof(ParameterBlock, treshold) == 2);
static_assert(offsetof(ParameterBlock, ratio) == 3);
static_assert(offsetof(ParameterBlock, knee) == 4);
static_assert(offsetof(ParameterBlock, attack) == 5);
static_assert(offsetof(ParameterBlock, decay) == 7);
static_assert(offsetof(ParameterBlock, atckSmth) == 9);
static_assert(offsetof(ParameterBlock, gain) == 10);
static_assert(offsetof(ParameterBlock, bypass) == 11);

// A block in which no parameter carries a value.
inline constexpr ParameterBlock kNoValues = {kNoByteValue, kNoByteValue, kNoByteValue, kNoByteValue,
                                             kNoByteValue, kNoWordValue, kNoWordValue, kNoByteValue,
                                             kNoByteValue, kNoByteValue};

}  // namespace klarvex
