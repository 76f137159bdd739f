// The window's model: what the mouse does to the controls (drag, shift for
// fine steps, the wheel, double-click for the default, the toggles) as port
// writes, what the host's port values do to it, the texts beside the values,
// the reduction history's clock.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "frontend/parameter_units.h"
#include "lv2/ui_model.h"

namespace klarvex::lv2 {
namespace {

const Control& ControlFor(const UiModel& model, ControlKind kind, ParameterIndex parameter = kBypass) {
  for (const Control& control : model.controls())
    if (control.kind == kind && (kind != ControlKind::kSlider || control.parameter == parameter)) return control;
  ADD_FAILURE() << "no such control";
  return model.controls()[0];
}

double TrackWidth(const Control& control) { return control.rect.width - 16; }
double CentreX(const Control& control) { return control.rect.x + control.rect.width / 2; }
double CentreY(const Control& control) { return control.rect.y + control.rect.height / 2; }

TEST(UiModel, DraggingMovesAlongTheTrackAndShiftMovesATenthAsFar) {
  UiModel model(kStereoLayout);
  const Control& threshold = ControlFor(model, ControlKind::kSlider, kTreshold);
  const std::uint32_t port = kStereoLayout.control(kTreshold);
  EXPECT_EQ(threshold.port, port);
  model.PortEvent(port, -32);  // the middle of -64 to 0
  const double x = CentreX(threshold), y = CentreY(threshold), quarter = TrackWidth(threshold) / 4;

  EXPECT_EQ(model.Press(x, y, 1, false, 1000), std::nullopt) << "a press alone changes nothing";
  std::optional<PortWrite> write = model.Motion(x + quarter, y, false);
  ASSERT_TRUE(write);
  EXPECT_EQ(write->port, port);
  EXPECT_EQ(write->value, -16.0f);
  EXPECT_EQ(model.Motion(x + quarter, y + 30, false), std::nullopt) << "no new value, no write";
  // Shift from here: a tenth as far, from where the value is now.
  write = model.Motion(x + 2 * quarter, y, true);
  ASSERT_TRUE(write);
  EXPECT_EQ(write->value, -14.5f);  // -16 + 64 / 40 = -14.4, on the nearest 0.5 dB step
  write = model.Motion(x + 100 * quarter, y, false);  // far past the end; shift let go re-anchors too
  ASSERT_TRUE(write);
  EXPECT_EQ(write->value, 0.0f);
  model.Release();
  EXPECT_EQ(model.Motion(x, y, false), std::nullopt) << "released";
}

TEST(UiModel, WheelStepsAndShiftWheelTakesOneStep) {
  UiModel model(kMonoLayout);
  const struct {
    ParameterIndex parameter;
    float from;
    unsigned button;
    bool shift;
    float expected;
  } cases[] = {
      {kRatio, 4.0f, 4, false, 4.5f},    // 2% of 1 to 25: 0.48, on a 0.1 step
      {kRatio, 4.0f, 5, true, 3.9f},     // one step down
      {kRatio, 25.0f, 4, false, 25.0f},  // at the top: no change, no write
      {kTreshold, -20.0f, 4, true, -19.5f},
      {kGain, 3.0f, 4, false, 6.0f},     // 2% of 127 dB, in whole dB
      {kAttack, 10.0f, 4, false, 12.0f},  // logarithmic: 2% of 1 to 5000 ms is a factor of 1.186
      {kAttack, 1.0f, 4, true, 2.0f},     // one millisecond
      {kAtckSmth, 0.0f, 5, false, 0.0f},  // at the bottom
  };
  for (const auto& c : cases) {
    const std::uint32_t port = kMonoLayout.control(c.parameter);
    model.PortEvent(port, c.from);
    const Control& control = ControlFor(model, ControlKind::kSlider, c.parameter);
    const std::optional<PortWrite> write = model.Press(CentreX(control), CentreY(control), c.button, c.shift, 0);
    const std::string what = std::string(frontend::ParameterOf(c.parameter).label) + " from " + std::to_string(c.from);
    if (c.expected == c.from) {
      EXPECT_EQ(write, std::nullopt) << what;
      continue;
    }
    ASSERT_TRUE(write) << what;
    EXPECT_EQ(write->port, port) << what;
    EXPECT_FLOAT_EQ(write->value, c.expected) << what;
  }
}

TEST(UiModel, DoubleClickSetsTheDefault) {
  UiModel model(kStereoLayout);
  const Control& release = ControlFor(model, ControlKind::kSlider, kDecay);
  const std::uint32_t port = kStereoLayout.control(kDecay);
  model.PortEvent(port, 150);
  const double x = CentreX(release), y = CentreY(release);
  EXPECT_EQ(model.Press(x, y, 1, false, 1000), std::nullopt);
  model.Release();
  EXPECT_EQ(model.Press(x, y, 1, false, 1000 + UiModel::kDoubleClickMs + 1), std::nullopt) << "too slow";
  model.Release();
  const std::optional<PortWrite> write = model.Press(x, y, 1, false, 1000 + UiModel::kDoubleClickMs + 200);
  ASSERT_TRUE(write);
  EXPECT_EQ(*write, (PortWrite{port, 2000.0f}));
  EXPECT_EQ(model.Motion(x + 50, y, false), std::nullopt) << "a double-click starts no drag";
  // The De-esser's default is Off, at the bottom of its scale.
  const Control& deess = ControlFor(model, ControlKind::kSlider, kDeEss);
  model.PortEvent(kStereoLayout.control(kDeEss), 4000);
  model.Press(CentreX(deess), CentreY(deess), 1, false, 5000);
  EXPECT_EQ(model.Press(CentreX(deess), CentreY(deess), 1, false, 5100), (PortWrite{kStereoLayout.control(kDeEss), 20.0f}));
}

TEST(UiModel, TogglesFlipTheirPortsAndGiveBypass) {
  UiModel model(kStereoLayout);
  auto click = [&](ControlKind kind, std::uint32_t time) {
    const Control& control = ControlFor(model, kind);
    return model.Press(CentreX(control), CentreY(control), 1, false, time);
  };
  EXPECT_EQ(model.RawOf(kBypass), kBypassOff);
  EXPECT_EQ(click(ControlKind::kListen, 0), (PortWrite{kStereoLayout.listen(), 1.0f}));
  EXPECT_EQ(model.RawOf(kBypass), kBypassEnvelope);
  EXPECT_EQ(click(ControlKind::kEnable, 1000), (PortWrite{kStereoLayout.enable(), 0.0f}));
  EXPECT_EQ(model.Settings().bypass, kBypassThrough);
  EXPECT_EQ(click(ControlKind::kEnable, 2000), (PortWrite{kStereoLayout.enable(), 1.0f}));
  EXPECT_EQ(click(ControlKind::kFollower, 3000), (PortWrite{kStereoLayout.control(kFollower), 0.0f}));  // Hilbert to Peak
  EXPECT_EQ(model.Settings().follower, 0);
  EXPECT_EQ(click(ControlKind::kFollower, 4000), (PortWrite{kStereoLayout.control(kFollower), 1.0f}));
  // The host's values rule: it switched the listen toggle off, and the
  // status line says so.
  model.TakeDirty();
  model.PortEvent(kStereoLayout.listen(), 0);
  EXPECT_EQ(model.RawOf(kBypass), kBypassOff);
  EXPECT_TRUE(model.TakeDirty() & kTitleArea);
  click(ControlKind::kEnable, 5000);
  EXPECT_TRUE(model.TakeDirty() & kTitleArea);
}

TEST(UiModel, HostValuesMarkOnlyWhatTheyChange) {
  UiModel model(kMonoLayout);
  model.TakeDirty();
  model.PortEvent(kMonoLayout.control(kKnee), static_cast<float>(PortValue(kKnee, 60)));  // the default: nothing new
  EXPECT_EQ(model.TakeDirty(), 0u);
  model.PortEvent(kMonoLayout.control(kKnee), 21.9f);  // a narrower knee
  const std::uint32_t knee = model.TakeDirty();
  EXPECT_TRUE(knee & kCurveArea);
  EXPECT_EQ(knee & (kMetersArea | kBarArea | kHistoryArea), 0u);
  model.PortEvent(kMonoLayout.inputLevel(), -20.0f);
  EXPECT_EQ(model.TakeDirty(), kMetersArea | kCurveArea) << "the level and the operating point";
  model.PortEvent(kMonoLayout.inputLevel(), -20.1f);  // within the half-dB step
  model.PortEvent(kMonoLayout.outputLevel(), kLevelFloor);
  EXPECT_EQ(model.TakeDirty(), 0u);
  model.PortEvent(kMonoLayout.reduction(), 3.0f);
  EXPECT_EQ(model.TakeDirty(), kBarArea);
  model.PortEvent(kMonoLayout.count(), 1.0f);  // no such port
  EXPECT_EQ(model.TakeDirty(), 0u);
}

TEST(UiModel, HistoryTakesTheLargestReductionOfEachThirtiethOfASecond) {
  UiModel model(kMonoLayout);
  model.Tick(10.0);
  model.TakeDirty();
  model.Tick(10.01);
  EXPECT_EQ(model.TakeDirty(), 0u) << "nothing to scroll";
  model.PortEvent(kMonoLayout.reduction(), 6.0f);
  model.PortEvent(kMonoLayout.reduction(), 2.0f);
  model.Tick(10.0 + 1.0 / 30 + 0.001);
  EXPECT_TRUE(model.TakeDirty() & kHistoryArea);
  EXPECT_EQ(model.history().back(), 6.0f);
  model.Tick(10.0 + 2.0 / 30 + 0.001);
  EXPECT_EQ(model.history().back(), 2.0f) << "the reading holds until the next";
  EXPECT_EQ(model.history()[model.history().size() - 2], 6.0f);
  model.Tick(1000.0);  // a long pause scrolls at most the whole history
  EXPECT_EQ(model.history().front(), 2.0f);
}

TEST(UiModel, ValueTextsAndTheMachinesWhereItSaysOtherwise) {
  const struct {
    ParameterIndex index;
    int raw;
    const char* machine;
    const char* value;
    const char* shown;
  } cases[] = {
      {kAttack, 400, "40.0 ms", "400 ms", "40.0 ms"},  // the machine's display is a tenth of the time constant
      {kDecay, 2000, "200.0 ms", "2000 ms", "200.0 ms"},
      {kTreshold, 88, "-20.0 dB", "-20.0 dB", ""},
      {kRatio, 15, "2.50:1", "2.5:1", ""},
      {kDeEss, 0, "Off", "Off", ""},
      {kDeEss, 64, "632.46 Hz", "632.46 Hz", ""},
      {kKnee, 60, "6.0 dB", "34.7 dB", "6.0 dB"},  // its width; the machine shows the setting
      {kAtckSmth, 10, "", "10", ""},
      {kGain, 3, nullptr, "3 dB", ""},
  };
  for (const auto& c : cases) {
    const ValueTexts texts = TextsFor(c.index, c.raw, c.machine);
    EXPECT_EQ(texts.value, c.value) << c.index << " " << c.raw;
    EXPECT_EQ(texts.machine, c.shown) << c.index << " " << c.raw;
  }
}

TEST(UiModel, LayoutKeepsEveryPartInsideAndApart) {
  for (const auto& [width, height] : {std::pair{UiModel::kDefaultWidth, UiModel::kDefaultHeight}, std::pair{1400, 900},
                                      std::pair{UiModel::kMinimumWidth, UiModel::kMinimumHeight}}) {
    UiModel model(kStereoLayout);
    model.Layout(width, height);
    std::vector<Rect> parts = {model.curveRect(), model.historyRect(), model.barRect(), model.metersRect()};
    for (const Control& control : model.controls()) parts.push_back(control.rect);
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const Rect& a = parts[i];
      EXPECT_TRUE(a.x >= 0 && a.y >= model.titleRect().bottom() && a.right() <= width && a.bottom() <= height)
          << width << "x" << height << " part " << i;
      for (std::size_t j = i + 1; j < parts.size(); ++j) {
        const Rect& b = parts[j];
        EXPECT_FALSE(a.x < b.right() && b.x < a.right() && a.y < b.bottom() && b.y < a.bottom())
            << width << "x" << height << " parts " << i << " and " << j << " overlap";
      }
    }
    EXPECT_EQ(model.curveRect().width, model.curveRect().height) << "a square curve";
  }
}

}  // namespace
}  // namespace klarvex::lv2
