/*
 * Carries a render's key from its sound file into the caller's blocks. Open checks the rate and
 * decides whether a mixing buffer is needed; Read pulls from the source, mixes when that buffer
 * exists and pads with silence. Read also keeps the end flag and frame count that EndWarning
 * judges by, so EndWarning belongs after the last Read.
 */
#include "render/key_stream.h"

#include <algorithm>

namespace klarvex::render {

namespace {

// The source's messages name it as the input ("cannot read input 'x'").
std::string AsKey(std::string message) {
  // Only the word is swapped, so "cannot read input 'x'" becomes "cannot read key 'x'".
  const std::size_t at = message.find("input '");
  if (at == std::string::npos) return "key: " + message;
  return message.replace(at, 5, "key");
}

}  // namespace

void MixChannels(const float* from, int fromChannels, float* to, int toChannels, std::int64_t frames) {
  if (fromChannels == toChannels) {
    std::copy_n(from, frames * toChannels, to);
    return;
  }
  for (std::int64_t f = 0; f < frames; ++f) {
    const float* in = from + f * fromChannels;
    float* out = to + f * toChannels;
    if (fromChannels < toChannels) {
      for (int c = 0; c < toChannels; ++c) out[c] = in[c % fromChannels];
    } else {
      for (int c = 0; c < toChannels; ++c) {
        double sum = 0;
        int count = 0;
        // With 5 channels into 2, output 0 averages inputs 0, 2 and 4, and output 1 inputs 1 and
        // 3; count is at least 1 because c < fromChannels here.
        for (int k = c; k < fromChannels; k += toChannels, ++count) sum += in[k];
        out[c] = static_cast<float>(sum / count);
      }
    }
  }
}

Status KeyStream::Open(const std::string& path, int sampleRate, int channels, std::int64_t blockFrames,
                       std::unique_ptr<KeyStream>* key) {
  std::unique_ptr<SoundFileSource> source;
  if (Status opened = SoundFileSource::Open(path, blockFrames, &source); !opened.ok())
    return Status::Error(AsKey(opened.message()));
  if (source->format().sampleRate != sampleRate)
    return Status::Error("key '" + path + "' has a sample rate of " + std::to_string(source->format().sampleRate) +
                         " Hz and the input " + std::to_string(sampleRate) +
                         " Hz: the key must have the input's rate (resample it first, e.g. with sox)");
  std::unique_ptr<KeyStream> opened(new KeyStream);
  opened->channels_ = channels;
  opened->path_ = path;
  // An empty read_ tells Read that no mixing is needed; its size is why Read must not be asked for
  // more than blockFrames.
  if (source->format().channels != channels)
    opened->read_.resize(static_cast<std::size_t>(blockFrames * source->format().channels));
  opened->source_ = std::move(source);
  *key = std::move(opened);
  return {};
}

Status KeyStream::Read(float* samples, std::int64_t frames) {
  const int own = source_->format().channels;
  float* into = read_.empty() ? samples : read_.data();
  std::int64_t got = 0;
  // A short count is not the end: only 0 is, and ended_ then keeps later calls from reading the
  // source again.
  while (!ended_ && got < frames) {
    const std::int64_t count = source_->Read(into + got * own, frames - got);
    if (count < 0) return Status::Error("cannot read key " + source_->error());
    if (count == 0) ended_ = true;
    got += count;
  }
  framesRead_ += got;
  if (!read_.empty()) MixChannels(read_.data(), own, samples, channels_, got);
  std::fill(samples + got * channels_, samples + frames * channels_, 0.0f);
  return {};
}

std::string KeyStream::EndWarning(std::int64_t inputFrames) const {
  // Read to its end, the key may turn out cut short; read only as far as
  // the input needs, it is what it is.
  std::string said;
  if (ended_)
    for (const std::string& warning : source_->EndWarnings()) said += (said.empty() ? "" : "; ") + AsKey(warning);
  if (!said.empty()) return said;
  // framesRead_ leaves out the padding, so a key exactly as long as the input gives no warning
  // here.
  if (framesRead_ < inputFrames)
    return "key '" + path_ + "' ends after " + std::to_string(framesRead_) + " of the input's " +
           std::to_string(inputFrames) + " frames: silence keys the rest";
  return {};
}

}  // namespace klarvex::render
