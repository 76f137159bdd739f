// The key of a render (--key): a second sound file for the detector to
// listen to, read frame for frame beside the input. Its channels are mixed
// to the input's layout, and after its end it is silence: a key shorter than
// the input keys nothing more from there on, which the render warns about.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "render/audio_file.h"
#include "render/status.h"

namespace klarvex::render {

// Interleaved frames of from channels into to channels: as they are when
// the counts agree; fewer to more, each channel taken in turn (mono to both
// sides); more to fewer, each channel the mean of those that fall to it in
// turn (stereo to mono: the mean of left and right).
void MixChannels(const float* from, int fromChannels, float* to, int toChannels, std::int64_t frames);

class KeyStream {
 public:
  // Opens the key at path for an input of sampleRate and channels; a key at
  // another rate is refused (the detector would hear it sped up or slowed
  // down). blockFrames is the largest Read.
  static Status Open(const std::string& path, int sampleRate, int channels, std::int64_t blockFrames,
                     std::unique_ptr<KeyStream>* key);

  // Fills frames frames of the input's layout on the host's scale: the
  // key's, then silence after its end.
  Status Read(float* samples, std::int64_t frames);

  // After the render of frames input frames: what to warn about the key
  // (it ended early, or ended before its header said), or nothing.
  std::string EndWarning(std::int64_t inputFrames) const;

  const StreamFormat& format() const { return source_->format(); }

 private:
  KeyStream() = default;
  std::unique_ptr<SoundFileSource> source_;
  std::string path_;
  int channels_ = 0;
  bool ended_ = false;
  std::int64_t framesRead_ = 0;
  std::vector<float> read_;  // the key's own channels, when they are mixed
};

}  // namespace klarvex::render
