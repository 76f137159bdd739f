// The detector filters' first-order recurrences, each written once over lanes
// (numeric/lanes.h): one allpass section of the Hilbert transformer, one step of
// the de-esser's high-pass. A lane is a chain or a channel; the lanes share
// nothing but the operations, so each has the bits of its own scalar run.
#pragma once

#include "numeric/lanes.h"

namespace klarvex {

// One allpass section y = (d - prevOut) x coef + prevIn, rounded to single
// precision so that the state stays single precision. The state is held as the
// doubles of its float values, which are exact; prevOut is the output.
template <lanes::DoubleLanes D>
struct AllpassLanes {
  D prevIn, prevOut, coef;
};

template <lanes::DoubleLanes D>
[[gnu::always_inline]] inline void AllpassStep(AllpassLanes<D>& s, D d) {
  s.prevOut = Widen(RoundToFloat((d - s.prevOut) * s.coef + s.prevIn));
  s.prevIn = d;
}

// The de-esser's high-pass y = (gainPrevIn x p + feedback x q) + gainIn x x,
// with p and q the previous input and output, rounded to single precision.
template <lanes::DoubleLanes D>
struct HighPassLanes {
  D gainIn, gainPrevIn, feedback;
  D prevIn, prevOut;
};

// Returns y, rounded; its double becomes prevOut.
template <lanes::DoubleLanes D>
[[gnu::always_inline]] inline typename D::Floats HighPassStep(HighPassLanes<D>& h, D x) {
  const typename D::Floats y = RoundToFloat((h.gainPrevIn * h.prevIn + h.feedback * h.prevOut) + h.gainIn * x);
  h.prevIn = x;
  h.prevOut = Widen(y);
  return y;
}

}  // namespace klarvex
