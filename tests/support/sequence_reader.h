// SPDX-License-Identifier: GPL-2.0-or-later
// Reading a stream of blocks that carry their own sequence number (a u32 block, stamped with the
// same number), as the two-process tests' producers write it.
#pragma once

#include "raw_channel.h"

#include <chrono>
#include <thread>

// Reads until `count` blocks arrived or a minute passed (a hang guard); returns how many arrived
// whole and in order. Stops at the first block out of order or a result other than OK or EMPTY.
inline uint32_t read_in_order(audio_shm_handle *h, uint32_t count) {
    uint32_t expected = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (expected < count && std::chrono::steady_clock::now() < give_up) {
        uint32_t seq = 0, len = sizeof seq;
        SlotValues v;
        const int rc = read_into(h, &seq, &len, &v);
        if (rc == AUDIO_SHM_OK) {
            if (len != sizeof seq || seq != expected || v.timestamp_ms != expected) {
                break;
            }
            ++expected;
        } else if (rc == AUDIO_SHM_EMPTY) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        } else {
            break;
        }
    }
    return expected;
}
