// SPDX-License-Identifier: GPL-2.0-or-later
// What a wake of the reader takes: a backlog left in the ring before the source opened it, and
// several blocks ready at once.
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
// A block stamped further back than this when its run starts is passed over (the module's
// kStaleSpanMs: libobs's maximum audio buffering at 44.1 kHz).
constexpr uint64_t kStaleSpanMs = 1045;

// `frames` of 48 kHz stereo float whose every sample is `marker`: libobs passes floats through
// unchanged, so a packet tells which block it came from.
std::vector<uint8_t> MarkedBlock(float marker, uint32_t frames) {
    const std::vector<float> samples(frames, marker);
    return EncodeBlock({samples, samples}, AUDIO_FORMAT_FLOAT);
}

float Marker(int k) {
    return static_cast<float>(k + 1) / 1024.0f;
}

struct LateOpenCase {
    const char *what;
    uint64_t age_ms;  // how long before the open the producer filled the ring
    bool by_switch;   // the source switches to the channel rather than opening it first
    uint32_t skipped; // backlog blocks passed over
};

void PrintTo(const LateOpenCase &c, std::ostream *os) {
    *os << c.what;
}

class LateOpen : public testing::TestWithParam<LateOpenCase> {};

// A producer filled its ring (four blocks, after which it dropped its newer ones) and the source
// opens it later: a backlog older than libobs can still mix is passed over with one line, and the
// first packet is the producer's fresh audio; a younger one is played.
TEST_P(LateOpen, StaleBacklogIsPassedOverAndTheFirstPacketIsFresh) {
    const LateOpenCase &c = GetParam();
    TestChannel channel;
    const uint64_t old_ms = NowMs() - c.age_ms;
    for (int k = 0; k < 4; ++k) {
        ASSERT_TRUE(channel.Write(MarkedBlock(Marker(k), 480), BlockInfo(4, 2, old_ms + 10 * k)));
    }
    Source source;
    PacketCapture capture(source.get());
    TestChannel other;
    const size_t mark = LineCount();
    if (c.by_switch) {
        source.SetChannel(other.name());
    }
    source.SetChannel(channel.name());
    const uint64_t open_ms = NowMs();

    const uint64_t fresh_ms = NowMs();
    for (int k = 0; k < 5; ++k) {
        ASSERT_TRUE(
            channel.Write(MarkedBlock(Marker(100 + k), 480), BlockInfo(4, 2, fresh_ms + 10 * k)));
    }
    const size_t expected = 4 - c.skipped + 5; // declared: the newest fresh block too
    ASSERT_TRUE(capture.WaitForCount(expected));
    ASSERT_TRUE(channel.WaitDrained());
    const std::vector<Packet> packets = capture.Packets();
    ASSERT_EQ(packets.size(), expected);

    for (size_t i = 0; i < packets.size(); ++i) {
        EXPECT_GE(packets[i].timestamp, (open_ms - kStaleSpanMs - 10) * kNsPerMs) << i;
        // The backlog blocks that were kept, then the fresh ones, in order.
        const int k = i < 4 - c.skipped ? static_cast<int>(c.skipped + i)
                                        : 100 + static_cast<int>(i - (4 - c.skipped));
        ASSERT_FALSE(packets[i].planes[0].empty());
        EXPECT_EQ(packets[i].planes[0][0], Marker(k)) << i;
    }
    const uint64_t first_ms = c.skipped == 4 ? fresh_ms : old_ms + 10 * c.skipped;
    EXPECT_EQ(packets[0].timestamp, first_ms * kNsPerMs);

    // The source's status counts them as passed over, not as refused.
    EXPECT_EQ(GetStatus(source.get()).blocks_skipped, static_cast<long long>(c.skipped));
    EXPECT_EQ(GetStatus(source.get()).blocks_refused, 0);
    const auto skipped_lines =
        Texts(LinesSince(mark), {"audio shared memory skipped stale blocks"});
    if (c.skipped == 0) {
        EXPECT_TRUE(skipped_lines.empty());
    } else {
        EXPECT_EQ(skipped_lines,
                  std::vector<std::string>{"audio shared memory skipped stale blocks [" +
                                           channel.name() + "][count:" + std::to_string(c.skipped) +
                                           "][older than 1045 ms]"});
        // Anchored on the fresh audio: no jump from the stale stamps to it.
        EXPECT_TRUE(Texts(LinesSince(mark), {"receive time_stamp"}).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LateOpen,
    testing::Values(LateOpenCase{"three_seconds_old", 3000, false, 4},
                    LateOpenCase{"three_seconds_old_after_a_switch", 3000, true, 4},
                    LateOpenCase{"half_a_second_old", 500, false, 0}),
    [](const testing::TestParamInfo<LateOpenCase> &i) { return std::string(i.param.what); });

// The documented start: the producer creates its channel and holds, the source opens, then the
// producer starts. Whatever its stamps (here far from the host's clock), nothing is passed over.
TEST(LateOpen, NothingIsPassedOverWhenTheProducerStartsAfterTheOpen) {
    TestChannel channel;
    Source source;
    PacketCapture capture(source.get());
    const size_t mark = LineCount();
    source.SetChannel(channel.name());
    for (int k = 0; k < 6; ++k) {
        ASSERT_TRUE(channel.Write(MarkedBlock(Marker(k), 480), BlockInfo(4, 2, 1000 + 10 * k)));
    }
    ASSERT_TRUE(capture.WaitForCount(5));
    const std::vector<Packet> packets = capture.Packets();
    for (size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i].planes[0][0], Marker(static_cast<int>(i))) << i;
    }
    EXPECT_EQ(packets[0].timestamp, 1000 * kNsPerMs);
    EXPECT_TRUE(Texts(LinesSince(mark), {"audio shared memory skipped"}).empty());
}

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
