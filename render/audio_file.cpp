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

namespace klarvex::render {

namespace {

constexpr double kHostScale = 32768.0;  // full scale in the host's scale
constexpr double kIntegerToHost = 1.0 / 65536.0;  // libsndfile's integers are full scale at 2^31

std::string Lowercase(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string Extension(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const auto dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return Lowercase(path.substr(dot + 1));
}

std::string FormatInfoName(int command, int format) {
  SF_FORMAT_INFO info{};
  info.format = format;
  if (sf_command(nullptr, command, &info, sizeof info) != 0 || !info.name) return "format 0x" + std::to_string(format);
  return info.name;
}

// Rounds a host-scale sample to an integer of the given bit depth and returns
// it left-justified in 32 bits, as libsndfile takes integers.
std::int32_t ToFileInteger(float sample, int bits, std::int64_t* clipped) {
  const double lowest = -std::ldexp(1.0, bits - 1);
  const double highest = std::ldexp(1.0, bits - 1) - 1;
  double value = std::nearbyint(static_cast<double>(sample) * std::ldexp(1.0, bits - 16));
  if (std::isnan(value)) {
    value = 0;
  } else if (value < lowest) {
    value = lowest;
    ++*clipped;
  } else if (value > highest) {
    value = highest;
    ++*clipped;
  }
  return static_cast<std::int32_t>(static_cast<std::int64_t>(value) * (std::int64_t{1} << (32 - bits)));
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
sf_count_t DescriptorLength(void* user) {
  struct stat about {};
  return fstat(static_cast<CheckedDescriptor*>(user)->fd, &about) == 0 ? about.st_size : -1;
}

sf_count_t DescriptorSeek(sf_count_t offset, int whence, void* user) {
  return lseek(static_cast<CheckedDescriptor*>(user)->fd, offset, whence);
}

sf_count_t DescriptorRead(void* data, sf_count_t count, void* user) {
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

sf_count_t DescriptorWrite(const void* data, sf_count_t count, void* user) {
  auto* descriptor = static_cast<CheckedDescriptor*>(user);
  sf_count_t done = 0;
  while (done < count) {
    const ssize_t written =
        write(descriptor->fd, static_cast<const char*>(data) + done, static_cast<size_t>(count - done));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (!descriptor->error) descriptor->error = written < 0 ? errno : EIO;
      break;
    }
    done += written;
  }
  return done;
}

sf_count_t DescriptorTell(void* user) { return lseek(static_cast<CheckedDescriptor*>(user)->fd, 0, SEEK_CUR); }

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

int FormatForExtension(const std::string& path, bool floatSamples) {
  const std::string extension = Extension(path);
  const int samples = floatSamples ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16;
  if (extension == "wav") return SF_FORMAT_WAV | samples;
  if (extension == "aif" || extension == "aiff") return SF_FORMAT_AIFF | samples;
  if (extension == "au") return SF_FORMAT_AU | samples;
  if (extension == "caf") return SF_FORMAT_CAF | samples;
  if (extension == "flac") return floatSamples ? 0 : SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  if (extension == "ogg" || extension == "oga") return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
  return 0;
}

int FloatVariant(int fileFormat) {
  const int candidate = (fileFormat & (SF_FORMAT_TYPEMASK | SF_FORMAT_ENDMASK)) | SF_FORMAT_FLOAT;
  SF_INFO probe{};
  probe.samplerate = 44100;
  probe.channels = 1;
  probe.format = candidate;
  return sf_format_check(&probe) ? candidate : 0;
}

// --- reading ---------------------------------------------------------------

Status SoundFileSource::Open(const std::string& path, std::int64_t blockFrames,
                             std::unique_ptr<SoundFileSource>* source) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Status::Error("cannot read input '" + path + "': " + std::strerror(errno));
  struct stat about {};
  if (fstat(fd, &about) == 0 && S_ISDIR(about.st_mode)) {
    close(fd);
    return Status::Error("cannot read input '" + path + "': it is a directory");
  }
  const HeaderFacts facts = ReadHeaderFacts(fd);
  SF_INFO info{};
  SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
  if (!file) {
    const std::string why = LibraryError(nullptr);
    close(fd);
    const bool rateInRange = facts.sampleRate >= 1 && facts.sampleRate <= std::numeric_limits<std::int32_t>::max();
    if (facts.sampleRate >= 0 && !rateInRange)
      return Status::Error("cannot read input '" + path + "': its header gives a sample rate of " +
                           std::to_string(static_cast<unsigned long long>(facts.sampleRate)) +
                           " Hz; a rate of 1 to 2147483647 Hz is needed");
    return Status::Error("cannot read input '" + path + "' as audio: " + why);
  }
  if (info.channels < 1 || info.channels > 2) {
    sf_close(file);
    return Status::Error("input '" + path + "' has " + std::to_string(info.channels) +
                         " channels; only mono and stereo files can be rendered");
  }
  std::unique_ptr<SoundFileSource> opened(new SoundFileSource);
  opened->file_ = file;
  opened->path_ = path;
  opened->fd_ = fd;
  opened->cutShort_ = facts.cutShort && facts.claimedFrames < 0;
  opened->format_ = {info.samplerate, info.channels,
                     info.frames >= std::numeric_limits<sf_count_t>::max() / 2 ? -1 : info.frames, info.format};
  opened->coding_ = CodingOf(info.format);
  if (opened->coding_.integer) opened->integers_.resize(static_cast<size_t>(blockFrames * info.channels));
  opened->claimedFrames_ = std::max(opened->format_.frames, facts.claimedFrames);
  *source = std::move(opened);
  return {};
}

SoundFileSource::~SoundFileSource() {
  if (file_) sf_close(file_);
}

std::int64_t SoundFileSource::Read(float* samples, std::int64_t frames) {
  if (ended_) return 0;
  const sf_count_t got = coding_.integer ? sf_readf_int(file_, integers_.data(), frames)
                                         : sf_readf_float(file_, samples, frames);
  if (got < frames && sf_error(file_) != SF_ERR_NO_ERROR) {
    // A decoder that runs out of data inside a frame reports an error: at the
    // end of the file that is a file cut short, warned about at the end.
    struct stat about {};
    if (fstat(fd_, &about) != 0 || lseek(fd_, 0, SEEK_CUR) < about.st_size) return -1;
    ended_ = true;
  }
  const sf_count_t values = got * format_.channels;
  if (coding_.integer) {
    for (sf_count_t i = 0; i < values; ++i)
      samples[i] = static_cast<float>(static_cast<double>(integers_[i]) * kIntegerToHost);
  } else {
    for (sf_count_t i = 0; i < values; ++i) samples[i] = static_cast<float>(samples[i] * kHostScale);
  }
  framesRead_ += got;
  return got;
}

std::string SoundFileSource::error() const { return "'" + path_ + "': " + LibraryError(file_); }

std::string SoundFileSource::EndWarning() const {
  const std::string what = "input '" + path_ + "' ends early: ";
  if (framesRead_ < claimedFrames_)
    return what + std::to_string(framesRead_) + " of " + std::to_string(claimedFrames_) + " frames";
  if (cutShort_) return what + std::to_string(framesRead_) + " frames, less than its header says";
  return {};
}

// --- writing ---------------------------------------------------------------

Status SoundFileSink::Create(int fd, const std::string& name, const StreamFormat& format, std::int64_t blockFrames,
                             std::unique_ptr<SoundFileSink>* sink) {
  SF_INFO info{};
  info.samplerate = format.sampleRate;
  info.channels = format.channels;
  info.format = format.fileFormat;
  if (!sf_format_check(&info))
    return Status::Error("cannot write '" + name + "' as " + FormatName(format.fileFormat) + " at " +
                         std::to_string(format.sampleRate) + " Hz: libsndfile cannot write that format");
  std::unique_ptr<SoundFileSink> opened(new SoundFileSink);
  opened->descriptor_.fd = fd;
  opened->name_ = name;
  static SF_VIRTUAL_IO io = {DescriptorLength, DescriptorSeek, DescriptorRead, DescriptorWrite,
                             DescriptorTell};
  SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &opened->descriptor_);
  if (!file) return opened->Failure(LibraryError(nullptr));
  // A float file's PEAK chunk carries the time of writing: without it the same
  // render gives the same file, byte for byte.
  sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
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
    for (std::int64_t i = 0; i < values; ++i) integers_[i] = ToFileInteger(samples[i], coding_.bits, &clipped_);
    written = sf_writef_int(file_, integers_.data(), frames);
  } else {
    for (std::int64_t i = 0; i < values; ++i) floats_[i] = static_cast<float>(samples[i] / kHostScale);
    written = sf_writef_float(file_, floats_.data(), frames);
  }
  if (written != frames || descriptor_.error) return Failure(descriptor_.error ? std::string() : LibraryError(file_));
  return {};
}

Status SoundFileSink::Close() {
  sf_write_sync(file_);
  const bool failed = sf_error(file_) != SF_ERR_NO_ERROR;
  const std::string why = failed && !descriptor_.error ? LibraryError(file_) : std::string();
  const int closed = sf_close(file_);
  file_ = nullptr;
  if (failed || closed != 0 || descriptor_.error) return Failure(why.empty() ? "closing the file failed" : why);
  return {};
}

// The system's reason when a write failed, else libsndfile's.
Status SoundFileSink::Failure(const std::string& fallback) const {
  return Status::Error("cannot write output '" + name_ + "': " +
                       (descriptor_.error ? std::strerror(descriptor_.error) : fallback));
}


}  // namespace klarvex::render
