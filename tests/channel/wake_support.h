// SPDX-License-Identifier: GPL-2.0-or-later
// What the wake suites of both platforms share: a reader that opens a channel as the source
// does (its wake only when the channel is declared), a channel of our producer with such a
// reader on it, and the two waits that another thread ends: by a block and by an interrupt.
#pragma once

#include "audio_shm_producer.h"
#include "channel_names.h"
#include "declaration_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace wake {

// A handle on the channel `map` and, when the channel is declared, the wake it trusts (null when
// it trusts none).
struct Reader {
    audio_shm_handle *channel = nullptr;
    audio_shm_wake *wake = nullptr;
    explicit Reader(const shm_string &map) : channel(audio_shm_open(map.c_str())) {
        if (channel != nullptr && audio_shm_check_declared(channel) == 1) {
            wake = audio_shm_wake_open(channel);
        }
    }
    ~Reader() {
        audio_shm_wake_close(wake);
        audio_shm_close(channel);
    }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;
    // Lets the channel go and keeps the wake, which alone holds its objects now.
    void close_channel() {
        audio_shm_close(channel);
        channel = nullptr;
    }
    uint32_t count() const {
        uint32_t c = 0;
        EXPECT_EQ(audio_shm_wake_count(wake, &c), 0);
        return c;
    }
};

// Our producer on a channel of its own (slots of 256 bytes) and a Reader that opened it after
// the producer had made it. The producer is closed first at the end, unless the test closed it.
struct Channel {
    ChannelNames names;
    audio_shm_producer *producer;
    Reader reader;
    explicit Channel(const std::string &what)
        : names(what), producer(create_producer(names, 256)), reader(names.map) {}
    ~Channel() { close_producer(); }
    Channel(const Channel &) = delete;
    Channel &operator=(const Channel &) = delete;
    // Both made, and the reader trusts the wake.
    bool woken() const { return producer != nullptr && reader.wake != nullptr; }
    void close_producer() {
        if (producer != nullptr) {
            audio_shm_producer_close(producer);
            producer = nullptr;
        }
    }
};

// Waits on `wake` past `seen` for at most `timeout_us` while another thread writes the block
// stamped `ms` to `p`, `delay` after it has started (none: however the two meet). The wait's
// result.
inline int wait_for_written_block(audio_shm_wake *wake, uint32_t seen, uint32_t timeout_us,
                                  audio_shm_producer *p, uint64_t ms,
                                  std::chrono::milliseconds delay) {
    std::atomic<bool> go{false};
    std::thread writer([&] {
        while (!go.load()) {
            std::this_thread::yield();
        }
        std::this_thread::sleep_for(delay);
        declaration::write_block(p, ms);
    });
    go.store(true);
    const int result = audio_shm_wake_wait(wake, seen, timeout_us);
    writer.join();
    return result;
}

// Waits on `wake` past `seen` (30 s at most) on a thread of its own, and interrupts it until the
// waiter has left the wait, however late it entered it (10 s at most). The wait's result.
inline int wait_interrupted(audio_shm_wake *wake, uint32_t seen) {
    std::atomic<int> result{-1};
    std::thread waiter([&] { result.store(audio_shm_wake_wait(wake, seen, 30000000)); });
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (result.load() < 0 && std::chrono::steady_clock::now() < give_up) {
        audio_shm_wake_interrupt(wake);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    waiter.join();
    return result.load();
}

} // namespace wake
