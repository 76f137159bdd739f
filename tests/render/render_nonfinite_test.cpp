// Non-finite samples in a float file. The machine's detector takes a NaN or an
// infinity as 0 and the gain passes the sample itself on, so one bad sample
// must stay that one sample in the rendered file: nothing latches, and every
// other sample is exactly what the file gives with that sample set to 0.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <cairo.h>
#include <gtest/gtest.h>

#include "tests/render/render_fixture.h"

namespace klarvex::test {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A loud passage with no silence in it: tones over noise whose level swells
// between about -13 and -1 dBFS, so that a compressor set well below that
// works on every block, before and after the bad samples.
Audio LoudPassage(int channels, double seconds) {
  Audio audio;
  audio.channels = channels;
  const auto frames = static_cast<std::int64_t>(seconds * audio.sampleRate);
  audio.samples.resize(static_cast<size_t>(frames * channels));
  std::uint32_t state = 12345;
  auto noise = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / 8388608.0 - 1;
  };
  for (std::int64_t f = 0; f < frames; ++f) {
    const double t = static_cast<double>(f) / audio.sampleRate;
    const double swell = 0.55 + 0.4 * std::sin(2 * M_PI * 1.3 * t);  // 0.15 .. 0.95
    for (int c = 0; c < channels; ++c) {
      const double tone = 0.7 * std::sin(2 * M_PI * (220.0 + 110.0 * c) * t) + 0.2 * std::sin(2 * M_PI * 3100.0 * t);
      audio.samples[f * channels + c] = static_cast<float>(swell * (tone + 0.1 * noise()));
    }
  }
  return audio;
}

struct BadSample {
  std::int64_t frame;
  int channel;
  float value;
};

// Mid-file: the NaN on the last frame of a 256-frame block, the infinity
// inside a later one, on another channel when there is one.
std::vector<BadSample> BadSamples(int channels) {
  return {{256 * 258 - 1, 0, kNaN}, {256 * 258 + 700, channels - 1, kInf}};
}

struct NonFiniteCase {
  const char* name;
  int channels;
  std::vector<std::string> options;
  // Compressing, the output is the input times the gain, so a bad sample comes
  // out as bad as it went in; in the Envelope setting the output is the
  // detector's copy, where it is already 0.
  bool badSamplesPassThrough;
};

const NonFiniteCase kNonFiniteCases[] = {
    {"stereo_hilbert_deess",
     2,
     {"--follower", "hilbert", "--deess", "4000", "--threshold", "-30", "--ratio", "6", "--attack", "5", "--decay", "150"},
     true},
    {"stereo_peak_smoothing_makeup",
     2,
     {"--follower", "peak", "--threshold", "-24", "--ratio", "12", "--knee", "23.2", "--smoothing", "96", "--makeup", "9"},
     true},
    {"mono_hilbert_hard_knee", 1, {"--threshold", "-36", "--ratio", "25", "--knee", "17.4", "--attack", "2"}, true},
    {"mono_peak_deess", 1, {"--follower", "peak", "--deess", "2500", "--threshold", "-20", "--decay", "40"}, true},
    {"stereo_envelope_deess", 2, {"--bypass", "envelope", "--deess", "8000", "--threshold", "-30"}, false},
};

void PrintTo(const NonFiniteCase& c, std::ostream* os) { *os << c.name; }

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string Where(size_t index, int channels) {
  std::ostringstream text;
  text << "frame " << index / channels << " channel " << index % channels;
  return text.str();
}

class RenderNonFinite : public ::testing::TestWithParam<NonFiniteCase> {};

TEST_P(RenderNonFinite, BadSamplesStayWhereTheyAreAndTheRestEqualsTheRenderWithZeros) {
  const NonFiniteCase& c = GetParam();
  ScratchDir dir;
  Audio zeroed = LoudPassage(c.channels, 3.0);
  Audio bad = zeroed;
  const std::vector<BadSample> badSamples = BadSamples(c.channels);
  std::vector<int> badAt(zeroed.samples.size(), -1);  // index into badSamples
  for (size_t j = 0; j < badSamples.size(); ++j) {
    const size_t i = static_cast<size_t>(badSamples[j].frame * c.channels + badSamples[j].channel);
    zeroed.samples[i] = 0.0f;
    bad.samples[i] = badSamples[j].value;
    badAt[i] = static_cast<int>(j);
  }
  WriteAudio(dir / "zeroed.wav", zeroed);
  WriteAudio(dir / "bad.wav", bad);
  // The file carries the bad samples as they are.
  const Audio written = ReadAudio(dir / "bad.wav");
  for (const BadSample& b : badSamples)
    ASSERT_TRUE(SameBits(written.samples[b.frame * c.channels + b.channel], b.value));

  auto render = [&](const std::string& in, const std::string& out) {
    std::vector<std::string> args = {dir / in, dir / out, "--float", "--quiet"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult run = RunRender(args, dir);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    return ReadAudio(dir / out);
  };
  const Audio fromZeroed = render("zeroed.wav", "zeroed-out.wav");
  const Audio fromBad = render("bad.wav", "bad-out.wav");
  ASSERT_EQ(fromZeroed.samples.size(), zeroed.samples.size());
  ASSERT_EQ(fromBad.samples.size(), zeroed.samples.size());
  EXPECT_EQ(fromBad.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);

  size_t wrong = 0;
  for (size_t i = 0; i < fromBad.samples.size(); ++i) {
    const float got = fromBad.samples[i];
    bool right;
    if (badAt[i] >= 0 && c.badSamplesPassThrough) {
      const float sent = badSamples[badAt[i]].value;
      right = std::isnan(sent) ? std::isnan(got) : got == sent;  // +Inf times a positive gain is +Inf
    } else {
      right = std::isfinite(got) && SameBits(got, fromZeroed.samples[i]);
    }
    if (!right && ++wrong <= 5)
      ADD_FAILURE() << Where(i, c.channels) << ": " << got << ", the render with zeros has "
                    << fromZeroed.samples[i] << (badAt[i] >= 0 ? " (a bad sample)" : "");
  }
  EXPECT_EQ(wrong, 0u);

  // The machine compressed after the bad samples too, so the equality is not
  // that of the input with itself.
  const size_t after = static_cast<size_t>((badSamples.back().frame + 1) * c.channels);
  size_t changed = 0;
  for (size_t i = after; i < zeroed.samples.size(); ++i) changed += fromZeroed.samples[i] != zeroed.samples[i];
  EXPECT_GT(changed, (zeroed.samples.size() - after) * 3 / 4);
}

INSTANTIATE_TEST_SUITE_P(Cases, RenderNonFinite, ::testing::ValuesIn(kNonFiniteCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The plot takes its level and reduction ranges from the loudest point of the
// file; an infinite sample must not make a range, and with it the row of grid
// lines, endless. The program runs under timeout so that a hang fails here
// instead of stopping the test run.
TEST(RenderNonFinitePlot, FileWithAnInfiniteSampleIsPlotted) {
  ScratchDir dir;
  Audio input = LoudPassage(2, 1.0);
  input.samples[2 * 20000] = kNaN;
  input.samples[2 * 30000 + 1] = kInf;
  WriteAudio(dir / "in.wav", input);
  const RunResult run = WaitRender(
      StartRender({dir / "in.wav", dir / "out.wav", "--plot", dir / "levels.png", "--quiet"}, dir, {"/usr/bin/timeout", "30"}),
      dir);
  ASSERT_NE(run.exitCode, 124) << "klarvex-render was still drawing the plot after 30 s";
  ASSERT_EQ(run.exitCode, 0) << run.err;
  cairo_surface_t* image = cairo_image_surface_create_from_png((dir / "levels.png").c_str());
  EXPECT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(image);
}

}  // namespace
}  // namespace klarvex::test
