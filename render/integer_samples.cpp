#include "render/integer_samples.h"

#include <algorithm>
#include <cmath>

namespace klarvex::render {

namespace {

constexpr double kFileToHost = 1.0 / 65536.0;  // 2^-16: libsndfile's 2^31 to the host's 2^15

// 2^n for the small exponents of bit depths, by doubling: exact.
constexpr double PowerOfTwo(int n) {
  double value = 1.0;
  for (; n > 0; --n) value *= 2.0;
  for (; n < 0; ++n) value *= 0.5;
  return value;
}

// Every double of magnitude 2^52 or more is an integer: adding and taking
// away 2^52 rounds a smaller one to an integer in the current rounding mode,
// as nearbyint does, with two adds instead of a library call. Magnitudes are
// first limited to 2^40, far outside every integer range a file has, so the
// clamping that follows sees the same side of the range either way.
inline double RoundToInteger(double value) {
  constexpr double kLimit = 0x1p40;
  constexpr double kShift = 0x1p52;
  value = std::min(std::max(value, -kLimit), kLimit);
  const double shift = std::copysign(kShift, value);
  return (value + shift) - shift;
}

}  // namespace

IntegerSamples::IntegerSamples(int bits)
    : scale_(PowerOfTwo(bits - 16)),
      lowest_(-PowerOfTwo(bits - 1)),
      highest_(PowerOfTwo(bits - 1) - 1),
      shift_(32 - bits) {}

void IntegerSamples::ToFile(const float* samples, std::int32_t* integers, std::size_t count,
                            std::int64_t* clipped) const {
  std::int64_t outside = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const double scaled = static_cast<double>(samples[i]) * scale_;
    double value = scaled == scaled ? RoundToInteger(scaled) : 0.0;  // NaN gives 0
    outside += (value < lowest_) | (value > highest_);
    value = std::min(std::max(value, lowest_), highest_);
    integers[i] = static_cast<std::int32_t>(static_cast<std::int64_t>(value) * (std::int64_t{1} << shift_));
  }
  *clipped += outside;
}

void IntegerSamples::FromFile(const std::int32_t* integers, float* samples, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    samples[i] = static_cast<float>(static_cast<double>(integers[i]) * kFileToHost);
}

}  // namespace klarvex::render
