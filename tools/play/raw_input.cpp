// SPDX-License-Identifier: GPL-2.0-or-later
#include "raw_input.h"

#include "stop_signal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace play {

// Reads raw PCM from a stream in blocks of whole frames and tells whether the input starts like a
// known sound file. Each read_block call fills an interleaved buffer, saves the input's first
// bytes for container_signature, then copies the whole frames out, through split_planes for planar
// formats. The end is remembered between calls, so later ones return 0 without touching the
// stream.
RawInput::RawInput(std::FILE *in, uint32_t channels, const tools::SampleFormat &format)
    : in_(in), channels_(channels), format_(format) {}

size_t RawInput::read_block(size_t frames, std::vector<uint8_t> *block) {
    const size_t frame_bytes = static_cast<size_t>(channels_) * format_.bytes;
    interleaved_.resize(frames * frame_bytes);
    size_t got = 0;
    const bool ended_before = ended_;
    while (!ended_ && got < interleaved_.size()) {
        // Ends a wait on a silent input at once on a stop signal, even one that came just
        // before the read (the stream is unbuffered, so no bytes wait in it meanwhile).
        if (!tools::wait_readable(fileno(in_))) {
            break;
        }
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
    const size_t head = std::min(got, size_t{12} - head_.size());
    head_.insert(head_.end(), interleaved_.begin(), interleaved_.begin() + head);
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

const char *container_signature(const uint8_t *bytes, size_t size) {
    struct Signature {
        const char *kind;
        size_t at;
        const char *text;
    };
    static const Signature signatures[] = {
        {"WAV", 8, "WAVE"},  {"WAV", 0, "riff"}, {"FLAC", 0, "fLaC"}, {"AIFF", 8, "AIFF"},
        {"AIFF", 8, "AIFC"}, {"AU", 0, ".snd"},  {"Ogg", 0, "OggS"},  {"CAF", 0, "caff"},
    };
    const auto starts = [&](const Signature &s) {
        const size_t n = std::strlen(s.text);
        return size >= s.at + n && std::memcmp(bytes + s.at, s.text, n) == 0;
    };
    for (const Signature &s : signatures) {
        const bool form = s.at == 8; // RIFF/RF64 or FORM chunks: the kind is at 8
        // starts() must go first: a match at 8 proves that 12 bytes exist, so the first four can
        // be compared.
        if (starts(s) &&
            (!form || std::memcmp(bytes, "RIFF", 4) == 0 || std::memcmp(bytes, "RF64", 4) == 0 ||
             std::memcmp(bytes, "FORM", 4) == 0)) {
            return s.kind;
        }
    }
    return nullptr;
}

void split_planes(const uint8_t *interleaved, size_t frames, uint32_t channels, uint32_t bytes,
                  uint8_t *planes) {
    for (uint32_t c = 0; c < channels; ++c) {
        uint8_t *plane = planes + static_cast<size_t>(c) * frames * bytes;
        for (size_t f = 0; f < frames; ++f) {
            // With 2 channels, 3 frames and 2-byte samples, frame 1 of channel 1 moves from byte 6
            // to byte 8.
            std::memcpy(plane + f * bytes, interleaved + (f * channels + c) * bytes, bytes);
        }
    }
}

} // namespace play
