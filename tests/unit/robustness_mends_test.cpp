// What the machine does with input that a careful host never sends: blocks
// longer than the work buffers, negative lengths, non-finite and absurdly large
// samples, sample rates far outside the audio range, and long silences that
// decay the states into subnormal numbers.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "core/compressor_state.h"
#include "numeric/floating_point_mode.h"
#include "tests/support/core_fixture.h"

namespace klarvex {
namespace {

using test::Bits;
using test::CoreMachine;
using test::DefaultsWith;
using test::MakeReady;
using test::MemberBytes;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kMax = std::numeric_limits<float>::max();

// Settings that between them take every path of the detector: both followers,
// the de-esser, the three bypass settings, attack smoothing and makeup gain.
struct Setting {
  const char* name;
  ParameterBlock block;
};

std::vector<Setting> DetectorSettings() {
  return {
      {"PeakCompress", DefaultsWith({{kFollower, 0}, {kTreshold, 60}, {kRatio, 100}, {kAtckSmth, 64}})},
      {"HilbertDeEssCompress",
       DefaultsWith({{kDeEss, 64}, {kTreshold, 60}, {kRatio, 240}, {kAttack, 3}, {kDecay, 40}, {kAtckSmth, 128}, {kGain, 12}})},
      {"HilbertDeEssEnvelope", DefaultsWith({{kDeEss, 90}, {kBypass, 0}})},
      {"PeakOn", DefaultsWith({{kFollower, 0}, {kBypass, 2}})},
  };
}

using Process = bool (CoreMachine::*)(float*, std::int32_t, std::int32_t);

struct Layout {
  const char* name;
  int channels;
  std::int32_t capacity;
  Process process;
};

const Layout kMono = {"Mono", 1, kMonoCapacity, &CoreMachine::Mono};
const Layout kStereo = {"Stereo", 2, kStereoCapacity, &CoreMachine::Stereo};

// Processes samples (frames of layout.channels) in blocks of the given lengths,
// cycling through them, in mode 3.
void ProcessInBlocks(CoreMachine& m, const Layout& layout, std::vector<float>& samples,
                     const std::vector<std::int32_t>& lengths) {
  const std::size_t frames = samples.size() / layout.channels;
  std::size_t at = 0;
  for (std::size_t k = 0; at < frames; ++k) {
    const std::size_t want = static_cast<std::size_t>(lengths[k % lengths.size()]);
    const std::size_t n = std::min(want, frames - at);
    (m.*layout.process)(samples.data() + at * layout.channels, static_cast<std::int32_t>(n), 3);
    at += n;
  }
}

struct Outcome {
  std::vector<float> output;
  std::vector<unsigned char> members;
};

Outcome RunThrough(const Setting& setting, const Layout& layout, std::vector<float> samples,
               const std::vector<std::int32_t>& lengths, std::int32_t sampleRate = 44100) {
  CoreMachine m(sampleRate);
  MakeReady(m, setting.block);
  ProcessInBlocks(m, layout, samples, lengths);
  return {std::move(samples), MemberBytes(m.state())};
}

// Index of the first sample whose bits differ, or -1.
long FirstDifference(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Bits(a[i]) != Bits(b[i])) return static_cast<long>(i);
  }
  return -1;
}

// --- Blocks longer than the capacity ---------------------------------------

TEST(OversizeBlocks, EqualTheSameAudioInBlocksThatFit) {
  for (const Layout& layout : {kMono, kStereo}) {
    const std::vector<float> material = test::VariedMaterial(44100, 0.75, layout.channels, 11);
    const std::int32_t frames = static_cast<std::int32_t>(material.size() / layout.channels);
    const std::int32_t cap = layout.capacity;
    const std::vector<std::vector<std::int32_t>> cuts = {
        {frames},                     // the whole passage in one call
        {cap + 1},                    // one sample more than fits
        {2 * cap, 1, 3 * cap + 17},   // mixed with short blocks
        {5000, cap, 0, 7 * cap - 1},  // and empty ones
    };
    for (const Setting& setting : DetectorSettings()) {
      SCOPED_TRACE(std::string(layout.name) + " " + setting.name);
      const Outcome fitting = RunThrough(setting, layout, material, {cap});
      for (const auto& lengths : cuts) {
        SCOPED_TRACE("first block " + std::to_string(lengths[0]));
        const Outcome oversize = RunThrough(setting, layout, material, lengths);
        EXPECT_EQ(FirstDifference(oversize.output, fitting.output), -1);
        EXPECT_EQ(oversize.members, fitting.members);
      }
    }
  }
}

// --- Negative counts --------------------------------------------------------

TEST(NegativeCounts, ProcessNothingInAProcessingMode) {
  for (const Layout& layout : {kMono, kStereo}) {
    for (std::int32_t count : {-1, -512, std::numeric_limits<std::int32_t>::min()}) {
      SCOPED_TRACE(std::string(layout.name) + " count " + std::to_string(count));
      CoreMachine m;
      MakeReady(m, DefaultsWith({{kDeEss, 64}}));
      std::vector<float> warmUp = test::Noise(5, 20000, 256 * layout.channels);
      (m.*layout.process)(warmUp.data(), 256, 3);
      const std::vector<unsigned char> before = test::WholeState(m.state());
      std::vector<float> block = test::Noise(6, 20000, 256 * layout.channels);
      const std::vector<float> input = block;
      EXPECT_TRUE((m.*layout.process)(block.data(), count, 3));
      EXPECT_EQ(FirstDifference(block, input), -1);
      EXPECT_EQ(test::WholeState(m.state()), before);
    }
  }
}

// An idle block of a negative count is one of count 0: envelope and crest
// end at 0, releaseLevel at 1, never below.
TEST(NegativeCounts, IdleBlocksCountThemAsZero) {
  for (const Layout& layout : {kMono, kStereo}) {
    for (std::int32_t mode : {0, 1, 2}) {
      for (std::int32_t count : {-1, -300, std::numeric_limits<std::int32_t>::min()}) {
        SCOPED_TRACE(std::string(layout.name) + " mode " + std::to_string(mode) + " count " + std::to_string(count));
        CoreMachine negative, zero;
        for (CoreMachine* m : {&negative, &zero}) {
          MakeReady(*m, DefaultsWith({{kDeEss, 64}, {kAttack, 1}, {kDecay, 1}, {kAtckSmth, 128}}));
          std::vector<float> loud = test::Noise(8, 30000, 256 * layout.channels);
          (m->*layout.process)(loud.data(), 256, 3);
        }
        ASSERT_GT(negative.state().envelope, 0.0);
        ASSERT_GT(negative.state().releaseLevel, 1.0);
        ASSERT_GT(negative.state().crest, 0.0f);
        float untouched[2] = {1.0f, 2.0f};
        EXPECT_EQ((negative.*layout.process)(untouched, count, mode), mode == 1);
        (zero.*layout.process)(untouched, 0, mode);
        EXPECT_EQ(untouched[0], 1.0f);
        EXPECT_EQ(untouched[1], 2.0f);
        EXPECT_EQ(MemberBytes(negative.state()), MemberBytes(zero.state()));
        EXPECT_EQ(negative.state().envelope, 0.0);
        EXPECT_EQ(negative.state().releaseLevel, 1.0);
        EXPECT_EQ(negative.state().crest, 0.0f);
      }
    }
  }
}

// --- Non-finite and huge samples -------------------------------------------

// A loud passage that holds the compressor well above its knee.
std::vector<float> LoudPassage(int channels) {
  const std::vector<float> left = test::Sine(440.0, 44100, 28000, 4096);
  const std::vector<float> noise = test::Noise(21, 25000, 4096);
  std::vector<float> out(4096 * static_cast<std::size_t>(channels));
  for (std::size_t j = 0; j < 4096; ++j) {
    out[j * channels] = left[j];
    if (channels == 2) out[j * channels + 1] = noise[j];
  }
  return out;
}

// The positions hit: mid-block, first and last sample of a block (blocks of
// 256 frames), and in stereo either channel.
std::vector<std::size_t> PoisonPositions(int channels) {
  if (channels == 1) return {1500, 1536, 2047};
  return {2 * 1500, 2 * 1500 + 1, 2 * 1536 + 1, 2 * 2047};
}

// A non-finite sample enters the detector as 0; only its own output differs
// from that of the passage with the sample set to 0.
TEST(NonFiniteSamples, DoNotReachTheDetector) {
  for (const Layout& layout : {kMono, kStereo}) {
    const std::vector<float> passage = LoudPassage(layout.channels);
    for (const Setting& setting : DetectorSettings()) {
      for (std::size_t at : PoisonPositions(layout.channels)) {
        for (float bad : {kNaN, -kNaN, kInf, -kInf, test::FloatFromBits(0x7FA00000u) /* signalling */}) {
          SCOPED_TRACE(std::string(layout.name) + " " + setting.name + " position " + std::to_string(at) +
                       " value bits " + std::to_string(Bits(bad)));
          std::vector<float> poisoned = passage, zeroed = passage;
          poisoned[at] = bad;
          zeroed[at] = 0.0f;
          const Outcome hit = RunThrough(setting, layout, poisoned, {256});
          const Outcome clean = RunThrough(setting, layout, zeroed, {256});

          const float out = hit.output[at];
          if (setting.block.bypass == kBypassEnvelope) {
            EXPECT_EQ(Bits(out), Bits(clean.output[at]));  // the detector copy saw 0
          } else if (bad != bad) {
            EXPECT_TRUE(std::isnan(out));
          } else {
            EXPECT_EQ(out, bad);  // infinity times a positive gain
          }
          std::vector<float> others = hit.output;
          others[at] = clean.output[at];
          EXPECT_EQ(FirstDifference(others, clean.output), -1);
          EXPECT_EQ(hit.members, clean.members);
        }
      }
    }
  }
}

// The passage is compressed where the sample is hit, so the test above covers
// a detector in the middle of its work.
TEST(NonFiniteSamples, PassageIsCompressedAtThePositionsHit) {
  const Setting setting = DetectorSettings()[0];
  const std::vector<float> passage = LoudPassage(1);
  CoreMachine m;
  MakeReady(m, setting.block);
  std::vector<float> samples = passage;
  ProcessInBlocks(m, kMono, samples, {1500});
  EXPECT_GT(m.state().releaseLevel, 2.0);
  EXPECT_LT(std::fabs(samples[1499]), 0.5 * std::fabs(passage[1499]));
}

// Finite samples beyond 2^64 enter the detector as +-2^64: with every filter
// and the largest makeup gain, a burst of them leaves the state finite and the
// rest of the output as a burst of +-2^64 leaves it.
TEST(HugeSamples, AreBoundedForTheDetector) {
  const ParameterBlock extreme = DefaultsWith(
      {{kDeEss, 128}, {kTreshold, 0}, {kKnee, 200}, {kRatio, 0}, {kAttack, 1}, {kDecay, 65535}, {kAtckSmth, 128}, {kGain, 127}});
  const std::vector<Setting> settings = {{"Extreme", extreme}, DetectorSettings()[1], DetectorSettings()[2]};
  const float bound = 0x1p64f;
  for (const Layout& layout : {kMono, kStereo}) {
    for (const Setting& setting : settings) {
      for (float huge : {kMax, 1e30f, 0x1p65f}) {
        SCOPED_TRACE(std::string(layout.name) + " " + setting.name + " " + std::to_string(huge));
        std::vector<float> burst = LoudPassage(layout.channels), bounded = burst;
        std::vector<bool> inBurst(burst.size(), false);
        for (std::size_t j = 1000 * layout.channels; j < 1300 * static_cast<std::size_t>(layout.channels); ++j) {
          const float sign = (j / layout.channels) % 2 ? -1.0f : 1.0f;  // alternating: the worst case for the filters
          burst[j] = sign * huge;
          bounded[j] = sign * bound;
          inBurst[j] = true;
        }
        const Outcome hit = RunThrough(setting, layout, burst, {256});
        const Outcome reference = RunThrough(setting, layout, bounded, {256});
        std::size_t differing = 0;
        for (std::size_t j = 0; j < burst.size(); ++j) {
          if (inBurst[j]) continue;
          if (Bits(hit.output[j]) != Bits(reference.output[j])) ++differing;
          if (!std::isfinite(hit.output[j])) ++differing;
        }
        EXPECT_EQ(differing, 0u);
        EXPECT_EQ(hit.members, reference.members);
      }
    }
  }
}

// Where a burst of huge samples leaves the detector.
TEST(HugeSamples, LeaveEveryStateFinite) {
  CoreMachine m;
  MakeReady(m, DefaultsWith({{kDeEss, 128}, {kTreshold, 0}, {kKnee, 200}, {kDecay, 65535}, {kAtckSmth, 128}, {kGain, 127}}));
  std::vector<float> burst(2 * 256);
  for (std::size_t j = 0; j < burst.size(); ++j) burst[j] = j % 4 < 2 ? kMax : -kMax;
  for (int k = 0; k < 40; ++k) {
    std::vector<float> block = burst;
    m.Stereo(block.data(), 256);
  }
  const CompressorState& s = m.state();
  EXPECT_TRUE(std::isfinite(s.envelope));
  EXPECT_TRUE(std::isfinite(s.releaseLevel));
  EXPECT_GE(s.releaseLevel, 1.0);
  EXPECT_TRUE(std::isfinite(s.crest));
  for (float x : {s.hpfPrevInLeft, s.hpfPrevOutLeft, s.hpfPrevInRight, s.hpfPrevOutRight}) EXPECT_TRUE(std::isfinite(x));
  for (const HilbertState* h : {&s.hilbertLeft, &s.hilbertRight}) {
    for (int k = 0; k < kHilbertSections; ++k) {
      EXPECT_TRUE(std::isfinite(h->prevIn[k]));
      EXPECT_TRUE(std::isfinite(h->prevOut[k]));
    }
  }
  // And the machine goes on compressing ordinary audio.
  std::vector<float> tone = LoudPassage(2);
  ProcessInBlocks(m, kStereo, tone, {256});
  for (float x : tone) ASSERT_TRUE(std::isfinite(x));
}

// --- Sample rates -----------------------------------------------------------

void ExpectUnitCoefficient(double c, const char* what) {
  EXPECT_TRUE(c >= 0.0 && c <= 1.0) << what << " = " << c;
}

TEST(SampleRates, AnyRateGivesFiniteCoefficientsAndOutput) {
  const std::int32_t rates[] = {std::numeric_limits<std::int32_t>::min(), -768000, -44100, -1, 0, 1, 2, 11, 12,
                                114, 115, 1000, 8000, 22050, 44100, 96000, 192000, 384000, 768000,
                                std::numeric_limits<std::int32_t>::max()};
  // The ends of every range, and beyond.
  const std::vector<ParameterBlock> ticks = {
      DefaultsWith({{kDeEss, 1}, {kAttack, 1}, {kDecay, 1}, {kAtckSmth, 128}}),
      DefaultsWith({{kDeEss, 128}, {kAttack, 65535}, {kDecay, 65535}, {kTreshold, 0}, {kKnee, 200}, {kGain, 127}}),
      DefaultsWith({{kDeEss, 255}, {kAttack, 5000}, {kDecay, 15000}, {kRatio, 254}, {kBypass, 0}}),
  };
  for (std::int32_t rate : rates) {
    for (std::size_t t = 0; t < ticks.size(); ++t) {
      for (const Layout& layout : {kMono, kStereo}) {
        SCOPED_TRACE("rate " + std::to_string(rate) + " tick " + std::to_string(t) + " " + layout.name);
        CoreMachine m(rate);
        MakeReady(m, ticks[t]);
        const CompressorState& s = m.state();
        ExpectUnitCoefficient(RiseCoef(s), "riseCoef");
        ExpectUnitCoefficient(s.attackCoef, "attackCoef");
        ExpectUnitCoefficient(s.decayCoef, "decayCoef");
        ExpectUnitCoefficient(s.hpfFeedback, "hpfFeedback");
        EXPECT_TRUE(std::isfinite(s.hpfGainIn) && std::isfinite(s.hpfGainPrevIn));
        EXPECT_EQ(s.hpfGainPrevIn, -s.hpfGainIn);

        // Loud material, then silence, with idle blocks between.
        std::vector<float> samples = test::VariedMaterial(44100, 0.3, layout.channels, 3);
        samples.resize(samples.size() + 8192 * layout.channels, 0.0f);
        ProcessInBlocks(m, layout, samples, {256, 1, 100});
        float dummy[2] = {};
        (m.*layout.process)(dummy, 64, 1);
        std::vector<float> more = test::VariedMaterial(44100, 0.1, layout.channels, 4);
        ProcessInBlocks(m, layout, more, {256});
        std::size_t nonFinite = 0;
        for (float x : samples) nonFinite += !std::isfinite(x);
        for (float x : more) nonFinite += !std::isfinite(x);
        EXPECT_EQ(nonFinite, 0u);
        EXPECT_TRUE(std::isfinite(s.envelope) && s.envelope >= 0.0) << s.envelope;
        EXPECT_TRUE(std::isfinite(s.releaseLevel) && s.releaseLevel >= 1.0) << s.releaseLevel;
        EXPECT_TRUE(std::isfinite(s.crest) && s.crest >= 0.0f) << s.crest;
      }
    }
  }
}

// --- Subnormal numbers and the floating-point mode -------------------------

#if defined(__SSE2__)

constexpr unsigned kDefaultMxcsr = kDefaultMode;  // all exceptions masked, round to nearest, no flags
constexpr unsigned kFlags = 0x3F;           // the six exception flags

// Runs work with the caller's MXCSR set to mode and returns the MXCSR that
// work leaves.
unsigned MxcsrAfter(unsigned mode, const std::function<void()>& work) { return ModeLeftBy(mode, work); }

TEST(FloatingPointMode, CallersMxcsrComesBackExactly) {
  // Round up, divide-by-zero unmasked, the flags of the masked exceptions set;
  // round toward zero with flush-to-zero; round down with
  // denormals-are-zero and overflow unmasked; the default with every flag set.
  const unsigned modes[] = {0x5D80u | 0x39u, 0x7F80u | 0x8000u | 0x21u, 0x3B80u | 0x0040u | 0x30u, kDefaultMxcsr | 0x3Fu,
                            kDefaultMxcsr};
  const std::vector<float> material = LoudPassage(2);
  for (unsigned mode : modes) {
    for (const Setting& setting : DetectorSettings()) {
      SCOPED_TRACE(std::string(setting.name) + " mode " + std::to_string(mode));
      CoreMachine m;
      MakeReady(m, setting.block);
      std::vector<float> samples = material;
      // Ordinary blocks, an oversize one, an empty one, a negative one and
      // idle ones, mono and stereo.
      EXPECT_EQ(MxcsrAfter(mode, [&] { m.Stereo(samples.data(), 256); }), mode);
      EXPECT_EQ(MxcsrAfter(mode, [&] { m.Mono(samples.data(), 512); }), mode);
      EXPECT_EQ(MxcsrAfter(mode, [&] { m.Stereo(samples.data(), 2000); }), mode);
      EXPECT_EQ(MxcsrAfter(mode, [&] { m.Mono(samples.data(), 0); }), mode);
      EXPECT_EQ(MxcsrAfter(mode, [&] { m.Mono(samples.data(), -3); }), mode);
      // An idle block does no sample work and leaves the mode alone, as any
      // arithmetic does: it may raise a flag, never change a control bit.
      for (const unsigned idle : {MxcsrAfter(mode, [&] { m.Stereo(samples.data(), 100, 1); }),
                                  MxcsrAfter(mode, [&] { m.Mono(samples.data(), 100, 0); })}) {
        EXPECT_EQ(idle & ~kFlags, mode & ~kFlags);
        EXPECT_EQ(idle & mode, mode);
      }
    }
  }
}

// A host may run with the invalid-operation and divide-by-zero exceptions
// unmasked. The machine forms no quotient by a zero envelope and nothing
// invalid, so such a host gets no trap: here blocks that open in digital
// silence right after the reset (the envelope still 0) and turn loud within
// the block, which the detector's passes see side by side. The output is the
// one the default mode gives.
TEST(FloatingPointMode, NoTrapWithInvalidAndDivideByZeroUnmasked) {
  constexpr unsigned kInvalidAndZeroDivideUnmasked = kDefaultMxcsr & ~(0x80u | 0x200u);
  for (const Layout& layout : {kMono, kStereo}) {
    std::vector<float> material(static_cast<std::size_t>(100) * layout.channels, 0.0f);
    const std::vector<float> loud = LoudPassage(layout.channels);
    material.insert(material.end(), loud.begin(), loud.end());
    for (const Setting& setting : DetectorSettings()) {
      SCOPED_TRACE(std::string(layout.name) + " " + setting.name);
      const Outcome expected = RunThrough(setting, layout, material, {256, 7, 100});
      CoreMachine m;
      MakeReady(m, setting.block);
      std::vector<float> samples = material;
      EXPECT_EQ(MxcsrAfter(kInvalidAndZeroDivideUnmasked, [&] { ProcessInBlocks(m, layout, samples, {256, 7, 100}); }) &
                    ~kFlags,
                kInvalidAndZeroDivideUnmasked);
      EXPECT_EQ(FirstDifference(samples, expected.output), -1);
    }
  }
}

// A loud passage, then a long silence: the filter states, crest and envelope
// decay toward 0 and would pass through the subnormal range. Late in the
// silence the host sends a stretch of subnormal samples.
std::vector<float> FadeIntoSilence(int channels) {
  std::vector<float> samples = test::VariedMaterial(44100, 0.5, channels, 9);
  const std::size_t silence = samples.size();
  samples.resize(samples.size() + static_cast<std::size_t>(44100 * 6) * channels, 0.0f);
  const std::size_t late = silence + static_cast<std::size_t>(44100 * 5) * channels;
  for (std::size_t j = 0; j < 3000; ++j) {
    samples[late + j] = test::FloatFromBits(static_cast<std::uint32_t>(1 + 997 * j) & 0x007FFFFFu) * (j % 2 ? -1.0f : 1.0f);
  }
  return samples;
}

// Fast attack and decay bring the states down quickly; the makeup gain would
// lift a subnormal sample into the normal range if it were read as it is.
const ParameterBlock kFastDecay = DefaultsWith({{kDeEss, 64}, {kAttack, 1}, {kDecay, 1}, {kAtckSmth, 128}, {kGain, 127}});

bool IsSubnormal(double x) { return std::fpclassify(x) == FP_SUBNORMAL; }
bool IsSubnormal(float x) { return std::fpclassify(x) == FP_SUBNORMAL; }

// The states a processed block leaves are never subnormal: flush-to-zero
// holds for the whole block.
TEST(Subnormals, NoStateIsLeftSubnormal) {
  for (const Layout& layout : {kMono, kStereo}) {
    SCOPED_TRACE(layout.name);
    CoreMachine m;
    MakeReady(m, kFastDecay);
    std::vector<float> samples = FadeIntoSilence(layout.channels);
    const CompressorState& s = m.state();
    std::size_t subnormal = 0;
    const std::size_t frames = samples.size() / layout.channels;
    for (std::size_t at = 0; at < frames; at += layout.capacity) {
      const auto n = static_cast<std::int32_t>(std::min<std::size_t>(layout.capacity, frames - at));
      (m.*layout.process)(samples.data() + at * layout.channels, n, 3);
      subnormal += IsSubnormal(s.envelope) + IsSubnormal(s.crest) + IsSubnormal(s.hpfPrevOutLeft) +
                   IsSubnormal(s.hpfPrevOutRight);
      for (const HilbertState* h : {&s.hilbertLeft, &s.hilbertRight}) {
        for (int k = 0; k < kHilbertSections; ++k) subnormal += IsSubnormal(h->prevIn[k]) + IsSubnormal(h->prevOut[k]);
      }
    }
    EXPECT_EQ(subnormal, 0u);
    // The silence was long enough to reach the bottom. The envelope stops a
    // little above it: its decrement envelope x attackCoef is flushed once it
    // falls below the smallest normal double.
    EXPECT_LT(s.envelope, 1e-300);
    EXPECT_EQ(s.crest, 0.0f);
    EXPECT_EQ(s.hpfPrevOutLeft, 0.0f);
    for (float x : samples) ASSERT_TRUE(std::isfinite(x));
  }
}

// Wherever the blocks are cut, and whatever flush mode the caller runs in,
// the output through the silence is the same, bit for bit.
TEST(Subnormals, OutputDoesNotDependOnTheCutsOrTheCallersMode) {
  for (const Layout& layout : {kMono, kStereo}) {
    const std::vector<float> material = FadeIntoSilence(layout.channels);
    const Setting setting{"FastDecay", kFastDecay};
    const Outcome reference = RunThrough(setting, layout, material, {layout.capacity});
    struct Cut {
      const char* name;
      std::vector<std::int32_t> lengths;
      unsigned mxcsr;
    };
    const std::vector<Cut> cuts = {
        {"single samples", {1}, kDefaultMxcsr},
        {"odd lengths", {37, 1, 255, 0, 100}, kDefaultMxcsr},
        {"oversize", {3 * layout.capacity + 5, 2}, kDefaultMxcsr},
        {"caller flushes", {layout.capacity}, kDefaultMxcsr | 0x8040u},
        {"caller flushes, odd lengths", {13, 400}, kDefaultMxcsr | 0x8000u},
    };
    for (const Cut& cut : cuts) {
      SCOPED_TRACE(std::string(layout.name) + " " + cut.name);
      Outcome run;
      MxcsrAfter(cut.mxcsr, [&] { run = RunThrough(setting, layout, material, cut.lengths); });
      EXPECT_EQ(FirstDifference(run.output, reference.output), -1);
      EXPECT_EQ(run.members, reference.members);
    }
  }
}

#endif  // __SSE2__

}  // namespace
}  // namespace klarvex
