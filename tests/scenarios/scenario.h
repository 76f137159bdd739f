// End-to-end scenarios shared by the native runner and the 32-bit Windows
// player: a small line format, signal generators that give the same bits on
// every target, and one driver that plays a scenario against a host and writes
// every block's result and output samples to a stream of records.
//
// The format, one statement per line, '#' to the end of a line is a comment:
//
//   scenario <name> rate=<Hz> channels=mono|stereo
//     tick [defaults] [<Parameter>=<value> ...]
//         writes a parameter block and applies it; fields not named hold their
//         no-value marker, or their default value after "defaults"
//     signal <layer> [+ <layer> ...]      replaces the generated input
//         silence
//         tone freq=<Hz> amp=<a> [ch=both|left|right]
//         noise amp=<a> seed=<n> [hp=1] [ch=...]       hp: first difference
//         bursts amp=<a> seed=<n> period=<frames> decay=<per frame> [offset=<frames>] [ch=...]
//         square amp=<a> period=<frames> [ch=...]
//         dc level=<a> [ch=...]
//     block <frames> [mode=<code>] [repeat=<n>]
//     blocks total=<frames> sizes=<a>,<b>,... [mode=<code>]
//         consecutive blocks cycling through the sizes, the last one cut short
//     rate <Hz>        the host's sample rate changes (nothing is re-applied)
//     restart          the next block starts with InitProcessing again
//   end
//
// Signals use integer generators (xorshift32), exact conversions and
// recurrences in double arithmetic only, never library functions such as sin
// or exp, whose last bits differ between C libraries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace klarvex::scenarios {

inline constexpr int kParameters = 10;
inline constexpr int kBlockBytes = 12;

struct ParameterField {
  const char* name;
  int offset;
  int width;  // bytes
  int noValue;
  int defaultValue;
};
extern const ParameterField kParameterFields[kParameters];

struct Layer {
  enum Kind { kTone, kNoise, kBursts, kSquare, kDc } kind = kDc;
  double amp = 0;
  double freq = 0;
  std::uint32_t seed = 1;
  bool highPass = false;
  std::int64_t period = 0;
  std::int64_t offset = 0;
  double decay = 0;
  bool left = true, right = true;
};

struct Step {
  enum Kind { kTick, kSignal, kBlock, kRate, kRestart } kind = kTick;
  unsigned char block[kBlockBytes] = {};  // kTick
  std::vector<Layer> layers;               // kSignal
  std::int32_t frames = 0;                 // kBlock
  std::int32_t mode = 3;                   // kBlock
  std::int32_t rate = 0;                   // kRate
};

struct Scenario {
  std::string name;
  std::int32_t rate = 44100;
  int channels = 1;
  std::vector<Step> steps;  // blocks expanded: one step per delivered block
};

// Parses the whole text; on an error returns false and says where.
bool ParseScenarios(const std::string& text, std::vector<Scenario>* out, std::string* error);
bool ReadFile(const std::string& path, std::string* text);

// What the driver needs of a host.
class Host {
 public:
  virtual ~Host() = default;
  virtual void Tick(const unsigned char (&block)[kBlockBytes]) = 0;
  virtual bool Process(float* samples, std::int32_t frames, std::int32_t mode) = 0;
  virtual void SetSampleRate(std::int32_t rate) = 0;
  virtual void Restart() = 0;
};

// Makes a fresh host for one scenario (a new machine at its rate and channels).
using HostFactory = Host* (*)(const Scenario&, void* context);

// The record stream: "KLXSCN1\n", then for every scenario
//   'S' u32 name length, name bytes, u32 channels
//   per block: 'B' u32 frames, i32 mode, u8 result, frames x channels u32 sample bits
// and a final 'E'. All integers little-endian.
class RecordWriter {
 public:
  void Header();
  void BeginScenario(const Scenario& scenario);
  void BlockRecord(std::int32_t frames, std::int32_t mode, bool result, const float* samples, int count);
  void End();
  const std::vector<unsigned char>& bytes() const { return bytes_; }
  // FNV-1a 64 over the records of the latest scenario.
  std::uint64_t scenarioChecksum() const { return checksum_; }

 private:
  void Put(const void* data, std::size_t size);
  void PutU32(std::uint32_t value);
  std::vector<unsigned char> bytes_;
  std::uint64_t checksum_ = 0;
};

// Plays one scenario on a host, recording every block.
void PlayScenario(const Scenario& scenario, Host& host, RecordWriter& writer);

// Plays all scenarios, each on a fresh host, prints "checksum <name> <hex>"
// lines and writes the record stream to path. Returns the process exit code.
int PlayAll(const std::string& scenarioPath, const std::string& outputPath, HostFactory factory, void* context);

// Compares two record streams byte for byte; on a difference, describes the
// first one (scenario, block, sample and both values) in *report.
bool CompareRecords(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b, std::string* report);

}  // namespace klarvex::scenarios
