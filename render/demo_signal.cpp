#include "render/demo_signal.h"

#include <algorithm>
#include <cmath>

namespace klarvex::render {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kHostScale = 32768.0;

double DecibelsToLevel(double db) { return std::pow(10.0, db / 20); }

const double kKickLevel = DecibelsToLevel(-1);
const double kSnareLevel = DecibelsToLevel(-5);
const double kHatLevel = DecibelsToLevel(-14);
const double kHatLeftLevel = DecibelsToLevel(-20);
const double kChordLevel = DecibelsToLevel(-16);
const double kHissLevel = DecibelsToLevel(-6);
const double kHissRightLevel = DecibelsToLevel(-12);
const double kQuietLevel = DecibelsToLevel(-40);
constexpr double kRoots[] = {110.0, 164.81, 220.0, 277.18};

// A ramp from 0 to 1 over `length` seconds starting at `start`, and back down
// over the last `length` seconds before `end`: sections fade, never click.
double Window(double t, double start, double end, double length) {
  if (t < start || t >= end) return 0;
  return std::min({1.0, (t - start) / length, (end - t) / length});
}

// Time since the latest event of a grid with this period and offset, or -1.
double SinceEvent(double t, double offset, double period, double until) {
  if (t < offset || t >= until) return -1;
  return std::fmod(t - offset, period);
}

}  // namespace

DemoSignal::DemoSignal() {
  format_.sampleRate = kSampleRate;
  format_.channels = 2;
  format_.frames = static_cast<std::int64_t>(kSeconds * kSampleRate);
  format_.fileFormat = 0;
  // The right channel is detuned slightly against the left.
  for (int channel = 0; channel < 2; ++channel) {
    const double detune = channel == 0 ? 1.0 : 1.003;
    for (int partial = 0; partial < kPartials; ++partial) {
      const double hz = kRoots[partial / 4] * detune * (partial % 4 + 1);
      const double w = kTwoPi * hz / kSampleRate;
      phasor_[channel][partial][0] = 1;
      phasor_[channel][partial][1] = 0;
      step_[channel][partial][0] = std::cos(w);
      step_[channel][partial][1] = std::sin(w);
    }
  }
}

double DemoSignal::Chord(int channel) const {
  double sum = 0;
  for (int partial = 0; partial < kPartials; ++partial) {
    const int harmonic = partial % 4 + 1;
    sum += phasor_[channel][partial][1] / (harmonic * harmonic);
  }
  return sum * kChordLevel;
}

void DemoSignal::AdvanceChord() {
  for (int channel = 0; channel < 2; ++channel) {
    for (int partial = 0; partial < kPartials; ++partial) {
      double* z = phasor_[channel][partial];
      const double* w = step_[channel][partial];
      const double c = z[0] * w[0] - z[1] * w[1];
      const double s = z[0] * w[1] + z[1] * w[0];
      z[0] = c;
      z[1] = s;
    }
  }
}

double DemoSignal::Noise() {
  seed_ ^= seed_ << 13;
  seed_ ^= seed_ >> 17;
  seed_ ^= seed_ << 5;
  return seed_ * (2.0 / 4294967296.0) - 1;
}

// Kick on every beat at 120 beats per minute, snare on the off-beats, hi-hat
// on every eighth: sharp attacks with a quick decay, the hat to the right.
double DemoSignal::Drums(double t, double noiseLeft, double noiseRight, double* right) {
  const double end = 3.0;
  const double fade = Window(t, 0, end, 0.005);
  double centre = 0;
  if (const double k = SinceEvent(t, 0, 0.5, end); k >= 0) {
    const double phase = kTwoPi * (50 * k + 110 * 0.03 * (1 - std::exp(-k / 0.03)));
    centre += kKickLevel * std::exp(-k / 0.15) * std::sin(phase) * std::min(1.0, k / 0.001);
  }
  double leftOnly = 0, rightOnly = 0;
  if (const double s = SinceEvent(t, 0.25, 0.5, end); s >= 0 && std::fmod(t - 0.25, 1.0) < 0.5) {
    const double body = 0.5 * std::sin(kTwoPi * 185 * s) * std::exp(-s / 0.04);
    const double rattle = std::exp(-s / 0.07);
    centre += kSnareLevel * body;
    leftOnly += kSnareLevel * rattle * noiseLeft;
    rightOnly += kSnareLevel * rattle * noiseRight;
  }
  if (const double h = SinceEvent(t, 0, 0.125, end); h >= 0) {
    rightOnly += kHatLevel * std::exp(-h / 0.015) * hissOut_[1][1];
    leftOnly += kHatLeftLevel * std::exp(-h / 0.015) * hissOut_[0][1];
  }
  *right = fade * (centre + rightOnly);
  return fade * (centre + leftOnly);
}

// A chord on A with a few harmonics, slightly detuned between the channels,
// and three bursts of hiss, as of an "s", mostly on the left.
double DemoSignal::Sustained(double t, double* right) {
  const double fade = Window(t, 3.0, 6.0, 0.05);
  if (fade == 0) {
    *right = 0;
    return 0;
  }
  double hiss = 0;
  for (const double start : {3.4, 4.2, 5.0}) hiss = std::max(hiss, Window(t, start, start + 0.28, 0.03));
  const double left = Chord(0) + hiss * kHissLevel * hissOut_[0][1];
  const double rightSide = Chord(1) + hiss * kHissRightLevel * hissOut_[1][1];
  *right = fade * rightSide;
  return fade * left;
}

// A soft tone with a slow vibrato at about -40 dBFS, fading out at the end.
double DemoSignal::Quiet(double t, double* right) {
  const double fade = Window(t, 6.0, kSeconds, 0.3);
  const double vibrato = 3 * std::sin(kTwoPi * 5 * t) / (kTwoPi * 5);
  const double tone = kQuietLevel * fade * std::sin(kTwoPi * (440 * t + vibrato));
  *right = tone;
  return tone;
}

DemoSignal::Frame DemoSignal::Next() {
  const double t = static_cast<double>(position_) / kSampleRate;
  // Two one-pole high-passes at about 5 kHz on white noise give the hiss.
  const double a = 0.49;
  double white[2];
  for (int c = 0; c < 2; ++c) {
    white[c] = Noise();
    const double first = a * (hissOut_[c][0] + white[c] - hissIn_[c]);
    hissOut_[c][1] = a * (hissOut_[c][1] + first - hissOut_[c][0]);
    hissOut_[c][0] = first;
    hissIn_[c] = white[c];
  }
  double drumsRight, sustainedRight, quietRight;
  const double left = Drums(t, white[0], white[1], &drumsRight) + Sustained(t, &sustainedRight) + Quiet(t, &quietRight);
  AdvanceChord();
  return {left, drumsRight + sustainedRight + quietRight};
}

std::int64_t DemoSignal::Read(float* samples, std::int64_t frames) {
  const std::int64_t count = std::min(frames, format_.frames - position_);
  for (std::int64_t i = 0; i < count; ++i) {
    const Frame frame = Next();
    samples[2 * i] = static_cast<float>(frame.left * kHostScale);
    samples[2 * i + 1] = static_cast<float>(frame.right * kHostScale);
    ++position_;
  }
  return count;
}

}  // namespace klarvex::render
