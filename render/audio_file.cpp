#include "render/audio_file.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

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
  SF_INFO info{};
  SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
  if (!file) {
    const std::string why = sf_strerror(nullptr);
    close(fd);
    return Status::Error("cannot read input '" + path + "' as audio: " + why);
  }
  if (info.channels < 1 || info.channels > 2) {
    sf_close(file);
    return Status::Error("input '" + path + "' has " + std::to_string(info.channels) +
                         " channels; only mono and stereo files can be rendered");
  }
  std::unique_ptr<SoundFileSource> opened(new SoundFileSource);
  opened->file_ = file;
  opened->format_ = {info.samplerate, info.channels,
                     info.frames >= std::numeric_limits<sf_count_t>::max() / 2 ? -1 : info.frames, info.format};
  opened->coding_ = CodingOf(info.format);
  if (opened->coding_.integer) opened->integers_.resize(static_cast<size_t>(blockFrames * info.channels));
  *source = std::move(opened);
  return {};
}

SoundFileSource::~SoundFileSource() {
  if (file_) sf_close(file_);
}

std::int64_t SoundFileSource::Read(float* samples, std::int64_t frames) {
  const int channels = format_.channels;
  if (!coding_.integer) {
    const sf_count_t got = sf_readf_float(file_, samples, frames);
    if (got < frames && sf_error(file_) != SF_ERR_NO_ERROR) return -1;
    for (sf_count_t i = 0; i < got * channels; ++i) samples[i] = static_cast<float>(samples[i] * kHostScale);
    return got;
  }
  const sf_count_t got = sf_readf_int(file_, integers_.data(), frames);
  if (got < frames && sf_error(file_) != SF_ERR_NO_ERROR) return -1;
  for (sf_count_t i = 0; i < got * channels; ++i)
    samples[i] = static_cast<float>(static_cast<double>(integers_[i]) * kIntegerToHost);
  return got;
}

std::string SoundFileSource::error() const { return sf_strerror(file_); }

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
  SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
  if (!file) return Status::Error("cannot write '" + name + "': " + sf_strerror(nullptr));
  // A float file's PEAK chunk carries the time of writing: without it the same
  // render gives the same file, byte for byte.
  sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  std::unique_ptr<SoundFileSink> opened(new SoundFileSink);
  opened->file_ = file;
  opened->name_ = name;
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
  if (written != frames) return Status::Error("cannot write '" + name_ + "': " + sf_strerror(file_));
  return {};
}

Status SoundFileSink::Close() {
  sf_write_sync(file_);
  const int error = sf_error(file_);
  const std::string why = sf_strerror(file_);
  const int closed = sf_close(file_);
  file_ = nullptr;
  if (error != SF_ERR_NO_ERROR || closed != 0) return Status::Error("cannot write '" + name_ + "': " + why);
  return {};
}

}  // namespace klarvex::render
