/*
 * Runs a compressor machine directly through its operation table, with no host around it, and
 * supplies the signals, state snapshots and numeric checks for such tests. CoreMachine owns the
 * machine and the timing it points to; MakeReady applies parameters and then initialises, after
 * which a test can pass sample buffers to Mono or Stereo. Sine and Noise take plain amplitudes,
 * while VariedMaterial converts decibels to a scale where full level is 32768.
 */
#include "tests/support/core_fixture.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <numbers>

#include "boundary/mixing_machine.h"
#include "frontend/parameter_fields.h"
#include "host/embedded_host.h"
#include "tests/support/xorshift.h"

namespace klarvex::test {

CoreMachine::CoreMachine(std::int32_t sampleRate) : machine_(NewCompressorMachine()) {
  // Every other method dereferences the machine, so a failed creation stops the test program at
  // once, in builds without assertions too.
  if (!machine_) std::abort();
  timing_.sampleRate = sampleRate;
  // Points into this object, which must therefore stay in place for as long as the machine is
  // used.
  base()->timing = &timing_;
}

CoreMachine::~CoreMachine() { base()->ops->destroy(base(), 1); }

void CoreMachine::Apply(const ParameterBlock& values) {
  *base()->parameterBlock = values;
  base()->ops->applyParameters(base());
}

void CoreMachine::Init(HostWord argument) { MixingOpsOf(base())->initProcessing(base(), argument); }

bool CoreMachine::Mono(float* samples, std::int32_t count, std::int32_t mode) {
  return MixingOpsOf(base())->processMono(base(), samples, count, mode);
}

bool CoreMachine::Stereo(float* samples, std::int32_t count, std::int32_t mode) {
  return MixingOpsOf(base())->processStereo(base(), samples, count, mode);
}

void MakeReady(CoreMachine& machine, const ParameterBlock& values) {
  machine.Apply(values);
  machine.Init();
}

ParameterBlock DefaultsWith(std::initializer_list<std::pair<ParameterIndex, int>> values) {
  // Starts from a full set of defaults, then writes the listed fields in order, so the last of two
  // entries for one field wins.
  ParameterBlock block = DefaultParameterBlock();
  for (const auto& [index, value] : values) frontend::SetField(block, index, value);
  return block;
}

ParameterBlock Only(std::initializer_list<std::pair<ParameterIndex, int>> values) { return frontend::TickWith(values); }

std::vector<unsigned char> WholeState(const CompressorState& state) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&state);
  return {bytes, bytes + sizeof state};
}

std::vector<unsigned char> MemberBytes(const CompressorState& state) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&state);
  // Stops before phaseBufferA, so that member and whatever is declared after it stay out of the
  // comparison.
  return {bytes, bytes + offsetof(CompressorState, phaseBufferA)};
}

::testing::AssertionResult MatchesDigits(double actual, const std::string& shown) {
  const double expected = std::strtod(shown.c_str(), nullptr);
  // Significant digits and the position of the last one.
  const std::size_t e = shown.find_first_of("eE");
  const std::string mantissa = shown.substr(0, e);
  const int exponent = e == std::string::npos ? 0 : std::atoi(shown.c_str() + e + 1);
  const std::size_t dot = mantissa.find('.');
  const int decimals = dot == std::string::npos ? 0 : static_cast<int>(mantissa.size() - dot - 1);
  // Half a unit of the last digit shown. For "1.234e-3" there are 3 decimals and the exponent is
  // -3, giving 0.5 * 10^-6; for "1500" it is 0.5.
  const double halfUnit = 0.5 * std::pow(10.0, exponent - decimals);
  // The small relative slack admits a value lying right on the limit despite rounding in the
  // subtraction. A NaN fails, since its comparison is false.
  if (std::fabs(actual - expected) <= halfUnit * (1 + 1e-9)) return ::testing::AssertionSuccess();
  char text[128];
  std::snprintf(text, sizeof text, "%.17g differs from %s by more than %.3g", actual, shown.c_str(), halfUnit);
  return ::testing::AssertionFailure() << text;
}

std::vector<float> Sine(double frequency, double sampleRate, double amplitude, int count, double phase) {
  std::vector<float> out(count);
  for (int j = 0; j < count; ++j) {
    // The angle is computed from j each time rather than summed, so rounding errors don't build up
    // over long signals.
    out[j] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * j / sampleRate + phase));
  }
  return out;
}

namespace {

using Random = Xorshift32;

// Level in dB below full scale to a host amplitude.
double Amplitude(double dbfs) { return 32768.0 * std::pow(10.0, dbfs / 20.0); }

}  // namespace

std::vector<float> Noise(std::uint32_t seed, double amplitude, int count) {
  // An xorshift generator never leaves the zero state, so seed 0 is replaced and gives the same
  // noise as seed 1.
  Random random{seed ? seed : 1u};
  std::vector<float> out(count);
  for (float& x : out) x = static_cast<float>(amplitude * random.Next());
  return out;
}

std::vector<float> VariedMaterial(double sampleRate, double seconds, int channels, std::uint32_t seed) {
  const int frames = static_cast<int>(sampleRate * seconds);
  std::vector<float> out(static_cast<std::size_t>(frames) * channels);
  // One generator serves the channels in turn, so their noise differs, and channel 0 is the same
  // whatever the channel count.
  Random random{seed ? seed : 1u};
  const double pi = std::numbers::pi;
  for (int ch = 0; ch < channels; ++ch) {
    // Used only by the sweep; it carries over from one programme repeat to the next.
    double phase = 0.0;
    for (int j = 0; j < frames; ++j) {
      const double t = j / sampleRate;
      const double segment = std::fmod(t, 2.0);  // a two-second programme, repeated
      double x;
      if (segment < 0.3) {
        x = Amplitude(-30) * std::sin(2 * pi * (220.0 + 110 * ch) * t);  // below every knee
      } else if (segment < 0.6) {
        x = Amplitude(-3) * std::sin(2 * pi * (1000.0 + 300 * ch) * t);  // loud tone
      } else if (segment < 0.8) {
        x = Amplitude(-6) * random.Next();  // noise burst
      } else if (segment < 1.2) {
        // A sweep from 40 Hz to 12 kHz with a rising level.
        const double u = (segment - 0.8) / 0.4;
        // The frequency is 40 * 300^u: 40 Hz at u = 0, about 693 Hz at 0.5, nearing 12 kHz at 1.
        // Since it changes with each sample, the phase has to be accumulated.
        phase += 2 * pi * 40.0 * std::pow(300.0, u) / sampleRate;
        x = Amplitude(-40 + 40 * u) * std::sin(phase);
      } else if (segment < 1.5) {
        // Level steps every 30 ms: transients for crest and release.
        const int step = static_cast<int>((segment - 1.2) / 0.03);
        // Even steps are quiet and odd ones loud: at segment 1.25 the step is 1, so the level is
        // -2 dB.
        x = Amplitude(step % 2 ? -2 : -24) * std::sin(2 * pi * (330.0 + 50 * ch) * t);
      } else if (segment < 1.6) {
        x = Amplitude(0) * (std::sin(2 * pi * 60 * t) > 0 ? 1 : -1);  // full-scale square
      } else {
        x = Amplitude(-70) * random.Next();  // a quiet floor, never digital silence
      }
      // Channels are interleaved: in stereo, frame 2 of channel 1 goes to index 5.
      out[static_cast<std::size_t>(j) * channels + ch] = static_cast<float>(x);
    }
  }
  return out;
}

}  // namespace klarvex::test
