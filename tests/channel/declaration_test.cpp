// SPDX-License-Identifier: GPL-2.0-or-later
// The producer's declaration that a block is whole when write_index moves, on Linux: only an
// open-file-description write lock on exactly byte 2 of the mapping object counts. A channel
// that carries it is read as soon as write_index is one ahead; every other channel, whatever
// locks others hold on it, waits for the next block as the documented rule says.
#include "audio_shm_producer.h"
#include "channel_names.h"
#include "declaration_support.h"
#include "python_producer.h"
#include "raw_channel.h"
#include "record_lock.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using declaration::kBlock;
using declaration::Outcome;
using declaration::read_once;
using declaration::write_block;

std::string object_path(const audio_shm_char *name) {
    std::string path = "/dev/shm/";
    for (size_t i = 0; name[i] != 0; ++i) {
        path += static_cast<char>(name[i]);
    }
    return path;
}

// A descriptor of the mapping object `name` holding one lock, as another process would hold it.
class Holder {
  public:
    enum class Kind { none, ofd, classic, whole_lockf };
    Holder(const audio_shm_char *name, int open_flags, Kind kind, short type, off_t start,
           off_t len)
        : fd_(kind == Kind::none ? -1 : open(object_path(name).c_str(), open_flags | O_CLOEXEC)) {
        if (kind == Kind::none) {
            held_ = true;
            return;
        }
        if (fd_ < 0) {
            return;
        }
        if (kind == Kind::whole_lockf) {
            held_ = lockf(fd_, F_TLOCK, 0) == 0;
            return;
        }
        struct flock fl = record_lock(type, start, len);
        held_ = fcntl(fd_, kind == Kind::ofd ? F_OFD_SETLK : F_SETLK, &fl) == 0;
    }
    ~Holder() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Holder(const Holder &) = delete;
    Holder &operator=(const Holder &) = delete;
    bool held() const { return held_; }

  private:
    int fd_;
    bool held_ = false;
};

struct LockCase {
    const char *what;
    int open_flags;
    Holder::Kind kind;
    short type;
    off_t start, len;
    bool declared;
};

// A documented producer's channel (no library, no declaration) with one block written, plus a
// lock somebody else holds on its object.
const LockCase kLockCases[] = {
    {"no lock", O_RDWR, Holder::Kind::none, 0, 0, 0, false},
    {"lockf over the whole object", O_RDWR, Holder::Kind::whole_lockf, F_WRLCK, 0, 0, false},
    {"read lock on byte 2 by a read-only stranger", O_RDONLY, Holder::Kind::ofd, F_RDLCK, 2, 1,
     false},
    {"classic write lock exactly on byte 2", O_RDWR, Holder::Kind::classic, F_WRLCK, 2, 1, false},
    {"OFD write lock on bytes 2 and 3", O_RDWR, Holder::Kind::ofd, F_WRLCK, 2, 2, false},
    {"OFD write lock from byte 2 to the end", O_RDWR, Holder::Kind::ofd, F_WRLCK, 2, 0, false},
    {"OFD write lock on byte 1 (a reader's claim)", O_RDWR, Holder::Kind::ofd, F_WRLCK, 1, 1,
     false},
    {"OFD write lock exactly on byte 2", O_RDWR, Holder::Kind::ofd, F_WRLCK, 2, 1, true},
};

class LockedChannel : public ::testing::TestWithParam<LockCase> {};

TEST_P(LockedChannel, IsReadOneAheadOnlyWithTheDeclaration) {
    const LockCase &c = GetParam();
    RawChannel ch(4096);
    ch.sound_slot(0, 1024, kBlock, 1);
    ch.sound_slot(1, 2048, kBlock, 2);
    ch.sound_slot(2, 3072, kBlock, 3);
    ch.u32(off::write_index, 1);
    Holder holder(ch.name(), c.open_flags, c.kind, c.type, c.start, c.len);
    ASSERT_TRUE(holder.held()) << c.what;
    audio_shm_handle *h = audio_shm_open(ch.name());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(audio_shm_check_declared(h), c.declared ? 1 : 0) << c.what;
    const Outcome first = read_once(h);
    EXPECT_EQ(first.result, c.declared ? AUDIO_SHM_OK : AUDIO_SHM_EMPTY) << c.what;
    EXPECT_EQ(first.ready_after, 0u) << c.what;
    // Two more blocks: the oldest unread slot is ready by either rule, and one is left ready
    // after it (the next slot by the documented rule, the newest on a declared channel).
    ch.u32(off::write_index, 3);
    const Outcome second = read_once(h);
    EXPECT_EQ(second.result, AUDIO_SHM_OK) << c.what;
    EXPECT_EQ(second.ready_after, 1u) << c.what;
    audio_shm_close(h);
}

INSTANTIATE_TEST_SUITE_P(Declaration, LockedChannel, ::testing::ValuesIn(kLockCases),
                         declaration::CaseName());

// A process that makes the channel and writes `blocks`, says so on `ready` and waits to be
// killed.
pid_t spawn_producer(const ChannelNames &n, int blocks, int ready) {
    const pid_t pid = fork();
    if (pid == 0) {
        audio_shm_producer *p = create_producer(n, kBlock);
        for (int i = 0; p != nullptr && i < blocks; ++i) {
            if (write_block(p, static_cast<uint64_t>(i)) != AUDIO_SHM_PRODUCER_OK) {
                _exit(1);
            }
        }
        if (p == nullptr || write(ready, "y", 1) != 1) {
            _exit(1);
        }
        pause();
        _exit(0);
    }
    return pid;
}

bool await_ready(int fd) {
    char c = 0;
    return read(fd, &c, 1) == 1;
}

TEST(Declaration, OurProducerDeclaresAndTheLastBlockIsReadAtOnce) {
    ChannelNames n("declared");
    audio_shm_producer *p = create_producer(n, kBlock);
    ASSERT_NE(p, nullptr);
    audio_shm_handle *h = audio_shm_open(n.map.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(read_once(h).result, AUDIO_SHM_EMPTY); // nothing written
    EXPECT_EQ(audio_shm_check_declared(h), 1);
    ASSERT_EQ(write_block(p, 7), AUDIO_SHM_PRODUCER_OK);
    uint32_t unread = 0;
    EXPECT_EQ(audio_shm_unread(h, &unread), AUDIO_SHM_OK);
    EXPECT_EQ(unread, 1u);
    EXPECT_EQ(read_once(h).result, AUDIO_SHM_OK);
    EXPECT_EQ(read_once(h).result, AUDIO_SHM_EMPTY);
    // A skip takes the newest block too.
    ASSERT_EQ(write_block(p, 8), AUDIO_SHM_PRODUCER_OK);
    EXPECT_EQ(audio_shm_skip(h), AUDIO_SHM_OK);
    // A handle that never looked keeps the documented rule.
    audio_shm_handle *plain = audio_shm_open(n.map.c_str());
    ASSERT_NE(plain, nullptr);
    ASSERT_EQ(write_block(p, 9), AUDIO_SHM_PRODUCER_OK);
    EXPECT_EQ(read_once(plain).result, AUDIO_SHM_EMPTY);
    audio_shm_close(plain);
    audio_shm_producer_close(p);
    EXPECT_EQ(audio_shm_check_declared(h), 0) << "the declaration ends with its producer";
    audio_shm_close(h);
}

TEST(Declaration, GoesWithItsProducerWhenAForeignProducerRestartsTheChannel) {
    ChannelNames n("restarted");
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const pid_t child = spawn_producer(n, 1, pipe_fds[1]);
    ASSERT_TRUE(await_ready(pipe_fds[0]));
    audio_shm_handle *h = audio_shm_open(n.map.c_str());
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(audio_shm_check_declared(h), 1);
    EXPECT_EQ(read_once(h).result, AUDIO_SHM_OK);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(pipe_fds[0]);
    close(pipe_fds[1]);

    // Another program writes the same objects by the documented format: it moves write_index
    // first and fills the slot afterwards. The handle still holds its rule from the last look;
    // the read finds the declaration gone and keeps the documented rule.
    shm_platform::Mapping m;
    ASSERT_TRUE(shm_platform::open_mapping(n.map.c_str(), &m));
    auto *header = static_cast<audio_shm_header *>(m.view);
    header->write_index = (header->write_index + 1) % AUDIO_SHM_SLOTS;
    EXPECT_EQ(read_once(h).result, AUDIO_SHM_EMPTY) << "a half-written slot read early";
    EXPECT_EQ(audio_shm_check_declared(h), 0);
    shm_platform::close_mapping(&m);
    audio_shm_close(h);
}

// The Python producer, run as its users run it, declares as the C library does.
TEST(Declaration, ThePythonProducerDeclares) {
    ChannelNames n("python");
    PythonProducer python(n, 64, PythonProducer::write_block + PythonProducer::say("ready"));
    ASSERT_EQ(python.read_line(), "ready") << "the Python producer did not start";
    audio_shm_handle *h = audio_shm_open(n.map.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(audio_shm_check_declared(h), 1);
    EXPECT_EQ(read_once(h).result, AUDIO_SHM_OK);
    EXPECT_TRUE(python.finish()) << "the script failed";
    EXPECT_EQ(audio_shm_check_declared(h), 0);
    audio_shm_close(h);
}

} // namespace
