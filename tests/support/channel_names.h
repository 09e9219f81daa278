// SPDX-License-Identifier: GPL-2.0-or-later
// A channel's two names for a test, taken out of the namespace whatever the test leaves behind
// (a producer killed before it closed, say), and a producer made on them.
#pragma once

#include "audio_shm_producer.h"
#include "raw_channel.h"

#include <utility>

struct ChannelNames {
    shm_string map, lock;
    explicit ChannelNames(const std::string &what)
        : map(to_shm(unique_name("ar_test_" + what))),
          lock(to_shm(unique_name("ar_test_" + what + "_lock"))) {}
    // Names as given: a tool's default lock name, say.
    ChannelNames(shm_string map_name, shm_string lock_name)
        : map(std::move(map_name)), lock(std::move(lock_name)) {}
    ~ChannelNames() {
        shm_platform::remove_mapping_name(map.c_str());
        shm_platform::remove_lock_name(lock.c_str());
        shm_platform::remove_mapping_name((map + to_shm(".wake")).c_str()); // the producer's wake
    }
    ChannelNames(const ChannelNames &) = delete;
    ChannelNames &operator=(const ChannelNames &) = delete;
};

// A producer whose slots hold `max_block` bytes, or null.
inline audio_shm_producer *create_producer(const ChannelNames &n, uint32_t max_block) {
    audio_shm_producer *p = nullptr;
    const uint32_t size =
        audio_shm_producer_mapping_size(max_block, static_cast<uint32_t>(n.lock.size()));
    return audio_shm_producer_create(n.map.c_str(), n.lock.c_str(), size, &p) ==
                   AUDIO_SHM_PRODUCER_OK
               ? p
               : nullptr;
}
