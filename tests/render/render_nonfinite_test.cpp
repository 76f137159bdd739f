// Non-finite samples in a float file are read as silence, and said so: the
// render, its meters and its loudness are exactly those of the file with
// those samples set to 0, and no output carries a NaN or an infinity.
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
};

const NonFiniteCase kNonFiniteCases[] = {
    {"stereo_hilbert_deess",
     2,
     {"--follower", "hilbert", "--deess", "4000", "--threshold", "-30", "--ratio", "6", "--attack", "5", "--decay", "150"}},
    {"stereo_peak_smoothing_makeup",
     2,
     {"--follower", "peak", "--threshold", "-24", "--ratio", "12", "--knee", "23.2", "--smoothing", "96", "--makeup", "9"}},
    {"mono_hilbert_hard_knee", 1, {"--threshold", "-36", "--ratio", "25", "--knee", "17.4", "--attack", "2"}},
    {"mono_peak_deess", 1, {"--follower", "peak", "--deess", "2500", "--threshold", "-20", "--decay", "40"}},
    {"stereo_envelope_deess", 2, {"--bypass", "envelope", "--deess", "8000", "--threshold", "-30"}},
};

void PrintTo(const NonFiniteCase& c, std::ostream* os) { *os << c.name; }

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string Where(size_t index, int channels) {
  std::ostringstream text;
  text << "frame " << index / channels << " channel " << index % channels;
  return text.str();
}

// The JSON report without the names of the files, which differ.
std::string FiguresOf(const std::string& json) {
  const auto settings = json.find("\"output_format\"");
  return settings == std::string::npos ? json : json.substr(settings);
}

class RenderNonFinite : public ::testing::TestWithParam<NonFiniteCase> {};

TEST_P(RenderNonFinite, RenderEqualsTheRenderWithZerosBitForBitAndIsWarnedAbout) {
  const NonFiniteCase& c = GetParam();
  ScratchDir dir;
  Audio zeroed = LoudPassage(c.channels, 3.0);
  Audio bad = zeroed;
  const std::vector<BadSample> badSamples = BadSamples(c.channels);
  for (const BadSample& b : badSamples) {
    const size_t i = static_cast<size_t>(b.frame * c.channels + b.channel);
    zeroed.samples[i] = 0.0f;
    bad.samples[i] = b.value;
  }
  WriteAudio(dir / "zeroed.wav", zeroed);
  WriteAudio(dir / "bad.wav", bad);
  // The file carries the bad samples as they are.
  const Audio written = ReadAudio(dir / "bad.wav");
  for (const BadSample& b : badSamples)
    ASSERT_TRUE(SameBits(written.samples[b.frame * c.channels + b.channel], b.value));

  auto render = [&](const std::string& in, const std::string& out, RunResult* run) {
    std::vector<std::string> args = {dir / in, dir / out, "--float", "--quiet", "--json", dir / (out + ".json")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    *run = RunRender(args, dir);
    EXPECT_EQ(run->exitCode, 0) << run->err;
    return ReadAudio(dir / out);
  };
  RunResult zeroedRun, badRun;
  const Audio fromZeroed = render("zeroed.wav", "zeroed-out.wav", &zeroedRun);
  const Audio fromBad = render("bad.wav", "bad-out.wav", &badRun);
  EXPECT_EQ(zeroedRun.err, "");
  EXPECT_EQ(badRun.err, "klarvex-render: warning: input '" + (dir / "bad.wav") +
                            "' has 2 samples that are not a number or infinite, the first at frame 66047 (1.498 s): "
                            "rendered and measured as silence\n");
  ASSERT_EQ(fromZeroed.samples.size(), zeroed.samples.size());
  ASSERT_EQ(fromBad.samples.size(), zeroed.samples.size());
  EXPECT_EQ(fromBad.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);

  size_t wrong = 0;
  for (size_t i = 0; i < fromBad.samples.size(); ++i)
    if (!SameBits(fromBad.samples[i], fromZeroed.samples[i]) && ++wrong <= 5)
      ADD_FAILURE() << Where(i, c.channels) << ": " << fromBad.samples[i] << ", the render with zeros has "
                    << fromZeroed.samples[i];
  EXPECT_EQ(wrong, 0u);
  // The levels and the loudness are those of the zeroed file too.
  EXPECT_EQ(FiguresOf(ReadFile(dir / "bad-out.wav.json")), FiguresOf(ReadFile(dir / "zeroed-out.wav.json")));

  // The machine compressed after the bad samples too, so the equality is not
  // that of the input with itself.
  const size_t after = static_cast<size_t>((badSamples.back().frame + 1) * c.channels);
  size_t changed = 0;
  for (size_t i = after; i < zeroed.samples.size(); ++i) changed += fromZeroed.samples[i] != zeroed.samples[i];
  EXPECT_GT(changed, (zeroed.samples.size() - after) * 3 / 4);
}

// One bad sample must not stop the loudness measurement, wherever it is: the
// figures are those of the file with silence in its place.
TEST(RenderNonFiniteLoudness, IsThatOfTheFileWithSilenceInItsPlace) {
  for (const std::int64_t frame : {std::int64_t{0}, std::int64_t{2 * 44100}}) {
    SCOPED_TRACE(frame);
    ScratchDir dir;
    Audio zeroed = LoudPassage(2, 10.0);
    zeroed.samples[static_cast<size_t>(frame * 2)] = 0.0f;
    Audio bad = zeroed;
    bad.samples[static_cast<size_t>(frame * 2)] = kNaN;
    WriteAudio(dir / "zeroed.wav", zeroed);
    WriteAudio(dir / "bad.wav", bad);
    for (const char* name : {"zeroed", "bad"})
      ASSERT_EQ(RunRender({dir / (std::string(name) + ".wav"), dir / (std::string(name) + "-out.wav"), "-q", "--json",
                           dir / (std::string(name) + ".json")},
                          dir)
                    .exitCode,
                0);
    const std::string json = ReadFile(dir / "bad.json");
    EXPECT_EQ(FiguresOf(json), FiguresOf(ReadFile(dir / "zeroed.json")));
    EXPECT_EQ(json.find("null"), std::string::npos) << json;
  }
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
