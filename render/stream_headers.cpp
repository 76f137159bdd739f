#include "render/stream_headers.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>

namespace klarvex::render {

namespace {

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

}  // namespace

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

namespace {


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

constexpr std::uint32_t kUnknownSize = 0xffffffff;  // AU's "unknown"
// A WAV stream's data size where the length is not known: what sox writes
// to a pipe, and reads back from one without a warning (0xffffffff makes
// both sox and ffmpeg warn of a damaged file).
constexpr std::uint32_t kUnknownWavData = 0x7ffff000;

// The bytes of the samples, where the format says how many frames follow
// and they fit a 32-bit size with room for the header; -1 otherwise.
std::int64_t KnownDataBytes(const StreamFormat& format, int bytesPerSample) {
  if (format.frames < 0) return -1;
  const std::int64_t bytes = format.frames * format.channels * bytesPerSample;
  return bytes + 64 <= std::int64_t{0xffffffff} ? bytes : -1;
}

}  // namespace

// A WAV header for a stream: the exact sizes where the length is known in
// advance (as it is for every input whose header gives it), so that readers
// find the end where it is; else sox's size for a stream of unknown length.
std::string StreamingWavHeader(const StreamFormat& format) {
  const int subtype = format.fileFormat & SF_FORMAT_SUBMASK;
  const int bytes = BytesPerSample(subtype);
  const std::uint32_t tag = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE ? 3
                            : subtype == SF_FORMAT_ULAW                              ? 7
                            : subtype == SF_FORMAT_ALAW                              ? 6
                                                                                     : 1;
  const bool plain = tag == 1;  // the others carry a (zero) extension size
  const std::int64_t known = KnownDataBytes(format, bytes);
  const std::uint32_t dataSize = known >= 0 ? static_cast<std::uint32_t>(known) : kUnknownWavData;
  const std::uint32_t riffSize = 4 + 8 + (plain ? 16 : 18) + 8 + dataSize;  // what follows the RIFF size
  std::string header = "RIFF";
  PutLittle(&header, riffSize, 4);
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
  PutLittle(&header, dataSize, 4);
  return header;
}

// An AU header with the data size where the length is known, else
// "unknown", which the format defines, and the four bytes of empty
// annotation that readers expect.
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
  const int subtype = format.fileFormat & SF_FORMAT_SUBMASK;
  const std::int64_t known = KnownDataBytes(format, BytesPerSample(subtype));
  std::string header = ".snd";
  PutBig(&header, 28, 4);
  PutBig(&header, known >= 0 ? static_cast<std::uint32_t>(known) : kUnknownSize, 4);
  PutBig(&header, encoding, 4);
  PutBig(&header, static_cast<std::uint32_t>(format.sampleRate), 4);
  PutBig(&header, static_cast<std::uint32_t>(format.channels), 4);
  PutBig(&header, 0, 4);
  return header;
}

int BodyFormat(int fileFormat) {
  const int endian = (fileFormat & SF_FORMAT_TYPEMASK) == SF_FORMAT_AU ? SF_ENDIAN_BIG : SF_ENDIAN_LITTLE;
  return SF_FORMAT_RAW | (fileFormat & SF_FORMAT_SUBMASK) | endian;
}

}  // namespace klarvex::render
