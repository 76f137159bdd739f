// Shared helpers for the tests of the compressor core: a machine built the way
// CreateMachine builds it and driven through its own operation slots, state
// snapshots, bit patterns and test signals.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "boundary/compressor_machine.h"
#include "boundary/host_interface.h"
#include "boundary/machine_info.h"
#include "boundary/parameter_block.h"
#include "core/compressor_state.h"

namespace klarvex::test {

// One machine from NewCompressorMachine with a HostTiming of its own. Apply,
// Init, Mono and Stereo go through the machine's slots 2, 23, 21 and 22, as the
// host and its mixer would call them.
class CoreMachine {
 public:
  explicit CoreMachine(std::int32_t sampleRate = 44100);
  ~CoreMachine();
  CoreMachine(const CoreMachine&) = delete;
  CoreMachine& operator=(const CoreMachine&) = delete;

  CompressorState& state() { return machine_->state; }
  const CompressorState& state() const { return machine_->state; }
  MachineBase* base() { return &machine_->mixing.base; }

  void SetSampleRate(std::int32_t sampleRate) { timing_.sampleRate = sampleRate; }
  std::int32_t sampleRate() const { return timing_.sampleRate; }

  // One tick: the host writes every field of params, then calls ApplyParameters.
  void Apply(const ParameterBlock& values);
  // InitProcessing with the (unused) argument the mixer passes.
  void Init(HostWord argument = 0);
  bool Mono(float* samples, std::int32_t count, std::int32_t mode = 3);
  bool Stereo(float* samples, std::int32_t count, std::int32_t mode = 3);

 private:
  CompressorMachine* machine_;
  HostTiming timing_{};
};

// The default parameter block applied, then InitProcessing: what the host's
// first block meets.
void MakeReady(CoreMachine& machine, const ParameterBlock& values = DefaultParameterBlock());

// The defaults with the given parameters changed.
ParameterBlock DefaultsWith(std::initializer_list<std::pair<ParameterIndex, int>> values);
// Only the given parameters carry values; every other field holds its marker.
ParameterBlock Only(std::initializer_list<std::pair<ParameterIndex, int>> values);

// Bytes of the state. Whole: every byte of the record (for before/after
// comparisons of one machine). Members: the modes, coefficients and filter and
// detector states, without the work buffers (never initialised, they hold only
// the current block) and without params (the host's copy of the last tick):
// for comparing two machines.
std::vector<unsigned char> WholeState(const CompressorState& state);
std::vector<unsigned char> MemberBytes(const CompressorState& state);

inline std::uint32_t Bits(float x) {
  std::uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}
inline std::uint64_t Bits(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}
inline float FloatFromBits(std::uint32_t b) {
  float x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

// True when actual agrees with the decimal text to the digits the text shows
// (within half a unit of its last digit).
::testing::AssertionResult MatchesDigits(double actual, const std::string& shown);

// Test signals on the host scale (full scale 32768).
std::vector<float> Sine(double frequency, double sampleRate, double amplitude, int count, double phase = 0.0);
// Deterministic uniform noise in [-amplitude, amplitude].
std::vector<float> Noise(std::uint32_t seed, double amplitude, int count);
// A few seconds of varied programme material: sines of several levels and
// frequencies, noise bursts, a sweep, steps and a quiet noise floor (never
// digital silence). channels 2 gives interleaved frames with different left
// and right content.
std::vector<float> VariedMaterial(double sampleRate, double seconds, int channels, std::uint32_t seed);

}  // namespace klarvex::test
