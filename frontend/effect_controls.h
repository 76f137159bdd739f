// The front-end controls around the machine as the effect (effect/) takes
// them, for every front end that runs one: the renderer, the LV2 plug-in and
// the Python package.
#pragma once

#include <array>
#include <cstdint>

#include "effect/effect.h"
#include "frontend/parameter_table.h"

namespace klarvex::frontend {

using ControlValues = std::array<int, kControlCount>;  // raw steps by ControlIndex, as in Settings

inline int ControlOf(const ControlValues& controls, ControlIndex index) { return controls[index - kParameterCount]; }

// The key control says External.
bool ExternalKey(const ControlValues& controls);

// The lookahead in whole frames at the rate.
std::int32_t LookaheadFramesOf(const ControlValues& controls, std::int32_t sampleRate);

// Sets the effect's mix and stereo mode (the lookahead too unless leftOut:
// the plug-in changes it only at activation).
void ApplyControls(const ControlValues& controls, std::int32_t sampleRate, effect::Effect& effect,
                   bool lookaheadLeftOut = false);

}  // namespace klarvex::frontend
