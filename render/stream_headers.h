// The headers read and written by hand beside libsndfile: what a WAV or
// AIFF header promises (which libsndfile trims to what the file holds), and
// the headers of WAV and AU streams, written before the samples when the
// output cannot seek.
#pragma once

#include <cstdint>
#include <string>

#include "render/audio_file.h"

namespace klarvex::render {

// What a file's header says, read by hand for the two containers whose
// length libsndfile quietly trims to what the file holds: the frames it
// promises and its sample rate, which libsndfile refuses without saying why
// when it is out of range.
struct HeaderFacts {
  std::int64_t claimedFrames = -1;  // -1: the header does not say
  double sampleRate = -1;           // -1: not read
  bool cutShort = false;            // the container's own length runs past the end of the file
};

// Reads the header of the file open at fd (which seeks) and leaves its
// position where it was.
HeaderFacts ReadHeaderFacts(int fd);

// The header of a WAV stream, as written to pipes: the exact sizes where
// format.frames gives the length, else the size sox writes for a stream of
// unknown length.
std::string StreamingWavHeader(const StreamFormat& format);
// An AU stream's header: the data size where it is known, else "unknown",
// which the format defines.
std::string StreamingAuHeader(const StreamFormat& format);

// The format libsndfile writes after a header of ours: the samples alone,
// in the byte order of the header's container.
int BodyFormat(int fileFormat);

}  // namespace klarvex::render
