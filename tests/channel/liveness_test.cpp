// SPDX-License-Identifier: GPL-2.0-or-later
// A producer is alive for as long as any of its processes holds the channel, whatever its
// process id says: a producer whose creating process forked and ended, or one in another PID
// namespace, keeps its channel; a killed one's channel is taken back, and so is a closed one,
// but only once its producer has let go.
#include "channel_names.h"
#include "stereo_block.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uint32_t kBlock = 256;

int create_or_reuse(const ChannelNames &n, int *how = nullptr) {
    audio_shm_producer *p = nullptr;
    const uint32_t size =
        audio_shm_producer_mapping_size(kBlock, static_cast<uint32_t>(n.lock.size()));
    const int rc = audio_shm_producer_create_or_reuse(n.map.c_str(), n.lock.c_str(), size, how, &p);
    audio_shm_producer_close(p);
    return rc;
}

// A child says on `ready` how it started ('y': its producer writes); it stays until `quit` ends.
struct Pipes {
    int ready[2] = {-1, -1};
    int quit[2] = {-1, -1};
    Pipes() {
        if (pipe(ready) != 0 || pipe(quit) != 0) {
            throw std::runtime_error("pipe");
        }
    }
    ~Pipes() {
        for (int fd : {ready[0], ready[1], quit[0], quit[1]}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    void in_child() {
        close(ready[0]);
        close(quit[1]);
        ready[0] = quit[1] = -1;
    }
    void in_parent() {
        close(ready[1]);
        close(quit[0]);
        ready[1] = quit[0] = -1;
    }
    // What the child said: 'y' when its producer writes, else why it failed.
    char heard() const {
        char c = 0;
        return read(ready[0], &c, 1) == 1 ? c : '?';
    }
    void let_go() {
        close(quit[1]);
        quit[1] = -1;
    }
};

// In a child: creates the channel, writes a block, says so, and stays until told to go; then
// leaves without closing, its names left behind.
[[noreturn]] void produce_until_told(const ChannelNames &n, Pipes &pipes) {
    audio_shm_producer *p = create_producer(n, kBlock);
    const audio_shm_block_info info = stereo_block_info();
    const unsigned char block[16] = {};
    const char said =
        p != nullptr && audio_shm_producer_write(p, block, sizeof block, &info) == 0 ? 'y' : 'c';
    if (write(pipes.ready[1], &said, 1) != 1 || said != 'y') {
        _exit(1);
    }
    char c;
    while (read(pipes.quit[0], &c, 1) < 0 && errno == EINTR) {
    }
    _exit(0); // leaves without closing: the names stay
}

// Reaps every child this process has, grandchildren adopted included.
void reap_all() {
    while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
    }
}

class Liveness : public ::testing::Test {
  protected:
    // Grandchildren whose parent ends are adopted by this process, so that the test can wait
    // for them to end.
    void SetUp() override { ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
    void TearDown() override { reap_all(); }
};

TEST_F(Liveness, AProducerThatForksAndLetsItsCreatorEndKeepsItsChannel) {
    ChannelNames n("forked");
    Pipes pipes;
    const pid_t creator = fork();
    ASSERT_GE(creator, 0);
    if (creator == 0) {
        // Creates, forks, and ends: the writer is a process the creator record does not name.
        pipes.in_child();
        audio_shm_producer *p = create_producer(n, kBlock);
        if (p == nullptr) {
            _exit(1);
        }
        const pid_t writer = fork();
        if (writer == 0) {
            audio_shm_block_info info{};
            info.sample_rate = 48000;
            const unsigned char block[16] = {};
            const char said =
                audio_shm_producer_write(p, block, sizeof block, &info) == 0 ? 'y' : 'w';
            if (write(pipes.ready[1], &said, 1) != 1) {
                _exit(1);
            }
            char c;
            while (read(pipes.quit[0], &c, 1) < 0 && errno == EINTR) {
            }
            _exit(0);
        }
        _exit(writer > 0 ? 0 : 1);
    }
    pipes.in_parent();
    int status = 0;
    ASSERT_EQ(waitpid(creator, &status, 0), creator);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(pipes.heard(), 'y');

    // The creator has ended; its child writes on.
    EXPECT_EQ(create_or_reuse(n), AUDIO_SHM_PRODUCER_NAME_IN_USE);
    pipes.let_go();
    reap_all();
    int how = -1;
    EXPECT_EQ(create_or_reuse(n, &how), AUDIO_SHM_PRODUCER_OK);
    EXPECT_EQ(how, AUDIO_SHM_PRODUCER_REUSED_ORPHANED);
}

// Moves the calling process's future children into a new PID namespace: as root directly, else
// inside a new user namespace that maps this user to root. Returns what failed, or "".
std::string enter_new_pid_namespace() {
    if (unshare(CLONE_NEWPID) == 0) {
        return "";
    }
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0) {
        return std::string("unshare: ") + std::strerror(errno);
    }
    const auto put = [](const char *path, const std::string &text) {
        const int fd = open(path, O_WRONLY | O_CLOEXEC);
        const bool ok =
            fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        if (fd >= 0) {
            close(fd);
        }
        return ok;
    };
    if (!put("/proc/self/setgroups", "deny") ||
        !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        return "cannot map this user into the new user namespace";
    }
    return "";
}

TEST_F(Liveness, AProducerInAnotherPidNamespaceKeepsItsChannel) {
    ChannelNames n("pidns");
    Pipes pipes;
    const pid_t outer = fork();
    ASSERT_GE(outer, 0);
    if (outer == 0) {
        pipes.in_child();
        const std::string failed = enter_new_pid_namespace();
        if (!failed.empty()) {
            std::fprintf(stderr, "no PID namespace: %s\n", failed.c_str());
            const char said = 'n';
            (void)!write(pipes.ready[1], &said, 1);
            _exit(1);
        }
        const pid_t inner = fork(); // process 1 of the new namespace
        if (inner == 0) {
            if (getpid() != 1) {
                const char said = 'p';
                (void)!write(pipes.ready[1], &said, 1);
                _exit(1);
            }
            produce_until_told(n, pipes);
        }
        int status = 0;
        waitpid(inner, &status, 0);
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
    }
    pipes.in_parent();
    ASSERT_EQ(pipes.heard(), 'y') << "the producer in its own PID namespace did not start";
    // Its creator record says process 1, which here is another process started at another time.
    EXPECT_EQ(create_or_reuse(n), AUDIO_SHM_PRODUCER_NAME_IN_USE);
    pipes.let_go();
    int status = 0;
    ASSERT_EQ(waitpid(outer, &status, 0), outer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    int how = -1;
    EXPECT_EQ(create_or_reuse(n, &how), AUDIO_SHM_PRODUCER_OK);
    EXPECT_EQ(how, AUDIO_SHM_PRODUCER_REUSED_ORPHANED);
}

TEST_F(Liveness, AKilledProducersChannelIsTakenBack) {
    ChannelNames n("killed");
    Pipes pipes;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        pipes.in_child();
        produce_until_told(n, pipes);
    }
    pipes.in_parent();
    ASSERT_EQ(pipes.heard(), 'y');
    EXPECT_EQ(create_or_reuse(n), AUDIO_SHM_PRODUCER_NAME_IN_USE);
    kill(pid, SIGKILL);
    ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
    int how = -1;
    EXPECT_EQ(create_or_reuse(n, &how), AUDIO_SHM_PRODUCER_OK);
    EXPECT_EQ(how, AUDIO_SHM_PRODUCER_REUSED_ORPHANED);
}

TEST_F(Liveness, AChannelMarkedClosedIsTakenOnlyOnceItsProducerLetsGo) {
    ChannelNames n("closed_live");
    audio_shm_producer *live = create_producer(n, kBlock);
    ASSERT_NE(live, nullptr);
    ASSERT_EQ(audio_shm_producer_lock(live), AUDIO_SHM_PRODUCER_OK);
    audio_shm_producer_header(live)->state = AUDIO_SHM_STATE_CLOSED;
    audio_shm_producer_unlock(live);
    // Still held by a running producer: refused once the bounded wait for a closer is over.
    EXPECT_EQ(create_or_reuse(n), AUDIO_SHM_PRODUCER_NAME_IN_USE);
    EXPECT_EQ(audio_shm_producer_header(live)->state, AUDIO_SHM_STATE_CLOSED); // untouched
    audio_shm_producer_close(live);
    int how = -1;
    EXPECT_EQ(create_or_reuse(n, &how), AUDIO_SHM_PRODUCER_OK);
    EXPECT_EQ(how, AUDIO_SHM_PRODUCER_CREATED); // its close removed the names
}

} // namespace
