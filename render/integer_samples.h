// Host-scale samples (full scale 32768) and the integers libsndfile carries
// for integer formats (full scale 2^31, the file's bits left-justified; a
// 16-bit file's also as 16-bit integers, which libsndfile passes on as they
// are).
//
// Both ways are a multiply by an exact power of two: the scale to a file of
// any depth from 8 to 32 bits, and 2^-16 back. Going out, a sample is rounded
// to the nearest integer of the file's depth (ties to even), clamped to its
// range (those clamped are counted) and shifted up; NaN gives 0. A sample
// read from a file and written back unchanged gives the same integer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace klarvex::render {

class IntegerSamples {
 public:
  explicit IntegerSamples(int bits);

  // count samples from the host's scale to the file's integers; adds the
  // number of samples clamped to *clipped.
  void ToFile(const float* samples, std::int32_t* integers, std::size_t count, std::int64_t* clipped) const;
  // The same for a 16-bit file, as 16-bit integers (the others' upper half).
  void ToFile(const float* samples, std::int16_t* integers, std::size_t count, std::int64_t* clipped) const;
  static void FromFile(const std::int32_t* integers, float* samples, std::size_t count);
  static void FromFile(const std::int16_t* integers, float* samples, std::size_t count);

 private:
  std::int32_t ToFile(float sample, std::int32_t* outside) const;

  int bits_;
  double scale_;    // 2^(bits - 16)
  double lowest_;   // -2^(bits - 1)
  double highest_;  // 2^(bits - 1) - 1
  double up_;       // 2^(32 - bits), to the left-justified integer
};

}  // namespace klarvex::render
