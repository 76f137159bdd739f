/*
 * Draws a compressor's static curve, gain reduction and level meter into a cairo context from
 * plain values and a frame rectangle. Each Draw function saves the context, clips to its frame,
 * paints the background, lays its content on top and restores, so the caller's colour, clip and
 * line settings come back. CurveAxesFor fixes the plot rectangle and dB ranges, and DrawCurve
 * places levels through the X and Y of those axes. Nothing is kept between calls, but within one
 * the context carries colour, dash, font and path from step to step, so the drawing order matters.
 */
#include "lv2/picture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

namespace klarvex::lv2 {

void Use(cairo_t* cr, Colour colour) { cairo_set_source_rgba(cr, colour.r, colour.g, colour.b, colour.a); }

void Text(cairo_t* cr, double x, double y, const char* text, double size, double align, bool bold) {
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text, &extents);
  // Text starts at the current point, so that moves left by the aligned share of the advance: text
  // 40 px wide with align 0.5 starts 20 px left of x.
  cairo_move_to(cr, x - extents.x_advance * align, y);
  cairo_show_text(cr, text);
}

namespace {

constexpr double kGridStepDb = 12;

void Fill(cairo_t* cr, const Rect& r, Colour colour) {
  Use(cr, colour);
  cairo_rectangle(cr, r.x, r.y, r.width, r.height);
  cairo_fill(cr);
}

void Border(cairo_t* cr, const Rect& r, Colour colour) {
  Use(cr, colour);
  cairo_set_line_width(cr, 1);
  // A stroke is centred on its path, so the half-pixel inset keeps the line on whole pixels inside
  // the rectangle: x 10 and width 100 give a path from 10.5 to 109.5, covering pixels 10 to 109.
  cairo_rectangle(cr, std::round(r.x) + 0.5, std::round(r.y) + 0.5, std::round(r.width) - 1, std::round(r.height) - 1);
  cairo_stroke(cr);
}

void Clip(cairo_t* cr, const Rect& r) {
  cairo_rectangle(cr, r.x, r.y, r.width, r.height);
  cairo_clip(cr);
}

// 0.5 px off the pixel grid, for crisp one-pixel lines.
double Crisp(double v) { return std::floor(v) + 0.5; }

// The view points into the caller's buffer, so it holds until that buffer is written again. %g
// prints negative zero as -0, which the history's top mark would otherwise show.
std::string_view Format(char (&text)[32], const char* format, double value) {
  std::snprintf(text, sizeof text, format, value);
  if (std::string_view(text) == "-0") text[0] = '0', text[1] = 0;
  return text;
}

}  // namespace

// Not clamped: a level outside the input range lands outside the plot, and DrawCurve clips it.
// With -60 to 0 dB over 300 px, -30 dB falls 150 px right of plot.x.
double CurveAxes::X(double inputDb) const {
  return plot.x + (inputDb - lowDb) / (inputHighDb - lowDb) * plot.width;
}

double CurveAxes::Y(double outputDb) const {
  const double v = std::clamp(outputDb, lowDb, outputHighDb);
  return plot.bottom() - (v - lowDb) / (outputHighDb - lowDb) * plot.height;
}

CurveAxes CurveAxesFor(const Rect& frame, const frontend::StaticCurve* curve, bool labels) {
  CurveAxes axes;
  const double left = labels ? 30 : 1, bottom = labels ? 18 : 1, top = labels ? 6 : 1, right = labels ? 6 : 1;
  axes.plot = {frame.x + left, frame.y + top, std::max(1.0, frame.width - left - right),
               std::max(1.0, frame.height - top - bottom)};
  // Without points the defaults of CurveAxes stay. With them, the first and last are taken as the
  // ends of the input range, so the points must be in rising order of input.
  if (curve && !curve->points.empty()) {
    axes.lowDb = curve->points.front().inputDb;
    axes.inputHighDb = curve->points.back().inputDb;
    double highest = axes.lowDb;
    for (const frontend::CurvePoint& point : curve->points)
      if (std::isfinite(point.outputDb)) highest = std::max(highest, point.outputDb);
    // One dB of headroom, then up to a multiple of 12, but not under 0: a peak of 11 gives 12,
    // 11.5 gives 24 and -20 gives 0.
    axes.outputHighDb = std::max(0.0, std::ceil((highest + 1) / kGridStepDb) * kGridStepDb);
  }
  return axes;
}

void DrawCurve(cairo_t* cr, const Rect& frame, const CurveView& view) {
  cairo_save(cr);
  Clip(cr, frame);
  Fill(cr, frame, colours::kBackground);
  const bool measured = view.curve && !view.curve->points.empty();
  const CurveAxes axes = CurveAxesFor(frame, view.curve, view.labels);
  const Rect& p = axes.plot;
  const double fontSize = 9;
  char text[32];

  // The grid every 12 dB, numbered along both axes.
  cairo_set_line_width(cr, 1);
  Use(cr, colours::kGrid);
  for (double db = axes.lowDb; db <= axes.inputHighDb + 1e-9; db += kGridStepDb) {
    cairo_move_to(cr, Crisp(axes.X(db)), p.y);
    cairo_line_to(cr, Crisp(axes.X(db)), p.bottom());
  }
  for (double db = axes.lowDb; db <= axes.outputHighDb + 1e-9; db += kGridStepDb) {
    cairo_move_to(cr, p.x, Crisp(axes.Y(db)));
    cairo_line_to(cr, p.right(), Crisp(axes.Y(db)));
  }
  cairo_stroke(cr);
  if (view.labels) {
    Use(cr, colours::kInk);
    for (double db = axes.lowDb; db <= axes.inputHighDb + 1e-9; db += 2 * kGridStepDb)
      Text(cr, axes.X(db), p.bottom() + 12, Format(text, "%g", db).data(), fontSize, 0.5);
    for (double db = axes.lowDb; db <= axes.outputHighDb + 1e-9; db += 2 * kGridStepDb)
      Text(cr, p.x - 4, axes.Y(db) + 3, Format(text, "%g", db).data(), fontSize, 1);
  }

  // A second, tighter clip, since the knee and threshold can lie outside the input range. Its
  // restore also drops the line settings made in between.
  cairo_save(cr);
  Clip(cr, p);
  // The knee as the curve applies it, and the threshold in its middle.
  Use(cr, colours::kKnee);
  // A threshold of -20 with a half width of 3 shades -23 to -17 dB; a half width of 0 shades
  // nothing.
  const double kneeLow = axes.X(view.thresholdDb - view.kneeHalfWidthDb);
  const double kneeHigh = axes.X(view.thresholdDb + view.kneeHalfWidthDb);
  cairo_rectangle(cr, kneeLow, p.y, kneeHigh - kneeLow, p.height);
  cairo_fill(cr);
  const double dashes[] = {4, 3};
  cairo_set_dash(cr, dashes, 2, 0);
  Use(cr, colours::kThreshold);
  cairo_set_line_width(cr, 1.5);
  cairo_move_to(cr, axes.X(view.thresholdDb), p.y);
  cairo_line_to(cr, axes.X(view.thresholdDb), p.bottom());
  cairo_stroke(cr);
  // Unity gain for comparison.
  Use(cr, colours::kUnity);
  cairo_set_line_width(cr, 1);
  cairo_move_to(cr, axes.X(axes.lowDb), axes.Y(axes.lowDb));
  // Ends at the lower of the two tops: with input up to 12 and output up to 0 dB, a line drawn to
  // 12 would have its end clamped by Y and tilt off unity.
  const double unityTop = std::min(axes.inputHighDb, axes.outputHighDb);
  cairo_line_to(cr, axes.X(unityTop), axes.Y(unityTop));
  cairo_stroke(cr);
  cairo_set_dash(cr, nullptr, 0, 0);

  if (measured) {
    Use(cr, view.active ? colours::kCurve : colours::kDisabled);
    cairo_set_line_width(cr, std::clamp(p.width / 120, 1.5, 2.5));
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    bool first = true;
    for (const frontend::CurvePoint& point : view.curve->points) {
      // A point without a finite output is left out, and its neighbours are joined straight
      // across.
      if (!std::isfinite(point.outputDb)) continue;
      const double x = axes.X(point.inputDb), y = axes.Y(point.outputDb);
      if (first) cairo_move_to(cr, x, y);
      else cairo_line_to(cr, x, y);
      first = false;
    }
    cairo_stroke(cr);
    // The operating point: the input's level now, on the curve.
    const double outputDb = frontend::OutputAt(*view.curve, view.operatingInputDb);
    if (view.active && std::isfinite(outputDb)) {
      const double radius = std::clamp(p.width / 40, 2.5, 5.0);
      // The stroke above has emptied the path, so no line leads into the arc. The fill then
      // preserves the circle for its outline.
      cairo_arc(cr, axes.X(view.operatingInputDb), axes.Y(outputDb), radius, 0, 2 * M_PI);
      Use(cr, colours::kReduction);
      cairo_fill_preserve(cr);
      Use(cr, colours::kInk);
      cairo_set_line_width(cr, 1);
      cairo_stroke(cr);
    }
  }
  cairo_restore(cr);

  if (view.labels) {
    Use(cr, colours::kThreshold);
    char label[48];
    std::snprintf(label, sizeof label, "threshold %.1f dB", view.thresholdDb);
    cairo_set_font_size(cr, fontSize);
    cairo_text_extents_t extents;
    // Measures with the font face left by the axis numbers' Text calls, which came before the
    // inner save and so outlast its restore.
    cairo_text_extents(cr, label, &extents);
    const bool labelLeft = axes.X(view.thresholdDb) + 4 + extents.x_advance > p.right();  // keep it inside the plot
    Text(cr, axes.X(view.thresholdDb) + (labelLeft ? -4 : 4), p.y + 12, label, fontSize, labelLeft ? 1 : 0);
    if (!measured) {
      Use(cr, colours::kInk);
      Text(cr, p.x + p.width / 2, p.y + p.height / 2, "measuring the curve\u2026", 11, 0.5);
    }
  }
  Border(cr, p, colours::kInk);
  cairo_restore(cr);
}

void DrawReductionBar(cairo_t* cr, const Rect& frame, double reductionDb, double ceilingDb, bool labels) {
  cairo_save(cr);
  Clip(cr, frame);
  Fill(cr, frame, colours::kBackground);
  const double textWidth = labels ? std::min(52.0, frame.width / 3) : 0;
  const Rect bar{frame.x + 1, frame.y + 1, std::max(1.0, frame.width - textWidth - 2), std::max(1.0, frame.height - 2)};
  // NaN and infinities read as 0. The text shows this clamped value too: 55 dB against a ceiling
  // of 40 gives a full bar and -40.0 dB. ceilingDb must be above 0, as it divides below.
  const double reading = std::isfinite(reductionDb) ? std::clamp(reductionDb, 0.0, ceilingDb) : 0.0;
  Fill(cr, {bar.x, bar.y, bar.width * reading / ceilingDb, bar.height}, colours::kReduction);
  // A mark every 6 dB.
  Use(cr, colours::kGrid);
  cairo_set_line_width(cr, 1);
  for (double db = 6; db < ceilingDb; db += 6) {
    const double x = Crisp(bar.x + bar.width * db / ceilingDb);
    cairo_move_to(cr, x, bar.y + bar.height * 0.6);
    cairo_line_to(cr, x, bar.bottom());
  }
  cairo_stroke(cr);
  Border(cr, bar, colours::kInk);
  if (labels) {
    char text[32];
    std::snprintf(text, sizeof text, "-%.1f dB", reading);
    Use(cr, colours::kInk);
    Text(cr, frame.right() - 2, frame.y + frame.height / 2 + 4, text, std::clamp(frame.height * 0.6, 8.0, 11.0), 1);
  }
  cairo_restore(cr);
}

void DrawLevelMeter(cairo_t* cr, const Rect& frame, double levelDb, double floorDb, const char* label) {
  cairo_save(cr);
  Clip(cr, frame);
  Fill(cr, frame, colours::kBackground);
  const double labelHeight = 14, cap = 6;
  const Rect bar{frame.x + 2, frame.y + cap + 1, frame.width - 4, std::max(1.0, frame.height - labelHeight - cap - 1)};
  // floorDb must be negative, so that -floorDb is the span up to 0: -30 over a floor of -90 fills
  // two thirds. Minus infinity and NaN leave the bar empty.
  const double fraction = std::isfinite(levelDb) ? std::clamp((levelDb - floorDb) / -floorDb, 0.0, 1.0) : 0.0;
  Use(cr, colours::kGrid);
  cairo_rectangle(cr, bar.x, bar.y, bar.width, bar.height);
  cairo_fill(cr);
  const double top = bar.bottom() - bar.height * fraction;
  Fill(cr, {bar.x, top, bar.width, bar.bottom() - top}, colours::kOutput);
  if (levelDb > 0) Fill(cr, {bar.x, frame.y, bar.width, cap}, colours::kThreshold);  // over full scale
  // Marks every 12 dB.
  Use(cr, colours::kBackground);
  cairo_set_line_width(cr, 1);
  // Counted down from 0, so the marks stay on multiples of 12 whatever the floor. In the
  // background's colour they cut through both the fill and the grey behind it.
  for (double db = -12; db > floorDb; db -= 12) {
    const double y = Crisp(bar.bottom() - bar.height * (db - floorDb) / -floorDb);
    cairo_move_to(cr, bar.x, y);
    cairo_line_to(cr, bar.right(), y);
  }
  cairo_stroke(cr);
  Border(cr, bar, colours::kInk);
  Use(cr, colours::kInk);
  Text(cr, frame.x + frame.width / 2, frame.bottom() - 3, label, 9, 0.5);
  cairo_restore(cr);
}

void DrawReductionHistory(cairo_t* cr, const Rect& frame, const float* values, std::size_t count, double ceilingDb,
                          double seconds) {
  cairo_save(cr);
  Clip(cr, frame);
  Fill(cr, frame, colours::kBackground);
  const Rect p{frame.x + 30, frame.y + 4, std::max(1.0, frame.width - 36), std::max(1.0, frame.height - 20)};
  // 0 dB is the top edge and the ceiling the bottom: 10 of 40 dB in a plot 80 px high lies 20 px
  // down.
  auto y = [&](double reduction) { return p.y + std::clamp(reduction, 0.0, ceilingDb) / ceilingDb * p.height; };
  char text[32];
  cairo_set_line_width(cr, 1);
  const double markStep = ceilingDb <= 12 ? 3 : ceilingDb <= 24 ? 6 : 12;
  for (double db = 0; db <= ceilingDb + 1e-9; db += markStep) {
    Use(cr, colours::kGrid);
    cairo_move_to(cr, p.x, Crisp(y(db)));
    cairo_line_to(cr, p.right(), Crisp(y(db)));
    cairo_stroke(cr);
    Use(cr, colours::kInk);
    Text(cr, p.x - 4, y(db) + 3, Format(text, "%g", -db).data(), 9, 1);
  }
  for (double s = 0; s <= seconds + 1e-9; s += 1) {
    Use(cr, colours::kGrid);
    const double x = Crisp(p.right() - p.width * s / seconds);
    cairo_move_to(cr, x, p.y);
    cairo_line_to(cr, x, p.bottom());
    cairo_stroke(cr);
    Use(cr, colours::kInk);
    Text(cr, x, p.bottom() + 12, Format(text, s == 0 ? "now" : "-%g s", s).data(), 9, s == 0 ? 1 : 0.5);
  }
  // Needs two values, since the step divides by count - 1; with fewer, the axes and border are
  // drawn alone.
  if (count > 1) {
    cairo_save(cr);
    Clip(cr, p);
    const double step = p.width / static_cast<double>(count - 1);
    // The area runs from the 0 dB line at the left along the values and back up at the right, so
    // the fill hangs from the top.
    cairo_move_to(cr, p.x, p.y);
    for (std::size_t i = 0; i < count; ++i) cairo_line_to(cr, p.x + step * static_cast<double>(i), y(values[i]));
    cairo_line_to(cr, p.right(), p.y);
    cairo_close_path(cr);
    Use(cr, {colours::kReduction.r, colours::kReduction.g, colours::kReduction.b, 0.35});
    cairo_fill(cr);
    // The fill has used up the path, and the outline must leave out the sides and top of the
    // closed area, so the values are traced again.
    for (std::size_t i = 0; i < count; ++i) {
      if (i == 0) cairo_move_to(cr, p.x, y(values[0]));
      else cairo_line_to(cr, p.x + step * static_cast<double>(i), y(values[i]));
    }
    Use(cr, colours::kReduction);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
    cairo_restore(cr);
  }
  Border(cr, p, colours::kInk);
  cairo_restore(cr);
}

}  // namespace klarvex::lv2
