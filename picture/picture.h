// The pictures of a compressor's work, drawn with cairo, one drawing for
// every place that shows them: the renderer's plot, the LV2 plug-in's window
// and its inline display. The measured static curve with the threshold, the
// knee as applied and the live operating point; the gain reduction over time
// (with the input level under it); the reduction as a bar; level meters with
// a scale and a held peak. Plain functions of a rectangle and the values
// shown, so that tests draw into an image surface and look at the pixels.
#pragma once

#include <cairo.h>

#include <cmath>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "frontend/static_curve.h"

namespace klarvex::picture {

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  double right() const { return x + width; }
  double bottom() const { return y + height; }
  bool Contains(double px, double py) const { return px >= x && px < right() && py >= y && py < bottom(); }
};

struct Colour {
  double r, g, b, a = 1;
};

// One set of colours: the same thing looks the same in every picture.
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
inline constexpr Colour kHeld{0.13, 0.13, 0.15};  // a meter's held peak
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
  // The knee's whole width as the curve applies it, in dB (KneeWidthDb): the
  // band spans it about the threshold, and its label gives it as the knee's
  // controls write it.
  double kneeWidthDb = 0;
  double operatingInputDb = NAN;  // the input's level now; NaN or below the curve: no point
  bool active = true;           // compressing; else drawn in grey
  bool labels = true;           // axes' numbers and the threshold's text (not in a small inline display)
  bool pointMarks = false;      // a dot at each measured level
  double fontSize = 9;          // of the numbers; the margins grow with it
  const char* missing = "measuring the curve\u2026";  // said while there is no curve
};

// The axes DrawCurve uses for a frame and a curve.
CurveAxes CurveAxesFor(const Rect& frame, const frontend::StaticCurve* curve, bool labels, double fontSize = 9);
void DrawCurve(cairo_t* cr, const Rect& frame, const CurveView& view);

// A horizontal bar of the gain reduction, growing from the left, over 0 to
// ceilingDb, with dB marks; with labels, the reading as text.
void DrawReductionBar(cairo_t* cr, const Rect& frame, double reductionDb, double ceilingDb, bool labels);

// A level meter as it is read: the level's bar from floorDb to 0 dBFS (the
// top; a red cap above 0), the peak held as a line, and its number.
struct MeterView {
  double levelDb = -INFINITY;
  double heldDb = -INFINITY;  // the held peak: the line and the number
  const char* label = "";     // under the number: "in", "out"
};

// Meters side by side in a frame, with one dB scale at their left.
void DrawLevelMeters(cairo_t* cr, const Rect& frame, std::span<const MeterView> meters, double floorDb);

// The gain reduction over time, going down from 0 dB to -ceilingDb, and
// optionally the input level behind it (in grey, 0 dBFS at the top down to
// inputFloorDb at the bottom). Each value at its time; a NaN reduction is a
// gap (silence has no gain). The time axis either counts seconds from the
// start or seconds before the newest point ("now" at the right edge).
struct HistoryView {
  std::span<const double> seconds;       // the time of each point, increasing
  std::span<const float> reductionDb;    // as many as seconds
  std::span<const float> inputDb;        // empty, or as many as seconds
  double startSeconds = 0, endSeconds = 1;  // the time axis
  bool beforeNow = false;                // label the time axis "-4 s ... now"
  double ceilingDb = 12;
  double inputFloorDb = -72;
  double fontSize = 9;
  const char* title = nullptr;  // above the plot, with its legend; null: none
};
void DrawReductionHistory(cairo_t* cr, const Rect& frame, const HistoryView& view);

// A step of 1, 2 or 5 times a power of ten that gives about `count` ticks.
double NiceStep(double span, double count);

// Text with its left end (align 0), centre (0.5) or right end (1) at x; y is
// the baseline.
// Returns the text's width.
double Text(cairo_t* cr, double x, double y, const char* text, double size, double align = 0, bool bold = false);
// The width the text takes at that size.
double TextWidth(cairo_t* cr, const char* text, double size, bool bold = false);
// The largest size up to `size`, down to `smallest`, at which the text is
// no wider than `width`.
double FittingSize(cairo_t* cr, const char* text, double width, double size, double smallest, bool bold = false);

// Where Text draws on a context, for tests that check that no two texts of a
// picture overlap: while a recorder is attached, each text's box is added.
struct TextBox {
  Rect box;
  std::string text;
};
void RecordTexts(cairo_t* cr, std::vector<TextBox>* boxes);

}  // namespace klarvex::picture
