// SPDX-License-Identifier: GPL-2.0-or-later
// Raw PCM from a stream (standard input), for any decoder to feed a channel: interleaved frames
// already in the channel's sample format, passed on byte for byte, split into planes for the
// planar formats.
#pragma once

#include "sample_format.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace play {

// The kind of sound file whose header starts `bytes` ("WAV" for RIFF/WAVE and RF64,
// "FLAC", "AIFF", "AU", "Ogg", "CAF"), or null.
const char *container_signature(const uint8_t *bytes, size_t size);

class RawInput {
  public:
    RawInput(std::FILE *in, uint32_t channels, const tools::SampleFormat &format);

    // Reads up to `frames` whole frames into `block` (resized to what was read: interleaved, or
    // plane after plane); fewer only at the end of the input, or when a stop signal came. `in`
    // should be unbuffered: a wait for its descriptor does not see bytes held in its buffer.
    size_t read_block(size_t frames, std::vector<uint8_t> *block);
    // The bytes of a last frame that the input ended inside of (dropped); 0 when it ended on a
    // frame's edge or has not ended yet.
    size_t partial_bytes() const { return partial_bytes_; }
    // The system's reason when reading failed; 0 when the input simply ended.
    int error() const { return error_; }
    // The kind of file that the input's first bytes announce ("WAV", "FLAC", ...), which raw
    // input then plays header and all; null when they announce none, or not yet read.
    const char *container() const { return container_signature(head_.data(), head_.size()); }

  private:
    std::FILE *in_;
    uint32_t channels_;
    tools::SampleFormat format_;
    std::vector<uint8_t> interleaved_;
    std::vector<uint8_t> head_; // the input's first bytes, up to 12
    size_t partial_bytes_ = 0;
    int error_ = 0;
    bool ended_ = false;
};

// Splits `frames` interleaved frames of `channels` samples of `bytes` each into planes, one
// channel after the other.
void split_planes(const uint8_t *interleaved, size_t frames, uint32_t channels, uint32_t bytes,
                  uint8_t *planes);

} // namespace play
