#include "render/audio_file.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "render/formats.h"
#include "render/integer_samples.h"

namespace klarvex::render {

namespace {

constexpr double kHostScale = 32768.0;  // full scale in the host's scale

std::string FormatInfoName(int command, int format) {
  SF_FORMAT_INFO info{};
  info.format = format;
  if (sf_command(nullptr, command, &info, sizeof info) != 0 || !info.name) return "format 0x" + std::to_string(format);
  return info.name;
}

// What a file's header says, read by hand for the two containers whose
// length libsndfile quietly trims to what the file holds: the frames it
// promises and its sample rate, which libsndfile refuses without saying why
// when it is out of range.
struct HeaderFacts {
  std::int64_t claimedFrames = -1;  // -1: the header does not say
  double sampleRate = -1;           // -1: not read
  bool cutShort = false;            // the container's own length runs past the end of the file
};

std::uint32_t Little(const unsigned char* p, int bytes) {
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | p[i];
  return value;
}

std::uint32_t Big(const unsigned char* p, int bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value = value << 8 | p[i];
  return value;
}

// An 80-bit IEEE extended number, as AIFF gives its sample rate.
double Extended(const unsigned char* p) {
  const int exponent = static_cast<int>(Big(p, 2) & 0x7fff);
  const double mantissa = static_cast<double>(Big(p + 2, 4)) * 4294967296.0 + Big(p + 6, 4);
  const double value = std::ldexp(mantissa, exponent - 16383 - 63);
  return (p[0] & 0x80) ? -value : value;
}

// Walks the chunks of a RIFF WAVE (little-endian) or AIFF (big-endian) file.
HeaderFacts ReadHeaderFacts(int fd) {
  HeaderFacts facts;
  struct stat about {};
  unsigned char head[12];
  if (fstat(fd, &about) != 0 || pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) return facts;
  const bool wav = std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
  const bool aiff = std::memcmp(head, "FORM", 4) == 0 &&
                    (std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0);
  if (!wav && !aiff) return facts;
  auto number = [&](const unsigned char* p, int bytes) { return wav ? Little(p, bytes) : Big(p, bytes); };
  const std::int64_t fileSize = about.st_size;
  facts.cutShort = std::int64_t{number(head + 4, 4)} + 8 > fileSize;
  std::int64_t blockAlign = 0;
  for (std::int64_t at = 12; at + 8 <= fileSize;) {
    unsigned char chunk[8 + 18];
    const ssize_t got = pread(fd, chunk, sizeof chunk, at);
    if (got < 8) break;
    const std::int64_t size = number(chunk + 4, 4);
    const unsigned char* body = chunk + 8;
    if (wav && std::memcmp(chunk, "fmt ", 4) == 0 && got >= 8 + 16) {
      facts.sampleRate = Little(body + 4, 4);
      blockAlign = Little(body + 12, 2);
    } else if (wav && std::memcmp(chunk, "data", 4) == 0) {
      if (blockAlign > 0 && size != 0xffffffff) facts.claimedFrames = size / blockAlign;
      break;
    } else if (aiff && std::memcmp(chunk, "COMM", 4) == 0 && got >= 8 + 18) {
      facts.claimedFrames = Big(body + 2, 4);
      facts.sampleRate = Extended(body + 8);
    }
    at += 8 + size + (size & 1);
  }
  return facts;
}

// libsndfile keeps the error of the last open in one place for the whole
// process: opens in several threads take turns, so that each reads its own.
std::mutex gOpening;

// libsndfile's text for the error of file (or of the last open, for null).
// For a number outside its table, which some codecs leave behind, it would
// print a line on standard output, where the audio may be going: those get
// a text of ours.
std::string LibraryError(SNDFILE* file) {
  if (sf_error(file) < 0) return "unspecified error in the codec";
  return sf_strerror(file);
}

// libsndfile's file operations on a descriptor, keeping the first error of a
// write: some of its formats drop the result of the writes they make while
// flushing and closing.
bool Flush(CheckedDescriptor* descriptor);

sf_count_t DescriptorLength(void* user) {
  auto* descriptor = static_cast<CheckedDescriptor*>(user);
  if (descriptor->stream) return descriptor->position;
  Flush(descriptor);
  struct stat about {};
  return fstat(descriptor->fd, &about) == 0 ? about.st_size : -1;
}

// A stream stays where it is: a seek that would move it fails. The formats
// written to streams only try that at the end, to patch a header already
// sent (FLAC's sizes and checksum, MP3's tag); the writes that follow such
// a seek would land after the audio instead, so they are dropped until a
// seek comes back to the end.
sf_count_t DescriptorSeek(sf_count_t offset, int whence, void* user) {
  auto* descriptor = static_cast<CheckedDescriptor*>(user);
  if (!descriptor->stream) return Flush(descriptor) ? lseek(descriptor->fd, offset, whence) : -1;
  const bool stays = (whence == SEEK_CUR && offset == 0 && !descriptor->patching) ||
                     (whence == SEEK_SET && offset == descriptor->position) ||
                     (whence == SEEK_END && offset == 0);
  descriptor->patching = !stays;
  if (stays) return descriptor->position;
  errno = ESPIPE;
  return -1;
}

sf_count_t DescriptorRead(void* data, sf_count_t count, void* user) {
  if (!Flush(static_cast<CheckedDescriptor*>(user))) return 0;
  const int fd = static_cast<CheckedDescriptor*>(user)->fd;
  sf_count_t done = 0;
  while (done < count) {
    const ssize_t got = read(fd, static_cast<char*>(data) + done, static_cast<size_t>(count - done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += got;
  }
  return done;
}

constexpr size_t kWriteBuffer = size_t{1} << 18;
constexpr std::int64_t kWriteBackEvery = std::int64_t{1} << 20;

// Writes all of data to the descriptor, keeping the first error.
sf_count_t WriteThrough(CheckedDescriptor* descriptor, const char* data, sf_count_t count) {
  sf_count_t done = 0;
  while (done < count) {
    const ssize_t written = write(descriptor->fd, data + done, static_cast<size_t>(count - done));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (!descriptor->error) descriptor->error = written < 0 ? errno : EIO;
      break;
    }
    done += written;
  }
  if (descriptor->regular && (descriptor->unsynced += done) >= kWriteBackEvery) {
    // Starts the write-back of what the file has so far, without waiting for it.
    sync_file_range(descriptor->fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    descriptor->unsynced = 0;
  }
  return done;
}

// Sends the gathered writes; false if that failed.
bool Flush(CheckedDescriptor* descriptor) {
  const auto pending = static_cast<sf_count_t>(descriptor->pending);
  descriptor->pending = 0;
  return pending == 0 || WriteThrough(descriptor, descriptor->buffer.data(), pending) == pending;
}

sf_count_t DescriptorWrite(const void* data, sf_count_t count, void* user) {
  auto* descriptor = static_cast<CheckedDescriptor*>(user);
  if (descriptor->patching) return count;
  if (descriptor->error) return 0;
  if (descriptor->buffer.size() < kWriteBuffer) descriptor->buffer.resize(kWriteBuffer);
  if (descriptor->pending + static_cast<size_t>(count) > kWriteBuffer && !Flush(descriptor)) return 0;
  sf_count_t done = count;
  if (static_cast<size_t>(count) >= kWriteBuffer) {
    done = WriteThrough(descriptor, static_cast<const char*>(data), count);
  } else {
    std::memcpy(descriptor->buffer.data() + descriptor->pending, data, static_cast<size_t>(count));
    descriptor->pending += static_cast<size_t>(count);
  }
  descriptor->position += done;
  return done;
}

sf_count_t DescriptorTell(void* user) {
  const auto* descriptor = static_cast<CheckedDescriptor*>(user);
  if (descriptor->stream) return descriptor->position;
  const off_t at = lseek(descriptor->fd, 0, SEEK_CUR);
  return at < 0 ? at : at + static_cast<sf_count_t>(descriptor->pending);
}

// --- headers of streams --------------------------------------------------------

void PutLittle(std::string* out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>(value >> (8 * i) & 0xff));
}

void PutBig(std::string* out, std::uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out->push_back(static_cast<char>(value >> (8 * i) & 0xff));
}

int BytesPerSample(int subtype) {
  switch (subtype) {
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW: return 1;
    case SF_FORMAT_PCM_16: return 2;
    case SF_FORMAT_PCM_24: return 3;
    case SF_FORMAT_DOUBLE: return 8;
    default: return 4;
  }
}

constexpr std::uint32_t kUnknownSize = 0xffffffff;  // what streaming writers put where a size goes

// A WAV header whose RIFF and data sizes are unknown, as written to pipes.
std::string StreamingWavHeader(const StreamFormat& format) {
  const int subtype = format.fileFormat & SF_FORMAT_SUBMASK;
  const int bytes = BytesPerSample(subtype);
  const std::uint32_t tag = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE ? 3
                            : subtype == SF_FORMAT_ULAW                              ? 7
                            : subtype == SF_FORMAT_ALAW                              ? 6
                                                                                     : 1;
  const bool plain = tag == 1;  // the others carry a (zero) extension size
  std::string header = "RIFF";
  PutLittle(&header, kUnknownSize, 4);
  header += "WAVEfmt ";
  PutLittle(&header, plain ? 16 : 18, 4);
  PutLittle(&header, tag, 2);
  PutLittle(&header, static_cast<std::uint32_t>(format.channels), 2);
  PutLittle(&header, static_cast<std::uint32_t>(format.sampleRate), 4);
  PutLittle(&header, static_cast<std::uint32_t>(format.sampleRate * format.channels * bytes), 4);
  PutLittle(&header, static_cast<std::uint32_t>(format.channels * bytes), 2);
  PutLittle(&header, static_cast<std::uint32_t>(bytes * 8), 2);
  if (!plain) PutLittle(&header, 0, 2);
  header += "data";
  PutLittle(&header, kUnknownSize, 4);
  return header;
}

// An AU header with the data size "unknown", which the format defines, and
// the four bytes of empty annotation that readers expect.
std::string StreamingAuHeader(const StreamFormat& format) {
  std::uint32_t encoding = 3;
  switch (format.fileFormat & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_ULAW: encoding = 1; break;
    case SF_FORMAT_PCM_S8: encoding = 2; break;
    case SF_FORMAT_PCM_24: encoding = 4; break;
    case SF_FORMAT_PCM_32: encoding = 5; break;
    case SF_FORMAT_FLOAT: encoding = 6; break;
    case SF_FORMAT_DOUBLE: encoding = 7; break;
    case SF_FORMAT_ALAW: encoding = 27; break;
    default: break;
  }
  std::string header = ".snd";
  PutBig(&header, 28, 4);
  PutBig(&header, kUnknownSize, 4);
  PutBig(&header, encoding, 4);
  PutBig(&header, static_cast<std::uint32_t>(format.sampleRate), 4);
  PutBig(&header, static_cast<std::uint32_t>(format.channels), 4);
  PutBig(&header, 0, 4);
  return header;
}

// --- pipes in -------------------------------------------------------------------

}  // namespace

// Standard input or a FIFO, read for libsndfile as if it could seek: what
// was read while the file was being opened is kept, so that the format
// probes may go back over the header; after that only forward moves work.
// The buffer is bounded, and so is the memory of a stream of any length.
struct PipeInput {
  static constexpr size_t kMostKept = size_t{4} << 20;

  int fd = -1;
  std::vector<char> kept;  // the stream's first bytes, while opening
  bool keeping = true;
  std::int64_t position = 0;  // where the reader is
  std::int64_t received = 0;  // bytes taken from fd
  bool ended = false;         // fd has given its last byte
  bool lookingAhead = false;  // opening: at a position further on than may be kept, not read

  // Takes more bytes from the descriptor, keeping them while opening.
  sf_count_t Pull(char* data, sf_count_t count) {
    sf_count_t done = 0;
    while (done < count) {
      const ssize_t got = read(fd, data + done, static_cast<size_t>(count - done));
      if (got < 0 && errno == EINTR) continue;
      if (got == 0) ended = true;
      if (got <= 0) break;
      done += got;
    }
    if (keeping && kept.size() + static_cast<size_t>(done) <= kMostKept) kept.insert(kept.end(), data, data + done);
    else keeping = false;
    received += done;
    return done;
  }

  sf_count_t Read(char* data, sf_count_t count) {
    if (lookingAhead) return 0;
    sf_count_t done = 0;
    if (position < received) {
      // Going over kept bytes again.
      const std::int64_t available = std::min<std::int64_t>(received, static_cast<std::int64_t>(kept.size())) - position;
      if (available <= 0) return 0;
      done = std::min<sf_count_t>(count, available);
      std::memcpy(data, kept.data() + position, static_cast<size_t>(done));
      position += done;
      if (position < received) return done;
    }
    const sf_count_t pulled = Pull(data + done, count - done);
    position += pulled;
    if (!keeping && !kept.empty() && position >= received) {
      kept.clear();
      kept.shrink_to_fit();
    }
    return done + pulled;
  }

  sf_count_t Seek(sf_count_t offset, int whence) {
    const std::int64_t target = whence == SEEK_SET ? offset : whence == SEEK_CUR ? position + offset : -1;
    if (target < 0) {
      errno = ESPIPE;
      return -1;
    }
    if (target <= received) {
      if (target < received && target >= static_cast<std::int64_t>(kept.size())) {
        errno = ESPIPE;
        return -1;
      }
      position = target;
      lookingAhead = false;
      return position;
    }
    // While opening, a reader that looks for more of the header after the
    // audio (a WAV's chunks after its data) would have all the audio read
    // to get there, and more of it than can be kept to come back to: there
    // it finds the end instead, and comes back to the audio, which is still
    // unread in the stream.
    if (keeping && target > static_cast<std::int64_t>(kMostKept)) {
      position = target;
      lookingAhead = true;
      return position;
    }
    // Forward past what was read: read up to there.
    position = received;
    char skip[4096];
    while (position < target) {
      const sf_count_t got = Read(skip, std::min<sf_count_t>(sizeof skip, target - position));
      if (got <= 0) break;
    }
    return position;
  }

  // Opened: the header will not be read again.
  void Opened() {
    keeping = false;
    if (position >= received) {
      kept.clear();
      kept.shrink_to_fit();
    }
  }
};

namespace {

// An unknown length: as long as anything could be, so that the readers
// read to the end of the stream.
constexpr sf_count_t kStreamLength = std::numeric_limits<std::int32_t>::max() * sf_count_t{1024};

sf_count_t PipeLength(void*) { return kStreamLength; }
sf_count_t PipeSeek(sf_count_t offset, int whence, void* user) { return static_cast<PipeInput*>(user)->Seek(offset, whence); }
sf_count_t PipeRead(void* data, sf_count_t count, void* user) {
  return static_cast<PipeInput*>(user)->Read(static_cast<char*>(data), count);
}
sf_count_t PipeWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t PipeTell(void* user) { return static_cast<PipeInput*>(user)->position; }

}  // namespace

SampleCoding CodingOf(int fileFormat) {
  switch (fileFormat & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: return {true, 8};
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_ALAC_16: return {true, 16};
    case SF_FORMAT_ALAC_20: return {true, 20};
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_ALAC_24:
    case SF_FORMAT_DWVW_24: return {true, 24};
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_ALAC_32: return {true, 32};
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III: return {false, 32};
    default: return {true, 16};  // companded and ADPCM codings carry 16-bit samples
  }
}

std::string FormatName(int fileFormat) {
  return FormatInfoName(SFC_GET_FORMAT_INFO, fileFormat & SF_FORMAT_TYPEMASK) + ", " +
         FormatInfoName(SFC_GET_FORMAT_INFO, fileFormat & SF_FORMAT_SUBMASK);
}

// --- reading ---------------------------------------------------------------

namespace {

// A stream's header may give its length as "unknown" with a size that
// looks like one: those count as no length at all.
constexpr std::int64_t kLargestStreamSize = 0x7fff0000;

std::int64_t StreamFrames(const SF_INFO& info) {
  if (info.frames <= 0 || info.frames >= std::numeric_limits<sf_count_t>::max() / 2) return -1;
  const std::int64_t bytes = std::max(1, CodingOf(info.format).bits / 8) * std::int64_t{info.channels};
  return info.frames * bytes < kLargestStreamSize ? info.frames : -1;
}

}  // namespace

Status SoundFileSource::Open(const std::string& path, std::int64_t blockFrames,
                             std::unique_ptr<SoundFileSource>* source) {
  const bool standardInput = path == "-";
  const std::string shown = standardInput ? "'-' (standard input)" : "'" + path + "'";
  const int fd = standardInput ? fcntl(0, F_DUPFD_CLOEXEC, 3) : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Status::Error("cannot read input " + shown + ": " + std::strerror(errno));
  struct stat about {};
  if (fstat(fd, &about) == 0 && S_ISDIR(about.st_mode)) {
    close(fd);
    return Status::Error("cannot read input " + shown + ": it is a directory");
  }
  // The source owns the descriptor from here on and closes it, once.
  // libsndfile gets a duplicate of its own to close: it closes what it is
  // given even when it cannot open it, whatever it is told.
  std::unique_ptr<SoundFileSource> opened(new SoundFileSource);
  opened->fd_ = fd;
  const bool seekable = lseek(fd, 0, SEEK_CUR) >= 0;
  const HeaderFacts facts = seekable ? ReadHeaderFacts(fd) : HeaderFacts{};
  SF_INFO info{};
  SNDFILE* file = nullptr;
  std::unique_lock<std::mutex> opening(gOpening);
  if (seekable) {
    const int theirs = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    file = theirs >= 0 ? sf_open_fd(theirs, SFM_READ, &info, SF_TRUE) : nullptr;
  } else {
    opened->pipe_ = std::make_unique<PipeInput>();
    opened->pipe_->fd = fd;
    static SF_VIRTUAL_IO io = {PipeLength, PipeSeek, PipeRead, PipeWrite, PipeTell};
    file = sf_open_virtual(&io, SFM_READ, &info, opened->pipe_.get());
    if (file) opened->pipe_->Opened();
  }
  const std::string why = file ? std::string() : LibraryError(nullptr);
  opening.unlock();
  if (!file) {
    const bool rateInRange = facts.sampleRate >= 1 && facts.sampleRate <= std::numeric_limits<std::int32_t>::max();
    if (facts.sampleRate >= 0 && !rateInRange)
      return Status::Error("cannot read input " + shown + ": its header gives a sample rate of " +
                           std::to_string(static_cast<unsigned long long>(facts.sampleRate)) +
                           " Hz; a rate of 1 to 2147483647 Hz is needed");
    return Status::Error("cannot read input " + shown + " as audio: " + why);
  }
  if (info.channels < 1 || info.channels > 2) {
    sf_close(file);
    return Status::Error("input " + shown + " has " + std::to_string(info.channels) +
                         " channels; only mono and stereo files can be rendered");
  }
  opened->file_ = file;
  opened->path_ = path;
  opened->shown_ = shown;
  opened->cutShort_ = facts.cutShort && facts.claimedFrames < 0;
  const std::int64_t frames =
      seekable ? (info.frames >= std::numeric_limits<sf_count_t>::max() / 2 ? -1 : info.frames) : StreamFrames(info);
  opened->format_ = {info.samplerate, info.channels, frames, info.format};
  opened->coding_ = CodingOf(info.format);
  if (opened->coding_.integer) opened->integers_.resize(static_cast<size_t>(blockFrames * info.channels));
  opened->claimedFrames_ = std::max(opened->format_.frames, facts.claimedFrames);
  *source = std::move(opened);
  return {};
}

SoundFileSource::~SoundFileSource() {
  if (file_) sf_close(file_);
  if (fd_ >= 0) close(fd_);
}

std::int64_t SoundFileSource::Read(float* samples, std::int64_t frames) {
  if (ended_) return 0;
  const sf_count_t got = coding_.integer ? sf_readf_int(file_, integers_.data(), frames)
                                         : sf_readf_float(file_, samples, frames);
  if (got < frames && sf_error(file_) != SF_ERR_NO_ERROR) {
    // A decoder that runs out of data inside a frame reports an error: at the
    // end of the file that is a file cut short, warned about at the end.
    if (pipe_) {
      if (!pipe_->ended) return -1;
    } else {
      struct stat about {};
      if (fstat(fd_, &about) != 0 || lseek(fd_, 0, SEEK_CUR) < about.st_size) return -1;
    }
    ended_ = true;
  }
  const sf_count_t values = got * format_.channels;
  if (coding_.integer) {
    IntegerSamples::FromFile(integers_.data(), samples, static_cast<size_t>(values));
  } else {
    for (sf_count_t i = 0; i < values; ++i) samples[i] = static_cast<float>(samples[i] * kHostScale);
  }
  framesRead_ += got;
  return got;
}

std::string SoundFileSource::error() const { return shown_ + ": " + LibraryError(file_); }

std::string SoundFileSource::EndWarning() const {
  const std::string what = "input " + shown_ + " ends early: ";
  if (framesRead_ < claimedFrames_)
    return what + std::to_string(framesRead_) + " of " + std::to_string(claimedFrames_) + " frames";
  if (cutShort_) return what + std::to_string(framesRead_) + " frames, less than its header says";
  return {};
}

// --- writing ---------------------------------------------------------------

namespace {

// The format libsndfile writes after a header of ours: the samples alone,
// in the byte order of the header's container.
int BodyFormat(int fileFormat) {
  const int endian = (fileFormat & SF_FORMAT_TYPEMASK) == SF_FORMAT_AU ? SF_ENDIAN_BIG : SF_ENDIAN_LITTLE;
  return SF_FORMAT_RAW | (fileFormat & SF_FORMAT_SUBMASK) | endian;
}

bool IsLossyFormat(int fileFormat) {
  const int subtype = fileFormat & SF_FORMAT_SUBMASK;
  return subtype == SF_FORMAT_VORBIS || subtype == SF_FORMAT_OPUS || subtype == SF_FORMAT_MPEG_LAYER_III;
}

}  // namespace

Status SoundFileSink::Create(int fd, const std::string& name, const StreamFormat& format, std::int64_t blockFrames,
                             double quality, std::unique_ptr<SoundFileSink>* sink) {
  SF_INFO info{};
  info.samplerate = format.sampleRate;
  info.channels = format.channels;
  info.format = format.fileFormat;
  if (!sf_format_check(&info))
    return Status::Error("cannot write '" + name + "' as " + FormatName(format.fileFormat) + " at " +
                         std::to_string(format.sampleRate) + " Hz: libsndfile cannot write that format");
  std::unique_ptr<SoundFileSink> opened(new SoundFileSink);
  opened->descriptor_.fd = fd;
  opened->descriptor_.stream = lseek(fd, 0, SEEK_CUR) < 0;
  struct stat about {};
  opened->descriptor_.regular = fstat(fd, &about) == 0 && S_ISREG(about.st_mode);
  opened->name_ = name;
  if (opened->descriptor_.stream) {
    if (!CanStream(format.fileFormat))
      return Status::Error("cannot write '" + name + "': " + FormatName(format.fileFormat) +
                           " cannot be written to a stream");
    const int major = format.fileFormat & SF_FORMAT_TYPEMASK;
    if (major == SF_FORMAT_WAV || major == SF_FORMAT_AU) {
      const std::string header = major == SF_FORMAT_WAV ? StreamingWavHeader(format) : StreamingAuHeader(format);
      if (DescriptorWrite(header.data(), static_cast<sf_count_t>(header.size()), &opened->descriptor_) !=
          static_cast<sf_count_t>(header.size()))
        return opened->Failure("cannot write the header");
      info.format = BodyFormat(format.fileFormat);
    }
  }
  static SF_VIRTUAL_IO io = {DescriptorLength, DescriptorSeek, DescriptorRead, DescriptorWrite,
                             DescriptorTell};
  std::unique_lock<std::mutex> opening(gOpening);
  SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &opened->descriptor_);
  if (!file) return opened->Failure(LibraryError(nullptr));
  opening.unlock();
  // A float file's PEAK chunk carries the time of writing: without it the same
  // render gives the same file, byte for byte.
  sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  if (IsLossyFormat(format.fileFormat)) {
    // MP3 at a constant rate, as encoders give it by default: a variable
    // one follows the material and falls far below a source's rate on
    // sparse material. libsndfile's compression level runs the other way
    // from quality: 0 is the best.
    if ((format.fileFormat & SF_FORMAT_SUBMASK) == SF_FORMAT_MPEG_LAYER_III) {
      int mode = SF_BITRATE_MODE_CONSTANT;
      sf_command(file, SFC_SET_BITRATE_MODE, &mode, sizeof mode);
    }
    double level = 1.0 - std::clamp(quality, 0.0, 1.0);
    sf_command(file, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
  }
  opened->file_ = file;
  opened->channels_ = format.channels;
  opened->coding_ = CodingOf(format.fileFormat);
  const auto values = static_cast<size_t>(blockFrames * format.channels);
  if (opened->coding_.integer) opened->integers_.resize(values);
  else opened->floats_.resize(values);
  *sink = std::move(opened);
  return {};
}

SoundFileSink::~SoundFileSink() {
  if (file_) sf_close(file_);
}

Status SoundFileSink::Write(const float* samples, std::int64_t frames) {
  const std::int64_t values = frames * channels_;
  sf_count_t written;
  if (coding_.integer) {
    IntegerSamples(coding_.bits).ToFile(samples, integers_.data(), static_cast<size_t>(values), &clipped_);
    written = sf_writef_int(file_, integers_.data(), frames);
  } else {
    for (std::int64_t i = 0; i < values; ++i) floats_[i] = static_cast<float>(samples[i] / kHostScale);
    written = sf_writef_float(file_, floats_.data(), frames);
  }
  if (written != frames || descriptor_.error) return Failure(descriptor_.error ? std::string() : LibraryError(file_));
  return {};
}

// The output's own sync comes when it is committed.
Status SoundFileSink::Close() {
  const bool failed = sf_error(file_) != SF_ERR_NO_ERROR;
  const std::string why = failed && !descriptor_.error ? LibraryError(file_) : std::string();
  const int closed = sf_close(file_);
  file_ = nullptr;
  Flush(&descriptor_);
  if (failed || closed != 0 || descriptor_.error) return Failure(why.empty() ? "closing the file failed" : why);
  return {};
}

// The system's reason when a write failed, else libsndfile's.
Status SoundFileSink::Failure(const std::string& fallback) const {
  return Status::Error("cannot write output '" + name_ + "': " +
                       (descriptor_.error ? std::strerror(descriptor_.error) : fallback));
}


}  // namespace klarvex::render
