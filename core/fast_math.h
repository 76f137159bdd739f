// FastExp2 and FastLn: cheap power-of-two and natural-logarithm approximations
// read off the IEEE-754 single-precision bit pattern. The quadratics run in
// double precision with single-precision constants, in exactly this order.
//
// Each is written once, over lanes (numeric/lanes.h); the scalar functions are
// its one-lane use.
#pragma once

#include <cstdint>

#include "numeric/constants.h"
#include "numeric/lanes.h"

namespace klarvex {

// 2^x in every lane, for -126 <= x <= 127, exact at the integers. Outside that
// range (and for NaN) the argument is clamped to it first, so every result is
// finite and positive: a coefficient 1 - FastExp2(...) stays within [0, 1] and
// a gain stays finite and non-negative.
template <lanes::DoubleLanes D>
[[gnu::always_inline]] inline typename D::Floats FastExp2(D x) {
  using lanes::Broadcast;
  x = Max(x, Broadcast<D>(-126.0));  // NaN fails the comparison and becomes -126
  x = Min(x, Broadcast<D>(127.0));
  const typename D::Ints t = TruncateToInt(x);  // toward zero
  const D f = x - ToDouble(t);
  const typename D::Floats p = RoundToFloat(
      (Broadcast<D>(static_cast<double>(0.25f)) * f + Broadcast<D>(static_cast<double>(0.75f))) * f +
      Broadcast<D>(static_cast<double>(1.0f)));
  // t added to the exponent field.
  return FloatsWithBits(BitsOf(p) + ShiftLeft<23>(t));
}

// ln y in every lane, from the significand m and the unbiased exponent e of y.
template <lanes::FloatLanes F>
[[gnu::always_inline]] inline typename F::Doubles FastLn(F y) {
  using D = typename F::Doubles;
  using Ints = typename D::Ints;
  using lanes::Broadcast;
  const Ints bits = BitsOf(y);
  const D m = Widen(FloatsWithBits((bits & Ints::Broadcast(0x007FFFFFu)) | Ints::Broadcast(0x3F800000u)));
  const D e = ToDouble((ShiftRightLogical<23>(bits) & Ints::Broadcast(0xFFu)) - Ints::Broadcast(127u));
  return ((Broadcast<D>(static_cast<double>(-0.3333333432674408f)) * m + Broadcast<D>(static_cast<double>(2.0f))) *
              m +
          e + Broadcast<D>(static_cast<double>(-1.6666666269302368f))) *
         Broadcast<D>(static_cast<double>(0.6931471824645996f));
}

[[gnu::always_inline]] inline float FastExp2(double x) { return Lane(FastExp2(lanes::One{x}), 0); }

[[gnu::always_inline]] inline double FastLn(float y) { return Lane(FastLn(lanes::One::Floats{y}), 0); }

// The one-pole coefficient 1 - e^(-1/n) of a time constant of n samples, with
// e^x taken as FastExp2(x * log2 e). A time constant that is not positive (a
// sample rate of zero or below) acts as an instant one: coefficient 1.
inline double TimeConstantCoef(double samples) {
  if (!(samples > 0.0)) return 1.0;
  return 1.0 - static_cast<double>(FastExp2((-1.0 / samples) * kLog2e));
}

}  // namespace klarvex
