// Delivery at a loudness target, end to end: the output's loudness as
// ffmpeg's meter reads it, its true peak against the band-limited reference,
// through files and pipes; a quiet, peaky input that the ceiling holds back;
// a batch with one gain for all (--album); --analyze, which writes nothing;
// and renders killed at any moment, which leave the old output and no
// scratch file behind.
#include <signal.h>
#include <sndfile.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/meters/true_peak_reference.h"
#include "tests/render/render_fixture.h"

namespace klarvex::test {
namespace {

bool JsonFlag(const std::string& json, const std::string& key) {
  return json.find("\"" + key + "\": true") != std::string::npos;
}

// Integrated loudness as ffmpeg's ebur128 filter prints it (one decimal).
double FfmpegLoudness(const std::string& file, const ScratchDir& dir) {
  const RunResult run =
      RunShell("ffmpeg -nostats -hide_banner -i '" + file + "' -af ebur128 -f null - 2>&1", dir);
  std::smatch match;
  const std::string tail = run.out.substr(std::min(run.out.size(), run.out.rfind("Summary:")));
  if (std::regex_search(tail, match, std::regex(R"(I:\s+(-?[0-9.]+) LUFS)"))) return std::stod(match[1]);
  return NAN;
}

// The true peak of a file by the ideal band-limited interpolation, in dBTP.
double ReferencePeakDbtp(const std::string& file) {
  const Audio audio = ReadAudio(file);
  std::vector<std::vector<double>> channels(static_cast<size_t>(audio.channels));
  for (size_t i = 0; i < audio.samples.size(); ++i)
    channels[i % static_cast<size_t>(audio.channels)].push_back(audio.samples[i]);
  double peak = 0;
  for (const auto& channel : channels) peak = std::max(peak, meters::BandLimitedPeakInSegments(channel, 16));
  return 20 * std::log10(peak);
}

// Music-like: chords of decaying plucks over a bass, a level that swells,
// nothing above 20 kHz but their harmonics' own.
Audio Music(int rate, int channels, double seconds, double level) {
  Audio audio;
  audio.sampleRate = rate;
  audio.channels = channels;
  const auto frames = static_cast<std::int64_t>(seconds * rate);
  const double notes[] = {220, 277.2, 329.6, 440, 554.4};
  for (std::int64_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate, beat = std::fmod(t, 0.5);
    const double swell = 0.6 + 0.4 * std::sin(2 * M_PI * t / seconds);
    for (int c = 0; c < channels; ++c) {
      double v = 0.3 * std::sin(2 * M_PI * 55 * t);
      for (int n = 0; n < 5; ++n)
        v += 0.15 * std::exp(-6 * beat) * std::sin(2 * M_PI * notes[n] * (1 + 0.002 * c) * t + n) *
             (1 + 0.3 * std::sin(2 * M_PI * 3 * notes[n] * t));
      audio.samples.push_back(static_cast<float>(level * swell * v));
    }
  }
  return audio;
}

Audio WithFormat(Audio audio, int format) {
  audio.format = format;
  return audio;
}

struct Delivered {
  RunResult run;
  std::string json;
};

Delivered Render(const ScratchDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> all = args;
  all.insert(all.end(), {"--json", dir / "report.json"});
  Delivered d;
  d.run = RunRender(all, dir);
  d.json = ReadFile(dir / "report.json");
  return d;
}

TEST(LoudnessTarget, OutputsReachTheTargetUnderTheCeiling) {
  if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "needs ffmpeg";
  ScratchDir dir;
  std::vector<std::pair<std::string, std::string>> inputs;  // name, what it is
  WriteAudio(dir / "music44.wav", WithFormat(Music(44100, 2, 8, 0.5), SF_FORMAT_WAV | SF_FORMAT_PCM_16));
  WriteAudio(dir / "music48.flac", WithFormat(Music(48000, 2, 8, 0.3), SF_FORMAT_FLAC | SF_FORMAT_PCM_24));
  inputs = {{"music44.wav", "wav"}, {"music48.flac", "flac"}};
  if (HaveProgram("espeak-ng") && HaveProgram("sox")) {
    const RunResult made = RunShell(
        "espeak-ng -w speech.wav 'Loudness is what a listener hears, not what the peak meter shows. "
        "A delivery brings every episode to the same level.' && sox speech.wav -r 48000 speech48.wav && "
        "sox speech.wav -r 44100 -b 16 speech44.flac",
        dir);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    inputs.push_back({"speech48.wav", "wav"});
    inputs.push_back({"speech44.flac", "flac"});
  }
  struct Target {
    double lufs, ceiling;
  };
  for (const auto& [input, type] : inputs) {
    for (const Target target : {Target{-23, -1}, Target{-24, -2}}) {
      for (const bool pipe : {false, true}) {
        SCOPED_TRACE(input + " at " + std::to_string(target.lufs) + (pipe ? " through pipes" : ""));
        const std::string out = dir / ("out." + type);
        const std::string lufs = std::to_string(target.lufs), ceiling = std::to_string(target.ceiling);
        RunResult run;
        if (pipe) {
          run = RunShell("cat " + input + " | $K - - --type " + type + " --threshold -30 --ratio 3 --loudness " + lufs +
                             " --true-peak " + ceiling + " > " + out,
                         dir);
        } else {
          run = RunRender({dir / input, out, "--threshold", "-30", "--ratio", "3", "--loudness", lufs, "--true-peak",
                           ceiling},
                          dir);
        }
        ASSERT_EQ(run.exitCode, 0) << run.err;
        // ffmpeg prints one decimal: within 0.1 of it is within 0.15 of its value.
        EXPECT_NEAR(FfmpegLoudness(out, dir), target.lufs, 0.1 + 0.05) << run.err;
        EXPECT_LE(ReferencePeakDbtp(out), target.ceiling + 0.005) << run.err;
        const Audio in = ReadAudio(dir / input), delivered = ReadAudio(out);
        EXPECT_EQ(delivered.sampleRate, in.sampleRate);
        EXPECT_EQ(delivered.frames(), in.frames());
      }
    }
  }
  for (const std::string& entry : dir.Entries()) {
    const bool known = entry == "out.wav" || entry == "out.flac" || entry == "speech.wav" || entry[0] == '.' ||
                       std::any_of(inputs.begin(), inputs.end(), [&](const auto& in) { return in.first == entry; });
    EXPECT_TRUE(known && entry.find("klarvex") == std::string::npos) << entry << ": no scratch file is left";
  }
}

// Quiet programme with loud clicks: the ceiling stops the gain long before
// the target, and the render says by how much it fell short, exit 0.
TEST(LoudnessTarget, AQuietPeakyInputFallsShortAndSaysSo) {
  ScratchDir dir;
  Audio audio = Music(48000, 2, 8, 0.02);
  for (std::int64_t f = 4800; f < audio.frames(); f += 48000)
    for (int c = 0; c < 2; ++c) audio.samples[static_cast<size_t>(f * 2 + c)] = 0.7f;
  WriteAudio(dir / "in.wav", audio);
  const Delivered d = Render(dir, {dir / "in.wav", dir / "out.wav", "--bypass", "on", "--loudness", "-14"});
  ASSERT_EQ(d.run.exitCode, 0) << d.run.err;
  EXPECT_NE(d.run.err.find("warning: '" + dir / "out.wav" + "': "), std::string::npos) << d.run.err;
  EXPECT_NE(d.run.err.find("LU short of -14.0 LUFS"), std::string::npos) << d.run.err;
  EXPECT_FALSE(JsonFlag(d.json, "reached")) << d.json;
  EXPECT_TRUE(JsonFlag(d.json, "held_by_true_peak")) << d.json;
  const double shortBy = JsonNumber(d.json, "loudness_target.short_lu");
  const double reached = JsonNumber(d.json, "output.integrated_lufs");
  EXPECT_GT(shortBy, 5);
  EXPECT_NEAR(reached, -14 - shortBy, 1e-3);
  // The gain stopped just under the ceiling: the true peak is at it.
  EXPECT_NEAR(JsonNumber(d.json, "output.true_peak_dbtp"), -1.1, 1e-3);
  EXPECT_LE(ReferencePeakDbtp(dir / "out.wav"), -1.0);
  EXPECT_GE(ReferencePeakDbtp(dir / "out.wav"), -1.25);
}

// One gain for the batch: the files' differences stay, and the batch as one
// programme is at the target. Without --album each file is at it.
TEST(LoudnessTarget, AlbumKeepsTheDifferencesAndPutsTheBatchAtTheTarget) {
  if (!HaveProgram("ffmpeg") || !HaveProgram("sox")) GTEST_SKIP() << "needs ffmpeg and sox";
  ScratchDir dir;
  WriteAudio(dir / "a.wav", Music(44100, 2, 10, 0.5));
  WriteAudio(dir / "b.wav", Music(44100, 2, 10, 0.12));
  const std::vector<std::string> common = {dir / "a.wav", dir / "b.wav", "--bypass", "on", "--loudness", "-20"};
  std::vector<std::string> album = common, apart = common;
  album.insert(album.end(), {"-o", dir / "album", "--album"});
  apart.insert(apart.end(), {"-o", dir / "apart"});
  ASSERT_EQ(RunRender(album, dir).exitCode, 0);
  ASSERT_EQ(RunRender(apart, dir).exitCode, 0);
  const double inA = FfmpegLoudness(dir / "a.wav", dir), inB = FfmpegLoudness(dir / "b.wav", dir);
  const double a = FfmpegLoudness(dir / "album/a.wav", dir), b = FfmpegLoudness(dir / "album/b.wav", dir);
  EXPECT_NEAR(a - b, inA - inB, 0.1 + 0.1);  // two one-decimal prints
  EXPECT_GT(a - b, 10);
  ASSERT_EQ(RunShell("sox album/a.wav album/b.wav both.wav", dir).exitCode, 0);
  EXPECT_NEAR(FfmpegLoudness(dir / "both.wav", dir), -20, 0.15);
  EXPECT_NEAR(FfmpegLoudness(dir / "apart/a.wav", dir), -20, 0.15);
  EXPECT_NEAR(FfmpegLoudness(dir / "apart/b.wav", dir), -20, 0.15);
}

// --analyze measures and writes nothing; at a target it tells the gain.
TEST(LoudnessTarget, AnalyzeWritesNoAudio) {
  ScratchDir dir;
  WriteAudio(dir / "in.wav", Music(48000, 1, 5, 0.3));
  const auto before = dir.Entries().size();
  const Delivered d = Render(dir, {"--analyze", dir / "in.wav", "--loudness", "-16", "--threshold", "-30"});
  ASSERT_EQ(d.run.exitCode, 0) << d.run.err;
  EXPECT_EQ(dir.Entries().size(), before + 1) << "the report alone";
  for (const char* key : {"input.integrated_lufs", "input.loudness_range_lu", "input.true_peak_dbtp",
                          "output.integrated_lufs", "output.true_peak_dbtp", "loudness_target.gain_db"})
    EXPECT_TRUE(std::isfinite(JsonNumber(d.json, key))) << key << "\n" << d.json;
  // What a delivery would apply: to the target, or to just under the ceiling.
  EXPECT_NEAR(JsonNumber(d.json, "loudness_target.gain_db"),
              std::min(-16 - JsonNumber(d.json, "output.integrated_lufs"),
                       -1 - 0.1 - JsonNumber(d.json, "output.true_peak_dbtp")),
              1e-3);
  EXPECT_NE(d.run.out.find("delivery      gain"), std::string::npos) << d.run.out;
}

bool Exited(int pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Killed while the render goes to the scratch file or while the gain writes
// the output: the old output stays as it was and nothing is left behind.
TEST(LoudnessTarget, KilledDeliveriesLeaveTheOldOutputAndNoScratch) {
  ScratchDir dir;
  WriteAudio(dir / "long.wav", WithFormat(Music(44100, 2, 30, 0.4), SF_FORMAT_WAV | SF_FORMAT_PCM_16));
  const std::string old = "the output of an earlier render\n";
  WriteFile(dir / "out.wav", old);
  const auto before = dir.Entries();
  const std::vector<std::string> others = {dir / "long.wav", dir / "out.wav", dir / ".run-out", dir / ".run-err"};
  for (const int signal : {SIGKILL, SIGTERM}) {
    for (const long long moment : {0LL, 256LL << 10, 3LL << 20, 8LL << 20}) {
      SCOPED_TRACE(std::string(strsignal(signal)) + " at " + std::to_string(moment));
      const int pid = StartRender({dir / "long.wav", dir / "out.wav", "-q", "--block", "16", "--loudness", "-18"}, dir);
      ASSERT_GT(pid, 0);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (OutputInProgress(pid, dir, others) < moment && !Exited(pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      kill(pid, signal);
      const RunResult run = WaitRender(pid, dir);
      EXPECT_EQ(dir.Entries(), before);
      if (run.exitCode == 0) {
        WriteFile(dir / "out.wav", old);  // it finished first
      } else {
        EXPECT_EQ(ReadFile(dir / "out.wav"), old);
      }
    }
  }
}

}  // namespace
}  // namespace klarvex::test
