// SPDX-License-Identifier: GPL-2.0-or-later
// The pace of status announcements: at most one per 100 ms, a held change announced once due,
// and a change that came back to the announced state dropped.
#include "announce_pace.h"

#include <gtest/gtest.h>

namespace {

constexpr uint64_t kMs = 1000000;

TEST(AnnouncePace, SpacedChangesAreAnnouncedAtOnce) {
    announce_pace::Pace pace;
    EXPECT_TRUE(pace.Change(5 * kMs, 1));
    EXPECT_TRUE(pace.Change(105 * kMs, 2));
    EXPECT_TRUE(pace.Change(1000 * kMs, 3));
    EXPECT_FALSE(pace.Holding());
    EXPECT_FALSE(pace.Due(5000 * kMs, 3));
}

TEST(AnnouncePace, ChangesWithin100msAreHeldAndTheLastIsAnnouncedWhenDue) {
    struct Case {
        const char *what;
        int state_at_due; // the state as it is when the held change comes due
        bool announced;
    };
    const Case cases[] = {
        {"a new state", 3, true},
        {"back to the state announced last", 1, false},
    };
    for (const Case &c : cases) {
        announce_pace::Pace pace;
        ASSERT_TRUE(pace.Change(0, 1));
        bool first = false;
        EXPECT_FALSE(pace.Change(10 * kMs, 2, &first)) << c.what;
        EXPECT_FALSE(first) << c.what << ": one held change is no flood";
        EXPECT_FALSE(pace.Change(20 * kMs, c.state_at_due, &first)) << c.what;
        EXPECT_FALSE(first) << c.what;
        EXPECT_TRUE(pace.Holding()) << c.what;
        EXPECT_FALSE(pace.Due(99 * kMs, c.state_at_due)) << c.what;
        EXPECT_EQ(pace.Due(100 * kMs, c.state_at_due), c.announced) << c.what;
        EXPECT_FALSE(pace.Holding()) << c.what;
        EXPECT_FALSE(pace.Due(300 * kMs, c.state_at_due)) << c.what << ": once";
    }
}

// The line for a flood: told once, at the tenth change held, never for a start's few.
TEST(AnnouncePace, AFloodIsToldOnceAtItsTenthHeldChange) {
    announce_pace::Pace pace;
    ASSERT_TRUE(pace.Change(0, 1));
    int told = 0, told_at = 0;
    for (int k = 1; k <= 30; ++k) {
        bool first = false;
        EXPECT_FALSE(pace.Change(static_cast<uint64_t>(k) * kMs, k % 2 ? 2 : 1, &first));
        if (first) {
            ++told;
            told_at = k;
        }
    }
    EXPECT_EQ(told, 1);
    EXPECT_EQ(told_at, static_cast<int>(announce_pace::kFloodHolds));
}

TEST(AnnouncePace, AFloodIsAnnouncedAtMostTenTimesASecond) {
    announce_pace::Pace pace;
    int announced = 0;
    int state = 0;
    // A change every millisecond for 10 s, the held one looked at after each.
    for (uint64_t ms = 0; ms < 10000; ++ms) {
        state = state == 1 ? 2 : 1;
        announced += pace.Change(ms * kMs, state) ? 1 : 0;
        announced += pace.Due(ms * kMs, state) ? 1 : 0;
    }
    EXPECT_LE(announced, 101);
    EXPECT_GE(announced, 50);
    // The flood ends: its last state comes out within 100 ms.
    bool last = false;
    for (uint64_t ms = 10000; ms <= 10100 && !last; ++ms) {
        last = pace.Due(ms * kMs, 3);
    }
    EXPECT_TRUE(last);
}

} // namespace
