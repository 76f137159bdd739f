// klarvex-render used as people use file tools: formats by extension, pipes
// to and from other programs, batches, loudness figures, names and values,
// presets, help and version.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "boundary/machine_info.h"
#include "frontend/parameter_fields.h"
#include "frontend/presets.h"
#include "host/embedded_host.h"
#include "klarvex_version.h"
#include "tests/render/render_fixture.h"

namespace klarvex::test {
namespace {

using frontend::SetField;

// A file's container, sample type and samples as libsndfile reads them.
struct FileFacts {
  int major = 0;
  int subtype = 0;
  int sampleRate = 0;
  Audio audio;
};

FileFacts FactsOf(const std::string& path) {
  FileFacts facts;
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) {
    ADD_FAILURE() << "cannot open " << path << ": " << sf_strerror(nullptr);
    return facts;
  }
  sf_close(file);
  facts.major = info.format & SF_FORMAT_TYPEMASK;
  facts.subtype = info.format & SF_FORMAT_SUBMASK;
  facts.sampleRate = info.samplerate;
  facts.audio = ReadAudio(path);
  return facts;
}

// Every sample rounded to a step of 2^-(bits-1), as a file of that depth
// holds it (which has no negative zero).
Audio Quantized(Audio audio, int bits, int format) {
  const double scale = std::ldexp(1.0, bits - 1);
  for (float& s : audio.samples)
    s = static_cast<float>((std::clamp(std::nearbyint(s * scale), -scale, scale - 1) + 0.0) / scale);
  audio.format = format;
  return audio;
}

bool SameSamples(const Audio& a, const Audio& b) {
  return a.channels == b.channels && a.samples.size() == b.samples.size() &&
         std::memcmp(a.samples.data(), b.samples.data(), a.samples.size() * sizeof(float)) == 0;
}

double RmsDb(const Audio& audio) {
  double sum = 0;
  for (float s : audio.samples) sum += static_cast<double>(s) * s;
  return 10 * std::log10(sum / std::max<size_t>(1, audio.samples.size()));
}

size_t Lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// --- formats --------------------------------------------------------------------

struct FormatCase {
  const char* output;   // the output's name, or "NAME --type T"
  int major;
  int subtype;          // expected; 0: the codec's
  bool lossless;        // the samples are those of the reference render
};

// From a 16-bit WAV input: every type the extension names, the sample type kept.
const FormatCase kFromSixteen[] = {
    {"out.wav", SF_FORMAT_WAV, SF_FORMAT_PCM_16, true},     {"out.flac", SF_FORMAT_FLAC, SF_FORMAT_PCM_16, true},
    {"out.aiff", SF_FORMAT_AIFF, SF_FORMAT_PCM_16, true},   {"out.aif", SF_FORMAT_AIFF, SF_FORMAT_PCM_16, true},
    {"out.au", SF_FORMAT_AU, SF_FORMAT_PCM_16, true},       {"out.w64", SF_FORMAT_W64, SF_FORMAT_PCM_16, true},
    {"out.caf", SF_FORMAT_CAF, SF_FORMAT_PCM_16, true},     {"out.rf64", SF_FORMAT_RF64, SF_FORMAT_PCM_16, true},
    {"OUT.FLAC", SF_FORMAT_FLAC, SF_FORMAT_PCM_16, true},   {"out.ogg", SF_FORMAT_OGG, SF_FORMAT_VORBIS, false},
    {"out.opus", SF_FORMAT_OGG, SF_FORMAT_OPUS, false},     {"out.mp3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III, false},
    {"odd.name --type flac", SF_FORMAT_FLAC, SF_FORMAT_PCM_16, true},
    {"out.wav --type aiff", SF_FORMAT_AIFF, SF_FORMAT_PCM_16, true},
};

std::vector<std::string> Split(const std::string& text) {
  std::istringstream words(text);
  std::vector<std::string> all;
  for (std::string word; words >> word;) all.push_back(word);
  return all;
}

TEST(Formats, TheExtensionNamesTheFormatAndLosslessOnesKeepTheSamples) {
  ScratchDir dir;
  const Audio input = Quantized(TestSignal(48000, 2, 1.5), 16, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  WriteAudio(dir / "in.wav", input);
  const std::vector<std::string> settings = {"--threshold", "-30", "--ratio", "4", "-q"};
  std::vector<std::string> args = {dir / "in.wav", dir / "reference.wav"};
  args.insert(args.end(), settings.begin(), settings.end());
  ASSERT_EQ(RunRender(args, dir).exitCode, 0);
  const Audio reference = ReadAudio(dir / "reference.wav");
  for (const FormatCase& c : kFromSixteen) {
    SCOPED_TRACE(c.output);
    std::vector<std::string> words = Split(c.output);
    const std::string output = dir / words[0];
    words[0] = output;
    std::vector<std::string> all = {dir / "in.wav"};
    all.insert(all.end(), words.begin(), words.end());
    all.insert(all.end(), settings.begin(), settings.end());
    const RunResult run = RunRender(all, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const FileFacts facts = FactsOf(output);
    EXPECT_EQ(facts.major, c.major);
    EXPECT_EQ(facts.subtype, c.subtype);
    EXPECT_EQ(facts.sampleRate, 48000);
    if (c.lossless) {
      EXPECT_TRUE(SameSamples(facts.audio, reference));
    } else {
      // A lossy codec: about the same level, about the same length.
      EXPECT_NEAR(RmsDb(facts.audio), RmsDb(reference), 1.0);
      EXPECT_NEAR(static_cast<double>(facts.audio.frames()), static_cast<double>(reference.frames()), 4800);
    }
    unlink(output.c_str());
  }
}

// The sample type follows the input where the output can hold it, and the
// nearest one where not; the other way round, FLAC in gives WAV out.
TEST(Formats, TheInputsSampleTypeOrTheNearest) {
  struct Case {
    int inputFormat;
    int bits;  // of the input's samples, 0: float
    const char* output;
    int major, subtype;
    int keptBits;  // the output holds the input at this depth (-1: exactly, 0: lossy)
  };
  const Case cases[] = {
      {SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 24, "out.wav", SF_FORMAT_WAV, SF_FORMAT_PCM_24, -1},
      {SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 16, "out.wav", SF_FORMAT_WAV, SF_FORMAT_PCM_16, -1},
      {SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0, "out.flac", SF_FORMAT_FLAC, SF_FORMAT_PCM_24, 24},
      {SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0, "out.aiff", SF_FORMAT_AIFF, SF_FORMAT_FLOAT, -1},
      {SF_FORMAT_WAV | SF_FORMAT_PCM_32, 32, "out.flac", SF_FORMAT_FLAC, SF_FORMAT_PCM_24, 24},
      {SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 8, "out.au", SF_FORMAT_AU, SF_FORMAT_PCM_S8, -1},
      {SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0, "out.mp3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III, 0},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.output) + " from format " + std::to_string(c.inputFormat));
    Audio input = TestSignal(44100, 2, 0.5);
    if (c.bits) input = Quantized(input, c.bits, c.inputFormat);
    input.format = c.inputFormat;
    WriteAudio(dir / "input", input);
    // The machine passes the input through, so the output is the input at the output's depth.
    const RunResult run = RunRender({dir / "input", dir / c.output, "--bypass", "on", "-q"}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const FileFacts facts = FactsOf(dir / c.output);
    EXPECT_EQ(facts.major, c.major);
    EXPECT_EQ(facts.subtype, c.subtype);
    const Audio given = ReadAudio(dir / "input");
    if (c.keptBits < 0) {
      EXPECT_TRUE(SameSamples(facts.audio, given));
    } else if (c.keptBits > 0) {
      EXPECT_TRUE(SameSamples(facts.audio, Quantized(given, c.keptBits, 0)));
    }
    unlink((dir / c.output).c_str());
  }
}

TEST(Formats, AnUnknownExtensionOrTypeIsRefusedWithTheKnownOnes) {
  ScratchDir dir;
  WriteAudio(dir / "in.wav", TestSignal(44100, 1, 0.2));
  const RunResult extension = RunRender({dir / "in.wav", dir / "out.xyz"}, dir);
  EXPECT_EQ(extension.exitCode, 2);
  EXPECT_TRUE(Has(extension.err, "from its extension '.xyz': the known ones are wav, flac, ogg, opus, mp3, aiff"))
      << extension.err;
  const RunResult type = RunRender({dir / "in.wav", dir / "out.wav", "--type", "m4a"}, dir);
  EXPECT_EQ(type.exitCode, 2);
  EXPECT_TRUE(Has(type.err, "--type m4a: unknown type; the types are wav, flac")) << type.err;
  EXPECT_EQ(Lines(extension.err) + Lines(type.err), 2u);
  EXPECT_EQ(access((dir / "out.xyz").c_str(), F_OK), -1);
  // A rate the codec does not take is named before any work.
  const RunResult rate = RunRender({dir / "in.wav", dir / "out.opus"}, dir);
  EXPECT_NE(rate.exitCode, 0);
  EXPECT_TRUE(Has(rate.err, "Ogg Opus takes a sample rate of 8000, 12000, 16000, 24000 or 48000 Hz, not 44100"))
      << rate.err;
}

// --- quality of lossy outputs ------------------------------------------------------

int BitRate(const std::string& path, const ScratchDir& dir) {
  const RunResult probe =
      RunShell("ffprobe -v error -show_entries format=bit_rate -of default=nw=1:nk=1 '" + path + "'", dir);
  return std::atoi(probe.out.c_str());
}

TEST(Quality, ReencodingA192kMp3KeepsAboutItsRateAndQualityLowersIt) {
  if (!HaveProgram("ffmpeg") || !HaveProgram("ffprobe")) GTEST_SKIP() << "needs ffmpeg";
  ScratchDir dir;
  WriteAudio(dir / "source.wav", TestSignal(44100, 2, 6.0));
  ASSERT_EQ(RunShell("ffmpeg -v error -i source.wav -c:a libmp3lame -b:a 192k in.mp3", dir).exitCode, 0);
  const int in = BitRate(dir / "in.mp3", dir);
  ASSERT_NEAR(in, 192000, 8000);
  ASSERT_EQ(RunRender({dir / "in.mp3", dir / "default.mp3", "-q"}, dir).exitCode, 0);
  ASSERT_EQ(RunRender({dir / "in.mp3", dir / "low.mp3", "--quality", "0.2", "-q"}, dir).exitCode, 0);
  ASSERT_EQ(RunRender({dir / "in.mp3", dir / "low.ogg", "--quality", "0.2", "-q"}, dir).exitCode, 0);
  ASSERT_EQ(RunRender({dir / "in.mp3", dir / "high.ogg", "-q"}, dir).exitCode, 0);
  const int kept = BitRate(dir / "default.mp3", dir);
  EXPECT_GE(kept, in * 3 / 4) << "the default quality lost a quarter of the rate or more";
  EXPECT_LT(BitRate(dir / "low.mp3", dir), kept * 3 / 4);
  EXPECT_LT(BitRate(dir / "low.ogg", dir), BitRate(dir / "high.ogg", dir) * 3 / 4);
  const RunResult bad = RunRender({dir / "in.mp3", dir / "x.mp3", "--quality", "1.5"}, dir);
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_TRUE(Has(bad.err, "--quality 1.5: give a number from 0 to 1")) << bad.err;
}

// --- pipes ------------------------------------------------------------------------

class Pipes : public ::testing::Test {
 protected:
  void SetUp() override {
    input_ = Quantized(TestSignal(44100, 2, 2.0), 16, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    WriteAudio(dir_ / "in.wav", input_);
    Audio flac = input_;
    flac.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    WriteAudio(dir_ / "in.flac", flac);
    ASSERT_EQ(RunRender({dir_ / "in.wav", dir_ / "reference.wav", "--threshold", "-30", "-q"}, dir_).exitCode, 0);
    reference_ = ReadAudio(dir_ / "reference.wav");
  }
  void ExpectReference(const std::string& name) {
    SCOPED_TRACE(name);
    const Audio got = ReadAudio(dir_ / name);
    EXPECT_TRUE(SameSamples(got, reference_)) << got.frames() << " frames, expected " << reference_.frames();
  }
  ScratchDir dir_;
  Audio input_, reference_;
};

// "klarvex-render in.wav - > x.wav" gives the audio in x.wav, and no file "-".
TEST_F(Pipes, DashIsStandardOutputNotAFile) {
  const RunResult run = RunShell("$K in.wav - --threshold -30 > x.wav", dir_);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ExpectReference("x.wav");
  EXPECT_EQ(access((dir_ / "-").c_str(), F_OK), -1) << "a file named '-' was made";
  EXPECT_TRUE(Has(run.err, "Summary:")) << "the report goes to standard error";
}

TEST_F(Pipes, StandardInputFromCatSoxAndFfmpeg) {
  struct Case {
    const char* writer;
    const char* program;
  };
  const Case cases[] = {
      {"cat in.wav", nullptr},
      {"cat in.flac", nullptr},
      {"sox in.wav -t wav -", "sox"},
      {"sox in.wav -t flac -", "sox"},
      {"ffmpeg -v error -i in.wav -f wav -", "ffmpeg"},
      {"ffmpeg -v error -i in.wav -f flac -", "ffmpeg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.writer);
    if (c.program && !HaveProgram(c.program)) continue;
    const RunResult run = RunShell(std::string(c.writer) + " | $K - got.wav --threshold -30 -q", dir_);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "") << "no warning for a stream of unknown length";
    ExpectReference("got.wav");
    unlink((dir_ / "got.wav").c_str());
  }
}

// A WAV whose header gives its real length, longer than what is kept of a
// stream while it is opened (4 MiB; the reader looks for chunks after the
// audio): all of its frames come through, not none.
TEST_F(Pipes, ALongWavWithItsLengthInTheHeaderComesThroughWhole) {
  const Audio longer = Quantized(TestSignal(44100, 2, 30.0), 16, SF_FORMAT_WAV | SF_FORMAT_PCM_16);  // 5.3 MB
  WriteAudio(dir_ / "long.wav", longer);
  ASSERT_EQ(RunRender({dir_ / "long.wav", dir_ / "long-reference.wav", "--threshold", "-30", "-q"}, dir_).exitCode, 0);
  const Audio reference = ReadAudio(dir_ / "long-reference.wav");
  ASSERT_EQ(reference.frames(), longer.frames());
  for (const char* writer : {"cat long.wav", "sox long.wav -t wav -"}) {
    SCOPED_TRACE(writer);
    if (std::string(writer).rfind("sox", 0) == 0 && !HaveProgram("sox")) continue;
    const RunResult run = RunShell(std::string(writer) + " | $K - got.wav --threshold -30 -q", dir_);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const Audio got = ReadAudio(dir_ / "got.wav");
    EXPECT_TRUE(SameSamples(got, reference)) << got.frames() << " frames, expected " << reference.frames();
    unlink((dir_ / "got.wav").c_str());
  }
}

// WAV and AU go out with their sizes where the input's header gives its
// length, FLAC front to back: sox and ffmpeg read each from the pipe without
// a warning, and only audio reaches standard output. A stream of unknown
// length goes out with the size sox writes for one, which sox reads without
// a warning too (ffmpeg flags the last, partial packet of any such stream,
// sox's own included).
TEST_F(Pipes, StandardOutputIntoSoxAndFfmpegWithoutAWarning) {
  struct Case {
    const char* type;
    const char* reader;
    const char* program;
    bool unknownLength;
  };
  const Case cases[] = {
      {"wav", "sox -t wav - -b 16 got.wav", "sox", false},
      {"wav", "ffmpeg -v warning -f wav -i - -c:a pcm_s16le got.wav", "ffmpeg", false},
      {"flac", "sox -t flac - -b 16 got.wav", "sox", false},
      {"flac", "ffmpeg -v warning -f flac -i - -c:a pcm_s16le got.wav", "ffmpeg", false},
      {"au", "sox -t au - -b 16 got.wav", "sox", false},
      {"au", "ffmpeg -v warning -f au -i - -c:a pcm_s16le got.wav", "ffmpeg", false},
      {"wav", "sox -t wav - -b 16 got.wav", "sox", true},
      {"wav", "ffmpeg -v error -f wav -i - -c:a pcm_s16le got.wav", "ffmpeg", true},
      {"au", "sox -t au - -b 16 got.wav", "sox", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.unknownLength ? "(unknown length) " : "") + c.type + " | " + c.reader);
    if (!HaveProgram(c.program) || (c.unknownLength && !HaveProgram("sox"))) continue;
    // sox writes a stream of raw samples as a WAV of unknown length.
    const std::string input = c.unknownLength ? "sox -V1 in.wav -t raw - | sox -V1 -t raw -r 44100 -e signed -b 16 -c 2 - -t wav - | $K -"
                                              : "$K in.wav";
    const RunResult run =
        RunShell(input + " - --type " + c.type + " --threshold -30 2>render.err | " + c.reader, dir_);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const char* complaint : {"WARN", "arning", "orrupt", "nvalid", "Ignoring", "FAIL", "rror"})
      EXPECT_FALSE(Has(run.err, complaint)) << run.err;
    EXPECT_TRUE(Has(ReadFile(dir_ / "render.err"), "Summary:"));
    ExpectReference("got.wav");
    unlink((dir_ / "got.wav").c_str());
  }
}

// A 24-bit WAV in the extensible layout (what sox writes for more than 16
// bits) to a name without an extension stays a WAV of the same depth.
TEST_F(Pipes, AnExtensibleWavToStandardOutputStaysAWav) {
  Audio extensible = input_;
  extensible.format = SF_FORMAT_WAVEX | SF_FORMAT_PCM_24;
  WriteAudio(dir_ / "inx.wav", extensible);
  const RunResult run = RunShell("$K inx.wav - --bypass on -q > got.wav", dir_);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const FileFacts facts = FactsOf(dir_ / "got.wav");
  EXPECT_EQ(facts.major, SF_FORMAT_WAV);
  EXPECT_EQ(facts.subtype, SF_FORMAT_PCM_24);
  EXPECT_TRUE(SameSamples(facts.audio, ReadAudio(dir_ / "inx.wav")));
}

// FLAC both ways through one render, and a render between two others.
TEST_F(Pipes, FlacStreamsThroughAChain) {
  const RunResult run = RunShell("cat in.flac | $K - - --type flac -q --threshold -30 | $K - - -q --bypass on > got.flac", dir_);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(FactsOf(dir_ / "got.flac").major, SF_FORMAT_FLAC);
  ExpectReference("got.flac");
}

// AIFF carries its length at the front: it is finished in a spool file and
// then sent, and the render says so before it starts.
TEST_F(Pipes, AFormatThatCannotStreamSaysSoBeforeAnyWork) {
  const RunResult run = RunShell("$K in.wav - --type aiff --threshold -30 2>render.err | cat > got.aiff", dir_);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string err = ReadFile(dir_ / "render.err");
  const size_t note = err.find("AIFF cannot be written as it is made");
  ASSERT_NE(note, std::string::npos) << err;
  EXPECT_LT(note, err.find("Settings:")) << "the note comes before the render";
  EXPECT_EQ(FactsOf(dir_ / "got.aiff").major, SF_FORMAT_AIFF);
  ExpectReference("got.aiff");
}

// --- batches ------------------------------------------------------------------------

class Batch : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir((dir_ / "in").c_str(), 0755);
    mkdir((dir_ / "in/sub").c_str(), 0755);
    WriteAudio(dir_ / "in/a.wav", Quantized(TestSignal(44100, 2, 1.5, 1), 16, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    WriteAudio(dir_ / "in/b.flac", Quantized(TestSignal(48000, 1, 1.0, 2), 24, SF_FORMAT_FLAC | SF_FORMAT_PCM_24));
    Audio c = TestSignal(96000, 2, 1.2, 3);
    c.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    WriteAudio(dir_ / "in/c.wav", c);
    WriteAudio(dir_ / "in/d.aiff", Quantized(TestSignal(22050, 1, 0.8, 4), 16, SF_FORMAT_AIFF | SF_FORMAT_PCM_16));
    WriteFile(dir_ / "in/bad.wav", "not a sound at all\n");
    WriteFile(dir_ / "in/notes.txt", "a file that is no audio\n");
    WriteAudio(dir_ / "in/sub/e.wav", Quantized(TestSignal(32000, 2, 0.5, 5), 16, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
  }
  ScratchDir dir_;
};

const char* const kBatchFiles[] = {"a.wav", "b.flac", "c.wav", "d.aiff"};

TEST_F(Batch, MixedRatesAndABadFileOneLineEachAndAFailingStatus) {
  for (const char* jobs : {"1", "8"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    const std::string out = dir_ / (std::string("out") + jobs);
    const RunResult run = RunRender({dir_ / "in", "-o", out, "--jobs", jobs, "--threshold", "-30"}, dir_);
    EXPECT_EQ(run.exitCode, 1) << "one file failed";
    EXPECT_EQ(Lines(run.out), 5u) << run.out;  // four files and the total
    for (const char* name : kBatchFiles) {
      EXPECT_TRUE(Has(run.out, dir_ / "in/" + name + " -> " + out + "/" + name + ": ")) << name << "\n" << run.out;
      EXPECT_EQ(access((out + "/" + name).c_str(), F_OK), 0) << name;
    }
    EXPECT_TRUE(Has(run.out, "5 files: 4 rendered, 1 failed")) << run.out;
    EXPECT_TRUE(Has(run.err, "bad.wav: cannot read input")) << run.err;
    EXPECT_EQ(Lines(run.err), 1u) << run.err;
    EXPECT_EQ(access((out + "/bad.wav").c_str(), F_OK), -1);
    EXPECT_EQ(access((out + "/sub").c_str(), F_OK), -1) << "not recursive without --recursive";
  }
  // The same bits whether rendered one at a time, eight at once or alone.
  for (const char* name : kBatchFiles) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(ReadFile(dir_ / "out1/" + name) == ReadFile(dir_ / "out8/" + name));
    ASSERT_EQ(RunRender({dir_ / "in/" + name, dir_ / "alone-" + name, "--threshold", "-30", "-q"}, dir_).exitCode, 0);
    EXPECT_TRUE(ReadFile(dir_ / "out8/" + name) == ReadFile(dir_ / "alone-" + name));
  }
}

// With attack smoothing, each machine's crest measure must rise at its own
// rate: files of different rates rendered at once still give their own bits.
TEST_F(Batch, MixedRatesWithAttackSmoothingGiveTheBitsOfEachAlone) {
  const std::vector<std::string> settings = {"--threshold", "-30", "--smoothing", "64", "-q"};
  std::vector<std::string> args = {dir_ / "in/a.wav", dir_ / "in/b.flac", dir_ / "in/c.wav", dir_ / "in/d.aiff",
                                   "-o", dir_ / "out", "--jobs", "4"};
  args.insert(args.end(), settings.begin(), settings.end());
  ASSERT_EQ(RunRender(args, dir_).exitCode, 0);
  for (const char* name : kBatchFiles) {
    SCOPED_TRACE(name);
    std::vector<std::string> alone = {dir_ / "in/" + name, dir_ / "alone-" + name};
    alone.insert(alone.end(), settings.begin(), settings.end());
    ASSERT_EQ(RunRender(alone, dir_).exitCode, 0);
    EXPECT_TRUE(ReadFile(dir_ / "out/" + name) == ReadFile(dir_ / "alone-" + name));
  }
}

TEST_F(Batch, RecursiveTypeAndNeverOverAnInput) {
  const RunResult run =
      RunRender({dir_ / "in", "-o", dir_ / "flacs", "--recursive", "--type", "flac", "-q", "--jobs", "3"}, dir_);
  EXPECT_EQ(run.exitCode, 1) << run.err;  // bad.wav
  for (const char* name : {"a.flac", "b.flac", "c.flac", "d.flac", "sub/e.flac"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(FactsOf(dir_ / "flacs/" + name).major, SF_FORMAT_FLAC);
  }
  // Into the inputs' own folder: a.wav would be its own output. Every input
  // stays as it was, and the one whose output is new is rendered.
  const std::string before = ReadFile(dir_ / "in/a.wav");
  const RunResult onto = RunRender({dir_ / "in/a.wav", dir_ / "in/d.aiff", "-o", dir_ / "in", "--type", "wav"}, dir_);
  EXPECT_EQ(onto.exitCode, 1);
  EXPECT_TRUE(Has(onto.err, "a batch never replaces an input")) << onto.err;
  EXPECT_TRUE(ReadFile(dir_ / "in/a.wav") == before);
  EXPECT_EQ(FactsOf(dir_ / "in/d.wav").major, SF_FORMAT_WAV);
  // Several inputs without a folder for them are refused, naming -o.
  const RunResult several = RunRender({dir_ / "in/a.wav", dir_ / "in/d.aiff", dir_ / "x.wav"}, dir_);
  EXPECT_EQ(several.exitCode, 2);
  EXPECT_TRUE(Has(several.err, "-o DIR")) << several.err;
}

TEST_F(Batch, JsonHasOneObjectPerFile) {
  const RunResult run = RunRender({dir_ / "in/a.wav", dir_ / "in/bad.wav", "-o", dir_ / "out", "--json", "-"}, dir_);
  EXPECT_EQ(run.exitCode, 1);
  ASSERT_EQ(run.out.front(), '[') << run.out;
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 2) << run.out;
  EXPECT_TRUE(Has(run.out, "\"input_file\": \"" + (dir_ / "in/a.wav") + "\", \"output_file\": \"" +
                               (dir_ / "out/a.wav") + "\", \"ok\": true"))
      << run.out;
  EXPECT_TRUE(Has(run.out, "\"ok\": false, \"error\": \"cannot read input")) << run.out;
  EXPECT_TRUE(Has(run.err, "1 rendered, 1 failed")) << "the text report moves to standard error";
}

// --- loudness ----------------------------------------------------------------------

struct FfmpegLoudness {
  double integrated = NAN, range = NAN, truePeak = NAN;
};

FfmpegLoudness MeasureWithFfmpeg(const std::string& file, const ScratchDir& dir) {
  const RunResult run =
      RunShell("ffmpeg -nostats -hide_banner -i '" + file + "' -af ebur128=peak=true -f null - 2>&1", dir);
  FfmpegLoudness result;
  const size_t summary = run.out.rfind("Summary:");
  if (summary == std::string::npos) return result;
  const std::string tail = run.out.substr(summary);
  std::smatch match;
  if (std::regex_search(tail, match, std::regex(R"(I:\s+(-?[0-9.]+) LUFS)"))) result.integrated = std::stod(match[1]);
  if (std::regex_search(tail, match, std::regex(R"(LRA:\s+(-?[0-9.]+) LU)"))) result.range = std::stod(match[1]);
  if (std::regex_search(tail, match, std::regex(R"(Peak:\s+(-?[0-9.]+) dBFS)"))) result.truePeak = std::stod(match[1]);
  return result;
}

// Two tones and some noise under a level that swells and fades by 15 dB
// twice, with a burst now and then for the compressor to catch: material
// with a loudness range and peaks between the samples.
Audio Varied(int sampleRate, int channels, double seconds) {
  Audio audio;
  audio.sampleRate = sampleRate;
  audio.channels = channels;
  audio.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  const auto frames = static_cast<std::int64_t>(seconds * sampleRate);
  std::uint32_t seed = 7;
  for (std::int64_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / sampleRate;
    const double swell = std::pow(10.0, -15.0 * (1 - std::cos(2 * M_PI * t / (seconds / 2))) / 2 / 20);
    const double burst = std::fmod(t, 1.5) < 0.08 ? 2.5 : 1.0;
    for (int c = 0; c < channels; ++c) {
      seed = seed * 1664525u + 1013904223u;
      const double noise = (static_cast<double>(seed >> 8) / 8388608.0 - 1) * 0.05;
      const double tones = 0.2 * std::sin(2 * M_PI * 440 * t + c) + 0.12 * std::sin(2 * M_PI * 1250 * t);
      audio.samples.push_back(static_cast<float>(swell * burst * (tones + noise)));
    }
  }
  return audio;
}

TEST(Loudness, AgreesWithFfmpegsMeterOnInputAndOutput) {
  if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "needs ffmpeg";
  struct Case {
    int rate, channels;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {48000, 2, {"--threshold", "-30", "--ratio", "6", "--attack", "5", "--makeup", "8"}},
      {44100, 2, {"--preset", "drum-bus"}},
      {48000, 1, {"--threshold", "-20"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
    ScratchDir dir;
    const Audio input = Varied(c.rate, c.channels, 24.0);
    WriteAudio(dir / "in.wav", input);
    std::vector<std::string> args = {dir / "in.wav", dir / "out.wav", "--json", dir / "summary.json"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult run = RunRender(args, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string json = ReadFile(dir / "summary.json");
    for (const char* side : {"input", "output"}) {
      SCOPED_TRACE(side);
      const FfmpegLoudness ffmpeg = MeasureWithFfmpeg(dir / (std::string(side == std::string("input") ? "in" : "out") + ".wav"), dir);
      const std::string prefix = std::string(side) + ".";
      // ffmpeg prints one decimal: within 0.1 of it is within 0.15 of its value.
      EXPECT_NEAR(JsonNumber(json, prefix + "integrated_lufs"), ffmpeg.integrated, 0.1 + 0.05) << json;
      EXPECT_NEAR(JsonNumber(json, prefix + "loudness_range_lu"), ffmpeg.range, 0.1 + 0.05) << json;
      EXPECT_NEAR(JsonNumber(json, prefix + "true_peak_dbtp"), ffmpeg.truePeak, 0.1 + 0.05) << json;
      EXPECT_GT(JsonNumber(json, prefix + "loudness_range_lu"), 1.0) << "the material has a range";
    }
    // The text summary gives the same figures.
    char line[96];
    std::snprintf(line, sizeof line, "loudness      input %.1f LUFS, output %.1f LUFS",
                  JsonNumber(json, "input.integrated_lufs"), JsonNumber(json, "output.integrated_lufs"));
    EXPECT_TRUE(Has(run.out, line)) << line << "\n" << run.out;
  }
}

TEST(Loudness, JsonCarriesEveryKeyAndTheSettings) {
  ScratchDir dir;
  WriteAudio(dir / "in.wav", TestSignal(44100, 2, 3.0));
  const RunResult run = RunRender({dir / "in.wav", dir / "out.flac", "--json", "-", "--set", "Ratio=30"}, dir);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(Has(run.err, "Summary:")) << "the text goes to standard error when the JSON is on standard output";
  const std::string& json = run.out;
  for (const char* key : {"input.integrated_lufs", "input.loudness_range_lu", "input.true_peak_dbtp",
                          "input.peak_dbfs", "input.rms_dbfs", "output.integrated_lufs", "output.loudness_range_lu",
                          "output.true_peak_dbtp", "output.peak_dbfs", "output.rms_dbfs", "gain_reduction.max_db",
                          "gain_reduction.mean_db", "duration_s", "sample_rate", "channels"})
    EXPECT_FALSE(std::isnan(JsonNumber(json, key))) << key << " in\n" << json;
  EXPECT_EQ(JsonNumber(json, "sample_rate"), 44100);
  EXPECT_EQ(JsonNumber(json, "channels"), 2);
  EXPECT_NEAR(JsonNumber(json, "duration_s"), 3.0, 1e-3);
  // The machine's text beside the value in the options' units.
  EXPECT_TRUE(Has(json, "\"settings\": {\"De-ess\": {\"raw\": 0, \"text\": \"Off\", \"value\": 0.0000, \"unit\": \"Hz\"}"))
      << json;
  EXPECT_TRUE(Has(json, "\"Ratio\": {\"raw\": 30, \"text\": \"4.00:1\", \"value\": 4.0000, \"unit\": \"ratio\"}")) << json;
  EXPECT_TRUE(Has(json, "\"Knee\": {\"raw\": 60, \"text\": \"6.0 dB\", \"value\": 34.6652, \"unit\": \"dB\"}")) << json;
  EXPECT_TRUE(Has(json, "\"Decay\": {\"raw\": 2000, \"text\": \"200.0 ms\", \"value\": 2000.0000, \"unit\": \"ms\"}"))
      << json;
  EXPECT_EQ(json.back(), '\n');
  EXPECT_EQ(Lines(json), 1u);
  // The peak is the same figure the text summary gives.
  const double peak = JsonNumber(json, "output.peak_dbfs");
  char text[64];
  std::snprintf(text, sizeof text, "output level  peak %.1f dBFS", peak);
  EXPECT_TRUE(Has(run.err, text)) << text << "\n" << run.err;
}

// The output's figures are those of the file written: a 16-bit file holds
// what lay beyond full scale at full scale, and the summary, the JSON and
// FFmpeg's meter agree on it; the clipping is a warning, with --quiet too. A
// float file holds the samples as the machine gave them.
double Db(double level) { return 20 * std::log10(level); }

TEST(Loudness, TheOutputIsMeasuredAsTheFileHoldsIt) {
  ScratchDir dir;
  WriteAudio(dir / "in.wav", Quantized(Varied(44100, 2, 4.0), 16, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
  const std::vector<std::string> hot = {"--threshold", "-10", "--makeup", "12"};
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.end(), hot.begin(), hot.end());
    return args;
  };
  const RunResult run = RunRender(with({dir / "in.wav", dir / "hot.wav", "--json", dir / "hot.json"}), dir);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string json = ReadFile(dir / "hot.json");
  const Audio written = ReadAudio(dir / "hot.wav");
  float peak = 0;
  double squares = 0;
  for (float sample : written.samples) {
    peak = std::max(peak, std::fabs(sample));
    squares += static_cast<double>(sample) * sample;
  }
  EXPECT_NEAR(JsonNumber(json, "output.peak_dbfs"), Db(peak), 0.01) << json;
  EXPECT_LE(JsonNumber(json, "output.peak_dbfs"), 0.0);
  EXPECT_NEAR(JsonNumber(json, "output.rms_dbfs"), Db(std::sqrt(squares / written.samples.size())), 0.01);
  const FfmpegLoudness ffmpeg = MeasureWithFfmpeg(dir / "hot.wav", dir);
  EXPECT_NEAR(JsonNumber(json, "output.integrated_lufs"), ffmpeg.integrated, 0.1) << json;
  const double clipped = JsonNumber(json, "clipped_samples");
  EXPECT_GT(clipped, 1000) << json;
  const std::string warning = std::to_string(static_cast<long long>(clipped)) + " samples clipped (peak +";
  EXPECT_TRUE(Has(json, "\"warnings\": [\"" + warning)) << json;
  EXPECT_TRUE(Has(json, " dBFS before the 16-bit conversion); lower --makeup or write --float\"]")) << json;
  EXPECT_TRUE(Has(run.err, "klarvex-render: warning: " + warning)) << run.err;

  const RunResult quiet = RunRender(with({dir / "in.wav", dir / "quiet.wav", "-q"}), dir);
  ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
  EXPECT_TRUE(Has(quiet.err, "klarvex-render: warning: " + warning)) << quiet.err;
  EXPECT_EQ(Lines(quiet.err), 1u) << quiet.err;

  const RunResult floating = RunRender(with({dir / "in.wav", dir / "float.wav", "--float", "--json", "-"}), dir);
  ASSERT_EQ(floating.exitCode, 0) << floating.err;
  EXPECT_GT(JsonNumber(floating.out, "output.peak_dbfs"), 6.0) << floating.out;
  EXPECT_EQ(JsonNumber(floating.out, "clipped_samples"), 0);
  EXPECT_TRUE(Has(floating.out, "\"warnings\": []")) << floating.out;
}

// A render that compresses and reduces nothing says why once, with --quiet
// too; one that compresses says nothing of it.
TEST(Loudness, NoGainReductionIsAWarningThatSaysWhy) {
  ScratchDir dir;
  Audio quiet = Varied(44100, 1, 2.0);
  for (float& sample : quiet.samples) sample *= 0.5f;  // well below full scale
  WriteAudio(dir / "in.wav", quiet);
  const RunResult run = RunRender({dir / "in.wav", dir / "out.wav", "-q"}, dir);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::regex expected(
      R"(klarvex-render: warning: no gain reduction: the threshold \(0 dB\) is above the material's peak )"
      R"(\(-[0-9]+\.[0-9] dBFS\); try --threshold -24 or --preset spoken-word\n)");
  EXPECT_TRUE(std::regex_match(run.err, expected)) << run.err;
  const RunResult json = RunRender({dir / "in.wav", dir / "out.wav", "--json", "-"}, dir);
  EXPECT_TRUE(Has(json.out, "\"warnings\": [\"no gain reduction: the threshold (0 dB)")) << json.out;
  for (const std::vector<std::string>& compressing :
       {std::vector<std::string>{"--threshold", "-30"}, {"--preset", "spoken-word", "--loudness", "off"}}) {
    std::vector<std::string> args = {dir / "in.wav", dir / "out.wav", "-q"};
    args.insert(args.end(), compressing.begin(), compressing.end());
    const RunResult compressed = RunRender(args, dir);
    ASSERT_EQ(compressed.exitCode, 0) << compressed.err;
    EXPECT_EQ(compressed.err, "") << compressing[1];
  }
  // Passing the input through is no render that failed to compress.
  EXPECT_EQ(RunRender({dir / "in.wav", dir / "out.wav", "-q", "--bypass", "on"}, dir).err, "");
  // Nor is one whose output is the dry signal: the machine compressed, the mix left it out.
  EXPECT_EQ(RunRender({dir / "in.wav", dir / "out.wav", "-q", "--threshold", "-30", "--mix", "0"}, dir).err, "");
}

// Under -q with no report the levels are metered only as far as the
// warnings need them (the peaks, and the reduction until it is plainly
// there): the warnings are those of a render that meters everything, word
// for word and figure for figure, wherever in the file the peaks they name
// lie, and so is the audio.
TEST(Loudness, QuietWarnsAsAFullyMeteredRenderDoes) {
  ScratchDir dir;
  // Compressed from its first windows on, its loudest 50 ms at the very end.
  Audio late = Varied(44100, 2, 3.0);
  const std::int64_t loudFrom = late.frames() - 2205;
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(late.samples.size()); ++i)
    late.samples[i] *= i / late.channels >= loudFrom ? 1.0f : 0.25f;
  WriteAudio(dir / "late.wav", Quantized(late, 16, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
  WriteAudio(dir / "late24.wav", Quantized(late, 24, SF_FORMAT_WAV | SF_FORMAT_PCM_24));
  // A quiet tone with a spike of 8 frames: above -20 dB too briefly to reduce the gain.
  Audio spike;
  spike.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  for (int i = 0; i < 88200; ++i) {
    const float value = i >= 60000 && i < 60008 ? 0.5f : 0.01f * static_cast<float>(std::sin(2 * M_PI * 440 * i / 44100));
    spike.samples.insert(spike.samples.end(), {value, value});
  }
  WriteAudio(dir / "spike.wav", Quantized(spike, 16, spike.format));
  const struct {
    const char* input;
    std::vector<std::string> args;
    std::vector<std::string> warnings;  // how each line begins after "warning: "
  } cases[] = {
      {"late.wav", {"--threshold", "-30", "--makeup", "24"}, {"{clipped} samples clipped (peak +"}},
      {"late24.wav", {"--threshold", "-30", "--makeup", "24"}, {"{clipped} samples clipped (peak +"}},
      {"late.wav", {"--threshold", "0"}, {"no gain reduction: the threshold (0 dB) is above the material's peak (-"}},
      {"late.wav",
       {"--threshold", "0", "--makeup", "12"},
       {"{clipped} samples clipped (peak +", "no gain reduction: the threshold (0 dB) is above"}},
      {"spike.wav", {"--threshold", "-20"}, {"no gain reduction: at threshold -20 dB and ratio "}},
      {"late.wav", {"--threshold", "-30"}, {}},
      // Where no reduction is warned of, only the peaks are metered, from the start.
      {"late.wav", {"--threshold", "-30", "--makeup", "24", "--mix", "50"}, {"{clipped} samples clipped (peak +"}},
      {"late.wav", {"--bypass", "on"}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> quietArgs = {dir / c.input, dir / "quiet.wav", "-q"};
    quietArgs.insert(quietArgs.end(), c.args.begin(), c.args.end());
    std::vector<std::string> fullArgs = {dir / c.input, dir / "full.wav", "-q", "--json", dir / "full.json"};
    fullArgs.insert(fullArgs.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(std::string(c.input) + " " + quietArgs.back());
    const RunResult quiet = RunRender(quietArgs, dir), full = RunRender(fullArgs, dir);
    ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
    ASSERT_EQ(full.exitCode, 0) << full.err;
    EXPECT_EQ(quiet.err, full.err);
    const std::string json = ReadFile(dir / "full.json");
    const std::string clipped = std::to_string(static_cast<long long>(JsonNumber(json, "clipped_samples")));
    ASSERT_EQ(Lines(quiet.err), c.warnings.size()) << quiet.err;
    std::istringstream lines(quiet.err);
    const std::string prefix = "klarvex-render: warning: ";
    for (std::string expected : c.warnings) {
      if (expected.rfind("{clipped}", 0) == 0) expected = clipped + expected.substr(9);
      std::string line;
      std::getline(lines, line);
      EXPECT_EQ(line.rfind(prefix + expected, 0), 0u) << line;
      const std::string quoted = '"' + line.substr(prefix.size()) + '"';
      EXPECT_TRUE(Has(json, quoted)) << json;
    }
    EXPECT_TRUE(ReadFile(dir / "quiet.wav") == ReadFile(dir / "full.wav"));
  }
}

// --- names, values and presets -------------------------------------------------------

TEST(Names, PlainEnglishNamesInAnyCaseBesideTheMachinesOwn) {
  ScratchDir dir;
  WriteAudio(dir / "in.wav", Quantized(TestSignal(44100, 2, 0.5), 16, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
  const std::pair<std::vector<std::string>, std::vector<std::string>> same[] = {
      {{"--set", "Treshold=10"}, {"--set", "Threshold=10"}},
      {{"--set", "Treshold=10"}, {"--set", "THRESHOLD=10"}},
      {{"--set", "AtckSmth=40"}, {"--set", "Attack smoothing=40"}},
      {{"--set", "Gain=12"}, {"--set", "makeup=12"}},
      {{"--set", "Decay=300"}, {"--set", "Release=300"}},
      {{"--set", "De-ess=90"}, {"--set", "de-esser=90"}},
      // Every name of a parameter is an option spelling too.
      {{"--decay", "120"}, {"--release", "120ms"}},
      {{"--makeup", "3"}, {"--gain", "3dB"}},
      {{"--makeup", "3"}, {"--makeup-gain", "3"}},
      {{"--smoothing", "40"}, {"--attack-smoothing", "40"}},
      {{"--follower", "peak"}, {"--envelope-follower", "Peak"}},
  };
  for (const auto& [machine, plain] : same) {
    SCOPED_TRACE(plain[1]);
    std::vector<std::string> a = {dir / "in.wav", dir / "a.wav", "-q"}, b = {dir / "in.wav", dir / "b.wav", "-q"};
    a.insert(a.end(), machine.begin(), machine.end());
    b.insert(b.end(), plain.begin(), plain.end());
    const RunResult runA = RunRender(a, dir), runB = RunRender(b, dir);
    ASSERT_EQ(runA.exitCode, 0) << runA.err;
    ASSERT_EQ(runB.exitCode, 0) << runB.err;
    EXPECT_TRUE(ReadFile(dir / "a.wav") == ReadFile(dir / "b.wav"));
  }
  for (const char* name : {"Treshold", "threshold", "THRESHOLD"}) {
    const RunResult described = RunRender({"--describe", name, "88"}, dir);
    EXPECT_EQ(described.exitCode, 0) << described.err;
    EXPECT_EQ(described.out, "-20.0 dB\n") << name;
  }
  EXPECT_EQ(RunRender({"--describe", "Attack smoothing", "3"}, dir).out, "(no text)\n");
  // A raw value outside the range is described, with a warning that it is raw and outside.
  const RunResult outside = RunRender({"--describe", "Threshold", "500"}, dir);
  EXPECT_EQ(outside.exitCode, 0);
  EXPECT_EQ(outside.out, "186.0 dB\n");
  EXPECT_EQ(outside.err,
            "klarvex-render: warning: --describe Threshold 500: 500 is a raw value outside the range of Treshold, 0 to "
            "128; the machine's text for it follows\n");
  EXPECT_EQ(RunRender({"--describe", "Threshold", "88"}, dir).err, "");
}

// A raw value outside the declared range is applied as a host would apply
// it, with one warning that names the range.
TEST(Names, RawValuesOutsideTheRangeAreAppliedWithAWarning) {
  ScratchDir dir;
  const Audio input = TestSignal(44100, 2, 0.5);
  WriteAudio(dir / "in.wav", input);
  const struct {
    const char* set;
    ParameterIndex index;
    int raw;
    const char* warning;
  } cases[] = {
      {"Gain=200", kGain, 200, "--set Gain=200: 200 is outside the range of Gain, 0 to 127; applied as given"},
      {"Bypass=7", kBypass, 7, "--set Bypass=7: 7 is outside the range of Bypass, 0 to 2; applied as given"},
      {"makeup=128", kGain, 128, "128 is outside the range of Gain, 0 to 127"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    const RunResult run = RunRender({dir / "in.wav", dir / "out.wav", "--set", c.set, "-q"}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err.rfind("klarvex-render: warning: --set ", 0), 0u) << run.err;
    EXPECT_TRUE(Has(run.err, c.warning)) << run.err;
    // The default threshold compresses nothing of this signal, a warning of its own.
    EXPECT_EQ(Lines(run.err), Has(run.err, "warning: no gain reduction: ") ? 2u : 1u) << run.err;
    ParameterBlock settings = DefaultParameterBlock();
    SetField(settings, c.index, c.raw);
    const std::vector<float> expected = RenderInProcess(input, settings, 256);
    const Audio got = ReadAudio(dir / "out.wav");
    ASSERT_EQ(got.samples.size(), expected.size());
    EXPECT_EQ(std::memcmp(got.samples.data(), expected.data(), expected.size() * sizeof(float)), 0);
  }
  // In range: no warning at all (at a threshold that compresses the signal).
  const RunResult quiet =
      RunRender({dir / "in.wav", dir / "out.wav", "--set", "Gain=127", "--threshold", "-40", "-q"}, dir);
  EXPECT_EQ(quiet.err, "");
}

TEST(Presets, APresetRendersItsSettingsAndOptionsBesideItWin) {
  ScratchDir dir;
  const Audio input = TestSignal(44100, 2, 1.0);
  WriteAudio(dir / "in.wav", input);
  const frontend::Preset& preset = *frontend::FindPreset("drum-bus");
  ParameterBlock overridden = frontend::PresetBlock(preset);
  overridden.treshold = 88;  // -20 dB
  const struct {
    std::vector<std::string> options;
    ParameterBlock settings;
  } cases[] = {
      {{"--preset", "drum-bus"}, frontend::PresetBlock(preset)},
      {{"--preset", "Drum bus"}, frontend::PresetBlock(preset)},
      {{"--preset", "drum-bus", "--threshold", "-20"}, overridden},
      {{"--threshold", "-20", "--preset", "drum-bus"}, overridden},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.size());
    std::vector<std::string> args = {dir / "in.wav", dir / "out.wav", "-q"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult run = RunRender(args, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<float> expected = RenderInProcess(input, c.settings, 256);
    const Audio got = ReadAudio(dir / "out.wav");
    ASSERT_EQ(got.samples.size(), expected.size());
    EXPECT_EQ(std::memcmp(got.samples.data(), expected.data(), expected.size() * sizeof(float)), 0);
  }
  const RunResult list = RunRender({"--list-presets"}, dir);
  ASSERT_EQ(list.exitCode, 0);
  for (const frontend::Preset& each : frontend::Presets()) {
    EXPECT_TRUE(Has(list.out, each.name)) << each.name;
    EXPECT_TRUE(Has(list.out, each.purpose)) << each.name;
  }
  // In the options' units, as they can be typed back: drum-bus applies 10 ms
  // and 80 ms, which the machine displays as 1.0 ms and 8.0 ms.
  EXPECT_TRUE(Has(list.out, "threshold -18 dB, ratio 4:1")) << list.out;
  EXPECT_TRUE(Has(list.out, "attack 10 ms, decay 80 ms")) << list.out;
  const RunResult unknown = RunRender({dir / "in.wav", dir / "x.wav", "--preset", "loud"}, dir);
  EXPECT_EQ(unknown.exitCode, 2);
  EXPECT_TRUE(Has(unknown.err, "--preset loud: unknown preset; the presets are gentle-vocal")) << unknown.err;
}

// --- help and version ------------------------------------------------------------------

TEST(Help, VersionIsTheProjectsAndHelpHasExamplesAndTheManPagesGroups) {
  ScratchDir dir;
  const RunResult version = RunRender({"--version"}, dir);
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, std::string("klarvex-render ") + KLARVEX_VERSION + "\n");
  EXPECT_TRUE(std::regex_match(std::string(KLARVEX_VERSION), std::regex(R"([0-9]+\.[0-9]+\.[0-9]+)")));

  const RunResult help = RunRender({"--help"}, dir);
  ASSERT_EQ(help.exitCode, 0);
  const size_t examples = help.out.find("\nExamples:\n");
  ASSERT_NE(examples, std::string::npos) << help.out;
  for (const char* job : {"--preset vocal-deess", "--plot drums.png", "-o done/", "klarvex-render - -", "--json -"})
    EXPECT_NE(help.out.find(job, examples), std::string::npos) << job;

  // The man page has the help's groups, in the same order, and every option.
  const RunResult man = RunRender({"--help-man"}, dir);
  ASSERT_EQ(man.exitCode, 0);
  std::vector<std::string> helpGroups, manGroups;
  std::istringstream helpLines(help.out.substr(0, examples)), manLines(man.out);
  for (std::string line; std::getline(helpLines, line);)
    if (!line.empty() && line[0] != ' ' && line.back() == ':' && line.rfind("Usage", 0) != 0)
      helpGroups.push_back(line.substr(0, line.size() - 1));
  for (std::string line; std::getline(manLines, line);)
    if (line.rfind(".SS ", 0) == 0) manGroups.push_back(line.substr(4));
  EXPECT_EQ(helpGroups, manGroups);
  EXPECT_GE(helpGroups.size(), 6u);
  std::string unescaped = man.out;
  for (size_t at; (at = unescaped.find("\\-")) != std::string::npos;) unescaped.erase(at, 1);
  for (const char* option : {"--threshold, --treshold DB", "--decay, --release MS", "--makeup, --gain, --makeup-gain DB", "--output-dir DIR", "--jobs N", "--type TYPE", "--quality Q",
                             "--json FILE", "--preset NAME", "--set NAME=RAW", "--version"})
    EXPECT_TRUE(Has(unescaped, option)) << option;
}

}  // namespace
}  // namespace klarvex::test
