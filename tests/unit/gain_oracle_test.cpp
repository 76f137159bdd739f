// Block processing as the scalar reference's steps give it, one sample at a
// time in the order of the algorithm, compared bit for bit with the machine
// (its passes, lanes and skewed loops) over seconds of varied material: both
// followers, de-esser on and off, every bypass setting, mono and stereo, with
// parameter changes and idle blocks in between, and once more with the
// detector listening to the material through the key input.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/compressor_state.h"
#include "numeric/floating_point_mode.h"
#include "tests/support/core_fixture.h"
#include "tests/support/scalar_reference.h"

namespace klarvex {
namespace {

using test::Bits;
using test::CoreMachine;

// The reference keeps its own detector, de-esser and Hilbert states and reads
// the modes and coefficients from the machine before each block (their
// decoding is tested on its own). Each step is the scalar reference's
// (tests/support/scalar_reference.h), in the order of the algorithm, one
// sample at a time.
class Reference {
 public:
  explicit Reference(const CompressorState& start) {
    std::memcpy(&s_, &start, sizeof s_);
  }

  // The detector listens to key (the block itself where key is null); the
  // gain applies to samples.
  bool Block(const CompressorState& machine, float* samples, int count, int channels, int mode,
             const float* key = nullptr) {
    if (key == nullptr) key = samples;
    TakeCoefficients(machine);
    if (mode == 0 || mode == 1 || mode == 2) return Idle(count, mode);
    // Subnormals flushed as the machine flushes them inside a block, or a
    // crest or filter state decaying into the subnormal range would differ in
    // bits that never reach the output.
    const FlushedDenormals flushed;
    // Copy, de-ess, Hilbert.
    float side[512];
    for (int j = 0; j < channels * count; ++j) side[j] = reference::DetectorInput(key[j]);
    if (s_.deEssEnabled) {
      DeEss(side, count, channels, 0, s_.hpfPrevInLeft, s_.hpfPrevOutLeft);
      if (channels == 2) DeEss(side, count, channels, 1, s_.hpfPrevInRight, s_.hpfPrevOutRight);
    }
    reference::PhasePair phase[2][256 * 2];
    if (s_.followerType) {
      for (int j = 0; j < count; ++j) phase[0][j] = reference::HilbertStep(s_.hilbertLeft, side[channels * j]);
      if (channels == 2) {
        for (int j = 0; j < count; ++j) phase[1][j] = reference::HilbertStep(s_.hilbertRight, side[2 * j + 1]);
      }
    }
    const reference::Curve curve = reference::CurveOf(s_);
    for (int i = 0; i < count; ++i) {
      float* frame = samples + channels * i;
      const float* heard = key + channels * i;
      // 1. Peak, 2. level.
      const float p = channels == 1 ? reference::Peak(heard[0]) : reference::Peak(heard[0], heard[1]);
      double level = p;
      if (s_.followerType) {
        level = channels == 1 ? reference::HilbertLevel(phase[0][i]) : reference::HilbertLevel(phase[0][i], phase[1][i]);
      }
      // 3. Envelope.
      s_.envelope = reference::NextEnvelope(s_.envelope, level, s_.attackCoef);
      // 4. Bypass.
      if (s_.bypassMode == 0) {
        for (int ch = 0; ch < channels; ++ch) frame[ch] = side[channels * i + ch];
        s_.releaseLevel = 1.0;
        continue;
      }
      if (s_.bypassMode != 1) continue;
      // 5. Crest, 6. release hold.
      s_.crest = reference::NextCrest(s_.crest, reference::CrestQuotient(p, s_.envelope), s_.attackCoef, rise_);
      const double held = reference::HoldRelease(s_.releaseLevel, s_.envelope, s_.kneeStartScale);
      // 7. and 8. The gain, below or above the knee start.
      const double k = reference::Gain(held, s_.crest, curve);
      for (int ch = 0; ch < channels; ++ch) frame[ch] = reference::Apply(frame[ch], k);
      // 9. Release.
      s_.releaseLevel = reference::Release(held, s_.decayCoef);
    }
    return true;
  }

  const CompressorState& state() const { return s_; }

 private:
  void TakeCoefficients(const CompressorState& m) {
    s_.bypassMode = m.bypassMode;
    s_.deEssEnabled = m.deEssEnabled;
    s_.hpfGainIn = m.hpfGainIn;
    s_.hpfGainPrevIn = m.hpfGainPrevIn;
    s_.hpfFeedback = m.hpfFeedback;
    s_.followerType = m.followerType;
    s_.slope = m.slope;
    s_.kneeStartScale = m.kneeStartScale;
    s_.attackCoef = m.attackCoef;
    s_.decayCoef = m.decayCoef;
    s_.kneeWidth = m.kneeWidth;
    s_.kneeStartRatio = m.kneeStartRatio;
    s_.kneeCoefA = m.kneeCoefA;
    s_.kneeCoefB = m.kneeCoefB;
    s_.kneeCoefC = m.kneeCoefC;
    s_.makeupGain = m.makeupGain;
    s_.smoothingAmount = m.smoothingAmount;
    rise_ = RiseCoef(m);
  }

  bool Idle(int count, int mode) {
    s_.hpfPrevInLeft = s_.hpfPrevOutLeft = s_.hpfPrevInRight = s_.hpfPrevOutRight = 0.0f;
    const double n = count;
    const double P = std::pow(s_.attackCoef, n);
    s_.envelope = s_.envelope - P * s_.envelope;
    const double R = std::pow(s_.decayCoef, n);
    s_.releaseLevel = R * (1 - s_.releaseLevel) + s_.releaseLevel;
    s_.crest = static_cast<float>(s_.crest - s_.crest * P);
    return mode == 1;
  }

  void DeEss(float* side, int count, int stride, int offset, float& prevIn, float& prevOut) const {
    for (int j = 0; j < count; ++j) {
      float& x = side[stride * j + offset];
      x = reference::HighPass(prevIn, prevOut, s_.hpfGainIn, s_.hpfGainPrevIn, s_.hpfFeedback, x);
    }
  }

  CompressorState s_;
  double rise_ = 0;
};

::testing::AssertionResult SameDetector(const CompressorState& m, const CompressorState& r) {
  const struct {
    const char* name;
    bool same;
  } checks[] = {
      {"envelope", Bits(m.envelope) == Bits(r.envelope)},
      {"releaseLevel", Bits(m.releaseLevel) == Bits(r.releaseLevel)},
      {"crest", Bits(m.crest) == Bits(r.crest)},
      {"de-esser states", Bits(m.hpfPrevInLeft) == Bits(r.hpfPrevInLeft) &&
                              Bits(m.hpfPrevOutLeft) == Bits(r.hpfPrevOutLeft) &&
                              Bits(m.hpfPrevInRight) == Bits(r.hpfPrevInRight) &&
                              Bits(m.hpfPrevOutRight) == Bits(r.hpfPrevOutRight)},
      {"Hilbert states", std::memcmp(&m.hilbertLeft, &r.hilbertLeft, 2 * sizeof(HilbertState)) == 0},
  };
  for (const auto& c : checks) {
    if (!c.same) return ::testing::AssertionFailure() << c.name << " differ (crest " << m.crest << " vs " << r.crest << ")";
  }
  return ::testing::AssertionSuccess();
}

struct Setting {
  int follower, deEss, bypass;
};

// Parameters that change during the run, at the start of the given second.
const ParameterBlock kChanges[] = {
    test::DefaultsWith({{kTreshold, 96}, {kRatio, 40}, {kKnee, 40}, {kAttack, 5}, {kDecay, 80}, {kAtckSmth, 64},
                        {kGain, 4}}),
    test::Only({{kTreshold, 70}, {kKnee, 0}, {kAtckSmth, 128}, {kAttack, 1}, {kDecay, 1}}),
    test::Only({{kTreshold, 110}, {kRatio, 240}, {kKnee, 200}, {kAtckSmth, 16}, {kAttack, 50}, {kDecay, 500}}),
};

// keyed: the detector listens to the material through the key input, and the
// gain applies to other material; a key that falls silent while the block
// sounds shows the gains of the silent key's blocks, which a silent block of
// its own multiplies by 0.
void RunAgainstReference(const Setting& setting, int channels, bool keyed) {
  const std::string where = "follower " + std::to_string(setting.follower) + " de-ess " +
                            std::to_string(setting.deEss) + " bypass " + std::to_string(setting.bypass) +
                            (channels == 2 ? " stereo" : " mono") + (keyed ? " keyed" : "");
  const double rate = 44100;
  CoreMachine m(static_cast<std::int32_t>(rate));
  const ParameterBlock modes =
      test::Only({{kFollower, setting.follower}, {kDeEss, setting.deEss}, {kBypass, setting.bypass}});
  m.Apply(kChanges[0]);
  m.Apply(modes);
  m.Init();
  Reference reference(m.state());

  std::vector<float> input = test::VariedMaterial(rate, 3.0, channels, 17 + channels);
  // Two stretches of digital silence right after sound, where the detector
  // still decays (the machine runs silent blocks its own way).
  for (double start : {1.45, 2.5}) {
    const auto from = input.begin() + channels * static_cast<std::ptrdiff_t>(start * rate);
    std::fill(from, from + channels * static_cast<std::ptrdiff_t>(0.2 * rate), 0.0f);
  }
  const std::vector<float> main = keyed ? test::VariedMaterial(rate, 3.0, channels, 41 + channels) : input;
  std::vector<float> machineOut = main, referenceOut = main;
  const int frames = static_cast<int>(input.size()) / channels;
  const int capacity = channels == 1 ? 512 : 256;
  const int sizes[] = {256, 1, 64, capacity, 37, 0, 200, capacity, 5};
  int at = 0, next = 0, second = 0;
  while (at < frames) {
    if (at >= second * rate && second < 3) {
      m.Apply(kChanges[second]);
      m.Apply(modes);
      ++second;
    }
    const int count = std::min(sizes[next++ % std::size(sizes)], frames - at);
    // Now and then an idle block between the processed ones.
    if (next % 23 == 0) {
      const int idleCount = next % 3 ? 16 : 1;
      const int idleMode = next % 3;
      ASSERT_EQ(m.Stereo(nullptr, idleCount, idleMode), reference.Block(m.state(), nullptr, idleCount, channels, idleMode));
      ASSERT_TRUE(SameDetector(m.state(), reference.state())) << where << " after an idle block at frame " << at;
    }
    float* mine = machineOut.data() + channels * at;
    const float* key = keyed ? input.data() + channels * at : nullptr;
    bool result;
    if (keyed) {
      result = channels == 1 ? ProcessMonoKeyed(m.state(), mine, key, count, 3)
                             : ProcessStereoKeyed(m.state(), mine, key, count, 3);
    } else {
      result = channels == 1 ? m.Mono(mine, count) : m.Stereo(mine, count);
    }
    // The reference reads the coefficients from the machine as they were before the block; they do not change.
    reference.Block(m.state(), referenceOut.data() + channels * at, count, channels, 3, key);
    ASSERT_TRUE(result);
    for (int j = 0; j < channels * count; ++j) {
      ASSERT_EQ(Bits(machineOut[channels * at + j]), Bits(referenceOut[channels * at + j]))
          << where << " at sample " << channels * at + j << ": " << machineOut[channels * at + j] << " vs "
          << referenceOut[channels * at + j];
    }
    ASSERT_TRUE(SameDetector(m.state(), reference.state())) << where << " after frame " << at + count;
    at += count;
  }
  // The material must have been compressed and, in bypass 1, changed.
  if (setting.bypass == 1) {
    EXPECT_NE(machineOut, main) << where;
  }
}

TEST(GainOracle, MachineMatchesTheReferenceBitForBit) {
  for (int follower : {0, 1}) {
    for (int deEss : {0, 80}) {
      for (int bypass : {0, 1, 2, 3}) {
        for (int channels : {1, 2}) {
          for (bool keyed : {false, true}) {
            RunAgainstReference({follower, deEss, bypass}, channels, keyed);
            if (HasFatalFailure()) return;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace klarvex
