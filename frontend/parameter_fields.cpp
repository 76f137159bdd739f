#include "frontend/parameter_fields.h"

namespace klarvex::frontend {

void SetField(ParameterBlock& block, ParameterIndex index, int value) {
  const auto byte = static_cast<std::uint8_t>(value);
  const auto word = static_cast<std::uint16_t>(value);
  switch (index) {
    case kDeEss: block.deEss = byte; break;
    case kFollower: block.follower = byte; break;
    case kTreshold: block.treshold = byte; break;
    case kRatio: block.ratio = byte; break;
    case kKnee: block.knee = byte; break;
    case kAttack: block.attack = word; break;
    case kDecay: block.decay = word; break;
    case kAtckSmth: block.atckSmth = byte; break;
    case kGain: block.gain = byte; break;
    case kBypass: block.bypass = byte; break;
  }
}

int GetField(const ParameterBlock& block, ParameterIndex index) {
  switch (index) {
    case kDeEss: return block.deEss;
    case kFollower: return block.follower;
    case kTreshold: return block.treshold;
    case kRatio: return block.ratio;
    case kKnee: return block.knee;
    case kAttack: return block.attack;
    case kDecay: return block.decay;
    case kAtckSmth: return block.atckSmth;
    case kGain: return block.gain;
    case kBypass: return block.bypass;
  }
  return -1;
}

ParameterBlock TickWith(std::initializer_list<std::pair<ParameterIndex, int>> values) {
  ParameterBlock block = kNoValues;
  for (const auto& [index, value] : values) SetField(block, index, value);
  return block;
}

}  // namespace klarvex::frontend
