// The plug-in's window drawn from its model: only the areas asked for, so
// that a moving meter redraws the meter and nothing else.
#pragma once

#include <cairo.h>

#include <cstdint>

#include "frontend/static_curve.h"
#include "lv2/ui_model.h"

namespace klarvex::lv2 {

// Draws the areas (bits of Area) of the model; curve may be null (not measured yet).
void DrawUi(cairo_t* cr, const UiModel& model, const frontend::StaticCurve* curve, std::uint32_t areas);

// The rectangle of one area bit, for copying what was drawn to the window.
Rect AreaRect(const UiModel& model, std::uint32_t area);

}  // namespace klarvex::lv2
