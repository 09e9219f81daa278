// SPDX-License-Identifier: GPL-2.0-or-later
// A block handed to the host as soon as a declared producer has written it: the last block
// before the producer closes arrives, and a reader that wakes 10 ms late once leaves no gap in
// the host's mix. A producer without the declaration keeps the documented rule.
#include "obs_audio_capture.h"
#include "obs_host.h"
#include "producer_record.h"
#include "test_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace obs_host;

constexpr uint64_t kNsPerMs = 1000000;

// The library's producer without its declaration: what any documented-format producer is.
void WithdrawDeclaration(TestChannel &channel) {
    audio_shm_producer *p = channel.producer();
    shm_platform::withdraw_declaration(p->mapping, &p->declaration);
}

struct LastBlockCase {
    const char *what;
    bool declared;
    // Of kStreamBlocks: without the declaration the source stops at the closed channel, which
    // may still hold up to the ring's four blocks, the last one always.
    size_t least, most;
};

void PrintTo(const LastBlockCase &c, std::ostream *os) {
    *os << c.what;
}

constexpr int kStreamBlocks = 400;

class LastBlock : public testing::TestWithParam<LastBlockCase> {};

// 400 blocks of 1 ms written as fast as the ring takes them, and the producer closes at once.
TEST_P(LastBlock, ArrivesOnlyFromADeclaredProducer) {
    const LastBlockCase &c = GetParam();
    TestChannel channel(4096);
    if (!c.declared) {
        WithdrawDeclaration(channel);
    }
    Source source;
    PacketCapture capture(source.get());
    const size_t from = LineCount();
    source.SetChannel(channel.name());
    ASSERT_TRUE(WaitForLine(from, "audio shared memory opened success["));
    const uint64_t first_ms = NowMs() - kStreamBlocks;
    for (int k = 0; k < kStreamBlocks; ++k) {
        const std::vector<float> tone = Sine(1000, 48ull * k, 48);
        ASSERT_TRUE(channel.Write(EncodeBlock({tone, tone}, AUDIO_FORMAT_FLOAT),
                                  BlockInfo(AUDIO_FORMAT_FLOAT, 2, first_ms + k)));
    }
    channel.Close();
    ASSERT_TRUE(capture.WaitForCount(c.least)) << capture.Count();
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // anything more would be in
    EXPECT_LE(capture.Count(), c.most);
}

INSTANTIATE_TEST_SUITE_P(Producers, LastBlock,
                         testing::Values(LastBlockCase{"declared", true, 400, 400},
                                         LastBlockCase{"undeclared", false, 396, 399}),
                         [](const testing::TestParamInfo<LastBlockCase> &i) {
                             return std::string(i.param.what);
                         });

// The longest run of silence, in frames, within the mix ticks between `from_ns` and `to_ns`.
uint32_t LongestSilence(const std::vector<MixCapture::Tick> &ticks, uint64_t from_ns,
                        uint64_t to_ns) {
    uint32_t longest = 0;
    for (const auto &tick : ticks) {
        if (tick.timestamp >= from_ns && tick.timestamp < to_ns) {
            longest = std::max(longest, tick.longest_silence);
        }
    }
    return longest;
}

// A producer in real time (10 ms blocks every 10 ms, each stamped with its first sample's time)
// and the reader held up once, by 10 ms, inside a hand-over to the host: the host's capture
// callback runs on the reader's thread. The host's mix stays whole, and libobs adds no audio
// buffering for it.
TEST(LateWake, TenMillisecondsLateOnceLeavesNoGapInTheMix) {
    TestChannel channel;
    Source source;
    obs_set_output_source(0, source.get());
    MixCapture mix;
    std::atomic<bool> hold_up{false};
    obs_session::AudioCapture late(source.get(), [&](const audio_data &) {
        if (hold_up.exchange(false)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const size_t from = LineCount();
    source.SetChannel(channel.name());
    ASSERT_TRUE(WaitForLine(from, "audio shared memory opened success["));

    constexpr int kBlocks = 200, kLateAt = 100;
    const uint64_t first_ms = NowMs();
    const auto start = std::chrono::steady_clock::now();
    size_t late_mark = 0;
    for (int k = 0; k < kBlocks; ++k) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * (k + 1)));
        ASSERT_TRUE(channel.Write(StereoBlock10ms(480ull * k), BlockInfo(2, 2, first_ms + 10 * k)));
        if (k == kLateAt) {
            late_mark = LineCount();
            hold_up = true;
        }
    }
    const uint64_t end_ns = (first_ms + 10 * kBlocks) * kNsPerMs;
    ASSERT_TRUE(WaitFor([&] {
        const auto ticks = mix.Ticks();
        return !ticks.empty() && ticks.back().timestamp > end_ns;
    }));
    EXPECT_FALSE(hold_up.load()) << "the reader was never held up";
    const auto ticks = mix.Ticks();
    // From well after the start to before the end: a 440 Hz tone never rests for 0.5 ms.
    const uint32_t longest =
        LongestSilence(ticks, (first_ms + 300) * kNsPerMs, end_ns - 100 * kNsPerMs);
    std::printf("longest silence in the mix: %u frames\n", longest);
    EXPECT_TRUE(Texts(LinesSince(late_mark), {"adding "}).empty())
        << "libobs added audio buffering for the late hand-over";
    EXPECT_LE(longest, 24u) << "a gap in the mix";
    obs_set_output_source(0, nullptr);
}

} // namespace
