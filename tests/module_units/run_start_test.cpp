// SPDX-License-Identifier: GPL-2.0-or-later
// The start of a run: exactly the blocks written before it are passed over, whatever they hold.
#include "run_start.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using run_start::Backlog;

// Passes over what the run's start asks for, as the reader does with the blocks as they become
// ready; returns how many it passed over.
uint32_t PassOverAll(Backlog &backlog) {
    uint32_t passed = 0;
    while (run_start::NextIsStale(backlog)) {
        run_start::PassedOver(backlog);
        ++passed;
    }
    return passed;
}

TEST(RunStart, PassesOverExactlyTheBlocksWrittenBeforeIt) {
    struct Case {
        const char *what;
        uint32_t unread;  // the ring's unread count at the start
        uint32_t skipped; // passed over
    };
    const Case cases[] = {
        {"an empty ring: the documented start, nothing lost", 0, 0},
        {"one block written, not yet ready", 1, 1},
        {"a full ring: the producer's oldest four blocks", 4, 4},
        {"a count above the ring's most is the ring's most", 9, 4},
    };
    for (const Case &c : cases) {
        Backlog backlog;
        run_start::Begin(backlog, c.unread);
        EXPECT_EQ(PassOverAll(backlog), c.skipped) << c.what;
        EXPECT_EQ(backlog.skipped, c.skipped) << c.what;
        EXPECT_FALSE(run_start::NextIsStale(backlog)) << c.what << ": blocks written later play";
        run_start::PassedOver(backlog); // nothing left: a no-op
        EXPECT_EQ(backlog.skipped, c.skipped) << c.what;
    }
}

TEST(RunStart, IsReportedOnceAllArePassedOverOrWhenTheRunEnds) {
    Backlog backlog;
    EXPECT_FALSE(run_start::DueForReport(backlog, true)) << "nothing passed over, no line";
    run_start::Begin(backlog, 3);
    run_start::PassedOver(backlog);
    run_start::PassedOver(backlog);
    EXPECT_FALSE(run_start::DueForReport(backlog, false)) << "one still to come";
    EXPECT_TRUE(run_start::DueForReport(backlog, true)) << "the newest never became ready";
    run_start::PassedOver(backlog);
    EXPECT_TRUE(run_start::DueForReport(backlog, false));
    EXPECT_EQ(backlog.skipped, 3u);
    run_start::Reported(backlog);
    EXPECT_FALSE(run_start::DueForReport(backlog, true));
}

TEST(RunStart, ALaterStartReplacesWhatIsLeftAndKeepsTheCountToReport) {
    // A take-over: the run began with two blocks, passed over one, then won the claim with four
    // blocks unread (the one left among them).
    Backlog backlog;
    run_start::Begin(backlog, 2);
    run_start::PassedOver(backlog);
    run_start::Begin(backlog, 4);
    EXPECT_EQ(PassOverAll(backlog), 4u);
    EXPECT_EQ(backlog.skipped, 5u);
    // A start with nothing unread leaves nothing to pass over.
    run_start::Begin(backlog, 0);
    EXPECT_FALSE(run_start::NextIsStale(backlog));
}

} // namespace
