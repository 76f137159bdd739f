// The parameters in the units a user thinks in, shared by every front end that
// offers them (the LV2 plug-in, the renderer): what each raw field value means
// as a number with a unit, and back, on the scale that frontend/parameter_table
// gives each parameter.
//
// A user value maps to the nearest raw step; a front end either clamps it to
// the range (the plug-in, whose controls cannot refuse) or refuses what lies
// outside (the renderer). The inverse gives the number that a raw step stands
// for. De-ess steps are evenly spaced in log frequency, so its nearest step is
// the nearest on that scale, not the nearest in hertz. The units are
// the effects the machine applies, which is not always what its display texts
// say: "Attack" 400 is a time constant of 400 ms (the display reads 40.0 ms),
// and "Knee" 60 is a knee 34.67 dB wide (the display reads 6.0 dB), because
// the knee the curve uses is 10^(number / 20) natural-log units each side.
#pragma once

#include <optional>
#include <string>

#include "boundary/machine_info.h"
#include "frontend/parameter_table.h"

namespace klarvex::frontend {

// Samples: the machine works on a scale where 32768 is full scale; audio files
// and LV2 ports use 1.0. Both scalings are by a power of two, exact for every
// float that does not overflow or fall into the subnormal range.
inline constexpr float kMachineFullScale = 32768.0f;
inline float ToMachineScale(float sample) { return sample * kMachineFullScale; }
inline float FromMachineScale(float sample) { return sample * (1.0f / kMachineFullScale); }

// The raw steps of an entry: the descriptor's range and default for the
// machine's parameters (whose neutral step is the default), the table's for a
// front-end control.
ControlSteps RawSteps(EntryIndex index);

// The raw field value for a user value: the nearest step, clamped to the
// minimum and maximum; NaN gives the default.
int RawFromUser(EntryIndex index, double user);

// The steps that stand for a number in user units. That is the raw range,
// except where the lowest step is off: De-ess step 0 is "Off" (user value 0),
// not the 20 Hz its formula would give, so the cutoffs start at step 1.
struct StepRange {
  int lowest;
  int highest;
};
StepRange ValueSteps(EntryIndex index);

// The nearest step for a user value that lies in range: one that rounds to a
// step of ValueSteps, or the off step's scale point (De-ess 0, "Off"). Nullopt for anything else, NaN
// included; that is what a front end that refuses instead of clamping refuses.
std::optional<int> RawInRange(EntryIndex index, double user);

// The user value that a raw step stands for, for any value the field holds.
// For "De-ess" 0 (off) it is 0; its cutoffs are the machine's own numbers.
double UserFromRaw(EntryIndex index, int raw);

// Range and default of a parameter in user units.
double UserMinimum(EntryIndex index);
double UserMaximum(EntryIndex index);
double UserDefault(EntryIndex index);

// A user value in the parameter's print format: "-20.0 dB", "2.5:1".
std::string FormatUser(EntryIndex index, double user);

// The half-width of the knee that the static curve uses for a raw "Knee"
// value, in dB (the curve works in natural-log units of level).
double KneeHalfWidthDb(int raw);
// The knee's whole width in dB, twice that: what people read as a knee in dB,
// and the Knee entry's user value (raw 60, the default, is 34.67 dB).
// KneeWidthDb(std::int32_t raw) is declared beside the table.
// The raw "Knee" value whose width is nearest widthDb on its scale (evenly
// spaced in the logarithm), clamped to the range.
int KneeRawForWidthDb(double widthDb);

}  // namespace klarvex::frontend
