// Klarvex as an LV2 plug-in, mono and stereo.
//
// The plug-in is the machine's host: it creates the effect (effect/: the
// machine, or for the stereo modes two mono machines, with the key, the
// lookahead and the mix around it) through our embedded host, which gives each
// machine its timing record (the plug-in's sample rate), its callbacks and a
// mixer, and runs Attach. From then on every run() does what a host of the
// machine does once per tick and block:
//
//   1. if any control port holds another number than at the last run(), turn
//      the controls into raw parameter values and, if any of them differs
//      from the value last applied, write one tick in which the changed
//      parameters carry their values and the others their no-value markers;
//   2. cut the host's block into chunks that fit the machine (256 frames, the
//      stereo capacity); for each, one pass scales the inputs (and the key's,
//      when the key is external) onto the machine's sample scale and
//      interleaves them into buffers of our own, the effect processes them,
//      and one pass scales the result back into the outputs (the passes are
//      in lv2/scaling_passes.h). The meter's sums are taken in those two
//      passes, or, where the effect works around the machine, of what the
//      machine got and gave back.
//
// The lookahead is the plug-in's latency, which a host reads from the latency
// port and compensates: it changes only where the host expects it to, at the
// first run() after activate().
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
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <new>

#include "boundary/machine_info.h"
#include "effect/effect.h"
#include "frontend/effect_controls.h"
#include "frontend/parameter_fields.h"
#include "host/embedded_host.h"
#include "frontend/parameter_units.h"
#include "lv2/chunks.h"
#include "lv2/host_log.h"
#include "lv2/inline_display.h"
#include "lv2/level_meters.h"
#include "lv2/ports.h"
#include "lv2/scaling_passes.h"
#include "numeric/floating_point_mode.h"

namespace klarvex::lv2 {
namespace {

constexpr std::uint32_t kChunkFrames = kStereoCapacity;
constexpr int kNothingApplied = -1;  // no raw value is -1: the first tick carries every parameter
constexpr std::uint32_t kAroundPorts = kAroundKinds;
// The controls, then listen and enable, then the controls around the machine.
constexpr std::uint32_t kListenRead = kControlledParameters, kEnableRead = kListenRead + 1,
                        kAroundRead = kEnableRead + 1;
constexpr std::uint32_t kPortsRead = kAroundRead + kAroundPorts;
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

// Null when the memory is not there.
std::unique_ptr<effect::Effect> NewMachine(const host::HostSettings& settings) {
  return effect::Effect::Create(host::LinkedModule(), settings);
}

struct Plugin {
  Plugin(const PortLayout& layout, double sampleRate, const LV2_Feature* const* features)
      : layout(layout), settings(SettingsFor(layout, sampleRate)), log(features), host(NewMachine(settings)),
        inlineDisplay(settings.sampleRate, &log) {
    std::fill(std::begin(readFrom), std::end(readFrom), &unconnected);
    ForgetApplied();
  }

  void Watch(std::uint32_t read, const void* data) {
    const auto* port = static_cast<const float*>(data);
    if ((port == nullptr) != (watched[read] == nullptr)) seen = false;
    watched[read] = port;
    readFrom[read] = port ? port : &unconnected;
  }

  // The next tick carries every parameter.
  void ForgetApplied() {
    std::fill(std::begin(applied), std::end(applied), kNothingApplied);
    seen = false;
  }

  const PortLayout layout;
  const host::HostSettings settings;
  const HostLog log;
  std::unique_ptr<effect::Effect> host;
  InlineDisplay inlineDisplay;

  const float* input[2] = {};
  float* output[2] = {};
  // The control inputs in one row: the controls, listen, enable, the
  // controls around the machine; null where not connected. readFrom is the
  // same with a number of our own where null, so that run() reads every one
  // without a test (whether a port is connected changes in connect_port
  // only, which then makes the next run() read them all afresh).
  const float* watched[kPortsRead] = {};
  const float* readFrom[kPortsRead];
  float unconnected = 0.0f;
  float* reduction = nullptr;
  float* inputLevel = nullptr;
  float* outputLevel = nullptr;
  const float* key[2] = {};
  float* latency = nullptr;

  bool externalKey = false;  // the key control's setting
  bool lookaheadDue = true;  // the lookahead port is read at the next run()

  // The control ports' numbers at the last run(), bit for bit (NaN
  // included). `seen` is false until the first run() after instantiation or
  // activation, or after a port was connected or left unconnected: then every
  // port counts as changed.
  std::uint32_t ports[kPortsRead] = {};
  bool seen = false;

  int applied[kParameterCount];  // kNothingApplied for each, by ForgetApplied
  double makeupDb = 0.0;  // of the applied "Gain", for the meter
  float chunk[2 * kChunkFrames];  // interleaved, on the machine's scale
  float keyChunk[2 * kChunkFrames];
};

// The host's floating-point mode must not reach the audio. Hosts often run
// with subnormals flushed to zero (ecasound does), which zeroes the smallest
// samples that the scalings to and from the machine's scale give, so the same
// settings would give other bits in such a host. run() works in the default
// mode (round to nearest, no flushing, exceptions masked) and gives the host
// its own mode back (numeric/floating_point_mode.h), writing the register only
// where the host's mode is another; the machine sets what it needs inside each
// block.

// What a run() measures: the sums only when the reduction meter reads them
// (it reads 0 but when the machine compresses), the peaks only when a level
// meter or the inline display shows them. The sums are of the ports' audio
// where the effect hands the block straight to the machine, else of what the
// machine got and gave back (around).
struct Measure {
  bool sums;
  bool peaks;
  bool around;
};

bool ToggleOf(const float* port, const Toggle& toggle) { return port ? ToggleIsOn(toggle, *port) : toggle.defaultOn; }

// The raw value the controls give a parameter; "Bypass" from the toggles.
int RawOf(const Plugin& plugin, ParameterIndex index) {
  if (index == kBypass)
    return BypassFromToggles(ToggleOf(plugin.watched[kEnableRead], kEnableToggle),
                             ToggleOf(plugin.watched[kListenRead], kListenToggle));
  const float* port = plugin.watched[index];
  return frontend::RawFromUser(index, port ? double(*port) : frontend::UserDefault(index));
}

// Reads every control port and tells whether any holds another number than
// at the last run(). Converting the ten controls costs more than a small
// block's audio; comparing their bits costs almost nothing: one pass over the
// ports, no test, no call.
bool ControlsChanged(Plugin& plugin) {
  std::uint32_t differs = plugin.seen ? 0 : 1;
  for (std::uint32_t i = 0; i < kPortsRead; ++i) {
    std::uint32_t now;
    std::memcpy(&now, plugin.readFrom[i], sizeof now);
    differs |= now ^ plugin.ports[i];
  }
  if (differs == 0) return false;
  // Kept only on a change (storing them every time costs more than reading
  // them twice now and then).
  for (std::uint32_t i = 0; i < kPortsRead; ++i)
    std::memcpy(&plugin.ports[i], plugin.readFrom[i], sizeof plugin.ports[i]);
  plugin.seen = true;
  return true;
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
  if (!changed) return;
  plugin.host->Tick(tick);
  plugin.makeupDb = frontend::UserFromRaw(kGain, plugin.applied[kGain]);
}

// The controls around the machine as raw steps of the table, each port's
// number on the nearest step (a port not connected, or NaN: the default).
frontend::ControlValues AroundSteps(const Plugin& plugin) {
  frontend::ControlValues steps = frontend::DefaultSettings().controls;
  for (std::uint32_t i = 0; i < kAroundKinds; ++i)
    if (const float* port = plugin.watched[kAroundRead + i])
      steps[kAroundEntries[i] - kParameterCount] = frontend::RawFromUser(kAroundEntries[i], *port);
  return steps;
}

// The key, the mix and the stereo mode; the lookahead waits for its turn.
void ApplyAround(Plugin& plugin) {
  const frontend::ControlValues steps = AroundSteps(plugin);
  plugin.externalKey = frontend::ExternalKey(steps);
  frontend::ApplyControls(steps, plugin.settings.sampleRate, *plugin.host, true);
}

void ApplyLookahead(Plugin& plugin) {
  plugin.host->SetLookahead(frontend::LookaheadFramesOf(AroundSteps(plugin), plugin.settings.sampleRate));
  plugin.lookaheadDue = false;
}

// Whether the key's inputs carry the key: the key control says external
// and the host connected them all.
bool ExternalKey(const Plugin& plugin) {
  if (!plugin.externalKey || !plugin.layout.keyed) return false;
  for (std::uint32_t c = 0; c < plugin.layout.channels; ++c)
    if (!plugin.key[c]) return false;
  return true;
}

template <std::uint32_t kChannels, bool kSums, bool kPeaks>
void ProcessChunk(Plugin& plugin, std::uint32_t offset, std::uint32_t frames, const float* const* key,
                  bool aroundSums, Energy& energy) {
  const std::uint32_t in =
      ScaleInVector<kChannels, kSums, kPeaks>(plugin.input, offset, frames, plugin.chunk, energy.in);
  ScaleIn<kChannels, kSums, kPeaks>(plugin.input, offset, in, frames, plugin.chunk, energy.in);
  if (key) {
    Side unmeasured;
    const std::uint32_t k = ScaleInVector<kChannels, false, false>(key, offset, frames, plugin.keyChunk, unmeasured);
    ScaleIn<kChannels, false, false>(key, offset, k, frames, plugin.keyChunk, unmeasured);
  }
  plugin.host->Process(plugin.chunk, key ? plugin.keyChunk : nullptr, static_cast<std::int32_t>(frames));
  if (aroundSums) {
    AddSquares(plugin.host->dry(), kChannels * frames, energy.in);
    AddSquares(plugin.host->wet(), kChannels * frames, energy.out);
  }
  const std::uint32_t out =
      ScaleOutVector<kChannels, kSums, kPeaks>(plugin.chunk, frames, plugin.output, offset, energy.out);
  ScaleOut<kChannels, kSums, kPeaks>(plugin.chunk, out, frames, plugin.output, offset, energy.out);
}

template <std::uint32_t kChannels, bool kSums, bool kPeaks>
void ProcessChunks(Plugin& plugin, std::uint32_t frames, const float* const* key, bool aroundSums, Energy& energy) {
  ForEachChunk(frames, kChunkFrames, [&](std::uint32_t offset, std::uint32_t count) {
    ProcessChunk<kChannels, kSums, kPeaks>(plugin, offset, count, key, aroundSums, energy);
  });
}

// The one place where what is measured becomes a template choice.
template <std::uint32_t kChannels>
void ProcessChunksMeasuring(Plugin& plugin, std::uint32_t frames, const float* const* key, Measure measure,
                            Energy& energy) {
  const bool portSums = measure.sums && !measure.around, aroundSums = measure.sums && measure.around;
  if (portSums && measure.peaks) ProcessChunks<kChannels, true, true>(plugin, frames, key, aroundSums, energy);
  else if (portSums) ProcessChunks<kChannels, true, false>(plugin, frames, key, aroundSums, energy);
  else if (measure.peaks) ProcessChunks<kChannels, false, true>(plugin, frames, key, aroundSums, energy);
  else ProcessChunks<kChannels, false, false>(plugin, frames, key, aroundSums, energy);
}

// The meter: how much quieter the output is than the input over this run(),
// in dB, with the makeup gain (a known, deliberate gain) taken back out. It
// reads 0 unless the machine compresses ("Bypass" Off) and for silence.
float GainReduction(const Plugin& plugin, const Energy& energy) {
  const double in = energy.in.Total();
  if (plugin.applied[kBypass] != kBypassOff || !(in > 0.0)) return 0.0f;
  const double reduction = PowerDb(in / energy.out.Total()) + plugin.makeupDb;
  if (std::isnan(reduction)) return 0.0f;
  return static_cast<float>(std::clamp(reduction, 0.0, double(kReductionCeiling)));
}

// Every entry point below catches what its C++ lets out and logs it: an
// instance that cannot be made is none (null), one that cannot start afresh
// goes on with its old machine, a picture that cannot be drawn is none.
LV2_Handle Instantiate(const PortLayout& layout, double sampleRate, const LV2_Feature* const* features) {
  const HostLog log(features);
  return Guarded<LV2_Handle>(&log, "instantiate", nullptr, [&]() -> LV2_Handle {
    auto plugin = std::make_unique<Plugin>(layout, sampleRate, features);
    if (!plugin->host) {
      log.Error("instantiate: the machine could not be created");
      return nullptr;
    }
    for (; features && *features; ++features)
      if (std::strcmp((*features)->URI, KLARVEX_INLINEDISPLAY_QUEUE_DRAW) == 0)
        plugin->inlineDisplay.SetQueueDraw(static_cast<const KlarvexInlineDisplay*>((*features)->data));
    return plugin.release();
  });
}

LV2_Handle InstantiateAny(const LV2_Descriptor* descriptor, double rate, const char*,
                          const LV2_Feature* const* features) {
  return Instantiate(*LayoutOf(descriptor->URI), rate, features);
}

void ConnectPort(LV2_Handle handle, std::uint32_t port, void* data) {
  auto& plugin = *static_cast<Plugin*>(handle);
  const PortLayout& layout = plugin.layout;
  for (std::uint32_t c = 0; c < layout.channels; ++c) {
    if (port == layout.input(c)) plugin.input[c] = static_cast<const float*>(data);
    if (port == layout.output(c)) plugin.output[c] = static_cast<float*>(data);
  }
  for (std::uint32_t i = 0; i < kControlledParameters; ++i)
    if (port == layout.control(i)) plugin.Watch(i, data);
  if (port == layout.listen()) plugin.Watch(kListenRead, data);
  if (port == layout.enable()) plugin.Watch(kEnableRead, data);
  if (port == layout.reduction()) plugin.reduction = static_cast<float*>(data);
  if (port == layout.inputLevel()) plugin.inputLevel = static_cast<float*>(data);
  if (port == layout.outputLevel()) plugin.outputLevel = static_cast<float*>(data);
  for (std::uint32_t c = 0; c < layout.keyChannels(); ++c)
    if (port == layout.keyInput(c)) plugin.key[c] = static_cast<const float*>(data);
  for (std::uint32_t i = 0; i < kAroundKinds; ++i)
    if (layout.has(static_cast<Around>(i)) && port == layout.around(static_cast<Around>(i)))
      plugin.Watch(kAroundRead + i, data);
  if (port == layout.latency()) plugin.latency = static_cast<float*>(data);
}

// Without memory for a new machine the old one restarts: its detector starts
// over, its Hilbert transformers keep their history. Either way the delay
// line holds silence and the lookahead is read afresh.
void Activate(LV2_Handle handle) {
  auto& plugin = *static_cast<Plugin*>(handle);
  Guarded(&plugin.log, "activate", [&] {
    if (auto fresh = NewMachine(plugin.settings)) {
      plugin.host = std::move(fresh);
      plugin.ForgetApplied();
    } else {
      plugin.host->Restart();
    }
    plugin.lookaheadDue = true;
  });
}

void RunBlock(Plugin& plugin, std::uint32_t frames) {
  const FloatingPointMode mode(kDefaultMode, WhereOther{});
  if (ControlsChanged(plugin)) {
    TickChangedControls(plugin);
    ApplyAround(plugin);
  }
  if (plugin.lookaheadDue) ApplyLookahead(plugin);
  if (plugin.latency) *plugin.latency = static_cast<float>(plugin.host->lookahead());
  const float* const* key = ExternalKey(plugin) ? plugin.key : nullptr;
  const bool inlineShown = plugin.inlineDisplay.shown();
  const Measure measure{(plugin.reduction || inlineShown) && plugin.applied[kBypass] == kBypassOff,
                        plugin.inputLevel || plugin.outputLevel || inlineShown, key || !plugin.host->neutral()};
  Energy energy;
  if (plugin.layout.channels == 2) ProcessChunksMeasuring<2>(plugin, frames, key, measure, energy);
  else ProcessChunksMeasuring<1>(plugin, frames, key, measure, energy);
  const float reductionDb = GainReduction(plugin, energy);
  const float inputDb = LevelDb(energy.in.Peak());  // the floor when not measured
  if (plugin.reduction) *plugin.reduction = reductionDb;
  if (plugin.inputLevel) *plugin.inputLevel = inputDb;
  if (plugin.outputLevel) *plugin.outputLevel = LevelDb(energy.out.Peak());
  if (inlineShown) plugin.inlineDisplay.Publish(plugin.applied, inputDb, reductionDb);
}

// run() calls nothing that throws; the guard costs nothing while nothing
// does, and keeps the promise if a change ever makes something throw.
void Run(LV2_Handle handle, std::uint32_t frames) {
  auto& plugin = *static_cast<Plugin*>(handle);
  Guarded(&plugin.log, "run", [&] { RunBlock(plugin, frames); });
}

// The destructors throw nothing (a thread's join could, on a broken
// thread, and ends the program then: nothing the host could go on from).
void Cleanup(LV2_Handle handle) { delete static_cast<Plugin*>(handle); }

KlarvexInlineDisplayImage* RenderInline(LV2_Handle handle, std::uint32_t width, std::uint32_t maxHeight) {
  return static_cast<Plugin*>(handle)->inlineDisplay.Render(width, maxHeight);  // noexcept, degrades inside
}

constexpr KlarvexInlineDisplayInterface kInlineDisplay{RenderInline};

const void* ExtensionData(const char* uri) {
  if (std::strcmp(uri, KLARVEX_INLINEDISPLAY_INTERFACE) == 0) return &kInlineDisplay;
  return nullptr;
}

const LV2_Descriptor kDescriptors[] = {
    {kMonoUri, InstantiateAny, ConnectPort, Activate, Run, nullptr, Cleanup, ExtensionData},
    {kStereoUri, InstantiateAny, ConnectPort, Activate, Run, nullptr, Cleanup, ExtensionData},
    {kMonoKeyUri, InstantiateAny, ConnectPort, Activate, Run, nullptr, Cleanup, ExtensionData},
    {kStereoKeyUri, InstantiateAny, ConnectPort, Activate, Run, nullptr, Cleanup, ExtensionData},
};

}  // namespace
}  // namespace klarvex::lv2

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(std::uint32_t index) {
  constexpr std::uint32_t count = sizeof(klarvex::lv2::kDescriptors) / sizeof(klarvex::lv2::kDescriptors[0]);
  return index < count ? &klarvex::lv2::kDescriptors[index] : nullptr;
}
