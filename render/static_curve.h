// The static curve of a machine with given settings, measured from outside:
// a fresh machine per level is fed a steady 1 kHz sine until its detector has
// settled, and the output level over the input level gives the curve point.
#pragma once

#include <vector>

#include "boundary/parameter_block.h"
#include "host/embedded_host.h"
#include "render/status.h"

namespace klarvex::render {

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

// Levels from lowestDb to 0 dBFS in steps of stepDb.
Status MeasureStaticCurve(const host::ModuleExports& module, int sampleRate, const ParameterBlock& settings,
                          StaticCurve* curve, double lowestDb = -72, double stepDb = 2);

}  // namespace klarvex::render
