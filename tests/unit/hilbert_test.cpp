// The Hilbert transformer: its designed coefficients, its response to
// impulses, constants and sines, and that it does not care how the signal is
// cut into blocks or what the other channel holds.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "filters/hilbert.h"
#include "tests/support/core_fixture.h"

namespace klarvex {
namespace {

using test::Bits;
using test::MatchesDigits;

// Checks two parallel six-section filter chains that should give the same signal 90 degrees apart,
// first by stored bit patterns and short responses, then by measured phase, then by comparing
// differently arranged runs bit for bit. Every test begins with a transformer designed over a 0x5A
// fill, so anything the design left unset would show up, and two fresh states hold the same bytes
// and can be compared with memcmp. The signal then goes through the mono or stereo run functions,
// which advance the state in place. Later blocks must therefore use the same state object, in
// signal order.
HilbertState Designed() {
  HilbertState s;
  std::memset(&s, 0x5A, sizeof s);  // whatever was there before
  DesignHilbert(s);
  return s;
}

// Runs a whole signal through one transformer in blocks of at most 512.
void RunAll(HilbertState& s, const std::vector<float>& input, std::vector<float>& a, std::vector<float>& b) {
  // Outputs take the input's length, so each block writes at the offset it was read from. An empty
  // input makes no call and leaves the state alone.
  a.resize(input.size());
  b.resize(input.size());
  for (std::size_t at = 0; at < input.size(); at += 512) {
    // The last block takes what is left: 44100 samples make 86 blocks of 512 and one of 68. The
    // state carries over from block to block, so the cuts leave no seam.
    const auto n = static_cast<std::int32_t>(std::min<std::size_t>(512, input.size() - at));
    RunHilbertMono(s, a.data() + at, b.data() + at, input.data() + at, n);
  }
}

TEST(Hilbert, DesignGivesTheCoefficientPatternsAndZeroStates) {
  // Sections 0 to 5 form chain A and 6 to 11 chain B. Comparing bits rather than values catches a
  // difference in the last place.
  const std::uint32_t patterns[kHilbertSections] = {0xBF7FCD79, 0xBF7E8131, 0xBF79F7BA, 0xBF68A156,
                                                    0xBF2D8D30, 0xBDA238ED, 0xBF7F50D3, 0xBF7CF8E3,
                                                    0xBF740FB7, 0xBF53400B, 0xBEE0CB4D, 0x3EFD6AF0};
  const HilbertState s = Designed();
  test::CoreMachine machine;  // construction designs both transformers
  for (int i = 0; i < kHilbertSections; ++i) {
    EXPECT_EQ(Bits(s.coef[i]), patterns[i]) << "section " << i;
    // The bit test accepts only positive zero, where a float comparison would also let negative
    // zero pass.
    EXPECT_EQ(Bits(s.prevIn[i]), 0u) << i;
    EXPECT_EQ(Bits(s.prevOut[i]), 0u) << i;
    EXPECT_EQ(Bits(machine.state().hilbertLeft.coef[i]), patterns[i]) << i;
    EXPECT_EQ(Bits(machine.state().hilbertRight.coef[i]), patterns[i]) << i;
    EXPECT_EQ(machine.state().hilbertLeft.prevIn[i], 0.0f);
    EXPECT_EQ(machine.state().hilbertLeft.prevOut[i], 0.0f);
    EXPECT_EQ(machine.state().hilbertRight.prevIn[i], 0.0f);
    EXPECT_EQ(machine.state().hilbertRight.prevOut[i], 0.0f);
  }
}

TEST(Hilbert, ImpulseResponseStartsAsListed) {
  HilbertState s = Designed();
  // With all states at zero, the first output depends on the coefficients alone. The second output
  // is the first to depend on the stored previous input and output of each section.
  const float impulse[2] = {1.0f, 0.0f};
  float a[2], b[2];
  RunHilbertMono(s, a, b, impulse, 2);
  EXPECT_TRUE(MatchesDigits(a[0], "0.047332570"));
  EXPECT_TRUE(MatchesDigits(b[0], "-0.168487892"));
  EXPECT_TRUE(MatchesDigits(a[1], "-0.643499017"));
  EXPECT_TRUE(MatchesDigits(b[1], "0.138918877"));
  // The first outputs are the products of each chain's coefficients, rounded after each section.
  float productA = 1.0f, productB = 1.0f;
  // The cast back to float after each product matters: a product kept in double and rounded once
  // at the end could differ in the last bit, and the comparison below is exact. Six negative
  // coefficients make a[0] positive; five negative and one positive make b[0] negative.
  for (int i = 0; i < 6; ++i) productA = static_cast<float>(static_cast<double>(productA) * s.coef[i]);
  for (int i = 6; i < 12; ++i) productB = static_cast<float>(static_cast<double>(productB) * s.coef[i]);
  EXPECT_EQ(a[0], productA);
  EXPECT_EQ(b[0], productB);
}

// At zero frequency both chains pass the input with gain 1 and in phase, not 90 degrees apart. The
// magnitude of the pair is therefore the square root of 2 times the input: -0.5 settles near
// 0.7071.
TEST(Hilbert, ConstantInputSettlesOnTheInput) {
  for (float x : {1.0f, -0.5f, 3000.0f}) {
    HilbertState s = Designed();
    std::vector<float> a, b;
    RunAll(s, std::vector<float>(44100, x), a, b);
    EXPECT_NEAR(a.back(), x, 1e-4 * std::fabs(x)) << x;
    EXPECT_NEAR(b.back(), x, 1e-4 * std::fabs(x)) << x;
    EXPECT_NEAR(std::hypot(a.back(), b.back()), std::sqrt(2.0) * std::fabs(x), 2e-4 * std::fabs(x));
  }
}

// Phase of chain A's output minus chain B's for a sine, in degrees, measured on
// the outputs after the transients: a Hann-windowed correlation with the
// frequency over the second half of a long run.
double PhaseDifference(double frequency, double sampleRate, double* magnitudeRatio = nullptr) {
  const double settle = 3.0, measure = 2.0;
  // At 44100 Hz this runs 220500 samples and measures the last 88200, leaving three seconds for
  // the transients to die away.
  const int total = static_cast<int>((settle + measure) * sampleRate);
  const int start = static_cast<int>(settle * sampleRate);
  HilbertState s = Designed();
  std::vector<float> a, b;
  RunAll(s, test::Sine(frequency, sampleRate, 1000.0, total), a, b);
  std::complex<double> ca, cb;
  const double w = 2 * std::numbers::pi * frequency / sampleRate;
  const int n = total - start;
  for (int j = 0; j < n; ++j) {
    // The window fades both ends of the stretch, so a frequency without a whole number of periods
    // in it leaks little into the result. The product with j is already a double when it is
    // divided by n, so no integer division takes place.
    const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * j / n);
    // Both chains are multiplied by the same turning factor, so window scale, sine amplitude and
    // starting phase cancel in the quotient ca / cb.
    const std::complex<double> turn = std::polar(hann, -w * (start + j));
    ca += static_cast<double>(a[start + j]) * turn;
    cb += static_cast<double>(b[start + j]) * turn;
  }
  if (magnitudeRatio) *magnitudeRatio = std::abs(ca) / std::abs(cb);
  // The result lies between -180 and 180 degrees, and a negative value means that chain A lags
  // chain B.
  return std::arg(ca / cb) * 180 / std::numbers::pi;
}

TEST(Hilbert, NinetyDegreesFromTwentyHertzToTenKilohertz) {
  // Steps of 1.25 from 20 Hz end near 8272 Hz, so the upper edge of the band is never reached here
  // and gets its own check after the loop.
  for (double f = 20.0; f <= 10000.0; f *= 1.25) {
    double ratio;
    EXPECT_NEAR(PhaseDifference(f, 44100, &ratio), -90.0, 0.19) << f << " Hz";
    EXPECT_NEAR(ratio, 1.0, 1e-3) << f << " Hz";  // both chains have gain 1
  }
  EXPECT_NEAR(PhaseDifference(10000.0, 44100), -90.0, 0.19);
  EXPECT_NEAR(PhaseDifference(20.0, 48000), -90.0, 0.19);
  EXPECT_NEAR(PhaseDifference(10000.0, 48000), -90.0, 0.19);
}

TEST(Hilbert, PhaseDifferenceOutsideTheBand) {
  // The design takes no sample rate, so the response follows frequency divided by rate. 20000 Hz
  // at 48000 acts like 18375 Hz at 44100, and its -59.1 degrees falls between the 44100 values for
  // 18000 and 20000 Hz.
  const struct {
    double frequency;
    double at44100, at48000;
  } rows[] = {{5, -64.9, -61.7},   {10, -85.3, -83.7},    {12000, -89.2, -89.9},
              {15000, -82.7, -86.4}, {18000, -63.0, -75.0}, {20000, -37.2, -59.1}};
  for (const auto& row : rows) {
    // To the tenth of a degree shown.
    EXPECT_NEAR(PhaseDifference(row.frequency, 44100), row.at44100, 0.05) << row.frequency << " Hz at 44.1 kHz";
    EXPECT_NEAR(PhaseDifference(row.frequency, 48000), row.at48000, 0.05) << row.frequency << " Hz at 48 kHz";
  }
}

TEST(Hilbert, AOneKilohertzSineKeepsItsMagnitude) {
  const double rate = 44100;
  const int total = 44100;
  HilbertState s = Designed();
  std::vector<float> a, b;
  RunAll(s, test::Sine(1000, rate, 5000.0, total), a, b);
  // Two equal sines 90 degrees apart have a constant magnitude, so every sample is checked, not
  // just an average. A phase error of 0.19 degrees alone moves it by about 0.17 percent, within
  // the 0.2 percent allowed. The first half is skipped for the transients.
  for (int j = total / 2; j < total; ++j) {
    ASSERT_NEAR(std::hypot(a[j], b[j]), 5000.0, 5000.0 * 0.002) << j;
  }
}

// Both transformers of a stereo block over interleaved frames, and their outputs.
struct StereoRun {
  HilbertState left = Designed(), right = Designed();
  std::vector<float> leftA, leftB, rightA, rightB;

  explicit StereoRun(std::size_t frames) : leftA(frames), leftB(frames), rightA(frames), rightB(frames) {}
  // The pointers lead into this object's vectors and hold only while it lives and the vectors keep
  // their size. An offset equal to the frame count points past the end and is good only for a
  // block of zero frames.
  StereoPhaseOutputs Outputs(std::size_t at = 0) {
    return {leftA.data() + at, leftB.data() + at, rightA.data() + at, rightB.data() + at};
  }
};

StereoRun RunStereo(const std::vector<float>& frames) {
  StereoRun run(frames.size() / 2);
  RunHilbertStereoPair(run.left, run.right, run.Outputs(), frames.data(),
                       static_cast<std::int32_t>(frames.size() / 2));
  return run;
}

// The length comes from left, so right must hold at least as many samples.
std::vector<float> Interleaved(const std::vector<float>& left, const std::vector<float>& right) {
  std::vector<float> frames(2 * left.size());
  for (std::size_t j = 0; j < left.size(); ++j) {
    frames[2 * j] = left[j];
    frames[2 * j + 1] = right[j];
  }
  return frames;
}

// The left outputs depend only on the even samples, the right outputs only on
// the odd ones, and each channel comes out as one transformer over its own
// samples would give it.
TEST(Hilbert, StereoChannelsAreIndependent) {
  const int n = 300;
  const std::vector<float> left = test::Noise(1, 10000, n);
  const std::vector<float> right = test::Noise(2, 30000, n);
  const std::vector<float> silence(n, 0.0f);
  StereoRun busy = RunStereo(Interleaved(left, right));
  StereoRun leftOnly = RunStereo(Interleaved(left, silence));
  StereoRun rightOnly = RunStereo(Interleaved(silence, right));
  EXPECT_EQ(busy.leftA, leftOnly.leftA);
  EXPECT_EQ(busy.leftB, leftOnly.leftB);
  EXPECT_EQ(busy.rightA, rightOnly.rightA);
  EXPECT_EQ(busy.rightB, rightOnly.rightB);
  // Equal final states matter as well as equal outputs: a leak between channels in the last
  // samples might otherwise surface only in the next block.
  EXPECT_EQ(std::memcmp(&busy.left, &leftOnly.left, sizeof busy.left), 0);
  EXPECT_EQ(std::memcmp(&busy.right, &rightOnly.right, sizeof busy.right), 0);

  for (const bool isLeft : {true, false}) {
    HilbertState mono = Designed();
    std::vector<float> a(n), b(n);
    RunHilbertMono(mono, a.data(), b.data(), (isLeft ? left : right).data(), n);
    EXPECT_EQ(isLeft ? busy.leftA : busy.rightA, a) << isLeft;
    EXPECT_EQ(isLeft ? busy.leftB : busy.rightB, b) << isLeft;
    EXPECT_EQ(std::memcmp(isLeft ? &busy.left : &busy.right, &mono, sizeof mono), 0) << isLeft;
  }
}

// Where the blocks are cut changes nothing, for one transformer and for the
// stereo pair: the same outputs and the same final states.
TEST(Hilbert, BlockSplitDoesNotMatter) {
  const int n = 500;
  const std::vector<float> input = test::VariedMaterial(44100, 0.02, 1, 4);
  HilbertState whole = Designed();
  std::vector<float> aw(n), bw(n);
  RunHilbertMono(whole, aw.data(), bw.data(), input.data(), n);
  // Cuts at 0 and 500 make one of the two calls empty. 5 and 6 lie just below and at the number of
  // sections in a chain, where a block is too short for every section to be busy at once in a
  // staggered loop.
  for (int m : {0, 1, 5, 6, 137, 256, 499, 500}) {
    HilbertState split = Designed();
    std::vector<float> as(n), bs(n);
    RunHilbertMono(split, as.data(), bs.data(), input.data(), m);
    RunHilbertMono(split, as.data() + m, bs.data() + m, input.data() + m, n - m);
    EXPECT_EQ(as, aw) << m;
    EXPECT_EQ(bs, bw) << m;
    EXPECT_EQ(std::memcmp(&split, &whole, sizeof split), 0) << m;
  }

  const std::vector<float> frames = test::VariedMaterial(44100, 0.02, 2, 7);
  const int f = 256;
  StereoRun wholeStereo(f);
  RunHilbertStereoPair(wholeStereo.left, wholeStereo.right, wholeStereo.Outputs(), frames.data(), f);
  for (int m : {0, 1, 5, 6, 100, 255, 256}) {
    StereoRun split(f);
    RunHilbertStereoPair(split.left, split.right, split.Outputs(), frames.data(), m);
    // The input moves on by 2 * m floats because frames are interleaved, while the separate
    // outputs move on by m.
    RunHilbertStereoPair(split.left, split.right, split.Outputs(m), frames.data() + 2 * m, f - m);
    EXPECT_EQ(split.leftA, wholeStereo.leftA) << m;
    EXPECT_EQ(split.leftB, wholeStereo.leftB) << m;
    EXPECT_EQ(split.rightA, wholeStereo.rightA) << m;
    EXPECT_EQ(split.rightB, wholeStereo.rightB) << m;
    EXPECT_EQ(std::memcmp(&split.left, &wholeStereo.left, sizeof split.left), 0) << m;
    EXPECT_EQ(std::memcmp(&split.right, &wholeStereo.right, sizeof split.right), 0) << m;
  }
}

// The stereo de-esser feeding both transformers in one loop gives what the
// de-esser and then the transformers give, frames and states included.
TEST(Hilbert, HighPassedPairIsTheDeEsserThenThePair) {
  const int f = 256;
  const std::vector<float> input = test::VariedMaterial(44100, 0.02, 2, 9);
  // One start at rest and one in mid-signal, so a loop that ignored the incoming de-esser states
  // would fail on the second.
  float states[2][4] = {{0.0f, 0.0f, 0.0f, 0.0f}, {120.0f, -35.5f, -7.25f, 64.0f}};
  for (auto& start : states) {
    float fused[4], apart[4];
    std::copy(start, start + 4, fused);
    std::copy(start, start + 4, apart);
    // The view points into the array it is given, so each path leaves its final states in its own
    // copy for the comparison at the end. The three coefficients are exact in binary, and
    // 0.8046875 is (1 + 0.609375) / 2.
    const auto view = [](float* st) {
      return DeEsserView{0.8046875f, -0.8046875f, 0.609375f, {&st[0], &st[1]}, {&st[2], &st[3]}};
    };
    // The de-esser rewrites the frames in place, so each path needs its own copy of the input.
    std::vector<float> framesFused(input.begin(), input.begin() + 2 * f), framesApart = framesFused;
    StereoRun one(f), two(f);
    RunHilbertStereoPairHighPassed(one.left, one.right, one.Outputs(), framesFused.data(), f, view(fused));
    RunDeEsserStereo(view(apart), framesApart.data(), f);
    RunHilbertStereoPair(two.left, two.right, two.Outputs(), framesApart.data(), f);
    EXPECT_EQ(framesFused, framesApart);
    // Guards against an empty pass: two paths that both left the frames unfiltered would also
    // agree.
    EXPECT_NE(framesFused, std::vector<float>(input.begin(), input.begin() + 2 * f));
    EXPECT_EQ(one.leftA, two.leftA);
    EXPECT_EQ(one.leftB, two.leftB);
    EXPECT_EQ(one.rightA, two.rightA);
    EXPECT_EQ(one.rightB, two.rightB);
    EXPECT_EQ(std::memcmp(&one.left, &two.left, sizeof one.left), 0);
    EXPECT_EQ(std::memcmp(&one.right, &two.right, sizeof one.right), 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Bits(fused[i]), Bits(apart[i])) << i;
  }
}

TEST(Hilbert, CountZeroDoesNothing) {
  HilbertState s = Designed();
  std::vector<float> a, b;
  // The noise moves the states away from zero, so a call that wrongly cleared them would be
  // noticed.
  RunAll(s, test::Noise(8, 1000, 100), a, b);
  HilbertState other = s;
  const HilbertState before = s;
  // Marker values show any write to the outputs. The stereo calls may share these two arrays
  // between channels because a count of 0 must write nothing.
  float outA[1] = {7.0f}, outB[1] = {9.0f};
  float input[2] = {123.0f, 456.0f};
  float deEsserStates[4] = {1.0f, 2.0f, 3.0f, 4.0f};
  const DeEsserView deEsser = {0.75f, -0.75f, 0.5f, {&deEsserStates[0], &deEsserStates[1]},
                               {&deEsserStates[2], &deEsserStates[3]}};
  const StereoPhaseOutputs out = {outA, outB, outA, outB};
  RunHilbertMono(s, outA, outB, input, 0);
  RunHilbertStereoPair(s, other, out, input, 0);
  RunHilbertStereoPairHighPassed(s, other, out, input, 0, deEsser);
  EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);
  EXPECT_EQ(std::memcmp(&other, &before, sizeof other), 0);
  EXPECT_EQ(outA[0], 7.0f);
  EXPECT_EQ(outB[0], 9.0f);
  EXPECT_EQ(input[0], 123.0f);
  EXPECT_EQ(input[1], 456.0f);
  EXPECT_EQ(deEsserStates[0], 1.0f);
  EXPECT_EQ(deEsserStates[3], 4.0f);
}

}  // namespace
}  // namespace klarvex
