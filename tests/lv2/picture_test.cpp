// The plug-in's pictures drawn into image surfaces: the curve's threshold and
// knee marks, its line and the operating point land on the pixels the axes
// put them at; the inline display's shapes for the host's sizes; the bar's
// length. A synthetic curve (unity below -24 dBFS, 4:1 above) keeps the
// expected pixels easy to work out by hand.
#include <cairo.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/parameter_fields.h"
#include "frontend/parameter_units.h"
#include "lv2/inline_display.h"
#include "lv2/level_meters.h"
#include "picture/picture.h"
#include "lv2/ports.h"

namespace klarvex::lv2 {
namespace {

struct Rgb {
  int r, g, b;
};

class Image {
 public:
  Image(int width, int height) : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)) {
    cr_ = cairo_create(surface_);
  }
  ~Image() {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
  }
  cairo_t* cr() { return cr_; }
  Rgb At(int x, int y) {
    cairo_surface_flush(surface_);
    const unsigned char* row = cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
    std::uint32_t pixel;
    std::memcpy(&pixel, row + 4 * x, 4);
    return {int(pixel >> 16 & 255), int(pixel >> 8 & 255), int(pixel & 255)};
  }
  void Save(const std::string& name) {
    std::filesystem::create_directories(KLARVEX_LV2_WORK_DIR);
    cairo_surface_write_to_png(surface_, (std::string(KLARVEX_LV2_WORK_DIR) + "/" + name).c_str());
  }

 private:
  cairo_surface_t* surface_;
  cairo_t* cr_;
};

bool Near(Rgb pixel, Colour colour, int tolerance = 12) {
  return std::abs(pixel.r - int(colour.r * 255)) <= tolerance && std::abs(pixel.g - int(colour.g * 255)) <= tolerance &&
         std::abs(pixel.b - int(colour.b * 255)) <= tolerance;
}

std::string Describe(Rgb p) { return std::to_string(p.r) + "," + std::to_string(p.g) + "," + std::to_string(p.b); }

// The knee colour over white, as cairo blends it.
constexpr Colour kKneeOnWhite{0.98 * 0.45 + 0.55, 0.85 * 0.45 + 0.55, 0.45 * 0.45 + 0.55};

frontend::StaticCurve FourToOneAbove(double thresholdDb) {
  frontend::StaticCurve curve;
  for (double db = -72; db <= 0; db += 2)
    curve.points.push_back({db, db < thresholdDb ? db : thresholdDb + (db - thresholdDb) / 4});
  return curve;
}

// In a 300 x 300 frame with numbers the plot is x 30 to 294 (264 px for 72 dB)
// and y 6 to 282 (276 px for 72 dB, the curve never above 0 dBFS).
TEST(Picture, CurveMarksSitAtTheirLevels) {
  Image image(300, 300);
  const frontend::StaticCurve curve = FourToOneAbove(-24);
  CurveView view;
  view.curve = &curve;
  view.thresholdDb = -24;                                // x = 30 + 48 / 72 * 264 = 206
  view.kneeWidthDb = frontend::KneeWidthDb(60);  // 34.67 dB, 17.33 each side: x from 142.6 to 269.4
  view.operatingInputDb = -12;                           // x 250; output -21 dB: y = 282 - 51 / 72 * 276 = 86.5
  ASSERT_NEAR(view.kneeWidthDb, 34.67, 0.01);
  DrawCurve(image.cr(), {0, 0, 300, 300}, view);
  image.Save("picture-curve.png");

  const int row = 250;  // below the curve, clear of the grid lines (every 46 px from 282)
  for (const int x : {144, 180, 230, 268}) EXPECT_TRUE(Near(image.At(x, row), kKneeOnWhite)) << x << ": " << Describe(image.At(x, row));
  for (const int x : {40, 141, 272, 290}) EXPECT_TRUE(Near(image.At(x, row), colours::kBackground)) << x << ": " << Describe(image.At(x, row));
  // The threshold's dashed line, 1.5 px wide about x 206: red on most rows
  // there (under its label, which ends left of it), never beside it.
  auto reddish = [](Rgb p) { return p.r - p.g > 60 && p.r - p.b > 60; };
  int red = 0;
  for (int y = 30; y < 280; ++y) red += reddish(image.At(205, y)) || reddish(image.At(206, y));
  EXPECT_GT(red, 120);
  for (int y = 30; y < 280; ++y) {
    EXPECT_FALSE(reddish(image.At(203, y))) << y;
    EXPECT_FALSE(reddish(image.At(208, y))) << y;
  }
  // The curve: on the unity line at -48 dBFS (x 118, y 190), 4:1 above the
  // threshold (0 dBFS in, -18 out: x 294, y 282 - 54 / 72 * 276 = 75).
  EXPECT_TRUE(Near(image.At(118, 190), colours::kCurve, 30)) << Describe(image.At(118, 190));
  EXPECT_TRUE(Near(image.At(290, 76), colours::kCurve, 30)) << Describe(image.At(290, 76));
  EXPECT_TRUE(Near(image.At(290, 40), colours::kBackground)) << "nothing above the curve: " << Describe(image.At(290, 40));
  // The operating point.
  EXPECT_TRUE(Near(image.At(250, 86), colours::kReduction, 30)) << Describe(image.At(250, 86));
}

TEST(Picture, DisabledCurveIsGreyAndHasNoOperatingPoint) {
  Image image(300, 300);
  const frontend::StaticCurve curve = FourToOneAbove(-24);
  CurveView view;
  view.curve = &curve;
  view.thresholdDb = -24;
  view.operatingInputDb = -12;
  view.active = false;
  DrawCurve(image.cr(), {0, 0, 300, 300}, view);
  EXPECT_TRUE(Near(image.At(118, 190), colours::kDisabled, 30)) << Describe(image.At(118, 190));
  EXPECT_FALSE(Near(image.At(250, 86), colours::kReduction, 60)) << Describe(image.At(250, 86));
}

// Makeup gain lifts the output axis in 12 dB steps: a curve peaking at
// +9 dBFS gets an axis to +12, and the threshold mark does not move.
TEST(Picture, MakeupGainRaisesTheOutputAxis) {
  frontend::StaticCurve curve = FourToOneAbove(-24);
  for (frontend::CurvePoint& point : curve.points) point.outputDb += 27;
  const CurveAxes axes = CurveAxesFor({0, 0, 300, 300}, &curve, true);
  EXPECT_EQ(axes.outputHighDb, 12);
  EXPECT_DOUBLE_EQ(axes.X(-24), 206);
  EXPECT_DOUBLE_EQ(axes.Y(12), 6);
  EXPECT_DOUBLE_EQ(axes.Y(-72), 282);
  EXPECT_EQ(CurveAxesFor({0, 0, 300, 300}, nullptr, true).outputHighDb, 0);
}

TEST(Picture, InlineShapeFollowsTheHostsArea) {
  const struct {
    std::uint32_t width, maxHeight;
    int height;
    bool curve;
  } cases[] = {
      {200, 1000, 200, true},  // square, however tall it may be
      {200, 200, 200, true},   {200, 130, 130, true},  // square-ish: as tall as allowed
      {200, 110, 32, false},   // short: a bar, at most 32 px
      {100, 40, 20, false},    {60, 4, 4, false},      // a fifth of the width, within the height
      {20, 5, 5, false},       {20, 11, 6, false},     // at least 6 px
  };
  for (const auto& c : cases) {
    const InlineShape shape = InlineShapeFor(c.width, c.maxHeight);
    EXPECT_EQ(shape.height, c.height) << c.width << " x " << c.maxHeight;
    EXPECT_EQ(shape.curve, c.curve) << c.width << " x " << c.maxHeight;
  }
}

// The bar grows from the left over 0 to 40 dB: 10 dB fill a quarter.
TEST(Picture, ReductionBarLengthIsTheReduction) {
  Image image(200, 20);
  ShownValues shown{DefaultParameterBlock(), HalfDbSteps(-6), HalfDbSteps(10)};
  DrawInline(image.cr(), 200, 20, shown, nullptr);
  image.Save("picture-bar.png");
  // Labels take 52 px at the right; the bar is 1 to 147, 146 px: 10 dB end at 37.5.
  EXPECT_TRUE(Near(image.At(20, 10), colours::kReduction)) << Describe(image.At(20, 10));
  EXPECT_TRUE(Near(image.At(36, 5), colours::kReduction)) << Describe(image.At(36, 5));
  EXPECT_FALSE(Near(image.At(40, 5), colours::kReduction, 60)) << Describe(image.At(40, 5));
  EXPECT_FALSE(Near(image.At(100, 5), colours::kReduction, 60)) << Describe(image.At(100, 5));
}

// The level meters' decibels without the library's logarithm: within 2e-5 dB
// of it over the whole range, the floor and the ceiling at the ends.
TEST(LevelMeters, LevelDbIsTwentyLogTenOfThePeak) {
  double worst = 0;
  for (float peak = 3.2e-5f; peak < 10.0f; peak *= 1.0007f) {
    const double exact = 20 * std::log10(double(peak));
    worst = std::max(worst, std::abs(double(LevelDb(peak)) - exact));
  }
  EXPECT_LT(worst, 2e-5);
  const struct {
    float peak, db;
  } cases[] = {{1.0f, 0.0f}, {0.5f, -6.0206f}, {2.0f, 6.0206f}, {0.0f, kLevelFloor}, {-1.0f, kLevelFloor},
               {1e-6f, kLevelFloor}, {1e-40f, kLevelFloor}, {100.0f, kLevelCeiling}, {3e38f, kLevelCeiling}};
  for (const auto& c : cases) EXPECT_NEAR(LevelDb(c.peak), c.db, 1e-4) << c.peak;
  EXPECT_EQ(LevelDb(std::nanf("")), kLevelFloor);
}

TEST(Picture, HalfDecibelSteps) {
  const struct {
    float db;
    int steps;
  } cases[] = {{0, 0}, {0.24f, 0}, {0.25f, 1}, {-0.24f, 0}, {-0.26f, -1}, {-6.02f, -12}, {40, 80},
               {kLevelFloor, -180}, {kLevelCeiling, 40}};
  for (const auto& c : cases) EXPECT_EQ(HalfDbSteps(c.db), c.steps) << c.db;
}

}  // namespace
}  // namespace klarvex::lv2
