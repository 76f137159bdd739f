// What the plug-in's window knows and does, apart from X11: the port values
// it was sent, the meters and their history, where each thing sits, and what
// the mouse does to the controls (drag, wheel, double-click for the default,
// shift for fine steps), as port writes. Plain data and functions, for the
// window and for tests.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "boundary/machine_info.h"
#include "boundary/parameter_block.h"
#include "frontend/parameter_table.h"
#include "picture/picture.h"
#include "lv2/level_meters.h"
#include "lv2/ports.h"

namespace klarvex::lv2 {

using namespace klarvex::picture;  // the window draws with the shared pictures

// A slider for a number; a switch that steps through an entry's named
// settings (the follower: Peak, Hilbert); the two toggles of "Bypass".
enum class ControlKind { kSlider, kSwitch, kListen, kEnable };

struct Control {
  ControlKind kind;
  frontend::EntryIndex parameter;  // the table's entry of a slider or a switch
  std::uint32_t port;
  Rect rect;
  float value;  // the port's value, as last sent or written
};

// One value for the host to put into a control port.
struct PortWrite {
  std::uint32_t port;
  float value;
  bool operator==(const PortWrite&) const = default;
};

// The parts of the window, for redrawing only what changed.
enum Area : std::uint32_t {
  kCurveArea = 1u << 0,
  kHistoryArea = 1u << 1,
  kBarArea = 1u << 2,
  kMetersArea = 1u << 3,
  kTitleArea = 1u << 4,
  kFirstControlArea = 1u << 5,  // then one bit per control
};
inline constexpr std::uint32_t ControlArea(std::size_t control) { return kFirstControlArea << control; }
inline constexpr std::uint32_t kAllAreas = ~0u;

// The slider's position, 0 to 1, for a port value, and the port value (on
// a step) at a position; logarithmic where the parameter's control is.
double SliderPosition(frontend::EntryIndex index, double portValue);
float PortValueAt(frontend::EntryIndex index, double position);

// A value as the window shows it: the number with its unit, or the scale
// point's name; and the machine's own text beside it where that says
// something else (another number, or another unit). machineText may be null
// or empty (the machine has no text for it).
struct ValueTexts {
  std::string value;
  std::string machine;  // empty when it says the same
};
ValueTexts TextsFor(frontend::EntryIndex index, int raw, const char* machineText);

// A level meter as people read it, from the level port's values: the bar
// jumps up to a new peak and falls back at kFallDbPerSecond (drums no longer
// flicker between empty and full); the peak is held kHoldSeconds, then falls
// back as well, never below the bar. The held peak is the number shown, so
// the number holds long enough to be read.
class MeterBallistics {
 public:
  static constexpr double kHoldSeconds = 1.5;
  static constexpr double kFallDbPerSecond = 20;

  explicit MeterBallistics(float floorDb) : floor_(floorDb), current_(floorDb), peak_(floorDb), level_(floorDb), held_(floorDb) {}
  // A value of the port: the level since its last value.
  void Feed(float db);
  // The clock, in seconds; true when what the meter shows moved by half a dB or more.
  bool Advance(double seconds);
  float level() const { return level_; }
  float held() const { return held_; }

 private:
  float floor_;
  float current_;  // the port's value now (a host sends values that change)
  float peak_;     // the largest since the last Advance
  bool fed_ = false;
  float level_, held_;
  double heldAt_ = 0, last_ = -1;
};

class UiModel {
 public:
  static constexpr int kDefaultWidth = 780;
  static constexpr int kDefaultHeight = 480;
  static constexpr int kMinimumWidth = 560;
  static constexpr int kMinimumHeight = 400;
  static constexpr double kHistorySeconds = 4;
  static constexpr double kHistoryRate = 30;  // points per second
  static constexpr std::size_t kHistoryPoints = static_cast<std::size_t>(kHistorySeconds * kHistoryRate) + 1;
  static constexpr std::uint32_t kDoubleClickMs = 400;

  // The controls, from the parameter table: a slider for each entry that
  // wants one and has a port, a switch for each that wants a switch or a
  // choice, then the two toggles.
  explicit UiModel(const PortLayout& layout);

  void Layout(int width, int height);
  int width() const { return width_; }
  int height() const { return height_; }

  // A value the host sent for a port.
  void PortEvent(std::uint32_t port, float value);

  // The mouse. Buttons as X numbers them: 1 left, 4 and 5 the wheel.
  std::optional<PortWrite> Press(double x, double y, unsigned button, bool shift, std::uint32_t timeMs);
  std::optional<PortWrite> Motion(double x, double y, bool shift);
  void Release();

  // The clock, in seconds: the history takes a point every 1/kHistoryRate s,
  // the largest reduction sent since the last point.
  void Tick(double seconds);

  // The settings the controls give, "Bypass" from the toggles.
  ParameterBlock Settings() const;
  int RawOf(frontend::EntryIndex index) const;

  std::uint32_t TakeDirty() {
    const std::uint32_t dirty = dirty_;
    dirty_ = 0;
    return dirty;
  }
  void MarkDirty(std::uint32_t areas) { dirty_ |= areas; }

  // Whether the curve can be measured now (a thread to measure it started).
  void SetCurveMeasurable(bool measurable) {
    if (measurable != curveMeasurable_) dirty_ |= kCurveArea;
    curveMeasurable_ = measurable;
  }
  bool curveMeasurable() const { return curveMeasurable_; }

  const std::vector<Control>& controls() const { return controls_; }
  const Control* ControlAt(double x, double y) const;
  const Rect& curveRect() const { return curveRect_; }
  const Rect& historyRect() const { return historyRect_; }
  const Rect& barRect() const { return barRect_; }
  const Rect& metersRect() const { return metersRect_; }
  const Rect& titleRect() const { return titleRect_; }
  float reductionDb() const { return reduction_; }
  float inputDb() const { return input_; }
  float outputDb() const { return output_; }
  const MeterBallistics& inputMeter() const { return inputMeter_; }
  const MeterBallistics& outputMeter() const { return outputMeter_; }
  // The history, oldest first: the largest reduction and input level of each point.
  const std::array<float, kHistoryPoints>& history() const { return history_; }
  const std::array<float, kHistoryPoints>& inputHistory() const { return inputHistory_; }

 private:
  std::optional<PortWrite> Set(std::size_t control, float value);
  std::uint32_t AreasOf(std::size_t control) const;
  std::size_t IndexOf(const Control& control) const { return static_cast<std::size_t>(&control - controls_.data()); }

  PortLayout layout_;
  int width_ = 0, height_ = 0;
  std::vector<Control> controls_;  // the sliders, the switches, listen, enable
  std::size_t sliders_ = 0, switches_ = 0;
  Rect curveRect_, historyRect_, barRect_, metersRect_, titleRect_;
  float reduction_ = 0, input_ = kLevelFloor, output_ = kLevelFloor;
  float reductionSinceLastPoint_ = 0;
  float inputSinceLastPoint_ = kLevelFloor;
  std::array<float, kHistoryPoints> history_{};
  std::array<float, kHistoryPoints> inputHistory_;
  MeterBallistics inputMeter_{kLevelFloor}, outputMeter_{kLevelFloor};
  double nextPointAt_ = -1;
  std::uint32_t dirty_ = kAllAreas;
  bool curveMeasurable_ = true;

  // A drag: the control, where it started (position and x), whether shift
  // was held (a change re-anchors it where the pointer last was).
  struct Drag {
    std::size_t control;
    double startPosition;
    double startX;
    bool fine;
    double lastX;
  };
  std::optional<Drag> drag_;
  std::optional<std::size_t> lastPressControl_;
  std::uint32_t lastPressMs_ = 0;
};

}  // namespace klarvex::lv2
