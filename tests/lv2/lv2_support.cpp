/*
 * Generates repeatable test audio, renders it by two routes and compares results bit for bit. The
 * reference route turns a setting's user values into raw steps and ticks them into an embedded
 * host; the other writes them to floats that a plug-in's ports are connected to, then runs the
 * plug-in block by block. Bundle supplies the descriptor for an Instance and must outlive it,
 * since closing the library unloads the code the Instance calls. An Instance has to be valid and
 * activated before it runs, and must stay at one address because its ports point at its own
 * members. The WAV functions carry the same interleaved floats to and from files.
 */
#include "tests/lv2/lv2_support.h"

#include <dlfcn.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "boundary/machine_info.h"
#include "frontend/parameter_fields.h"
#include "frontend/parameter_table.h"
#include "host/embedded_host.h"
#include "frontend/parameter_units.h"
#include "lv2/ports.h"

namespace klarvex::lv2test {

namespace {

// A small deterministic generator, so every run sees the same signal.
struct Noise {
  // Must not be zero: the shifts and XORs would keep it at zero, and every draw would then be -1.
  std::uint64_t state;
  double Next() {  // uniform in [-1, 1)
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // The shift leaves 53 bits, which a double holds exactly. Scaled by 2^-52 they span [0, 2), so
    // subtracting 1 gives the stated range.
    return double(state >> 11) * 0x1.0p-52 - 1.0;
  }
};

double Sine(double hz, double t) { return std::sin(2.0 * M_PI * hz * t); }

// One channel; offset shifts the pattern so the channels of a stereo signal
// have their events at different times.
double SignalAt(double t, Noise& noise, double offset, double& previousNoise) {
  // Drawn on every call, even in the segments that ignore it, so a frame's noise depends only on
  // its position and the seed, not on which branches earlier frames took.
  const double white = noise.Next();
  const double sibilant = 0.5 * (white - previousNoise);  // a crude high-pass
  previousNoise = white;
  // Position in a pattern that repeats every 3 s. With offset 0.37 the hits that start at u = 0.5
  // begin at t = 0.13 instead of t = 0.5.
  const double u = std::fmod(t + offset, 3.0);
  if (u < 0.5) return 0.01 * white + 0.03 * Sine(220.0, t);
  if (u < 1.5) {  // drum-like hits every 0.25 s
    const double since = std::fmod(u - 0.5, 0.25);
    // The 30 ms decay brings a hit down to about 0.0002 of its start before the next one, 0.25 s
    // later, so each hit is a fresh transient.
    return std::exp(-since / 0.03) * (0.6 * white + 0.35 * Sine(60.0, since));
  }
  if (u < 2.0) return 0.5 * sibilant + 0.2 * Sine(6000.0, t);
  if (u < 2.2) return 0.0;
  // The phase counts from the segment's start, not from t, so the tone begins at a zero crossing
  // whatever the channel's offset.
  if (u < 2.6) return 0.99 * Sine(440.0, u - 2.2);  // sudden full-scale onset
  // The last 0.4 s fade to about 0.07 of the starting level before the pattern wraps round to its
  // quiet segment.
  return std::exp(-(u - 2.6) / 0.15) * Sine(300.0 + 4000.0 * (u - 2.6), t);
}

}  // namespace

Audio TestSignal(std::uint32_t channels, std::int32_t sampleRate, double seconds) {
  Audio audio;
  audio.channels = channels;
  audio.sampleRate = sampleRate;
  // A fractional frame is dropped; 3.0 s at 44100 Hz gives 132300 frames.
  const auto frames = static_cast<std::size_t>(seconds * sampleRate);
  audio.samples.resize(frames * channels);
  for (std::uint32_t c = 0; c < channels; ++c) {
    // Each channel has its own seed and its own high-pass memory, so the noise in the channels
    // differs as well as the timing.
    Noise noise{0x9E3779B97F4A7C15ull + 7919ull * c};
    double previous = 0.0;
    const double offset = 0.37 * c;
    const double gain = c == 0 ? 1.0 : 0.8;
    for (std::size_t f = 0; f < frames; ++f)
      audio.samples[f * channels + c] = static_cast<float>(gain * SignalAt(double(f) / sampleRate, noise, offset, previous));
  }
  return audio;
}

// Starts from the defaults, so a setting lists only what it changes; if an index is given twice,
// the last value wins. The name is kept as a pointer, so the string must outlive the setting.
Setting MakeSetting(const char* name, std::initializer_list<std::pair<ParameterIndex, float>> changes,
                    std::int32_t sampleRate) {
  Setting setting{name, {}, sampleRate};
  for (std::uint32_t i = 0; i < kParameterCount; ++i)
    setting.values[i] = static_cast<float>(frontend::UserDefault(static_cast<ParameterIndex>(i)));
  for (const auto& [index, value] : changes) setting.values[index] = value;
  return setting;
}

std::vector<Setting> RenderSettings() {
  return {
      MakeSetting("defaults", {}),
      MakeSetting("hilbert-deess",
                  {{kFollower, 1}, {kDeEss, 4000}, {kTreshold, -30}, {kRatio, 6}, {kAttack, 5}, {kDecay, 150}}),
      MakeSetting("peak-smoothing-gain", {{kFollower, 0}, {kTreshold, -24.5f}, {kRatio, 12.3f}, {kKnee, 2.5f},
                                          {kAttack, 1}, {kDecay, 40}, {kAtckSmth, 96}, {kGain, 9}}),
      MakeSetting("envelope-deess", {{kBypass, 0}, {kDeEss, 8000}}),
      MakeSetting("hilbert-deess-48k", {{kFollower, 1}, {kDeEss, 2500}, {kTreshold, -36}, {kRatio, 25}, {kKnee, 0},
                                        {kAttack, 2}, {kDecay, 15000}, {kAtckSmth, 128}, {kGain, 12}},
                  48000),
  };
}

std::vector<PortValue> ControlPortValues(const Setting& setting, const lv2::PortLayout& layout) {
  std::vector<PortValue> ports;
  for (std::uint32_t i = 0; i < lv2::kControlledParameters; ++i) {
    const auto index = static_cast<ParameterIndex>(i);
    // Going through the raw step gives the port the value of a step the machine has, even when the
    // user value lies between two steps.
    const int raw = frontend::RawFromUser(index, setting.values[i]);
    ports.push_back({frontend::ParameterOf(index).symbol, static_cast<float>(lv2::PortValue(index, raw))});
  }
  // "Bypass" has no port of its own; its raw value decides both toggles.
  const lv2::Toggles toggles = lv2::TogglesFromBypass(frontend::RawFromUser(kBypass, setting.values[kBypass]));
  ports.push_back({lv2::kListenToggle.symbol, toggles.listening ? 1.0f : 0.0f});
  ports.push_back({lv2::kEnableToggle.symbol, toggles.enabled ? 1.0f : 0.0f});
  // The controls around the machine at their neutral values: the key
  // internal, no lookahead, 100 %, linked.
  const struct {
    lv2::Around control;
    const char* symbol;
    float value;
  } around[] = {{lv2::Around::kKey, "key", 0.0f},
                {lv2::Around::kLookahead, "lookahead", 0.0f},
                {lv2::Around::kMix, "mix", 100.0f},
                {lv2::Around::kStereoMode, "stereo_mode", 0.0f}};
  // Not every layout has these controls, and a value for a missing port would name a symbol the
  // plug-in does not offer.
  for (const auto& a : around)
    if (layout.has(a.control)) ports.push_back({a.symbol, a.value});
  return ports;
}

namespace {

// Settings are compared in this raw form, so two user values that fall on the same step count as
// equal and cause no tick.
std::array<int, kParameterCount> RawValues(const Setting& setting) {
  std::array<int, kParameterCount> raw{};
  for (std::uint32_t i = 0; i < kParameterCount; ++i)
    raw[i] = frontend::RawFromUser(static_cast<ParameterIndex>(i), setting.values[i]);
  return raw;
}

// Renders frames [begin, end) and leaves the rest of output alone. The 256-frame grid starts at
// begin: with a change at frame 300 the blocks are 256 and 44 frames, then 256 again from frame
// 300. An empty range does nothing.
void RenderFrames(host::EmbeddedHost& host, const Audio& input, Audio& output, std::size_t begin, std::size_t end) {
  const std::uint32_t channels = input.channels;
  std::vector<float> block(256 * channels);
  for (std::size_t frame = begin; frame < end; frame += 256) {
    const std::size_t frames = std::min<std::size_t>(256, end - frame);
    for (std::size_t i = 0; i < frames * channels; ++i)
      block[i] = frontend::ToMachineScale(input.samples[frame * channels + i]);
    host.Process(block.data(), static_cast<std::int32_t>(frames));
    for (std::size_t i = 0; i < frames * channels; ++i)
      output.samples[frame * channels + i] = frontend::FromMachineScale(block[i]);
  }
}

}  // namespace

ParameterBlock TickOf(const Setting& setting) {
  const auto raw = RawValues(setting);
  ParameterBlock tick = kNoValues;
  for (std::uint32_t i = 0; i < kParameterCount; ++i) frontend::SetField(tick, static_cast<ParameterIndex>(i), raw[i]);
  return tick;
}

// Without a later setting changeAt is ignored and the whole input is rendered with the first one.
Audio ReferenceRender(const Audio& input, const Setting& setting, std::size_t changeAt, const Setting* later) {
  if (!later) return ReferenceRender(input, setting, std::vector<SettingFrom>{});
  return ReferenceRender(input, setting, std::vector<SettingFrom>{{changeAt, *later}});
}

Audio ReferenceRender(const Audio& input, const Setting& setting, const std::vector<SettingFrom>& changes) {
  host::HostSettings settings;
  settings.sampleRate = setting.sampleRate;
  settings.channels = input.channels == 2 ? host::Channels::kStereo : host::Channels::kMono;
  host::EmbeddedHost host(host::LinkedModule(), settings);
  auto applied = RawValues(setting);
  ParameterBlock tick = kNoValues;
  for (std::uint32_t i = 0; i < kParameterCount; ++i) frontend::SetField(tick, static_cast<ParameterIndex>(i), applied[i]);
  // The full tick comes before any audio, so the first block already runs with the setting's
  // values.
  host.Tick(tick);

  // Copied for its shape and rate; the renders below cover all frames, so no input sample is left
  // in the result.
  Audio output = input;
  std::size_t done = 0;
  for (const SettingFrom& change : changes) {
    // Keeps the split between what is already rendered and the end. Changes at 600 and then 400
    // both take effect at 600, with no audio between them, and one past the end is ticked after
    // the last frame.
    const std::size_t split = std::min(std::max(change.frame, done), input.frames());
    RenderFrames(host, input, output, done, split);
    done = split;
    const auto next = RawValues(change.setting);
    // Starts with no values, so the tick carries only the fields that differ from those in force.
    ParameterBlock changed = kNoValues;
    bool any = false;
    for (std::uint32_t i = 0; i < kParameterCount; ++i)
      if (next[i] != applied[i]) {
        frontend::SetField(changed, static_cast<ParameterIndex>(i), next[i]);
        any = true;
      }
    if (any) host.Tick(changed);
    applied = next;
  }
  RenderFrames(host, input, output, done, input.frames());
  return output;
}

Bundle::Bundle(const std::string& sharedObject) {
  // RTLD_NOW resolves the functions at once, so an undefined one fails here with a message instead
  // of at its first call during a test. RTLD_LOCAL keeps the library's symbols from resolving
  // references in libraries loaded later.
  handle_ = dlopen(sharedObject.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    // Read just once, because dlerror clears the message it returns.
    const char* why = dlerror();
    error_ = why ? why : "cannot open " + sharedObject;
  }
}

Bundle::~Bundle() {
  if (handle_) dlclose(handle_);
}

// Asks for descriptors by rising index until the plug-in returns null, which is how LV2 marks the
// end of the list. The result is null when the library did not open, lacks the entry point or has
// no such URI.
const LV2_Descriptor* Bundle::Find(const char* uri) const {
  if (!handle_) return nullptr;
  auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(handle_, "lv2_descriptor"));
  if (!entry) return nullptr;
  for (std::uint32_t i = 0;; ++i) {
    const LV2_Descriptor* descriptor = entry(i);
    if (!descriptor) return nullptr;
    if (std::strcmp(descriptor->URI, uri) == 0) return descriptor;
  }
}

// A null descriptor or a failed instantiate leaves the handle null, so check valid() before using
// the ports or running. Audio and key inputs are not connected here: ConnectAudio or Render, and
// ConnectKey, do that.
Instance::Instance(const LV2_Descriptor* descriptor, std::uint32_t channels, double sampleRate,
                   const LV2_Feature* const* features)
    : descriptor_(descriptor),
      channels_(channels),
      layout_(descriptor && lv2::LayoutOf(descriptor->URI) ? *lv2::LayoutOf(descriptor->URI)
                                                           : lv2::PortLayout{channels}) {
  // LV2 expects a feature array even when there are no features, so null is replaced by a list
  // holding only its terminator.
  static const LV2_Feature* const kNoFeatures[] = {nullptr};
  if (!descriptor) return;
  handle_ = descriptor->instantiate(descriptor, sampleRate, "/nonexistent/", features ? features : kNoFeatures);
  if (!handle_) return;
  const lv2::PortLayout& layout = layout_;
  for (std::uint32_t i = 0; i < lv2::kControlledParameters; ++i) {
    // The value is stored before its port is connected, so the plug-in is never pointed at an
    // unset control.
    SetControl(static_cast<ParameterIndex>(i), static_cast<float>(frontend::UserDefault(static_cast<ParameterIndex>(i))));
    descriptor->connect_port(handle_, layout.control(i), &controls_[i]);
  }
  descriptor->connect_port(handle_, layout.listen(), &listen_);
  descriptor->connect_port(handle_, layout.enable(), &enable_);
  descriptor->connect_port(handle_, layout.reduction(), &reduction_);
  descriptor->connect_port(handle_, layout.inputLevel(), &inputLevel_);
  descriptor->connect_port(handle_, layout.outputLevel(), &outputLevel_);
  // A control the layout lacks stays unconnected, and SetAround then changes a float that no port
  // reads.
  for (std::uint32_t i = 0; i < lv2::kAroundKinds; ++i)
    if (layout.has(static_cast<lv2::Around>(i)))
      descriptor->connect_port(handle_, layout.around(static_cast<lv2::Around>(i)), &around_[i]);
  descriptor->connect_port(handle_, layout.latency(), &latency_);
}

void Instance::ConnectKey(const float* const* key) {
  const lv2::PortLayout& layout = layout_;
  for (std::uint32_t c = 0; c < channels_; ++c)
    descriptor_->connect_port(handle_, layout.keyInput(c), const_cast<float*>(key[c]));
}

Instance::~Instance() {
  if (handle_) descriptor_->cleanup(handle_);
}

void Instance::Set(const Setting& setting) {
  for (std::uint32_t i = 0; i < kParameterCount; ++i) SetControl(static_cast<ParameterIndex>(i), setting.values[i]);
}

// Ports are connected to these floats, so storing a value is enough and no port needs
// reconnecting. "Bypass" has no slot in controls_ and is split into the two toggles.
void Instance::SetControl(ParameterIndex index, float value) {
  if (index != kBypass) {
    controls_[index] = value;
    return;
  }
  const lv2::Toggles toggles = lv2::TogglesFromBypass(frontend::RawFromUser(kBypass, value));
  SetToggles(toggles.enabled ? 1.0f : 0.0f, toggles.listening ? 1.0f : 0.0f);
}

// From here on the port reads the caller's float, which must stay alive while the plug-in runs;
// Set and SetControl no longer reach this parameter.
void Instance::ConnectControl(ParameterIndex index, const float* value) {
  descriptor_->connect_port(handle_, layout_.control(index), const_cast<float*>(value));
}

void Instance::SetToggles(float enable, float listen) {
  enable_ = enable;
  listen_ = listen;
}

void Instance::Activate() {
  // LV2 lets a plug-in leave activate and deactivate null when it has nothing to do there.
  if (descriptor_->activate) descriptor_->activate(handle_);
}

void Instance::Deactivate() {
  if (descriptor_->deactivate) descriptor_->deactivate(handle_);
}

void Instance::ConnectAudio(const float* const* in, float* const* out) {
  const lv2::PortLayout& layout = layout_;
  for (std::uint32_t c = 0; c < channels_; ++c) {
    descriptor_->connect_port(handle_, layout.input(c), const_cast<float*>(in[c]));
    descriptor_->connect_port(handle_, layout.output(c), out[c]);
  }
}

void Instance::Run(std::uint32_t frames) { descriptor_->run(handle_, frames); }

// Needs a blockFrames above zero, at most two channels, and input with as many channels as the
// instance. The last block may be shorter: 1000 frames in blocks of 300 run as 300, 300, 300 and
// 100. The audio ports are left pointing at buffers that end with this call, so connect others
// before calling Run directly.
Audio Instance::Render(const Audio& input, std::uint32_t blockFrames, bool inPlace) {
  Audio output = input;
  const std::size_t total = input.frames();
  std::vector<std::vector<float>> in(channels_, std::vector<float>(blockFrames));
  std::vector<std::vector<float>> out(channels_, std::vector<float>(blockFrames));
  const float* inPointers[2] = {};
  float* outPointers[2] = {};
  for (std::uint32_t c = 0; c < channels_; ++c) {
    inPointers[c] = in[c].data();
    // In place, both ports of a channel share one buffer, so run() overwrites its own input; the
    // result is read back through the same pointers either way.
    outPointers[c] = inPlace ? in[c].data() : out[c].data();
  }
  ConnectAudio(inPointers, outPointers);
  for (std::size_t frame = 0; frame < total; frame += blockFrames) {
    const auto frames = static_cast<std::uint32_t>(std::min<std::size_t>(blockFrames, total - frame));
    for (std::uint32_t c = 0; c < channels_; ++c)
      for (std::uint32_t f = 0; f < frames; ++f) in[c][f] = input.samples[(frame + f) * channels_ + c];
    Run(frames);
    for (std::uint32_t c = 0; c < channels_; ++c)
      for (std::uint32_t f = 0; f < frames; ++f) output.samples[(frame + f) * channels_ + c] = outPointers[c][f];
  }
  return output;
}

bool WriteWav(const std::string& path, const Audio& audio) {
  SF_INFO info{};
  info.samplerate = audio.sampleRate;
  info.channels = static_cast<int>(audio.channels);
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) return false;
  // Keep float samples as they are: no normalisation, no clipping.
  sf_command(file, SFC_SET_NORM_FLOAT, nullptr, SF_FALSE);
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_FALSE);
  const auto frames = static_cast<sf_count_t>(audio.frames());
  const bool complete = sf_writef_float(file, audio.samples.data(), frames) == frames;
  // Closing can fail too, so its result counts. The file is closed even after a short write,
  // because sf_close comes first in the expression.
  return sf_close(file) == 0 && complete;
}

// When the file does not open or is not 32-bit float, audio is left untouched. A short read also
// returns false, but by then audio has the file's shape, with zeros where samples are missing.
bool ReadWav(const std::string& path, Audio* audio) {
  // libsndfile wants the format field to be zero when it opens a file for reading.
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return false;
  // Samples in another encoding would have been converted, which makes a bit-for-bit comparison
  // meaningless.
  if ((info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_FLOAT) {
    sf_close(file);
    return false;
  }
  sf_command(file, SFC_SET_NORM_FLOAT, nullptr, SF_FALSE);
  audio->channels = static_cast<std::uint32_t>(info.channels);
  audio->sampleRate = info.samplerate;
  audio->samples.assign(static_cast<std::size_t>(info.frames) * info.channels, 0.0f);
  const bool complete = sf_readf_float(file, audio->samples.data(), info.frames) == info.frames;
  sf_close(file);
  return complete;
}

// The sample rate is not compared, only channels and sample count.
long FirstDifference(const Audio& actual, const Audio& expected, bool flushed) {
  if (actual.channels != expected.channels || actual.samples.size() != expected.samples.size()) return -2;
  for (std::size_t i = 0; i < actual.samples.size(); ++i) {
    const float a = actual.samples[i], e = expected.samples[i];
    // Comparing bytes tells +0 from -0 and lets a NaN match itself, neither of which == would do.
    if (std::memcmp(&a, &e, sizeof(float)) == 0) continue;
    if (flushed && a == 0.0f && std::fpclassify(e) == FP_SUBNORMAL) continue;
    // Turns the interleaved index into a frame: in stereo, sample 7 belongs to frame 3.
    return static_cast<long>(i / actual.channels);
  }
  return -1;
}

}  // namespace klarvex::lv2test
