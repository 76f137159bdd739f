// Exact exponential and power in double-double arithmetic.
//
// Both functions reduce to e^z for a double-double z (for pow, z = y * ln x
// with ln x in double-double), evaluate e^z to about 100 bits and round once.
// Only IEEE double additions, subtractions, multiplications and divisions are
// used, each rounded to nearest, and no fused multiply-add is ever needed:
// exact products come from Veltkamp splitting. So every target with IEEE
// double arithmetic (x86-64, or i686 with SSE2 math) gives the same bits.
#include "numeric/exact_math.h"

#include <bit>
#include <cstdint>

namespace klarvex {
namespace {

// ---------------------------------------------------------------------------
// Double-double arithmetic: a value is hi + lo with |lo| <= ulp(hi) / 2.

struct DD {
  double hi;
  double lo;
};

// a + b = s + err exactly, for any a and b.
constexpr DD TwoSum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}

// The same when |a| >= |b| (or a == 0).
constexpr DD FastTwoSum(double a, double b) {
  const double s = a + b;
  return {s, b - (s - a)};
}

// Veltkamp's split of a into two 26-bit halves; |a| stays far below 2^996 here.
constexpr DD Split(double a) {
  const double t = 134217729.0 * a;  // 2^27 + 1
  const double hi = t - (t - a);
  return {hi, a - hi};
}

// Dekker's exact product: a * b = p + err.
constexpr DD TwoProd(double a, double b) {
  const double p = a * b;
  const DD sa = Split(a);
  const DD sb = Split(b);
  const double err = ((sa.hi * sb.hi - p) + sa.hi * sb.lo + sa.lo * sb.hi) + sa.lo * sb.lo;
  return {p, err};
}

// a + b for any a and b, accurate even when they cancel.
constexpr DD Add(DD a, DD b) {
  DD s = TwoSum(a.hi, b.hi);
  const DD t = TwoSum(a.lo, b.lo);
  s = FastTwoSum(s.hi, s.lo + t.hi);
  return FastTwoSum(s.hi, s.lo + t.lo);
}

// a + b when |b| <= |a| and they do not cancel (same sign, or |b| much
// smaller): the cheap form, accurate to 2^-105 |a| then.
constexpr DD AddSmaller(DD a, DD b) {
  const DD s = FastTwoSum(a.hi, b.hi);
  return FastTwoSum(s.hi, s.lo + (a.lo + b.lo));
}

constexpr DD Mul(DD a, DD b) {
  const DD p = TwoProd(a.hi, b.hi);
  return FastTwoSum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

constexpr DD Mul(DD a, double b) {
  const DD p = TwoProd(a.hi, b);
  return FastTwoSum(p.hi, p.lo + a.lo * b);
}

// a / b by three correction steps of the double quotient.
constexpr DD Div(DD a, DD b) {
  const double q1 = a.hi / b.hi;
  DD r = Add(a, Mul(b, -q1));
  const double q2 = r.hi / b.hi;
  r = Add(r, Mul(b, -q2));
  const double q3 = r.hi / b.hi;
  return Add(FastTwoSum(q1, q2), DD{q3, 0.0});
}

// ---------------------------------------------------------------------------
// Bits of doubles.

constexpr std::uint64_t kSignBit = 0x8000000000000000ull;
constexpr std::uint64_t kExponentMask = 0x7FF0000000000000ull;
constexpr std::uint64_t kFractionMask = 0x000FFFFFFFFFFFFFull;
constexpr double kInfinity = std::bit_cast<double>(kExponentMask);
constexpr double kQuietNaN = std::bit_cast<double>(0x7FF8000000000000ull);

constexpr std::uint64_t Bits(double x) { return std::bit_cast<std::uint64_t>(x); }
constexpr double FromBits(std::uint64_t b) { return std::bit_cast<double>(b); }
constexpr double Abs(double x) { return FromBits(Bits(x) & ~kSignBit); }
constexpr bool IsNaN(double x) { return x != x; }
constexpr bool IsInf(double x) { return Abs(x) == kInfinity; }
constexpr double Negated(double x, bool negate) { return negate ? FromBits(Bits(x) ^ kSignBit) : x; }

// 2^n for -1022 <= n <= 1023.
constexpr double Pow2(int n) { return FromBits(static_cast<std::uint64_t>(n + 1023) << 52); }

// ---------------------------------------------------------------------------
// Constants.

// ln 2 in three parts; the first has 42 significant bits, so its product with
// any exponent of a double (below 2^11 in magnitude) is exact.
constexpr double kLn2Hi = 0x1.62e42fefa3800p-1;
constexpr double kLn2Mid = 0x1.ef35793c76730p-45;
constexpr double kLn2Lo = 0x1.f97b57a079a19p-103;
constexpr double kInvLn2 = 0x1.71547652b82fep+0;
constexpr double kSqrt2 = 0x1.6a09e667f3bcdp+0;

constexpr DD Reciprocal(double n) { return Div(DD{1.0, 0.0}, DD{n, 0.0}); }

// ln m = 2 atanh s = 2 s (1 + s^2/3 + s^4/5 + ...) with |s| <= 3 - 2 sqrt 2.
// The terms from s^20 on stay below 2^-55 and need only double precision; the
// series is cut after s^40, whose term is below 2^-107.
constexpr int kAtanhDoubleDouble = 10;  // coefficients 1/1 .. 1/19
constexpr int kAtanhTerms = 21;         // coefficients 1/1 .. 1/41

constexpr DD AtanhCoefficient(int k) { return Reciprocal(2.0 * k + 1.0); }

// e^r - 1 = r + r^2/2! + ... for |r| <= ln 2 / 64 (after halving five times).
// Terms from r^7 on stay below 2^-57 and need only double precision; the
// series is cut after r^12 (r^13/13! < 2^-117).
constexpr int kExpHalvings = 5;
constexpr int kExpDoubleDouble = 6;  // coefficients 1/1! .. 1/6!
constexpr int kExpTerms = 12;        // coefficients 1/1! .. 1/12!

constexpr DD ExpCoefficient(int j) {
  DD c{1.0, 0.0};
  for (int i = 2; i <= j; ++i) c = Div(c, DD{static_cast<double>(i), 0.0});
  return c;
}

template <int N, typename F>
struct Table {
  DD value[N + 1];
  constexpr explicit Table(F f) : value{} {
    for (int i = 0; i <= N; ++i) value[i] = f(i);
  }
};

struct AtanhF { constexpr DD operator()(int k) const { return AtanhCoefficient(k); } };
struct ExpF { constexpr DD operator()(int j) const { return j == 0 ? DD{1.0, 0.0} : ExpCoefficient(j); } };

constexpr Table<kAtanhTerms - 1, AtanhF> kAtanh{AtanhF{}};  // index k: 1/(2k+1)
constexpr Table<kExpTerms, ExpF> kExp{ExpF{}};              // index j: 1/j!

// ---------------------------------------------------------------------------
// Natural logarithm of a positive finite double, in double-double.

DD Log(double x) {
  int e = 0;
  if (Bits(x) < (1ull << 52)) {  // subnormal: scale into the normal range
    x *= 0x1p54;
    e = -54;
  }
  const std::uint64_t bits = Bits(x);
  e += static_cast<int>(bits >> 52) - 1023;
  double m = FromBits((bits & kFractionMask) | (1023ull << 52));  // [1, 2)
  if (m > kSqrt2) {  // keep m in [sqrt(1/2), sqrt(2)] so that s stays small
    m *= 0.5;
    e += 1;
  }

  // s = (m - 1) / (m + 1) in two parts: m - 1 is exact, m + 1 is kept in
  // two parts, and one correction step gives the low part of the quotient.
  const double num = m - 1.0;
  const DD den = TwoSum(m, 1.0);
  const double sHi = num / den.hi;
  const DD back = TwoProd(sHi, den.hi);
  const double q = (((num - back.hi) - back.lo) - sHi * den.lo) / den.hi;
  const double sLo = q - q * (den.lo / den.hi);  // the residual over den, not den.hi

  // atanh(sHi) = sHi P(sHi^2); the square is exact in two parts.
  const DD w = TwoProd(sHi, sHi);
  double tail = kAtanh.value[kAtanhTerms - 1].hi;
  for (int k = kAtanhTerms - 2; k >= kAtanhDoubleDouble; --k) tail = tail * w.hi + kAtanh.value[k].hi;
  DD p{tail, 0.0};
  for (int k = kAtanhDoubleDouble - 1; k >= 0; --k) p = AddSmaller(kAtanh.value[k], Mul(p, w));
  const DD atanhHi = Mul(p, sHi);

  // ln m = 2 atanh(sHi + sLo) = 2 atanh(sHi) + 2 sLo / (1 - sHi^2), the
  // neglected terms being below 2^-105 sHi.
  const DD lnM = AddSmaller(DD{2.0 * atanhHi.hi, 2.0 * atanhHi.lo}, DD{2.0 * sLo / (1.0 - w.hi), 0.0});

  // e ln 2 + ln m, with e * kLn2Hi exact.
  const double ed = static_cast<double>(e);
  // |e ln 2| >= 0.69 > 2 |ln m| unless e = 0, so the sums cannot cancel.
  const DD mid = TwoProd(ed, kLn2Mid);
  const DD eLn2Hi = FastTwoSum(ed * kLn2Hi, mid.hi);
  const DD eLn2 = FastTwoSum(eLn2Hi.hi, eLn2Hi.lo + (mid.lo + ed * kLn2Lo));
  return Abs(eLn2.hi) >= Abs(lnM.hi) ? AddSmaller(eLn2, lnM) : AddSmaller(lnM, eLn2);
}

// ---------------------------------------------------------------------------
// Rounding a double-double to double once.

// Rounds h + l (|l| <= ulp(h)/2, h > 0) to nearest. A value within tol * h of
// a midpoint is taken to be the midpoint: our error bound cannot tell them
// apart, and true midpoints (exact results of pow with one bit too many)
// must round to even.
double RoundToNearest(double h, double l, double tol) {
  const DD v = FastTwoSum(h, l);
  if (v.lo == 0.0) return v.hi;
  const double neighbour = FromBits(v.lo > 0.0 ? Bits(v.hi) + 1 : Bits(v.hi) - 1);
  const double toMidpoint = Abs(neighbour - v.hi) * 0.5 - Abs(v.lo);
  if (toMidpoint > tol * v.hi) return v.hi;
  return (Bits(v.hi) & 1) == 0 ? v.hi : neighbour;
}

// (h + l) * 2^k rounded to the subnormal grid (multiples of 2^-1074), for a
// result below 2^-1022: -1076 <= k <= -1022 and h + l < 2 (h + l < 1 when
// k = -1022).
double RoundSubnormal(double h, double l, int k, double tol) {
  const double scale = Pow2(k + 1074);  // now one unit is 2^-1074
  const double vh = h * scale;           // < 2^52
  const double vl = l * scale;
  const double shifted = vh + 0x1p52;    // rounds vh to an integer
  const double nearest = shifted - 0x1p52;
  const double frac = (vh - nearest) + vl;  // vh - nearest is exact
  std::uint64_t units = Bits(shifted) - Bits(0x1p52);
  const double band = tol * vh;
  const double beyondHalf = Abs(frac) - 0.5;
  if (beyondHalf > band) {
    units = frac > 0.0 ? units + 1 : units - 1;
  } else if (beyondHalf >= -band) {  // a midpoint: take the even neighbour
    if (units & 1) units = frac > 0.0 ? units + 1 : units - 1;
  }
  return FromBits(units);  // 2^52 units is the smallest normal number, as it should be
}

// (h + l) * 2^k rounded once, for h + l in about [0.7, 1.5].
double ScaleAndRound(double h, double l, int k, double tol) {
  if (k > 1024) return kInfinity;
  if (k > -1022 || (k == -1022 && h >= 1.0)) {
    const double r = RoundToNearest(h, l, tol);
    return k <= 1023 ? r * Pow2(k) : r * Pow2(1023) * 2.0;  // the last may overflow to inf
  }
  if (k < -1076) return 0.0;
  return RoundSubnormal(h, l, k, tol);
}

// e^z for a double-double z, rounded once; tol bounds the relative error of
// the double-double result (see RoundToNearest).
double ExpRounded(DD z, double tol) {
  if (z.hi > 710.0) return kInfinity;  // e^709.79 is the largest double
  if (z.hi < -746.0) return 0.0;       // e^-745.14 is half the smallest subnormal

  // z = k ln 2 + r, |r| <= ln 2 / 2 (plus rounding).
  const double kd = (z.hi * kInvLn2 + 0x1.8p52) - 0x1.8p52;
  const int k = static_cast<int>(kd);
  DD r = Add(z, DD{-kd * kLn2Hi, 0.0});  // kd * kLn2Hi is exact
  const DD mid = TwoProd(kd, kLn2Mid);
  r = Add(r, DD{-mid.hi, -mid.lo - kd * kLn2Lo});

  // e^r = (e^(r / 2^n))^(2^n). The series gives e^t - 1 for t = tHi + tLo
  // as e^tHi - 1 + tLo e^tHi (the rest is below 2^-110 t); the squarings keep
  // the form e^2a - 1 = (e^a - 1) (e^a - 1 + 2), which loses nothing near 1.
  const double halve = Pow2(-kExpHalvings);
  const double tHi = r.hi * halve;
  const double tLo = r.lo * halve;
  double tail = kExp.value[kExpTerms].hi;
  for (int j = kExpTerms - 1; j > kExpDoubleDouble; --j) tail = tail * tHi + kExp.value[j].hi;
  DD p{tail, 0.0};
  for (int j = kExpDoubleDouble; j >= 1; --j) p = AddSmaller(kExp.value[j], Mul(p, tHi));
  const DD em1Hi = Mul(p, tHi);
  DD em1 = AddSmaller(em1Hi, DD{tLo + tLo * em1Hi.hi, 0.0});
  for (int i = 0; i < kExpHalvings; ++i) {
    const DD twoPlus = FastTwoSum(2.0, em1.hi);
    em1 = Mul(em1, FastTwoSum(twoPlus.hi, twoPlus.lo + em1.lo));
  }

  const DD one = FastTwoSum(1.0, em1.hi);  // |e^r - 1| < 1/2
  const DD v = FastTwoSum(one.hi, one.lo + em1.lo);
  return ScaleAndRound(v.hi, v.lo, k, tol);
}

// Relative error bounds of the double-double results, with a margin of about
// 2^6 over the largest errors measured against 113-bit references: e^z for
// an exact z stays below 2^-104; ln x carries a relative error near 2^-106
// into z = y ln x, which becomes an absolute error of about |z| 2^-104.
constexpr double kExpTolerance = 0x1p-98;
constexpr double kErrorPerUnitOfZ = 0x1p-98;

// y is an integer; if so, whether it is odd.
struct IntegerTest {
  bool integer;
  bool odd;
};

IntegerTest ClassifyInteger(double y) {
  const std::uint64_t bits = Bits(y);
  const int exponent = static_cast<int>((bits >> 52) & 0x7FF) - 1023;
  if (exponent < 0) return {y == 0.0, false};
  if (exponent >= 53) return {exponent != 1024, false};  // 2^53 and up: even
  const std::uint64_t significand = (bits & kFractionMask) | (1ull << 52);
  const int fractionBits = 52 - exponent;
  const bool integer = (significand & ((1ull << fractionBits) - 1)) == 0;
  return {integer, integer && ((significand >> fractionBits) & 1) != 0};
}

}  // namespace

double ExactExp(double x) {
  if (IsNaN(x)) return x + x;
  return ExpRounded(DD{x, 0.0}, kExpTolerance);
}

double ExactPow(double x, double y) {
  if (y == 0.0 || x == 1.0) return 1.0;  // even for NaN
  if (IsNaN(x) || IsNaN(y)) return x + y;
  if (y == 1.0) return x;
  if (y == 2.0) return x * x;  // correctly rounded, ties included

  const IntegerTest yClass = ClassifyInteger(y);
  if (IsInf(y)) {
    const double ax = Abs(x);
    if (ax == 1.0) return 1.0;
    return (ax < 1.0) == (y < 0.0) ? kInfinity : 0.0;
  }
  const bool negative = Bits(x) & kSignBit;  // -0 and -inf included
  if (negative && !yClass.integer && x != 0.0 && !IsInf(x)) return kQuietNaN;
  const bool negateResult = negative && yClass.odd;
  const double ax = Abs(x);
  if (ax == 0.0) return Negated(y < 0.0 ? kInfinity : 0.0, negateResult);
  if (ax == kInfinity) return Negated(y < 0.0 ? 0.0 : kInfinity, negateResult);

  // Beyond 2^64 in magnitude, y ln x exceeds 2^11 for every x != 1: the
  // result overflows or underflows. (Such y are even integers.)
  if (Abs(y) >= 0x1p64) return (ax > 1.0) == (y > 0.0) ? kInfinity : 0.0;

  const DD z = Mul(Log(ax), y);
  const double tol = kExpTolerance + Abs(z.hi) * kErrorPerUnitOfZ;
  return Negated(ExpRounded(z, tol), negateResult);
}

}  // namespace klarvex
