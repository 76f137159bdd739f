// The parameter table a host must read from the module, record by record: one
// copy for the native descriptor tests and the 32-bit conformance host, which
// compare the module's records against it field by field.
#pragma once

#include <cstdint>

namespace klarvex::test {

struct ExpectedParameter {
  std::int32_t kind;
  const char* name;
  const char* description;
  std::int32_t minimum, maximum, noValueMarker, flags, defaultValue;
};

inline constexpr ExpectedParameter kExpectedParameters[10] = {
    {2, "De-ess", "De-esser cutoff", 0, 128, 255, 2, 0},
    {2, "Follower", "Envelope follower type", 0, 1, 255, 2, 1},
    {2, "Treshold", "Treshold", 0, 128, 255, 2, 128},
    {2, "Ratio", "Ratio", 0, 240, 255, 2, 15},
    {2, "Knee", "Knee", 0, 200, 255, 2, 60},
    {3, "Attack", "Attack", 1, 5000, 0, 2, 400},
    {3, "Decay", "Decay", 1, 15000, 0, 2, 2000},
    {2, "AtckSmth", "Attack smoothing", 0, 128, 255, 2, 0},
    {2, "Gain", "Gain", 0, 127, 255, 2, 0},
    {2, "Bypass", "Bypass", 0, 2, 255, 2, 1},
};

}  // namespace klarvex::test
