// What the plug-in's window and its inline display draw, with cairo: the
// measured static curve with the threshold, the knee as applied and the live
// operating point; the gain reduction as a bar and as a scrolling history;
// level meters. Plain functions of a rectangle and the values shown, so that
// tests draw into an image surface and look at the pixels.
#pragma once

#include <cairo.h>

#include <cmath>
#include <cstddef>

#include "frontend/static_curve.h"

namespace klarvex::lv2 {

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  double right() const { return x + width; }
  double bottom() const { return y + height; }
  bool Contains(double px, double py) const { return px >= x && px < right() && py >= y && py < bottom(); }
};

struct Colour {
  double r, g, b, a = 1;
};

// The renderer's plot's colours, so both pictures read alike.
namespace colours {
inline constexpr Colour kBackground{1, 1, 1};
inline constexpr Colour kInk{0.13, 0.13, 0.15};
inline constexpr Colour kGrid{0.88, 0.89, 0.91};
inline constexpr Colour kUnity{0.55, 0.56, 0.60};
inline constexpr Colour kCurve{0.10, 0.40, 0.78};
inline constexpr Colour kReduction{0.86, 0.35, 0.10};
inline constexpr Colour kThreshold{0.80, 0.15, 0.15};
inline constexpr Colour kKnee{0.98, 0.85, 0.45, 0.45};
inline constexpr Colour kInput{0.55, 0.56, 0.60};
inline constexpr Colour kOutput{0.10, 0.40, 0.78};
inline constexpr Colour kDisabled{0.70, 0.71, 0.74};
}  // namespace colours

void Use(cairo_t* cr, Colour colour);

// The curve's axes: input level across, output level up, in dBFS. The input
// runs over the measured levels; the output from the same bottom to 0 dBFS,
// or higher in steps of 12 dB where makeup gain lifts the curve above it.
struct CurveAxes {
  Rect plot;  // where the levels go, inside the frame
  double lowDb = frontend::kCurveLowestDb, inputHighDb = 0, outputHighDb = 0;
  double X(double inputDb) const;
  double Y(double outputDb) const;  // clamped to the plot
};

struct CurveView {
  const frontend::StaticCurve* curve = nullptr;  // null or empty: not measured yet
  double thresholdDb = 0;
  double kneeHalfWidthDb = 0;   // as the curve applies it
  double operatingInputDb = NAN;  // the input's level now; NaN or below the curve: no point
  bool active = true;           // compressing; else drawn in grey
  bool labels = true;           // axes' numbers and the threshold's text (not in a small inline display)
};

// The axes DrawCurve uses for a frame and a curve.
CurveAxes CurveAxesFor(const Rect& frame, const frontend::StaticCurve* curve, bool labels);
void DrawCurve(cairo_t* cr, const Rect& frame, const CurveView& view);

// A horizontal bar of the gain reduction, growing from the left, over 0 to
// ceilingDb, with dB marks; with labels, the reading as text.
void DrawReductionBar(cairo_t* cr, const Rect& frame, double reductionDb, double ceilingDb, bool labels);

// A vertical meter of a level from floorDb to 0 dBFS (the top), a red cap
// above 0; the label under it.
void DrawLevelMeter(cairo_t* cr, const Rect& frame, double levelDb, double floorDb, const char* label);

// The gain reduction over the last seconds, newest at the right edge, going
// down from 0 dB to -ceilingDb: values[0] is the oldest of count values.
void DrawReductionHistory(cairo_t* cr, const Rect& frame, const float* values, std::size_t count, double ceilingDb,
                          double seconds);

// Text with its left end (align 0), centre (0.5) or right end (1) at x; y is
// the baseline.
void Text(cairo_t* cr, double x, double y, const char* text, double size, double align = 0, bool bold = false);

}  // namespace klarvex::lv2
