// SPDX-License-Identifier: GPL-2.0-or-later
#include "channel_reader.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace tooltest {
namespace {

using clock = std::chrono::steady_clock;

clock::time_point after(double seconds) {
    // duration_cast is needed because a duration in double seconds doesn't convert implicitly to
    // the clock's integer ticks; a fraction of a tick is cut off.
    return clock::now() +
           std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(seconds));
}

// Scales one sample to floats around -1 to 1. Formats 5 to 7 share the cases of 1 to 3, since only
// the layout differs and decode() has already worked out the address.
float sample_at(const uint8_t *p, uint32_t format) {
    switch (format) {
    case 1:
    case 5:
        // Unsigned bytes centre on 128: 0 gives -1, 128 gives 0, 255 gives about 0.992.
        return (static_cast<float>(*p) - 128.0f) / 128.0f;
    case 2:
    case 6: {
        int16_t v;
        // Copied out, as p points into a byte buffer and need not be aligned for the type.
        std::memcpy(&v, p, sizeof v);
        return static_cast<float>(v) / 32768.0f;
    }
    case 3:
    case 7: {
        int32_t v;
        std::memcpy(&v, p, sizeof v);
        return static_cast<float>(static_cast<double>(v) / 2147483648.0);
    }
    default: {
        float v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    }
}

} // namespace

ChannelReader::ChannelReader(const std::string &name, double timeout_s) {
    const std::basic_string<audio_shm_char> units(name.begin(), name.end());
    const auto give_up = after(timeout_s);
    // The producer creates the mapping before it writes the lock name into it: retry until
    // both are there.
    while (handle_ == nullptr && clock::now() < give_up) {
        handle_ = audio_shm_open(units.c_str());
        if (handle_ == nullptr) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
}

ChannelReader::~ChannelReader() {
    if (handle_ != nullptr) {
        audio_shm_close(handle_);
    }
}

// A count of 0 reads until the channel closes. On a timeout the blocks taken so far are returned,
// so a caller must check how many it got.
std::vector<Block> ChannelReader::read_all(size_t count, double timeout_s) {
    std::vector<Block> blocks;
    std::vector<uint8_t> buffer(1 << 20);
    const auto give_up = after(timeout_s);
    while (handle_ != nullptr && clock::now() < give_up && (count == 0 || blocks.size() < count)) {
        Block b{};
        // Set afresh each turn: the read takes the capacity in len and leaves the block's size
        // there.
        auto len = static_cast<uint32_t>(buffer.size());
        const int rc = audio_shm_read(handle_, buffer.data(), &len, &b.timestamp_ms, &b.sample_rate,
                                      &b.channels, &b.bits_per_sample, nullptr, &b.audio_format,
                                      nullptr, nullptr);
        if (rc == AUDIO_SHM_OK) {
            b.bytes.assign(buffer.begin(), buffer.begin() + len);
            blocks.push_back(std::move(b));
        } else if (rc == AUDIO_SHM_CLOSED) {
            break;
        } else if (rc == AUDIO_SHM_BUFFER_TOO_SMALL) {
            // len now holds the size to grow to; the next turn reads again with it.
            buffer.resize(len);
        } else {
            // Every other result, an empty ring or an error, is retried until the deadline.
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
    return blocks;
}

uint32_t ChannelReader::state() const {
    const audio_shm_header *h = audio_shm_view(handle_);
    // Another process may change the state at any time, hence the atomic load.
    return h == nullptr ? 0 : __atomic_load_n(&h->state, __ATOMIC_ACQUIRE);
}

// The result is interleaved whatever the block's layout.
std::vector<float> decode(const Block &block) {
    const uint32_t bytes = block.bits_per_sample / 8;
    const uint32_t ch = block.channels;
    if (bytes == 0 || ch == 0) {
        return {};
    }
    // Division drops an incomplete last frame: 1920 bytes of 16-bit stereo make 480 frames.
    const size_t frames = block.bytes.size() / bytes / ch;
    const bool planar = block.audio_format >= 5;
    std::vector<float> out(frames * ch);
    for (size_t f = 0; f < frames; ++f) {
        for (uint32_t c = 0; c < ch; ++c) {
            // With 480 stereo frames, frame 2 of channel 1 is sample 482 when planar, 5 when
            // interleaved.
            const size_t index = planar ? c * frames + f : f * ch + c;
            out[f * ch + c] = sample_at(block.bytes.data() + index * bytes, block.audio_format);
        }
    }
    return out;
}

} // namespace tooltest
