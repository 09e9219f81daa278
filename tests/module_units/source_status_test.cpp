// SPDX-License-Identifier: GPL-2.0-or-later
// The source status on its own: what a read result means, one change reported once, counts
// that start again with a new channel, and snapshots taken while the reader writes.
#include "source_status.h"

#include "audio_shm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using source_status::Reason;
using source_status::State;

// JudgeRead takes its times in nanoseconds; this factor lets the cases below be written in
// milliseconds.
constexpr uint64_t kMs = 1000000;

TEST(SourceStatus, ReadResultsGiveTheState) {
    // Ten seconds, so that subtracting up to 1000 ms cannot wrap the unsigned value, and a last
    // block at 0 counts as far older than the one-second limit.
    const uint64_t now = 10000 * kMs;
    // The two kEmpty ages sit on either side of the limit: 999 ms still plays, exactly 1000 ms
    // waits. A failed lock follows the same age rule, and gives its reason only once the source is
    // no longer playing.
    struct Case {
        int result;
        uint64_t last_block_ns;
        State state;
        Reason reason;
    } cases[] = {
        {AUDIO_SHM_OK, 0, State::kPlaying, Reason::kNone},
        {AUDIO_SHM_CLOSED, now - kMs, State::kClosed, Reason::kNone},
        {AUDIO_SHM_ERR_BAD_HEADER, now - kMs, State::kRefused, Reason::kHeaderInvalid},
        // Between blocks a source is still playing; after a second without one it waits.
        {AUDIO_SHM_EMPTY, now - 999 * kMs, State::kPlaying, Reason::kNone},
        {AUDIO_SHM_EMPTY, now - 1000 * kMs, State::kWaiting, Reason::kNone},
        {AUDIO_SHM_EMPTY, 0, State::kWaiting, Reason::kNone},
        {AUDIO_SHM_BUFFER_TOO_SMALL, 0, State::kWaiting, Reason::kNone},
        {AUDIO_SHM_ERR_LOCK, now - 10 * kMs, State::kPlaying, Reason::kNone},
        {AUDIO_SHM_ERR_LOCK, 0, State::kWaiting, Reason::kLockBusy},
    };
    for (const Case &c : cases) {
        const source_status::Judged j = source_status::JudgeRead(c.result, now, c.last_block_ns);
        EXPECT_EQ(j.state, c.state) << "result " << c.result << ", last " << c.last_block_ns;
        EXPECT_EQ(j.reason, c.reason) << "result " << c.result << ", last " << c.last_block_ns;
    }
}

// The expected texts are spelled out as literals, so a changed id or reworded reason fails here
// before it breaks a script that compares it.
TEST(SourceStatus, IdsAndReasonsAreTheOnesScriptsSee) {
    EXPECT_STREQ(source_status::StateId(State::kNoName), "no_name");
    EXPECT_STREQ(source_status::StateId(State::kHeldElsewhere), "held_by_another_source");
    EXPECT_STREQ(source_status::ReasonText(Reason::kNone), "");
    EXPECT_STREQ(source_status::ReasonText(Reason::kForeign),
                 "owned by another user or writable by others");
}

TEST(SourceStatus, AChangeIsReportedOnceAndANewChannelCountsAfresh) {
    source_status::Status status;
    EXPECT_EQ(status.Get().state, State::kNoName);
    // A new status already holds kNoName, so setting it again is no change.
    EXPECT_FALSE(status.Set(State::kNoName));
    EXPECT_TRUE(status.Set(State::kOpening, Reason::kNotFound));
    EXPECT_FALSE(status.Set(State::kOpening, Reason::kNotFound));
    EXPECT_TRUE(status.Set(State::kOpening, Reason::kOpenFailed)) << "a new reason is a change";
    EXPECT_TRUE(status.Set(State::kPlaying));

    status.StartChannel("a");
    status.CountRead();
    status.CountRead();
    status.CountRefused();
    status.CountSkipped(3);
    status.CountReconnect();
    status.SetDrift(true, -12.5);
    source_status::Snapshot s = status.Get();
    EXPECT_EQ(s.channel, "a");
    EXPECT_EQ(s.blocks_read, 2u);
    EXPECT_EQ(s.blocks_refused, 1u);
    EXPECT_EQ(s.blocks_skipped, 3u);
    EXPECT_EQ(s.reconnects, 1u);
    EXPECT_TRUE(s.drift_compensation);
    // -12.5 has an exact binary form, so comparing for equality is sound.
    EXPECT_EQ(s.measured_ppm, -12.5);
    status.SetDrift(false, 7);
    EXPECT_EQ(status.Get().measured_ppm, 0) << "no measured rate without drift compensation";

    status.StartChannel("b");
    s = status.Get();
    EXPECT_EQ(s.channel, "b");
    // The counts are unsigned, so this one sum shows that all four went back to zero.
    EXPECT_EQ(s.blocks_read + s.blocks_refused + s.blocks_skipped + s.reconnects, 0u);
    EXPECT_EQ(s.state, State::kPlaying) << "the state is the opener's to set";
}

// The reader writes while host threads ask: every snapshot pairs a state with its own reason,
// and counts only grow.
TEST(SourceStatus, SnapshotsWhileTheReaderWrites) {
    source_status::Status status;
    // Done before any thread starts: a new channel resets the counts, which a host would take for
    // shrinking.
    status.StartChannel("channel");
    std::atomic<bool> done{false};
    std::thread reader([&] {
        for (int i = 0; i < 200000; ++i) {
            status.CountRead();
            // A change every 1000 reads, alternating: 0 waits, 1000 is refused, 2000 waits again,
            // 200 changes in all. State and reason go in by one Set call, so no snapshot may show
            // half of a change.
            if (i % 1000 == 0) {
                status.Set(i % 2000 == 0 ? State::kWaiting : State::kRefused,
                           i % 2000 == 0 ? Reason::kNone : Reason::kHeaderInvalid);
            }
        }
        done = true;
    });
    std::vector<std::thread> hosts;
    std::atomic<int> mismatched{0}, shrank{0};
    for (int t = 0; t < 3; ++t) {
        hosts.emplace_back([&] {
            // Kept per thread, since a count can only be compared with an earlier snapshot taken
            // by the same host.
            uint64_t last = 0;
            while (!done) {
                const source_status::Snapshot s = status.Get();
                // Unequal in both torn cases: refused without the header reason, or that reason
                // with another state.
                if ((s.state == State::kRefused) != (s.reason == Reason::kHeaderInvalid)) {
                    ++mismatched;
                }
                if (s.blocks_read < last) {
                    ++shrank;
                }
                last = s.blocks_read;
            }
        });
    }
    // The threads hold references to the locals above, so all must be joined before the results
    // are judged and the scope ends.
    reader.join();
    for (std::thread &h : hosts) {
        h.join();
    }
    EXPECT_EQ(mismatched.load(), 0);
    EXPECT_EQ(shrank.load(), 0);
    EXPECT_EQ(status.Get().blocks_read, 200000u);
}

} // namespace
