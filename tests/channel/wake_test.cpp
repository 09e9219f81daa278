// SPDX-License-Identifier: GPL-2.0-or-later
// Our producers' wake on Linux: the object NAME + ".wake" beside a declared channel, private to
// its user, raised after each block and at the close, and removed with the channel's names. A
// reader trusts it only for a declared channel, only when it is private and names the very
// mapping the reader has open; its waits end on a block, on an interrupt, or at their timeout.
#include "audio_shm_producer.h"
#include "channel_names.h"
#include "declaration_support.h"
#include "raw_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using declaration::write_block;

std::string wake_path(const shm_string &map) {
    return "/dev/shm/" + std::string(map.begin(), map.end()) + ".wake";
}

struct Opened {
    audio_shm_handle *channel = nullptr;
    audio_shm_wake *wake = nullptr;
    explicit Opened(const shm_string &name) : channel(audio_shm_open(name.c_str())) {
        if (channel != nullptr && audio_shm_check_declared(channel) == 1) {
            wake = audio_shm_wake_open(channel);
        }
    }
    ~Opened() {
        audio_shm_wake_close(wake);
        audio_shm_close(channel);
    }
    Opened(const Opened &) = delete;
    Opened &operator=(const Opened &) = delete;
    uint32_t count() const {
        uint32_t c = 0;
        EXPECT_EQ(audio_shm_wake_count(wake, &c), 0);
        return c;
    }
};

TEST(Wake, IsPrivateRaisedPerBlockAndAtCloseAndGoesWithTheNames) {
    ChannelNames n("wake_life");
    audio_shm_producer *p = create_producer(n, 256);
    ASSERT_NE(p, nullptr);
    struct stat st {};
    ASSERT_EQ(stat(wake_path(n.map).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_LT(st.st_size, static_cast<off_t>(AUDIO_SHM_LOCK_NAME_OFFSET)); // never a channel
    Opened r(n.map);
    ASSERT_NE(r.wake, nullptr);
    const uint32_t before = r.count();
    ASSERT_EQ(write_block(p, 1), AUDIO_SHM_PRODUCER_OK);
    ASSERT_EQ(write_block(p, 2), AUDIO_SHM_PRODUCER_OK);
    EXPECT_EQ(r.count(), before + 2);
    audio_shm_producer_close(p);
    EXPECT_EQ(r.count(), before + 3) << "the close is signalled";
    EXPECT_NE(stat(wake_path(n.map).c_str(), &st), 0) << "the wake object outlived its channel";
}

TEST(Wake, WaitEndsOnABlockOrAnInterruptAndTimesOutWithout) {
    ChannelNames n("wake_wait");
    audio_shm_producer *p = create_producer(n, 256);
    ASSERT_NE(p, nullptr);
    Opened r(n.map);
    ASSERT_NE(r.wake, nullptr);
    uint32_t seen = r.count();
    EXPECT_EQ(audio_shm_wake_wait(r.wake, seen, 2000), AUDIO_SHM_WAKE_TIMED_OUT);
    // A block written after the count was read ends the wait, however the two meet.
    std::atomic<bool> go{false};
    std::thread writer([&] {
        while (!go.load()) {
            std::this_thread::yield();
        }
        write_block(p, 3);
    });
    go.store(true);
    EXPECT_EQ(audio_shm_wake_wait(r.wake, seen, 10000000), AUDIO_SHM_WAKE_SIGNALLED);
    writer.join();
    // An interrupt ends a wait under way: interrupted until the waiter has left it.
    seen = r.count();
    std::atomic<int> result{-1};
    std::thread waiter([&] { result.store(audio_shm_wake_wait(r.wake, seen, 30000000)); }); // 30 s
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (result.load() < 0 && std::chrono::steady_clock::now() < give_up) {
        audio_shm_wake_interrupt(r.wake);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    audio_shm_wake_interrupt(r.wake);
    waiter.join();
    EXPECT_EQ(result.load(), AUDIO_SHM_WAKE_SIGNALLED);
    audio_shm_producer_close(p);
}

// Rewrites the wake object of `map` through its path, as a careless or hostile process of the
// same user could.
void Tamper(const shm_string &map, const char *how) {
    const std::string path = wake_path(map);
    if (std::strcmp(how, "group may read it") == 0) {
        ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    } else if (std::strcmp(how, "it names another mapping") == 0) {
        const int fd = open(path.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        uint64_t inode = 0;
        ASSERT_EQ(pread(fd, &inode, sizeof inode, 16), 8);
        ++inode;
        ASSERT_EQ(pwrite(fd, &inode, sizeof inode, 16), 8);
        close(fd);
    } else if (std::strcmp(how, "it has shrunk") == 0) {
        ASSERT_EQ(truncate(path.c_str(), 4), 0);
    } else if (std::strcmp(how, "it is gone") == 0) {
        ASSERT_EQ(unlink(path.c_str()), 0);
    }
}

class UntrustedWake : public testing::TestWithParam<const char *> {};

TEST_P(UntrustedWake, IsNeverOpened) {
    ChannelNames n("wake_untrusted");
    audio_shm_producer *p = create_producer(n, 256);
    ASSERT_NE(p, nullptr);
    Tamper(n.map, GetParam());
    Opened r(n.map);
    ASSERT_NE(r.channel, nullptr);
    EXPECT_EQ(r.wake, nullptr) << GetParam();
    audio_shm_producer_close(p);
}

INSTANTIATE_TEST_SUITE_P(Objects, UntrustedWake,
                         testing::Values("group may read it", "it names another mapping",
                                         "it has shrunk", "it is gone"),
                         [](const testing::TestParamInfo<const char *> &i) {
                             std::string name;
                             for (const char *c = i.param; *c != 0; ++c) {
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             }
                             return name;
                         });

// A wake object that shrinks under an open wake: its waits and counts fail, never fault.
TEST(Wake, ThatShrinksUnderTheReaderFailsItsWaits) {
    ChannelNames n("wake_shrinks");
    audio_shm_producer *p = create_producer(n, 256);
    ASSERT_NE(p, nullptr);
    Opened r(n.map);
    ASSERT_NE(r.wake, nullptr);
    const uint32_t seen = r.count();
    ASSERT_EQ(truncate(wake_path(n.map).c_str(), 0), 0);
    uint32_t count = 0;
    EXPECT_NE(audio_shm_wake_count(r.wake, &count), 0);
    EXPECT_EQ(audio_shm_wake_wait(r.wake, seen, 1000000), AUDIO_SHM_WAKE_FAILED);
    EXPECT_EQ(write_block(p, 1), AUDIO_SHM_PRODUCER_OK) << "the producer's signal faulted";
    audio_shm_producer_close(p);
}

// A documented channel (no declaration) beside a wake object that names its mapping exactly:
// polled all the same.
TEST(Wake, OfAnUndeclaredChannelIsNeverOpened) {
    ChannelNames n("wake_undeclared");
    audio_shm_producer *p = create_producer(n, 256);
    ASSERT_NE(p, nullptr);
    audio_shm_handle *h = audio_shm_open(n.map.c_str());
    ASSERT_NE(h, nullptr);
    // The reader's rule before any declaration check: the documented one.
    EXPECT_EQ(audio_shm_declared(h), 0);
    EXPECT_EQ(audio_shm_wake_open(h), nullptr);
    audio_shm_close(h);
    audio_shm_producer_close(p);
}

// A wake object of ours left under the name (its producer died) is replaced by the next
// producer of the channel; anything else under the name is left as it is.
TEST(Wake, LeftByAnEndedProducerIsReplacedAndAForeignObjectKept) {
    for (const bool ours : {true, false}) {
        ChannelNames n(ours ? "wake_left" : "wake_foreign");
        const std::string path = wake_path(n.map);
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        unsigned char bytes[64] = {};
        const uint32_t magic = ours ? 0x314b5741u : 0x12345678u;
        std::memcpy(bytes + 4, &magic, 4);
        ASSERT_EQ(pwrite(fd, bytes, sizeof bytes, 0), 64);
        close(fd);
        audio_shm_producer *p = create_producer(n, 256);
        ASSERT_NE(p, nullptr) << "a wake object under the name kept the channel from being made";
        {
            Opened r(n.map);
            EXPECT_EQ(r.wake != nullptr, ours) << (ours ? "left one" : "foreign one");
        }
        unsigned char now[64] = {};
        const int again = open(path.c_str(), O_RDONLY);
        ASSERT_GE(again, 0);
        ASSERT_EQ(pread(again, now, sizeof now, 0), 64);
        close(again);
        EXPECT_EQ(std::memcmp(now + 4, &magic, 4), 0);
        if (!ours) {
            EXPECT_EQ(std::memcmp(now, bytes, sizeof bytes), 0) << "a foreign object was changed";
        }
        audio_shm_producer_close(p);
        unlink(path.c_str());
    }
}

// One line from `fd` (a pipe may hand it over in pieces), without its newline; "" at its end.
std::string ReadLine(int fd) {
    std::string line;
    char c = 0;
    while (read(fd, &c, 1) == 1 && c != '\n') {
        line += c;
    }
    return line;
}

// The Python producer makes the same wake object and signals it the same way.
TEST(Wake, OfThePythonProducerIsTrustedAndRaisedPerBlock) {
    ChannelNames n("wake_python");
    const std::string name(n.map.begin(), n.map.end());
    const std::string lock(n.lock.begin(), n.lock.end());
    const std::string script = "import sys\n"
                               "sys.path.insert(0, '" PYTHON_PRODUCER_DIR "')\n"
                               "from audio_shm_producer import Producer\n"
                               "p = Producer('" +
                               name + "', lock_name='" + lock +
                               "', max_block_bytes=64)\n"
                               "print('ready', flush=True)\n"
                               "sys.stdin.readline()\n"
                               "p.write(bytes(64), timestamp_ms=1, sample_rate=48000, channels=2)\n"
                               "print('wrote', flush=True)\n"
                               "sys.stdin.read()\n"
                               "p.close()\n";
    int to_child[2], from_child[2];
    ASSERT_EQ(pipe2(to_child, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(from_child, O_CLOEXEC), 0);
    const pid_t child = fork();
    if (child == 0) {
        dup2(to_child[0], 0);
        dup2(from_child[1], 1);
        execlp("python3", "python3", "-c", script.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    ASSERT_EQ(ReadLine(from_child[0]), "ready") << "the Python producer did not start";
    {
        Opened r(n.map);
        ASSERT_NE(r.wake, nullptr);
        const uint32_t before = r.count();
        ASSERT_EQ(write(to_child[1], "\n", 1), 1);
        ASSERT_EQ(ReadLine(from_child[0]), "wrote") << "the Python producer did not write";
        EXPECT_EQ(r.count(), before + 1);
    }
    close(to_child[1]); // the script closes its producer
    int status = 0;
    waitpid(child, &status, 0);
    close(from_child[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    struct stat st {};
    EXPECT_NE(stat(wake_path(n.map).c_str(), &st), 0) << "the wake object outlived its channel";
}

} // namespace
