// SPDX-License-Identifier: GPL-2.0-or-later
// Judging a run's backlog: which blocks that were in the ring before the open are passed over.
#include "block_output.h"
#include "stereo_values.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using block_output::Backlog;
using block_output::BlockValues;
using block_output::kStaleSpanMs;

TEST(StaleBacklog, DurationIsRoundedUp) {
    EXPECT_EQ(block_output::BlockDurationMs(Stereo10ms(0)), 10u);
    BlockValues odd = Stereo10ms(0);
    odd.data_size = 1024 * 4; // 1024 frames at 44.1 kHz: 23.2 ms
    odd.sample_rate = 44100;
    EXPECT_EQ(block_output::BlockDurationMs(odd), 24u);
}

struct StaleCase {
    const char *what;
    uint64_t stamp_ms; // against now = 100000 ms
    bool stale;
};

TEST(StaleBacklog, ABlockIsStaleWhenItEndedMoreThanTheSpanBeforeNow) {
    constexpr uint64_t now = 100000;
    const StaleCase cases[] = {
        {"ended one ms more than the span ago", now - kStaleSpanMs - 11, true},
        {"ended exactly the span ago", now - kStaleSpanMs - 10, false},
        {"three seconds old", now - 3000, true},
        {"half a second old", now - 500, false},
        {"stamped after now", now + 50, false},
        {"stamped near the top of the range (its end wraps)", UINT64_MAX - 5, false},
        {"stamped 0", 0, true},
    };
    for (const StaleCase &c : cases) {
        Backlog backlog;
        backlog.left = 2;
        EXPECT_EQ(block_output::PassOverStale(backlog, Stereo10ms(c.stamp_ms), now), c.stale)
            << c.what;
        EXPECT_EQ(backlog.skipped, c.stale ? 1u : 0u) << c.what;
        // A fresh block ends the backlog: the blocks after it came later still.
        EXPECT_EQ(backlog.left, c.stale ? 1u : 0u) << c.what;
    }
}

TEST(StaleBacklog, OnlyTheBacklogIsJudged) {
    constexpr uint64_t now = 100000;
    Backlog backlog;
    backlog.left = 2;
    EXPECT_TRUE(block_output::PassOverStale(backlog, Stereo10ms(now - 3000), now));
    EXPECT_TRUE(block_output::PassOverStale(backlog, Stereo10ms(now - 2990), now));
    EXPECT_EQ(backlog.left, 0u);
    EXPECT_FALSE(block_output::PassOverStale(backlog, Stereo10ms(now - 2980), now))
        << "written after the open";
    EXPECT_EQ(backlog.skipped, 2u);

    // A block the output refuses is counted as judged and left to the output's own line.
    Backlog refused;
    refused.left = 1;
    BlockValues no_channels = Stereo10ms(now - 3000);
    no_channels.channels = 0;
    EXPECT_FALSE(block_output::PassOverStale(refused, no_channels, now));
    EXPECT_EQ(refused.left, 0u);
    EXPECT_EQ(refused.skipped, 0u);
}

} // namespace
