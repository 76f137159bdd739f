// The plug-in's inline display: the picture a DAW draws in its mixer strip.
// run() hands over what the picture shows through atomics and asks the host
// for a new render only when that changed; the host's render call, on a
// thread of its own, draws the transfer curve with the operating point in a
// square-ish area, or a gain-reduction bar in a short one.
#pragma once

#include <cairo.h>

#include <atomic>
#include <cstdint>

#include "boundary/parameter_block.h"
#include "frontend/static_curve.h"
#include "lv2/curve_worker.h"
#include "lv2/host_log.h"
#include "lv2/inline_display_api.h"
#include "lv2/level_meters.h"
#include "picture/picture.h"

namespace klarvex::lv2 {

using namespace klarvex::picture;  // the inline display draws with the shared pictures

// What the picture shows, as run() last handed it over: the settings, the
// input's level and the gain reduction in half-decibel steps (finer than a
// mixer strip's pixels, coarse enough that a steady signal asks for nothing).
struct ShownValues {
  ParameterBlock settings;
  int inputHalfDb;
  int reductionHalfDb;
};

// The picture's shape for the host's width and largest height.
struct InlineShape {
  int height;
  bool curve;  // the transfer curve; else the gain-reduction bar
};
InlineShape InlineShapeFor(std::uint32_t width, std::uint32_t maxHeight);

class InlineDisplay {
 public:
  // log (may be null) hears of what keeps the picture from its curve.
  explicit InlineDisplay(int sampleRate, const HostLog* log = nullptr);
  ~InlineDisplay();
  InlineDisplay(const InlineDisplay&) = delete;
  InlineDisplay& operator=(const InlineDisplay&) = delete;

  void SetQueueDraw(const KlarvexInlineDisplay* queue) { queue_ = queue; }

  // Whether a host shows the picture: it gave queue_draw, or it has asked
  // for a render. Until then run() has nothing to measure or hand over for it.
  bool shown() const { return queue_ != nullptr || rendered_.load(std::memory_order_relaxed); }

  // run(): the raw values applied to the machine (-1: none yet), the input
  // level meter's reading and the reduction meter's. Lock-free, allocates
  // nothing; calls queue_draw when what the picture shows changed, a new
  // curve included.
  void Publish(const int (&applied)[kParameterCount], float inputDb, float reductionDb) {
    const int input = HalfDbSteps(inputDb), reduction = HalfDbSteps(reductionDb);
    int changed = (published_ ? 0 : 1) | (input ^ lastInput_) | (reduction ^ lastReduction_) |
                  static_cast<int>(curves_.finished() ^ lastCurves_);
    for (int i = 0; i < kParameterCount; ++i) changed |= applied[i] ^ lastRaw_[i];
    if (changed) HandOver(applied, input, reduction);
  }

  // The host's render call: the picture, without the curve while there is
  // none (not measured yet, or no thread to measure it); null when there is
  // no memory for the picture. Throws nothing.
  KlarvexInlineDisplayImage* Render(std::uint32_t width, std::uint32_t maxHeight) noexcept;

  ShownValues Shown() const;
  CurveWorker& curves() { return curves_; }

 private:
  // run()'s side: what it last handed over, and the hand-over itself.
  void HandOver(const int (&applied)[kParameterCount], int inputHalfDb, int reductionHalfDb);
  const KlarvexInlineDisplay* queue_ = nullptr;
  std::atomic<bool> rendered_{false};  // written by the render call
  bool published_ = false;
  int lastRaw_[kParameterCount] = {};
  int lastInput_ = 0, lastReduction_ = 0;
  std::uint32_t lastCurves_ = 0;
  // Handed over.
  std::atomic<int> raw_[kParameterCount];
  std::atomic<int> inputHalfDb_;
  std::atomic<int> reductionHalfDb_{0};
  static_assert(std::atomic<int>::is_always_lock_free);
  // The render call's side.
  const HostLog* log_;
  CurveWorker curves_;
  frontend::StaticCurve curve_;
  ParameterBlock curveSettings_{};
  cairo_surface_t* surface_ = nullptr;
  KlarvexInlineDisplayImage image_{};
};

// Draws the inline picture of these values into a cairo context of the
// given size; the render call's drawing, for tests too. curve may be null.
void DrawInline(cairo_t* cr, int width, int height, const ShownValues& shown, const frontend::StaticCurve* curve);

}  // namespace klarvex::lv2
