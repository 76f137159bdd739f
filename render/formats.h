// The file types klarvex-render writes, named by extension or by --type, and
// the sample type each output gets: the input's where the type can hold it,
// else the nearest one it can (float into FLAC is 24-bit), and the codec's
// own for the lossy types.
#pragma once

#include <span>
#include <string>

#include "render/status.h"

namespace klarvex::render {

// How a type goes to a stream that cannot seek.
enum class Streaming {
  kDirect,      // libsndfile writes it front to back (FLAC, Ogg, MP3, raw)
  kOwnHeader,   // a header with its sizes marked unknown, then the samples (WAV, AU)
  kSpool,       // only whole: the header at the front carries the length
};

struct OutputType {
  const char* name;                  // as --type takes it: "wav"
  const char* extensions[3];         // the file name endings, the first one the usual; null-terminated
  int major;                         // libsndfile's SF_FORMAT_* container
  int codec;                         // the lossy codec's subtype; 0 for sample containers
  Streaming streaming;
  const char* label;                 // for messages: "WAV", "FLAC"
};

std::span<const OutputType> OutputTypes();

// By --type name or extension, in any case, without the dot; null when none.
const OutputType* FindOutputType(const std::string& name);

// The type of the major format of a libsndfile format word; null when it is
// none of ours (a container we read but do not write).
const OutputType* TypeOfFormat(int fileFormat);

// "wav, flac, ogg, ..." for messages and help.
std::string OutputTypeNames();

// The lower-case extension of a path's last component, without the dot; ""
// when it has none.
std::string ExtensionOf(const std::string& path);

// The output's file format: type's container with the input's sample type
// (inputFormat, 0 for the demo signal, whose samples are 16-bit), or the
// nearest one the type holds, or 32-bit float (floatSamples) where it can.
// Errors say what cannot be done.
Status ChooseOutputFormat(const OutputType& type, int inputFormat, bool floatSamples, int sampleRate, int channels,
                          int* fileFormat);

// Whether a stream in this file format can be written without seeking.
bool CanStream(int fileFormat);

// Whether a file is one of the audio files a folder given as input offers,
// by its extension (every type we write, and a few more that libsndfile reads).
bool IsAudioFileName(const std::string& name);

// How the samples of a file are carried: as floats, or as integers of a bit depth.
struct SampleCoding {
  bool integer = false;
  int bits = 0;
};
SampleCoding CodingOf(int fileFormat);

// "WAV 16-bit PCM" and the like, for messages and the summary.
std::string FormatName(int fileFormat);

// Whether the coding is a lossy codec's (Vorbis, Opus, MP3), which takes a quality.
bool IsLossy(int fileFormat);

}  // namespace klarvex::render
