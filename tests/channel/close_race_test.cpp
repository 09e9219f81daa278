// SPDX-License-Identifier: GPL-2.0-or-later
// Two producers looping create_or_reuse and close on one name: a closer and a producer taking
// the channel back must never leave a producer holding a channel whose name is gone (nameless)
// or whose name leads to the other producer's objects, nor both holding the same objects
// (doubly owned).
#include "channel_names.h"
#include "producer_record.h"
#include "stereo_block.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

constexpr int kTries = 20000;

struct Counts {
    std::atomic<int> opened{0}, nameless{0}, doubly_owned{0};
};

// The object a producer holds, as a number both threads can publish: 0 for none.
uint64_t held_object(const audio_shm_producer *p) {
    shm_platform::ObjectId id;
    return shm_platform::mapping_identity(p->mapping, &id) ? id.inode : 0;
}

// What the name leads to now: 0 when nothing, 1 where the platform cannot tell (Windows, where
// a name stays with its objects as long as a handle is open: it can never go while held).
uint64_t named_object(const ChannelNames &n) {
    shm_platform::ObjectId id;
    if (shm_platform::named_identity(n.map.c_str(), &id)) {
        return id.inode;
    }
    shm_platform::Mapping probe;
    if (shm_platform::open_mapping(n.map.c_str(), &probe)) {
        shm_platform::close_mapping(&probe);
        return 1;
    }
    return 0;
}

// Sorts what the name leads to while `mine` is held, against what the other producer holds.
void judge(const ChannelNames &n, uint64_t mine, const std::atomic<uint64_t> &other, Counts *c) {
    const uint64_t named = named_object(n);
    const uint64_t theirs = other.load();
    if (mine != 0 && theirs == mine) {
        ++c->doubly_owned; // both hold the same objects
    } else if (named == 0 || (mine != 0 && named != mine && named != theirs)) {
        ++c->nameless;
    } else if (mine != 0 && named != mine) {
        ++c->doubly_owned; // the name leads to the other producer's objects
    }
}

void loop(const ChannelNames &n, std::atomic<uint64_t> *mine, const std::atomic<uint64_t> &other,
          Counts *c) {
    const uint32_t size =
        audio_shm_producer_mapping_size(256, static_cast<uint32_t>(n.lock.size()));
    const unsigned char block[64] = {};
    const audio_shm_block_info info = stereo_block_info();
    for (int i = 0; i < kTries; ++i) {
        audio_shm_producer *p = nullptr;
        if (audio_shm_producer_create_or_reuse(n.map.c_str(), n.lock.c_str(), size, nullptr, &p) !=
            AUDIO_SHM_PRODUCER_OK) {
            continue;
        }
        ++c->opened;
        const uint64_t id = held_object(p);
        mine->store(id);
        judge(n, id, other, c);
        audio_shm_producer_write(p, block, sizeof block, &info);
        judge(n, id, other, c);
        mine->store(0);
        audio_shm_producer_close(p);
    }
}

TEST(CloseRace, NoProducerHoldsANamelessOrSharedChannel) {
    ChannelNames n("close_race");
    Counts c;
    std::atomic<uint64_t> a{0}, b{0};
    // Both loops start together, whenever the system runs each thread.
    std::atomic<int> ready{0};
    const auto together = [&ready] {
        ++ready;
        while (ready.load() < 2) {
            std::this_thread::yield();
        }
    };
    std::thread first([&] {
        together();
        loop(n, &a, b, &c);
    });
    std::thread second([&] {
        together();
        loop(n, &b, a, &c);
    });
    first.join();
    second.join();
    std::printf("close race: %d opens of %d tries, %d nameless, %d doubly owned\n", c.opened.load(),
                2 * kTries, c.nameless.load(), c.doubly_owned.load());
    EXPECT_GT(c.opened.load(), 0);
    EXPECT_EQ(c.nameless.load(), 0);
    EXPECT_EQ(c.doubly_owned.load(), 0);
}

} // namespace
