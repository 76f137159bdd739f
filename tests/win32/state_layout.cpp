// The compiled layout of a machine, for the conformance host's own layout to
// be checked against. This is the one test object that includes our headers.
#include "tests/win32/state_layout.h"

#include <cstddef>

#include "boundary/compressor_machine.h"

using klarvex::CompressorMachine;
using klarvex::CompressorState;

// The state is a member of the machine, so a field's distance from the machine's address is the
// sum of two offsets: with state at 32 and a field 8 bytes into it, the row holds 40. The name is
// the member's own token turned into text, so renaming a member changes the string that readers of
// the table see.
#define KLX_STATE_MEMBER(member)                                                                 \
  {#member, static_cast<std::uint32_t>(offsetof(CompressorMachine, state) + offsetof(CompressorState, member)), \
   static_cast<std::uint32_t>(sizeof(CompressorState::member))}

// A const array at namespace scope has internal linkage by default; extern lets other objects link
// to this one. The state row spans the member rows after it, and the closing machine row starts at
// 0 with the full size, so rows overlap and sizes must not be added up.
extern "C" const CompiledMemberOffset kCompiledMachineLayout[] = {
    {"extension", offsetof(CompressorMachine, extension), sizeof(CompressorMachine::extension)},
    {"state", offsetof(CompressorMachine, state), sizeof(CompressorMachine::state)},
    KLX_STATE_MEMBER(bypassMode),
    KLX_STATE_MEMBER(deEssEnabled),
    KLX_STATE_MEMBER(hpfPrevInLeft),
    KLX_STATE_MEMBER(hpfPrevOutLeft),
    KLX_STATE_MEMBER(hpfPrevInRight),
    KLX_STATE_MEMBER(hpfPrevOutRight),
    KLX_STATE_MEMBER(hpfGainIn),
    KLX_STATE_MEMBER(hpfGainPrevIn),
    KLX_STATE_MEMBER(hpfFeedback),
    KLX_STATE_MEMBER(followerType),
    KLX_STATE_MEMBER(slope),
    KLX_STATE_MEMBER(thresholdLevel),
    KLX_STATE_MEMBER(kneeStartLevel),
    KLX_STATE_MEMBER(kneeStartScale),
    KLX_STATE_MEMBER(attackCoef),
    KLX_STATE_MEMBER(decayCoef),
    KLX_STATE_MEMBER(envelope),
    KLX_STATE_MEMBER(releaseLevel),
    KLX_STATE_MEMBER(kneeWidth),
    KLX_STATE_MEMBER(kneeStartRatio),
    KLX_STATE_MEMBER(kneeCoefA),
    KLX_STATE_MEMBER(kneeCoefB),
    KLX_STATE_MEMBER(kneeCoefC),
    KLX_STATE_MEMBER(makeupGain),
    KLX_STATE_MEMBER(smoothingAmount),
    KLX_STATE_MEMBER(crest),
    KLX_STATE_MEMBER(hilbertLeft),
    KLX_STATE_MEMBER(hilbertRight),
    KLX_STATE_MEMBER(phaseBufferA),
    KLX_STATE_MEMBER(phaseBufferB),
    KLX_STATE_MEMBER(params),
    KLX_STATE_MEMBER(sideBuffer),
    {"machine", 0, sizeof(CompressorMachine)},
};

// The header declares the array without a bound, so sizeof works on it only here, where the
// initialiser fixes its length.
extern "C" const int kCompiledMachineLayoutCount =
    static_cast<int>(sizeof(kCompiledMachineLayout) / sizeof(kCompiledMachineLayout[0]));
