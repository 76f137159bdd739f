// The kernels written over lanes give the scalar reference's bits
// (tests/support/scalar_reference.h) in every lane type: the plain C++ pair
// (ScalarPair), the SSE2 pair (NativePair where the target has SSE2) and One,
// the scalar use, on the same noise; built for AVX2 (the program
// klarvex_wide_lanes_tests) also the four-lane types, the AVX2 one where the
// processor has it. Each kernel is run as the machine runs it, and once more
// with subnormals flushed, as inside a block.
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
#include "numeric/lanes_avx2.h"
#include "tests/support/core_fixture.h"
#include "tests/support/scalar_reference.h"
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
  return lanes::Gather<D>([&](int l) { return v[l]; });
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

// Runs kernel(D) over inputs taken D::kLanes at a time, for each lane type,
// and compares the bits of everything it produced with what reference()
// gives, in both floating-point modes. A kernel that has no run in a lane
// type returns nothing for it.
template <class Reference, class Kernel>
void ExpectTheReferenceInEveryLaneType(Reference&& reference, Kernel&& kernel) {
  InBothModes([&] {
    const std::vector<std::uint64_t> expected = reference();
    ASSERT_FALSE(expected.empty());
    const auto check = [&](const std::vector<std::uint64_t>& actual, const char* type) {
      if (!actual.empty()) {
        EXPECT_TRUE(SameBits(actual, expected)) << type;
      }
    };
    check(kernel(One{}), "one lane at a time");
    check(kernel(ScalarPair{}), "the C++ pair");
    check(kernel(NativePair{}), "the SSE2 pair");
#if defined(__AVX2__)
    check(kernel(lanes::ScalarDoubles<4>{}), "the C++ four lanes");
    if (__builtin_cpu_supports("avx2")) check(kernel(lanes::Avx2Doubles{}), "the AVX2 four lanes");
#endif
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
  while (x.size() % 4) x.push_back(0.75);  // whole groups of lanes in every lane type
  const auto reference = [&] {
    std::vector<std::uint64_t> out;
    for (double v : x) out.push_back(Bits(static_cast<double>(reference::FastExp2(v))));
    return out;
  };
  ExpectTheReferenceInEveryLaneType(reference, [&]<class D>(D) {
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
  while (y.size() % 4) y.push_back(3.0);  // whole groups of lanes in every lane type
  const auto reference = [&] {
    std::vector<std::uint64_t> out;
    for (double v : y) out.push_back(Bits(reference::FastLn(static_cast<float>(v))));
    return out;
  };
  ExpectTheReferenceInEveryLaneType(reference, [&]<class D>(D) {
    std::vector<std::uint64_t> out;
    for (std::size_t i = 0; i + D::kLanes <= y.size(); i += D::kLanes) {
      const typename D::Floats f = RoundToFloat(Gathered<D>(&y[i]));  // exact: each y is a float
      AppendBits(out, FastLn(f));
    }
    return out;
  });
}

// The gains (factor x FastExp2(exponent) of the gain parts) over held levels
// from below the knee start's margin to far above the knee, and crests up to
// the largest a crest can reach, for the curves of a few real settings.
TEST(Lanes, GainParts) {
  std::vector<double> held = Spread(4, 0.0, 14.0, 3000);
  for (double& h : held) h = std::exp(h);  // 1 to about 1.2e6
  for (double h : {1.0, kKneeStartMargin, std::nextafter(kKneeStartMargin, 2.0), 1.5, 1e9}) held.push_back(h);
  while (held.size() % 4) held.push_back(2.0);  // whole groups of lanes in every lane type
  std::vector<float> crest;
  for (double c : Spread(5, 0.0, 88.8, static_cast<int>(held.size()))) crest.push_back(static_cast<float>(c));

  // Threshold, ratio, knee, makeup gain and smoothing of a few settings: the
  // defaults, a hard knee at 0 dB, a wide knee low down, the steepest ratio
  // with makeup and full smoothing.
  const ParameterBlock settings[] = {
      DefaultParameterBlock(),
      test::DefaultsWith({{kTreshold, 128}, {kRatio, 30}, {kKnee, 0}, {kAtckSmth, 10}}),
      test::DefaultsWith({{kTreshold, 20}, {kRatio, 9}, {kKnee, 200}, {kGain, 40}, {kAtckSmth, 64}}),
      test::DefaultsWith({{kTreshold, 80}, {kRatio, 240}, {kKnee, 100}, {kGain, 127}, {kAtckSmth, 128}}),
  };
  for (const ParameterBlock& block : settings) {
    test::CoreMachine m;
    test::MakeReady(m, block);
    const CompressorState& s = m.state();
    const auto reference = [&] {
      std::vector<std::uint64_t> out;
      for (std::size_t i = 0; i < held.size(); ++i) {
        out.push_back(Bits(reference::Gain(held[i], crest[i], reference::CurveOf(s))));
      }
      return out;
    };
    ExpectTheReferenceInEveryLaneType(reference, [&]<class D>(D) {
      using lanes::Broadcast;
      const KneeCurve<D> c = {Broadcast<D>(s.kneeStartRatio), Broadcast<D>(s.kneeWidth), Broadcast<D>(s.kneeCoefA),
                              Broadcast<D>(s.kneeCoefB),      Broadcast<D>(s.kneeCoefC), Broadcast<D>(s.slope),
                              Broadcast<D>(s.makeupGain)};
      std::vector<std::uint64_t> out;
      for (std::size_t i = 0; i + D::kLanes <= held.size(); i += D::kLanes) {
        const D smoothing = lanes::Gather<D>([&](int l) { return s.smoothingAmount * static_cast<double>(crest[i + l]); });
        const GainParts<D> parts = GainPartsOf(Gathered<D>(&held[i]), smoothing, c);
        AppendBits(out, parts.factor * Widen(FastExp2(parts.exponent)));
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
    const auto reference = [&] {
      std::vector<float> filtered = input;
      DeEsserStates states;
      const CompressorState& c = m.state();
      for (int j = 0; j < 2 * frames; ++j) {
        const int channel = j % 2;
        filtered[j] = reference::HighPass(states.values[channel], states.values[2 + channel], c.hpfGainIn,
                                          c.hpfGainPrevIn, c.hpfFeedback, filtered[j]);
      }
      std::vector<std::uint64_t> out = BitsOf(filtered);
      for (float v : states.values) out.push_back(Bits(v));
      return out;
    };
    ExpectTheReferenceInEveryLaneType(reference, [&]<class D>(D) {
      std::vector<float> filtered = input;
      DeEsserStates states;
      if constexpr (D::kLanes > 2) {
        return std::vector<std::uint64_t>{};  // the de-esser runs one lane per channel
      } else if constexpr (D::kLanes == 2) {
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

// One transformer, sample by sample, as the scalar reference steps it: the
// plain run the skewed loops must reproduce. Reads input[j * stride].
void SequentialHilbert(HilbertState& s, float* outA, float* outB, const float* input, int count, int stride = 1) {
  for (int j = 0; j < count; ++j) {
    const reference::PhasePair p = reference::HilbertStep(s, input[j * stride]);
    outA[j] = p.a;
    outB[j] = p.b;
  }
}

// The skewed runs of the transformers in both pair types, and the mono one
// against the plain run in One. Blocks of every length the ramps treat
// differently, and a full one.
TEST(Lanes, HilbertRuns) {
  const std::vector<float> input = FilterInput(8, 2 * 256);
  const auto append = [](std::vector<std::uint64_t>& bits, std::initializer_list<const std::vector<float>*> vs) {
    for (const std::vector<float>* v : vs) {
      const std::vector<std::uint64_t> b = BitsOf(*v);
      bits.insert(bits.end(), b.begin(), b.end());
    }
  };
  for (int count : {1, 2, 5, 6, 7, 11, 12, 13, 256}) {
    SCOPED_TRACE(count);
    HilbertState design;
    DesignHilbert(design);
    // Mono, one transformer, over the first count samples, three blocks so
    // that the states carry.
    const auto mono = [&](auto run) {
      HilbertState s = design;
      std::vector<float> a(count), b(count);
      for (int round = 0; round < 3; ++round) run(s, a.data(), b.data(), input.data() + round * count / 2);
      std::vector<std::uint64_t> out;
      append(out, {&a, &b});
      AppendState(out, s);
      return out;
    };
    const auto monoReference = [&] {
      return mono([&](HilbertState& s, float* a, float* b, const float* x) { SequentialHilbert(s, a, b, x, count); });
    };
    ExpectTheReferenceInEveryLaneType(monoReference, [&]<class D>(D) {
      if constexpr (D::kLanes != 2) {  // a transformer's two chains in a pair
        return std::vector<std::uint64_t>{};
      } else {
        return mono([&](HilbertState& s, float* a, float* b, const float* x) { HilbertMonoRun<D>(s, a, b, x, count); });
      }
    });

    // Both transformers of a stereo block, with and without the de-esser in front.
    for (int deEss : {0, 90}) {
      test::CoreMachine m;
      test::MakeReady(m, test::DefaultsWith({{kDeEss, deEss}}));
      const CompressorState& c = m.state();
      const auto stereo = [&](auto run) {
        HilbertState left = design, right = design;
        std::vector<float> frames(input.begin(), input.begin() + 2 * count);
        std::vector<float> la(count), lb(count), ra(count), rb(count);
        DeEsserStates states;
        for (int round = 0; round < 3; ++round) run(left, right, frames, la, lb, ra, rb, states);
        std::vector<std::uint64_t> bits;
        append(bits, {&frames, &la, &lb, &ra, &rb});
        AppendState(bits, left);
        AppendState(bits, right);
        for (float v : states.values) bits.push_back(Bits(v));
        return bits;
      };
      const auto stereoReference = [&] {
        return stereo([&](HilbertState& left, HilbertState& right, std::vector<float>& frames, std::vector<float>& la,
                          std::vector<float>& lb, std::vector<float>& ra, std::vector<float>& rb,
                          DeEsserStates& states) {
          for (int j = 0; deEss && j < 2 * count; ++j) {
            const int channel = j % 2;
            frames[j] = reference::HighPass(states.values[channel], states.values[2 + channel], c.hpfGainIn,
                                            c.hpfGainPrevIn, c.hpfFeedback, frames[j]);
          }
          SequentialHilbert(left, la.data(), lb.data(), frames.data(), count, 2);
          SequentialHilbert(right, ra.data(), rb.data(), frames.data() + 1, count, 2);
        });
      };
      ExpectTheReferenceInEveryLaneType(stereoReference, [&]<class D>(D) {
        if constexpr (D::kLanes == 1) {
          return std::vector<std::uint64_t>{};
        } else {
          return stereo([&](HilbertState& left, HilbertState& right, std::vector<float>& frames,
                            std::vector<float>& la, std::vector<float>& lb, std::vector<float>& ra,
                            std::vector<float>& rb, DeEsserStates& states) {
            const StereoPhaseOutputs out = {la.data(), lb.data(), ra.data(), rb.data()};
            if (deEss) {
              HilbertPairHighPassedRun<D>(left, right, out, frames.data(), count, states.View(c));
            } else {
              HilbertPairRun<D>(left, right, out, frames.data(), count);
            }
          });
        }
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
#if defined(__AVX2__)
    check(lanes::ScalarDoubles<4>{});
    if (__builtin_cpu_supports("avx2")) check(lanes::Avx2Doubles{});
#endif
  }
}

}  // namespace
}  // namespace klarvex
