// The window's model: what the mouse does to the controls (drag, shift for
// fine steps, the wheel, double-click for the default, the toggles) as port
// writes, what the host's port values do to it, the texts beside the values,
// the reduction history's clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include <cairo.h>

#include <string>
#include <vector>

#include "frontend/parameter_table.h"
#include "frontend/parameter_units.h"
#include "lv2/ui_model.h"
#include "lv2/ui_view.h"

namespace klarvex::lv2 {
namespace {

const Control& ControlFor(const UiModel& model, ControlKind kind, ParameterIndex parameter = kBypass) {
  for (const Control& control : model.controls())
    if (control.kind == kind && (kind == ControlKind::kListen || kind == ControlKind::kEnable || control.parameter == parameter))
      return control;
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
  auto click = [&](ControlKind kind, std::uint32_t time, ParameterIndex parameter = kBypass) {
    const Control& control = ControlFor(model, kind, parameter);
    return model.Press(CentreX(control), CentreY(control), 1, false, time);
  };
  EXPECT_EQ(model.RawOf(kBypass), kBypassOff);
  EXPECT_EQ(click(ControlKind::kListen, 0), (PortWrite{kStereoLayout.listen(), 1.0f}));
  EXPECT_EQ(model.RawOf(kBypass), kBypassEnvelope);
  EXPECT_EQ(click(ControlKind::kEnable, 1000), (PortWrite{kStereoLayout.enable(), 0.0f}));
  EXPECT_EQ(model.Settings().bypass, kBypassThrough);
  EXPECT_EQ(click(ControlKind::kEnable, 2000), (PortWrite{kStereoLayout.enable(), 1.0f}));
  EXPECT_EQ(click(ControlKind::kSwitch, 3000, kFollower), (PortWrite{kStereoLayout.control(kFollower), 0.0f}));  // Hilbert to Peak
  EXPECT_EQ(model.Settings().follower, 0);
  EXPECT_EQ(click(ControlKind::kSwitch, 4000, kFollower), (PortWrite{kStereoLayout.control(kFollower), 1.0f}));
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
  model.Tick(5.0);
  model.TakeDirty();
  model.PortEvent(kMonoLayout.inputLevel(), -20.0f);
  EXPECT_EQ(model.TakeDirty(), 0u) << "nothing until the clock";
  model.Tick(5.001);
  EXPECT_EQ(model.TakeDirty(), kMetersArea | kCurveArea) << "the meter and the operating point";
  model.PortEvent(kMonoLayout.inputLevel(), -20.1f);  // within the half-dB step
  model.PortEvent(kMonoLayout.outputLevel(), kLevelFloor);
  model.Tick(5.002);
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

// A drum hit, then the level of the room: the bar falls back at 20 dB/s
// from the hit instead of dropping at once, the held peak (the number) stays
// 1.5 s and then falls back too, never below the bar; a new, larger hit is
// held at once.
TEST(UiModel, MetersFallBackAndHoldTheirPeak) {
  MeterBallistics meter(kLevelFloor);
  const struct {
    double at;
    float port;  // a value sent just before the clock's tick; NaN: none
    float level, held;
  } steps[] = {
      {0.0, -6, -6, -6},      // the hit
      {0.1, -60, -8, -6},     // the room: the bar falls 2 dB in 0.1 s
      {1.0, NAN, -26, -6},    // no new value: the port still says -60
      {1.5, NAN, -36, -6},    // the peak held 1.5 s
      {2.0, NAN, -46, -16},   // then it falls back as well
      {2.5, NAN, -56, -26},
      {3.0, NAN, -60, -36},   // the bar at the room's level
      {3.1, -3, -3, -3},      // a louder hit: both at once
  };
  for (const auto& step : steps) {
    if (!std::isnan(step.port)) meter.Feed(step.port);
    meter.Advance(step.at);
    EXPECT_NEAR(meter.level(), step.level, 0.01) << step.at << " s";
    EXPECT_NEAR(meter.held(), step.held, 0.01) << step.at << " s";
  }
  meter.Feed(NAN);  // a broken value reads as silence
  meter.Advance(10);
  EXPECT_EQ(meter.level(), kLevelFloor);
}

TEST(UiModel, HistoryKeepsTheInputLevelBesideTheReduction) {
  UiModel model(kMonoLayout);
  model.Tick(10.0);
  model.PortEvent(kMonoLayout.inputLevel(), -12.0f);
  model.PortEvent(kMonoLayout.inputLevel(), -30.0f);
  model.PortEvent(kMonoLayout.reduction(), 4.0f);
  model.Tick(10.0 + 1.0 / 30 + 0.001);
  EXPECT_EQ(model.inputHistory().back(), -12.0f) << "the largest of the point";
  EXPECT_EQ(model.history().back(), 4.0f);
  model.Tick(10.0 + 2.0 / 30 + 0.001);
  EXPECT_EQ(model.inputHistory().back(), -30.0f) << "the level holds until the next";
  EXPECT_EQ(model.inputHistory().front(), kLevelFloor) << "silence before";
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

// The texts of the whole window, drawn.
std::vector<TextBox> DrawnTexts(const UiModel& model, const frontend::StaticCurve& curve) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, model.width(), model.height());
  cairo_t* cr = cairo_create(surface);
  std::vector<TextBox> texts;
  RecordTexts(cr, &texts);
  DrawUi(cr, model, &curve, kAllAreas);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return texts;
}

// The whole window drawn at its smallest, its own and a large size, with
// the controls at their defaults and at the ends of their ranges (the longest
// numbers) and the meters over full scale: no two texts overlap, and each
// lies inside the window.
TEST(UiModel, TextsNeverOverlapAtAnySize) {
  frontend::StaticCurve curve;
  for (double db = -72; db <= 0; db += 2) curve.points.push_back({db, db > -24 ? -24 + (db + 24) / 4 : db});
  for (const auto& [width, height] : {std::pair{UiModel::kMinimumWidth, UiModel::kMinimumHeight},
                                      std::pair{UiModel::kDefaultWidth, UiModel::kDefaultHeight}, std::pair{1600, 1000}}) {
    for (const bool highest : {false, true}) {
      UiModel model(kStereoLayout);
      model.Layout(width, height);
      for (const Control& control : model.controls()) {
        if (control.kind != ControlKind::kSlider) continue;
        const frontend::ControlSteps steps = frontend::RawSteps(control.parameter);
        model.PortEvent(control.port, float(PortValue(control.parameter, highest ? steps.maximum : steps.minimum + 1)));
      }
      model.PortEvent(kStereoLayout.inputLevel(), highest ? 12.5f : -88.8f);
      model.PortEvent(kStereoLayout.outputLevel(), highest ? 18.25f : -88.8f);
      model.PortEvent(kStereoLayout.reduction(), highest ? 39.5f : 0.0f);
      model.Tick(1.0);
      const std::vector<TextBox> texts = DrawnTexts(model, curve);
      ASSERT_GT(texts.size(), 20u);
      const std::string where = std::to_string(width) + "x" + std::to_string(height) + (highest ? ", highest" : ", lowest");
      for (std::size_t i = 0; i < texts.size(); ++i) {
        const Rect& a = texts[i].box;
        EXPECT_TRUE(a.x >= 0 && a.y >= 0 && a.right() <= width && a.bottom() <= height)
            << where << ": '" << texts[i].text << "' leaves the window";
        for (std::size_t j = i + 1; j < texts.size(); ++j) {
          const Rect& b = texts[j].box;
          EXPECT_FALSE(a.x < b.right() - 0.5 && b.x < a.right() - 0.5 && a.y < b.bottom() - 0.5 && b.y < a.bottom() - 0.5)
              << where << ": '" << texts[i].text << "' and '" << texts[j].text << "' overlap";
        }
      }
    }
  }
}

// The knee's slider and the label of the curve's band give the same width,
// the one the band spans.
TEST(UiModel, TheKneeSliderAndTheCurvesBandGiveTheSameWidth) {
  frontend::StaticCurve curve;
  for (double db = -72; db <= 0; db += 2) curve.points.push_back({db, db});
  for (const int raw : {0, 60, 137, 200}) {
    UiModel model(kStereoLayout);
    model.PortEvent(kStereoLayout.control(kKnee), float(PortValue(kKnee, raw)));
    ASSERT_EQ(model.RawOf(kKnee), raw);
    const std::vector<TextBox> texts = DrawnTexts(model, curve);
    const std::string width = frontend::FormatUser(kKnee, frontend::KneeWidthDb(raw));
    auto shown = [&](const std::string& text) {
      return std::any_of(texts.begin(), texts.end(), [&](const TextBox& box) { return box.text == text; });
    };
    EXPECT_TRUE(shown(width)) << "the slider shows " << width;
    EXPECT_TRUE(shown("knee " + width + " wide")) << "the band's label";
  }
}

}  // namespace
}  // namespace klarvex::lv2
