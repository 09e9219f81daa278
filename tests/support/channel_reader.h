// SPDX-License-Identifier: GPL-2.0-or-later
// The reader's side of a channel in a test: opens it with the channel library and takes every
// block until the producer closes it.
#pragma once

#include "audio_shm.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tooltest {

struct Block {
    uint64_t timestamp_ms;
    uint32_t sample_rate, channels, bits_per_sample, audio_format;
    std::vector<uint8_t> bytes;
};

class ChannelReader {
  public:
    // Waits (up to `timeout_s`) until the channel `name` exists and opens.
    ChannelReader(const std::string &name, double timeout_s = 10);
    ~ChannelReader();
    ChannelReader(const ChannelReader &) = delete;
    ChannelReader &operator=(const ChannelReader &) = delete;

    bool is_open() const { return handle_ != nullptr; }
    // Takes blocks until the channel is closed, `count` blocks were taken (0: no limit) or
    // `timeout_s` passed.
    std::vector<Block> read_all(size_t count = 0, double timeout_s = 30);
    // The state word of the still-mapped channel.
    uint32_t state() const;

  private:
    audio_shm_handle *handle_ = nullptr;
};

// A block's samples as interleaved floats, whatever its format.
std::vector<float> decode(const Block &block);

} // namespace tooltest
