// The two plug-ins of the bundle and the layout of their ports, shared by the
// plug-in, the metadata generator and the tests.
#pragma once

#include <cstdint>
#include <optional>

#include "boundary/machine_info.h"
#include "boundary/parameter_block.h"
#include "frontend/parameter_table.h"
#include "frontend/parameter_units.h"

namespace klarvex::lv2 {

inline constexpr const char* kProjectUri = "urn:klarvex:project";
inline constexpr const char* kMonoUri = "urn:klarvex:lv2:mono";
inline constexpr const char* kStereoUri = "urn:klarvex:lv2:stereo";

// "Bypass" is not a control of its own: its three settings are two toggles
// that hosts know, the host's bypass (a port designated lv2:enabled, off
// passes the input through) and listening to the detector. A host that fills
// the controls it does not know with 0 so gets the input itself or compressed
// audio, never the detector's signal.
inline constexpr std::uint32_t kControlledParameters = kBypass;  // the parameters before "Bypass"

// Audio inputs, audio outputs, the parameters before "Bypass" in index order,
// the two toggles, then the output meters. Meters added later go at the end.
struct PortLayout {
  std::uint32_t channels;
  std::uint32_t input(std::uint32_t channel) const { return channel; }
  std::uint32_t output(std::uint32_t channel) const { return channels + channel; }
  std::uint32_t control(std::uint32_t parameter) const { return 2 * channels + parameter; }
  std::uint32_t listen() const { return control(kControlledParameters); }
  std::uint32_t enable() const { return listen() + 1; }
  std::uint32_t reduction() const { return enable() + 1; }
  std::uint32_t inputLevel() const { return reduction() + 1; }
  std::uint32_t outputLevel() const { return inputLevel() + 1; }
  std::uint32_t count() const { return outputLevel() + 1; }
};

inline constexpr PortLayout kMonoLayout{1};
inline constexpr PortLayout kStereoLayout{2};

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
// machine's parameters before "Bypass", in index order. "Bypass" has the two
// toggles instead; a front-end control has none until the plug-in offers it
// (then here, and the window shows it with no other change).
inline std::optional<std::uint32_t> ControlPort(const PortLayout& layout, frontend::EntryIndex index) {
  if (index < kControlledParameters) return layout.control(index);
  return std::nullopt;
}

// The reduction meter's range in dB; larger reductions read as its top.
inline constexpr float kReductionCeiling = 40.0f;

// The level meters' range in dBFS (1.0 is 0 dBFS): silence reads the floor,
// anything louder than the ceiling (makeup gain goes to 127 dB) the ceiling.
inline constexpr float kLevelFloor = -90.0f;
inline constexpr float kLevelCeiling = 20.0f;

}  // namespace klarvex::lv2
