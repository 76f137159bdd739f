// klarvex-render with a key, lookahead, mix and stereo modes: the output is
// the effect's, aligned with the input frame for frame; with lookahead and
// 0 % mix it is the input itself; a short key is silence after its end;
// bad keys are refused before anything is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "effect/effect.h"
#include "frontend/parameter_fields.h"
#include "host/embedded_host.h"
#include "tests/render/render_fixture.h"

namespace klarvex::test {
namespace {

constexpr int kRate = 44100;
// Longer than the renderer's slots of 16384 frames, so that the lookahead
// reads across their edges.
constexpr double kSeconds = 1.2;

Audio Float(Audio audio) {
  audio.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  return audio;
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// What the render should give: the effect in-process fed the input and D
// frames of silence after it, the key beside it (silence after its end),
// the first D frames of output dropped.
std::vector<float> Reference(const Audio& input, const Audio* key, const ParameterBlock& settings, int lookahead,
                             double mix, effect::StereoMode mode, int block) {
  host::HostSettings hs;
  hs.sampleRate = input.sampleRate;
  hs.channels = input.channels == 2 ? host::Channels::kStereo : host::Channels::kMono;
  auto effect = effect::Effect::Create(host::LinkedModule(), hs);
  effect->Tick(settings);
  effect->SetLookahead(lookahead);
  effect->SetMix(mix);
  effect->SetStereoMode(mode);
  const int c = input.channels;
  const std::int64_t frames = input.frames() + lookahead;
  std::vector<float> fed(static_cast<size_t>(frames * c), 0.0f), keyed(fed.size(), 0.0f);
  for (size_t i = 0; i < input.samples.size(); ++i) fed[i] = input.samples[i] * 32768.0f;
  if (key)
    for (size_t i = 0; i < std::min(key->samples.size(), keyed.size()); ++i) keyed[i] = key->samples[i] * 32768.0f;
  for (std::int64_t at = 0; at < frames; at += block) {
    const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(block, frames - at));
    effect->Process(fed.data() + at * c, key ? keyed.data() + at * c : nullptr, n);
  }
  std::vector<float> out(fed.begin() + lookahead * c, fed.end());
  for (float& x : out) x /= 32768.0f;
  return out;
}

ParameterBlock Hard() {
  return frontend::TickWith({{kDeEss, 0}, {kFollower, 0}, {kTreshold, 60}, {kRatio, 90}, {kKnee, 20}, {kAttack, 20},
                             {kDecay, 300}, {kAtckSmth, 0}, {kGain, 0}, {kBypass, 1}});
}
// Hard() on the command line.
const std::vector<std::string> kHardOptions = {"--set", "De-ess=0",   "--set", "Follower=0", "--set", "Treshold=60",
                                               "--set", "Ratio=90",   "--set", "Knee=20",    "--set", "Attack=20",
                                               "--set", "Decay=300",  "--set", "AtckSmth=0", "--set", "Gain=0",
                                               "--set", "Bypass=1"};

// klarvex-render in dir, on the files there.
RunResult Render(const std::vector<std::string>& args, const ScratchDir& dir) {
  std::string line = "$K";
  for (const std::string& arg : args) line += " '" + arg + "'";
  return RunShell(line, dir);
}

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST(RenderAround, LookaheadAtNoMixGivesTheInputBackExactly) {
  ScratchDir dir;
  for (const int format : {SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_WAV | SF_FORMAT_FLOAT}) {
    Audio input = TestSignal(kRate, 2, kSeconds);
    input.format = format;
    WriteAudio(dir / "in.wav", input);
    const RunResult run =
        Render(With({"in.wav", "out.wav", "-q", "--lookahead", "20", "--mix", "0"}, kHardOptions), dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Audio output = ReadAudio(dir / "out.wav");
    EXPECT_EQ(output.format, format);
    EXPECT_TRUE(SameBits(output.samples, ReadAudio(dir / "in.wav").samples)) << "format " << format;
  }
}

// The effect aligned by its lookahead, with a key, mix and every stereo
// mode, at blocks that cut nowhere in particular.
TEST(RenderAround, TheOutputIsTheEffectsAlignedByItsLookahead) {
  ScratchDir dir;
  const Audio input = Float(TestSignal(kRate, 2, kSeconds, 3));
  const Audio key = Float(TestSignal(kRate, 2, kSeconds, 7));
  WriteAudio(dir / "in.wav", input);
  WriteAudio(dir / "key.wav", key);
  struct Case {
    const char* stereo;
    effect::StereoMode mode;
    const char* lookaheadMs;
    int frames;
    bool keyed;
  };
  for (const Case& c : {Case{"linked", effect::StereoMode::kLinked, "5", 221, true},
                        Case{"dual", effect::StereoMode::kDual, "0", 0, true},
                        Case{"ms", effect::StereoMode::kMidSide, "20", 882, false}}) {
    SCOPED_TRACE(c.stereo);
    std::vector<std::string> args = {"in.wav", "out.wav", "-q", "--float", "--block", "100", "--lookahead",
                                     c.lookaheadMs, "--mix", "70", "--stereo", c.stereo};
    if (c.keyed) args = With(args, {"--key", "key.wav"});
    const RunResult run = Render(With(args, kHardOptions), dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Audio output = ReadAudio(dir / "out.wav");
    EXPECT_EQ(output.frames(), input.frames());
    EXPECT_TRUE(SameBits(output.samples, Reference(input, c.keyed ? &key : nullptr, Hard(), c.frames, 0.7, c.mode, 100)));
  }
}

// A key shorter than the input keys nothing after its end: the render is
// the one with the key padded with silence, and a warning says so. A mono
// key for a stereo input is the stereo key with both sides the same.
TEST(RenderAround, AShortKeyIsSilenceAfterItsEndAndAMonoKeyFeedsBothSides) {
  ScratchDir dir;
  const Audio input = Float(TestSignal(kRate, 2, kSeconds, 3));
  const Audio full = Float(TestSignal(kRate, 1, kSeconds, 9));
  Audio shortKey = full, padded = full, stereo = full;
  shortKey.samples.resize(full.samples.size() / 3);
  std::fill(padded.samples.begin() + static_cast<std::ptrdiff_t>(shortKey.samples.size()), padded.samples.end(), 0.0f);
  stereo.channels = 2;
  stereo.samples.clear();
  for (float x : padded.samples) stereo.samples.insert(stereo.samples.end(), {x, x});
  WriteAudio(dir / "in.wav", input);
  WriteAudio(dir / "short.wav", shortKey);
  WriteAudio(dir / "padded.wav", padded);
  WriteAudio(dir / "stereo.wav", stereo);
  std::vector<float> outputs[3];
  const char* keys[] = {"short.wav", "padded.wav", "stereo.wav"};
  for (int k = 0; k < 3; ++k) {
    const RunResult run =
        Render(With({"in.wav", "out.wav", "--float", "--lookahead", "2", "--key", keys[k]}, kHardOptions), dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const bool warned = run.err.find("key 'short.wav' ends after 17640 of the input's 52920 frames") != std::string::npos;
    EXPECT_EQ(warned, k == 0) << run.err;
    outputs[k] = ReadAudio(dir / "out.wav").samples;
  }
  EXPECT_TRUE(SameBits(outputs[0], outputs[1]));
  EXPECT_TRUE(SameBits(outputs[2], outputs[1]));
  EXPECT_FALSE(SameBits(outputs[0], input.samples));
}

// Each refused before any output exists; the key is left as it was.
TEST(RenderAround, BadKeysAreRefusedAndNothingIsWritten) {
  ScratchDir dir;
  WriteAudio(dir / "in.wav", TestSignal(kRate, 2, 0.2));
  Audio other = TestSignal(48000, 2, 0.2);
  WriteAudio(dir / "48k.wav", other);
  WriteFile(dir / "text.wav", "no audio here");
  WriteAudio(dir / "key.png", TestSignal(kRate, 1, 0.2));  // a sound file by any name
  const std::string keyBefore = ReadFile(dir / "key.png");
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"--key", "missing.wav"}, "cannot read key 'missing.wav': No such file or directory"},
      {{"--key", "text.wav"}, "cannot read key 'text.wav' as audio"},
      {{"--key", "48k.wav"}, "key '48k.wav' has a sample rate of 48000 Hz and the input 44100 Hz"},
      {{"--key", "key.png", "--plot", "key.png"}, "and the input 'key.png' are the same file"},
  };
  for (const Case& c : cases) {
    const RunResult run = Render(With({"in.wav", "out.wav"}, c.args), dir);
    EXPECT_NE(run.exitCode, 0) << c.says;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    auto entries = dir.Entries();
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"48k.wav", "in.wav", "key.png", "text.wav"})) << c.says;
  }
  EXPECT_EQ(ReadFile(dir / "key.png"), keyBefore);
  const RunResult both = RunShell("$K - out.wav --key - < in.wav", dir);
  EXPECT_EQ(both.exitCode, 2) << both.err;
  EXPECT_NE(both.err.find("--key -: standard input carries the input"), std::string::npos) << both.err;
}

// Music at a steady level under a key that is silent, then loud: where the
// key is silent the music passes bit for bit (unity gain), under the loud key
// it is well reduced.
TEST(RenderAround, MusicDucksUnderTheKey) {
  ScratchDir dir;
  Audio music = Float(TestSignal(kRate, 2, 1.0)), key = music;
  for (std::int64_t f = 0; f < music.frames(); ++f) {
    music.samples[2 * f] = music.samples[2 * f + 1] = 0.1f * std::sin(0.03f * f);
    key.samples[2 * f] = key.samples[2 * f + 1] = f >= kRate / 2 ? 0.9f * std::sin(0.2f * f) : 0.0f;
  }
  WriteAudio(dir / "music.wav", music);
  WriteAudio(dir / "voice.wav", key);
  const RunResult run = Render(
      {"music.wav", "out.wav", "--float", "-q", "--key", "voice.wav", "--threshold", "-30", "--ratio", "8"}, dir);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Audio out = ReadAudio(dir / "out.wav");
  const auto half = static_cast<std::ptrdiff_t>(music.samples.size() / 2);
  EXPECT_TRUE(std::equal(out.samples.begin(), out.samples.begin() + half, music.samples.begin()));
  double in = 0, ducked = 0;
  for (size_t i = static_cast<size_t>(half) + 2 * 4410; i < music.samples.size(); ++i) {
    in += double(music.samples[i]) * music.samples[i];
    ducked += double(out.samples[i]) * out.samples[i];
  }
  EXPECT_GT(10 * std::log10(in / ducked), 10.0);
}

}  // namespace
}  // namespace klarvex::test
