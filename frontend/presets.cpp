/*
 * Keeps a fixed table of named compressor settings in user units and turns a chosen one into raw
 * steps. A caller lists the table or looks an entry up by name or label, then passes it on to be
 * converted. Conversion starts from the defaults and writes the preset's values over them through
 * the shared unit rules. The table is constant, so the pointers and views handed out stay valid
 * for the whole run and nobody frees them.
 */
#include "frontend/presets.h"

#include "frontend/parameter_fields.h"
#include "frontend/parameter_table.h"
#include "frontend/parameter_units.h"

namespace klarvex::frontend {
namespace {

// Follower: 0 Peak, 1 Hilbert. Bypass 1: compress. De-ess 0: off. Knee: its width in dB.
constexpr PresetValue kGentleVocal[] = {
    {kDeEss, 0}, {kFollower, 1}, {kTreshold, -20}, {kRatio, 2.5}, {kKnee, 54.9},
    {kAttack, 10}, {kDecay, 150}, {kAtckSmth, 0}, {kGain, 3}, {kBypass, 1}};
// The 5000 Hz cutoff goes to the nearest step in log frequency, so the machine's own cutoff can
// differ slightly from it.
constexpr PresetValue kVocalDeEss[] = {
    {kDeEss, 5000}, {kFollower, 1}, {kTreshold, -22}, {kRatio, 3.5}, {kKnee, 43.6},
    {kAttack, 5}, {kDecay, 120}, {kAtckSmth, 0}, {kGain, 2}, {kBypass, 1}};
constexpr PresetValue kDrumBus[] = {
    {kDeEss, 0}, {kFollower, 0}, {kTreshold, -18}, {kRatio, 4}, {kKnee, 27.5},
    {kAttack, 10}, {kDecay, 80}, {kAtckSmth, 0}, {kGain, 3}, {kBypass, 1}};
// Knee widths are rounded figures: 34.7 dB lands on raw 60, whose width is 34.67 dB.
constexpr PresetValue kBass[] = {
    {kDeEss, 0}, {kFollower, 1}, {kTreshold, -20}, {kRatio, 5}, {kKnee, 34.7},
    {kAttack, 20}, {kDecay, 200}, {kAtckSmth, 0}, {kGain, 4}, {kBypass, 1}};
constexpr PresetValue kMixGlue[] = {
    {kDeEss, 0}, {kFollower, 1}, {kTreshold, -12}, {kRatio, 2}, {kKnee, 54.9},
    {kAttack, 30}, {kDecay, 300}, {kAtckSmth, 0}, {kGain, 1}, {kBypass, 1}};
// The loudness target is a front-end control, so it reaches the caller through PresetSettings but
// not through PresetBlock.
constexpr PresetValue kSpokenWord[] = {
    {kDeEss, 6000}, {kFollower, 1}, {kTreshold, -26}, {kRatio, 3}, {kKnee, 43.6},
    {kAttack, 5}, {kDecay, 250}, {kAtckSmth, 16}, {kGain, 6}, {kBypass, 1},
    {kLoudnessTarget, -16}};
constexpr PresetValue kPeakCatcher[] = {
    {kDeEss, 0}, {kFollower, 0}, {kTreshold, -6}, {kRatio, 20}, {kKnee, 21.9},
    {kAttack, 1}, {kDecay, 50}, {kAtckSmth, 0}, {kGain, 0}, {kBypass, 1}};
// Around the machine: the key external, the lookahead in ms, the mix in %,
// the stereo mode 0 linked, 1 dual, 2 mid/side.
constexpr PresetValue kVoiceDucking[] = {
    {kDeEss, 0}, {kFollower, 0}, {kTreshold, -40}, {kRatio, 10}, {kKnee, 21.9},
    {kAttack, 5}, {kDecay, 400}, {kAtckSmth, 0}, {kGain, 0}, {kBypass, 1},
    {kKey, 1}, {kLookahead, 5}, {kMix, 100}};
constexpr PresetValue kParallelDrums[] = {
    {kDeEss, 0}, {kFollower, 0}, {kTreshold, -30}, {kRatio, 8}, {kKnee, 21.9},
    {kAttack, 1}, {kDecay, 80}, {kAtckSmth, 0}, {kGain, 8}, {kBypass, 1},
    {kLookahead, 0}, {kMix, 40}};
constexpr PresetValue kMidSideBus[] = {
    {kDeEss, 0}, {kFollower, 1}, {kTreshold, -16}, {kRatio, 2}, {kKnee, 54.9},
    {kAttack, 20}, {kDecay, 250}, {kAtckSmth, 0}, {kGain, 1}, {kBypass, 1},
    {kLookahead, 0}, {kMix, 100}, {kStereoMode, 2}};

// Names and labels share one lookup in table order, so a new entry must not repeat either kind of
// word, or the earlier entry wins.
constexpr Preset kPresets[] = {
    {"gentle-vocal", "Gentle vocal", "Light levelling of a sung or spoken voice, with a wide knee.", kGentleVocal},
    {"vocal-deess", "Vocal with de-esser",
     "Firmer vocal control whose detector ignores the low end, so sibilance is what it catches.", kVocalDeEss},
    {"drum-bus", "Drum bus", "Punch on a drum group: the Peak follower, a slow enough attack to let hits through.",
     kDrumBus},
    {"bass", "Bass", "Even notes on bass guitar or synth bass, with a release long enough not to distort lows.",
     kBass},
    {"mix-glue", "Mix-bus glue", "A couple of dB of slow, gentle compression over a whole mix.", kMixGlue},
    {"spoken-word", "Spoken word", "Podcasts and narration: steady level, de-essed detector, attack smoothing; delivered at -16 LUFS.",
     kSpokenWord},
    {"peak-catcher", "Peak catcher", "A fast, high-ratio stage that only touches the loudest peaks.", kPeakCatcher},
    {"voice-ducking", "Ducking under a voice",
     "Music or a bed that goes down while a voice on the key input speaks, and comes back in the pauses (give "
     "the voice as the key).",
     kVoiceDucking},
    {"parallel-drums", "Parallel drums",
     "Parallel compression on drums: a hard-squashed copy mixed under the untouched hits.", kParallelDrums},
    {"ms-bus", "M/S mix bus",
     "Gentle bus compression with mid and side compressed on their own: the centre held steady without "
     "pumping the width.",
     kMidSideBus},
};

}  // namespace

std::span<const Preset> Presets() { return kPresets; }

const Preset* FindPreset(std::string_view name) {
  // Iterates by reference because the element's address is returned; a copy would be gone after
  // the loop.
  for (const Preset& preset : kPresets)
    if (SameWord(name, preset.name) || SameWord(name, preset.label)) return &preset;
  return nullptr;
}

Settings PresetSettings(const Preset& preset) {
  // Controls a preset leaves out, such as the key in kGentleVocal, keep their defaults from here.
  Settings settings = DefaultSettings();
  // RawFromUser clamps instead of refusing, so an out-of-range number in a preset ends at the
  // nearest limit without an error.
  for (const PresetValue& value : preset.values) SetValue(settings, value.index, RawFromUser(value.index, value.user));
  return settings;
}

// Front-end controls are dropped here: for kVoiceDucking the key and the 5 ms lookahead are lost,
// so a caller that needs them must take PresetSettings.
ParameterBlock PresetBlock(const Preset& preset) { return PresetSettings(preset).machine; }

}  // namespace klarvex::frontend
