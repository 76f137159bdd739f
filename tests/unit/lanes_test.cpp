// The kernels written over lanes give the same bits in every lane type: the
// plain C++ pair (ScalarPair), the SSE2 pair (NativePair where the target has
// SSE2) and One, the scalar use, on the same noise. Each kernel is run as the
// machine runs it, and once more with subnormals flushed, as inside a block.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "core/fast_math.h"
#include "core/gain_parts.h"
#include "filters/de_esser_lanes.h"
#include "filters/first_order.h"
#include "filters/hilbert.h"
#include "filters/hilbert_lanes.h"
#include "numeric/floating_point_mode.h"
#include "numeric/lanes.h"
#include "tests/support/core_fixture.h"
#include "tests/support/xorshift.h"

namespace klarvex {
namespace {

using lanes::NativePair;
using lanes::One;
using lanes::ScalarPair;
using test::Bits;

// Lane l of a value from element l of v, and back.
template <lanes::DoubleLanes D>
D Gathered(const double* v) {
  return D::Gather([&](int l) { return v[l]; });
}

template <class Lanes>
void AppendBits(std::vector<std::uint64_t>& out, Lanes x) {
  for (int l = 0; l < Lanes::kLanes; ++l) out.push_back(Bits(static_cast<double>(Lane(x, l))));
}

// Noise spread over [low, high].
std::vector<double> Spread(std::uint32_t seed, double low, double high, int count) {
  test::Xorshift32 random{seed};
  std::vector<double> v(count);
  for (double& x : v) x = low + (random.Next() + 1.0) * 0.5 * (high - low);
  return v;
}

// Every kernel is compared in the default mode and with subnormals flushed.
template <class Run>
void InBothModes(Run&& run) {
  {
    SCOPED_TRACE("default floating-point mode");
    run();
  }
  {
    SCOPED_TRACE("subnormals flushed");
    const FlushedDenormals flushed;
    run();
  }
}

// Equal bits, or where they first differ and how often.
::testing::AssertionResult SameBits(const std::vector<std::uint64_t>& actual, const std::vector<std::uint64_t>& expected) {
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure() << actual.size() << " values against " << expected.size();
  }
  std::size_t first = actual.size(), differing = 0;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (actual[i] == expected[i]) continue;
    if (first == actual.size()) first = i;
    ++differing;
  }
  if (differing == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << differing << " of " << actual.size() << " values differ, the first at " << first
                                       << ": bits " << actual[first] << " against " << expected[first];
}

// Runs kernel(D) over inputs taken D::kLanes at a time and returns the bits of
// everything it produced; the same inputs through each lane type.
template <class Kernel>
void ExpectSameBitsInEveryLaneType(Kernel&& kernel) {
  InBothModes([&] {
    const std::vector<std::uint64_t> one = kernel(One{}), scalar = kernel(ScalarPair{}), native = kernel(NativePair{});
    ASSERT_FALSE(one.empty());
    EXPECT_TRUE(SameBits(scalar, one)) << "the C++ pair against one lane at a time";
    EXPECT_TRUE(SameBits(native, one)) << "the SSE2 pair against one lane at a time";
  });
}

TEST(Lanes, FastExp2) {
  std::vector<double> x = Spread(1, -140.0, 140.0, 4000);  // the domain and beyond it
  const std::vector<double> fine = Spread(2, -3.0, 3.0, 2000);
  x.insert(x.end(), fine.begin(), fine.end());
  const double inf = std::numeric_limits<double>::infinity();
  for (double special : {0.0, -0.0, 1.0, -1.0, 0.5, -0.5, -126.0, 127.0, -126.5, 127.5, inf, -inf,
                         std::numeric_limits<double>::quiet_NaN(), 2.75}) {
    x.push_back(special);
  }
  ASSERT_EQ(x.size() % 2, 0u);
  ExpectSameBitsInEveryLaneType([&]<class D>(D) {
    std::vector<std::uint64_t> out;
    for (std::size_t i = 0; i + D::kLanes <= x.size(); i += D::kLanes) AppendBits(out, FastExp2(Gathered<D>(&x[i])));
    return out;
  });
}

TEST(Lanes, FastLn) {
  // Positive normal numbers of every exponent, from random bit patterns, and
  // the inputs defined by their bits alone.
  test::Xorshift32 random{3};
  std::vector<double> y;
  for (int i = 0; i < 6000; ++i) {
    const double u = (random.Next() + 1.0) * 0.5;
    y.push_back(test::FloatFromBits(0x00800000u + static_cast<std::uint32_t>(u * (0x7F7FFFFFu - 0x00800000u))));
  }
  for (float special : {1.0f, 2.0f, 0.5f, 0.0f, -0.0f, -3.5f, std::numeric_limits<float>::infinity(),
                        std::numeric_limits<float>::denorm_min(), test::FloatFromBits(0x007FFFFFu), 10.0f}) {
    y.push_back(special);
  }
  ASSERT_EQ(y.size() % 2, 0u);
  ExpectSameBitsInEveryLaneType([&]<class D>(D) {
    std::vector<std::uint64_t> out;
    for (std::size_t i = 0; i + D::kLanes <= y.size(); i += D::kLanes) {
      const typename D::Floats f = RoundToFloat(Gathered<D>(&y[i]));  // exact: each y is a float
      AppendBits(out, FastLn(f));
    }
    return out;
  });
}

// The gain parts over held levels from below the knee start's margin to far
// above the knee, and crest terms up to the largest a crest can reach, for
// the curves of a few real settings.
TEST(Lanes, GainParts) {
  std::vector<double> held = Spread(4, 0.0, 14.0, 3000);
  for (double& h : held) h = std::exp(h);  // 1 to about 1.2e6
  for (double h : {1.0, kKneeStartMargin, std::nextafter(kKneeStartMargin, 2.0), 1.5, 1e9}) held.push_back(h);
  if (held.size() % 2) held.push_back(2.0);
  const std::vector<double> smoothing = Spread(5, 0.0, 88.8, static_cast<int>(held.size()));

  // Threshold, ratio, knee and makeup gain of a few settings: the defaults, a
  // hard knee at 0 dB, a wide knee low down, the steepest ratio with makeup.
  const ParameterBlock settings[] = {
      DefaultParameterBlock(),
      test::DefaultsWith({{kTreshold, 128}, {kRatio, 30}, {kKnee, 0}}),
      test::DefaultsWith({{kTreshold, 20}, {kRatio, 9}, {kKnee, 200}, {kGain, 40}}),
      test::DefaultsWith({{kTreshold, 80}, {kRatio, 240}, {kKnee, 100}, {kGain, 127}}),
  };
  for (const ParameterBlock& block : settings) {
    test::CoreMachine m;
    test::MakeReady(m, block);
    const CompressorState& s = m.state();
    ExpectSameBitsInEveryLaneType([&]<class D>(D) {
      using lanes::Broadcast;
      const KneeCurve<D> c = {Broadcast<D>(s.kneeStartRatio), Broadcast<D>(s.kneeWidth), Broadcast<D>(s.kneeCoefA),
                              Broadcast<D>(s.kneeCoefB),      Broadcast<D>(s.kneeCoefC), Broadcast<D>(s.slope),
                              Broadcast<D>(s.makeupGain)};
      // The exponents, then the factors.
      std::vector<std::uint64_t> out(2 * held.size());
      for (std::size_t i = 0; i + D::kLanes <= held.size(); i += D::kLanes) {
        const GainParts<D> parts = GainPartsOf(Gathered<D>(&held[i]), Gathered<D>(&smoothing[i]), c);
        for (int l = 0; l < D::kLanes; ++l) {
          out[i + l] = Bits(Lane(parts.exponent, l));
          out[held.size() + i + l] = Bits(Lane(parts.factor, l));
        }
      }
      return out;
    });
  }
}

// Inputs as the filters meet them: the host's scale, with some subnormal and
// zero samples, which the flushed mode reads as zero.
std::vector<float> FilterInput(std::uint32_t seed, int count) {
  std::vector<float> x = test::Noise(seed, 30000.0, count);
  for (int j = 0; j < count; j += 97) x[j] = test::FloatFromBits(0x00012345u + j);
  for (int j = 50; j < count; j += 131) x[j] = 0.0f;
  return x;
}

std::vector<std::uint64_t> BitsOf(const std::vector<float>& v) {
  std::vector<std::uint64_t> out;
  for (float x : v) out.push_back(Bits(x));
  return out;
}

void AppendState(std::vector<std::uint64_t>& out, const HilbertState& s) {
  for (int i = 0; i < kHilbertSections; ++i) {
    out.push_back(Bits(s.prevIn[i]));
    out.push_back(Bits(s.prevOut[i]));
  }
}

// The de-esser's coefficients of a few cutoffs; its states start away from 0.
struct DeEsserStates {
  float values[4] = {1234.5f, -87.25f, -0.5f, 3000.0f};  // previous in left, right; previous out left, right
  DeEsserView View(const CompressorState& coefficients) {
    return {coefficients.hpfGainIn, coefficients.hpfGainPrevIn, coefficients.hpfFeedback,
            {&values[0], &values[1]}, {&values[2], &values[3]}};
  }
};

const int kCutoffs[] = {1, 60, 100, 127};

// The de-esser's pass as the machine runs it: stereo frames in a pair, in each
// lane type, and each channel alone in One, as the mono pass.
TEST(Lanes, DeEsserPass) {
  const int frames = 2000;
  const std::vector<float> input = FilterInput(7, 2 * frames);
  for (int deEss : kCutoffs) {
    test::CoreMachine m;
    test::MakeReady(m, test::DefaultsWith({{kDeEss, deEss}}));
    ExpectSameBitsInEveryLaneType([&]<class D>(D) {
      std::vector<float> filtered = input;
      DeEsserStates states;
      if constexpr (D::kLanes == 2) {
        HighPassRun<D>(states.View(m.state()), filtered.data(), frames);
      } else {
        for (int channel = 0; channel < 2; ++channel) {
          std::vector<float> alone(frames);
          for (int j = 0; j < frames; ++j) alone[j] = input[2 * j + channel];
          DeEsserStates mono;  // channel's states in [0], as the mono pass takes them
          mono.values[0] = states.values[channel];
          mono.values[2] = states.values[2 + channel];
          HighPassRun<D>(mono.View(m.state()), alone.data(), frames);
          for (int j = 0; j < frames; ++j) filtered[2 * j + channel] = alone[j];
          states.values[channel] = mono.values[0];
          states.values[2 + channel] = mono.values[2];
        }
      }
      std::vector<std::uint64_t> out = BitsOf(filtered);
      for (float v : states.values) out.push_back(Bits(v));
      return out;
    });
  }
}

// One transformer, chain by chain, section by section, sample by sample, in
// One: the plain run the skewed loop must reproduce.
void SequentialHilbert(HilbertState& s, float* outA, float* outB, const float* input, int count) {
  for (int j = 0; j < count; ++j) {
    for (int chain = 0; chain < 2; ++chain) {
      float x = input[j];
      for (int i = chain * kHilbertChainLength; i < (chain + 1) * kHilbertChainLength; ++i) {
        AllpassLanes<One> section = {One::Broadcast(s.prevIn[i]), One::Broadcast(s.prevOut[i]),
                                     One::Broadcast(s.coef[i])};
        AllpassStep(section, One::Broadcast(x));
        s.prevIn[i] = x;
        s.prevOut[i] = x = static_cast<float>(Lane(section.prevOut, 0));
      }
      (chain ? outB : outA)[j] = x;
    }
  }
}

// The skewed runs of the transformers in both pair types, and the mono one
// against the plain run in One. Blocks of every length the ramps treat
// differently, and a full one.
TEST(Lanes, HilbertRuns) {
  const std::vector<float> input = FilterInput(8, 2 * 256);
  for (int count : {1, 2, 5, 6, 7, 11, 12, 13, 256}) {
    SCOPED_TRACE(count);
    HilbertState design;
    DesignHilbert(design);
    // Mono, one transformer, over the first count samples.
    const auto mono = [&]<class D>(D) {
      HilbertState s = design;
      std::vector<float> a(count), b(count);
      for (int round = 0; round < 3; ++round) {  // three blocks, so that states carry
        if constexpr (D::kLanes == 2) {
          HilbertMonoRun<D>(s, a.data(), b.data(), input.data() + round * count / 2, count);
        } else {
          SequentialHilbert(s, a.data(), b.data(), input.data() + round * count / 2, count);
        }
      }
      std::vector<std::uint64_t> out = BitsOf(a), bitsB = BitsOf(b);
      out.insert(out.end(), bitsB.begin(), bitsB.end());
      AppendState(out, s);
      return out;
    };
    ExpectSameBitsInEveryLaneType(mono);

    // Both transformers of a stereo block, with and without the de-esser in front.
    for (int deEss : {0, 90}) {
      test::CoreMachine m;
      test::MakeReady(m, test::DefaultsWith({{kDeEss, deEss}}));
      InBothModes([&] {
        const auto stereo = [&]<class D>(D) {
          HilbertState left = design, right = design;
          std::vector<float> frames(input.begin(), input.begin() + 2 * count);
          std::vector<float> la(count), lb(count), ra(count), rb(count);
          const StereoPhaseOutputs out = {la.data(), lb.data(), ra.data(), rb.data()};
          DeEsserStates states;
          for (int round = 0; round < 3; ++round) {
            if (deEss) {
              HilbertPairHighPassedRun<D>(left, right, out, frames.data(), count, states.View(m.state()));
            } else {
              HilbertPairRun<D>(left, right, out, frames.data(), count);
            }
          }
          std::vector<std::uint64_t> bits;
          for (const std::vector<float>* v : {&frames, &la, &lb, &ra, &rb}) {
            const std::vector<std::uint64_t> b = BitsOf(*v);
            bits.insert(bits.end(), b.begin(), b.end());
          }
          AppendState(bits, left);
          AppendState(bits, right);
          for (float v : states.values) bits.push_back(Bits(v));
          return bits;
        };
        EXPECT_TRUE(SameBits(stereo(ScalarPair{}), stereo(NativePair{}))) << "de-esser " << deEss;
      });
    }
  }
}

TEST(Lanes, MaxAndMinTakeTheSecondOperandWhenTheFirstIsNaNOrEqual) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double a, b, max, min;
  } cases[] = {{nan, 2.0, 2.0, 2.0}, {0.0, -0.0, -0.0, -0.0}, {-0.0, 0.0, 0.0, 0.0}, {3.0, 1.0, 3.0, 1.0},
               {1.0, 3.0, 3.0, 1.0}};
  for (const auto& c : cases) {
    const auto check = [&]<class D>(D) {
      const D a = D::Broadcast(c.a), b = D::Broadcast(c.b);
      for (int l = 0; l < D::kLanes; ++l) {
        EXPECT_EQ(Bits(Lane(Max(a, b), l)), Bits(c.max)) << c.a << " " << c.b;
        EXPECT_EQ(Bits(Lane(Min(a, b), l)), Bits(c.min)) << c.a << " " << c.b;
      }
    };
    check(One{});
    check(ScalarPair{});
    check(NativePair{});
  }
}

}  // namespace
}  // namespace klarvex
