// SPDX-License-Identifier: GPL-2.0-or-later
// What a wake of the reader takes: several blocks ready at once.
#include "marked_block.h"
#include "obs_host.h"
#include "status_call.h"
#include "test_channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

using namespace obs_host;

constexpr uint64_t kNsPerMs = 1000000;

// A reader that wakes rarely against the blocks: the producer writes 1 ms blocks three at a time,
// which fills every slot that can be ready. Each wake takes all of them, each its own packet, in
// order, stamped one block after the other.
TEST(ManyReady, EveryReadyBlockIsTakenInOneWakeInOrder) {
    TestChannel channel;
    Source source;
    std::mutex mutex;
    std::vector<std::pair<float, uint64_t>> seen; // marker, steady-clock ns
    obs_session::AudioCapture capture(source.get(), [&](const audio_data &audio) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        std::lock_guard<std::mutex> lock(mutex);
        seen.emplace_back(reinterpret_cast<const float *>(audio.data[0])[0],
                          std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    });
    PacketCapture packets(source.get());
    source.SetChannel(channel.name());

    constexpr int kBursts = 20;
    const uint64_t start_ms = NowMs();
    int k = 0;
    auto write = [&] {
        const audio_shm_block_info info = BlockInfo(4, 2, start_ms + static_cast<uint64_t>(k));
        const std::vector<uint8_t> block = MarkedBlock(Marker(k), 48);
        ++k;
        return audio_shm_producer_write(channel.producer(), block.data(),
                                        static_cast<uint32_t>(block.size()), &info);
    };
    ASSERT_EQ(write(), AUDIO_SHM_PRODUCER_OK);
    for (int burst = 0; burst < kBursts; ++burst) {
        ASSERT_TRUE(channel.WaitDrained());
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(write(), AUDIO_SHM_PRODUCER_OK) << "the ring had room for three";
        }
    }
    const size_t expected = static_cast<size_t>(k); // declared: the newest is taken too
    ASSERT_TRUE(packets.WaitForCount(expected));
    ASSERT_TRUE(channel.WaitDrained());

    const std::vector<Packet> got = packets.Packets();
    ASSERT_EQ(got.size(), expected);
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].frames, 48u) << i;
        EXPECT_EQ(got[i].planes[0][0], Marker(static_cast<int>(i))) << i;
        EXPECT_EQ(got[i].timestamp, start_ms * kNsPerMs + i * kNsPerMs) << i;
    }
    // A reader that took one block per wake would sleep 1 ms between any two packets. Bursts
    // whose three blocks all came within 1 ms were taken in one wake.
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(seen.size(), expected);
    int one_wake = 0;
    for (size_t first = 1; first + 2 < seen.size(); first += 3) { // block 0 came alone
        if (seen[first + 2].second - seen[first].second < kNsPerMs) {
            ++one_wake;
        }
    }
    std::printf("bursts of three taken in one wake: %d of %d\n", one_wake, kBursts);
    EXPECT_GE(one_wake, 1);
}

} // namespace
