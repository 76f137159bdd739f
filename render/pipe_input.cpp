#include "render/pipe_input.h"

#include <limits>

namespace klarvex::render {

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

SF_VIRTUAL_IO* PipeInputIo() {
  static SF_VIRTUAL_IO io = {PipeLength, PipeSeek, PipeRead, PipeWrite, PipeTell};
  return &io;
}

}  // namespace klarvex::render
