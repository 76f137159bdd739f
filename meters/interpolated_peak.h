// The kernels of the true-peak meter, written once over the lane type: a
// polyphase FIR over windows of one channel, the lanes being consecutive
// windows, so that every lane multiplies the same coefficient by its own
// sample. Groups of lanes are worked at once, so that each phase's sum has
// several chains of additions in flight.
#pragma once

#include <cstdint>

#include "numeric/lanes.h"

namespace klarvex::meters {

// The coefficients as the kernels read them: for tap k and phase p, the
// coefficient repeated `spread` times (the widest lane type's lanes), at
// (k * phases + p) * spread.
struct SpreadPhases {
  const double* values;
  int taps;
  int spread;
};

// The windows starting at x[0] .. x[kGroups * W::kLanes - 1]: each phase's
// sum over the taps.
template <lanes::DoubleLanes W, int kPhases, int kGroups>
[[gnu::always_inline]] inline void PhaseSums(const double* x, SpreadPhases c, W (&sums)[kGroups][kPhases]) {
  constexpr int kLanes = W::kLanes;
  for (int p = 0; p < kPhases; ++p) {
    const W coefficient = W::Load(c.values + p * c.spread);
    for (int g = 0; g < kGroups; ++g) sums[g][p] = coefficient * W::Load(x + g * kLanes);
  }
  for (int k = 1; k < c.taps; ++k) {
    W samples[kGroups];
    for (int g = 0; g < kGroups; ++g) samples[g] = W::Load(x + g * kLanes + k);
    for (int p = 0; p < kPhases; ++p) {
      const W coefficient = W::Load(c.values + (k * kPhases + p) * c.spread);
      for (int g = 0; g < kGroups; ++g) sums[g][p] = sums[g][p] + coefficient * samples[g];
    }
  }
}

constexpr int kGroups = 2;

// The largest magnitude of x[0] .. x[count - 1], or `largest` where none is
// larger; NaN values leave it as it was.
template <lanes::DoubleLanes D>
double LargestMagnitude(const double* x, std::int64_t count, double largest) {
  D most = D::Broadcast(largest);
  std::int64_t i = 0;
  for (; i + D::kLanes <= count; i += D::kLanes) {
    const D value = D::Load(x + i);
    most = lanes::Max(lanes::Max(value, -value), most);
  }
  lanes::One rest = lanes::One::Broadcast(largest);
  for (; i < count; ++i) {
    const lanes::One value = lanes::One::Load(x + i);
    rest = lanes::Max(lanes::Max(value, -value), rest);
  }
  double result = lanes::Lane(rest, 0);
  for (int l = 0; l < D::kLanes; ++l) result = lanes::Lane(most, l) > result ? lanes::Lane(most, l) : result;
  return result;
}

// One phase over the windows starting at x[0] .. x[windows - 1]: the sums
// into out[0] .. out[windows - 1].
template <lanes::DoubleLanes D>
void Interpolate(const double* x, std::int64_t windows, SpreadPhases c, double* out) {
  constexpr int kStep = kGroups * D::kLanes;
  std::int64_t start = 0;
  for (; start + kStep <= windows; start += kStep) {
    D sums[kGroups][1];
    PhaseSums<D, 1, kGroups>(x + start, c, sums);
    for (int g = 0; g < kGroups; ++g) lanes::Store(out + start + g * D::kLanes, sums[g][0]);
  }
  for (; start < windows; ++start) {
    lanes::One sum[1][1];
    PhaseSums<lanes::One, 1, 1>(x + start, c, sum);
    out[start] = lanes::Lane(sum[0][0], 0);
  }
}

// kPhases phases over the windows starting at x[0] .. x[windows - 1]: the
// largest magnitude of their sums, or `largest` where none is larger. The
// new value goes first into Max: where it is NaN, Max keeps what was there.
template <lanes::DoubleLanes D, int kPhases>
double LargestInterpolated(const double* x, std::int64_t windows, SpreadPhases c, double largest) {
  constexpr int kStep = kGroups * D::kLanes;
  D most = D::Broadcast(largest);
  std::int64_t start = 0;
  for (; start + kStep <= windows; start += kStep) {
    D sums[kGroups][kPhases];
    PhaseSums<D, kPhases, kGroups>(x + start, c, sums);
    for (int g = 0; g < kGroups; ++g)
      for (int p = 0; p < kPhases; ++p) most = lanes::Max(lanes::Max(sums[g][p], -sums[g][p]), most);
  }
  lanes::One rest = lanes::One::Broadcast(largest);
  for (; start < windows; ++start) {
    lanes::One sums[1][kPhases];
    PhaseSums<lanes::One, kPhases, 1>(x + start, c, sums);
    for (int p = 0; p < kPhases; ++p) rest = lanes::Max(lanes::Max(sums[0][p], -sums[0][p]), rest);
  }
  double result = lanes::Lane(rest, 0);
  for (int l = 0; l < D::kLanes; ++l) result = lanes::Lane(most, l) > result ? lanes::Lane(most, l) : result;
  return result;
}

}  // namespace klarvex::meters
