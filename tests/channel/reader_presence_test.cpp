// SPDX-License-Identifier: GPL-2.0-or-later
// What audio_shm_producer_reader tells: no reader until one holds the reader's mark, idle while
// read_index stands, consuming once it moves, no reader again once the mark is let go. The mark
// is held here by hand, as a reader holds it: an open-file-description lock on byte 1 of the
// mapping on POSIX; on Windows the claim's owned mutex and its presence event, kept open.
#include "channel_names.h"
#include "record_lock.h"
#include "stereo_block.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#ifdef _WIN32
#include "platform/claim_objects.h"

#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// A reader's mark on channel `name`, held by a thread of its own until destruction.
class ReaderMark {
  public:
    explicit ReaderMark(const shm_string &name) {
        std::promise<bool> taken;
        std::future<bool> is_taken = taken.get_future();
        thread_ = std::thread([this, name, &taken] {
#ifdef _WIN32
            shm_platform::ClaimNames names;
            shm_platform::claim_names(name.c_str(), &names);
            HANDLE mutex = CreateMutexW(nullptr, FALSE, names.mutex.c_str());
            const DWORD got = mutex != nullptr ? WaitForSingleObject(mutex, 0) : WAIT_FAILED;
            HANDLE presence = CreateEventW(nullptr, TRUE, FALSE, names.presence.c_str());
            taken.set_value(got == WAIT_OBJECT_0 && presence != nullptr);
#else
            const std::string path = "/dev/shm/" + std::string(name.begin(), name.end());
            const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
            struct flock fl = record_lock(F_WRLCK, 1, 1);
            taken.set_value(fd >= 0 && fcntl(fd, F_OFD_SETLK, &fl) == 0);
#endif
            while (!release_.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
#ifdef _WIN32
            if (presence != nullptr) {
                CloseHandle(presence);
            }
            if (mutex != nullptr) {
                ReleaseMutex(mutex);
                CloseHandle(mutex);
            }
#else
            if (fd >= 0) {
                close(fd);
            }
#endif
        });
        held_ = is_taken.get();
    }
    ~ReaderMark() {
        let_go();
    }
    void let_go() {
        if (thread_.joinable()) {
            release_ = true;
            thread_.join();
        }
    }
    bool held() const {
        return held_;
    }

  private:
    std::atomic<bool> release_{false};
    bool held_ = false;
    std::thread thread_;
};

int write_one(audio_shm_producer *p) {
    const unsigned char block[16] = {};
    const audio_shm_block_info info = stereo_block_info();
    return audio_shm_producer_write(p, block, sizeof block, &info);
}

TEST(ReaderPresence, NoneIdleConsumingAndNoneAgain) {
    ChannelNames n("presence");
    audio_shm_producer *p = create_producer(n, 256);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(audio_shm_producer_reader(p), AUDIO_SHM_PRODUCER_NO_READER);

    // A reader that keeps no mark is not seen, even when it reads.
    audio_shm_handle *h = audio_shm_open(n.map.c_str());
    ASSERT_NE(h, nullptr);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(write_one(p), AUDIO_SHM_PRODUCER_OK);
    }
    unsigned char buffer[16];
    uint32_t len = sizeof buffer;
    SlotValues v;
    ASSERT_EQ(read_into(h, buffer, &len, &v), AUDIO_SHM_OK);
    EXPECT_EQ(audio_shm_producer_reader(p), AUDIO_SHM_PRODUCER_NO_READER);

    {
        ReaderMark mark(n.map);
        ASSERT_TRUE(mark.held());
        // read_index moved before this call saw it: once, then it stands.
        EXPECT_EQ(audio_shm_producer_reader(p), AUDIO_SHM_PRODUCER_READER_CONSUMING);
        len = sizeof buffer;
        ASSERT_EQ(read_into(h, buffer, &len, &v), AUDIO_SHM_OK);
        EXPECT_EQ(audio_shm_producer_reader(p), AUDIO_SHM_PRODUCER_READER_CONSUMING);
        mark.let_go();
        EXPECT_EQ(audio_shm_producer_reader(p), AUDIO_SHM_PRODUCER_NO_READER);
    }
    audio_shm_close(h);
    audio_shm_producer_close(p);
}

TEST(ReaderPresence, AReaderThatTakesNothingIsIdle) {
    ChannelNames n("presence_idle");
    audio_shm_producer *p = create_producer(n, 256);
    ASSERT_NE(p, nullptr);
    ReaderMark mark(n.map);
    ASSERT_TRUE(mark.held());
    EXPECT_EQ(audio_shm_producer_reader(p), AUDIO_SHM_PRODUCER_READER_IDLE);
    ASSERT_EQ(write_one(p), AUDIO_SHM_PRODUCER_OK);
    EXPECT_EQ(audio_shm_producer_reader(p), AUDIO_SHM_PRODUCER_READER_IDLE);
    audio_shm_producer_close(p);
}

// The channel library's reader holds the same mark when it claims a channel: the producer
// sees what the hand-held mark shows. The producer asks from a thread of its own, as a producer
// does.
TEST(ReaderPresence, AgreesWithTheReadersClaim) {
    ChannelNames n("presence_claim");
    audio_shm_producer *p = create_producer(n, 256);
    ASSERT_NE(p, nullptr);
    const auto producer_reader = [p] {
        return std::async(std::launch::async, [p] { return audio_shm_producer_reader(p); }).get();
    };
    audio_shm_handle *h = audio_shm_open(n.map.c_str());
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(audio_shm_claim_reader(h), AUDIO_SHM_CLAIM_HELD);
    EXPECT_EQ(producer_reader(), AUDIO_SHM_PRODUCER_READER_IDLE);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(write_one(p), AUDIO_SHM_PRODUCER_OK);
    }
    unsigned char buffer[16];
    uint32_t len = sizeof buffer;
    SlotValues v;
    ASSERT_EQ(read_into(h, buffer, &len, &v), AUDIO_SHM_OK);
    EXPECT_EQ(producer_reader(), AUDIO_SHM_PRODUCER_READER_CONSUMING);
    audio_shm_release_reader(h);
    EXPECT_EQ(producer_reader(), AUDIO_SHM_PRODUCER_NO_READER);
    ASSERT_EQ(audio_shm_claim_reader(h), AUDIO_SHM_CLAIM_HELD);
    EXPECT_NE(producer_reader(), AUDIO_SHM_PRODUCER_NO_READER);
    audio_shm_close(h);
    EXPECT_EQ(producer_reader(), AUDIO_SHM_PRODUCER_NO_READER);
    audio_shm_producer_close(p);
}

// Asking never takes what a reader claims: a sole reader claims and lets go 5,000 times, with no
// producer asking, with one asking every millisecond and with one asking without pause, and is
// never refused. The claims start only once the asker has asked, and go on until it has asked
// again meanwhile, so the two overlap on any machine.
TEST(ReaderPresence, AskingNeverMakesASoleReaderRefuseItself) {
    ChannelNames n("presence_ask");
    audio_shm_producer *p = create_producer(n, 256);
    ASSERT_NE(p, nullptr);
    audio_shm_handle *h = audio_shm_open(n.map.c_str());
    ASSERT_NE(h, nullptr);
    struct Mode {
        const char *name;
        bool ask;
        bool pause;
    } modes[] = {{"no producer asking", false, false},
                 {"a producer asking every 1 ms", true, true},
                 {"a producer asking without pause", true, false}};
    const auto bound = std::chrono::seconds(20);
    for (const Mode &mode : modes) {
        std::atomic<bool> stop{false};
        std::atomic<unsigned long long> asked{0}, seen{0};
        std::thread asker;
        if (mode.ask) {
            asker = std::thread([&] {
                while (!stop.load()) {
                    seen += audio_shm_producer_reader(p) != AUDIO_SHM_PRODUCER_NO_READER ? 1 : 0;
                    ++asked;
                    if (mode.pause) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                }
            });
        }
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (mode.ask && asked.load() == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        const unsigned long long asked_before = asked.load();
        int refused = 0, other = 0, claims = 0;
        // At least 5,000 claims, and (with an asker) at least 3 asks while they run.
        while (claims < 5000 || (mode.ask && asked.load() < asked_before + 3 &&
                                 std::chrono::steady_clock::now() < deadline)) {
            const int claim = audio_shm_claim_reader(h);
            refused += claim == AUDIO_SHM_CLAIM_TAKEN ? 1 : 0;
            other += claim != AUDIO_SHM_CLAIM_TAKEN && claim != AUDIO_SHM_CLAIM_HELD ? 1 : 0;
            audio_shm_release_reader(h);
            ++claims;
        }
        const unsigned long long asked_during = asked.load() - asked_before;
        stop = true;
        if (asker.joinable()) {
            asker.join();
        }
        std::printf("FIGURE\t%d claims of a sole reader, %s: refused %d (asked %llu times, %llu "
                    "of them while the claims ran, a reader seen %llu times)\n",
                    claims, mode.name, refused, asked.load(), asked_during, seen.load());
        std::fflush(stdout);
        EXPECT_EQ(refused, 0) << mode.name;
        EXPECT_EQ(other, 0) << mode.name;
        if (mode.ask) {
            EXPECT_GT(asked_before, 0u)
                << mode.name << ": the asker never asked in " << bound.count() << " s";
            EXPECT_GE(asked_during, 3u)
                << mode.name << ": asked only " << asked_during << " times during " << claims
                << " claims in " << bound.count() << " s";
        } else {
            EXPECT_EQ(asked.load(), 0u);
        }
    }
    audio_shm_close(h);
    audio_shm_producer_close(p);
}

} // namespace
