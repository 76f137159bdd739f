// Helpers for the end-to-end tests of klarvex-render: a scratch directory,
// running the real program, audio files made and read with libsndfile, and
// the same render done in-process through the embedded host.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

#include "boundary/parameter_block.h"

namespace klarvex::test {

// A fresh directory, removed with its contents at the end of the test.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }
  // Every entry's name, hidden ones included (a leftover temporary file shows here).
  std::vector<std::string> Entries() const;

 private:
  std::string path_;
};

struct RunResult {
  int exitCode = -1;     // -1 when ended by a signal
  int signal = 0;
  std::string out, err;  // standard output and error
};

// The program under test: klarvex-render of this build, or the one
// KLARVEX_RENDER_UNDER_TEST names (to see a test fail on an older build).
std::string RenderPath();

// Runs a shell command in dir with $K the program under test; standard
// input is empty, out and err are what the command printed.
RunResult RunShell(const std::string& script, const ScratchDir& dir);

// Runs klarvex-render with these arguments; out and err go through files in dir.
RunResult RunRender(const std::vector<std::string>& args, const ScratchDir& dir);

// Runs klarvex-render under GNU time and returns its peak resident memory in
// kB, or -1. (A child's own rusage would not do: a process started from this
// big test process inherits the test's high-water mark across exec.)
long PeakMemoryKb(const std::vector<std::string>& args, const ScratchDir& dir, RunResult* result);

// Starts klarvex-render without waiting; returns its pid.
int StartRender(const std::vector<std::string>& args, const ScratchDir& dir,
                const std::vector<std::string>& prefix = {});
RunResult WaitRender(int pid, const ScratchDir& dir);

// What a child run by RunRenderWith gets besides its arguments.
struct RunLimits {
  long long fileSizeBytes = -1;  // RLIMIT_FSIZE, with SIGXFSZ ignored, so that writes past it fail with EFBIG
  long cpuSeconds = -1;          // RLIMIT_CPU: a guard that ends a runaway child with SIGXCPU
  int standardOutput = -1;       // a descriptor for standard output instead of the file in dir
  bool asNobody = false;         // drop to uid and gid 65534 (only when running as root)
};

// Runs klarvex-render in a forked child with those limits. Standard error
// comes through a pipe, which no file-size limit cuts short; out is empty
// when standardOutput was given.
RunResult RunRenderWith(const std::vector<std::string>& args, const ScratchDir& dir, const RunLimits& limits);

// The size of the file a running render is writing into dir, found through
// its open descriptors (a file without a name shows there too), leaving out
// the paths in others; -1 while it has none.
long long OutputInProgress(int pid, const ScratchDir& dir, const std::vector<std::string>& others);

// Interleaved samples at full scale 1.0.
struct Audio {
  int sampleRate = 44100;
  int channels = 2;
  int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  std::vector<float> samples;
  std::int64_t frames() const { return static_cast<std::int64_t>(samples.size()) / channels; }
};

// Material that makes the compressor work: bursts of tones and noise at
// levels from -50 to -1 dBFS with silences between, the channels different.
Audio TestSignal(int sampleRate, int channels, double seconds, std::uint32_t seed = 1);

void WriteAudio(const std::string& path, const Audio& audio);
// The samples as libsndfile reads them as floats (PCM: value / 2^(bits-1)).
Audio ReadAudio(const std::string& path);
// 16-bit files as their integers.
std::vector<short> ReadShorts(const std::string& path);

// What klarvex-render should produce: the same ParameterBlock ticked once
// into an embedded host at the file's rate, then blocks of blockFrames
// through Process, in the host's scale; the result at full scale 1.0.
std::vector<float> RenderInProcess(const Audio& input, const ParameterBlock& settings, int blockFrames);

// Whether a program of that name is on PATH (a test of a peer skips without it).
bool HaveProgram(const char* name);

// A JSON number by its path of keys ("input.integrated_lufs"), found in
// order in the text; NaN when it is absent or null.
double JsonNumber(const std::string& json, const std::string& path);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

}  // namespace klarvex::test
