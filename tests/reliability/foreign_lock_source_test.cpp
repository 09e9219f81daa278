// SPDX-License-Identifier: GPL-2.0-or-later
// A lock over a channel's mapping held by a stranger (user "nobody", reading a 0644 channel) or
// by its producer, against a live "audio_render" source in the real libobs: only another
// reader's mark (an OFD write lock on exactly byte 1) keeps the source silent. Every other lock
// that lies on byte 1 is said once, however often the claim is tried again, and the source plays,
// holding the channel on its lock object, so that a second source is kept out all the same.
// The channel is of the documented format alone (no producer's mark), so that locks over byte 0
// and the whole object can be taken too.
#include "foreign_lock.h"
#include "obs_host.h"
#include "raw_channel.h"
#include "status_call.h"
#include "test_channel.h"

#include <gtest/gtest.h>
#include <obs.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace obs_host;
using namespace std::chrono_literals;

constexpr uint32_t kBlockBytes = 1920; // 10 ms of 16-bit stereo at 48 kHz
constexpr uint32_t kFirstBlock = 1024;

std::string Utf8(const audio_shm_char *name) {
    return std::string(name, name + std::char_traits<audio_shm_char>::length(name));
}

// A documented-format channel that others may read, as a producer under a umask of 022 makes
// it, written block by block under its lock. Or, given another channel, a private one (0600) that
// names that channel's lock object as its own.
class OpenChannel {
  public:
    OpenChannel() : name_(Utf8(raw_.name())) { chmod(("/dev/shm/" + name_).c_str(), 0644); }
    explicit OpenChannel(const OpenChannel &lock_of) : name_(Utf8(raw_.name())), locker_(&lock_of) {
        raw_.set_lock_name(lock_of.raw_.lock_name());
    }
    const std::string &name() const { return name_; }
    std::string lock_name() const { return Utf8(locker_->raw_.lock_name()); }

    // One block of 10 ms in the next slot, stamped now; false while the ring is full.
    bool Write() {
        locker_->raw_.hold_lock();
        const uint32_t w = raw_.u32(off::write_index);
        const bool full = (w + 1) % AUDIO_SHM_SLOTS == raw_.u32(off::read_index);
        if (!full) {
            const uint32_t at = kFirstBlock + w * kBlockBytes;
            std::memset(raw_.bytes() + at, 0x11, kBlockBytes);
            raw_.sound_slot(w, at, kBlockBytes, NowMs());
            raw_.u32(off::write_index, (w + 1) % AUDIO_SHM_SLOTS);
        }
        locker_->raw_.release_lock();
        return !full;
    }
    // Writes at the pace of real time until `done` or until the ring stays full (nobody reads).
    bool WriteUntil(const std::function<bool()> &done) {
        for (int i = 0; i < 500; ++i) {
            if (done()) {
                return true;
            }
            if (!Write() && !WaitFor([&] { return Write(); }, 300ms)) {
                return done(); // a whole ring left unread
            }
            std::this_thread::sleep_for(10ms);
        }
        return done();
    }

  private:
    RawChannel raw_{kFirstBlock + AUDIO_SHM_SLOTS * kBlockBytes};
    std::string name_;
    const OpenChannel *locker_ = this; // the channel whose lock object guards this one
};

// A source that asks for its claim again every 100 ms.
OBSDataAutoRelease RetryingSettings(const std::string &name) {
    OBSDataAutoRelease settings = ChannelSettings(name);
    obs_data_set_int(settings, "reconnect_interval_ms", 100);
    return settings;
}

std::string ForeignLine(const std::string &name) {
    return "audio shared memory claim blocked by a foreign lock [" + name + "]: ";
}
std::string HeldLine(const std::string &name) {
    return "audio shared memory read by another source [" + name + "]";
}

size_t CountPrefix(size_t from, const std::string &prefix) {
    return Texts(LinesSince(from), {prefix}).size();
}

class ForeignLockSource : public ::testing::TestWithParam<Holder> {};

TEST_P(ForeignLockSource, OnlyAnotherReadersMarkSilencesTheSource) {
    const Holder who = GetParam();
    for (const LockKind &kind : kLockKinds) {
        if (who == Holder::stranger && kind.write) {
            continue; // a read-only descriptor takes no write lock (the channel suite shows it)
        }
        SCOPED_TRACE(std::string(holder_label(who)) + ": " + kind.label);
        OpenChannel channel;
        ForeignLock lock(channel.name(), kind, who);
        ASSERT_TRUE(lock.held()) << lock.said();
        const size_t from = LineCount();
        OBSDataAutoRelease settings = RetryingSettings(channel.name());
        Source source(settings.Get(), "foreign lock");
        FrameCounter frames(source.get());
        const bool silenced = kind.is_mark_on(1);
        if (silenced) {
            ASSERT_TRUE(WaitForLine(from, HeldLine(channel.name())));
        }
        channel.WriteUntil([&] { return frames.frames() >= 4800; }); // 100 ms of sound
        // A few retries of the claim: the line stays one.
        std::this_thread::sleep_for(350ms);
        const StatusAnswer status = GetStatus(source.get());
        std::printf("TABLE\tsource\t%s\t%s\tframes %llu\t%s\n", holder_label(who), kind.label,
                    static_cast<unsigned long long>(frames.frames()), status.state.c_str());
        std::fflush(stdout);
        EXPECT_EQ(frames.frames() > 0, !silenced);
        EXPECT_EQ(status.state == "held_by_another_source", silenced) << status.state;
        EXPECT_EQ(CountPrefix(from, ForeignLine(channel.name())),
                  kind.covers(1) && !silenced ? 1u : 0u);
        frames.SourceGone();
    }
}

INSTANTIATE_TEST_SUITE_P(Holders, ForeignLockSource,
                         ::testing::Values(Holder::stranger, Holder::producer),
                         [](const ::testing::TestParamInfo<Holder> &holder) {
                             return std::string(holder_label(holder.param));
                         });

// A stranger's read lock on byte 1: the first source holds the channel on its lock object, and
// a second source is kept out, while the lock holds and after it has gone.
TEST(ForeignLockSource, AStrangersLockLetsNoSecondSourceIn) {
    OpenChannel channel;
    const LockKind &read_byte_1 = kLockKinds[4];
    ASSERT_STREQ(read_byte_1.label, "read OFD byte 1");
    ForeignLock lock(channel.name(), read_byte_1, Holder::stranger);
    ASSERT_TRUE(lock.held()) << lock.said();
    const size_t from = LineCount();
    OBSDataAutoRelease settings = RetryingSettings(channel.name());
    Source first(settings.Get(), "first");
    FrameCounter first_frames(first.get());
    ASSERT_TRUE(channel.WriteUntil([&] { return first_frames.frames() > 0; }));
    EXPECT_EQ(Texts(LinesSince(from), {ForeignLine(channel.name())}),
              std::vector<std::string>{ForeignLine(channel.name()) +
                                       "read lock of an open file description on bytes 1..1; "
                                       "held on its lock object"});
    Source second(settings.Get(), "second");
    FrameCounter second_frames(second.get());
    ASSERT_TRUE(WaitForLine(from, HeldLine(channel.name())));
    for (int round = 0; round < 2; ++round) {
        const uint64_t before = first_frames.frames();
        ASSERT_TRUE(channel.WriteUntil([&] { return first_frames.frames() > before + 4800; }));
        EXPECT_EQ(second_frames.frames(), 0u);
        EXPECT_EQ(GetStatus(second.get()).state, "held_by_another_source");
        lock.Release();
    }
    first_frames.SourceGone();
    second_frames.SourceGone();
}

// With the channel's byte of the lock object kept too (only its own user can do that) the source
// reads the channel unclaimed; once a lock goes it claims the channel at its next retry, and a
// second source is kept out.
TEST(ForeignLockSource, WithBothBytesKeptTheSourceReadsUnclaimedUntilOneGoes) {
    OpenChannel channel;
    const LockKind &read_byte_1 = kLockKinds[4];
    ForeignLock on_mapping(channel.name(), read_byte_1, Holder::producer);
    ForeignLock on_lock(channel.lock_name(), read_lock_on_claim_byte(channel.name()),
                        Holder::producer);
    ASSERT_TRUE(on_mapping.held());
    ASSERT_TRUE(on_lock.held());
    const size_t from = LineCount();
    OBSDataAutoRelease settings = RetryingSettings(channel.name());
    Source first(settings.Get(), "first");
    FrameCounter first_frames(first.get());
    ASSERT_TRUE(channel.WriteUntil([&] { return first_frames.frames() > 0; }));
    const std::vector<std::string> foreign = Texts(LinesSince(from), {ForeignLine(channel.name())});
    ASSERT_EQ(foreign.size(), 1u);
    EXPECT_NE(foreign[0].find("; read unclaimed"), std::string::npos) << foreign[0];
    EXPECT_EQ(GetStatus(first.get()).state, "playing");

    on_lock.Release();
    ASSERT_TRUE(WaitForLine(from, "audio shared memory claimed once the foreign lock went [" +
                                      channel.name() + "]"));
    const size_t second_from = LineCount();
    Source second(settings.Get(), "second");
    FrameCounter second_frames(second.get());
    ASSERT_TRUE(WaitForLine(second_from, HeldLine(channel.name())));
    const uint64_t before = first_frames.frames();
    ASSERT_TRUE(channel.WriteUntil([&] { return first_frames.frames() > before + 4800; }));
    EXPECT_EQ(second_frames.frames(), 0u);
    EXPECT_EQ(CountPrefix(from, ForeignLine(channel.name())), 1u) << "said once";
    first_frames.SourceGone();
    second_frames.SourceGone();
}

// Two channels that share one lock object: a stranger's read lock on byte 1 of the one it may
// read (0644) moves that channel's claim onto the lock object, on a byte of that channel's own,
// and the source of the other channel (0600, which the stranger cannot open) plays on. Each
// channel still keeps a second source out.
TEST(ForeignLockSource, AClaimOnASharedLockObjectSilencesNoOtherChannel) {
    OpenChannel readable;
    OpenChannel sharing(readable);
    ASSERT_EQ(sharing.lock_name(), readable.lock_name());
    const LockKind &read_byte_1 = kLockKinds[4];
    ASSERT_STREQ(read_byte_1.label, "read OFD byte 1");
    ForeignLock lock(readable.name(), read_byte_1, Holder::stranger);
    ASSERT_TRUE(lock.held()) << lock.said();
    const size_t from = LineCount();
    OBSDataAutoRelease readable_settings = RetryingSettings(readable.name());
    Source first(readable_settings.Get(), "readable");
    FrameCounter first_frames(first.get());
    ASSERT_TRUE(readable.WriteUntil([&] { return first_frames.frames() > 0; }));
    ASSERT_EQ(Texts(LinesSince(from), {ForeignLine(readable.name())}).size(), 1u)
        << "the readable channel is held on its lock object";

    OBSDataAutoRelease sharing_settings = RetryingSettings(sharing.name());
    Source other(sharing_settings.Get(), "sharing");
    FrameCounter other_frames(other.get());
    // A second of both channels in real time.
    const uint64_t first_before = first_frames.frames();
    const auto start = std::chrono::steady_clock::now();
    for (int block = 0; block < 100; ++block) {
        readable.Write();
        sharing.Write();
        std::this_thread::sleep_for(10ms);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const uint64_t first_played = first_frames.frames() - first_before;
    const uint64_t other_played = other_frames.frames();
    // However slowly the source started, it plays once blocks come.
    sharing.WriteUntil([&] { return other_frames.frames() > other_played; });
    const StatusAnswer status = GetStatus(other.get());
    std::printf("TABLE\tshared lock object\treadable channel %.0f frames/s\tsharing channel %.0f "
                "frames/s\t%s\n",
                first_played / seconds, other_played / seconds, status.state.c_str());
    std::fflush(stdout);
    EXPECT_GT(other_frames.frames(), 0u) << "the other channel's source is silenced";
    EXPECT_EQ(status.state, "playing");
    EXPECT_EQ(CountPrefix(from, HeldLine(sharing.name())), 0u);
    EXPECT_EQ(CountPrefix(from, ForeignLine(sharing.name())), 0u)
        << "nothing foreign lies on the other channel";

    // Each channel keeps its one reader.
    for (const std::string &name : {readable.name(), sharing.name()}) {
        SCOPED_TRACE(name);
        const size_t second_from = LineCount();
        OBSDataAutoRelease settings = RetryingSettings(name);
        Source second(settings.Get(), "second");
        EXPECT_TRUE(WaitForLine(second_from, HeldLine(name)));
    }
    first_frames.SourceGone();
    other_frames.SourceGone();
}

} // namespace
