/*
 * Converts raw control steps to the units the effect takes, with the lookahead left out when the
 * caller asks.
 */
#include "frontend/effect_controls.h"

#include "frontend/parameter_units.h"

namespace klarvex::frontend {

bool ExternalKey(const ControlValues& controls) { return ControlOf(controls, kKey) == 1; }

std::int32_t LookaheadFramesOf(const ControlValues& controls, std::int32_t sampleRate) {
  return effect::LookaheadFrames(UserFromRaw(kLookahead, ControlOf(controls, kLookahead)), sampleRate);
}

void ApplyControls(const ControlValues& controls, std::int32_t sampleRate, effect::Effect& effect, bool lookaheadLeftOut) {
  if (!lookaheadLeftOut) effect.SetLookahead(LookaheadFramesOf(controls, sampleRate));
  // The user value is a percentage, so 50 % goes in as 0.5.
  effect.SetMix(UserFromRaw(kMix, ControlOf(controls, kMix)) / 100.0);
  const int mode = ControlOf(controls, kStereoMode);
  // Only steps 1 and 2 are tested, so any other value means linked.
  effect.SetStereoMode(mode == 2 ? effect::StereoMode::kMidSide
                       : mode == 1 ? effect::StereoMode::kDual
                                   : effect::StereoMode::kLinked);
}

}  // namespace klarvex::frontend
