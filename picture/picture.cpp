/*
 * Draws the dynamics pictures with cairo: a static curve, a reduction bar, level meters and a
 * reduction history. The four drawing functions share one frame of work: save the cairo state,
 * clip to the given rectangle, paint the background, map dB or seconds linearly to positions, and
 * restore at the end. What is drawn later covers what came before, so the order of the steps
 * matters. Lettering goes through one function, which can also log each string and its device box
 * to a vector attached to the context beforehand.
 */
#include "picture/picture.h"

#include "frontend/parameter_units.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

namespace klarvex::picture {

void Use(cairo_t* cr, Colour colour) { cairo_set_source_rgba(cr, colour.r, colour.g, colour.b, colour.a); }

namespace {
// Cairo identifies user data by the key's address, so the contents are irrelevant but there must
// be just this one object.
const cairo_user_data_key_t kRecorderKey{};

void SelectFont(cairo_t* cr, double size, bool bold) {
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
}
}  // namespace

// The context only borrows the vector, with no destroy callback: it must outlive the drawing, or
// be detached by a call with null, which removes the entry.
void RecordTexts(cairo_t* cr, std::vector<TextBox>* boxes) { cairo_set_user_data(cr, &kRecorderKey, boxes, nullptr); }

// Returns the advance, so trailing spaces count. It leaves the font selected on the context, and
// Text relies on that when it shows the string right after measuring.
double TextWidth(cairo_t* cr, const char* text, double size, bool bold) {
  SelectFont(cr, size, bold);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text, &extents);
  return extents.x_advance;
}

// Tries sizes downwards in steps of 0.5 and takes the first that fits. From 9 with a smallest of 6
// it measures 9, 8.5 and so on to 6.5, then returns 6 unmeasured, so the text can still be too
// wide and a caller that cares must measure again.
double FittingSize(cairo_t* cr, const char* text, double width, double size, double smallest, bool bold) {
  for (; size > smallest; size -= 0.5)
    if (TextWidth(cr, text, size, bold) <= width) return size;
  return smallest;
}

// y is the baseline, and align is the share of the width that lies left of x: 0 starts the text at
// x, 0.5 centres it, 1 ends it there. The returned width lets a caller place something after the
// text.
double Text(cairo_t* cr, double x, double y, const char* text, double size, double align, bool bold) {
  const double width = TextWidth(cr, text, size, bold);
  const double left = x - width * align;
  cairo_move_to(cr, left, y);
  cairo_show_text(cr, text);
  // Without an attached vector the lookup gives null and nothing is logged.
  if (auto* boxes = static_cast<std::vector<TextBox>*>(cairo_get_user_data(cr, &kRecorderKey))) {
    // In the device's pixels, the font's ascent and descent around the baseline.
    double x0 = left, y0 = y - size * 0.76, x1 = left + width, y1 = y + size * 0.24;
    cairo_user_to_device(cr, &x0, &y0);
    cairo_user_to_device(cr, &x1, &y1);
    boxes->push_back({{x0, y0, x1 - x0, y1 - y0}, text});
  }
  return width;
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
  // A one-pixel stroke straddles its path, so the path runs half a pixel inside the rounded
  // rectangle. With x 10 and width 100 it goes from 10.5 to 109.5 and fills the pixels 10 to 109,
  // without blur.
  cairo_rectangle(cr, std::round(r.x) + 0.5, std::round(r.y) + 0.5, std::round(r.width) - 1, std::round(r.height) - 1);
  cairo_stroke(cr);
}

// Cairo can only narrow a clip, by intersection with the current one; callers bracket this with
// cairo_save and cairo_restore to get the wider clip back.
void Clip(cairo_t* cr, const Rect& r) {
  cairo_rectangle(cr, r.x, r.y, r.width, r.height);
  cairo_clip(cr);
}

// 0.5 px off the pixel grid, for crisp one-pixel lines.
double Crisp(double v) { return std::floor(v) + 0.5; }

// The view points into the caller's buffer and ends at its terminator, so data() serves as a C
// string until the buffer is written again.
std::string_view Format(char (&text)[32], const char* format, double value) {
  std::snprintf(text, sizeof text, format, value);
  // The history negates its dB values for the scale, and a negated 0.0 prints as "-0" with %g.
  if (std::string_view(text) == "-0") text[0] = '0', text[1] = 0;
  return text;
}

}  // namespace

// Not clamped: a level outside the axis lands outside the plot, and the clip cuts it off. With an
// axis from -60 to 0 dB and a plot 300 wide at x 30, -15 dB gives 30 + 45 / 60 * 300 = 255.
double CurveAxes::X(double inputDb) const {
  return plot.x + (inputDb - lowDb) / (inputHighDb - lowDb) * plot.width;
}

// Pixels grow downwards, so the position is counted up from the bottom edge. Levels beyond the
// axis stick to its ends, which needs outputHighDb above lowDb.
double CurveAxes::Y(double outputDb) const {
  const double v = std::clamp(outputDb, lowDb, outputHighDb);
  return plot.bottom() - (v - lowDb) / (outputHighDb - lowDb) * plot.height;
}

// With no curve, or an empty one, the axes keep the default range of CurveAxes, and DrawCurve
// still has a grid to draw.
CurveAxes CurveAxesFor(const Rect& frame, const frontend::StaticCurve* curve, bool labels, double fontSize) {
  CurveAxes axes;
  const double em = fontSize / 9;  // the margins were made for 9-point numbers
  const double left = labels ? 30 * em : 1, bottom = labels ? 18 * em : 1, top = labels ? 6 : 1,
               right = labels ? 6 : 1;
  // A frame smaller than its margins still gets a plot of at least 1 by 1, never a negative size.
  axes.plot = {frame.x + left, frame.y + top, std::max(1.0, frame.width - left - right),
               std::max(1.0, frame.height - top - bottom)};
  if (curve && !curve->points.empty()) {
    // The points must be in ascending order of input level: the first and last are taken as the
    // ends of the axis.
    axes.lowDb = curve->points.front().inputDb;
    axes.inputHighDb = curve->points.back().inputDb;
    double highest = axes.lowDb;
    for (const frontend::CurvePoint& point : curve->points)
      if (std::isfinite(point.outputDb)) highest = std::max(highest, point.outputDb);
    // The top is the next multiple of 12 dB that leaves at least 1 dB above the highest finite
    // output, and no lower than 0. A highest of 3.5 gives 12, 11.5 gives 24, and -5 gives 0.
    axes.outputHighDb = std::max(0.0, std::ceil((highest + 1) / kGridStepDb) * kGridStepDb);
  }
  return axes;
}

void DrawCurve(cairo_t* cr, const Rect& frame, const CurveView& view) {
  cairo_save(cr);
  Clip(cr, frame);
  Fill(cr, frame, colours::kBackground);
  const bool measured = view.curve && !view.curve->points.empty();
  const CurveAxes axes = CurveAxesFor(frame, view.curve, view.labels, view.fontSize);
  const Rect& p = axes.plot;
  const double fontSize = view.fontSize;
  char text[32];

  // The grid every 12 dB, numbered along both axes.
  cairo_set_line_width(cr, 1);
  Use(cr, colours::kGrid);
  // The small tolerance keeps the last grid line when the end of the axis falls exactly on a step
  // but the values differ by rounding.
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
    // Numbers stand at every second grid line, counted from the low end: -60, -36, -12 for an axis
    // that starts at -60.
    for (double db = axes.lowDb; db <= axes.inputHighDb + 1e-9; db += 2 * kGridStepDb)
      Text(cr, axes.X(db), p.bottom() + fontSize * 4 / 3, Format(text, "%g", db).data(), fontSize, 0.5);
    for (double db = axes.lowDb; db <= axes.outputHighDb + 1e-9; db += 2 * kGridStepDb)
      Text(cr, p.x - 4, axes.Y(db) + fontSize / 3, Format(text, "%g", db).data(), fontSize, 1);
  }

  // This inner clip keeps the knee, the curve and the operating point off the axis numbers. It is
  // dropped again before the captions and the border are drawn.
  cairo_save(cr);
  Clip(cr, p);
  // The knee as the curve applies it, and the threshold in its middle.
  Use(cr, colours::kKnee);
  // The width is centred on the threshold: -20 dB with a 10 dB knee shades -25 to -15.
  const double kneeLow = axes.X(view.thresholdDb - view.kneeWidthDb / 2);
  const double kneeHigh = axes.X(view.thresholdDb + view.kneeWidthDb / 2);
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
  // The line stops at the lower of the two axis ends. With input up to 24 and output up to 12 it
  // ends at 12, 12; drawn to 24, its end would be clamped in Y and the slope would no longer be
  // unity.
  const double unityTop = std::min(axes.inputHighDb, axes.outputHighDb);
  cairo_line_to(cr, axes.X(unityTop), axes.Y(unityTop));
  cairo_stroke(cr);
  // Solid again, or the curve and the outline of the operating point would be dashed too.
  cairo_set_dash(cr, nullptr, 0, 0);

  if (measured) {
    Use(cr, view.active ? colours::kCurve : colours::kDisabled);
    cairo_set_line_width(cr, std::clamp(p.width / 120, 1.5, 2.5));
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    bool first = true;
    for (const frontend::CurvePoint& point : view.curve->points) {
      // A point without a finite output is skipped without a gap: its neighbours are joined
      // directly.
      if (!std::isfinite(point.outputDb)) continue;
      const double x = axes.X(point.inputDb), y = axes.Y(point.outputDb);
      if (first) cairo_move_to(cr, x, y);
      else cairo_line_to(cr, x, y);
      first = false;
    }
    cairo_stroke(cr);
    if (view.pointMarks)
      for (const frontend::CurvePoint& point : view.curve->points) {
        if (!std::isfinite(point.outputDb)) continue;
        cairo_arc(cr, axes.X(point.inputDb), axes.Y(point.outputDb), 2.6, 0, 2 * M_PI);
        cairo_fill(cr);
      }
    // The operating point: the input's level now, on the curve.
    const double outputDb = frontend::OutputAt(*view.curve, view.operatingInputDb);
    // An output that is not finite has no place on the axis, so the mark is left out, as it is for
    // an inactive view.
    if (view.active && std::isfinite(outputDb)) {
      const double radius = std::clamp(p.width / 40, 2.5, 5.0);
      cairo_arc(cr, axes.X(view.operatingInputDb), axes.Y(outputDb), radius, 0, 2 * M_PI);
      Use(cr, colours::kReduction);
      // Keeps the circle's path for the outline stroked below.
      cairo_fill_preserve(cr);
      Use(cr, colours::kInk);
      cairo_set_line_width(cr, 1);
      cairo_stroke(cr);
    }
  }
  cairo_restore(cr);

  if (view.labels) {
    // The threshold and the knee's whole width, the band's, on two lines
    // beside the threshold's line, on the side where they fit.
    char threshold[48], knee[48];
    std::snprintf(threshold, sizeof threshold, "threshold %.1f dB", view.thresholdDb);
    std::snprintf(knee, sizeof knee, "knee %s wide", frontend::FormatUser(kKnee, view.kneeWidthDb).c_str());
    // Both captions share the size at which the knee text fits in about half the plot, so the
    // wider of the two decides the side below.
    const double size = FittingSize(cr, knee, p.width / 2 - 6, fontSize, 6);
    const double width = std::max(TextWidth(cr, threshold, size), TextWidth(cr, knee, size));
    // With the threshold at x 250, a caption 80 wide and the plot's right edge at 300, 250 + 8 +
    // 80 passes the edge, so the text goes left and ends at 246.
    const bool labelLeft = axes.X(view.thresholdDb) + 8 + width > p.right();  // keep them inside the plot
    const double x = axes.X(view.thresholdDb) + (labelLeft ? -4 : 4), align = labelLeft ? 1 : 0;
    Use(cr, colours::kThreshold);
    Text(cr, x, p.y + size * 4 / 3, threshold, size, align);
    Use(cr, colours::kInk);
    Text(cr, x, p.y + size * 8 / 3, knee, size, align);
    if (!measured) Text(cr, p.x + p.width / 2, p.y + p.height / 2, view.missing, FittingSize(cr, view.missing, p.width - 8, fontSize + 2, 6), 0.5);
  }
  Border(cr, p, colours::kInk);
  cairo_restore(cr);
}

// The reduction is a positive number of dB, and ceilingDb must be above zero since it is both the
// clamp's upper end and the divisor.
void DrawReductionBar(cairo_t* cr, const Rect& frame, double reductionDb, double ceilingDb, bool labels) {
  cairo_save(cr);
  Clip(cr, frame);
  Fill(cr, frame, colours::kBackground);
  // In a narrow frame the number takes at most a third, leaving the rest to the bar.
  const double textWidth = labels ? std::min(52.0, frame.width / 3) : 0;
  const Rect bar{frame.x + 1, frame.y + 1, std::max(1.0, frame.width - textWidth - 2), std::max(1.0, frame.height - 2)};
  // A reading that is not finite shows as an empty bar and 0.0 dB. Otherwise 6 dB under a ceiling
  // of 24 fills a quarter of the bar.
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
    // The minus sign is part of the format. Below 0.05 the number would round to 0.0, so the sign
    // is dropped rather than showing "-0.0 dB".
    std::snprintf(text, sizeof text, reading >= 0.05 ? "-%.1f dB" : "%.1f dB", reading);
    Use(cr, colours::kInk);
    const double size = FittingSize(cr, text, textWidth - 4, std::clamp(frame.height * 0.6, 8.0, 11.0), 6);
    Text(cr, frame.right() - 2, frame.y + frame.height / 2 + size / 3, text, size, 1);
  }
  cairo_restore(cr);
}

// floorDb must be negative: levels are placed by their quotient with it, and the scale counts down
// from 0 to it.
void DrawLevelMeters(cairo_t* cr, const Rect& frame, std::span<const MeterView> meters, double floorDb) {
  cairo_save(cr);
  Clip(cr, frame);
  Fill(cr, frame, colours::kBackground);
  const double scaleWidth = 22, numberHeight = 26, cap = 6, gap = 4;
  // Counted as at least one, so that an empty span does not divide by zero.
  const double count = static_cast<double>(std::max<std::size_t>(meters.size(), 1));
  // A frame 100 wide with two meters gives bars of (100 - 22 - 8) / 2 = 35, from 24 to 59 and from
  // 63 to 98, with half a gap at either end.
  const double barWidth = std::max(4.0, (frame.width - scaleWidth - gap * count) / count);
  const double top = frame.y + cap + 1, height = std::max(1.0, frame.height - numberHeight - cap - 1);
  // Both values are negative, so the quotient runs from 0 at the top to 1 at the floor: -15 with a
  // floor of -60 lies a quarter of the way down. Levels over 0 stay at the top.
  auto y = [&](double db) { return top + height * std::clamp(db / floorDb, 0.0, 1.0); };
  char text[32];
  // The scale: a number every 12 dB (every 6 near the top, where levels are read), marks across the bars.
  const double step = height >= 240 ? 6 : 12;
  for (double db = 0; db >= floorDb - 1e-9; db -= step) {
    // With steps of 6 the scale reads 0, -6, -12, -18, -24, then -36, -48: the values between are
    // dropped further down.
    if (db < -24 && std::fmod(-db, 12) != 0) continue;
    Use(cr, colours::kInk);
    Text(cr, frame.x + scaleWidth - 3, y(db) + 3, Format(text, "%g", db).data(), 8, 1);
  }
  for (std::size_t m = 0; m < meters.size(); ++m) {
    const MeterView& meter = meters[m];
    const Rect bar{frame.x + scaleWidth + gap / 2 + static_cast<double>(m) * (barWidth + gap), top, barWidth, height};
    Fill(cr, bar, colours::kGrid);
    // Silence at minus infinity leaves the bar empty.
    if (std::isfinite(meter.levelDb) && meter.levelDb > floorDb) {
      const double levelTop = y(std::min(meter.levelDb, 0.0));
      Fill(cr, {bar.x, levelTop, bar.width, bar.bottom() - levelTop}, colours::kOutput);
    }
    // The strip above the bar stays lit for as long as the held peak is over 0 dB, not just while
    // the level is.
    if (meter.heldDb > 0 || meter.levelDb > 0)
      Fill(cr, {bar.x, frame.y, bar.width, cap}, colours::kThreshold);  // over full scale
    Use(cr, colours::kBackground);
    cairo_set_line_width(cr, 1);
    // Drawn after the level and in the background colour, so the marks show across the filled part
    // as well.
    for (double db = -12; db > floorDb; db -= 12) {
      cairo_move_to(cr, bar.x, Crisp(y(db)));
      cairo_line_to(cr, bar.right(), Crisp(y(db)));
    }
    cairo_stroke(cr);
    if (std::isfinite(meter.heldDb) && meter.heldDb > floorDb) {  // the held peak, a line of its own
      Use(cr, meter.heldDb > 0 ? colours::kThreshold : colours::kHeld);
      cairo_set_line_width(cr, 2);
      // The line stops at the top of the bar, while the number below it shows the true value even
      // over 0.
      cairo_move_to(cr, bar.x, y(std::min(meter.heldDb, 0.0)));
      cairo_line_to(cr, bar.right(), y(std::min(meter.heldDb, 0.0)));
      cairo_stroke(cr);
    }
    Border(cr, bar, colours::kInk);
    // The held peak's number, which changes only as fast as the peak falls back.
    if (std::isfinite(meter.heldDb) && meter.heldDb > floorDb) std::snprintf(text, sizeof text, "%.1f", meter.heldDb);
    else std::snprintf(text, sizeof text, "-inf");
    Use(cr, meter.heldDb > 0 ? colours::kThreshold : colours::kInk);
    const double centre = bar.x + bar.width / 2;
    Text(cr, centre, bar.bottom() + 11, text, FittingSize(cr, text, bar.width + gap, 9, 6, true), 0.5, true);
    Use(cr, colours::kInk);
    Text(cr, centre, bar.bottom() + 22, meter.label, 8, 0.5);
  }
  cairo_restore(cr);
}

// Picks the smallest 1, 2, 5 or 10 times a power of ten that is not below span / count. A span of
// 42 in 10 parts gives 4.2 and so 5; 130 in 4 parts gives 32.5 and so 50.
double NiceStep(double span, double count) {
  const double raw = span / count;
  // Written as a negation so that NaN is caught along with zero and negative values, for which the
  // logarithm has no use.
  if (!(raw > 0) || !std::isfinite(raw)) return 1;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (const double m : {1.0, 2.0, 5.0, 10.0})
    if (m * power >= raw) return m * power;
  // Reached only if rounding in the logarithm and the power leaves even the largest candidate
  // below raw.
  return 10 * power;
}

// ceilingDb must be positive and inputFloorDb negative, as both are divisors. Reduction hangs down
// from 0 at the top edge, and the input level has its own scale over the same height.
void DrawReductionHistory(cairo_t* cr, const Rect& frame, const HistoryView& view) {
  cairo_save(cr);
  Clip(cr, frame);
  Fill(cr, frame, colours::kBackground);
  const double em = view.fontSize / 9;
  const double top = view.title ? view.fontSize * 2.2 : 4;
  const bool input = !view.inputDb.empty();  // its scale goes at the right
  const double right = input ? 30 * em : 6 * em;
  const Rect p{frame.x + 30 * em, frame.y + top, std::max(1.0, frame.width - 30 * em - right),
               std::max(1.0, frame.height - top - 16 * em)};
  // Equal start and end times would otherwise divide by zero in x().
  const double span = std::max(view.endSeconds - view.startSeconds, 1e-9);
  auto x = [&](double seconds) { return p.x + (seconds - view.startSeconds) / span * p.width; };
  auto y = [&](double reduction) {
    return p.y + std::clamp(reduction, 0.0, view.ceilingDb) / view.ceilingDb * p.height;
  };
  auto inputY = [&](double db) { return p.y + std::clamp(db / view.inputFloorDb, 0.0, 1.0) * p.height; };
  char text[32];
  cairo_set_line_width(cr, 1);
  // The step grows with the ceiling to keep the numbers apart: 12 dB is marked every 3, 24 every
  // 6, anything higher every 12.
  const double markStep = view.ceilingDb <= 12 ? 3 : view.ceilingDb <= 24 ? 6 : 12;
  for (double db = 0; db <= view.ceilingDb + 1e-9; db += markStep) {
    Use(cr, colours::kGrid);
    cairo_move_to(cr, p.x, Crisp(y(db)));
    cairo_line_to(cr, p.right(), Crisp(y(db)));
    cairo_stroke(cr);
    Use(cr, colours::kInk);
    Text(cr, p.x - 4, y(db) + view.fontSize / 3, Format(text, "%g", -db).data(), view.fontSize, 1);
  }
  if (input) {  // the input's dBFS, in its grey
    Use(cr, colours::kUnity);
    for (double db = 0; db >= view.inputFloorDb - 1e-9; db -= 24)
      Text(cr, p.right() + 4, inputY(db) + view.fontSize / 3, Format(text, "%g", db).data(), view.fontSize, 0);
  }
  // The time axis: whole seconds, or a nice step; before now they count back from the right edge.
  const double timeStep = view.beforeNow ? std::max(1.0, NiceStep(span, 4)) : NiceStep(span, 10);
  // t is the distance from the edge where counting starts: the right edge before now, otherwise
  // the left. Ten seconds before now give a step of 5 and the marks "now", "-5 s" and "-10 s".
  for (double t = 0; t <= span + 1e-9; t += timeStep) {
    const double at = view.beforeNow ? view.endSeconds - t : view.startSeconds + t;
    Use(cr, colours::kGrid);
    cairo_move_to(cr, Crisp(x(at)), p.y);
    cairo_line_to(cr, Crisp(x(at)), p.bottom());
    cairo_stroke(cr);
    Use(cr, colours::kInk);
    const double baseline = p.bottom() + view.fontSize * 4 / 3;
    // "now" ends at the right edge instead of being centred on it, so it does not run past the
    // plot.
    if (view.beforeNow) Text(cr, x(at), baseline, Format(text, t == 0 ? "now" : "-%g s", t).data(), view.fontSize, t == 0 ? 1 : 0.5);
    else Text(cr, x(at), baseline, Format(text, "%g", at).data(), view.fontSize, 0.5);
  }
  // Where the two series differ in length, only the part they share is drawn.
  const std::size_t count = std::min(view.seconds.size(), view.reductionDb.size());
  cairo_save(cr);
  Clip(cr, p);
  // The area needs one input level for each drawn sample and at least two of them. A level of
  // minus infinity clamps to the bottom edge.
  if (view.inputDb.size() == count && count > 1) {  // the input level, behind
    cairo_move_to(cr, x(view.seconds[0]), p.bottom());
    for (std::size_t i = 0; i < count; ++i) cairo_line_to(cr, x(view.seconds[i]), inputY(view.inputDb[i]));
    cairo_line_to(cr, x(view.seconds[count - 1]), p.bottom());
    cairo_close_path(cr);
    Use(cr, {colours::kInput.r, colours::kInput.g, colours::kInput.b, 0.22});
    cairo_fill(cr);
  }
  // The reduction: an area down from 0 dB with its edge, broken where it is silent.
  for (int pass = 0; pass < 2; ++pass) {
    // The first pass fills closed areas up to the 0 dB line, the second strokes only the open
    // lower edge, so the sides and the top get no outline and the edge lies over the fill.
    std::size_t start = 0;
    // Going one step past the last sample closes a run that reaches the end. For 2, 3, NaN, 4 the
    // run 0 to 1 closes at i = 2 and the run 3 to 3 at i = 4.
    for (std::size_t i = 0; i <= count; ++i) {
      if (i < count && !std::isnan(view.reductionDb[i])) continue;
      // Two NaN values in a row, or one at the very start, leave an empty run with nothing to
      // draw.
      if (i > start) {
        if (pass == 0) cairo_move_to(cr, x(view.seconds[start]), p.y);
        for (std::size_t j = start; j < i; ++j) {
          const double px = x(view.seconds[j]), py = y(view.reductionDb[j]);
          if (pass == 1 && j == start) cairo_move_to(cr, px, py);
          else cairo_line_to(cr, px, py);
        }
        if (pass == 0) {
          cairo_line_to(cr, x(view.seconds[i - 1]), p.y);
          cairo_close_path(cr);
        }
      }
      start = i + 1;
    }
    if (pass == 0) {
      Use(cr, {colours::kReduction.r, colours::kReduction.g, colours::kReduction.b, 0.35});
      cairo_fill(cr);
    } else {
      Use(cr, colours::kReduction);
      cairo_set_line_width(cr, 1.5);
      cairo_stroke(cr);
    }
  }
  cairo_restore(cr);
  Border(cr, p, colours::kInk);
  if (view.title) {
    Use(cr, colours::kInk);
    const double size = view.fontSize + 3;
    // The title's returned width gives the x from which the legend may take the rest of the line.
    const double end = p.x + Text(cr, p.x, frame.y + size, view.title, size, 0, true) + 4;
    if (view.inputDb.size() == count) {  // the legend of the input's grey, right-aligned
      char legend[64];
      std::snprintf(legend, sizeof legend, "grey: input level, 0 to %g dBFS", view.inputFloorDb);
      const double legendSize = FittingSize(cr, legend, p.right() - end - 12, view.fontSize, 6);
      Use(cr, colours::kInput);
      // FittingSize may have fallen back to 6 without a fit, so the width is measured again and
      // the legend is left out rather than run into the title.
      if (TextWidth(cr, legend, legendSize) <= p.right() - end - 8)
        Text(cr, p.right(), frame.y + size, legend, legendSize, 1);
    }
  }
  cairo_restore(cr);
}

}  // namespace klarvex::picture
