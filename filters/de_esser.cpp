/*
 * Runs the shared high-pass template at fixed widths: one lane for mono, two for stereo, where
 * count means frames.
 */
#include "filters/de_esser.h"

#include "filters/de_esser_lanes.h"
#include "numeric/lanes.h"

namespace klarvex {

void RunDeEsserMono(const DeEsserView& deEsser, float* samples, std::int32_t count) {
  HighPassRun<lanes::One>(deEsser, samples, count);
}

void RunDeEsserStereo(const DeEsserView& deEsser, float* frames, std::int32_t count) {
  HighPassRun<lanes::Pair>(deEsser, frames, count);
}

}  // namespace klarvex
