// Audio in and out through libsndfile, in the host's scale (full scale at
// 32768). Integer formats go through 32-bit integers (16-bit PCM through
// 16-bit ones, its own samples) and are
// rounded to the file's own bit depth on the way out, so a sample that comes back unchanged
// is written back bit for bit; float formats are scaled by 32768, which is
// exact.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "render/formats.h"
#include "render/status.h"

typedef struct sf_private_tag SNDFILE;

namespace klarvex::render {

struct StreamFormat {
  int sampleRate = 0;
  int channels = 0;
  std::int64_t frames = -1;  // -1 when not known
  int fileFormat = 0;        // libsndfile's SF_FORMAT_* word (major | subtype | endian)
};

// Where the samples come from: a file or a generated signal.
class SampleSource {
 public:
  virtual ~SampleSource() = default;
  virtual const StreamFormat& format() const = 0;
  // Fills up to frames frames of interleaved host-scale samples, every one a
  // finite number; returns the number of frames read, 0 at the end, -1 on a
  // read error (see error()).
  virtual std::int64_t Read(float* samples, std::int64_t frames) = 0;
  // After a failed Read: the source's name in quotes and what went wrong.
  virtual std::string error() const { return {}; }
  // After the last Read: what to warn about the source, each a line.
  virtual std::vector<std::string> EndWarnings() const { return {}; }
};

struct PipeInput;

class SoundFileSource : public SampleSource {
 public:
  // Opens path for reading, "-" for standard input; blockFrames is the
  // largest Read this source gets. A pipe is read as it comes, with the
  // format told from its first bytes.
  static Status Open(const std::string& path, std::int64_t blockFrames, std::unique_ptr<SoundFileSource>* source);
  ~SoundFileSource() override;

  const StreamFormat& format() const override { return format_; }
  std::int64_t Read(float* samples, std::int64_t frames) override;
  std::string error() const override;
  // A file that ends before its header says it does; samples that are not
  // finite numbers (NaN, infinity), which are read as silence.
  std::vector<std::string> EndWarnings() const override;

 private:
  SoundFileSource() = default;
  void ScaleAndSilenceNonFinite(float* samples, std::int64_t values);
  SNDFILE* file_ = nullptr;
  int fd_ = -1;  // the input's, owned: libsndfile reads it and tells where it has read to
  std::unique_ptr<PipeInput> pipe_;  // a stream that cannot seek, read through a short rewind buffer
  bool ended_ = false;
  std::string path_;
  std::string shown_;  // the path in quotes, as messages name it
  std::int64_t claimedFrames_ = -1;  // what the header promises, -1 when it does not say
  bool cutShort_ = false;            // the container is shorter than its header says, which gives no count
  std::int64_t framesRead_ = 0;
  std::int64_t nonFinite_ = 0;            // samples read as silence
  std::int64_t firstNonFiniteFrame_ = -1;
  StreamFormat format_;
  SampleCoding coding_;
  bool sixteenBit_ = false;  // 16-bit PCM, read as 16-bit integers
  std::vector<std::int32_t> integers_;
  std::vector<std::int16_t> shorts_;
};

// A descriptor that libsndfile writes through, with the first errno of a
// failed write. A stream that cannot seek counts its bytes itself. Writes
// are gathered into a buffer of 256 KiB (libsndfile writes 8 KiB at a time
// and does no buffering of its own), sent before any other operation on the
// descriptor and when the sink closes. A regular file has its write-back
// started every few MiB, so that the sync before the rename finds little to do.
struct CheckedDescriptor {
  int fd = -1;
  int error = 0;
  bool stream = false;
  bool regular = false;       // a regular file, whose write-back can be started early
  std::int64_t position = 0;  // stream: bytes written
  bool patching = false;      // stream: after a refused seek, the writes that would patch what is sent
  std::vector<char> buffer;   // gathered writes, pending of them
  std::size_t pending = 0;
  std::int64_t unsynced = 0;  // regular file: bytes written since its write-back was last started
};

class SoundFileSink {
 public:
  // Writes to the open descriptor fd (which stays open) in format; name is
  // the path the user gave, for messages. A descriptor that seeks (and, for
  // some formats, reads) takes any format; one that cannot seek takes those
  // that CanStream, written front to back, WAV and AU with a header whose
  // sizes say "unknown". quality (0 to 1, best) sets the lossy codecs. Every
  // write to fd is checked: a short or failed one fails the sink with the
  // system's reason, however deep in libsndfile it happened.
  static Status Create(int fd, const std::string& name, const StreamFormat& format, std::int64_t blockFrames,
                       double quality, std::unique_ptr<SoundFileSink>* sink);
  ~SoundFileSink();

  Status Write(const float* samples, std::int64_t frames);
  Status Close();
  // Samples that lay beyond the integer range of the file and were clipped.
  std::int64_t clipped() const { return clipped_; }

  // The same write in two steps, for a render that measures what the file
  // holds: Encode gives the samples as the file will hold them (rounded to
  // its integers and clamped, those clamped counted; a float file's as they
  // are), on the host's scale, and WriteEncoded writes exactly those. Encode
  // may run in one thread while WriteEncoded writes an earlier slot in another.
  struct Encoded {
    std::vector<std::int32_t> integers;  // an integer file's samples
    std::vector<std::int16_t> shorts;    // a 16-bit PCM file's, instead
    std::vector<float> asWritten;        // host scale
  };
  // Makes room in into for frames frames, before the first Encode.
  void Reserve(std::int64_t frames, Encoded* into) const;
  void Encode(const float* samples, std::int64_t frames, Encoded* into);
  // The file holds integers: Encode changes what it is given.
  bool integer() const { return coding_.integer; }
  int bits() const { return coding_.bits; }  // of an integer file
  Status WriteEncoded(const Encoded& encoded, std::int64_t frames);

 private:
  SoundFileSink() = default;
  Status Failure(const std::string& fallback) const;

  CheckedDescriptor descriptor_;
  SNDFILE* file_ = nullptr;
  std::string name_;
  int channels_ = 0;
  SampleCoding coding_;
  bool sixteenBit_ = false;  // 16-bit PCM, written as 16-bit integers
  std::vector<std::int32_t> integers_;
  std::vector<std::int16_t> shorts_;
  std::vector<float> floats_;
  std::int64_t clipped_ = 0;  // by Write, or by Encode
};

}  // namespace klarvex::render
