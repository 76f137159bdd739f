/*
 * Draws one fixed-size page from a finished render's level history and its measured static curve,
 * and writes it as SVG or PNG to a descriptor the caller has opened. WritePlot makes the cairo
 * surface and Draw works out the scales before laying out the three plots. The times from
 * PointTimes and the length from Duration serve both the level and the reduction plots, which
 * keeps their time axes in step. Cairo holds on to its first error, so the drawing functions check
 * nothing and WritePlot asks at the end.
 */
#include "render/plot.h"

#include <cairo-svg.h>
#include <cairo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/parameter_units.h"
#include "picture/picture.h"

namespace klarvex::render {

namespace {

using picture::Colour;
using picture::Text;
using picture::Use;
namespace colours = picture::colours;

constexpr Colour kInputPeak{colours::kInput.r, colours::kInput.g, colours::kInput.b, 0.35};
constexpr Colour kOutputPeak{colours::kOutput.r, colours::kOutput.g, colours::kOutput.b, 0.35};
constexpr Colour kKeyLevel{0.20, 0.60, 0.30};  // the key the detector listened to

// Text turned about its anchor (the axes' titles).
void TurnedText(cairo_t* cr, double x, double y, const std::string& text, double size, double angle) {
  // Moving the origin to the anchor before rotating makes the text turn about (x, y); the restore
  // keeps that transform from whatever is drawn next.
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_rotate(cr, angle);
  Text(cr, 0, 0, text.c_str(), size, 0.5);
  cairo_restore(cr);
}

// format must take exactly one double. A negative zero does come up: on an axis starting at 0,
// Ticks begins at ceil(-1e-9) * step, which is -0.
std::string Number(const char* format, double value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  // "-0" reads oddly on an axis.
  if (std::strcmp(text, "-0") == 0) return "0";
  return text;
}

// The levels' panel: a rectangle with a value range on each axis.
struct Panel {
  // Neither range may be empty, as X and Y divide by its width.
  double left, top, width, height;
  double xLow, xHigh, yLow, yHigh;

  double X(double v) const { return left + (v - xLow) / (xHigh - xLow) * width; }
  // Page y grows downwards, so the value is measured up from the bottom. With top 110, height 330
  // and a range of -72 to 6, 0 dB lands at about 135. The clamp puts the minus infinity of silence
  // on the bottom edge, at 440.
  double Y(double v) const {
    v = std::clamp(v, yLow, yHigh);
    return top + height - (v - yLow) / (yHigh - yLow) * height;
  }
  double right() const { return left + width; }
  double bottom() const { return top + height; }
};

// Calls each with the multiples of step from low to high. The 1e-9 of a step at both ends keeps a
// mark that rounding would push just outside. From -72 to 6 by 12 the marks run from -72 to 0.
void Ticks(double low, double high, double step, auto&& each) {
  if (!std::isfinite(low) || !std::isfinite(high) || !(step > 0.0)) return;  // no scale to mark
  for (double v = std::ceil(low / step - 1e-9) * step; v <= high + step * 1e-9; v += step) each(v);
}

void Frame(cairo_t* cr, const Panel& p, double xStep, double yStep, const std::string& yLabel,
           const std::string& title) {
  cairo_set_line_width(cr, 1);
  Use(cr, colours::kGrid);
  Ticks(p.xLow, p.xHigh, xStep, [&](double v) {
    // A line one unit wide is sharp when centred on a pixel: 90.3 becomes 90.5, which covers 90 to
    // 91.
    cairo_move_to(cr, std::round(p.X(v)) + 0.5, p.top);
    cairo_line_to(cr, std::round(p.X(v)) + 0.5, p.bottom());
  });
  Ticks(p.yLow, p.yHigh, yStep, [&](double v) {
    cairo_move_to(cr, p.left, std::round(p.Y(v)) + 0.5);
    cairo_line_to(cr, p.right(), std::round(p.Y(v)) + 0.5);
  });
  cairo_stroke(cr);

  Use(cr, colours::kInk);
  Ticks(p.xLow, p.xHigh, xStep, [&](double v) { Text(cr, p.X(v), p.bottom() + 18, Number("%g", v).c_str(), 12, 0.5); });
  Ticks(p.yLow, p.yHigh, yStep, [&](double v) { Text(cr, p.left - 7, p.Y(v) + 4, Number("%g", v).c_str(), 12, 1); });
  TurnedText(cr, p.left - 44, p.top + p.height / 2, yLabel, 13, -M_PI / 2);
  Text(cr, p.left, p.top - 9, title.c_str(), 15, 0, true);
  cairo_rectangle(cr, p.left + 0.5, p.top + 0.5, p.width - 1, p.height - 1);
  cairo_stroke(cr);
}

// y is the label's baseline; the sample line runs 4 above it, near the middle of the letters.
void LegendEntry(cairo_t* cr, double x, double y, Colour colour, double lineWidth, const std::string& label) {
  Use(cr, colour);
  cairo_set_line_width(cr, lineWidth);
  cairo_move_to(cr, x, y - 4);
  cairo_line_to(cr, x + 22, y - 4);
  cairo_stroke(cr);
  Use(cr, colours::kInk);
  Text(cr, x + 28, y, label.c_str(), 12);
}

// The time at the middle of each history point.
std::vector<double> PointTimes(const LevelMeter& levels) {
  std::vector<double> times;
  times.reserve(levels.history().size());
  double frames = 0;
  for (const LevelPoint& point : levels.history()) {
    // values counts the samples of all channels together. In stereo at 44100 Hz, 8820 values are
    // 4410 frames, or 0.1 s, so a first point of that size sits at 0.05 s. Adding up the real
    // lengths also centres a shorter last point.
    const double length = static_cast<double>(point.values) / levels.channels();
    times.push_back((frames + length / 2) / levels.sampleRate());
    frames += length;
  }
  return times;
}

// squares is a sum on the 16-bit scale, where 32768 is full scale. A point without values gives
// minus infinity instead of dividing by zero, and Panel::Y draws that at the bottom.
double RmsDb(double squares, std::int64_t values) {
  return values ? ToDb(std::sqrt(squares / static_cast<double>(values)) / 32768.0) : -INFINITY;
}

// times must come from this meter's PointTimes, since one index serves both. value is a plain
// function pointer, so the lambdas passed here cannot capture anything.
void Trace(cairo_t* cr, const Panel& p, const std::vector<double>& times, const LevelMeter& levels,
           double (*value)(const LevelPoint&), Colour colour, double width) {
  Use(cr, colour);
  cairo_set_line_width(cr, width);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  for (size_t i = 0; i < times.size(); ++i) {
    const double x = p.X(times[i]), y = p.Y(value(levels.history()[i]));
    if (i == 0) cairo_move_to(cr, x, y);
    else cairo_line_to(cr, x, y);
  }
  cairo_stroke(cr);
}

// The floor of a millisecond gives a render without frames a time axis that X can still divide by.
double Duration(const LevelMeter& levels) {
  return std::max(static_cast<double>(levels.frames()) / levels.sampleRate(), 1e-3);
}

void DrawLevels(cairo_t* cr, const Panel& p, const std::vector<double>& times, const LevelMeter& levels) {
  Frame(cr, p, picture::NiceStep(p.xHigh - p.xLow, 10), 12, "Level (dBFS)", "Input and output level");
  // The clip keeps thick lines inside the frame. It has to be lifted before the legend, most of
  // which lies above the panel.
  cairo_save(cr);
  cairo_rectangle(cr, p.left, p.top, p.width, p.height);
  cairo_clip(cr);
  auto inputPeak = [](const LevelPoint& q) { return ToDb(q.inputPeak / 32768.0); };
  auto outputPeak = [](const LevelPoint& q) { return ToDb(q.outputPeak / 32768.0); };
  auto inputRms = [](const LevelPoint& q) { return RmsDb(q.inputSquares, q.values); };
  auto outputRms = [](const LevelPoint& q) { return RmsDb(q.outputSquares, q.values); };
  // The thin peak traces go first so that the RMS traces lie on top of them.
  Trace(cr, p, times, levels, inputPeak, kInputPeak, 1);
  Trace(cr, p, times, levels, outputPeak, kOutputPeak, 1);
  Trace(cr, p, times, levels, inputRms, colours::kInput, 1.8);
  Trace(cr, p, times, levels, outputRms, colours::kOutput, 1.8);
  auto keyRms = [](const LevelPoint& q) { return RmsDb(q.keySquares, q.values); };
  if (levels.keyed()) Trace(cr, p, times, levels, keyRms, kKeyLevel, 1.8);
  cairo_restore(cr);

  // The legend sits on the title's line, clear of the traces.
  const double x = p.right() - 470, y = p.top - 9;
  LegendEntry(cr, x, y, colours::kInput, 1.8, "input RMS");
  LegendEntry(cr, x + 115, y, colours::kOutput, 1.8, "output RMS");
  LegendEntry(cr, x + 240, y, kInputPeak, 1, "input peak");
  LegendEntry(cr, x + 355, y, kOutputPeak, 1, "output peak");
  // The key's, where there is one, inside the frame's top corner: the
  // title's line is full.
  if (levels.keyed()) LegendEntry(cr, p.left + 10, p.top + 14, kKeyLevel, 1.8, "key RMS (what the detector heard)");
}

// The reduction over the render, as the plug-in's window draws its last seconds.
void DrawReduction(cairo_t* cr, const picture::Rect& frame, const std::vector<double>& times, const LevelMeter& levels,
                   double ceilingDb) {
  std::vector<float> reductions;
  reductions.reserve(times.size());
  for (const LevelPoint& point : levels.history()) reductions.push_back(static_cast<float>(levels.ReductionDb(point)));
  char title[96];
  std::snprintf(title, sizeof title, "Gain reduction (output / input%s, per %.0f ms)",
                levels.referenceGainDb() != 0 ? ", less the makeup gain" : "", levels.historyPointSeconds() * 1000);
  picture::HistoryView view;
  view.seconds = times;
  view.reductionDb = reductions;
  view.endSeconds = Duration(levels);
  view.ceilingDb = ceilingDb;
  view.fontSize = 12;
  view.title = title;
  picture::DrawReductionHistory(cr, frame, view);
  Use(cr, colours::kInk);
  // These margins must match those of the history's plot at font size 12, 40 on the left and 48 in
  // all. A frame at 50, 748 wide, then holds a plot at 90, 700 wide, exactly as the levels' panel.
  const double plotLeft = frame.x + 30 * 12 / 9.0;
  Text(cr, plotLeft + (frame.width - 36 * 12 / 9.0) / 2, frame.bottom() + 18, "Time (s)", 13, 0.5);
  TurnedText(cr, plotLeft - 44, frame.y + frame.height / 2, "Gain (dB)", 13, -M_PI / 2);
}

void DrawCurve(cairo_t* cr, const picture::Rect& frame, const PlotInput& input) {
  picture::CurveView view;
  view.curve = input.curve;
  view.thresholdDb = input.thresholdDb;
  view.kneeWidthDb = input.kneeWidthDb;
  view.pointMarks = true;
  view.fontSize = 12;
  Use(cr, colours::kInk);
  Text(cr, frame.x + 40, frame.y - 9, "Static curve", 15, 0, true);
  picture::DrawCurve(cr, frame, view);
  // Asks again for the axes with the same frame, curve and font size as the drawing above, to
  // learn where the plot lies. Different arguments here would shift the titles and the legend away
  // from it.
  const picture::Rect p = picture::CurveAxesFor(frame, input.curve, true, view.fontSize).plot;
  Use(cr, colours::kInk);
  Text(cr, p.x + p.width / 2, frame.bottom() + 18, "Input level (dBFS)", 13, 0.5);
  TurnedText(cr, p.x - 44, p.y + p.height / 2, "Output level (dBFS)", 13, -M_PI / 2);

  double y = frame.bottom() + 46;
  LegendEntry(cr, p.x, y, colours::kCurve, 2.2,
              "measured with steady " + Number("%g", input.curve->sineHz / 1000) + " kHz sines" +
                  (input.curve->rateLimited ? " at " + Number("%g", input.curve->sampleRate / 1000.0) + " kHz" : ""));
  LegendEntry(cr, p.x, y += 20, colours::kUnity, 1, "unity gain (dashed)");
  Use(cr, colours::kKnee);
  // y is still the baseline of the line above. The swatch covers 8 to 20 below it, so it stands on
  // the baseline the next Text moves to.
  cairo_rectangle(cr, p.x, y + 8, 22, 12);
  cairo_fill(cr);
  Use(cr, colours::kInk);
  Text(cr, p.x + 28, y += 20,
       ("knee as applied: " + frontend::FormatUser(kKnee, input.kneeWidthDb) + " wide").c_str(), 12);
  Text(cr, p.x + 28, y += 16, ("(the machine displays it as " + input.kneeDisplay + ")").c_str(), 12);
  // One drawn line for each newline-separated part, the first set off by a wider gap. An empty
  // note draws nothing.
  for (size_t start = 0, end; start < input.followerNote.size(); start = end + 1) {
    end = input.followerNote.find('\n', start);
    if (end == std::string::npos) end = input.followerNote.size();
    Text(cr, p.x, y += (start == 0 ? 22 : 16), input.followerNote.substr(start, end - start).c_str(), 12);
  }
}

void Draw(cairo_t* cr, const PlotInput& input) {
  Use(cr, colours::kBackground);
  cairo_paint(cr);
  Use(cr, colours::kInk);
  Text(cr, 30, 38, input.title.c_str(), 22, 0, true);
  // The settings line shrinks until it fits the width.
  Text(cr, 30, 64, input.settings.c_str(), picture::FittingSize(cr, input.settings.c_str(), kPlotWidth - 60, 14, 10));

  const LevelMeter& levels = *input.levels;
  const std::vector<double> times = PointTimes(levels);
  const double duration = Duration(levels);

  // Starting at 0 keeps the level axis from ending below 6 dB, however quiet the render.
  double peakDb = 0;
  double reduction = 0;
  for (const LevelPoint& point : levels.history()) {
    peakDb = std::max({peakDb, ToDb(point.inputPeak / 32768.0), ToDb(point.outputPeak / 32768.0)});
    const double r = levels.ReductionDb(point);
    // A point may have no defined reduction and is then passed over. Both signs count, so gain
    // above the reference widens the scale too.
    if (!std::isnan(r)) reduction = std::max({reduction, r, -r});
  }
  // Leaves at least 1 dB above the highest peak, rounded up to a multiple of 6: a peak of 5.5 dB
  // gives 12.
  const double levelTop = std::ceil((peakDb + 1) / 6) * 6;
  // A largest change of 7.2 dB gives 9 + 1 = 10; small changes still get a span of 6.
  const double reductionSpan = std::max(6.0, std::ceil(reduction / 3) * 3 + 1);

  const Panel levelPanel{90, 110, 700, 330, 0, duration, -72, levelTop};
  DrawLevels(cr, levelPanel, times, levels);
  // The history's and the curve's frames hold their numbers; their plots line up with the levels' panel.
  DrawReduction(cr, {90 - 40, 470, 700 + 48, 270}, times, levels, reductionSpan);
  // Holds the scale at 290 units for 72 dB whatever the top of the output axis: a top of 12 dB
  // gives 290 * 84 / 72, about 338. Only the range is read from the axes here, so a unit frame
  // will do.
  const double curveHeight = 290 * (picture::CurveAxesFor({0, 0, 1, 1}, input.curve, true).outputHighDb + 72) / 72;
  DrawCurve(cr, {880 - 40, 110, 290 + 46, curveHeight + 6 + 24}, input);
}

// What WriteToFd gets through cairo's closure pointer. error carries errno past cairo, whose own
// status says only that a write failed.
struct Destination {
  int fd;
  int error = 0;
};

// write may take only part of the data, so the loop goes on from where it stopped; an interrupted
// call is simply repeated.
cairo_status_t WriteToFd(void* closure, const unsigned char* data, unsigned int length) {
  auto* destination = static_cast<Destination*>(closure);
  while (length > 0) {
    const ssize_t written = write(destination->fd, data, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      destination->error = errno;
      return CAIRO_STATUS_WRITE_ERROR;
    }
    data += written;
    length -= static_cast<unsigned int>(written);
  }
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

// fd stays open and belongs to the caller. destination must outlive the surface, which keeps a
// pointer to it.
Status WritePlot(int fd, const std::string& name, bool svg, const PlotInput& input) {
  Destination destination{fd};
  cairo_surface_t* surface = svg ? cairo_svg_surface_create_for_stream(WriteToFd, &destination, kPlotWidth, kPlotHeight)
                                 : cairo_image_surface_create(CAIRO_FORMAT_RGB24, kPlotWidth, kPlotHeight);
  cairo_t* cr = cairo_create(surface);
  Draw(cr, input);
  // The drawing's status has to be read before the context is destroyed.
  cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  if (status == CAIRO_STATUS_SUCCESS) {
    // Finishing sends out what remains of the SVG and returns nothing, so a failed write shows
    // only in the surface's status below. The PNG is encoded and written in one call that reports
    // for itself.
    if (svg) cairo_surface_finish(surface);
    else status = cairo_surface_write_to_png_stream(surface, WriteToFd, &destination);
  }
  if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    // The system's reason, such as a full disk, is preferred to cairo's general one.
    const std::string why = destination.error ? std::strerror(destination.error) : cairo_status_to_string(status);
    return Status::Error("cannot write plot '" + name + "': " + why);
  }
  return {};
}

}  // namespace klarvex::render
