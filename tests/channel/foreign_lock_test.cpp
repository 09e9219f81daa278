// SPDX-License-Identifier: GPL-2.0-or-later
// The locks that a stranger (user "nobody", with read access to a 0644 channel) or a producer may
// hold over a channel's mapping, against the reader's claim and the producer's take-back: only
// another reader's mark (an OFD write lock on exactly byte 1) keeps a reader out, and only a
// producer's mark (the same on byte 0) keeps a channel alive. Every other lock is told apart:
// the reader holds the channel on its lock object instead, and keeps other readers out there; a
// dead producer's channel is taken back, and a live one stays its producer's.
#include "channel_names.h"
#include "foreign_lock.h"
#include "paused_child.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <sys/stat.h>

namespace {

std::string Object(const audio_shm_char *name) {
    return std::string(name, name + std::char_traits<audio_shm_char>::length(name));
}

// As a producer under a umask of 022 makes it: others may read it, so strangers can lock it.
void LetOthersRead(const audio_shm_char *name) {
    ASSERT_EQ(chmod(("/dev/shm/" + Object(name)).c_str(), 0644), 0);
}

const char *ClaimText(int claim) {
    switch (claim) {
    case AUDIO_SHM_CLAIM_HELD:
        return "held";
    case AUDIO_SHM_CLAIM_TAKEN:
        return "taken (silent)";
    case AUDIO_SHM_CLAIM_FOREIGN:
        return "foreign (read unclaimed)";
    default:
        return "other";
    }
}

// A stranger's descriptor is read-only: no write lock.
bool Possible(const LockKind &kind, Holder who) {
    return !(who == Holder::stranger && kind.write);
}

class ForeignLocks : public ::testing::TestWithParam<Holder> {};

TEST_P(ForeignLocks, OnlyAnotherReadersMarkKeepsTheClaim) {
    const Holder who = GetParam();
    for (const LockKind &kind : kLockKinds) {
        SCOPED_TRACE(std::string(holder_label(who)) + ": " + kind.label);
        RawChannel channel(4096); // the documented format alone: no producer's mark
        LetOthersRead(channel.name());
        ForeignLock lock(Object(channel.name()), kind, who);
        if (!Possible(kind, who)) {
            EXPECT_EQ(lock.said(), 'n') << "a read-only descriptor took a write lock";
            continue;
        }
        ASSERT_TRUE(lock.held()) << lock.said();
        audio_shm_handle *h = audio_shm_open(channel.name());
        audio_shm_handle *other = audio_shm_open(channel.name());
        ASSERT_NE(h, nullptr);
        ASSERT_NE(other, nullptr);
        const int claim = audio_shm_claim_reader(h);
        const std::string blocker = audio_shm_claim_blocker(h);
        const bool foreign = kind.covers(1) && !kind.is_mark_on(1);
        std::printf("TABLE\tclaim\t%s\t%s\t%s%s\t%s\n", holder_label(who), kind.label,
                    ClaimText(claim), blocker.empty() ? "" : " on the lock object",
                    blocker.c_str());
        EXPECT_EQ(claim, kind.is_mark_on(1) ? AUDIO_SHM_CLAIM_TAKEN : AUDIO_SHM_CLAIM_HELD);
        EXPECT_EQ(blocker.find(kind.write ? "write lock" : "read lock"),
                  foreign ? 0u : std::string::npos)
            << blocker;
        EXPECT_EQ(audio_shm_reader_present(channel.name()), AUDIO_SHM_READER_PRESENT);
        EXPECT_EQ(audio_shm_claim_reader(other), AUDIO_SHM_CLAIM_TAKEN) << "one reader";
        lock.Release();
        EXPECT_EQ(audio_shm_claim_reader(other),
                  claim == AUDIO_SHM_CLAIM_HELD ? AUDIO_SHM_CLAIM_TAKEN : AUDIO_SHM_CLAIM_HELD)
            << "once the lock has gone, the holder keeps the channel";
        audio_shm_close(other);
        audio_shm_close(h);
    }
}

// Only the lock object's own user can keep the channel's byte of it too: then the claim is
// foreign, the channel is read unclaimed, and the claim is had once either lock goes.
TEST(ForeignLocks, WithBothBytesKeptTheClaimIsForeign) {
    RawChannel channel(4096);
    const LockKind &read_byte_1 = kLockKinds[4];
    ASSERT_STREQ(read_byte_1.label, "read OFD byte 1");
    const LockKind on_claim_byte = read_lock_on_claim_byte(Object(channel.name()));
    ASSERT_GE(on_claim_byte.start, 16);
    ForeignLock on_mapping(Object(channel.name()), read_byte_1, Holder::producer);
    ForeignLock on_lock(Object(channel.lock_name()), on_claim_byte, Holder::producer);
    ASSERT_TRUE(on_mapping.held());
    ASSERT_TRUE(on_lock.held());
    audio_shm_handle *h = audio_shm_open(channel.name());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(audio_shm_claim_reader(h), AUDIO_SHM_CLAIM_FOREIGN);
    const std::string byte = std::to_string(on_claim_byte.start);
    EXPECT_EQ(audio_shm_claim_blocker(h),
              "read lock of an open file description on bytes 1..1; on the lock object: read "
              "lock of an open file description on bytes " +
                  byte + ".." + byte);
    EXPECT_EQ(audio_shm_reader_present(channel.name()), AUDIO_SHM_READER_UNKNOWN);
    on_lock.Release();
    EXPECT_EQ(audio_shm_claim_reader(h), AUDIO_SHM_CLAIM_HELD);
    EXPECT_EQ(audio_shm_reader_present(channel.name()), AUDIO_SHM_READER_PRESENT);
    audio_shm_close(h);
}

// Two channels that share one lock object: the claim that a stranger's lock moves onto the lock
// object belongs to its own channel alone. The other channel, private (the stranger cannot even
// open it) or readable and kept by a stranger's lock too (its claim then lies on the lock object
// beside the first), is claimed by its own reader, and nobody is said to read it before that.
TEST(ForeignLocks, AClaimOnASharedLockObjectKeepsOnlyItsOwnChannel) {
    const LockKind &read_byte_1 = kLockKinds[4];
    ASSERT_STREQ(read_byte_1.label, "read OFD byte 1");
    for (const bool other_kept : {false, true}) {
        SCOPED_TRACE(other_kept ? "the other channel kept too" : "the other channel private");
        RawChannel readable(4096);
        RawChannel sharing(4096);
        sharing.set_lock_name(readable.lock_name());
        LetOthersRead(readable.name());
        ForeignLock lock(Object(readable.name()), read_byte_1, Holder::stranger);
        ASSERT_TRUE(lock.held()) << lock.said();
        std::optional<ForeignLock> other_lock;
        if (other_kept) {
            LetOthersRead(sharing.name());
            other_lock.emplace(Object(sharing.name()), read_byte_1, Holder::stranger);
            ASSERT_TRUE(other_lock->held()) << other_lock->said();
        }
        audio_shm_handle *first = audio_shm_open(readable.name());
        audio_shm_handle *other = audio_shm_open(sharing.name());
        audio_shm_handle *second = audio_shm_open(sharing.name());
        ASSERT_NE(first, nullptr);
        ASSERT_NE(other, nullptr);
        ASSERT_NE(second, nullptr);
        ASSERT_EQ(audio_shm_claim_reader(first), AUDIO_SHM_CLAIM_HELD);
        ASSERT_NE(std::string(audio_shm_claim_blocker(first)), "") << "held on the lock object";
        EXPECT_EQ(audio_shm_reader_present(sharing.name()),
                  other_kept ? AUDIO_SHM_READER_UNKNOWN : AUDIO_SHM_READER_ABSENT);
        const int claim = audio_shm_claim_reader(other);
        std::printf("TABLE\tshared lock object\t%s\tthe other channel's claim: %s\n",
                    other_kept ? "kept too" : "private", ClaimText(claim));
        EXPECT_EQ(claim, AUDIO_SHM_CLAIM_HELD);
        EXPECT_EQ(std::string(audio_shm_claim_blocker(other)).empty(), !other_kept);
        EXPECT_EQ(audio_shm_reader_present(sharing.name()), AUDIO_SHM_READER_PRESENT);
        EXPECT_EQ(audio_shm_claim_reader(second), AUDIO_SHM_CLAIM_TAKEN) << "one reader";
        // The readable channel is still kept, on its lock object, against a second reader.
        audio_shm_handle *again = audio_shm_open(readable.name());
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(audio_shm_claim_reader(again), AUDIO_SHM_CLAIM_TAKEN);
        lock.Release();
        EXPECT_EQ(audio_shm_claim_reader(again), AUDIO_SHM_CLAIM_TAKEN) << "after the lock went";
        for (audio_shm_handle *h : {again, second, other, first}) {
            audio_shm_close(h);
        }
    }
}

// In a child: a producer of the library on `n`, its mapping readable by others, writing one
// block; it says 'y' on `ready` and stays until killed.
pid_t StartProducer(const ChannelNames &n) {
    const PausedChild child =
        start_paused_child([&n] { return create_producer(n, 256) != nullptr ? 'y' : 'n'; });
    return child.answered && child.said == 'y' ? child.pid : -1;
}

int CreateOrReuse(const ChannelNames &n, audio_shm_producer **keep, int *how = nullptr) {
    const uint32_t size =
        audio_shm_producer_mapping_size(256, static_cast<uint32_t>(n.lock.size()));
    return audio_shm_producer_create_or_reuse(n.map.c_str(), n.lock.c_str(), size, how, keep);
}

TEST_P(ForeignLocks, OnlyAProducersMarkKeepsAChannelAlive) {
    const Holder who = GetParam();
    for (const LockKind &kind : kLockKinds) {
        SCOPED_TRACE(std::string(holder_label(who)) + ": " + kind.label);
        ChannelNames n("foreign_take");
        const pid_t producer = StartProducer(n);
        ASSERT_GT(producer, 0);
        LetOthersRead(n.map.c_str());
        const std::string object = Object(n.map.c_str());
        {
            // A live producer's mark excludes every lock over byte 0; the rest leave it alive.
            ForeignLock lock(object, kind, who);
            EXPECT_EQ(lock.held(), Possible(kind, who) && !kind.covers(0)) << lock.said();
            audio_shm_producer *p = nullptr;
            EXPECT_EQ(CreateOrReuse(n, &p), AUDIO_SHM_PRODUCER_NAME_IN_USE) << "a live producer";
            audio_shm_producer_close(p);
        }
        kill(producer, SIGKILL);
        ASSERT_EQ(waitpid(producer, nullptr, 0), producer);

        ForeignLock lock(object, kind, who);
        ASSERT_EQ(lock.held(), Possible(kind, who)) << lock.said();
        if (!lock.held()) {
            continue;
        }
        audio_shm_producer *taker = nullptr;
        int how = -1;
        const int rc = CreateOrReuse(n, &taker, &how);
        std::printf("TABLE\ttake back\t%s\t%s\t%s\n", holder_label(who), kind.label,
                    rc == AUDIO_SHM_PRODUCER_OK ? "taken back" : "refused (looks alive)");
        if (kind.is_mark_on(0)) {
            EXPECT_EQ(rc, AUDIO_SHM_PRODUCER_NAME_IN_USE) << "a producer's mark";
            continue;
        }
        ASSERT_EQ(rc, AUDIO_SHM_PRODUCER_OK);
        EXPECT_EQ(how, AUDIO_SHM_PRODUCER_REUSED_ORPHANED);
        // The taker is alive, whatever keeps byte 0: no second producer takes its channel.
        audio_shm_producer *second = nullptr;
        EXPECT_EQ(CreateOrReuse(n, &second), AUDIO_SHM_PRODUCER_NAME_IN_USE);
        audio_shm_producer_close(second);
        lock.Release();
        EXPECT_EQ(CreateOrReuse(n, &second), AUDIO_SHM_PRODUCER_NAME_IN_USE)
            << "nor once the foreign lock has gone";
        audio_shm_producer_close(second);
        audio_shm_producer_close(taker);
    }
}

INSTANTIATE_TEST_SUITE_P(Holders, ForeignLocks,
                         ::testing::Values(Holder::stranger, Holder::producer),
                         [](const ::testing::TestParamInfo<Holder> &holder) {
                             return std::string(holder_label(holder.param));
                         });

TEST(ForeignLocks, TheTestRunsAsRootToHaveAStranger) {
    EXPECT_EQ(geteuid(), 0u) << "the stranger's rows need root to become user nobody";
}

} // namespace
