// Klarvex as an LV2 plug-in, mono and stereo.
//
// The plug-in is the machine's host: it creates a machine through our embedded
// host, which gives the machine its timing record (the plug-in's sample rate),
// its callbacks and a mixer, and runs Attach. From then on every run() does
// what a host of the machine does once per tick and block:
//
//   1. turn the control ports into raw parameter values and, if any of them
//      differs from the value last applied, write one tick in which the
//      changed parameters carry their values and the others their no-value
//      markers;
//   2. cut the host's block into chunks that fit the machine (256 frames, the
//      stereo capacity), interleave each chunk onto the machine's sample scale
//      in a buffer of our own, let the mixer process it and copy it back out.
//
// Reading a whole chunk before writing any of it makes in-place and separate
// buffers behave alike. The machine's output does not depend on where a
// block ends, so any block length the host chooses gives the same audio.
//
// activate() starts afresh with a new machine: InitProcessing alone would
// leave the Hilbert transformers their history, and LV2 hosts activate to
// start over. The new machine gets every control in its first tick, as a new
// instance would. activate() may allocate; run() allocates nothing and takes
// no lock.

#include <lv2/core/lv2.h>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <cstring>
#include <memory>
#include <new>

#include "boundary/machine_info.h"
#include "frontend/parameter_fields.h"
#include "host/embedded_host.h"
#include "frontend/parameter_units.h"
#include "lv2/inline_display.h"
#include "lv2/level_meters.h"
#include "lv2/ports.h"

namespace klarvex::lv2 {
namespace {

constexpr std::uint32_t kChunkFrames = kStereoCapacity;
constexpr int kNothingApplied = -1;  // no raw value is -1: the first tick carries every parameter
static_assert(kChunkFrames <= kMonoCapacity);

host::HostSettings SettingsFor(const PortLayout& layout, double sampleRate) {
  host::HostSettings settings;
  // A NaN passes through std::clamp; it takes the bottom of the range like any other rate below 1 Hz.
  const double rate = std::isnan(sampleRate) ? 1.0 : sampleRate;
  const double limited = std::clamp(rate, 1.0, double(std::numeric_limits<std::int32_t>::max()));
  settings.sampleRate = static_cast<std::int32_t>(std::lround(limited));
  settings.channels = layout.channels == 2 ? host::Channels::kStereo : host::Channels::kMono;
  return settings;
}

std::unique_ptr<host::EmbeddedHost> NewMachine(const host::HostSettings& settings) {
  auto machine = std::unique_ptr<host::EmbeddedHost>(new (std::nothrow) host::EmbeddedHost(host::LinkedModule(), settings));
  if (machine && !machine->machine()) machine.reset();
  return machine;
}

struct Plugin {
  Plugin(const PortLayout& layout, double sampleRate)
      : layout(layout), settings(SettingsFor(layout, sampleRate)), host(NewMachine(settings)),
        inlineDisplay(settings.sampleRate) {}

  const PortLayout layout;
  const host::HostSettings settings;
  std::unique_ptr<host::EmbeddedHost> host;
  InlineDisplay inlineDisplay;

  const float* input[2] = {};
  float* output[2] = {};
  const float* control[kControlledParameters] = {};
  const float* listen = nullptr;
  const float* enable = nullptr;
  float* reduction = nullptr;
  float* inputLevel = nullptr;
  float* outputLevel = nullptr;

  int applied[kParameterCount] = {kNothingApplied, kNothingApplied, kNothingApplied, kNothingApplied,
                                  kNothingApplied, kNothingApplied, kNothingApplied, kNothingApplied,
                                  kNothingApplied, kNothingApplied};
  float chunk[2 * kChunkFrames];  // interleaved, on the machine's scale
};

// The host's floating-point mode must not reach the audio. Hosts often run
// with subnormals flushed to zero (ecasound does), which zeroes the smallest
// samples that the scalings to and from the machine's scale give, so the same
// settings would give other bits in such a host. run() works in the default
// mode (round to nearest, no flushing, exceptions masked) and gives the host
// its own mode back; the machine sets what it needs inside each block.
class DefaultFloatingPointMode {
 public:
#if defined(__SSE2__)
  DefaultFloatingPointMode() : saved_(_mm_getcsr()) { _mm_setcsr(kDefault); }
  ~DefaultFloatingPointMode() { _mm_setcsr(saved_); }

 private:
  static constexpr unsigned kDefault = 0x1F80;  // MXCSR at program start
  unsigned saved_;
#endif
};

// Sums of squares of what went in and what came out of one run().
struct Energy {
  double in = 0.0;
  double out = 0.0;
};

bool ToggleOf(const float* port, const Toggle& toggle) { return port ? ToggleIsOn(toggle, *port) : toggle.defaultOn; }

// The raw value the controls give a parameter; "Bypass" from the toggles.
int RawOf(const Plugin& plugin, ParameterIndex index) {
  if (index == kBypass)
    return BypassFromToggles(ToggleOf(plugin.enable, kEnableToggle), ToggleOf(plugin.listen, kListenToggle));
  const float* port = plugin.control[index];
  return frontend::RawFromUser(index, port ? double(*port) : frontend::UserDefault(index));
}

void TickChangedControls(Plugin& plugin) {
  ParameterBlock tick = kNoValues;
  bool changed = false;
  for (std::uint32_t i = 0; i < kParameterCount; ++i) {
    const auto index = static_cast<ParameterIndex>(i);
    const int raw = RawOf(plugin, index);
    if (raw == plugin.applied[i]) continue;
    frontend::SetField(tick, index, raw);
    plugin.applied[i] = raw;
    changed = true;
  }
  if (changed) plugin.host->Tick(tick);
}

// A NaN or infinite sample has no energy: it counts as silence, as the
// machine's detector takes it, so the meter keeps reading around it.
double Squared(float sample) { return std::isfinite(sample) ? double(sample) * sample : 0.0; }

void ProcessChunk(Plugin& plugin, std::uint32_t offset, std::uint32_t frames, Energy& energy) {
  const std::uint32_t channels = plugin.layout.channels;
  for (std::uint32_t c = 0; c < channels; ++c) {
    const float* in = plugin.input[c] + offset;
    for (std::uint32_t f = 0; f < frames; ++f) {
      energy.in += Squared(in[f]);
      plugin.chunk[f * channels + c] = frontend::ToMachineScale(in[f]);
    }
  }
  plugin.host->Process(plugin.chunk, static_cast<std::int32_t>(frames));
  for (std::uint32_t c = 0; c < channels; ++c) {
    float* out = plugin.output[c] + offset;
    for (std::uint32_t f = 0; f < frames; ++f) {
      out[f] = frontend::FromMachineScale(plugin.chunk[f * channels + c]);
      energy.out += Squared(out[f]);
    }
  }
}

// The meter: how much quieter the output is than the input over this run(),
// in dB, with the makeup gain (a known, deliberate gain) taken back out. It
// reads 0 unless the machine compresses ("Bypass" Off) and for silence.
float GainReduction(const Plugin& plugin, const Energy& energy) {
  if (plugin.applied[kBypass] != kBypassOff || !(energy.in > 0.0)) return 0.0f;
  const double makeupDb = frontend::UserFromRaw(kGain, plugin.applied[kGain]);
  const double reduction = 10.0 * std::log10(energy.in / energy.out) + makeupDb;
  if (std::isnan(reduction)) return 0.0f;
  return static_cast<float>(std::clamp(reduction, 0.0, double(kReductionCeiling)));
}

LV2_Handle Instantiate(const PortLayout& layout, double sampleRate, const LV2_Feature* const* features) {
  auto* plugin = new (std::nothrow) Plugin(layout, sampleRate);
  if (plugin && !plugin->host) {
    delete plugin;
    return nullptr;
  }
  for (; plugin && features && *features; ++features)
    if (std::strcmp((*features)->URI, KLARVEX_INLINEDISPLAY_QUEUE_DRAW) == 0)
      plugin->inlineDisplay.SetQueueDraw(static_cast<const KlarvexInlineDisplay*>((*features)->data));
  return plugin;
}

LV2_Handle InstantiateMono(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) {
  return Instantiate(kMonoLayout, rate, features);
}

LV2_Handle InstantiateStereo(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) {
  return Instantiate(kStereoLayout, rate, features);
}

void ConnectPort(LV2_Handle handle, std::uint32_t port, void* data) {
  auto& plugin = *static_cast<Plugin*>(handle);
  const PortLayout& layout = plugin.layout;
  for (std::uint32_t c = 0; c < layout.channels; ++c) {
    if (port == layout.input(c)) plugin.input[c] = static_cast<const float*>(data);
    if (port == layout.output(c)) plugin.output[c] = static_cast<float*>(data);
  }
  for (std::uint32_t i = 0; i < kControlledParameters; ++i)
    if (port == layout.control(i)) plugin.control[i] = static_cast<const float*>(data);
  if (port == layout.listen()) plugin.listen = static_cast<const float*>(data);
  if (port == layout.enable()) plugin.enable = static_cast<const float*>(data);
  if (port == layout.reduction()) plugin.reduction = static_cast<float*>(data);
  if (port == layout.inputLevel()) plugin.inputLevel = static_cast<float*>(data);
  if (port == layout.outputLevel()) plugin.outputLevel = static_cast<float*>(data);
}

// Without memory for a new machine the old one restarts: its detector starts
// over, its Hilbert transformers keep their history.
void Activate(LV2_Handle handle) {
  auto& plugin = *static_cast<Plugin*>(handle);
  if (auto fresh = NewMachine(plugin.settings)) {
    plugin.host = std::move(fresh);
    std::fill(std::begin(plugin.applied), std::end(plugin.applied), kNothingApplied);
  } else {
    plugin.host->Restart();
  }
}

void Run(LV2_Handle handle, std::uint32_t frames) {
  auto& plugin = *static_cast<Plugin*>(handle);
  const DefaultFloatingPointMode mode;
  TickChangedControls(plugin);
  const float inputPeak = PeakOfChannels(plugin.input, plugin.layout.channels, frames);  // before in-place output
  Energy energy;
  for (std::uint32_t offset = 0; offset < frames; offset += kChunkFrames)
    ProcessChunk(plugin, offset, std::min(kChunkFrames, frames - offset), energy);
  const float reductionDb = GainReduction(plugin, energy), inputDb = LevelDb(inputPeak);
  if (plugin.reduction) *plugin.reduction = reductionDb;
  if (plugin.inputLevel) *plugin.inputLevel = inputDb;
  if (plugin.outputLevel) *plugin.outputLevel = LevelDb(PeakOfChannels(plugin.output, plugin.layout.channels, frames));
  plugin.inlineDisplay.Publish(plugin.applied, inputDb, reductionDb);
}

void Cleanup(LV2_Handle handle) { delete static_cast<Plugin*>(handle); }

KlarvexInlineDisplayImage* RenderInline(LV2_Handle handle, std::uint32_t width, std::uint32_t maxHeight) {
  return static_cast<Plugin*>(handle)->inlineDisplay.Render(width, maxHeight);
}

constexpr KlarvexInlineDisplayInterface kInlineDisplay{RenderInline};

const void* ExtensionData(const char* uri) {
  if (std::strcmp(uri, KLARVEX_INLINEDISPLAY_INTERFACE) == 0) return &kInlineDisplay;
  return nullptr;
}

const LV2_Descriptor kDescriptors[] = {
    {kMonoUri, InstantiateMono, ConnectPort, Activate, Run, nullptr, Cleanup, ExtensionData},
    {kStereoUri, InstantiateStereo, ConnectPort, Activate, Run, nullptr, Cleanup, ExtensionData},
};

}  // namespace
}  // namespace klarvex::lv2

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(std::uint32_t index) {
  constexpr std::uint32_t count = sizeof(klarvex::lv2::kDescriptors) / sizeof(klarvex::lv2::kDescriptors[0]);
  return index < count ? &klarvex::lv2::kDescriptors[index] : nullptr;
}
