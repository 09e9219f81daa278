// SPDX-License-Identifier: GPL-2.0-or-later
// The read algorithm against headers written byte by byte: which slot is taken when, what is
// delivered, and what is left alone.
#include "raw_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

constexpr size_t mapping_size = 4096;
constexpr uint32_t block_base = 1024, block_stride = 256;

uint32_t block_size(uint32_t slot) {
    return 100 + slot;
}
unsigned char block_byte(uint32_t slot) {
    return static_cast<unsigned char>(0x11 * (slot + 1));
}

// A channel whose five slots all describe distinct, filled blocks.
struct FilledChannel {
    RawChannel raw{mapping_size};
    FilledChannel() {
        for (uint32_t i = 0; i < AUDIO_SHM_SLOTS; ++i) {
            raw.slot(i, block_base + i * block_stride, block_size(i));
            std::memset(raw.bytes() + block_base + i * block_stride, block_byte(i), block_size(i));
        }
    }
    void indices(uint32_t r, uint32_t w) const {
        raw.u32(off::read_index, r);
        raw.u32(off::write_index, w);
    }
};

struct Opened {
    audio_shm_handle *h;
    explicit Opened(const RawChannel &c) : h(audio_shm_open(c.name())) {}
    ~Opened() { audio_shm_close(h); }
};

void expect_slot_values(const SlotValues &v, uint32_t i) {
    EXPECT_EQ(v.timestamp_ms, 1000000u + i);
    EXPECT_EQ(v.sample_rate, 48000u + i);
    EXPECT_EQ(v.channels, 2u + i);
    EXPECT_EQ(v.bits_per_sample, 16u + i);
    EXPECT_EQ(v.extra_u32, 0xE0u + i);
    EXPECT_EQ(v.audio_format, 1u + i);
    EXPECT_EQ(v.extra_u64_a, 0xA000000000ull + i);
    EXPECT_EQ(v.extra_u64_b, 0xB000000000ull + i);
}

void expect_untouched(const SlotValues &v) {
    const SlotValues marker;
    EXPECT_EQ(v.timestamp_ms, marker.timestamp_ms);
    EXPECT_EQ(v.sample_rate, marker.sample_rate);
    EXPECT_EQ(v.audio_format, marker.audio_format);
    EXPECT_EQ(v.extra_u64_b, marker.extra_u64_b);
}

struct IndexCase {
    const char *what;
    uint32_t read_index, write_index;
    int result;
    uint32_t read_index_after;
};

void PrintTo(const IndexCase &c, std::ostream *os) {
    *os << c.what;
}

class ReadIndices : public testing::TestWithParam<IndexCase> {};

TEST_P(ReadIndices, TakesSlotReadIndexOnlyWhenWriteIsTwoAhead) {
    const IndexCase &c = GetParam();
    FilledChannel ch;
    ch.indices(c.read_index, c.write_index);
    Opened o(ch.raw);
    ASSERT_NE(o.h, nullptr);

    std::vector<unsigned char> dst(512, 0xCC);
    uint32_t len = static_cast<uint32_t>(dst.size());
    SlotValues v;
    EXPECT_EQ(read_into(o.h, dst.data(), &len, &v), c.result);
    EXPECT_EQ(ch.raw.u32(off::read_index), c.read_index_after);
    EXPECT_EQ(ch.raw.u32(off::write_index), c.write_index);

    if (c.result == AUDIO_SHM_OK) {
        const uint32_t slot = c.read_index;
        EXPECT_EQ(len, block_size(slot));
        expect_slot_values(v, slot);
        for (uint32_t b = 0; b < dst.size(); ++b) {
            ASSERT_EQ(dst[b], b < block_size(slot) ? block_byte(slot) : 0xCC) << "byte " << b;
        }
    } else {
        EXPECT_EQ(len, dst.size());
        expect_untouched(v);
        EXPECT_EQ(dst[0], 0xCC);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadIndices,
    testing::Values(
        IndexCase{"equal", 0, 0, AUDIO_SHM_EMPTY, 0},
        IndexCase{"one_ahead", 2, 3, AUDIO_SHM_EMPTY, 2},
        IndexCase{"one_ahead_wrapping", 4, 0, AUDIO_SHM_EMPTY, 4},
        IndexCase{"two_ahead", 0, 2, AUDIO_SHM_OK, 1},
        IndexCase{"four_ahead", 1, 0, AUDIO_SHM_OK, 2},
        IndexCase{"last_slot_wraps_to_0", 4, 1, AUDIO_SHM_OK, 0},
        IndexCase{"write_index_5", 0, 5, AUDIO_SHM_ERR_BAD_HEADER, 0},
        IndexCase{"write_index_counted_on_without_wrap", 1, 9, AUDIO_SHM_ERR_BAD_HEADER, 1},
        IndexCase{"write_index_huge", 3, 0xFFFFFFFFu, AUDIO_SHM_ERR_BAD_HEADER, 3},
        IndexCase{"read_index_5", 5, 2, AUDIO_SHM_ERR_BAD_HEADER, 5},
        IndexCase{"read_index_huge", 0xFFFFFFFFu, 1, AUDIO_SHM_ERR_BAD_HEADER, 0xFFFFFFFFu}),
    [](const testing::TestParamInfo<IndexCase> &i) { return std::string(i.param.what); });

TEST(Read, TooSmallBufferReportsSizeAndValuesThenSameSlotIsRead) {
    FilledChannel ch;
    ch.indices(3, 0);
    Opened o(ch.raw);
    std::vector<unsigned char> dst(block_size(3) - 1);
    uint32_t len = static_cast<uint32_t>(dst.size());
    SlotValues v;
    EXPECT_EQ(read_into(o.h, dst.data(), &len, &v), AUDIO_SHM_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, block_size(3));
    expect_slot_values(v, 3);
    EXPECT_EQ(ch.raw.u32(off::read_index), 3u);

    dst.resize(len);
    EXPECT_EQ(read_into(o.h, dst.data(), &len, &v), AUDIO_SHM_OK);
    EXPECT_EQ(dst.back(), block_byte(3));
    EXPECT_EQ(ch.raw.u32(off::read_index), 4u);
}

TEST(Read, NullOutParametersStillCopyAndAdvance) {
    FilledChannel ch;
    ch.indices(0, 3);
    Opened o(ch.raw);
    std::vector<unsigned char> dst(512);
    uint32_t len = static_cast<uint32_t>(dst.size());
    EXPECT_EQ(audio_shm_read(o.h, dst.data(), &len, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr),
              AUDIO_SHM_OK);
    EXPECT_EQ(len, block_size(0));
    EXPECT_EQ(dst[0], block_byte(0));
    EXPECT_EQ(ch.raw.u32(off::read_index), 1u);
}

TEST(Read, EmptyBlockIsTakenWithLengthZero) {
    FilledChannel ch;
    ch.raw.slot(0, block_base, 0);
    ch.indices(0, 2);
    Opened o(ch.raw);
    unsigned char dst[4] = {0xCC, 0xCC, 0xCC, 0xCC};
    uint32_t len = sizeof dst;
    SlotValues v;
    EXPECT_EQ(read_into(o.h, dst, &len, &v), AUDIO_SHM_OK);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(dst[0], 0xCC);
    EXPECT_EQ(ch.raw.u32(off::read_index), 1u);
}

TEST(Read, ArgumentErrorsComeBeforeTheLockAndChangeNothing) {
    FilledChannel ch;
    ch.indices(0, 2);
    Opened o(ch.raw);
    unsigned char dst[512];
    uint32_t zero = 0, some = sizeof dst;
    SlotValues v;

    ch.raw.hold_lock(); // a read that waited for it would never return
    EXPECT_EQ(read_into(nullptr, dst, &some, &v), AUDIO_SHM_ERR_HANDLE);
    EXPECT_EQ(read_into(o.h, nullptr, &some, &v), AUDIO_SHM_ERR_ARGS);
    EXPECT_EQ(read_into(o.h, dst, nullptr, &v), AUDIO_SHM_ERR_ARGS);
    EXPECT_EQ(read_into(o.h, dst, &zero, &v), AUDIO_SHM_ERR_ARGS);
    EXPECT_EQ(zero, 0u);
    ch.raw.u32(off::state, AUDIO_SHM_STATE_CLOSED);
    EXPECT_EQ(read_into(o.h, dst, &some, &v), AUDIO_SHM_CLOSED);
    ch.raw.release_lock();

    expect_untouched(v);
    EXPECT_EQ(ch.raw.u32(off::read_index), 0u);
}

TEST(Read, OtherStatesCountAsOpen) {
    for (uint32_t state : {0u, 1u, 2u, 4u, 0xFFFFFFFFu}) {
        FilledChannel ch;
        ch.indices(0, 2);
        ch.raw.u32(off::state, state);
        Opened o(ch.raw);
        unsigned char dst[512];
        uint32_t len = sizeof dst;
        SlotValues v;
        EXPECT_EQ(read_into(o.h, dst, &len, &v), AUDIO_SHM_OK) << "state " << state;
    }
}

// A producer that keeps its lock (stopped, deadlocked) must not hold the reader: the read gives
// up with AUDIO_SHM_ERR_LOCK, delivers and changes nothing, and reads the slot once the lock is
// free again.
TEST(Read, GivesUpOnALockTheProducerKeeps) {
    FilledChannel ch;
    ch.indices(0, 2);
    Opened o(ch.raw);
    ch.raw.hold_lock();

    auto reader = std::async(std::launch::async, [&] {
        unsigned char dst[512];
        uint32_t len = sizeof dst;
        SlotValues v;
        const int rc = read_into(o.h, dst, &len, &v);
        EXPECT_EQ(len, sizeof dst);
        expect_untouched(v);
        return rc;
    });
    // A hang detector, not a timing check.
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(reader.get(), AUDIO_SHM_ERR_LOCK);
    EXPECT_EQ(ch.raw.u32(off::read_index), 0u);

    ch.raw.release_lock();
    unsigned char dst[512];
    uint32_t len = sizeof dst;
    SlotValues v;
    EXPECT_EQ(read_into_once_lock_free(o.h, dst, &len, &v), AUDIO_SHM_OK);
    EXPECT_EQ(ch.raw.u32(off::read_index), 1u);
}

// Runs `f` on another thread: a Windows mutex held by this thread would let this thread in.
template <typename F> int elsewhere(F f) {
    return std::async(std::launch::async, f).get();
}

// The owner of the handle can end a wait for the lock at once, e.g. when its source stops.
TEST(Read, StopCheckEndsTheWaitForTheLock) {
    FilledChannel ch;
    ch.indices(0, 2);
    Opened o(ch.raw);
    std::atomic<int> asked{0};
    audio_shm_set_stop_check(
        o.h,
        [](void *count) -> int {
            ++*static_cast<std::atomic<int> *>(count);
            return 1;
        },
        &asked);

    unsigned char dst[512];
    uint32_t len = sizeof dst;
    SlotValues v;
    EXPECT_EQ(read_into(o.h, dst, &len, &v), AUDIO_SHM_OK) << "a free lock is not waited for";
    EXPECT_EQ(asked.load(), 0);

    ch.indices(0, 2);
    ch.raw.hold_lock();
    EXPECT_EQ(elsewhere([&] { return read_into(o.h, dst, &len, &v); }), AUDIO_SHM_ERR_LOCK);
    EXPECT_EQ(asked.load(), 1) << "gave up at the first check";
    ch.raw.release_lock();
}

// An empty ring is told without the lock: a producer holding it does not delay the answer.
TEST(Read, EmptyRingIsToldWithoutTheLock) {
    FilledChannel ch;
    Opened o(ch.raw);
    audio_shm_set_stop_check(
        o.h, [](void *) -> int { return 1; }, nullptr);
    ch.raw.hold_lock();
    for (const auto &[r, w] : {std::pair<uint32_t, uint32_t>{0, 0}, {3, 4}, {4, 0}}) {
        ch.indices(r, w);
        unsigned char dst[512];
        uint32_t len = sizeof dst;
        SlotValues v;
        EXPECT_EQ(elsewhere([&] { return read_into(o.h, dst, &len, &v); }), AUDIO_SHM_EMPTY)
            << r << " " << w;
    }
    ch.indices(0, 2);
    EXPECT_EQ(elsewhere([&] { return audio_shm_skip(o.h); }), AUDIO_SHM_ERR_LOCK)
        << "a ready slot needs the lock";
    ch.raw.release_lock();
}

// A write index that leaves the ring while the read waits for the lock is refused under it.
TEST(Read, WriteIndexIsCheckedAgainUnderTheLock) {
    FilledChannel ch;
    ch.indices(0, 2);
    Opened o(ch.raw);
    struct Waiting {
        const RawChannel *raw;
        std::atomic<bool> seen{false};
    } waiting{&ch.raw};
    audio_shm_set_stop_check(
        o.h,
        [](void *context) -> int {
            auto *w = static_cast<Waiting *>(context);
            if (!w->seen.load()) {
                w->raw->u32(off::write_index, 7); // past the check made before the lock
                w->seen.store(true);
            }
            return 0;
        },
        &waiting);
    ch.raw.hold_lock();
    auto reader = std::async(std::launch::async, [&] {
        unsigned char dst[512];
        uint32_t len = sizeof dst;
        SlotValues v;
        const int rc = read_into(o.h, dst, &len, &v);
        expect_untouched(v);
        return rc;
    });
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!waiting.seen.load() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    ch.raw.release_lock();
    ASSERT_TRUE(waiting.seen.load()) << "the read never waited for the lock";
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(reader.get(), AUDIO_SHM_ERR_BAD_HEADER);
    EXPECT_EQ(ch.raw.u32(off::read_index), 0u);
}

// A lock held for good is left alone between attempts instead of waited for on every read: a
// reader that calls again and again spends a short while, not the whole wait each time, and
// reads once the lock is free.
TEST(Read, HeldLockIsLeftAloneBetweenAttempts) {
    FilledChannel ch;
    ch.indices(0, 2);
    Opened o(ch.raw);
    ch.raw.hold_lock();
    constexpr int kReads = 200;
    const auto start = std::chrono::steady_clock::now();
    int refused = 0;
    for (int i = 0; i < kReads; ++i) {
        refused += elsewhere([&] {
                       unsigned char dst[512];
                       uint32_t len = sizeof dst;
                       SlotValues v;
                       return read_into(o.h, dst, &len, &v);
                   }) == AUDIO_SHM_ERR_LOCK
                       ? 1
                       : 0;
    }
    const auto spent = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(refused, kReads);
    // Each read waiting its 50 ms would take 10 s.
    EXPECT_LT(spent, std::chrono::seconds(5)) << "every read waited for the held lock";
    ch.raw.release_lock();
    unsigned char dst[512];
    uint32_t len = sizeof dst;
    SlotValues v;
    EXPECT_EQ(read_into_once_lock_free(o.h, dst, &len, &v), AUDIO_SHM_OK);
}

// A block that the caller refuses is passed over without a copy, as a read would advance.
TEST(Skip, AdvancesPastTheReadySlotOnly) {
    FilledChannel ch;
    Opened o(ch.raw);
    ch.indices(4, 1);
    EXPECT_EQ(audio_shm_skip(o.h), AUDIO_SHM_OK);
    EXPECT_EQ(ch.raw.u32(off::read_index), 0u);
    EXPECT_EQ(audio_shm_skip(o.h), AUDIO_SHM_EMPTY) << "the newest block waits for a successor";
    EXPECT_EQ(ch.raw.u32(off::read_index), 0u);
    ch.indices(7, 1);
    EXPECT_EQ(audio_shm_skip(o.h), AUDIO_SHM_ERR_BAD_HEADER);
    ch.raw.u32(off::state, AUDIO_SHM_STATE_CLOSED);
    EXPECT_EQ(audio_shm_skip(o.h), AUDIO_SHM_CLOSED);
    EXPECT_EQ(audio_shm_skip(nullptr), AUDIO_SHM_ERR_HANDLE);
}

int read_counted(audio_shm_handle *h, void *dst, uint32_t *len, SlotValues *v,
                 uint32_t *ready_after) {
    return audio_shm_read_counted(h, dst, len, &v->timestamp_ms, &v->sample_rate, &v->channels,
                                  &v->bits_per_sample, &v->extra_u32, &v->audio_format,
                                  &v->extra_u64_a, &v->extra_u64_b, ready_after);
}

// A reader that takes every ready block reads while the last read says more are ready: the ring
// written four ahead gives its three ready slots in order, then nothing.
TEST(ReadCounted, TellsHowManyBlocksAreStillReady) {
    FilledChannel ch;
    ch.indices(3, 2); // slots 3, 4 and 0 ready; slot 1 waits for a successor
    Opened o(ch.raw);
    std::vector<unsigned char> dst(512);
    SlotValues v;
    const uint32_t expected_slots[] = {3, 4, 0};
    for (uint32_t k = 0; k < 3; ++k) {
        uint32_t len = static_cast<uint32_t>(dst.size());
        uint32_t ready_after = 99;
        ASSERT_EQ(read_counted(o.h, dst.data(), &len, &v, &ready_after), AUDIO_SHM_OK) << k;
        expect_slot_values(v, expected_slots[k]);
        EXPECT_EQ(dst[0], block_byte(expected_slots[k]));
        EXPECT_EQ(ready_after, 2 - k);
    }
    uint32_t len = static_cast<uint32_t>(dst.size());
    uint32_t ready_after = 99;
    EXPECT_EQ(read_counted(o.h, dst.data(), &len, &v, &ready_after), AUDIO_SHM_EMPTY);
    EXPECT_EQ(ready_after, 0u);
    EXPECT_EQ(ch.raw.u32(off::read_index), 1u);

    // A buffer too small: the slot that did not fit counts, and nothing moves.
    ch.indices(0, 3);
    std::vector<unsigned char> small(1);
    len = 1;
    EXPECT_EQ(read_counted(o.h, small.data(), &len, &v, &ready_after), AUDIO_SHM_BUFFER_TOO_SMALL);
    EXPECT_EQ(ready_after, 2u);
    EXPECT_EQ(ch.raw.u32(off::read_index), 0u);
    // Arguments refused: nothing is ready as far as the caller knows.
    len = 0;
    EXPECT_EQ(read_counted(o.h, small.data(), &len, &v, &ready_after), AUDIO_SHM_ERR_ARGS);
    EXPECT_EQ(ready_after, 0u);
}

// After a read that left blocks ready, the next read goes straight to the lock; it still finds
// a channel closed since, or a ring the producer rewound, as a read with a look before the lock
// would.
TEST(ReadCounted, ReadAfterOneThatLeftBlocksReadyStillChecksUnderTheLock) {
    FilledChannel ch;
    Opened o(ch.raw);
    std::vector<unsigned char> dst(512);
    SlotValues v;
    uint32_t ready_after = 0;
    auto read_one = [&] {
        uint32_t len = static_cast<uint32_t>(dst.size());
        return read_counted(o.h, dst.data(), &len, &v, &ready_after);
    };
    ch.indices(0, 3);
    ASSERT_EQ(read_one(), AUDIO_SHM_OK);
    ASSERT_EQ(ready_after, 1u);
    ch.raw.u32(off::state, AUDIO_SHM_STATE_CLOSED);
    EXPECT_EQ(read_one(), AUDIO_SHM_CLOSED);
    EXPECT_EQ(ch.raw.u32(off::read_index), 1u);

    ch.raw.u32(off::state, 0);
    ch.indices(0, 3);
    ASSERT_EQ(read_one(), AUDIO_SHM_OK);
    ASSERT_EQ(ready_after, 1u);
    ch.indices(2, 3); // taken back and rewound: nothing ready
    EXPECT_EQ(read_one(), AUDIO_SHM_EMPTY);
    ch.raw.hold_lock();
    ch.indices(3, 3);
    EXPECT_EQ(elsewhere(read_one), AUDIO_SHM_EMPTY) << "the look before the lock is back";
    ch.raw.release_lock();
    ch.indices(0, 3);
    ASSERT_EQ(read_one(), AUDIO_SHM_OK);
    ch.indices(6, 3);
    EXPECT_EQ(read_one(), AUDIO_SHM_ERR_BAD_HEADER);
}

// A caller that expects a block by now skips the look: its read goes straight to the lock, and
// still tells an empty ring or a closed channel; the read after it looks again.
TEST(ExpectReady, TheNextReadGoesStraightToTheLock) {
    FilledChannel ch;
    Opened o(ch.raw);
    audio_shm_set_stop_check(
        o.h, [](void *) -> int { return 1; }, nullptr);
    std::vector<unsigned char> dst(512);
    SlotValues v;
    auto read_one = [&] {
        uint32_t len = static_cast<uint32_t>(dst.size());
        return read_into(o.h, dst.data(), &len, &v);
    };
    ch.indices(3, 4); // nothing ready
    audio_shm_expect_ready(o.h);
    EXPECT_EQ(read_one(), AUDIO_SHM_EMPTY);
    ch.raw.u32(off::state, AUDIO_SHM_STATE_CLOSED);
    ch.indices(0, 2);
    audio_shm_expect_ready(o.h);
    EXPECT_EQ(read_one(), AUDIO_SHM_CLOSED);
    EXPECT_EQ(ch.raw.u32(off::read_index), 0u);
    ch.raw.u32(off::state, 0);
    audio_shm_expect_ready(o.h);
    EXPECT_EQ(read_one(), AUDIO_SHM_OK);
    EXPECT_EQ(ch.raw.u32(off::read_index), 1u);
    audio_shm_expect_ready(nullptr); // ignored

    // Last, since a lock not taken makes the handle leave it alone for a while.
    ch.indices(3, 4);
    ch.raw.hold_lock();
    audio_shm_expect_ready(o.h);
    EXPECT_EQ(elsewhere(read_one), AUDIO_SHM_ERR_LOCK) << "went to the lock";
    EXPECT_EQ(elsewhere(read_one), AUDIO_SHM_EMPTY) << "looked again";
    ch.raw.release_lock();
}

struct UnreadCase {
    uint32_t read_index, write_index, state;
    int result;
    uint32_t count;
};

// The blocks in the ring when a source opens it, the newest of them not yet ready.
TEST(Unread, CountsTheBlocksWrittenAndNotTaken) {
    const UnreadCase cases[] = {
        {0, 0, 0, AUDIO_SHM_OK, 0},
        {2, 3, 0, AUDIO_SHM_OK, 1},
        {1, 0, 0, AUDIO_SHM_OK, 4},
        {4, 1, 0, AUDIO_SHM_OK, 2},
        {1, 0, AUDIO_SHM_STATE_CLOSED, AUDIO_SHM_CLOSED, 4},
        {7, 1, 0, AUDIO_SHM_ERR_BAD_HEADER, 0},
        {0, 9, 0, AUDIO_SHM_ERR_BAD_HEADER, 0},
    };
    for (const UnreadCase &c : cases) {
        FilledChannel ch;
        ch.indices(c.read_index, c.write_index);
        ch.raw.u32(off::state, c.state);
        Opened o(ch.raw);
        ch.raw.hold_lock(); // a look, not a wait for the lock
        uint32_t count = 99;
        EXPECT_EQ(audio_shm_unread(o.h, &count), c.result) << c.read_index << " " << c.write_index;
        EXPECT_EQ(count, c.count) << c.read_index << " " << c.write_index;
        ch.raw.release_lock();
        EXPECT_EQ(ch.raw.u32(off::read_index), c.read_index);
    }
    uint32_t count = 99;
    EXPECT_EQ(audio_shm_unread(nullptr, &count), AUDIO_SHM_ERR_HANDLE);
    EXPECT_EQ(count, 0u);
}

TEST(Close, ReportsNullHandle) {
    EXPECT_EQ(audio_shm_close(nullptr), 1);
}

} // namespace
