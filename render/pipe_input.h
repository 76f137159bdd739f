// Standard input or a FIFO given to libsndfile as a file that seeks, through
// a bounded rewind buffer.
#pragma once

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace klarvex::render {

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

// libsndfile's file operations on a PipeInput (its user data).
SF_VIRTUAL_IO* PipeInputIo();

}  // namespace klarvex::render
