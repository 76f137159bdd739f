// Parameters by name and in the units a user thinks in. Every mapping inverts
// the machine's own decoding of the raw value, so that the value asked for is
// the one the machine applies, to the nearest raw step.
#pragma once

#include <string>
#include <string_view>

#include "boundary/machine_info.h"
#include "boundary/parameter_block.h"
#include "tools/render/options.h"
#include "tools/render/status.h"

namespace klarvex::render {

// True for the option names (without "--") that set a parameter in units.
bool IsUnitOption(std::string_view option);

// The index of the parameter with this name, matched without regard to case;
// -1 when there is none.
int FindParameter(const MachineInfo& info, std::string_view name);

// "De-ess, Follower, ...": the names as the descriptors spell them.
std::string ParameterNames(const MachineInfo& info);

// Every field at its descriptor's default value.
ParameterBlock DefaultBlock(const MachineInfo& info);

// Applies one --set or unit option to block; the error names the option, the
// value and what is wrong with it.
Status ApplyRequest(const MachineInfo& info, const ParameterRequest& request, ParameterBlock* block);

// What the machine makes of a raw value.
double ThresholdDb(int raw);                 // (raw - 128) / 2
double DeEssCutoffHz(int raw);               // 20 * 1000^(raw / 128)
double AppliedTimeConstantMs(int raw);       // raw ms, not the raw * 0.1 ms on display
double KneeHalfWidthDb(int raw);             // the half-width the curve actually uses, in dB
double MakeupDb(int raw);

// The raw value whose cutoff lies nearest to hz, among 1 .. maximum.
int NearestDeEssValue(double hz, int maximum);

}  // namespace klarvex::render
