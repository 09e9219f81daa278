// SPDX-License-Identifier: GPL-2.0-or-later
// A channel written by the producer library, for feeding sources in tests. The library declares
// its blocks whole on write: a source takes each block as soon as it is written.
#pragma once

#include "audio_shm_producer.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace obs_host {

class TestChannel {
  public:
    // Creates the channel under a unique name (starting with the UTF-8 `tag`), with room for
    // blocks of `max_block_bytes`.
    explicit TestChannel(uint32_t max_block_bytes = 64 * 1024, const std::string &tag = "ar_test");
    // The channel `name` with the lock `lock_name`, exactly as given.
    TestChannel(const std::string &name, const std::string &lock_name, uint32_t max_block_bytes);
    ~TestChannel();
    TestChannel(const TestChannel &) = delete;
    TestChannel &operator=(const TestChannel &) = delete;

    const std::string &name() const { return name_; }
    audio_shm_producer *producer() { return producer_; }

    // Writes one block, waiting while the ring is full; false on failure or timeout.
    bool Write(const void *data, uint32_t size, const audio_shm_block_info &info);
    bool Write(const std::vector<uint8_t> &block, const audio_shm_block_info &info) {
        return Write(block.data(), static_cast<uint32_t>(block.size()), info);
    }
    // Waits until the reader has taken every block it can: on a declared channel (as the
    // library's are, where the platform lets the name carry it) the newest too.
    bool WaitDrained();
    // Marks the channel closed and removes it (the destructor then does nothing).
    void Close();

  private:
    std::string name_;
    audio_shm_producer *producer_ = nullptr;
};

// The host's clock in milliseconds, as producers stamp blocks.
uint64_t NowMs();

// One block of `channels[c][frame]` samples (-1 to 1) in libobs's `audio_format` 1 to 8.
std::vector<uint8_t> EncodeBlock(const std::vector<std::vector<float>> &channels,
                                 uint32_t audio_format);

// A sine of `hz` at 48 kHz, frames [first, first + count), peak `amplitude`.
std::vector<float> Sine(double hz, uint64_t first, uint32_t count, float amplitude = 0.5f);

// Block values for `audio_format` (bits per sample to match), 48 kHz.
audio_shm_block_info BlockInfo(uint32_t audio_format, uint32_t channels, uint64_t timestamp_ms);

// 10 ms (480 frames) of a 440 Hz tone, stereo 16-bit interleaved, from `first_frame`.
std::vector<uint8_t> StereoBlock10ms(uint64_t first_frame);

// Writes StereoBlock10ms blocks into `channel` at their pace until `done` holds (or
// `max_blocks` were written); true if it held.
bool PlayUntil(TestChannel &channel, const std::function<bool()> &done, int max_blocks = 1000);

} // namespace obs_host
