// SPDX-License-Identifier: GPL-2.0-or-later
// What the mix suites share: a source on a channel of its own as the host's output source, a
// producer in real time with some blocks handed over late, and the check that the host's mix
// carries the stream without a gap.
#pragma once

#include "obs_host.h"
#include "test_channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace obs_host {

class Mix : public testing::Test {
  protected:
    void SetUp() override {
        obs_set_output_source(0, source_.get());
        source_.SetChannel(channel_.name());
    }
    void TearDown() override { obs_set_output_source(0, nullptr); }

    TestChannel channel_;
    Source source_;
};

// A producer that writes each 10 ms block at its first sample, stamped with that time; each block
// of `late` is written 10 ms late, together with the next one (as a reader wake 10 ms late would
// hand them over).
inline uint64_t StreamOnTime(TestChannel &channel, int blocks, const std::vector<int> &late) {
    const uint64_t first_ms = NowMs();
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < blocks; ++k) {
        const bool is_late = std::find(late.begin(), late.end(), k) != late.end();
        std::this_thread::sleep_until(start +
                                      std::chrono::milliseconds(10 * k + (is_late ? 10 : 0)));
        const uint64_t stamp = first_ms + 10 * static_cast<uint64_t>(k);
        EXPECT_TRUE(channel.Write(StereoBlock10ms(480ull * k), BlockInfo(2, 2, stamp)));
    }
    return first_ms * 1000000;
}

// Waits until the host has mixed past the stream of `blocks` 10 ms blocks from `first_ns`, then
// expects every tick wholly inside it (its first and last 50 ms aside) to carry the tone with no
// gap, and enough of them.
inline void ExpectNoGapInside(MixCapture &mix, uint64_t first_ns, int blocks) {
    const uint64_t end_ns = first_ns + blocks * 10000000ull;
    ASSERT_TRUE(WaitFor([&] {
        const auto ticks = mix.Ticks();
        return !ticks.empty() && ticks.back().timestamp > end_ns;
    })) << "the mix did not reach the stream's end";
    int inside = 0;
    for (const auto &tick : mix.Ticks()) {
        if (tick.timestamp < first_ns + 50000000 || tick.timestamp > end_ns - 50000000) {
            continue;
        }
        ++inside;
        EXPECT_GT(tick.peak, 0.1f) << "tick at " << (tick.timestamp - first_ns) / 1000 << " us";
        EXPECT_LT(tick.longest_silence, 16u)
            << "tick at " << (tick.timestamp - first_ns) / 1000 << " us";
    }
    EXPECT_GT(inside, 80);
}

} // namespace obs_host
