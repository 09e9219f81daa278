// SPDX-License-Identifier: GPL-2.0-or-later
// Our producers' wake on Windows: the auto-reset event NAME + "_wake" and the section
// NAME + "_wake_count" beside a declared channel, both owned by the producer's user; the count
// raised and the event set after each block and at the close. A reader trusts the pair only for
// a declared channel and only when both are its own user's; its waits end on a block or an
// interrupt, wait past a signal left for a block already counted, and time out without.
#include "audio_shm_producer.h"
#include "channel_names.h"
#include "declaration_support.h"
#include "wake_support.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

using declaration::write_block;

std::wstring suffixed(const ChannelNames &n, const wchar_t *suffix) {
    return std::wstring(n.map.begin(), n.map.end()) + suffix;
}

TEST(WindowsWake, IsRaisedPerBlockAndAtCloseAndWaitsAsAsked) {
    wake::Channel c("wwake_life");
    ASSERT_TRUE(c.woken());
    wake::Reader &r = c.reader;
    uint32_t seen = r.count();
    EXPECT_EQ(audio_shm_wake_wait(r.wake, seen, 2000), AUDIO_SHM_WAKE_TIMED_OUT);
    // Two blocks while nobody waits: the count says both, and the event set for them, already
    // counted, does not end the next wait.
    ASSERT_EQ(write_block(c.producer, 1), AUDIO_SHM_PRODUCER_OK);
    ASSERT_EQ(write_block(c.producer, 2), AUDIO_SHM_PRODUCER_OK);
    EXPECT_EQ(r.count(), seen + 2);
    EXPECT_EQ(audio_shm_wake_wait(r.wake, seen, 2000), AUDIO_SHM_WAKE_SIGNALLED)
        << "a count that moved ends the wait at once";
    seen = r.count();
    EXPECT_EQ(audio_shm_wake_wait(r.wake, seen, 20000), AUDIO_SHM_WAKE_TIMED_OUT)
        << "a signal of a block already counted ended the wait";
    // A block written once the wait is under way ends it.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(wake::wait_for_written_block(r.wake, seen, 10000000, c.producer, 3,
                                           std::chrono::milliseconds(5)),
              AUDIO_SHM_WAKE_SIGNALLED);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_EQ(wake::wait_interrupted(r.wake, r.count()), AUDIO_SHM_WAKE_SIGNALLED)
        << "an interrupt did not end a wait under way";
    seen = r.count();
    c.close_producer();
    EXPECT_EQ(r.count(), seen + 1) << "the close is signalled";
}

// A process of the same user that sets the event in a loop without blocks: each wait still ends
// (the reader's pause after an empty wake keeps the cost down), never spins inside the library.
TEST(WindowsWake, ASignalWithoutABlockEndsTheWait) {
    wake::Channel c("wwake_spurious");
    ASSERT_TRUE(c.woken());
    const wake::Reader &r = c.reader;
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, suffixed(c.names, L"_wake").c_str());
    ASSERT_NE(event, nullptr);
    std::atomic<bool> stop{false};
    std::thread signaller([&] {
        while (!stop.load()) {
            SetEvent(event);
            Sleep(1);
        }
    });
    const uint32_t seen = r.count();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(audio_shm_wake_wait(r.wake, seen, 10000000), AUDIO_SHM_WAKE_SIGNALLED);
    }
    stop.store(true);
    signaller.join();
    CloseHandle(event);
}

// An object owned by the well-known "Everyone", as a process of another user would own its own.
HANDLE make_foreign(const std::wstring &name, bool section) {
    unsigned char sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof sid;
    SECURITY_DESCRIPTOR descriptor;
    if (!CreateWellKnownSid(WinWorldSid, nullptr, sid, &size) ||
        !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorOwner(&descriptor, sid, FALSE)) {
        return nullptr;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
    return section ? CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0, 64,
                                        name.c_str())
                   : CreateEventW(&attributes, FALSE, FALSE, name.c_str());
}

// What somebody put under the wake's names before the producer came.
struct SquatCase {
    const char *what;
    int object; // 1 another owner's event, 2 another owner's section, 3 a mutex, 4 a bare section
};

const SquatCase kSquats[] = {
    {"an event of another owner", 1},
    {"a section of another owner", 2},
    {"a mutex under the event's name", 3},
    {"this user's section without the tag", 4},
};

class SquattedWake : public ::testing::TestWithParam<SquatCase> {};

TEST_P(SquattedWake, LeavesTheChannelPolled) {
    const SquatCase &c = GetParam();
    ChannelNames n("wwake_squat");
    const std::wstring event = suffixed(n, L"_wake"), count = suffixed(n, L"_wake_count");
    HANDLE squat = c.object == 1   ? make_foreign(event, false)
                   : c.object == 2 ? make_foreign(count, true)
                   : c.object == 3 ? CreateMutexW(nullptr, FALSE, event.c_str())
                                   : CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr,
                                                        PAGE_READWRITE, 0, 64, count.c_str());
    ASSERT_NE(squat, nullptr) << c.what;
    audio_shm_producer *p = create_producer(n, 256);
    ASSERT_NE(p, nullptr) << c.what << " kept the channel from being made";
    {
        wake::Reader r(n.map);
        ASSERT_NE(r.channel, nullptr);
        EXPECT_EQ(audio_shm_check_declared(r.channel), 1) << c.what;
        EXPECT_EQ(r.wake, nullptr) << c.what;
        EXPECT_EQ(write_block(p, 1), AUDIO_SHM_PRODUCER_OK);
    }
    audio_shm_producer_close(p);
    CloseHandle(squat);
}

INSTANTIATE_TEST_SUITE_P(Objects, SquattedWake, ::testing::ValuesIn(kSquats),
                         declaration::CaseName());

// The pair outlives its producer while a reader holds it: the channel's next producer takes it
// over and carries the count on, so the old wake and a new one both see its blocks.
TEST(WindowsWake, HeldByAReaderIsTakenOverByTheNextProducer) {
    ChannelNames n("wwake_next");
    audio_shm_producer *first = create_producer(n, 256);
    ASSERT_NE(first, nullptr);
    wake::Reader old(n.map);
    ASSERT_NE(old.wake, nullptr) << "the first producer went without a wake";
    old.close_channel();
    ASSERT_EQ(write_block(first, 1), AUDIO_SHM_PRODUCER_OK);
    audio_shm_producer_close(first);
    uint32_t seen = 0;
    ASSERT_EQ(audio_shm_wake_count(old.wake, &seen), 0);
    audio_shm_producer *next = create_producer(n, 256);
    ASSERT_NE(next, nullptr);
    {
        wake::Reader r(n.map);
        ASSERT_NE(r.wake, nullptr) << "the next producer went without a wake";
        EXPECT_EQ(r.count(), seen);
        ASSERT_EQ(write_block(next, 2), AUDIO_SHM_PRODUCER_OK);
        EXPECT_EQ(r.count(), seen + 1);
        EXPECT_EQ(audio_shm_wake_wait(old.wake, seen, 1000000), AUDIO_SHM_WAKE_SIGNALLED);
    }
    audio_shm_producer_close(next);
}

// A mapping name with no room for the suffix goes without a wake, and is polled.
TEST(WindowsWake, ANameWithNoRoomForTheSuffixGoesWithout) {
    const size_t around = ChannelNames("n").map.size() - 1; // the name's parts beside the tag
    wake::Channel c(std::string(MAX_PATH - 10 - around, 'n'));
    const size_t length = c.names.map.size();
    ASSERT_LE(length + 9, static_cast<size_t>(MAX_PATH)) << "the declaration's suffix fits";
    ASSERT_GT(length + 11, static_cast<size_t>(MAX_PATH)) << "the count's suffix does not";
    ASSERT_NE(c.producer, nullptr);
    ASSERT_NE(c.reader.channel, nullptr);
    EXPECT_EQ(c.reader.wake, nullptr);
}

} // namespace
