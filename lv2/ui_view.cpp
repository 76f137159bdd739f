/*
 * Paints the window's contents with cairo from a UiModel it only reads. DrawUi takes a set of area
 * bits, the same ones the model marks as dirty, and repaints each area named; AreaRect gives the
 * rectangle that belongs to a single bit. Sliders and toggles are drawn here from the control's
 * port value, while the curve, history, bar and meters are filled into views or passed on to the
 * shared drawing functions. The title, sliders and toggles first fill their own rectangle, so they
 * can be redrawn alone over their old picture.
 */
#include "lv2/ui_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "frontend/parameter_table.h"
#include "frontend/parameter_units.h"

namespace klarvex::lv2 {

namespace {

constexpr Colour kPanel{0.96, 0.96, 0.97};
constexpr Colour kTrack{0.84, 0.85, 0.88};
constexpr Colour kQuiet{0.42, 0.43, 0.47};
constexpr double kMeterFloorDb = -72;  // the meters' and the history's input scale

void Fill(cairo_t* cr, const Rect& r, Colour colour) {
  Use(cr, colour);
  cairo_rectangle(cr, r.x, r.y, r.width, r.height);
  cairo_fill(cr);
}

// Leaves a path for the caller to fill or stroke. cairo_arc joins each corner to the one before
// with a straight line, and the new sub-path keeps the first arc from being joined to an earlier
// point. The radius must not exceed half the shorter side, or the corners overlap.
void RoundedRect(cairo_t* cr, const Rect& r, double radius) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, r.right() - radius, r.y + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, r.right() - radius, r.bottom() - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, r.x + radius, r.bottom() - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, r.x + radius, r.y + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

const char* StatusOf(const UiModel& model) {
  switch (model.RawOf(kBypass)) {
    case kBypassOff: return "compressing";
    case kBypassEnvelope: return "listening to the detector";
    default: return "bypassed: the input passes through";
  }
}

void DrawTitle(cairo_t* cr, const UiModel& model) {
  const Rect& r = model.titleRect();
  Fill(cr, r, kPanel);
  Use(cr, colours::kInk);
  Text(cr, 10, 19, "Klarvex", 14, 0, true);
  Use(cr, kQuiet);
  Text(cr, 80, 19, StatusOf(model), 11);
}

// The label at the left, the value at the right: where both do not fit the
// width at their size, the label gets smaller first, then both.
void DrawSlider(cairo_t* cr, const Control& control, int raw) {
  const Rect& r = control.rect;
  Fill(cr, r, colours::kBackground);
  // No machine text is passed, so the result holds just the value's own text.
  const ValueTexts texts = TextsFor(control.parameter, raw, nullptr);
  const char* label = frontend::ParameterOf(control.parameter).label;
  const double room = r.width - 16, gap = 6;
  // The value may take up to half the room; the label then gets all that the value really leaves.
  // In a control 182.5 wide the room is 166.5, so beside a value 40 wide the label has 120.5.
  const double valueSize = FittingSize(cr, texts.value.c_str(), room / 2 - gap / 2, 11, 7);
  const double valueWidth = TextWidth(cr, texts.value.c_str(), valueSize);
  const double labelSize = FittingSize(cr, label, room - valueWidth - gap, 11, 6, true);
  Use(cr, colours::kInk);
  Text(cr, r.x + 8, r.y + 14, label, labelSize, 0, true);
  Text(cr, r.right() - 8, r.y + 14, texts.value.c_str(), valueSize, 1);
  // The same inset of 8 at each side as the model's TrackWidth; if one changes the other must, or
  // the knob runs ahead of the pointer or behind it.
  const Rect track{r.x + 8, r.y + 21, r.width - 16, 8};
  RoundedRect(cr, track, 4);
  Use(cr, kTrack);
  cairo_fill(cr);
  const double position = SliderPosition(control.parameter, control.value);
  // At least 8 wide, twice the corner radius, so the rounded ends keep their shape near position
  // 0. The knob covers the difference.
  RoundedRect(cr, {track.x, track.y, std::max(8.0, track.width * position), track.height}, 4);
  Use(cr, colours::kCurve);
  cairo_fill(cr);
  // Radius 6 and half the line of 2 reach 7 from the centre, so even at the ends of the track the
  // knob stays inside the rectangle that is cleared on the next redraw.
  cairo_arc(cr, track.x + track.width * position, track.y + track.height / 2, 6, 0, 2 * M_PI);
  Use(cr, colours::kBackground);
  cairo_fill_preserve(cr);
  Use(cr, colours::kCurve);
  cairo_set_line_width(cr, 2);
  cairo_stroke(cr);
}

void DrawToggle(cairo_t* cr, const Control& control) {
  const Rect& r = control.rect;
  Fill(cr, r, colours::kBackground);
  bool on = false;
  std::string label, shortLabel;  // the short one where the long one does not fit
  switch (control.kind) {
    case ControlKind::kSwitch:
      shortLabel = TextsFor(control.parameter, frontend::RawFromUser(control.parameter, control.value), nullptr).value;
      label = std::string(frontend::ParameterOf(control.parameter).label) + ": " + shortLabel;
      on = true;  // every setting is a choice, not an absence
      break;
    case ControlKind::kListen:
      on = ToggleIsOn(kListenToggle, control.value);
      label = kListenToggle.name;
      shortLabel = "Listen";
      break;
    case ControlKind::kEnable:
      on = ToggleIsOn(kEnableToggle, control.value);
      label = shortLabel = kEnableToggle.name;
      break;
    // DrawUi sends sliders to DrawSlider; the case completes the switch over the kinds.
    case ControlKind::kSlider: return;
  }
  // Inset by 1 because the outline of 1.5 reaches 0.75 beyond its path and must stay within the
  // control's rectangle.
  const Rect button{r.x + 1, r.y + 1, r.width - 2, r.height - 2};
  RoundedRect(cr, button, 5);
  // A toggle that is on is filled in the curve's colour with light text, one that is off stays
  // light with dark text; a switch has the grey of a track and dark text in each setting.
  Use(cr, on ? (control.kind == ControlKind::kSwitch ? kTrack : colours::kCurve) : colours::kBackground);
  cairo_fill_preserve(cr);
  Use(cr, colours::kCurve);
  cairo_set_line_width(cr, 1.5);
  cairo_stroke(cr);
  Use(cr, on && control.kind != ControlKind::kSwitch ? colours::kBackground : colours::kInk);
  const double room = r.width - 10;
  // The long label is given up if it does not fit at size 8; what remains is then fitted between
  // sizes 6 and 11.
  if (TextWidth(cr, label.c_str(), 8, true) > room) label = shortLabel;
  const double size = FittingSize(cr, label.c_str(), room, 11, 6, true);
  Text(cr, r.x + r.width / 2, r.y + r.height / 2 + 4, label.c_str(), size, 0.5, true);
}

void DrawMeters(cairo_t* cr, const UiModel& model) {
  // The smoothed level and held peak are drawn, not the port's latest value, so the picture agrees
  // with what Tick marks for redrawing.
  const MeterView meters[] = {{model.inputMeter().level(), model.inputMeter().held(), "in"},
                              {model.outputMeter().level(), model.outputMeter().held(), "out"}};
  DrawLevelMeters(cr, model.metersRect(), meters, kMeterFloorDb);
}

// The history's times: a point every 1/kHistoryRate s, the newest now.
const std::array<double, UiModel::kHistoryPoints>& HistorySeconds() {
  // Computed once and shared by later draws. With 121 points the first time is -120 / 30 = -4 s
  // and the last is 0, matching the start and end that DrawUi gives the view.
  static const auto seconds = [] {
    std::array<double, UiModel::kHistoryPoints> times{};
    for (std::size_t i = 0; i < times.size(); ++i)
      times[i] = -double(times.size() - 1 - i) / UiModel::kHistoryRate;
    return times;
  }();
  return seconds;
}

}  // namespace

// Takes a single area: a combination of bits matches no case and no control, and gives an empty
// rectangle.
Rect AreaRect(const UiModel& model, std::uint32_t area) {
  switch (area) {
    case kCurveArea: return model.curveRect();
    case kHistoryArea: return model.historyRect();
    case kBarArea: return model.barRect();
    case kMetersArea: return model.metersRect();
    case kTitleArea: return model.titleRect();
    default: break;
  }
  for (std::size_t i = 0; i < model.controls().size(); ++i)
    if (area == ControlArea(i)) return model.controls()[i].rect;
  return {};
}

void DrawUi(cairo_t* cr, const UiModel& model, const frontend::StaticCurve* curve, std::uint32_t areas) {
  // The bare background between the areas is painted only on a full redraw; a partial one leaves
  // it as it is.
  if (areas == kAllAreas) Fill(cr, {0, 0, double(model.width()), double(model.height())}, colours::kBackground);
  if (areas & kTitleArea) DrawTitle(cr, model);
  if (areas & kCurveArea) {
    const ParameterBlock settings = model.Settings();
    CurveView view;
    view.curve = curve;
    view.thresholdDb = frontend::UserFromRaw(kTreshold, settings.treshold);
    view.kneeWidthDb = frontend::KneeWidthDb(settings.knee);
    // Tick marks the curve when this level changes by a half-dB step, so the point is redrawn
    // along with the meter.
    view.operatingInputDb = model.inputMeter().level();  // as the meter shows it
    if (!model.curveMeasurable()) view.missing = "no curve: no thread could start to measure it";
    view.active = settings.bypass == kBypassOff;
    DrawCurve(cr, model.curveRect(), view);
  }
  if (areas & kHistoryArea) {
    // The scale follows the largest reduction shown, in 6 dB steps from 12 to 40 dB.
    const float largest = *std::max_element(model.history().begin(), model.history().end());
    HistoryView view;
    view.seconds = HistorySeconds();
    view.reductionDb = model.history();
    view.inputDb = model.inputHistory();
    view.startSeconds = -UiModel::kHistorySeconds;
    view.endSeconds = 0;
    view.beforeNow = true;
    // The added 1 dB keeps the largest value clear of the top edge: 11.5 gives 12.5 / 6, rounded
    // up to 3, so a ceiling of 18, and no reduction at all gives 12. Near the top the upper limit
    // cuts in, as 38 would otherwise give 42.
    view.ceilingDb = std::clamp(std::ceil((double(largest) + 1) / 6) * 6, 12.0, double(kReductionCeiling));
    view.inputFloorDb = kMeterFloorDb;
    DrawReductionHistory(cr, model.historyRect(), view);
  }
  if (areas & kBarArea) DrawReductionBar(cr, model.barRect(), model.reductionDb(), kReductionCeiling, true);
  if (areas & kMetersArea) DrawMeters(cr, model);
  for (std::size_t i = 0; i < model.controls().size(); ++i) {
    // Each control has its own bit, so turning one knob does not repaint its neighbours.
    if (!(areas & ControlArea(i))) continue;
    const Control& control = model.controls()[i];
    if (control.kind == ControlKind::kSlider) DrawSlider(cr, control, model.RawOf(control.parameter));
    else DrawToggle(cr, control);
  }
}

}  // namespace klarvex::lv2
