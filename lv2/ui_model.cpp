/*
 * Turns port values, mouse events and clock ticks into the state a window draws and the writes a
 * host receives. The constructor builds the controls from the parameter table and lays them out;
 * after that PortEvent stores what the host sends, while Press and Motion change a control through
 * Set, which returns the port write. Tick advances the meters and shifts the history. What changes
 * on these paths is noted as bits in dirty_ until TakeDirty collects them. Layout, RawOf and
 * Settings depend on the order of controls_: sliders, then switches, then listen and enable as the
 * last two.
 */
#include "lv2/ui_model.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "frontend/parameter_fields.h"
#include "frontend/parameter_table.h"
#include "frontend/parameter_units.h"
#include "lv2/level_meters.h"

namespace klarvex::lv2 {

namespace {

// Fifty notches of the wheel cross the whole travel.
constexpr double kWheelStep = 0.02;  // of the slider's travel
constexpr double kFineDrag = 0.1;    // with shift held

using frontend::EntryIndex;

double PortMinimum(EntryIndex index) { return PortValue(index, frontend::RawSteps(index).minimum); }
double PortMaximum(EntryIndex index) { return PortValue(index, frontend::RawSteps(index).maximum); }
float PortDefault(EntryIndex index) { return static_cast<float>(PortValue(index, frontend::RawSteps(index).defaultValue)); }

// The minimum must be above zero because SliderPosition divides by it and takes a logarithm; an
// entry whose range starts at zero or below is treated as linear even if its control asks for a
// logarithmic one.
bool Logarithmic(EntryIndex index) { return frontend::ParameterOf(index).logControl && PortMinimum(index) > 0; }

// DrawSlider insets its track by 8 at each side, so the knob keeps pace with the pointer. The
// lower bound of 1 keeps Motion from dividing by zero.
double TrackWidth(const Control& control) { return std::max(1.0, control.rect.width - 16); }

// The number a text starts with and what follows it; no number: nullopt.
struct Reading {
  double number;
  std::string rest;
};
// "-12.0 dB" gives -12 and "dB". The blanks between number and unit are dropped, so that two texts
// that differ in spacing there still compare equal.
std::optional<Reading> Read(const std::string& text) {
  const char* start = text.c_str();
  char* end = nullptr;
  const double number = std::strtod(start, &end);
  if (end == start) return std::nullopt;
  std::string rest = end;
  rest.erase(0, rest.find_first_not_of(' '));
  return Reading{number, rest};
}

}  // namespace

// The inverse of PortValueAt, apart from the rounding to a step there. On a logarithmic range from
// 1 to 100 the value 10 sits at log 10 / log 100 = 0.5.
double SliderPosition(EntryIndex index, double portValue) {
  const double low = PortMinimum(index), high = PortMaximum(index);
  // A NaN would pass through the clamp below unchanged, so it is placed at the start of the travel
  // here.
  if (!(portValue == portValue)) return 0;
  const double position = Logarithmic(index) ? std::log(std::max(portValue, low) / low) / std::log(high / low)
                                             : (portValue - low) / (high - low);
  return std::clamp(position, 0.0, 1.0);
}

// The position is mapped onto the range, then passed through the raw setting and back, which puts
// the result on a step the parameter has. Positions outside 0 to 1 give the ends, so callers may
// pass a drag or a wheel step that overshoots.
float PortValueAt(EntryIndex index, double position) {
  const double low = PortMinimum(index), high = PortMaximum(index);
  const double p = std::clamp(position, 0.0, 1.0);
  const double user = Logarithmic(index) ? low * std::pow(high / low, p) : low + p * (high - low);
  return static_cast<float>(PortValue(index, frontend::RawFromUser(index, user)));
}

// The value's text is the label of a scale point that equals it exactly, or else the formatted
// number. The machine's text is kept only if it differs from that.
ValueTexts TextsFor(EntryIndex index, int raw, const char* machineText) {
  ValueTexts texts;
  const double user = frontend::UserFromRaw(index, raw);
  for (const frontend::ScalePoint& point : frontend::ParameterOf(index).scalePoints)
    if (point.value == user) texts.value = point.label;
  if (texts.value.empty()) texts.value = frontend::FormatUser(index, user);
  if (!machineText || !*machineText) return texts;
  const std::string machine = machineText;
  const std::optional<Reading> ours = Read(texts.value), theirs = Read(machine);
  // The numbers may differ by 0.005, or by 0.5 % of the value where its magnitude is above 1, so
  // that rounding in either text does not count as a difference: at 200 the tolerance is 1. The
  // units must match exactly. If either text has no number, the whole texts are compared.
  const bool same = ours && theirs ? std::abs(ours->number - theirs->number) <= 0.005 * std::max(1.0, std::abs(user)) &&
                                         ours->rest == theirs->rest
                                   : texts.value == machine;
  if (!same) texts.machine = machine;
  return texts;
}

void MeterBallistics::Feed(float db) {
  // Written as a negated comparison because every comparison with NaN is false.
  if (!(db >= floor_)) db = floor_;  // NaN too
  current_ = db;
  // The first value after an Advance replaces the old peak, later ones can only raise it, so a
  // short peak between two ticks is not lost.
  peak_ = fed_ ? std::max(peak_, db) : db;
  fed_ = true;
}

bool MeterBallistics::Advance(double seconds) {
  // last_ is negative until the first call, which therefore has no time to fall; a clock that
  // steps back counts as no time either.
  const double elapsed = last_ < 0 ? 0 : std::max(0.0, seconds - last_);
  last_ = seconds;
  // Taken before anything moves, for the comparison at the end that decides whether a redraw is
  // worth it.
  const int shownLevel = HalfDbSteps(level_), shownHeld = HalfDbSteps(held_);
  const float fall = static_cast<float>(kFallDbPerSecond * elapsed);
  // With nothing fed since the last call, the port still stands at its last value, so that value
  // holds the bar up; the earlier peak must not count twice.
  if (!fed_) peak_ = current_;
  fed_ = false;
  // After 0.1 s the fall is 2 dB: a bar at 0 with a peak of -30 goes to -2, while a peak of -1
  // would hold it at -1.
  level_ = std::max({peak_, level_ - fall, floor_});
  // An equal peak restarts the hold time too, so a steady level keeps its number.
  if (peak_ >= held_) {
    held_ = peak_;
    heldAt_ = seconds;
  } else if (seconds - heldAt_ > kHoldSeconds) {
    held_ = std::max(held_ - fall, level_);
  }
  return HalfDbSteps(level_) != shownLevel || HalfDbSteps(held_) != shownHeld;
}

// The table is walked once for sliders and once for switches, which puts all sliders first
// whatever the table's order. An entry without a control port gets no control, and RawOf then
// gives its default.
UiModel::UiModel(const PortLayout& layout) : layout_(layout) {
  // Level histories start at the floor, since a zero would stand for a level of 0 dB.
  inputHistory_.fill(kLevelFloor);
  for (const frontend::Widget widget : {frontend::Widget::kSlider, frontend::Widget::kSwitch})
    for (const frontend::Parameter& entry : frontend::Parameters()) {
      const bool wanted = entry.widget == widget || (widget == frontend::Widget::kSwitch && entry.widget == frontend::Widget::kChoice);
      const std::optional<std::uint32_t> port = ControlPort(layout, entry.index);
      if (!wanted || !port) continue;
      const ControlKind kind = widget == frontend::Widget::kSlider ? ControlKind::kSlider : ControlKind::kSwitch;
      controls_.push_back({kind, entry.index, *port, {}, PortDefault(entry.index)});
      ++(kind == ControlKind::kSlider ? sliders_ : switches_);
    }
  // Both toggles carry kBypass, as they make up that one setting together. RawOf finds them by
  // their place at the end, listen before enable, so nothing may be added after them.
  controls_.push_back({ControlKind::kListen, kBypass, layout.listen(), {}, kListenToggle.defaultOn ? 1.0f : 0.0f});
  controls_.push_back({ControlKind::kEnable, kBypass, layout.enable(), {}, kEnableToggle.defaultOn ? 1.0f : 0.0f});
  Layout(kDefaultWidth, kDefaultHeight);
}

void UiModel::Layout(int width, int height) {
  width_ = std::max(width, kMinimumWidth);
  height_ = std::max(height, kMinimumHeight);
  const double margin = 10, gap = 10, w = width_, h = height_;
  titleRect_ = {0, 0, w, 28};
  // Rows of four sliders at the bottom.
  const std::size_t rows = (sliders_ + 3) / 4;
  const double sliderHeight = 46, sliderWidth = (w - 2 * margin - 3 * gap) / 4;
  // Each row takes its height and a gap, and the last row's gap is given back: at height 480 two
  // rows start at 480 - 10 - 112 + 10 = 368 and end at 470, one margin above the edge.
  const double slidersTop = h - margin - double(rows) * (sliderHeight + gap) + gap;
  for (std::size_t i = 0; i < sliders_; ++i)
    controls_[i].rect = {margin + double(i % 4) * (sliderWidth + gap),
                         slidersTop + double(i / 4) * (sliderHeight + gap), sliderWidth, sliderHeight};
  // Above them the curve, square, at the left; the meters at the right; the
  // history, the bar and the toggles between.
  const double top = titleRect_.bottom() + 4, upper = slidersTop - gap - top;
  // The square takes the full height between title and sliders unless that would exceed 45 % of
  // the width, which leaves room for the middle column.
  const double side = std::min(upper, w * 0.45);
  curveRect_ = {margin, top, side, side};
  metersRect_ = {w - margin - 84, top, 84, upper};
  const double middleLeft = curveRect_.right() + gap, middleWidth = metersRect_.x - gap - middleLeft;
  historyRect_ = {middleLeft, top, middleWidth, std::max(60.0, upper * 0.52)};
  barRect_ = {middleLeft, historyRect_.bottom() + 6, middleWidth, 20};
  // The switches and the toggles in a row under the bar.
  const std::size_t buttons = controls_.size() - sliders_;
  // The two toggles are there in every layout, so the divisor is at least 2.
  const double buttonWidth = (middleWidth - double(buttons - 1) * gap) / double(buttons), buttonTop = barRect_.bottom() + 14;
  for (std::size_t b = 0; b < buttons; ++b)
    controls_[sliders_ + b].rect = {middleLeft + double(b) * (buttonWidth + gap), buttonTop, buttonWidth, 30};
  dirty_ = kAllAreas;
}

// The pointer leads into controls_, and IndexOf relies on that to turn it into an index.
const Control* UiModel::ControlAt(double x, double y) const {
  for (const Control& control : controls_)
    if (control.rect.Contains(x, y)) return &control;
  return nullptr;
}

int UiModel::RawOf(EntryIndex index) const {
  // Bypass has no control of its own; its setting is derived from the two toggles.
  if (index == kBypass) {
    const float listen = controls_[controls_.size() - 2].value, enable = controls_.back().value;
    return BypassFromToggles(ToggleIsOn(kEnableToggle, enable), ToggleIsOn(kListenToggle, listen));
  }
  for (const Control& control : controls_)
    if (control.kind != ControlKind::kListen && control.kind != ControlKind::kEnable && control.parameter == index)
      return frontend::RawFromUser(index, control.value);
  return frontend::RawSteps(index).defaultValue;
}

// Each parameter's field is overwritten with what RawOf gives, so one without a control keeps its
// table default.
ParameterBlock UiModel::Settings() const {
  ParameterBlock settings = DefaultParameterBlock();
  for (int i = 0; i < kParameterCount; ++i) {
    const auto index = static_cast<ParameterIndex>(i);
    frontend::SetField(settings, index, RawOf(index));
  }
  return settings;
}

void UiModel::PortEvent(std::uint32_t port, float value) {
  for (Control& control : controls_) {
    if (control.port != port) continue;
    // NaN differs from itself, so without the second test a host repeating a NaN would cause a
    // redraw each time.
    if (control.value != value && !(value != value && control.value != control.value)) {
      control.value = value;
      dirty_ |= AreasOf(IndexOf(control));
    }
    return;
  }
  if (port == layout_.reduction()) {
    // Redrawn only when the half-dB step changes, but the value is stored regardless, since the
    // history needs the exact maximum.
    if (HalfDbSteps(value) != HalfDbSteps(reduction_)) dirty_ |= kBarArea;
    reduction_ = value;
    reductionSinceLastPoint_ = std::max(reductionSinceLastPoint_, value);
  } else if (port == layout_.inputLevel()) {
    input_ = value;
    // No area is marked here: the meters move on the clock, and Tick marks them.
    inputMeter_.Feed(value);
    inputSinceLastPoint_ = std::max(inputSinceLastPoint_, value);
  } else if (port == layout_.outputLevel()) {
    output_ = value;
    outputMeter_.Feed(value);
  }
}

// A control's value shows in the control and the curve; the toggles' also in
// the status line.
std::uint32_t UiModel::AreasOf(std::size_t index) const {
  const bool toggle = controls_[index].kind == ControlKind::kListen || controls_[index].kind == ControlKind::kEnable;
  return ControlArea(index) | kCurveArea | (toggle ? kTitleArea : 0u);
}

std::optional<PortWrite> UiModel::Set(std::size_t index, float value) {
  Control& control = controls_[index];
  // An unchanged value gives no write. The control takes a new value at once, so when the host
  // sends the same value back, PortEvent finds nothing to redraw.
  if (control.value == value) return std::nullopt;
  control.value = value;
  dirty_ |= AreasOf(index);
  return PortWrite{control.port, value};
}

std::optional<PortWrite> UiModel::Press(double x, double y, unsigned button, bool shift, std::uint32_t timeMs) {
  const Control* hit = ControlAt(x, y);
  if (!hit) {
    lastPressControl_.reset();
    return std::nullopt;
  }
  const std::size_t index = IndexOf(*hit);
  const Control& control = *hit;
  if (button == 4 || button == 5) {  // the wheel: up is more
    if (control.kind != ControlKind::kSlider) return std::nullopt;
    const int direction = button == 4 ? 1 : -1;
    const EntryIndex parameter = control.parameter;
    const int raw = frontend::RawFromUser(parameter, control.value);
    float value = shift ? control.value
                        : PortValueAt(parameter, SliderPosition(parameter, control.value) + direction * kWheelStep);
    // Where 2 % of the travel rounds back to the same setting, the wheel would stick, so it moves
    // one raw step instead. With shift the value is left as it was, which leads here each time.
    // The clamp stops it at the ends.
    if (frontend::RawFromUser(parameter, value) == raw) {  // at least one step
      const frontend::ControlSteps steps = frontend::RawSteps(parameter);
      value = static_cast<float>(PortValue(parameter, std::clamp(raw + direction, steps.minimum, steps.maximum)));
    }
    return Set(index, value);
  }
  if (button != 1) return std::nullopt;
  // The unsigned difference stays right when the millisecond counter wraps: from 100 before the
  // wrap to 100 after it gives 200.
  const bool doubleClick = lastPressControl_ == index && timeMs - lastPressMs_ <= kDoubleClickMs;
  // A double click clears the memory, so a third quick press starts a new pair instead of counting
  // as another double click.
  lastPressControl_ = doubleClick ? std::nullopt : std::optional<std::size_t>(index);
  lastPressMs_ = timeMs;
  switch (control.kind) {
    case ControlKind::kSlider:
      if (doubleClick) {
        drag_.reset();
        return Set(index, PortDefault(control.parameter));
      }
      // A press alone moves nothing, wherever on the slider it lands; only the distance from here
      // on counts.
      drag_ = Drag{index, SliderPosition(control.parameter, control.value), x, shift, x};
      return std::nullopt;
    case ControlKind::kSwitch: {  // the next setting, after the last the first
      const frontend::ControlSteps steps = frontend::RawSteps(control.parameter);
      const int raw = frontend::RawFromUser(control.parameter, control.value);
      return Set(index, static_cast<float>(PortValue(control.parameter, raw >= steps.maximum ? steps.minimum : raw + 1)));
    }
    case ControlKind::kListen:
      return Set(index, ToggleIsOn(kListenToggle, control.value) ? 0.0f : 1.0f);
    case ControlKind::kEnable:
      return Set(index, ToggleIsOn(kEnableToggle, control.value) ? 0.0f : 1.0f);
  }
  return std::nullopt;
}

std::optional<PortWrite> UiModel::Motion(double x, double, bool shift) {
  if (!drag_) return std::nullopt;
  const Control& control = controls_[drag_->control];
  // Pressing or releasing shift in mid-drag starts a new drag from the current value and the last
  // pointer place. Otherwise the whole distance so far would be rescaled and the value would jump.
  if (shift != drag_->fine)
    *drag_ = Drag{drag_->control, SliderPosition(control.parameter, control.value), drag_->lastX, shift, drag_->lastX};
  drag_->lastX = x;
  const double scale = drag_->fine ? kFineDrag : 1.0;
  // Measured from the start of the drag rather than from the last event, so rounding to steps does
  // not add up. On a track of 166.5 a move of 16.65 is a tenth of the travel, or a hundredth with
  // shift.
  const double position = drag_->startPosition + (x - drag_->startX) / TrackWidth(control) * scale;
  return Set(drag_->control, PortValueAt(control.parameter, position));
}

void UiModel::Release() { drag_.reset(); }

void UiModel::Tick(double seconds) {
  // The operating point on the curve moves with the input meter's bar.
  const int operatingPoint = HalfDbSteps(inputMeter_.level());
  // The single | makes both meters advance; || would skip the output meter whenever the input
  // meter had moved.
  if (inputMeter_.Advance(seconds) | outputMeter_.Advance(seconds)) dirty_ |= kMetersArea;
  if (HalfDbSteps(inputMeter_.level()) != operatingPoint) dirty_ |= kCurveArea;
  if (nextPointAt_ < 0) nextPointAt_ = seconds;
  bool moved = false;
  // Adds one point for each period that has passed, so a late tick catches up: the first point
  // takes the collected maximum, the others the present value.
  for (std::size_t added = 0; seconds >= nextPointAt_; ++added) {
    // After this many points the whole history has been replaced, and more would change nothing.
    if (added == kHistoryPoints) {  // a long pause: start the clock again
      nextPointAt_ = seconds + 1 / kHistoryRate;
      break;
    }
    // Checked before the shift, so that the last visible point leaving the window is still
    // redrawn, while an empty history costs no drawing.
    moved = moved || history_.front() != 0 || reductionSinceLastPoint_ != 0 ||
            std::any_of(history_.begin(), history_.end(), [](float v) { return v != 0; }) ||
            inputSinceLastPoint_ > kLevelFloor ||
            std::any_of(inputHistory_.begin(), inputHistory_.end(), [](float v) { return v > kLevelFloor; });
    std::rotate(history_.begin(), history_.begin() + 1, history_.end());
    history_.back() = reductionSinceLastPoint_;
    // Starts from the present value, not from zero: a reduction that stays the same may not be
    // sent again, yet must go on showing.
    reductionSinceLastPoint_ = reduction_;
    std::rotate(inputHistory_.begin(), inputHistory_.begin() + 1, inputHistory_.end());
    inputHistory_.back() = inputSinceLastPoint_;
    inputSinceLastPoint_ = input_;
    nextPointAt_ += 1 / kHistoryRate;
  }
  if (moved) dirty_ |= kHistoryArea;
}

}  // namespace klarvex::lv2
