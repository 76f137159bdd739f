// The exact exponential and power functions of the parameter decoding, the idle
// blocks and the value texts.
//
// Platform libraries differ in the last bit of exp and pow, which would make
// the Windows module and the native build compute different coefficients. Both
// builds use these instead: evaluated in double-double arithmetic and rounded
// once, they return the correctly rounded result for every argument we have
// met, and the same bits on every target with IEEE double arithmetic.
#pragma once

namespace klarvex {

double ExactExp(double x);
double ExactPow(double base, double exponent);

}  // namespace klarvex
