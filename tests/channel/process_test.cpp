// SPDX-License-Identifier: GPL-2.0-or-later
// Two processes sharing a channel: blocks cross the process boundary in order, and a producer
// killed while it holds the lock does not hold the reader back.
#include "channel_names.h"
#include "sequence_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

using Names = ChannelNames;

audio_shm_producer *create(const Names &n) {
    return create_producer(n, 4096);
}

int write_seq(audio_shm_producer *p, uint32_t seq) {
    audio_shm_block_info info{};
    info.timestamp_ms = seq;
    return audio_shm_producer_write(p, &seq, sizeof seq, &info);
}

// Runs `child` in a forked process; the parent learns from a pipe when it is ready.
pid_t spawn(int ready_pipe[2], void (*child)(const Names &, int), const Names &n) {
    if (pipe(ready_pipe) != 0) {
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready_pipe[0]);
        child(n, ready_pipe[1]);
        _exit(0);
    }
    close(ready_pipe[1]);
    return pid;
}

// The child's first byte, within 30 s (the pipe closes if it fails).
bool wait_ready(int fd) {
    pollfd ready = {fd, POLLIN, 0};
    char c = 0;
    const bool ok = poll(&ready, 1, 30000) == 1 && read(fd, &c, 1) == 1;
    close(fd);
    return ok;
}

// Whether a child's bounded wait ran out: it then exits with this status.
constexpr int kChildGaveUp = 3;
constexpr auto kChildWaitsAtMost = std::chrono::seconds(30);

constexpr uint32_t block_count = 300;

void stream_blocks(const Names &n, int ready) {
    audio_shm_producer *p = create(n);
    const char c = p != nullptr ? 'y' : 'n';
    if (write(ready, &c, 1) != 1 || p == nullptr) {
        _exit(1);
    }
    // A reader that stops taking blocks leaves the ring full: the child gives up, and says so by
    // its exit status, instead of waiting forever.
    const auto give_up = std::chrono::steady_clock::now() + kChildWaitsAtMost;
    for (uint32_t seq = 0; seq <= block_count;) { // one more: the last block needs a successor
        if (write_seq(p, seq) == AUDIO_SHM_PRODUCER_OK) {
            ++seq;
        } else if (std::chrono::steady_clock::now() > give_up) {
            _exit(kChildGaveUp);
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    while (audio_shm_producer_unread(p) > 1) {
        if (std::chrono::steady_clock::now() > give_up) {
            _exit(kChildGaveUp);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    audio_shm_producer_close(p);
}

TEST(TwoProcesses, BlocksCrossInOrder) {
    Names n("proc");
    int fds[2];
    const pid_t pid = spawn(fds, stream_blocks, n);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_ready(fds[0]));
    audio_shm_handle *h = audio_shm_open(n.map.c_str());
    ASSERT_NE(h, nullptr);

    EXPECT_EQ(read_in_order(h, block_count), block_count);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFEXITED(status) && WEXITSTATUS(status) == kChildGaveUp
                ? "the producer gave up: its blocks were not all taken within its wait"
                : "the producer failed (status " + std::to_string(status) + ")");
    audio_shm_close(h);
}

void die_holding_the_lock(const Names &n, int ready) {
    audio_shm_producer *p = create(n);
    if (p == nullptr || write_seq(p, 1) != 0 || write_seq(p, 2) != 0 ||
        audio_shm_producer_lock(p) != 0 || write(ready, "y", 1) != 1) {
        _exit(1);
    }
    pause(); // killed here, lock held
}

TEST(TwoProcesses, ProducerKilledHoldingTheLockReleasesIt) {
    Names n("proc");
    int fds[2];
    const pid_t pid = spawn(fds, die_holding_the_lock, n);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_ready(fds[0]));
    audio_shm_handle *h = audio_shm_open(n.map.c_str());
    ASSERT_NE(h, nullptr);

    // While the producer holds the lock, reads give up; once it is killed, the kernel releases
    // the lock with it and a read soon after takes the block.
    uint32_t seq = 0, len = sizeof seq;
    SlotValues v;
    EXPECT_EQ(read_into(h, &seq, &len, &v), AUDIO_SHM_ERR_LOCK);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(read_into_once_lock_free(h, &seq, &len, &v), AUDIO_SHM_OK);
    EXPECT_EQ(seq, 1u);
    audio_shm_close(h);
}

} // namespace
