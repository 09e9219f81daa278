// SPDX-License-Identifier: GPL-2.0-or-later
#include "raw_input.h"

#include "stop_signal.h"

#include <cerrno>
#include <cstring>

namespace play {

RawInput::RawInput(std::FILE *in, uint32_t channels, const tools::SampleFormat &format)
    : in_(in), channels_(channels), format_(format) {}

size_t RawInput::read_block(size_t frames, std::vector<uint8_t> *block) {
    const size_t frame_bytes = static_cast<size_t>(channels_) * format_.bytes;
    interleaved_.resize(frames * frame_bytes);
    size_t got = 0;
    const bool ended_before = ended_;
    while (!ended_ && got < interleaved_.size() && tools::stop_signal() == 0) {
        errno = 0;
        got += std::fread(interleaved_.data() + got, 1, interleaved_.size() - got, in_);
        if (std::ferror(in_)) {
            if (errno == EINTR) {
                std::clearerr(in_); // a signal that does not stop the stream: read on
                continue;
            }
            error_ = errno != 0 ? errno : EIO;
            ended_ = true;
        } else if (std::feof(in_)) {
            ended_ = true;
        }
    }
    const size_t whole = got / frame_bytes;
    if (ended_ && !ended_before) {
        partial_bytes_ = got % frame_bytes;
    }
    block->resize(whole * frame_bytes);
    if (whole == 0) {
        return 0; // nothing to copy (an empty vector's data may be null)
    }
    if (format_.planar) {
        split_planes(interleaved_.data(), whole, channels_, format_.bytes, block->data());
    } else {
        std::memcpy(block->data(), interleaved_.data(), block->size());
    }
    return whole;
}

void split_planes(const uint8_t *interleaved, size_t frames, uint32_t channels, uint32_t bytes,
                  uint8_t *planes) {
    for (uint32_t c = 0; c < channels; ++c) {
        uint8_t *plane = planes + static_cast<size_t>(c) * frames * bytes;
        for (size_t f = 0; f < frames; ++f) {
            std::memcpy(plane + f * bytes, interleaved + (f * channels + c) * bytes, bytes);
        }
    }
}

} // namespace play
