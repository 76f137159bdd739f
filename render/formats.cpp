/*
 * Maps between output type names, file extensions and libsndfile format codes, and picks the
 * format an output is written in. One table, kTypes, drives the lookups by name and by format
 * code, the choice of format and the question of streaming. ChooseOutputFormat first checks the
 * codec's sample rates, then takes the type's fixed codec, 32-bit float on request, or the nearest
 * sample type the container holds. CodingOf supplies the depth that this search for the nearest
 * type starts from.
 */
#include "render/formats.h"

#include <sndfile.h>

#include <algorithm>
#include <initializer_list>
#include <vector>


namespace klarvex::render {

namespace {

// Asks the library itself, not an open file, hence the null handle. A code it does not know, or
// has no name for, gets a text made from its number.
std::string FormatInfoName(int command, int format) {
  SF_FORMAT_INFO info{};
  info.format = format;
  if (sf_command(nullptr, command, &info, sizeof info) != 0 || !info.name) return "format 0x" + std::to_string(format);
  return info.name;
}

// A codec of 0 leaves the sample type to be chosen from the input's; any other value fixes it. Ogg
// Vorbis and Ogg Opus share a container and differ only in that codec. Unused extension places are
// null, and the lookups skip them.
constexpr OutputType kTypes[] = {
    {"wav", {"wav", "wave", nullptr}, SF_FORMAT_WAV, 0, Streaming::kOwnHeader, "WAV"},
    {"flac", {"flac", nullptr, nullptr}, SF_FORMAT_FLAC, 0, Streaming::kDirect, "FLAC"},
    {"ogg", {"ogg", "oga", nullptr}, SF_FORMAT_OGG, SF_FORMAT_VORBIS, Streaming::kDirect, "Ogg Vorbis"},
    {"opus", {"opus", nullptr, nullptr}, SF_FORMAT_OGG, SF_FORMAT_OPUS, Streaming::kDirect, "Ogg Opus"},
    {"mp3", {"mp3", nullptr, nullptr}, SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III, Streaming::kDirect, "MP3"},
    {"aiff", {"aiff", "aif", "aifc"}, SF_FORMAT_AIFF, 0, Streaming::kSpool, "AIFF"},
    {"au", {"au", "snd", nullptr}, SF_FORMAT_AU, 0, Streaming::kOwnHeader, "AU"},
    {"w64", {"w64", nullptr, nullptr}, SF_FORMAT_W64, 0, Streaming::kSpool, "Wave64"},
    {"caf", {"caf", nullptr, nullptr}, SF_FORMAT_CAF, 0, Streaming::kSpool, "CAF"},
    {"rf64", {"rf64", nullptr, nullptr}, SF_FORMAT_RF64, 0, Streaming::kSpool, "RF64"},
    {"raw", {"raw", "pcm", nullptr}, SF_FORMAT_RAW, 0, Streaming::kDirect, "raw samples"},
};

// Further extensions of files libsndfile reads, offered when a folder is the input.
constexpr const char* kAlsoRead[] = {"paf", "svx", "nist", "sph", "voc", "ircam", "sf", "mat", "pvf", "xi", "htk", "sds", "avr", "sd2", "wve", "mpc", "m1a", "mp2"};

// The sample rates the lossy codecs take; the renderer does not resample.
constexpr int kOpusRates[] = {8000, 12000, 16000, 24000, 48000};
constexpr int kMpegRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 names pass through as
// they are.
std::string Lowercase(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Asks libsndfile whether the combination is valid, without opening a file. A rate of 0 or less is
// replaced by 44100, so that an unset rate does not make the check fail.
bool Holds(int fileFormat, int sampleRate, int channels) {
  SF_INFO probe{};
  probe.samplerate = sampleRate > 0 ? sampleRate : 44100;
  probe.channels = channels;
  probe.format = fileFormat;
  return sf_format_check(&probe) != 0;
}

bool IsLossy(int subtype) {
  return subtype == SF_FORMAT_VORBIS || subtype == SF_FORMAT_OPUS || subtype == SF_FORMAT_MPEG_LAYER_I ||
         subtype == SF_FORMAT_MPEG_LAYER_II || subtype == SF_FORMAT_MPEG_LAYER_III;
}

// The sample types to try for an input's, nearest first: the same depth,
// then deeper, then shallower; floats stay floats before they become 24-bit.
std::vector<int> Candidates(int subtype) {
  const SampleCoding coding = CodingOf(subtype);
  // Has to come before the test for floats: CodingOf reports the lossy codecs as not integer, and
  // they would get float candidates.
  if (IsLossy(subtype)) return {SF_FORMAT_PCM_16, SF_FORMAT_PCM_24};  // what a decoder's output is usually kept as
  if (!coding.integer) {
    if (subtype == SF_FORMAT_DOUBLE) return {SF_FORMAT_DOUBLE, SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16};
    return {SF_FORMAT_FLOAT, SF_FORMAT_DOUBLE, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16};
  }
  // The input's own coding goes first, so mu-law stays mu-law in a container that has it. The
  // lists below may repeat it, which only asks the same question twice. For example, 32-bit
  // samples bound for FLAC fail at 32 bits and settle on 24.
  std::vector<int> list = {subtype};
  switch (coding.bits) {
    case 8:
      list.insert(list.end(), {SF_FORMAT_PCM_S8, SF_FORMAT_PCM_U8, SF_FORMAT_PCM_16, SF_FORMAT_PCM_24});
      break;
    case 16: list.insert(list.end(), {SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_PCM_32}); break;
    // There is no plain 20-bit type in the list, so 20-bit ALAC goes to 24 bits, where nothing is
    // lost.
    case 20:
    case 24: list.insert(list.end(), {SF_FORMAT_PCM_24, SF_FORMAT_PCM_32, SF_FORMAT_PCM_16}); break;
    default: list.insert(list.end(), {SF_FORMAT_PCM_32, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16}); break;
  }
  return list;
}

// Joins with commas and puts "or" before the last: 8000, 12000 and 16000 become "8000, 12000 or
// 16000 Hz".
std::string RatesText(std::span<const int> rates) {
  std::string text;
  for (size_t i = 0; i < rates.size(); ++i)
    text += (i == 0 ? "" : i + 1 == rates.size() ? " or " : ", ") + std::to_string(rates[i]);
  return text + " Hz";
}

// Opus is told by its codec, because its container is also Vorbis's; MP3 by its container. An
// empty list means no limit here. So 44100 Hz is refused for Opus and passes for MP3.
Status CheckCodecRate(const OutputType& type, int sampleRate) {
  const std::span<const int> rates = type.codec == SF_FORMAT_OPUS ? std::span<const int>(kOpusRates)
                                     : type.major == SF_FORMAT_MPEG ? std::span<const int>(kMpegRates)
                                                                    : std::span<const int>();
  if (rates.empty() || std::find(rates.begin(), rates.end(), sampleRate) != rates.end()) return {};
  return Status::Error(std::string(type.label) + " takes a sample rate of " + RatesText(rates) + ", not " +
                       std::to_string(sampleRate) + " Hz (the renderer keeps the input's rate)");
}

}  // namespace

std::span<const OutputType> OutputTypes() { return kTypes; }

// Takes a type's name or an extension, in either case and with or without the dot: ".WAVE" finds
// "wav". The result points into the static table, so the caller must not free it; null means no
// such type.
const OutputType* FindOutputType(const std::string& name) {
  const std::string wanted = Lowercase(name.size() > 1 && name[0] == '.' ? name.substr(1) : name);
  for (const OutputType& type : kTypes) {
    if (wanted == type.name) return &type;
    for (const char* extension : type.extensions)
      if (extension && wanted == extension) return &type;
  }
  return nullptr;
}

const OutputType* TypeOfFormat(int fileFormat) {
  int major = fileFormat & SF_FORMAT_TYPEMASK;
  // The extensible layout is a WAV (the one other programs write for more
  // than 16 bits or 2 channels); its samples fit the plain one.
  if (major == SF_FORMAT_WAVEX) major = SF_FORMAT_WAV;
  const int subtype = fileFormat & SF_FORMAT_SUBMASK;
  // Ogg needs the codec compared as well, so an Ogg file with a codec other than Vorbis or Opus
  // has no type here.
  for (const OutputType& type : kTypes)
    if (type.major == major && (major != SF_FORMAT_OGG || type.codec == subtype)) return &type;
  return nullptr;
}

std::string OutputTypeNames() {
  std::string names;
  for (const OutputType& type : kTypes) {
    if (!names.empty()) names += ", ";
    names += type.name;
  }
  return names;
}

// Looks at the last path component only, so the dot in "a.b/take" does not count. A name whose
// only dot comes first, as ".wav", has no extension, and neither has "take.".
std::string ExtensionOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return {};
  return Lowercase(name.substr(dot + 1));
}

// Sets *fileFormat only on success. An inputFormat of 0 stands for an input without a file format,
// as the demo signal has, and leads to 16-bit PCM unless floats or a fixed codec decide first.
Status ChooseOutputFormat(const OutputType& type, int inputFormat, bool floatSamples, int sampleRate, int channels,
                          int* fileFormat) {
  if (Status rate = CheckCodecRate(type, sampleRate); !rate.ok()) return rate;
  if (type.codec) {
    if (floatSamples) return Status::Error(std::string("--float: ") + type.label + " keeps no float samples (it is lossy)");
    *fileFormat = type.major | type.codec;
    return {};
  }
  // The byte order stays the input's where the container is the same.
  const bool sameContainer = (inputFormat & SF_FORMAT_TYPEMASK) == type.major;
  const int endian = sameContainer ? inputFormat & SF_FORMAT_ENDMASK : 0;
  if (floatSamples) {
    if (!Holds(type.major | SF_FORMAT_FLOAT, sampleRate, channels))
      return Status::Error(std::string("--float: ") + type.label + " cannot hold 32-bit float samples");
    *fileFormat = type.major | SF_FORMAT_FLOAT | endian;
    return {};
  }
  const int subtype = inputFormat ? inputFormat & SF_FORMAT_SUBMASK : SF_FORMAT_PCM_16;
  for (const int candidate : Candidates(subtype)) {
    if (Holds(type.major | candidate | endian, sampleRate, channels)) {
      *fileFormat = type.major | candidate | endian;
      return {};
    }
    // The byte order is given up before the sample type: the same candidate is tried in the
    // container's default order before the next one gets its turn.
    if (endian && Holds(type.major | candidate, sampleRate, channels)) {
      *fileFormat = type.major | candidate;
      return {};
    }
  }
  return Status::Error(std::string(type.label) + " cannot hold the samples of " + FormatName(inputFormat));
}

// Says whether a format can be written without a spool. For types with a header of ours the sample
// coding decides too: 16-bit WAV passes, ADPCM in a WAV does not. A format outside the table
// counts as not streamable.
bool CanStream(int fileFormat) {
  const OutputType* type = TypeOfFormat(fileFormat);
  if (!type) return false;
  switch (type->streaming) {
    case Streaming::kDirect: return true;
    case Streaming::kSpool: return false;
    case Streaming::kOwnHeader: break;
  }
  // The headers of ours carry plain samples only.
  switch (fileFormat & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW: return true;
    default: return false;
  }
}

// Expects a bare file name, not a path: a leading dot marks a hidden file and is refused, which
// would also turn away "./take.wav".
bool IsAudioFileName(const std::string& name) {
  if (name.empty() || name[0] == '.') return false;
  const std::string extension = ExtensionOf(name);
  if (extension.empty()) return false;
  if (FindOutputType(extension)) return true;
  for (const char* also : kAlsoRead)
    if (extension == also) return true;
  return false;
}

// Accepts a full format code or a subtype alone, since the mask drops the rest; Candidates passes
// the subtype alone.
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

// Looks up container and sample coding separately, because each call names only one of them.
std::string FormatName(int fileFormat) {
  return FormatInfoName(SFC_GET_FORMAT_INFO, fileFormat & SF_FORMAT_TYPEMASK) + ", " +
         FormatInfoName(SFC_GET_FORMAT_INFO, fileFormat & SF_FORMAT_SUBMASK);
}

bool IsLossy(int fileFormat) {
  const int subtype = fileFormat & SF_FORMAT_SUBMASK;
  return subtype == SF_FORMAT_VORBIS || subtype == SF_FORMAT_OPUS || subtype == SF_FORMAT_MPEG_LAYER_III;
}

}  // namespace klarvex::render
