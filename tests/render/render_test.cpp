// End-to-end tests of klarvex-render: the real program on real files.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "boundary/machine_info.h"
#include "frontend/parameter_docs.h"
#include "frontend/parameter_fields.h"
#include "frontend/parameter_table.h"
#include "host/embedded_host.h"
#include "tests/render/render_fixture.h"

namespace klarvex::test {
namespace {

using frontend::SetField;

// Stricter than ==, since 0.0 and -0.0 count as different here. The sizes are compared first so
// that memcmp cannot read past the shorter vector.
bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Compares by value and only over the common length. A failure message may therefore report 0
// differing samples when SameBits failed on the length or on the sign of a zero.
size_t CountDifferent(const std::vector<float>& a, const std::vector<float>& b) {
  size_t different = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) different += a[i] != b[i];
  return different;
}

// Rounds every sample to a step of 2^-(bits-1), as a file of that depth holds
// it (which has no negative zero).
Audio Quantized(Audio audio, int bits, int format) {
  // For 16 bits the scale is 32768, so 0.5 becomes step 16384 and is kept exactly, while 1.0 would
  // be step 32768 and is held at 32767.
  const double scale = std::ldexp(1.0, bits - 1);
  for (float& s : audio.samples) {
    // Adding 0.0 turns a negative zero into a positive one. A small negative sample such as
    // -0.00001 rounds to -0.0 at 16 bits, and SameBits would tell that from the zero read back
    // from a file.
    const double step = std::fmax(std::fmin(std::nearbyint(s * scale), scale - 1), -scale) + 0.0;
    s = static_cast<float>(step / scale);
  }
  audio.format = format;
  return audio;
}

ParameterBlock Defaults() { return DefaultParameterBlock(); }

// The raw values printed in the "Settings:" lines (label, raw value, text),
// by the machine's parameter name.
std::map<std::string, int> PrintedSettings(const std::string& out) {
  // The section begins after the line "Settings:" and ends at the first line not indented by two
  // spaces.
  std::map<std::string, int> values;
  std::istringstream lines(out);
  std::string line;
  bool inSettings = false;
  while (std::getline(lines, line)) {
    if (line == "Settings:") {
      inSettings = true;
      continue;
    }
    if (!inSettings || line.rfind("  ", 0) != 0) {
      inSettings = false;
      continue;
    }
    // A label may contain single spaces, as in "Attack smoothing", so it ends at the first run of
    // two. The number after it is the raw value, and the text behind the number is ignored. Labels
    // that FindByName does not know are left out of the map.
    const size_t labelEnd = line.find("  ", 2);
    const frontend::Parameter* parameter = frontend::FindByName(line.substr(2, labelEnd - 2));
    std::istringstream fields(line.substr(labelEnd));
    int value;
    if (parameter && fields >> value) values[parameter->machineName] = value;
  }
  return values;
}

// Counts newline characters, so a last line without one is not counted.
size_t Lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// --- the audio path -----------------------------------------------------------

struct Scenario {
  const char* name;
  int channels;
  // At most 256 for stereo and 512 for mono, the largest blocks the renderer accepts.
  int blockFrames;
  std::vector<std::string> options;
  // Written by hand rather than computed from the options, so that an error in the renderer's unit
  // conversion shows up as a difference.
  std::vector<std::pair<ParameterIndex, int>> raw;  // what the options mean, over the defaults
};

// Threshold steps are half a dB up from -64, so -30 dB is (64 - 30) * 2 = 68; ratio steps are
// tenths above 1:1, so 8 is 70. The --set options give raw values directly and match names in any
// case, which allows a ratio of 250 where --ratio 25 is 240. Blocks of 77 do not divide the 264600
// frames of the input: 3436 full blocks leave one of 28.
const Scenario kScenarios[] = {
    {"stereo_defaults", 2, 256, {}, {}},
    {"stereo_hard_fast",
     2,
     256,
     {"--threshold", "-30", "--ratio", "8", "--attack", "2", "--decay", "50", "--makeup", "6"},
     {{kTreshold, 68}, {kRatio, 70}, {kAttack, 2}, {kDecay, 50}, {kGain, 6}}},
    {"mono_peak_deess_smoothing",
     1,
     100,
     {"--follower", "peak", "--deess", "4000", "--smoothing", "64", "--threshold", "-24", "--knee", "17.4"},
     {{kFollower, 0}, {kDeEss, 98}, {kAtckSmth, 64}, {kTreshold, 80}, {kKnee, 0}}},
    {"stereo_raw_out_of_range_ratio_odd_blocks",
     2,
     77,
     {"--set", "ratio=250", "--set", "TRESHOLD=90", "--set", "Attack=30"},
     {{kRatio, 250}, {kTreshold, 90}, {kAttack, 30}}},
    {"mono_envelope_bypass_with_deesser", 1, 512, {"--bypass", "envelope", "--deess", "2k"}, {{kBypass, 0}, {kDeEss, 85}}},
};

// gtest finds this overload through the namespace and prints the name in its messages; without it
// a struct like this appears as a dump of bytes.
void PrintTo(const Scenario& scenario, std::ostream* os) { *os << scenario.name; }

class RenderScenario : public ::testing::TestWithParam<Scenario> {};

// Compares the program with a second path through the same machine. The options go to the renderer
// on its command line, their raw meaning goes into a ParameterBlock for RenderInProcess, and the
// two results must agree in every bit. The input is a float file, so the program reads exactly the
// samples that the in-process render is given.
TEST_P(RenderScenario, FloatWavEqualsEmbeddedHostBitForBit) {
  const Scenario& scenario = GetParam();
  ScratchDir dir;
  Audio input = TestSignal(44100, scenario.channels, 6.0);
  WriteAudio(dir / "in.wav", input);
  ParameterBlock settings = Defaults();
  // Only the listed fields are set; the others keep their defaults, as they do in the program for
  // options not given.
  for (const auto& [index, value] : scenario.raw) SetField(settings, index, value);

  std::vector<std::string> args = {dir / "in.wav", dir / "out.wav", "--block", std::to_string(scenario.blockFrames)};
  args.insert(args.end(), scenario.options.begin(), scenario.options.end());
  const RunResult run = RunRender(args, dir);
  ASSERT_EQ(run.exitCode, 0) << run.err;

  const Audio output = ReadAudio(dir / "out.wav");
  EXPECT_EQ(output.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  EXPECT_EQ(output.channels, scenario.channels);
  const std::vector<float> expected = RenderInProcess(input, settings, scenario.blockFrames);
  EXPECT_TRUE(SameBits(output.samples, expected)) << CountDifferent(output.samples, expected) << " samples differ";
  // The machine did change the signal, so equality is not the input twice.
  EXPECT_GT(CountDifferent(expected, input.samples), expected.size() / 4);

  // The printed settings are the raw values the machine got (the controls
  // around the machine follow them).
  const auto printed = PrintedSettings(run.out);
  // The printed list has to be complete before single entries are looked up. kEntryCount also
  // covers the controls around the machine, and the loop below checks the machine's own
  // parameters.
  ASSERT_EQ(printed.size(), static_cast<size_t>(frontend::kEntryCount)) << run.out;
  for (int i = 0; i < kParameterCount; ++i) {
    const auto index = static_cast<ParameterIndex>(i);
    EXPECT_EQ(printed.at(kParameterList[i]->name), frontend::GetField(settings, index)) << kParameterList[i]->name;
  }

  // The module file's machine gives the same bits.
  const RunResult viaModule = RunRender(
      [&] {
        // args begins with the input and the output path, so index 1 is the output. The second
        // render gets a file of its own and leaves out.wav alone.
        auto withModule = args;
        withModule[1] = dir / "module.wav";
        withModule.insert(withModule.end(), {"--module", KLARVEX_MODULE_PATH, "--quiet"});
        return withModule;
      }(),
      dir);
  ASSERT_EQ(viaModule.exitCode, 0) << viaModule.err;
  EXPECT_TRUE(SameBits(ReadAudio(dir / "module.wav").samples, expected));
}

// The last argument names each case after its scenario. gtest needs these names to be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Scenarios, RenderScenario, ::testing::ValuesIn(kScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

struct Container {
  const char* name;
  // A whole file name, whose extension fits the format; the output gets the same name with "out-"
  // in front.
  const char* file;
  int format;
  // The sample depth of format, which Quantized needs to round the signal to steps the file can
  // hold.
  int bits;
};

void PrintTo(const Container& container, std::ostream* os) { *os << container.name; }

class LosslessRoundTrip : public ::testing::TestWithParam<Container> {};

// With the bypass on the machine hands the samples back unchanged, so every
// lossless format must come back sample for sample, in its own format.
TEST_P(LosslessRoundTrip, BypassOnGivesTheInputBack) {
  // The input is rounded to the file's depth before it is written, so writing loses nothing.
  const Container& container = GetParam();
  ScratchDir dir;
  const Audio input = Quantized(TestSignal(44100, 2, 2.0, 3), container.bits, container.format);
  WriteAudio(dir / container.file, input);
  const std::string out = dir / (std::string("out-") + container.file);
  const RunResult run = RunRender({dir / container.file, out, "--bypass", "on", "--block", "128"}, dir);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The reference is the input file as read back, not the signal in memory. Both sides then pass
  // through the same decoding, and a difference can only come from the render.
  const Audio original = ReadAudio(dir / container.file);
  const Audio output = ReadAudio(out);
  EXPECT_EQ(output.format, container.format);
  EXPECT_TRUE(SameBits(output.samples, original.samples)) << CountDifferent(output.samples, original.samples);
}

// Two cases use the name in.wav; they cannot collide, because each test has its own ScratchDir.
INSTANTIATE_TEST_SUITE_P(Formats, LosslessRoundTrip,
                         ::testing::Values(Container{"wav16", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16},
                                           Container{"wav24", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 24},
                                           Container{"flac16", "in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 16},
                                           Container{"flac24", "in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 24},
                                           Container{"aiff16", "in.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 16}),
                         [](const auto& info) { return std::string(info.param.name); });

// A 16-bit input gives a 16-bit output in its own container, each sample the
// machine's output rounded to 16 bits.
struct SixteenBitCase {
  const char* name;
  // Only the extension here, unlike in Container: the test puts "in." and "out." before it.
  const char* file;
  int format;
  int sampleRate;
  int channels;
  unsigned seed;
  std::vector<std::string> options;
  std::vector<std::pair<ParameterIndex, int>> settings;  // the raw values the options give
};

void PrintTo(const SixteenBitCase& row, std::ostream* os) { *os << row.name; }

class SixteenBitRender : public ::testing::TestWithParam<SixteenBitCase> {};

TEST_P(SixteenBitRender, IsTheMachinesOutputRounded) {
  const SixteenBitCase& row = GetParam();
  ScratchDir dir;
  // Rounding first makes the samples in memory equal to those in the file, so the in-process
  // render below starts from the same input as the program.
  const Audio input = Quantized(TestSignal(row.sampleRate, row.channels, 3.0, row.seed), 16, row.format);
  const std::string in = dir / (std::string("in.") + row.file), out = dir / (std::string("out.") + row.file);
  WriteAudio(in, input);
  std::vector<std::string> args = {in, out};
  args.insert(args.end(), row.options.begin(), row.options.end());
  const RunResult run = RunRender(args, dir);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Audio output = ReadAudio(out);
  EXPECT_EQ(output.format, row.format);
  EXPECT_EQ(output.sampleRate, row.sampleRate);
  EXPECT_EQ(output.channels, row.channels);

  ParameterBlock settings = Defaults();
  for (const auto& [index, raw] : row.settings) SetField(settings, index, raw);
  // The run gives no --block, so this also expects 256-frame blocks by default, for mono as well,
  // although mono allows 512.
  const std::vector<float> machine = RenderInProcess(input, settings, 256);
  const std::vector<short> written = ReadShorts(out);
  ASSERT_EQ(written.size(), machine.size());
  size_t wrong = 0;
  for (size_t i = 0; i < machine.size(); ++i) {
    // Rounds to the nearest step and then limits to the 16-bit range. With 12 dB of makeup the
    // machine can go past full scale: an output of 1.2 would be 39322 and must be written as
    // 32767, not wrapped around to a negative value.
    const double rounded = std::fmax(std::fmin(std::nearbyint(machine[i] * 32768.0), 32767), -32768);
    wrong += written[i] != static_cast<short>(rounded);
  }
  EXPECT_EQ(wrong, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Containers, SixteenBitRender,
    ::testing::Values(SixteenBitCase{"WavStereoWithMakeup", "wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, 7,
                                     {"--threshold", "-20", "--makeup", "12"}, {{kTreshold, 88}, {kGain, 12}}},
                      SixteenBitCase{"FlacMonoFirmRatio", "flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 1, 5,
                                     {"--threshold", "-30", "--ratio", "6"}, {{kTreshold, 68}, {kRatio, 50}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Without --float a 16-bit input gives a 16-bit output, rounded. With it the machine's samples
// must arrive unrounded, so they are compared bit for bit and not after rounding.
TEST(Render, FloatOptionWritesExactFloatsFromAnIntegerInput) {
  ScratchDir dir;
  const Audio input = Quantized(TestSignal(44100, 2, 2.0, 9), 16, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  WriteAudio(dir / "in.wav", input);
  const RunResult run = RunRender({dir / "in.wav", dir / "out.wav", "--float", "--quiet"}, dir);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Audio output = ReadAudio(dir / "out.wav");
  EXPECT_EQ(output.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  const std::vector<float> expected = RenderInProcess(input, Defaults(), 256);
  EXPECT_TRUE(SameBits(output.samples, expected)) << CountDifferent(output.samples, expected) << " differ";
}

// The expected result comes from the signal kept in memory, since the file it was written to is
// gone after the run. A renderer that wrote over its input while still reading it would fail the
// comparison.
TEST(Render, OutputMayReplaceTheInputFile) {
  ScratchDir dir;
  const Audio input = TestSignal(44100, 2, 3.0, 11);
  WriteAudio(dir / "song.wav", input);
  const RunResult run = RunRender({dir / "song.wav", dir / "song.wav", "--threshold", "-30", "-q"}, dir);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ParameterBlock settings = Defaults();
  SetField(settings, kTreshold, 68);
  EXPECT_TRUE(SameBits(ReadAudio(dir / "song.wav").samples, RenderInProcess(input, settings, 256)));
  // A single entry also proves that no temporary file is left beside the result.
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"song.wav"});
}

TEST(Render, ReplacingAFileKeepsItsPermissions) {
  ScratchDir dir;
  WriteAudio(dir / "in.wav", TestSignal(44100, 1, 0.5));
  WriteFile(dir / "out.wav", "old");
  // 0640 differs from the 0644 that a new file gets under the common umask of 022, so a kept mode
  // can be told from a default one. The old content is not audio, and the renderer must not mind.
  chmod((dir / "out.wav").c_str(), 0640);
  ASSERT_EQ(RunRender({dir / "in.wav", dir / "out.wav", "-q"}, dir).exitCode, 0);
  struct stat about {};
  stat((dir / "out.wav").c_str(), &about);
  // The mask leaves only the permission bits; st_mode also carries the file type.
  EXPECT_EQ(about.st_mode & 0777, 0640u);
}

// --- parameters in units --------------------------------------------------

TEST(Render, UnitOptionsMapToTheNearestRawValue) {
  struct Case {
    std::vector<std::string> options;
    // The machine's own spelling, since PrintedSettings uses it as the key.
    const char* name;
    int raw;
  };
  // A value between two steps goes to the nearer one: -20.3 dB is 43.7 dB above -64, or 87.4
  // half-dB steps, and gives 87. De-esser step n lies at 20 * 1000^(n/128) Hz, so 1000 Hz comes to
  // 72.5, just under the half, and gives 72. The rows also cover the forms a value may take: with
  // or without a unit, after a space or an equals sign, and words in any case.
  const Case cases[] = {
      {{"--threshold", "-20.3"}, "Treshold", 87},  {{"--threshold=-64dB"}, "Treshold", 0},
      {{"--threshold", "0"}, "Treshold", 128},     {{"--ratio", "4:1"}, "Ratio", 30},
      {{"--ratio", "25"}, "Ratio", 240},           {{"--ratio", "1"}, "Ratio", 0},
      {{"--knee", "24.5"}, "Knee", 30},            {{"--attack", "0.25s"}, "Attack", 250},
      {{"--knee", "34.7 dB"}, "Knee", 60},         {{"--knee", "17.3"}, "Knee", 0},
      {{"--attack", "1 ms"}, "Attack", 1},         {{"--decay", "15000"}, "Decay", 15000},
      {{"--deess", "off"}, "De-ess", 0},           {{"--deess", "1000"}, "De-ess", 72},
      {{"--deess", "20000"}, "De-ess", 128},       {{"--deess", "21.11Hz"}, "De-ess", 1},
      {{"--deess", "0"}, "De-ess", 0},             {{"--deess", "5k"}, "De-ess", 102},
      // Nearest on the log scale, as in the plug-in: 19471 Hz is nearer step
      // 127 (18949 Hz) than step 128 (20000 Hz) in hertz, but not in log frequency.
      {{"--deess", "19471"}, "De-ess", 128},
      {{"--makeup", "3"}, "Gain", 3},              {{"--follower", "Peak"}, "Follower", 0},
      {{"--follower", "hilbert"}, "Follower", 1},  {{"--bypass", "envelope"}, "Bypass", 0},
      {{"--bypass", "ON"}, "Bypass", 2},           {{"--smoothing", "128"}, "AtckSmth", 128},
      {{"--set", "knee=0", "--knee", "21.9"}, "Knee", 20},  // the later setting wins
  };
  ScratchDir dir;
  // A twentieth of a second is enough, as only the printed settings are checked. Each case writes
  // over the same output file.
  WriteAudio(dir / "in.wav", TestSignal(44100, 1, 0.05));
  for (const Case& c : cases) {
    std::vector<std::string> args = {dir / "in.wav", dir / "out.wav"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult run = RunRender(args, dir);
    ASSERT_EQ(run.exitCode, 0) << c.options[0] << ": " << run.err;
    const auto printed = PrintedSettings(run.out);
    EXPECT_EQ(printed.at(c.name), c.raw) << c.options[0] << " " << (c.options.size() > 1 ? c.options[1] : "");
  }
}

// The expected strings include the leading spaces, the column widths and the line end, so a change
// to the layout of the printed table fails here too. For attack and release the machine's text
// shows a tenth of the raw number, while the applied time is the raw number in milliseconds: raw 5
// reads 0.5 ms and is applied as 5 ms.
TEST(Render, SettingsShowTheMachinesTextAndTheAppliedTimeConstant) {
  ScratchDir dir;
  WriteAudio(dir / "in.wav", TestSignal(44100, 1, 0.05));
  const RunResult run = RunRender({dir / "in.wav", dir / "out.wav", "--attack", "5", "--ratio", "4"}, dir);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // By the labels users read everywhere else, not the machine's names.
  EXPECT_NE(run.out.find("  Attack                5  0.5 ms   (applied: 5 ms)\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  Release            2000  200.0 ms   (applied: 2000 ms)\n"), std::string::npos);
  EXPECT_NE(run.out.find("  Ratio                30  4.00:1\n"), std::string::npos);
  EXPECT_NE(run.out.find("  Follower              1  Hilbert\n"), std::string::npos);
  EXPECT_NE(run.out.find("  Threshold           128  0.0 dB\n"), std::string::npos);
  EXPECT_NE(run.out.find("  Attack smoothing      0  (no text)\n"), std::string::npos);
  EXPECT_NE(run.out.find("  Makeup                0  0 dB\n"), std::string::npos);
  // The two spaces before and the one after limit the match to a label at the start of a row.
  // "Attack smoothing" may appear, "AtckSmth" may not.
  for (const char* machineName : {"Treshold", "AtckSmth", "Gain", "Decay"})
    EXPECT_EQ(run.out.find(std::string("  ") + machineName + " "), std::string::npos) << machineName;
}

// --- bad input --------------------------------------------------------------

struct BadInput {
  const char* name;
  // A name ending in .wav or .flac without a slash, or a lone ".", is placed in the scratch
  // directory as well.
  std::vector<std::string> args;  // "IN" and "OUT" stand for the paths
  // May contain DIR for the scratch directory, as the arguments may.
  const char* message;            // part of the one line on standard error
};

const BadInput kBadInputs[] = {
    {"missing_input", {"missing.wav", "OUT"}, "cannot read input 'DIR/missing.wav': No such file or directory"},
    {"not_audio", {"text.wav", "OUT"}, "cannot read input 'DIR/text.wav' as audio"},
    {"directory_input", {".", "OUT"}, "it is a directory"},
    {"three_channels", {"three.wav", "OUT"}, "has 3 channels; only mono and stereo"},
    {"unknown_parameter",
     {"IN", "OUT", "--set", "Volume=3"},
     "unknown parameter 'Volume'; the parameters are De-ess (De-esser), Follower, Treshold (Threshold), Ratio, Knee, "
     "Attack, Decay (Release), AtckSmth (Attack smoothing), Gain (Makeup), Bypass"},
    {"set_without_value", {"IN", "OUT", "--set", "Ratio"}, "write NAME=VALUE"},
    {"byte_field_overflow", {"IN", "OUT", "--set", "Ratio=256"}, "256 does not fit the one-byte field of Ratio"},
    {"word_field_overflow", {"IN", "OUT", "--set", "Decay=65536"}, "65536 does not fit the two-byte field of Decay"},
    {"negative_raw", {"IN", "OUT", "--set", "Gain=-1"}, "-1 does not fit"},
    {"byte_no_value_marker", {"IN", "OUT", "--set", "Bypass=255"}, "255 is the no-value marker of Bypass"},
    {"word_no_value_marker", {"IN", "OUT", "--set", "Attack=0"}, "0 is the no-value marker of Attack"},
    {"raw_not_a_number", {"IN", "OUT", "--set", "Knee=soft"}, "'soft' is not a whole number"},
    {"unit_out_of_range", {"IN", "OUT", "--threshold", "-80"}, "--threshold -80: outside the range -64.0 dB to 0.0 dB"},
    {"time_out_of_range", {"IN", "OUT", "--attack", "6000"}, "--attack 6000: outside the range 1 ms to 5000 ms"},
    {"deess_below_range", {"IN", "OUT", "--deess", "15"}, "outside the range 21.11 Hz to 20000.00 Hz, or off"},
    {"deess_rounds_to_off", {"IN", "OUT", "--deess", "20.3"}, "--deess 20.3: outside the range 21.11 Hz"},
    {"deess_above_range", {"IN", "OUT", "--de-ess", "21kHz"}, "--de-ess 21kHz: outside the range 21.11 Hz"},
    // A knee is its width in dB: none is as narrow as the 6.0 the machine displays for its default.
    {"knee_narrower_than_any", {"IN", "OUT", "--knee", "6"}, "--knee 6: outside the range 17.4 dB to 173.7 dB"},
    {"deess_not_a_frequency", {"IN", "OUT", "--deess", "loud"}, "expected a frequency in Hz or 'off'"},
    {"unit_not_a_word", {"IN", "OUT", "--bypass", "maybe"}, "expected 'envelope', 'off' or 'on'"},
    {"block_zero", {"IN", "OUT", "--block", "0"}, "bad block size '0'"},
    {"block_above_stereo_capacity", {"IN", "OUT", "--block", "257"}, "block size 257 is larger than the machine's 256"},
    {"block_not_a_number", {"IN", "OUT", "--block", "big"}, "bad block size 'big'"},
    {"output_directory_missing", {"IN", "DIR/no/such/dir/out.wav"}, "cannot write output 'DIR/no/such/dir/out.wav'"},
    {"output_is_a_directory", {"IN", "DIR"}, "it is a directory; to render into it, use -o "},
    {"float_into_flac", {"in.flac", "DIR/new.flac", "--float"}, "FLAC cannot hold 32-bit float samples"},
    {"plot_extension", {"IN", "OUT", "--plot", "picture.jpg"}, "must end in .png or .svg"},
    {"unknown_option", {"IN", "OUT", "--loud"}, "unknown option '--loud'"},
    {"module_missing", {"IN", "OUT", "--module", "DIR/none.so"}, "cannot load module 'DIR/none.so'"},
};

void PrintTo(const BadInput& bad, std::ostream* os) { *os << bad.name; }

class BadInputs : public ::testing::TestWithParam<BadInput> {};

// Replaces the words wherever they occur, even inside longer ones, so a row in the table must not
// use IN, OUT or DIR in capitals for anything else.
std::string Substitute(std::string text, const ScratchDir& dir) {
  const std::pair<std::string, std::string> names[] = {{"IN", dir / "in.wav"}, {"OUT", dir / "out.wav"}, {"DIR", dir.path()}};
  for (const auto& [from, to] : names)
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  return text;
}

// Each row runs against the same set of files: a good input, a FLAC file, one with three channels,
// one that is only text, and an output left from before. The run must fail with one line on
// standard error and change nothing in the directory.
TEST_P(BadInputs, OneClearLineAFailingStatusAndTheOutputUntouched) {
  const BadInput& bad = GetParam();
  ScratchDir dir;
  WriteAudio(dir / "in.wav", TestSignal(44100, 2, 0.2));
  Audio flac = Quantized(TestSignal(44100, 2, 0.2), 16, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  WriteAudio(dir / "in.flac", flac);
  Audio three = TestSignal(8000, 3, 0.1);
  WriteAudio(dir / "three.wav", three);
  WriteFile(dir / "text.wav", "this is not a sound\n");
  const std::string existing = "the output file from an earlier run\n";
  WriteFile(dir / "out.wav", existing);
  // Taken after all the inputs are written. The capture files of the run do not disturb the later
  // comparison, because WaitRender removes them before it returns.
  const auto before = dir.Entries();

  std::vector<std::string> args;
  for (const std::string& arg : bad.args) {
    // Picks out plain file names such as missing.wav and the lone ".", which need the directory in
    // front. Options, values such as "Knee=soft" and the plot name picture.jpg go through
    // Substitute and stay as they are.
    const bool bare = arg.find('/') == std::string::npos && arg != "IN" && arg != "OUT" && arg != "DIR" &&
                      arg.rfind("--", 0) != 0 && (arg.find(".wav") != std::string::npos || arg.find(".flac") != std::string::npos || arg == ".");
    args.push_back(bare ? dir / arg : Substitute(arg, dir));
  }
  const RunResult run = RunRender(args, dir);
  EXPECT_NE(run.exitCode, 0);
  // A crash would pass the check above, since exitCode is -1 for a child ended by a signal. This
  // line tells an orderly refusal from a crash.
  EXPECT_EQ(run.signal, 0);
  EXPECT_NE(run.err.find(Substitute(bad.message, dir)), std::string::npos) << run.err;
  // rfind with position 0 looks only at the very start, so the message has to begin with the
  // program's name.
  EXPECT_EQ(run.err.rfind("klarvex-render: ", 0), 0u) << run.err;
  EXPECT_EQ(Lines(run.err), 1u) << run.err;
  EXPECT_EQ(ReadFile(dir / "out.wav"), existing);
  auto after = dir.Entries();
  // readdir may list the same files in another order after the run, so both lists are sorted
  // before they are compared.
  std::sort(after.begin(), after.end());
  auto expected = before;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(after, expected) << "a temporary file was left behind";
}

INSTANTIATE_TEST_SUITE_P(Cases, BadInputs, ::testing::ValuesIn(kBadInputs),
                         [](const auto& info) { return std::string(info.param.name); });

// Both limits come to the same 512 samples: 256 frames of two channels or 512 frames of one. The
// stereo side, where 257 is refused, is in kBadInputs.
TEST(Render, MonoCapacityIsTwiceTheStereoOne) {
  ScratchDir dir;
  WriteAudio(dir / "mono.wav", TestSignal(44100, 1, 0.2));
  EXPECT_EQ(RunRender({dir / "mono.wav", dir / "out.wav", "--block", "512", "-q"}, dir).exitCode, 0);
  const RunResult over = RunRender({dir / "mono.wav", dir / "out.wav", "--block", "513"}, dir);
  EXPECT_NE(over.exitCode, 0);
  EXPECT_NE(over.err.find("larger than the machine's 512 frames for mono"), std::string::npos) << over.err;
}

TEST(Render, InterruptedRenderLeavesNoFileAndKeepsTheOldOutput) {
  ScratchDir dir;
  // Long enough that the render is still running when the signal comes.
  Audio input = Quantized(TestSignal(44100, 2, 240.0), 16, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  WriteAudio(dir / "long.wav", input);
  input.samples.clear();
  WriteFile(dir / "out.wav", "keep me");
  const int pid = StartRender({dir / "long.wav", dir / "out.wav", "--quiet"}, dir);
  // Wait until the new output holds data, so the signal lands mid-render.
  bool started = false;
  // Looks about once a millisecond, up to 10000 times. The list leaves out the input, the old
  // output and the two capture files, so a size above 0 can only come from the new output that is
  // still being written.
  for (int i = 0; i < 10000 && !started; ++i) {
    started = OutputInProgress(pid, dir, {dir / "long.wav", dir / "out.wav", dir / ".run-out", dir / ".run-err"}) > 0;
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(pid, SIGTERM);
  const RunResult run = WaitRender(pid, dir);
  // On a fast machine the render may win the race; then there was nothing to interrupt, and the
  // test is skipped instead of failed.
  if (run.exitCode == 0) GTEST_SKIP() << "the render finished before the signal arrived";
  EXPECT_TRUE(started);
  // 143 as an exit status means that the program caught the signal, cleaned up and exited by
  // itself. Had the signal ended it directly, exitCode would be -1.
  EXPECT_EQ(run.exitCode, 128 + SIGTERM);
  EXPECT_NE(run.err.find("interrupted"), std::string::npos) << run.err;
  EXPECT_EQ(ReadFile(dir / "out.wav"), "keep me");
  auto entries = dir.Entries();
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"long.wav", "out.wav"}));
}

// --- information ------------------------------------------------------------

TEST(Render, ListPrintsTheParameterTableFromTheDescriptors) {
  ScratchDir dir;
  const RunResult run = RunRender({"--list"}, dir);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The linked module serves as the reference for the default texts, so this list does not repeat
  // them by hand.
  host::EmbeddedHost host(host::LinkedModule(), {});
  for (int i = 0; i < kParameterCount; ++i) {
    const ParameterInfo& p = *kParameterList[i];
    const char* text = host.Describe(i, p.defaultValue);
    char row[160];
    // The format must match the renderer's columns exactly, because the whole row with its line
    // end is searched for in the output. Describe returns null for a value without a text, which
    // the table shows as "(no text)".
    std::snprintf(row, sizeof row, "%-5d %-9s %-24s %-10s %-7d %s\n", i, p.name, p.description,
                  (std::to_string(p.minimum) + "-" + std::to_string(p.maximum)).c_str(), p.defaultValue,
                  text ? text : "(no text)");
    EXPECT_NE(run.out.find(row), std::string::npos) << row << "in\n" << run.out;
  }
  // Then each option with its range and default from the front ends' table.
  for (const frontend::Parameter& parameter : frontend::Parameters()) {
    if (!parameter.option) continue;  // the key is --key FILE, an option of the renderer's own
    const std::string row = std::string("--") + parameter.option + " ";
    // The space after the option keeps a short name from matching the start of a longer one.
    const size_t at = run.out.find("  " + row);
    ASSERT_NE(at, std::string::npos) << row << "in\n" << run.out;
    // Cut at the line end, so that the label, range and default must all stand on the option's own
    // line and not somewhere below.
    const std::string line = run.out.substr(at, run.out.find('\n', at) - at);
    EXPECT_NE(line.find(parameter.label), std::string::npos) << line;
    EXPECT_NE(line.find(frontend::RangeText(parameter.index) + "; default " + frontend::DefaultText(parameter.index)),
              std::string::npos)
        << line;
  }
}

// The help must contain the text that OptionHelp makes from the parameter table, word for word, so
// an option cannot be in the table and be absent or different in the help.
TEST(Render, HelpListsTheTablesOptions) {
  ScratchDir dir;
  const RunResult run = RunRender({"--help"}, dir);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("Parameters (every one not given keeps its default):\n" + frontend::OptionHelp()),
            std::string::npos)
      << run.out;
}

TEST(Render, DescribePrintsTheMachinesText) {
  // Names match in any case, and the values are raw: ratio 15 is 1 + 15/10 = 2.50:1, and attack
  // 400 reads 40.0 ms, in tenths. A value without a text, such as Follower 2, is still a success.
  // Gain -3 is described here although --set refuses negative values.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"Ratio", "15"}, "2.50:1"},       {{"ratio", "240"}, "25.00:1"},  {{"DE-ESS", "0"}, "Off"},
      {{"De-ess", "128"}, "20000.00 Hz"}, {{"Treshold", "0"}, "-64.0 dB"}, {{"Attack", "400"}, "40.0 ms"},
      {{"Bypass", "0"}, "Envelope"},      {{"Follower", "2"}, "(no text)"}, {{"AtckSmth", "64"}, "(no text)"},
      {{"Gain", "-3"}, "-3 dB"},
  };
  ScratchDir dir;
  for (const auto& [args, text] : cases) {
    std::vector<std::string> all = {"--describe"};
    all.insert(all.end(), args.begin(), args.end());
    const RunResult run = RunRender(all, dir);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, text + "\n") << args[0] << " " << args[1];
  }
  const RunResult unknown = RunRender({"--describe", "Volume", "3"}, dir);
  EXPECT_NE(unknown.exitCode, 0);
  EXPECT_NE(unknown.err.find("the parameters are De-ess"), std::string::npos);
}

// The module loaded from its file has to describe itself exactly as the one linked into the
// renderer does; the whole output is compared, not single rows.
TEST(Render, ModuleFileListsTheSameTable) {
  ScratchDir dir;
  const RunResult linked = RunRender({"--list"}, dir);
  const RunResult module = RunRender({"--list", "--module", KLARVEX_MODULE_PATH}, dir);
  ASSERT_EQ(module.exitCode, 0) << module.err;
  EXPECT_EQ(module.out, linked.out);
}

// --- demo, plot, summary ----------------------------------------------------

TEST(Render, DemoRendersTheSameSignalEveryTimeAndSummarises) {
  ScratchDir dir;
  const RunResult first = RunRender({"--demo", dir / "a.wav", "--float"}, dir);
  ASSERT_EQ(first.exitCode, 0) << first.err;
  const RunResult second = RunRender({"--demo", dir / "b.wav", "--float", "-q"}, dir);
  ASSERT_EQ(second.exitCode, 0) << second.err;
  // Compares whole files, headers included, so nothing that varies between runs, such as a time
  // stamp, may get into the output.
  EXPECT_EQ(ReadFile(dir / "a.wav"), ReadFile(dir / "b.wav"));
  EXPECT_EQ(second.out, "");
  const Audio demo = ReadAudio(dir / "a.wav");
  EXPECT_EQ(demo.channels, 2);
  EXPECT_EQ(demo.sampleRate, 44100);
  EXPECT_GE(demo.frames(), 3 * 44100);
  for (const char* line : {"duration      8.00 s", "input level   peak ", "output level  peak ", "gain reduction largest ",
                           "speed         "})
    EXPECT_NE(first.out.find(line), std::string::npos) << line << " in\n" << first.out;
}

// One sample of 1.0 among 44100 lifts the mean square only from 0.25 to about 0.250017, so the RMS
// still prints as -6.0 dBFS while the peak goes to 0.0. The peak is negative, so a meter that
// forgot the absolute value would report -6.0 for it.
TEST(Render, SummaryLevelsAreThoseOfTheFiles) {
  ScratchDir dir;
  Audio input;
  input.channels = 1;
  input.samples.assign(44100, 0.5f);  // -6.0 dBFS, peak and RMS alike
  input.samples[100] = -1.0f;         // one full-scale peak
  WriteAudio(dir / "in.wav", input);
  const RunResult run = RunRender({dir / "in.wav", dir / "out.wav", "--bypass", "on"}, dir);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("input level   peak 0.0 dBFS, RMS -6.0 dBFS"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("output level  peak 0.0 dBFS, RMS -6.0 dBFS"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("gain reduction largest 0.0 dB, average 0.0 dB"), std::string::npos) << run.out;

  // The constant level of -6 dBFS lies 24 dB above this threshold, so the largest reduction cannot
  // round to 0.0 dB. That shows that the zeros above come from the bypass and not from a meter
  // that does nothing.
  const RunResult compressed = RunRender({dir / "in.wav", dir / "out.wav", "--threshold", "-30", "--ratio", "10"}, dir);
  ASSERT_EQ(compressed.exitCode, 0);
  EXPECT_EQ(compressed.out.find("gain reduction largest 0.0 dB"), std::string::npos) << compressed.out;
}

TEST(Render, PlotIsAValidPngOfTheAdvertisedSize) {
  ScratchDir dir;
  const RunResult run = RunRender({"--demo", dir / "demo.wav", "--plot", dir / "demo.png", "--threshold", "-20"}, dir);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  cairo_surface_t* image = cairo_image_surface_create_from_png((dir / "demo.png").c_str());
  // Has to hold before the pixels are touched: for a surface in an error state cairo returns a
  // null data pointer.
  ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(image), 1200);
  EXPECT_EQ(cairo_image_surface_get_height(image), 800);
  // Not a blank page: the traces put many colours on it.
  cairo_surface_flush(image);
  const unsigned char* data = cairo_image_surface_get_data(image);
  // The length of a row in bytes, which cairo may pad, so each row is addressed through it and not
  // by 1200 pixels times 4.
  const int stride = cairo_image_surface_get_stride(image);
  size_t inked = 0;
  for (int y = 0; y < 800; ++y)
    for (int x = 0; x < 1200; ++x) inked += reinterpret_cast<const std::uint32_t*>(data + y * stride)[x] != 0xffffffffu;
  // 19200 pixels, or 2 % of the page, must differ from opaque white.
  EXPECT_GT(inked, 1200u * 800u / 50);
  cairo_surface_destroy(image);
  EXPECT_NE(run.out.find("plot          " + (dir / "demo.png")), std::string::npos);
}

// The extension is in capitals on purpose: the choice between PNG and SVG must not depend on case.
// The closing tag shows that the file was written to its end.
TEST(Render, PlotAsSvg) {
  ScratchDir dir;
  WriteAudio(dir / "in.wav", TestSignal(44100, 2, 1.0));
  const RunResult run = RunRender({dir / "in.wav", dir / "out.wav", "--plot", dir / "levels.SVG", "-q"}, dir);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string svg = ReadFile(dir / "levels.SVG");
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_NE(svg.find("<svg"), std::string::npos);
  EXPECT_NE(svg.find("width=\"1200\""), std::string::npos);
  EXPECT_NE(svg.find("</svg>"), std::string::npos);
}

// The plot is asked for as well, because its line in the summary must be silenced too.
TEST(Render, QuietPrintsNothing) {
  ScratchDir dir;
  WriteAudio(dir / "in.wav", TestSignal(44100, 2, 0.5));
  // Settings that compress it: a render that reduced nothing would warn.
  const RunResult run =
      RunRender({dir / "in.wav", dir / "out.wav", "--quiet", "--threshold", "-40", "--plot", dir / "p.png"}, dir);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
}

// --- memory -----------------------------------------------------------------

void WriteLongFile(const std::string& path, double seconds) {
  // Written in pieces so that the test itself stays small too.
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr);
  // One ten-second piece is written again and again, so the length goes up in steps of ten
  // seconds: 10 gives one piece and 600 gives 60.
  const Audio piece = Quantized(TestSignal(44100, 2, 10.0, 21), 16, info.format);
  std::vector<short> shorts(piece.samples.size());
  // The samples are already whole steps of 1/32768 within range, so the multiplication gives exact
  // integers and the cast cannot overflow.
  for (size_t i = 0; i < shorts.size(); ++i) shorts[i] = static_cast<short>(std::lrint(piece.samples[i] * 32768.0));
  for (double done = 0; done < seconds; done += 10.0) sf_writef_short(file, shorts.data(), piece.frames());
  sf_close(file);
}

// The short run measures what the program, its libraries and the plot need in any case; the long
// one has 60 times the audio and may need only a little more. Both draw a plot, so levels
// collected for the drawing count as well.
TEST(Render, PeakMemoryDoesNotGrowWithTheLengthOfTheFile) {
  ScratchDir dir;
  WriteLongFile(dir / "short.wav", 10);
  WriteLongFile(dir / "long.wav", 600);
  RunResult shortRun, longRun;
  const long shortKb = PeakMemoryKb({dir / "short.wav", dir / "short-out.wav", "--plot", dir / "s.png", "-q"}, dir, &shortRun);
  const long longKb = PeakMemoryKb({dir / "long.wav", dir / "long-out.wav", "--plot", dir / "l.png", "-q"}, dir, &longRun);
  ASSERT_EQ(shortRun.exitCode, 0) << shortRun.err;
  ASSERT_EQ(longRun.exitCode, 0) << longRun.err;
  // PeakMemoryKb gives -1 when there is no figure, and two such values would pass the comparison
  // below.
  ASSERT_GT(shortKb, 0) << "no peak memory from /usr/bin/time (tools/install-deps installs it)";
  ASSERT_GT(longKb, 0);
  SF_INFO written{};
  SNDFILE* file = sf_open((dir / "long-out.wav").c_str(), SFM_READ, &written);
  ASSERT_NE(file, nullptr);
  sf_close(file);
  // Makes sure that all 26460000 frames were rendered. A program that stopped early would use
  // little memory and pass the comparison below for the wrong reason.
  EXPECT_EQ(written.frames, 600 * 44100);
  // 10 minutes of stereo is 106 MB of samples; any buffering of them shows.
  constexpr long kAllowanceKb = 8 * 1024;
  EXPECT_LT(longKb, shortKb + kAllowanceKb) << "10 s: " << shortKb << " kB, 10 min: " << longKb << " kB";
  std::printf("peak memory: 10 s %ld kB, 10 min %ld kB\n", shortKb, longKb);
}

}  // namespace
}  // namespace klarvex::test
