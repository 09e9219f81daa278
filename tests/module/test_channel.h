// A channel written by the producer library, for feeding sources in tests.
#pragma once

#include "audio_shm_producer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace obs_host {

class TestChannel {
  public:
    // Creates the channel under a unique name, with room for blocks of `max_block_bytes`.
    explicit TestChannel(uint32_t max_block_bytes = 64 * 1024);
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
    // Waits until the reader has taken every block it can (all but the newest).
    bool WaitDrained();
    // Marks the channel closed and removes it (the destructor then does nothing).
    void Close();

  private:
    std::string name_;
    audio_shm_producer *producer_ = nullptr;
};

// The host's clock in milliseconds, as producers stamp blocks.
uint64_t NowMs();

} // namespace obs_host
