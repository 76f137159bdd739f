/*
 * Carries what run() last measured to the host's render call and turns it into a cairo picture.
 * HandOver stores the values in atomics and asks for a redraw. Render collects them through Shown,
 * takes the latest curve from the worker and has DrawInline paint the curve or the bar. The
 * surface, the curve and the returned image belong to the render side and are kept between calls.
 */
#include "lv2/inline_display.h"

#include <algorithm>
#include <cmath>

#include "boundary/machine_info.h"
#include "frontend/parameter_fields.h"
#include "frontend/parameter_units.h"
#include "picture/picture.h"
#include "lv2/ports.h"

namespace klarvex::lv2 {

namespace {

// Below this width the curve's numbers would not fit.
constexpr std::uint32_t kLabelledWidth = 160;

// A negative raw value means nothing applied yet, so that parameter keeps its default.
ParameterBlock SettingsOf(const int (&raw)[kParameterCount]) {
  ParameterBlock settings = DefaultParameterBlock();
  for (int i = 0; i < kParameterCount; ++i)
    if (raw[i] >= 0) frontend::SetField(settings, static_cast<ParameterIndex>(i), raw[i]);
  return settings;
}

}  // namespace

// At width 100 a height limit of 60 gives a curve 60 high, and 59 gives a bar. The chosen height
// fed back in yields the same shape, which DrawInline relies on.
InlineShape InlineShapeFor(std::uint32_t width, std::uint32_t maxHeight) {
  // Square-ish: the curve, as square as the height allows. Short: a bar.
  // (In 64 bits: ten times a height beyond 429 million pixels overflows 32.)
  if (std::uint64_t{maxHeight} * 10 >= std::uint64_t{width} * 6)
    return {static_cast<int>(std::min(width, maxHeight)), true};
  // Width 100 gives 20, width 20 is raised to 6 and width 300 lowered to 32; the host's limit
  // comes last and may go below 6.
  const std::uint32_t bar = std::clamp<std::uint32_t>(width / 5, 6, 32);
  return {static_cast<int>(std::min(maxHeight, bar)), false};
}

InlineDisplay::InlineDisplay(int sampleRate, const HostLog* log)
    : inputHalfDb_(HalfDbSteps(kLevelFloor)), log_(log), curves_(std::min(sampleRate, frontend::kMostCurveRate), log) {
  for (auto& raw : raw_) raw.store(-1, std::memory_order_relaxed);
}

InlineDisplay::~InlineDisplay() {
  if (surface_) cairo_surface_destroy(surface_);
}

void InlineDisplay::HandOver(const int (&applied)[kParameterCount], int input, int reduction) {
  published_ = true;
  for (int i = 0; i < kParameterCount; ++i) {
    lastRaw_[i] = applied[i];
    raw_[i].store(applied[i], std::memory_order_relaxed);
  }
  lastInput_ = input;
  lastReduction_ = reduction;
  lastCurves_ = curves_.finished();
  inputHalfDb_.store(input, std::memory_order_relaxed);
  // Stored last, with release: a render that loads this value also sees the settings and input
  // stored before it, or newer ones.
  reductionHalfDb_.store(reduction, std::memory_order_release);
  if (queue_ && queue_->queue_draw) queue_->queue_draw(queue_->handle);
}

ShownValues InlineDisplay::Shown() const {
  ShownValues shown;
  // Must be loaded first; the acquire pairs with the release in HandOver.
  shown.reductionHalfDb = reductionHalfDb_.load(std::memory_order_acquire);
  shown.inputHalfDb = inputHalfDb_.load(std::memory_order_relaxed);
  int raw[kParameterCount];
  for (int i = 0; i < kParameterCount; ++i) raw[i] = raw_[i].load(std::memory_order_relaxed);
  shown.settings = SettingsOf(raw);
  return shown;
}

void DrawInline(cairo_t* cr, int width, int height, const ShownValues& shown, const frontend::StaticCurve* curve) {
  const Rect frame{0, 0, double(width), double(height)};
  const InlineShape shape = InlineShapeFor(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
  const double reductionDb = shown.reductionHalfDb * 0.5;
  if (!shape.curve) {
    DrawReductionBar(cr, frame, reductionDb, kReductionCeiling, width >= 100);
    return;
  }
  CurveView view;
  view.curve = curve;
  view.thresholdDb = frontend::UserFromRaw(kTreshold, shown.settings.treshold);
  view.kneeWidthDb = frontend::KneeWidthDb(shown.settings.knee);
  view.operatingInputDb = shown.inputHalfDb * 0.5;
  view.active = shown.settings.bypass == kBypassOff;
  view.labels = static_cast<std::uint32_t>(width) >= kLabelledWidth;
  DrawCurve(cr, frame, view);
}

KlarvexInlineDisplayImage* InlineDisplay::Render(std::uint32_t width, std::uint32_t maxHeight) noexcept {
  // The width limit bounds the height too, since neither shape is taller than the larger of the
  // width and 32.
  if (width == 0 || maxHeight == 0 || width > 4096) return nullptr;
  rendered_.store(true, std::memory_order_relaxed);
  const int w = static_cast<int>(width);
  const int h = InlineShapeFor(width, maxHeight).height;
  // A new surface only when the size changes.
  if (!surface_ || cairo_image_surface_get_width(surface_) != w || cairo_image_surface_get_height(surface_) != h) {
    if (surface_) cairo_surface_destroy(surface_);
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  }
  if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface_);  // an error surface: the next render tries afresh
    surface_ = nullptr;
    return nullptr;
  }

  const ShownValues shown = Shown();
  // The curve when there is one; without it when it cannot be had.
  const bool curve = Guarded(log_, "inline display", false, [&] {
    curves_.Request(shown.settings);
    curves_.Latest(&curve_, &curveSettings_);
    return !curve_.points.empty();
  });
  cairo_t* cr = cairo_create(surface_);
  DrawInline(cr, w, h, shown, curve ? &curve_ : nullptr);
  cairo_destroy(cr);
  cairo_surface_flush(surface_);
  // The image points into surface_, so its pixels last until a render at another size replaces the
  // surface.
  image_ = {cairo_image_surface_get_data(surface_), w, h, cairo_image_surface_get_stride(surface_)};
  return &image_;
}

}  // namespace klarvex::lv2
