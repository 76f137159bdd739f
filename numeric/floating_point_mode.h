// The floating-point mode (the SSE control and status register) for the length
// of a scope: set on entry, and the caller's own mode, flags included, put back
// exactly on exit. Where the target has no SSE there is no mode to set.
#pragma once

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace klarvex {

inline constexpr unsigned kFlushToZero = 0x8000;       // subnormal results become zero
inline constexpr unsigned kDenormalsAreZero = 0x0040;  // subnormal operands read as zero
inline constexpr unsigned kDefaultMode = 0x1F80;       // at program start: round to nearest, all masked

inline constexpr unsigned kStatusFlags = 0x003F;  // the exceptions raised so far

// For a scope entered at every small block by a caller that is mostly in the
// mode already: the entry writes the register only where its control bits
// differ (a caller's status flags change no result). The exit writes the
// caller's mode back as ever, without reading first: a write costs many
// times an instruction, and a read right after one waits for it.
struct WhereOther {};

class FloatingPointMode {
 public:
#if defined(__SSE2__)
  explicit FloatingPointMode(unsigned mode) : saved_(_mm_getcsr()) { _mm_setcsr(mode); }
  FloatingPointMode(unsigned mode, WhereOther) : saved_(_mm_getcsr()) {
    if ((saved_ & ~kStatusFlags) != mode) _mm_setcsr(mode);
  }
  ~FloatingPointMode() { _mm_setcsr(saved_); }
  // The caller's mode, as it was on entry.
  unsigned Saved() const { return saved_; }
  static unsigned Current() { return _mm_getcsr(); }
#else
  explicit FloatingPointMode(unsigned) {}
  FloatingPointMode(unsigned, WhereOther) {}
  unsigned Saved() const { return kDefaultMode; }
  static unsigned Current() { return kDefaultMode; }
#endif
  FloatingPointMode(const FloatingPointMode&) = delete;
  FloatingPointMode& operator=(const FloatingPointMode&) = delete;

 private:
#if defined(__SSE2__)
  unsigned saved_;
#endif
};

// Runs work in the given mode and returns the mode that work leaves, flags
// included; the caller's own mode is back afterwards.
template <class Work>
unsigned ModeLeftBy(unsigned mode, Work&& work) {
  const FloatingPointMode scope(mode);
  work();
  return FloatingPointMode::Current();
}

// Silence after sound decays the filter states, crest and envelope into
// subnormal numbers, on which the arithmetic is many times slower. For the
// length of a processed block subnormal results are flushed to zero and
// subnormal operands read as zero, in the scalar arithmetic and in every lane
// type alike.
class FlushedDenormals {
 public:
  FlushedDenormals() : mode_(FloatingPointMode::Current() | kFlushToZero | kDenormalsAreZero) {}

 private:
  FloatingPointMode mode_;
};

}  // namespace klarvex
