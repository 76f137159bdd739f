// What the machine makes of a raw parameter value, for everyone who shows that
// number: the value texts, and the front ends, which reach the machine only
// through boundary/. The machine decodes its parameters with these very
// functions, so a number shown beside a setting is the one applied, to the bit.
#pragma once

#include <cstdint>

namespace klarvex {

// The de-esser's cutoff in hertz for a "De-ess" value: 20 Hz * 1000^(v / 128),
// from 20 Hz at 0 (where the de-esser is off) to 20000 Hz at 128.
double DeEssCutoffHz(std::int32_t value);

// The knee's half-width in natural-log units of level for a "Knee" value: the
// amplitude ratio of v * 0.1 + 0.001 dB, used as a width (1.9955 for 60).
double KneeWidth(std::int32_t value);

}  // namespace klarvex
