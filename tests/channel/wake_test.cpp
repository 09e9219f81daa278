// SPDX-License-Identifier: GPL-2.0-or-later
// Our producers' wake on Linux: the object NAME + ".wake" beside a declared channel, private to
// its user, raised after each block and at the close, and removed with the channel's names. A
// reader trusts it only for a declared channel, only when it is private and names the very
// mapping the reader has open; its waits end on a block, on an interrupt, or at their timeout.
#include "audio_shm_producer.h"
#include "channel_names.h"
#include "declaration_support.h"
#include "python_producer.h"
#include "raw_channel.h"
#include "wake_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using declaration::write_block;

std::string wake_path(const shm_string &map) {
    return "/dev/shm/" + std::string(map.begin(), map.end()) + ".wake";
}

TEST(Wake, IsPrivateRaisedPerBlockAndAtCloseAndGoesWithTheNames) {
    wake::Channel c("wake_life");
    ASSERT_TRUE(c.woken());
    struct stat st {};
    ASSERT_EQ(stat(wake_path(c.names.map).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_LT(st.st_size, static_cast<off_t>(AUDIO_SHM_LOCK_NAME_OFFSET)); // never a channel
    const uint32_t before = c.reader.count();
    ASSERT_EQ(write_block(c.producer, 1), AUDIO_SHM_PRODUCER_OK);
    ASSERT_EQ(write_block(c.producer, 2), AUDIO_SHM_PRODUCER_OK);
    EXPECT_EQ(c.reader.count(), before + 2);
    c.close_producer();
    EXPECT_EQ(c.reader.count(), before + 3) << "the close is signalled";
    EXPECT_NE(stat(wake_path(c.names.map).c_str(), &st), 0)
        << "the wake object outlived its channel";
}

TEST(Wake, WaitEndsOnABlockOrAnInterruptAndTimesOutWithout) {
    wake::Channel c("wake_wait");
    ASSERT_TRUE(c.woken());
    const uint32_t seen = c.reader.count();
    EXPECT_EQ(audio_shm_wake_wait(c.reader.wake, seen, 2000), AUDIO_SHM_WAKE_TIMED_OUT);
    // A block written after the count was read ends the wait, however the two meet.
    EXPECT_EQ(wake::wait_for_written_block(c.reader.wake, seen, 10000000, c.producer, 3,
                                           std::chrono::milliseconds(0)),
              AUDIO_SHM_WAKE_SIGNALLED);
    EXPECT_EQ(wake::wait_interrupted(c.reader.wake, c.reader.count()), AUDIO_SHM_WAKE_SIGNALLED)
        << "an interrupt did not end a wait under way";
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
    wake::Reader r(n.map);
    ASSERT_NE(r.channel, nullptr);
    EXPECT_EQ(r.wake, nullptr) << GetParam();
    audio_shm_producer_close(p);
}

INSTANTIATE_TEST_SUITE_P(Objects, UntrustedWake,
                         testing::Values("group may read it", "it names another mapping",
                                         "it has shrunk", "it is gone"),
                         declaration::CaseName());

// A wake object that shrinks under an open wake: its waits and counts fail, never fault.
TEST(Wake, ThatShrinksUnderTheReaderFailsItsWaits) {
    wake::Channel c("wake_shrinks");
    ASSERT_TRUE(c.woken());
    const uint32_t seen = c.reader.count();
    ASSERT_EQ(truncate(wake_path(c.names.map).c_str(), 0), 0);
    uint32_t count = 0;
    EXPECT_NE(audio_shm_wake_count(c.reader.wake, &count), 0);
    EXPECT_EQ(audio_shm_wake_wait(c.reader.wake, seen, 1000000), AUDIO_SHM_WAKE_FAILED);
    EXPECT_EQ(write_block(c.producer, 1), AUDIO_SHM_PRODUCER_OK) << "the producer's signal faulted";
}

// A channel read by the documented rule (no declaration seen) beside a wake object that names
// its mapping exactly, one that a reader that checked the declaration trusts: polled all the same.
TEST(Wake, OfAnUndeclaredChannelIsNeverOpened) {
    wake::Channel c("wake_undeclared");
    ASSERT_TRUE(c.woken()) << "a reader that checked the declaration went without the wake";
    audio_shm_handle *h = audio_shm_open(c.names.map.c_str());
    ASSERT_NE(h, nullptr);
    // The reader's rule before any declaration check: the documented one.
    EXPECT_EQ(audio_shm_declared(h), 0);
    EXPECT_EQ(audio_shm_wake_open(h), nullptr);
    audio_shm_close(h);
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
            wake::Reader r(n.map);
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

// The Python producer makes the same wake object and signals it the same way.
TEST(Wake, OfThePythonProducerIsTrustedAndRaisedPerBlock) {
    ChannelNames n("wake_python");
    PythonProducer python(n, 64,
                          PythonProducer::say("ready") + "sys.stdin.readline()\n" +
                              PythonProducer::write_block + PythonProducer::say("wrote"));
    ASSERT_EQ(python.read_line(), "ready") << "the Python producer did not start";
    {
        wake::Reader r(n.map);
        ASSERT_NE(r.wake, nullptr);
        const uint32_t before = r.count();
        ASSERT_TRUE(python.send_line());
        ASSERT_EQ(python.read_line(), "wrote") << "the Python producer did not write";
        EXPECT_EQ(r.count(), before + 1);
    }
    EXPECT_TRUE(python.finish()) << "the script failed";
    struct stat st {};
    EXPECT_NE(stat(wake_path(n.map).c_str(), &st), 0) << "the wake object outlived its channel";
}

} // namespace
