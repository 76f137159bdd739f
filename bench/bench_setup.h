// What the Klarvex benchmarks run: generated programme material, the machine
// settings of each case, and a block driver shared by the Google Benchmark
// program, the callgrind runs and the plain timing program of the Windows
// build.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "boundary/compressor_machine.h"
#include "boundary/parameter_block.h"

namespace klarvex::bench {

inline constexpr std::int32_t kSampleRate = 44100;
inline constexpr std::int32_t kBlockFrames = 256;

// Deterministic programme-like material on the host scale (full scale 32768):
// a kick every half second, noise hats, a bass line, a chord with tremolo and
// a sibilant noise band, with different content left and right. Peaks sit
// around -3 dBFS, the level around -16 dBFS. Never digital silence.
std::vector<float> Material(double seconds, int channels, std::uint32_t seed = 1);

// Harder material for the detector, on the same scale: the programme above in
// a four-second cycle of a normal passage (1 s), a loud one (2 s: the mix 10 dB
// up with a bed of wideband noise, as of cymbals or distorted guitars, and
// short noise bursts of random length, spacing and level on top, clipped at
// -0.4 dBFS) and a quiet one (1 s, 24 dB down). In the loud passage the peak
// crosses the envelope at random from sample to sample, so the tests of the
// crest and of the release's instant hold go one way and the other with no
// pattern a predictor could learn.
std::vector<float> BurstyMaterial(double seconds, int channels, std::uint32_t seed = 1);

enum class Follower { kPeak = 0, kHilbert = 1 };

struct Settings {
  Follower follower = Follower::kPeak;
  bool deEss = false;
  int bypass = 1;
  std::uint8_t threshold = 84;  // raw: -22 dB
  std::uint8_t deEssStep = 106;  // raw, when deEss: about 6.1 kHz
};

// The settings of the LV2 peer table: -25 dB, the de-esser at about 4 kHz.
Settings Lv2TableSettings(Follower follower, bool deEss, int bypass);

// The parameter block of a case: the threshold, 4:1, the default knee, 10 ms
// attack, 150 ms decay, some attack smoothing; the de-esser when on.
ParameterBlock ParametersOf(const Settings& settings);

// One machine built as CreateMachine builds it, given its parameters and
// reset with InitProcessing, as a host would before its first block.
class Machine {
 public:
  explicit Machine(const Settings& settings);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  CompressorState& state() { return machine_->state; }
  // Processes one block in place through ProcessMono or ProcessStereo.
  void Process(float* samples, std::int32_t frames, int channels);

 private:
  CompressorMachine* machine_;
};

// Feeds material through a machine block by block: each block is copied into
// a scratch buffer first, so the material itself stays unprocessed and can be
// cycled through as often as a benchmark needs.
class BlockFeed {
 public:
  BlockFeed(const std::vector<float>& material, int channels);
  // Copies the next block into the scratch buffer and returns it.
  float* Next();
  int channels() const { return channels_; }
  std::size_t blocks() const { return blocks_; }

 private:
  const std::vector<float>& material_;
  int channels_;
  std::size_t blocks_;
  std::size_t next_ = 0;
  std::vector<float> scratch_;
};

// Mean gain change in dB of processing material with settings (negative:
// the machine compresses), over the whole material in 256-frame blocks.
double GainChangeDb(const std::vector<float>& material, int channels, const Settings& settings);

// A 64-bit FNV-1a hash of the output bits and the final detector state of
// processing material with settings, for checking that a change to the code
// left every output bit as it was.
std::uint64_t OutputHash(const std::vector<float>& material, int channels, const Settings& settings);

std::string NameOf(const Settings& settings);

}  // namespace klarvex::bench
