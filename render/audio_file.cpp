#include "render/audio_file.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>

#include "render/formats.h"
#include "render/integer_samples.h"
#include "render/pipe_input.h"
#include "render/stream_headers.h"

namespace klarvex::render {

namespace {

constexpr double kHostScale = 32768.0;  // full scale in the host's scale

// 16-bit PCM goes through libsndfile's 16-bit integers, the file's own
// samples: its 32-bit integers would cost a conversion each way, in
// libsndfile and here. The other 16-bit codings keep the 32-bit path.
bool IsSixteenBitPcm(int fileFormat) { return (fileFormat & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16; }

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
}  // namespace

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
    file = sf_open_virtual(PipeInputIo(), SFM_READ, &info, opened->pipe_.get());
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
  opened->sixteenBit_ = IsSixteenBitPcm(info.format);
  const auto values = static_cast<size_t>(blockFrames * info.channels);
  if (opened->sixteenBit_) opened->shorts_.resize(values);
  else if (opened->coding_.integer) opened->integers_.resize(values);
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
  const sf_count_t got = sixteenBit_        ? sf_readf_short(file_, shorts_.data(), frames)
                         : coding_.integer ? sf_readf_int(file_, integers_.data(), frames)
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
  if (sixteenBit_) {
    IntegerSamples::FromFile(shorts_.data(), samples, static_cast<size_t>(values));
  } else if (coding_.integer) {
    IntegerSamples::FromFile(integers_.data(), samples, static_cast<size_t>(values));
  } else {
    ScaleAndSilenceNonFinite(samples, values);
  }
  framesRead_ += got;
  return got;
}

std::string SoundFileSource::error() const { return shown_ + ": " + LibraryError(file_); }

std::vector<std::string> SoundFileSource::EndWarnings() const {
  std::vector<std::string> warnings;
  const std::string what = "input " + shown_ + " ends early: ";
  if (framesRead_ < claimedFrames_)
    warnings.push_back(what + std::to_string(framesRead_) + " of " + std::to_string(claimedFrames_) + " frames");
  else if (cutShort_)
    warnings.push_back(what + std::to_string(framesRead_) + " frames, less than its header says");
  if (nonFinite_ > 0) {
    char at[64];
    std::snprintf(at, sizeof at, "%.3f", static_cast<double>(firstNonFiniteFrame_) / format_.sampleRate);
    warnings.push_back("input " + shown_ + " has " + std::to_string(nonFinite_) + " sample" +
                       (nonFinite_ == 1 ? "" : "s") + " that " + (nonFinite_ == 1 ? "is" : "are") +
                       " not a number or infinite, the first at frame " + std::to_string(firstNonFiniteFrame_) + " (" +
                       at + " s): rendered and measured as silence");
  }
  return warnings;
}

// A float file's samples into the host's scale. A NaN or an infinity becomes
// 0, so that neither the machine nor the meters nor the output ever see one
// (in an integer output an infinity would be a full-scale click); every
// finite sample keeps its bits.
void SoundFileSource::ScaleAndSilenceNonFinite(float* samples, std::int64_t values) {
  for (std::int64_t i = 0; i < values; ++i) {
    if (std::isfinite(samples[i])) {
      samples[i] = static_cast<float>(samples[i] * kHostScale);
      continue;
    }
    if (nonFinite_++ == 0) firstNonFiniteFrame_ = framesRead_ + i / format_.channels;
    samples[i] = 0.0f;
  }
}

// --- writing ---------------------------------------------------------------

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
  if (IsLossy(format.fileFormat)) {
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
  opened->sixteenBit_ = IsSixteenBitPcm(format.fileFormat);
  const auto values = static_cast<size_t>(blockFrames * format.channels);
  if (opened->sixteenBit_) opened->shorts_.resize(values);
  else if (opened->coding_.integer) opened->integers_.resize(values);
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
  if (sixteenBit_) {
    IntegerSamples(coding_.bits).ToFile(samples, shorts_.data(), static_cast<size_t>(values), &clipped_);
    written = sf_writef_short(file_, shorts_.data(), frames);
  } else if (coding_.integer) {
    IntegerSamples(coding_.bits).ToFile(samples, integers_.data(), static_cast<size_t>(values), &clipped_);
    written = sf_writef_int(file_, integers_.data(), frames);
  } else {
    for (std::int64_t i = 0; i < values; ++i) floats_[i] = static_cast<float>(samples[i] / kHostScale);
    written = sf_writef_float(file_, floats_.data(), frames);
  }
  if (written != frames || descriptor_.error) return Failure(descriptor_.error ? std::string() : LibraryError(file_));
  return {};
}

void SoundFileSink::Encode(const float* samples, std::int64_t frames, Encoded* into) {
  const auto values = static_cast<size_t>(frames * channels_);
  into->asWritten.resize(std::max(into->asWritten.size(), values));
  if (!coding_.integer) {
    std::copy_n(samples, values, into->asWritten.begin());
    return;
  }
  if (sixteenBit_) {
    into->shorts.resize(std::max(into->shorts.size(), values));
    IntegerSamples(coding_.bits).ToFile(samples, into->shorts.data(), values, &clipped_);
    IntegerSamples::FromFile(into->shorts.data(), into->asWritten.data(), values);
    return;
  }
  into->integers.resize(std::max(into->integers.size(), values));
  IntegerSamples(coding_.bits).ToFile(samples, into->integers.data(), values, &clipped_);
  IntegerSamples::FromFile(into->integers.data(), into->asWritten.data(), values);
}

void SoundFileSink::Reserve(std::int64_t frames, Encoded* into) const {
  const auto values = static_cast<size_t>(frames * channels_);
  into->asWritten.resize(std::max(into->asWritten.size(), values));
  if (sixteenBit_) into->shorts.resize(std::max(into->shorts.size(), values));
  else if (coding_.integer) into->integers.resize(std::max(into->integers.size(), values));
}

Status SoundFileSink::WriteEncoded(const Encoded& encoded, std::int64_t frames) {
  if (!coding_.integer) return Write(encoded.asWritten.data(), frames);
  const sf_count_t written = sixteenBit_ ? sf_writef_short(file_, encoded.shorts.data(), frames)
                                         : sf_writef_int(file_, encoded.integers.data(), frames);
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
