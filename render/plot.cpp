#include "render/plot.h"

#include <cairo-svg.h>
#include <cairo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace klarvex::render {

namespace {

struct Colour {
  double r, g, b, a = 1;
};
constexpr Colour kInk{0.13, 0.13, 0.15};
constexpr Colour kGrid{0.88, 0.89, 0.91};
constexpr Colour kInput{0.55, 0.56, 0.60};
constexpr Colour kInputPeak{0.55, 0.56, 0.60, 0.35};
constexpr Colour kOutput{0.10, 0.40, 0.78};
constexpr Colour kOutputPeak{0.10, 0.40, 0.78, 0.35};
constexpr Colour kReduction{0.86, 0.35, 0.10};
constexpr Colour kThreshold{0.80, 0.15, 0.15};
constexpr Colour kKnee{0.98, 0.85, 0.45, 0.45};

void Use(cairo_t* cr, Colour c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

enum class Weight { kNormal, kBold };

// Text anchored at (x, y): align 0 puts its left end there, 0.5 its centre,
// 1 its right end; y is the baseline. A rotated text turns about the anchor.
void Text(cairo_t* cr, double x, double y, const std::string& text, double size, double align = 0,
          Weight weight = Weight::kNormal, double angle = 0) {
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                         weight == Weight::kBold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_rotate(cr, angle);
  cairo_move_to(cr, -extents.x_advance * align, 0);
  cairo_show_text(cr, text.c_str());
  cairo_restore(cr);
}

std::string Number(const char* format, double value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  // "-0" reads oddly on an axis.
  if (std::strcmp(text, "-0") == 0) return "0";
  return text;
}

// A rectangle of the picture with a value range on each axis.
struct Panel {
  double left, top, width, height;
  double xLow, xHigh, yLow, yHigh;

  double X(double v) const { return left + (v - xLow) / (xHigh - xLow) * width; }
  double Y(double v) const {
    v = std::clamp(v, yLow, yHigh);
    return top + height - (v - yLow) / (yHigh - yLow) * height;
  }
  double right() const { return left + width; }
  double bottom() const { return top + height; }
};

// A step of 1, 2 or 5 times a power of ten that gives about `count` ticks.
double NiceStep(double span, double count) {
  const double raw = span / count;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (const double m : {1.0, 2.0, 5.0, 10.0})
    if (m * power >= raw) return m * power;
  return 10 * power;
}

void Ticks(double low, double high, double step, auto&& each) {
  if (!std::isfinite(low) || !std::isfinite(high) || !(step > 0.0)) return;  // no scale to mark
  for (double v = std::ceil(low / step - 1e-9) * step; v <= high + step * 1e-9; v += step) each(v);
}

void Frame(cairo_t* cr, const Panel& p, double xStep, double yStep, const char* xFormat, const std::string& xLabel,
           const std::string& yLabel, const std::string& title) {
  cairo_set_line_width(cr, 1);
  Use(cr, kGrid);
  Ticks(p.xLow, p.xHigh, xStep, [&](double v) {
    cairo_move_to(cr, std::round(p.X(v)) + 0.5, p.top);
    cairo_line_to(cr, std::round(p.X(v)) + 0.5, p.bottom());
  });
  Ticks(p.yLow, p.yHigh, yStep, [&](double v) {
    cairo_move_to(cr, p.left, std::round(p.Y(v)) + 0.5);
    cairo_line_to(cr, p.right(), std::round(p.Y(v)) + 0.5);
  });
  cairo_stroke(cr);

  Use(cr, kInk);
  Ticks(p.xLow, p.xHigh, xStep, [&](double v) { Text(cr, p.X(v), p.bottom() + 18, Number(xFormat, v), 12, 0.5); });
  Ticks(p.yLow, p.yHigh, yStep, [&](double v) { Text(cr, p.left - 7, p.Y(v) + 4, Number("%g", v), 12, 1); });
  if (!xLabel.empty()) Text(cr, p.left + p.width / 2, p.bottom() + 38, xLabel, 13, 0.5);
  Text(cr, p.left - 44, p.top + p.height / 2, yLabel, 13, 0.5, Weight::kNormal, -M_PI / 2);
  Text(cr, p.left, p.top - 9, title, 15, 0, Weight::kBold);
  cairo_rectangle(cr, p.left + 0.5, p.top + 0.5, p.width - 1, p.height - 1);
  cairo_stroke(cr);
}

void LegendEntry(cairo_t* cr, double x, double y, Colour colour, double lineWidth, const std::string& label) {
  Use(cr, colour);
  cairo_set_line_width(cr, lineWidth);
  cairo_move_to(cr, x, y - 4);
  cairo_line_to(cr, x + 22, y - 4);
  cairo_stroke(cr);
  Use(cr, kInk);
  Text(cr, x + 28, y, label, 12);
}

// The time at the middle of each history point.
std::vector<double> PointTimes(const LevelMeter& levels) {
  std::vector<double> times;
  times.reserve(levels.history().size());
  double frames = 0;
  for (const LevelPoint& point : levels.history()) {
    const double length = static_cast<double>(point.values) / levels.channels();
    times.push_back((frames + length / 2) / levels.sampleRate());
    frames += length;
  }
  return times;
}

double RmsDb(double squares, std::int64_t values) {
  return values ? ToDb(std::sqrt(squares / static_cast<double>(values)) / 32768.0) : -INFINITY;
}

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

double Duration(const LevelMeter& levels) {
  return std::max(static_cast<double>(levels.frames()) / levels.sampleRate(), 1e-3);
}

void DrawLevels(cairo_t* cr, const Panel& p, const std::vector<double>& times, const LevelMeter& levels) {
  Frame(cr, p, NiceStep(p.xHigh - p.xLow, 10), 12, "%g", "", "Level (dBFS)", "Input and output level");
  cairo_save(cr);
  cairo_rectangle(cr, p.left, p.top, p.width, p.height);
  cairo_clip(cr);
  auto inputPeak = [](const LevelPoint& q) { return ToDb(q.inputPeak / 32768.0); };
  auto outputPeak = [](const LevelPoint& q) { return ToDb(q.outputPeak / 32768.0); };
  auto inputRms = [](const LevelPoint& q) { return RmsDb(q.inputSquares, q.values); };
  auto outputRms = [](const LevelPoint& q) { return RmsDb(q.outputSquares, q.values); };
  Trace(cr, p, times, levels, inputPeak, kInputPeak, 1);
  Trace(cr, p, times, levels, outputPeak, kOutputPeak, 1);
  Trace(cr, p, times, levels, inputRms, kInput, 1.8);
  Trace(cr, p, times, levels, outputRms, kOutput, 1.8);
  cairo_restore(cr);

  // The legend sits on the title's line, clear of the traces.
  const double x = p.right() - 470, y = p.top - 9;
  LegendEntry(cr, x, y, kInput, 1.8, "input RMS");
  LegendEntry(cr, x + 115, y, kOutput, 1.8, "output RMS");
  LegendEntry(cr, x + 240, y, kInputPeak, 1, "input peak");
  LegendEntry(cr, x + 355, y, kOutputPeak, 1, "output peak");
}

void DrawReduction(cairo_t* cr, const Panel& p, const std::vector<double>& times, const LevelMeter& levels) {
  char label[96];
  std::snprintf(label, sizeof label, "Gain reduction (output / input%s, per %.0f ms)",
                levels.referenceGainDb() != 0 ? ", less the makeup gain" : "", levels.historyPointSeconds() * 1000);
  Frame(cr, p, NiceStep(p.xHigh - p.xLow, 10), NiceStep(p.yHigh - p.yLow, 4), "%g", "Time (s)", "Gain (dB)",
        label);
  cairo_save(cr);
  cairo_rectangle(cr, p.left, p.top, p.width, p.height);
  cairo_clip(cr);
  // Silent stretches have no gain; the area is broken there.
  Use(cr, {kReduction.r, kReduction.g, kReduction.b, 0.35});
  const auto& history = levels.history();
  auto fillRun = [&](size_t from, size_t to) {
    cairo_move_to(cr, p.X(times[from]), p.Y(0));
    for (size_t i = from; i < to; ++i) cairo_line_to(cr, p.X(times[i]), p.Y(-levels.ReductionDb(history[i])));
    cairo_line_to(cr, p.X(times[to - 1]), p.Y(0));
    cairo_close_path(cr);
    cairo_fill(cr);
  };
  auto strokeRun = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      const double x = p.X(times[i]), y = p.Y(-levels.ReductionDb(history[i]));
      if (i == from) cairo_move_to(cr, x, y);
      else cairo_line_to(cr, x, y);
    }
  };
  for (int pass = 0; pass < 2; ++pass) {
    size_t start = 0;
    for (size_t i = 0; i <= history.size(); ++i) {
      const bool silent = i == history.size() || std::isnan(levels.ReductionDb(history[i]));
      if (!silent) continue;
      if (i > start) pass == 0 ? fillRun(start, i) : strokeRun(start, i);
      start = i + 1;
    }
  }
  Use(cr, kReduction);
  cairo_set_line_width(cr, 1.5);
  cairo_stroke(cr);
  cairo_restore(cr);
}

void DrawCurve(cairo_t* cr, const Panel& p, const PlotInput& input) {
  Frame(cr, p, 12, 12, "%g", "Input level (dBFS)", "Output level (dBFS)", "Static curve");
  cairo_save(cr);
  cairo_rectangle(cr, p.left, p.top, p.width, p.height);
  cairo_clip(cr);
  // The knee, as the curve applies it, and the threshold in its middle.
  Use(cr, kKnee);
  const double kneeLow = p.X(input.thresholdDb - input.kneeHalfWidthDb);
  const double kneeHigh = p.X(input.thresholdDb + input.kneeHalfWidthDb);
  cairo_rectangle(cr, kneeLow, p.top, kneeHigh - kneeLow, p.height);
  cairo_fill(cr);
  Use(cr, kThreshold);
  cairo_set_line_width(cr, 1.5);
  const double dashes[] = {6, 4};
  cairo_set_dash(cr, dashes, 2, 0);
  cairo_move_to(cr, p.X(input.thresholdDb), p.top);
  cairo_line_to(cr, p.X(input.thresholdDb), p.bottom());
  cairo_stroke(cr);
  // Unity gain for comparison.
  Use(cr, kInput);
  cairo_set_line_width(cr, 1);
  cairo_move_to(cr, p.X(p.xLow), p.Y(p.xLow));
  cairo_line_to(cr, p.X(std::min(p.xHigh, p.yHigh)), p.Y(std::min(p.xHigh, p.yHigh)));
  cairo_stroke(cr);
  cairo_set_dash(cr, nullptr, 0, 0);

  Use(cr, kOutput);
  cairo_set_line_width(cr, 2.2);
  // At a rate of a few hertz no sine settles: the points without a level
  // (silence in, -inf out) are left out rather than spoil the picture.
  std::vector<frontend::CurvePoint> points;
  for (const frontend::CurvePoint& point : input.curve->points)
    if (std::isfinite(point.inputDb) && std::isfinite(point.outputDb)) points.push_back(point);
  for (size_t i = 0; i < points.size(); ++i) {
    const double x = p.X(points[i].inputDb), y = p.Y(points[i].outputDb);
    if (i == 0) cairo_move_to(cr, x, y);
    else cairo_line_to(cr, x, y);
  }
  cairo_stroke(cr);
  for (const frontend::CurvePoint& point : points) {
    cairo_arc(cr, p.X(point.inputDb), p.Y(point.outputDb), 2.6, 0, 2 * M_PI);
    cairo_fill(cr);
  }
  cairo_restore(cr);

  Use(cr, kThreshold);
  const bool labelLeft = input.thresholdDb > -36;  // keep the label inside the panel
  Text(cr, p.X(input.thresholdDb) + (labelLeft ? -5 : 5), p.top + 18,
       "threshold " + Number("%.1f", input.thresholdDb) + " dB", 12, labelLeft ? 1 : 0);

  double y = p.bottom() + 62;
  Use(cr, kInk);
  LegendEntry(cr, p.left, y, kOutput, 2.2,
              "measured with steady " + Number("%g", input.curve->sineHz / 1000) + " kHz sines" +
                  (input.curve->rateLimited ? " at " + Number("%g", input.curve->sampleRate / 1000.0) + " kHz" : ""));
  LegendEntry(cr, p.left, y += 20, kInput, 1, "unity gain (dashed)");
  Use(cr, kKnee);
  cairo_rectangle(cr, p.left, y + 8, 22, 12);
  cairo_fill(cr);
  Use(cr, kInk);
  Text(cr, p.left + 28, y += 20, "knee as applied: threshold \u00b1 " + Number("%.1f", input.kneeHalfWidthDb) +
                                     " dB", 12);
  Text(cr, p.left + 28, y += 16, "(the machine displays it as " + input.kneeDisplay + ")", 12);
  for (size_t start = 0, end; start < input.followerNote.size(); start = end + 1) {
    end = input.followerNote.find('\n', start);
    if (end == std::string::npos) end = input.followerNote.size();
    Text(cr, p.left, y += (start == 0 ? 22 : 16), input.followerNote.substr(start, end - start), 12);
  }
}

void Draw(cairo_t* cr, const PlotInput& input) {
  Use(cr, {1, 1, 1});
  cairo_paint(cr);
  Use(cr, kInk);
  Text(cr, 30, 38, input.title, 22, 0, Weight::kBold);
  // The settings line shrinks until it fits the width.
  double size = 14;
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  for (; size > 10; size -= 0.5) {
    cairo_set_font_size(cr, size);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, input.settings.c_str(), &extents);
    if (extents.x_advance <= kPlotWidth - 60) break;
  }
  Text(cr, 30, 64, input.settings, size);

  const LevelMeter& levels = *input.levels;
  const std::vector<double> times = PointTimes(levels);
  const double duration = Duration(levels);

  double peakDb = 0;
  double reduction = 0;
  for (const LevelPoint& point : levels.history()) {
    peakDb = std::max({peakDb, ToDb(point.inputPeak / 32768.0), ToDb(point.outputPeak / 32768.0)});
    const double r = levels.ReductionDb(point);
    if (!std::isnan(r)) reduction = std::max({reduction, r, -r});
  }
  const double levelTop = std::ceil((peakDb + 1) / 6) * 6;
  const double reductionSpan = std::max(6.0, std::ceil(reduction / 3) * 3 + 1);
  double curveTop = 0;
  for (const frontend::CurvePoint& point : input.curve->points)
    if (std::isfinite(point.outputDb)) curveTop = std::max(curveTop, point.outputDb);
  curveTop = std::ceil((curveTop + 1) / 12) * 12;

  const Panel levelPanel{90, 110, 700, 330, 0, duration, -72, levelTop};
  const Panel reductionPanel{90, 500, 700, 220, 0, duration, -reductionSpan, 0};
  const Panel curvePanel{880, 110, 290, 290 * (curveTop + 72) / 72, -72, 0, -72, curveTop};
  DrawLevels(cr, levelPanel, times, levels);
  DrawReduction(cr, reductionPanel, times, levels);
  DrawCurve(cr, curvePanel, input);
}

struct Destination {
  int fd;
  int error = 0;
};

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

Status WritePlot(int fd, const std::string& name, bool svg, const PlotInput& input) {
  Destination destination{fd};
  cairo_surface_t* surface = svg ? cairo_svg_surface_create_for_stream(WriteToFd, &destination, kPlotWidth, kPlotHeight)
                                 : cairo_image_surface_create(CAIRO_FORMAT_RGB24, kPlotWidth, kPlotHeight);
  cairo_t* cr = cairo_create(surface);
  Draw(cr, input);
  cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  if (status == CAIRO_STATUS_SUCCESS) {
    if (svg) cairo_surface_finish(surface);
    else status = cairo_surface_write_to_png_stream(surface, WriteToFd, &destination);
  }
  if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    const std::string why = destination.error ? std::strerror(destination.error) : cairo_status_to_string(status);
    return Status::Error("cannot write plot '" + name + "': " + why);
  }
  return {};
}

}  // namespace klarvex::render
