// SPDX-License-Identifier: GPL-2.0-or-later
// Every lock wait of the producer library ends: a lock that another process keeps is given up
// after the library's bound, at once when the stop check asks, with AUDIO_SHM_PRODUCER_ERR_LOCK
// and nothing written.
#include "channel_names.h"
#include "left_channel.h"
#include "lock_holder.h"
#include "stereo_block.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

namespace {

// Each test creates a channel, has a LockHolder keep its lock, and runs producer calls through
// `timed`, which puts them on a second thread so that a hang can be noticed. The fixture installs
// `stop_check`, which answers from `stopping`; a test flips that flag between calls to choose
// between the bounded wait and the early stop. Results are then checked against the channel's
// header, to show what a call that gave up left behind.
constexpr uint32_t kBlock = 256;

// Counts the calls of `stop_check`, so a test can tell that a wait really consulted it.
std::atomic<int> stop_asked{0};
std::atomic<bool> stopping{false};
int stop_check(void *) {
    ++stop_asked;
    return stopping.load() ? 1 : 0;
}

class LockWait : public ::testing::Test {
  protected:
    // The two globals outlive a test, so they are reset here: a `stopping` left true by one test
    // would cut short the bounded waits of the next.
    void SetUp() override {
        stop_asked = 0;
        stopping = false;
        audio_shm_producer_set_stop_check(stop_check, nullptr);
    }
    void TearDown() override { audio_shm_producer_set_stop_check(nullptr, nullptr); }
};

int write_one(audio_shm_producer *p) {
    const unsigned char block[16] = {};
    const audio_shm_block_info info = stereo_block_info();
    return audio_shm_producer_write(p, block, sizeof block, &info);
}

// Runs `call`, printing how long it took, and returns its result; a call that does not end
// within a minute fails the test (a hang, not a timing check).
template <typename Call> int timed(const char *what, Call call) {
    const auto start = std::chrono::steady_clock::now();
    // The explicit policy forces a new thread; a deferred call would never become ready in
    // `wait_for`.
    auto done = std::async(std::launch::async, call);
    if (done.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
        ADD_FAILURE() << what << " hangs";
        // Returning would hang too, because the destructor of a future from `std::async` waits for
        // its call to end.
        std::abort();
    }
    const int rc = done.get();
    std::printf("%s: %.1f ms\n", what,
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
    return rc;
}

TEST_F(LockWait, AWriteGivesUpOnALockHeldElsewhereAndWritesNothing) {
    ChannelNames n("lock_wait");
    audio_shm_producer *p = create_producer(n, kBlock);
    ASSERT_NE(p, nullptr);
    {
        LockHolder holder(n);
        ASSERT_TRUE(holder.held());
        EXPECT_EQ(timed("write, lock held, bounded", [&] { return write_one(p); }),
                  AUDIO_SHM_PRODUCER_ERR_LOCK);
        // The check answered 0 throughout, so the write above ended by the bound, yet it must have
        // been asked.
        EXPECT_GT(stop_asked.load(), 0);
        stopping = true;
        EXPECT_EQ(timed("write, lock held, stop asked", [&] { return write_one(p); }),
                  AUDIO_SHM_PRODUCER_ERR_LOCK);
        EXPECT_EQ(timed("lock, lock held, stop asked", [&] { return audio_shm_producer_lock(p); }),
                  AUDIO_SHM_PRODUCER_ERR_LOCK);
        EXPECT_EQ(audio_shm_producer_header(p)->write_index, 0u); // nothing written
    }
    // The holder's scope has ended: the same producer must write again after its failures.
    stopping = false;
    EXPECT_EQ(write_one(p), AUDIO_SHM_PRODUCER_OK);
    audio_shm_producer_close(p);
}

TEST_F(LockWait, TakingBackAChannelWhoseLockIsHeldElsewhereEnds) {
    ChannelNames n("lock_wait_back");
    LeftChannel left(n, kBlock);
    const uint32_t size =
        audio_shm_producer_mapping_size(kBlock, static_cast<uint32_t>(n.lock.size()));
    LockHolder holder(n);
    ASSERT_TRUE(holder.held());
    // `false` runs first and waits out the bound; `true` ends by the stop check.
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop);
        stopping = stop;
        audio_shm_producer *p = nullptr;
        EXPECT_EQ(timed(stop ? "take-back, lock held, stop asked" : "take-back, lock held, bounded",
                        [&] {
                            return audio_shm_producer_create_or_reuse(n.map.c_str(), n.lock.c_str(),
                                                                      size, nullptr, &p);
                        }),
                  AUDIO_SHM_PRODUCER_ERR_LOCK);
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(left.header()->state, AUDIO_SHM_STATE_CLOSED); // untouched
    }
}

TEST_F(LockWait, CloseEndsWhileTheLockIsHeldElsewhereAndStillMarksTheChannelClosed) {
    ChannelNames n("lock_wait_close");
    audio_shm_producer *p = create_producer(n, kBlock);
    ASSERT_NE(p, nullptr);
    // Opened before the close, so that the state can still be read once `p` is gone.
    audio_shm_handle *h = audio_shm_open(n.map.c_str());
    ASSERT_NE(h, nullptr);
    LockHolder holder(n);
    ASSERT_TRUE(holder.held());
    stopping = true;
    // `timed` needs an int, so the lambda returns a dummy 0; only the ending counts.
    timed("close, lock held, stop asked", [&] {
        audio_shm_producer_close(p);
        return 0;
    });
    EXPECT_EQ(audio_shm_view(h)->state, AUDIO_SHM_STATE_CLOSED);
    audio_shm_close(h);
}

} // namespace
