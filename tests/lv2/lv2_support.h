// What the LV2 tests share: test signals, settings in user units, the
// reference rendering through our embedded host, a minimal LV2 host that opens
// the bundle's shared object, and float WAV files.
#pragma once

#include <lv2/core/lv2.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "boundary/machine_info.h"
#include "boundary/parameter_block.h"
#include "lv2/ports.h"

namespace klarvex::lv2test {

// Interleaved float frames on the 1.0 full scale.
struct Audio {
  std::uint32_t channels = 1;
  std::int32_t sampleRate = 44100;
  std::vector<float> samples;
  std::size_t frames() const { return samples.size() / channels; }
};

// A few seconds of transients, tone bursts, sibilant noise, near-full-scale
// peaks and silence; the channels of a stereo signal differ.
Audio TestSignal(std::uint32_t channels, std::int32_t sampleRate, double seconds = 3.0);

// Control port values in user units, by parameter index, and the sample rate.
struct Setting {
  const char* name;
  std::array<float, kParameterCount> values;
  std::int32_t sampleRate = 44100;
};

// Every parameter at its default, then the given ones changed.
Setting MakeSetting(const char* name, std::initializer_list<std::pair<ParameterIndex, float>> changes,
                    std::int32_t sampleRate = 44100);
// The settings the host tests render: defaults, Hilbert with the de-esser on,
// Peak with smoothing and makeup, the Envelope bypass with the de-esser.
std::vector<Setting> RenderSettings();

// A control port's symbol and the value a host is given for it.
struct PortValue {
  std::string symbol;
  float value;
};
// Every control input port's value for a setting, in port order: the
// parameters on their steps ("De-ess" Off as the bottom of its scale), the
// listen and enable toggles that stand for "Bypass", then the layout's
// controls around the machine at their neutral values.
std::vector<PortValue> ControlPortValues(const Setting& setting, const lv2::PortLayout& layout);

// The audio our embedded host makes of input at these settings: one tick with
// every value, then 256-frame blocks on the machine's scale. Optional later
// ticks: at frame changeAt (a multiple of nothing in particular) the values
// of `later` that differ are ticked.
Audio ReferenceRender(const Audio& input, const Setting& setting, std::size_t changeAt = 0,
                      const Setting* later = nullptr);
// The same with any number of later settings, each from its frame on (in
// increasing order), each ticking the values that differ from the one before.
struct SettingFrom {
  std::size_t frame;
  Setting setting;
};
Audio ReferenceRender(const Audio& input, const Setting& setting, const std::vector<SettingFrom>& changes);

// One tick with every value of the setting.
ParameterBlock TickOf(const Setting& setting);

// The bundle's shared object, opened with dlopen.
class Bundle {
 public:
  explicit Bundle(const std::string& sharedObject);
  ~Bundle();
  const LV2_Descriptor* Find(const char* uri) const;
  const std::string& error() const { return error_; }

 private:
  void* handle_ = nullptr;
  std::string error_;
};

// One instance with every port connected: audio to caller-provided buffers,
// controls to values held here. Set and SetControl take user values by
// parameter index, "Bypass" included, which goes to the two toggles.
class Instance {
 public:
  // features: null-terminated, or null for none.
  Instance(const LV2_Descriptor* descriptor, std::uint32_t channels, double sampleRate,
           const LV2_Feature* const* features = nullptr);
  ~Instance();
  bool valid() const { return handle_ != nullptr; }
  const char* uri() const { return descriptor_->URI; }
  LV2_Handle handle() const { return handle_; }

  void Set(const Setting& setting);
  void SetControl(ParameterIndex index, float value);
  // The toggles' ports themselves, for values that no "Bypass" setting gives.
  void SetToggles(float enable, float listen);
  // Connects the control port of a parameter before "Bypass" to the caller's value.
  void ConnectControl(ParameterIndex index, const float* value);
  // The controls around the machine (key, lookahead, mix, stereo mode),
  // connected at their defaults; the key's inputs, connected by the caller.
  void SetAround(lv2::Around control, float value) { around_[static_cast<std::uint32_t>(control)] = value; }
  void ConnectKey(const float* const* key);
  float latency() const { return latency_; }
  float reduction() const { return reduction_; }
  float inputLevel() const { return inputLevel_; }
  float outputLevel() const { return outputLevel_; }

  void Activate();
  void Deactivate();
  // Runs over the whole of input in blocks of blockFrames, in place or through
  // separate output buffers. The instance keeps its state across calls.
  Audio Render(const Audio& input, std::uint32_t blockFrames, bool inPlace);
  // One run() of frames over planar buffers that the caller connected.
  void ConnectAudio(const float* const* in, float* const* out);
  void Run(std::uint32_t frames);

 private:
  const LV2_Descriptor* descriptor_;
  LV2_Handle handle_ = nullptr;
  std::uint32_t channels_;
  lv2::PortLayout layout_;
  std::array<float, kParameterCount - 1> controls_{};  // the parameters before "Bypass"
  float enable_ = 1.0f;
  float listen_ = 0.0f;
  float reduction_ = -1.0f;
  float inputLevel_ = 1000.0f;
  float outputLevel_ = 1000.0f;
  float around_[4] = {0.0f, 0.0f, 100.0f, 0.0f};  // internal key, no lookahead, 100 %, linked
  float latency_ = -1.0f;
};

// Float WAV files through libsndfile; Read returns false when the file cannot
// be read.
bool WriteWav(const std::string& path, const Audio& audio);
bool ReadWav(const std::string& path, Audio* audio);

// Index of the first frame where the two differ bit for bit (NaNs compare by
// their bits too), or -1 when they are identical; -2 when shapes differ.
// With flushed, a subnormal sample of `expected` may be 0 in `actual`: what a
// host that flushes subnormals to zero in its own processing makes of it.
long FirstDifference(const Audio& actual, const Audio& expected, bool flushed = false);

}  // namespace klarvex::lv2test
