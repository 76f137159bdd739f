// Coverage-guided fuzzer of the host contract: arbitrary bytes become a host
// that creates up to four machines and drives them through ticks, sample
// rates, blocks of any length and mode, transport restarts, value texts and
// the remaining host slots. After every operation it checks what must hold
// whatever the host did:
//   - a block whose samples are finite and within the detector's bound
//     (|x| <= 2^64) comes back finite, in every sample;
//   - envelope >= 0, releaseLevel >= 1 and crest >= 0, all finite, and every
//     filter state finite;
//   - an idle block leaves the buffer untouched, and no block writes past
//     its length;
//   - a processed block gives the caller its MXCSR back exactly;
//   - a value text is null or zero-terminated within 20 bytes.
// (Before the first block of a machine the host's mixer runs InitProcessing,
// outside the processed block; that block is held only to the control bits.)
// A failed check prints what failed and aborts, which the fuzzer reports.
//
// Input format (read front to back; missing bytes read as 0): a sequence of
// operations, each an opcode byte followed by its operands; see Session.
// KLARVEX_FUZZ_TRACE=1 in the environment prints the operations and the
// detector state before each block, for reading a crash input.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "boundary/compressor_machine.h"
#include "boundary/machine_info.h"
#include "core/compressor_state.h"
#include "display/describe_value.h"
#include "frontend/parameter_fields.h"
#include "host/embedded_host.h"
#include "numeric/floating_point_mode.h"
#include "tests/support/xorshift.h"

namespace klarvex::fuzz {
namespace {

#define FUZZ_CHECK(condition, ...)                                     \
  do {                                                                 \
    if (!(condition)) {                                                \
      std::fprintf(stderr, "check failed: %s: ", #condition);         \
      std::fprintf(stderr, __VA_ARGS__);                               \
      std::fprintf(stderr, "\n");                                      \
      std::abort();                                                    \
    }                                                                  \
  } while (0)

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint16_t U16() { return static_cast<std::uint16_t>(Byte() | Byte() << 8); }
  std::uint32_t U32() { return U16() | static_cast<std::uint32_t>(U16()) << 16; }
  std::int32_t I32() { return static_cast<std::int32_t>(U32()); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

constexpr std::size_t kMaxMachines = 4;
constexpr std::int32_t kMaxFrames = 1500;  // past both capacities
constexpr int kMaxOperations = 96;
constexpr std::size_t kGuard = 8;  // samples after the block that must stay untouched
constexpr float kDetectorBound = 0x1p64f;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kMax = std::numeric_limits<float>::max();
constexpr float kTiny = std::numeric_limits<float>::denorm_min();

const std::int32_t kRates[16] = {44100, 48000, 22050, 96000, 768000, 1, 0, -1,
                                 std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(),
                                 114, 115, 11, 12, 8000, 192000};
const std::int32_t kCounts[16] = {0, 1, 2, 255, 256, 257, 511, 512, 513, 1024, kMaxFrames, -1, -256,
                                  std::numeric_limits<std::int32_t>::min(), 100, 64};
const std::int32_t kModes[8] = {3, 0, 1, 2, 4, -1, 255, std::numeric_limits<std::int32_t>::min()};
const float kSpecials[16] = {kNaN, -kNaN, kInf, -kInf, kMax, -kMax, kTiny, -kTiny * 1000,
                             0x1p64f, -0x1p65f, 1e30f, 0.0f, -0.0f, 32768.0f, -1e-38f, 0x1p-149f * 3};
const std::int32_t kValues[16] = {0, 1, 2, 3, 127, 128, 255, 256, 499, 500, 65535, 65536, -1, -128,
                                  std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min()};

std::int32_t ReadRate(Reader& in) {
  const std::uint8_t r = in.Byte();
  return r < 16 ? kRates[r] : in.I32();
}

float SignalingNaN() {
  const std::uint32_t bits = 0x7FA00001u;
  float x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

std::uint32_t BitsOf(float x) {
  std::uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// Deterministic noise for the generated fills.
using Noise = test::Xorshift32;

void FillSamples(Reader& in, float* samples, std::size_t n) {
  const std::uint8_t kind = in.Byte() % 5;
  const double amplitude = std::ldexp(1.0, static_cast<int>(in.Byte()) - 150);  // 2^-150 .. 2^105
  Noise noise{in.U32() | 1u};
  const double step = 0.001 + in.Byte() * 0.01;
  for (std::size_t j = 0; j < n; ++j) {
    double x = 0.0;
    switch (kind) {
      case 0: {
        const std::uint32_t bits = in.U32();
        std::memcpy(&samples[j], &bits, sizeof bits);
        continue;
      }
      case 1: x = amplitude * noise.Next(); break;
      case 2: x = amplitude * std::sin(step * static_cast<double>(j)); break;
      case 3: x = 0.0; break;
      case 4: x = (j / 64) % 2 ? amplitude : -amplitude; break;
    }
    samples[j] = static_cast<float>(x > kMax ? kMax : x < -kMax ? -kMax : x);
  }
  // A few special values at chosen places.
  const int specials = in.Byte() % 9;
  for (int k = 0; k < specials && n > 0; ++k) {
    const std::size_t at = in.U16() % n;
    const std::uint8_t which = in.Byte();
    samples[at] = which == 255 ? SignalingNaN() : kSpecials[which % 16];
  }
}

bool IsIdleMode(std::int32_t mode) { return mode == 0 || mode == 1 || mode == 2; }

void CheckState(const CompressorState& s) {
  FUZZ_CHECK(std::isfinite(s.envelope) && s.envelope >= 0.0, "envelope %.17g", s.envelope);
  FUZZ_CHECK(std::isfinite(s.releaseLevel) && s.releaseLevel >= 1.0, "releaseLevel %.17g", s.releaseLevel);
  FUZZ_CHECK(std::isfinite(s.crest) && s.crest >= 0.0f, "crest %.9g", s.crest);
  for (float x : {s.hpfPrevInLeft, s.hpfPrevOutLeft, s.hpfPrevInRight, s.hpfPrevOutRight}) {
    FUZZ_CHECK(std::isfinite(x), "de-esser state %.9g", x);
  }
  for (const HilbertState* h : {&s.hilbertLeft, &s.hilbertRight}) {
    for (int k = 0; k < kHilbertSections; ++k) {
      FUZZ_CHECK(std::isfinite(h->prevIn[k]) && std::isfinite(h->prevOut[k]), "Hilbert state %d: %.9g %.9g", k,
                 h->prevIn[k], h->prevOut[k]);
    }
  }
}

void CheckText(const char* text) {
  if (!text) return;
  FUZZ_CHECK(strnlen(text, kDescriptionTextSize) < static_cast<std::size_t>(kDescriptionTextSize),
             "text not terminated within %d bytes", kDescriptionTextSize);
}

struct Machine {
  std::unique_ptr<host::EmbeddedHost> host;
  int channels = 2;
  bool initialised = false;  // false: the next block runs InitProcessing first
  CompressorState& state() const { return AsCompressor(host->machine())->state; }
};

class Session {
 public:
  void Run(Reader& in) {
    static const bool trace = std::getenv("KLARVEX_FUZZ_TRACE") != nullptr;
    for (int op = 0; op < kMaxOperations && !in.empty(); ++op) {
      const int code = in.Byte() % 10;
      if (trace) std::fprintf(stderr, "op %d: %d\n", op, code);
      switch (code) {
        case 0: Create(in); break;
        case 1: Destroy(in); break;
        case 2: RawTick(in); break;
        case 3: SparseTick(in); break;
        case 4: if (Machine* m = Pick(in)) m->host->SetSampleRate(ReadRate(in)); break;
        case 5: Block(in); break;
        case 6:
          if (Machine* m = Pick(in)) {
            m->host->Restart();
            m->initialised = false;
          }
          break;
        case 7: Describe(in); break;
        case 8: OtherSlot(in); break;
        case 9: ReadInfo(in); break;
      }
      for (const Machine& m : machines_) {
        if (m.host) CheckState(m.state());
      }
    }
  }

 private:
  Machine* Pick(Reader& in) {
    Machine& m = machines_[in.Byte() % kMaxMachines];
    return m.host ? &m : nullptr;
  }

  void Create(Reader& in) {
    Machine& m = machines_[in.Byte() % kMaxMachines];
    host::HostSettings settings;
    m.channels = in.Byte() % 2 ? 2 : 1;
    settings.channels = m.channels == 2 ? host::Channels::kStereo : host::Channels::kMono;
    settings.sampleRate = ReadRate(in);
    settings.attachArgument = in.U32();
    m.host.reset();
    m.host = std::make_unique<host::EmbeddedHost>(host::LinkedModule(), settings);
    m.initialised = false;
    FUZZ_CHECK(m.host->machine() != nullptr, "CreateMachine returned null");
  }

  void Destroy(Reader& in) {
    if (Machine* m = Pick(in)) m->host.reset();
  }

  // Any twelve bytes, markers included.
  void RawTick(Reader& in) {
    Machine* m = Pick(in);
    ParameterBlock block;
    std::uint8_t bytes[sizeof block];
    for (std::uint8_t& b : bytes) b = in.Byte();
    std::memcpy(&block, bytes, sizeof block);
    if (m) m->host->Tick(block);
  }

  // The parameters named in a mask carry a value, the others their markers.
  void SparseTick(Reader& in) {
    Machine* m = Pick(in);
    const std::uint16_t mask = in.U16();
    ParameterBlock block = kNoValues;
    for (int p = 0; p < kParameterCount; ++p) {
      if (!(mask >> p & 1)) continue;
      const auto index = static_cast<ParameterIndex>(p);
      const int value = index == kAttack || index == kDecay ? in.U16() : in.Byte();
      frontend::SetField(block, index, value);
    }
    if (m) m->host->Tick(block);
  }

  void Block(Reader& in) {
    Machine* m = Pick(in);
    const std::uint8_t c = in.Byte();
    const std::int32_t count = c < 16 ? kCounts[c] : static_cast<std::int32_t>(static_cast<std::int16_t>(in.U16())) % (kMaxFrames + 1);
    const std::uint8_t modeCode = in.Byte();
    const std::int32_t mode = modeCode < 8 ? kModes[modeCode] : modeCode < 128 ? modeCode % 6 : in.I32();
    const std::uint8_t fp = in.Byte();
    if (!m) return;

    const std::size_t frames = count > 0 ? static_cast<std::size_t>(count) : 0;
    const std::size_t n = frames * m->channels;
    std::vector<float> samples(n + kGuard);
    FillSamples(in, samples.data(), n);
    for (std::size_t j = n; j < n + kGuard; ++j) samples[j] = static_cast<float>(j) + 0.5f;
    const std::vector<float> input = samples;

    const unsigned mxcsr = CallerMxcsr(fp);
    static const bool trace = std::getenv("KLARVEX_FUZZ_TRACE") != nullptr;
    if (trace) {
      const CompressorState& st = m->state();
      std::fprintf(stderr, "  block count %d mode %d channels %d rate %d; before: envelope %.17g releaseLevel %.17g crest %.9g attackCoef %.17g decayCoef %.17g kneeStartScale %.17g bypass %d\n",
                   count, mode, m->channels, m->host->machine()->timing->sampleRate, st.envelope, st.releaseLevel,
                   st.crest, st.attackCoef, st.decayCoef, st.kneeStartScale, st.bypassMode);
    }
    const bool result = ProcessWithMxcsr(*m, samples.data(), count, mode, mxcsr);
    m->initialised = true;

    FUZZ_CHECK(result == (IsIdleMode(mode) ? mode == 1 : true), "mode %d gave %d", mode, result);
    for (std::size_t j = n; j < n + kGuard; ++j) FUZZ_CHECK(BitsOf(samples[j]) == BitsOf(input[j]), "wrote past the block at %zu", j - n);
    if (IsIdleMode(mode)) {
      for (std::size_t j = 0; j < n; ++j) FUZZ_CHECK(BitsOf(samples[j]) == BitsOf(input[j]), "idle block changed sample %zu", j);
      return;
    }
    for (std::size_t j = 0; j < n; ++j) {
      const float x = input[j];
      if (std::isfinite(x) && std::fabs(x) <= kDetectorBound) {
        FUZZ_CHECK(std::isfinite(samples[j]), "sample %zu of %zu: %.9g in, %.9g out (mode %d, channels %d)", j, n, x,
                   samples[j], mode, m->channels);
      }
    }
  }

  // The caller's floating-point mode: every exception stays masked (an
  // unmasked one would trap inside the block, as the caller asked), the
  // rounding mode, flush-to-zero, denormals-are-zero and the flags as given.
  static unsigned CallerMxcsr(std::uint8_t fp) {
    unsigned mode = 0x1F80u;
    mode |= (fp & 3u) << 13;           // rounding
    if (fp & 4u) mode |= 0x8000u;      // flush to zero
    if (fp & 8u) mode |= 0x0040u;      // denormals are zero
    mode |= (fp >> 4) & 0xFu;          // some flags
    if (fp & 0x80u) mode |= 0x30u;
    return mode;
  }

  static bool ProcessWithMxcsr(Machine& m, float* samples, std::int32_t count, std::int32_t mode, unsigned mxcsr) {
#if defined(__SSE2__)
    bool result = false;
    const unsigned after = ModeLeftBy(mxcsr, [&] { result = m.host->Process(samples, count, mode); });
    // Idle blocks, and InitProcessing before the first block, are arithmetic
    // like any other: they may raise flags but change no control bit.
    if (IsIdleMode(mode) || !m.initialised) {
      FUZZ_CHECK((after & ~0x3Fu) == (mxcsr & ~0x3Fu), "block changed MXCSR control %#x -> %#x", mxcsr, after);
      FUZZ_CHECK((after & mxcsr) == mxcsr, "block cleared MXCSR flags %#x -> %#x", mxcsr, after);
    } else {
      FUZZ_CHECK(after == mxcsr, "processed block changed MXCSR %#x -> %#x", mxcsr, after);
    }
    return result;
#else
    (void)mxcsr;
    return m.host->Process(samples, count, mode);
#endif
  }

  void Describe(Reader& in) {
    Machine* m = Pick(in);
    const std::uint8_t i = in.Byte();
    const std::uint32_t index = i < 12 ? i : i < 128 ? 0xFFFFFFF0u + i % 16 : in.U32();
    const std::uint8_t v = in.Byte();
    const std::int32_t value = v < 16 ? kValues[v] : v < 128 ? v * 4 - 64 : in.I32();
    CheckText(m ? m->host->Describe(index, value) : DescribeParameterValue(index, value));
  }

  // The host slots without a role beyond their default body or a forward to
  // the mixer, with any argument words.
  void OtherSlot(Reader& in) {
    Machine* m = Pick(in);
    const std::uint8_t slot = in.Byte();
    const HostWord a = in.U32(), b = in.U32(), c = in.U32(), d = in.U32();
    if (!m) return;
    MachineBase* base = m->host->machine();
    const MachineBaseOps& ops = *base->ops;
    switch (slot % 15) {
      case 0: ops.processInOut(base, a, b, c, d); break;
      case 1: ops.slot5(base); break;
      case 2: ops.slot6(base, a); break;
      case 3: ops.slot7(base); break;
      case 4: ops.slot8(base, a); break;
      case 5: ops.slot9(base, a); break;
      case 6: ops.slot10(base, a); break;
      case 7: ops.slot11(base, a); break;
      case 8: ops.slot12(base, a, b, c); break;
      case 9: ops.slot13(base, a); break;
      case 10: ops.slot15(base); break;
      case 11: ops.slot16(base, a, b, c); break;
      case 12: ops.slot17(base); break;
      case 13: ops.slot18(base, a); break;
      case 14: MixingOpsOf(base)->slot20(base, a); MixingOpsOf(base)->slot24(base, b); break;
    }
  }

  void ReadInfo(Reader& in) {
    const MachineInfo* info = host::LinkedModule().getInfo();
    const ParameterInfo* p = info->parameters[in.Byte() % info->parameterCount];
    FUZZ_CHECK(p->minimum <= p->maximum, "parameter range");
  }

  Machine machines_[kMaxMachines];
};

}  // namespace
}  // namespace klarvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  klarvex::fuzz::Reader in(data, size);
  klarvex::fuzz::Session session;
  session.Run(in);
  return 0;
}
