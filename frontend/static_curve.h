// The static curve of a machine with given settings, measured from outside:
// a fresh machine per level is fed a steady 1 kHz sine until its detector has
// settled, and the output level over the input level gives the curve point.
// One measurement for every picture of the curve: the renderer's plot, the
// LV2 plug-in's window and its inline display.
#pragma once

#include <atomic>
#include <vector>

#include "boundary/parameter_block.h"
#include "host/embedded_host.h"

namespace klarvex::frontend {

struct CurvePoint {
  double inputDb;   // peak level of the sine, dBFS
  double outputDb;  // the same sine's peak level after the machine
};

struct StaticCurve {
  double sineHz = 1000;
  int sampleRate = 0;       // the rate the machines ran at
  bool rateLimited = false;  // lower than the file's
  std::vector<CurvePoint> points;
};

// The highest rate the curve is measured at. The settling time is counted in
// samples, so the cost of the measurement grows with the rate; a file at a
// higher rate, whatever its header claims, gets the curve at this one.
inline constexpr int kMostCurveRate = 384000;

// The levels the curve is measured at unless a caller asks for others.
inline constexpr double kCurveLowestDb = -72;
inline constexpr double kCurveStepDb = 2;

enum class CurveResult {
  kMeasured,
  kNoMachine,  // the module could not create a machine
  kStopped,    // *stop became true; the curve is incomplete
};

// Levels from lowestDb to 0 dBFS in steps of stepDb, measured side by side on
// up to eight threads. A caller that may lose interest (a window whose
// settings moved on) passes stop and sets it; the measurement then ends within
// one block of samples per thread.
CurveResult MeasureStaticCurve(const host::ModuleExports& module, int sampleRate, const ParameterBlock& settings,
                               StaticCurve* curve, double lowestDb = kCurveLowestDb, double stepDb = kCurveStepDb,
                               const std::atomic<bool>* stop = nullptr);

// The curve's output level at an input level, between its points in a
// straight line; NaN outside the measured levels or for an empty curve.
double OutputAt(const StaticCurve& curve, double inputDb);

}  // namespace klarvex::frontend
