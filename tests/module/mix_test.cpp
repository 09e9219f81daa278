// SPDX-License-Identifier: GPL-2.0-or-later
// What reaches the host's output mix: when a producer's clock steps back for good, and when some
// blocks are handed over late.
#include "mix_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace obs_host;

// A producer in real time: a 10 ms block every 10 ms, each stamped with the time of its first
// sample, `offset_ms` added once `step_at` blocks are out.
void Stream(TestChannel &channel, int blocks, int step_at, int64_t offset_ms) {
    const uint64_t first_ms = NowMs();
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < blocks; ++k) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * (k + 1)));
        const int64_t shift = k >= step_at ? offset_ms : 0;
        const uint64_t stamp = first_ms + 10 * static_cast<uint64_t>(k) + shift;
        ASSERT_TRUE(channel.Write(StereoBlock10ms(480ull * k), BlockInfo(2, 2, stamp)));
    }
}

// Share of the mix ticks between `from_ns` and `to_ns` that carry the tone.
double AudibleShare(const std::vector<MixCapture::Tick> &ticks, uint64_t from_ns, uint64_t to_ns) {
    int all = 0, audible = 0;
    for (const auto &tick : ticks) {
        if (tick.timestamp >= from_ns && tick.timestamp < to_ns) {
            ++all;
            audible += tick.peak > 0.1f ? 1 : 0;
        }
    }
    return all == 0 ? 0.0 : static_cast<double>(audible) / all;
}

TEST_F(Mix, AudioReturnsAfterAPermanentStepBackOfOneSecond) {
    MixCapture mix;
    const size_t mark = LineCount();
    const uint64_t begin_ns = NowMs() * 1000000;
    // 3 s of audio; after 1 s the producer's clock steps back by 1 s.
    Stream(channel_, 300, 100, -1000);
    const uint64_t second_ns = 1000000000;
    ASSERT_TRUE(WaitFor([&] {
        const auto ticks = mix.Ticks();
        return !ticks.empty() && ticks.back().timestamp > begin_ns + 2.5 * second_ns;
    }));
    const auto ticks = mix.Ticks();
    EXPECT_GT(AudibleShare(ticks, begin_ns + second_ns / 10, begin_ns + second_ns), 0.8);
    // Well after the step (the mix runs behind by libobs's buffering).
    EXPECT_GT(AudibleShare(ticks, begin_ns + 2 * second_ns, begin_ns + 2.5 * second_ns), 0.8);
    EXPECT_EQ(Texts(LinesSince(mark), {"receive time_stamp too small for over 300 ms"}).size(), 1u);
}

TEST_F(Mix, BlocksHandedOverTenMillisecondsLateLeaveNoGap) {
    MixCapture mix;
    // Late blocks at phases that differ against the host's 21.3 ms ticks: without buffering at
    // the start, at least one of them would miss its tick's mix.
    const int blocks = 200;
    const uint64_t first_ns = StreamOnTime(channel_, blocks, {30, 53, 76, 99, 122, 145, 168});
    ExpectNoGapInside(mix, first_ns, blocks);
}

} // namespace
