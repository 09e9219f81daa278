// SPDX-License-Identifier: GPL-2.0-or-later
// A producer process that holds the channel's lock for good, against a live "audio_render"
// source in the real libobs: the source says so once, backs off instead of polling the lock,
// and reads its ring as soon as the lock is free again.
//
// The source's lock attempts are counted where it makes them: this program defines flock, and
// exports it, so that the module (loaded by libobs) calls this one, which counts the attempts
// that do not wait and passes every call on.
#include "live_source.h"
#include "producer_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <dlfcn.h>
#include <memory>
#include <sys/file.h>
#include <thread>

namespace {
std::atomic<uint64_t> lock_tries{0};
} // namespace

extern "C" int flock(int fd, int operation) noexcept {
    using Flock = int (*)(int, int);
    static const Flock real = reinterpret_cast<Flock>(dlsym(RTLD_NEXT, "flock"));
    if ((operation & LOCK_EX) != 0 && (operation & LOCK_NB) != 0) {
        lock_tries.fetch_add(1);
    }
    return real(fd, operation);
}

namespace {

using namespace obs_host;
using namespace reliability;

// The ring's read_index as the source left it, read through the mapping's name.
uint32_t ReadIndex(const std::string &map) {
    const std::u16string name(map.begin(), map.end());
    shm_platform::Mapping mapping;
    uint32_t index = 0xFFFFFFFFu;
    if (shm_platform::open_mapping(name.c_str(), &mapping)) {
        shm_platform::read_at(mapping, offsetof(audio_shm_header, read_index), &index,
                              sizeof index);
        shm_platform::close_mapping(&mapping);
    }
    return index;
}

TEST(HeldLock, TheSourceBacksOffAndPlaysOnceTheLockIsFree) {
    const std::string map = unique_name("ar_held");
    ProducerProcess producer("hold", map, map + "_lock");
    ASSERT_TRUE(producer.ready());
    const size_t from = LineCount();
    Source source;
    auto packets = std::make_unique<PacketCounter>(source.get());
    const uint64_t tries_before = lock_tries.load();
    source.SetChannel(map);
    std::this_thread::sleep_for(3s);
    const uint64_t tries = lock_tries.load() - tries_before;
    std::printf("FIGURE\tlock held by the producer for 3 s: the source's lock attempts\t%llu\n",
                static_cast<unsigned long long>(tries));
    std::fflush(stdout);
    // Polling every 100 us for 50 ms, then again a millisecond later, makes ~29,000.
    EXPECT_LT(tries, 3000u) << "the source polls a held lock";
    EXPECT_GE(tries, 1u) << "the flock count is not interposed";
    EXPECT_EQ(CountSince(from, "audio shared memory lock failed [" + map + "]", LOG_WARNING), 1u);
    EXPECT_EQ(packets->count(), 0u);

    // The producer dies holding it: its lock goes with it, and the source takes the two ready
    // blocks. Written before the source opened the channel, they are passed over (the third
    // waits for a successor that never comes).
    producer.Kill();
    const std::string skipped = "audio shared memory skipped stale blocks [" + map +
                                "][count:2][written before the read began]";
    EXPECT_TRUE(WaitFor([&] { return ReadIndex(map) == 2; })) << "the ready blocks were not taken";
    const uint64_t played = packets->count();
    packets.reset();  // capture callbacks go before the source
    source.Release(); // the line comes when the run ends, the backlog not judged to its end
    EXPECT_EQ(CountSince(from, skipped, LOG_INFO), 1u);
    EXPECT_EQ(played, 0u);
}

} // namespace
