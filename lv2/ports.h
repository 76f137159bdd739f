// The two plug-ins of the bundle and the layout of their ports, shared by the
// plug-in, the metadata generator and the tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>

#include "boundary/machine_info.h"
#include "boundary/parameter_block.h"
#include "frontend/parameter_table.h"
#include "frontend/parameter_units.h"

namespace klarvex::lv2 {

inline constexpr const char* kProjectUri = "urn:klarvex:project";
inline constexpr const char* kMonoUri = "urn:klarvex:lv2:mono";
inline constexpr const char* kStereoUri = "urn:klarvex:lv2:stereo";
// The same with a key input (a side chain). Kept apart: a host that feeds
// every audio input from the file it plays (lv2apply, ffmpeg) would refuse a
// plug-in with more inputs than the file has channels, or fill them from the
// file, and a plain mono or stereo file must run through the plain plug-ins
// as it always did.
inline constexpr const char* kMonoKeyUri = "urn:klarvex:lv2:mono-key";
inline constexpr const char* kStereoKeyUri = "urn:klarvex:lv2:stereo-key";

// "Bypass" is not a control of its own: its three settings are two toggles
// that hosts know, the host's bypass (a port designated lv2:enabled, off
// passes the input through) and listening to the detector. A host that fills
// the controls it does not know with 0 so gets the input itself or compressed
// audio, never the detector's signal.
inline constexpr std::uint32_t kControlledParameters = kBypass;  // the parameters before "Bypass"

// The controls around the machine, in their ports' order: the key control
// only where there is a key input, the stereo mode only in stereo.
enum class Around : std::uint32_t { kKey, kLookahead, kMix, kStereoMode };
inline constexpr std::uint32_t kAroundKinds = 4;
// The table's entry of each, in that order.
inline constexpr frontend::ControlIndex kAroundEntries[kAroundKinds] = {frontend::kKey, frontend::kLookahead,
                                                                        frontend::kMix, frontend::kStereoMode};

// Audio inputs, audio outputs, the parameters before "Bypass" in index order,
// the two toggles, the output meters; then the key's audio inputs (a side
// chain of the main inputs' layout) where there is a key, the controls around
// the machine and the latency output. Ports added later go at the end.
struct PortLayout {
  std::uint32_t channels;
  bool keyed = false;
  std::uint32_t input(std::uint32_t channel) const { return channel; }
  std::uint32_t output(std::uint32_t channel) const { return channels + channel; }
  std::uint32_t control(std::uint32_t parameter) const { return 2 * channels + parameter; }
  std::uint32_t listen() const { return control(kControlledParameters); }
  std::uint32_t enable() const { return listen() + 1; }
  std::uint32_t reduction() const { return enable() + 1; }
  std::uint32_t inputLevel() const { return reduction() + 1; }
  std::uint32_t outputLevel() const { return inputLevel() + 1; }
  std::uint32_t keyChannels() const { return keyed ? channels : 0; }
  std::uint32_t keyInput(std::uint32_t channel) const { return outputLevel() + 1 + channel; }  // keyed only
  bool has(Around control) const {
    if (control == Around::kKey) return keyed;
    if (control == Around::kStereoMode) return channels == 2;
    return true;
  }
  // The port of a control the layout has.
  std::uint32_t around(Around control) const {
    std::uint32_t index = outputLevel() + 1 + keyChannels();
    for (std::uint32_t before = 0; before < static_cast<std::uint32_t>(control); ++before)
      index += has(static_cast<Around>(before)) ? 1 : 0;
    return index;
  }
  std::uint32_t latency() const {
    std::uint32_t index = outputLevel() + 1 + keyChannels();
    for (std::uint32_t c = 0; c < kAroundKinds; ++c) index += has(static_cast<Around>(c)) ? 1 : 0;
    return index;
  }
  std::uint32_t count() const { return latency() + 1; }
};

inline constexpr PortLayout kMonoLayout{1};
inline constexpr PortLayout kStereoLayout{2};
inline constexpr PortLayout kMonoKeyLayout{1, true};
inline constexpr PortLayout kStereoKeyLayout{2, true};

// The layout of a plug-in of the bundle by its URI; null for another.
inline const PortLayout* LayoutOf(const char* uri) {
  if (!uri) return nullptr;
  if (std::strcmp(uri, kMonoUri) == 0) return &kMonoLayout;
  if (std::strcmp(uri, kStereoUri) == 0) return &kStereoLayout;
  if (std::strcmp(uri, kMonoKeyUri) == 0) return &kMonoKeyLayout;
  if (std::strcmp(uri, kStereoKeyUri) == 0) return &kStereoKeyLayout;
  return nullptr;
}

struct Toggle {
  const char* symbol;
  const char* name;
  const char* comment;
  bool defaultOn;
};

inline constexpr Toggle kListenToggle{
    "listen", "Listen to detector",
    "Puts out the detector's copy of the signal (de-essed when the de-esser is on) instead of the compressed "
    "audio, to hear what the compressor reacts to.",
    false};
inline constexpr Toggle kEnableToggle{
    "enable", "Enabled", "On: the compressor works. Off: the input passes through untouched (the host's bypass).",
    true};

// A toggle is on above 0, as LV2 has it; NaN leaves it at its default.
inline bool ToggleIsOn(const Toggle& toggle, float value) {
  if (value != value) return toggle.defaultOn;
  return value > 0.0f;
}

// "Bypass" On, the input passed through (the machine takes any value other
// than Envelope and Off so; 2 is the descriptor's).
inline constexpr int kBypassThrough = 2;

// The raw "Bypass" value of the two toggles: On when disabled, else Envelope
// when listening, else Off, compressing.
inline int BypassFromToggles(bool enabled, bool listening) {
  if (!enabled) return kBypassThrough;
  return listening ? kBypassEnvelope : kBypassOff;
}

struct Toggles {
  bool enabled;
  bool listening;
};
inline Toggles TogglesFromBypass(int raw) { return {raw == kBypassEnvelope || raw == kBypassOff, raw == kBypassEnvelope}; }

// The number a control port carries for a raw step: the user value, except
// for the lowest step of a logarithmic scale ("De-ess" Off), which sits at the
// bottom of the scale (20 Hz) because a logarithmic control cannot show 0.
// The plug-in reads 20 Hz, and 0 as well, back as that step.
inline double PortValue(frontend::EntryIndex index, int raw) {
  const frontend::Parameter& parameter = frontend::ParameterOf(index);
  if (parameter.scale == frontend::Scale::kLogarithmic) return parameter.curve(raw);
  return frontend::UserFromRaw(index, raw);
}

// The control port of a table entry, where the plug-in has one: the
// machine's parameters before "Bypass", in index order; a front-end control
// around the machine, where the layout has it. "Bypass" has the two
// toggles instead.
inline std::optional<std::uint32_t> ControlPort(const PortLayout& layout, frontend::EntryIndex index) {
  if (index < kControlledParameters) return layout.control(index);
  for (std::uint32_t i = 0; i < kAroundKinds; ++i)
    if (index == kAroundEntries[i] && layout.has(static_cast<Around>(i))) return layout.around(static_cast<Around>(i));
  return std::nullopt;
}

// The reduction meter's range in dB; larger reductions read as its top.
inline constexpr float kReductionCeiling = 40.0f;

// The level meters' range in dBFS (1.0 is 0 dBFS): silence reads the floor,
// anything louder than the ceiling (makeup gain goes to 127 dB) the ceiling.
inline constexpr float kLevelFloor = -90.0f;
inline constexpr float kLevelCeiling = 20.0f;

}  // namespace klarvex::lv2
