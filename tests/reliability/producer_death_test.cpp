// SPDX-License-Identifier: GPL-2.0-or-later
// Producers that die or go away, seen by a reader of the channel: a producer killed while it holds
// the lock in the middle of a write, killed at any moment of a stream, one that closes the channel,
// and one that recreates a channel of the same name while the reader still maps the old one.
#include "channel_names.h"
#include "stereo_block.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <future>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr uint32_t block_bytes = 512;

using Names = ChannelNames;

audio_shm_producer *create(const Names &n) {
    return create_producer(n, block_bytes);
}

// Block `seq`: every word derived from the sequence number, so a torn block shows.
std::vector<uint32_t> block_of(uint32_t seq) {
    std::vector<uint32_t> words(block_bytes / 4);
    for (uint32_t i = 0; i < words.size(); ++i) {
        words[i] = seq ^ (i * 0x9E3779B9u);
    }
    return words;
}

int write_block(audio_shm_producer *p, uint32_t seq) {
    const std::vector<uint32_t> words = block_of(seq);
    const audio_shm_block_info info = stereo_block_info(seq);
    return audio_shm_producer_write(p, words.data(), block_bytes, &info);
}

// A child process running body(names, ready_fd, go_fd); the parent returns once the child has
// said it is ready, and may later tell it to go on.
class Child {
  public:
    template <typename Body> Child(const Names &n, Body body) {
        int ready[2], go[2];
        if (pipe(ready) != 0 || pipe(go) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(go[1]);
            body(n, ready[1], go[0]);
            _exit(0);
        }
        close(ready[1]);
        close(go[0]);
        go_ = go[1];
        char c = 0;
        ready_ = pid_ > 0 && read(ready[0], &c, 1) == 1 && c == 'y';
        close(ready[0]);
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (go_ >= 0) {
            close(go_);
        }
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    bool ready() const { return ready_; }
    void go() const { EXPECT_EQ(write(go_, "g", 1), 1); }
    void kill_now() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    int wait_exit() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = -1;
    int go_ = -1;
    bool ready_ = false;
};

void say_ready(int fd) {
    if (write(fd, "y", 1) != 1) {
        _exit(1);
    }
}

// In a child: a producer on `n` with blocks 0 to count - 1 written; the child ends if it fails.
audio_shm_producer *create_with_blocks(const Names &n, uint32_t count) {
    audio_shm_producer *p = create(n);
    for (uint32_t seq = 0; seq < count; ++seq) {
        if (p == nullptr || write_block(p, seq) != AUDIO_SHM_PRODUCER_OK) {
            _exit(1);
        }
    }
    return p;
}

struct Reading {
    int result;
    uint32_t seq;
    bool intact; // the block is exactly block_of(its stamp)
};

// With `once_lock_free`, a lock found held before is waited for (see read_into_once_lock_free).
Reading read_one(audio_shm_handle *h, bool once_lock_free = false) {
    std::vector<uint32_t> words(block_bytes / 4);
    uint32_t len = block_bytes;
    SlotValues v;
    const int rc = once_lock_free ? read_into_once_lock_free(h, words.data(), &len, &v)
                                  : read_into(h, words.data(), &len, &v);
    const auto seq = static_cast<uint32_t>(v.timestamp_ms);
    return {rc, seq, rc == AUDIO_SHM_OK && len == block_bytes && words == block_of(seq)};
}

TEST(ProducerDeath, KilledMidWriteLeavesOnlyWholeBlocks) {
    Names n("death");
    // Blocks 0 to 2 are written whole; block 3 is half copied into its slot, with some of its
    // values set, when the producer dies holding the lock.
    Child child(n, [](const Names &names, int ready, int) {
        audio_shm_producer *p = create(names);
        for (uint32_t seq = 0; seq < 3; ++seq) {
            if (p == nullptr || write_block(p, seq) != AUDIO_SHM_PRODUCER_OK) {
                _exit(1);
            }
        }
        if (audio_shm_producer_lock(p) != AUDIO_SHM_PRODUCER_OK) {
            _exit(1);
        }
        audio_shm_header *h = audio_shm_producer_header(p);
        const uint32_t w = h->write_index;
        const std::vector<uint32_t> half = block_of(3);
        std::memcpy(reinterpret_cast<unsigned char *>(h) + h->data_offset[w], half.data(),
                    block_bytes / 2);
        h->data_size[w] = block_bytes / 2;
        h->timestamp_ms[w] = 3;
        say_ready(ready);
        pause();
    });
    ASSERT_TRUE(child.ready());
    audio_shm_handle *h = audio_shm_open(n.map.c_str());
    ASSERT_NE(h, nullptr);

    // The reader gives up on the held lock; the kernel releases it with the killed process.
    EXPECT_EQ(read_one(h).result, AUDIO_SHM_ERR_LOCK);
    child.kill_now();
    for (uint32_t seq = 0; seq < 2; ++seq) {
        const Reading r = read_one(h, /*once_lock_free=*/true);
        EXPECT_EQ(r.result, AUDIO_SHM_OK);
        EXPECT_EQ(r.seq, seq);
        EXPECT_TRUE(r.intact);
    }
    // Block 2 waits for a successor that never comes; the torn block 3 is never offered.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(read_one(h).result, AUDIO_SHM_EMPTY);
    }
    EXPECT_EQ(audio_shm_view(h)->read_index, 2u);
    EXPECT_EQ(audio_shm_close(h), 0);
}

// The producer streams as fast as the ring allows and is killed after a few milliseconds, at
// whatever point of a write it has reached: the reader gets a gapless run of whole blocks and
// then "empty", never a torn block, a hang or an error.
TEST(ProducerDeath, KilledAnywhereInAStream) {
    std::mt19937 rng(20261222);
    std::uniform_int_distribution<int> delay_us(500, 20000);
    uint32_t total = 0;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        Names n("death");
        Child child(n, [](const Names &names, int ready, int) {
            audio_shm_producer *p = create(names);
            if (p == nullptr) {
                _exit(1);
            }
            say_ready(ready);
            for (uint32_t seq = 0;;) {
                if (write_block(p, seq) == AUDIO_SHM_PRODUCER_OK) {
                    ++seq;
                }
            }
        });
        ASSERT_TRUE(child.ready());
        audio_shm_handle *h = audio_shm_open(n.map.c_str());
        ASSERT_NE(h, nullptr);

        const auto kill_at =
            std::chrono::steady_clock::now() + std::chrono::microseconds(delay_us(rng));
        bool alive = true;
        uint32_t expected = 0;
        int empty_after_death = 0;
        while (empty_after_death < 3) {
            if (alive && std::chrono::steady_clock::now() >= kill_at) {
                child.kill_now();
                alive = false;
            }
            const Reading r = read_one(h);
            if (r.result == AUDIO_SHM_OK) {
                ASSERT_EQ(r.seq, expected);
                ASSERT_TRUE(r.intact) << "block " << r.seq;
                ++expected;
            } else {
                ASSERT_EQ(r.result, AUDIO_SHM_EMPTY);
                empty_after_death += alive ? 0 : 1;
            }
        }
        total += expected;
        EXPECT_EQ(audio_shm_close(h), 0);
    }
    EXPECT_GT(total, 0u);
}

TEST(ProducerDeath, ClosedChannelReadsClosedWithBlocksPending) {
    Names n("death");
    Child child(n, [](const Names &names, int ready, int go) {
        audio_shm_producer *p = create(names);
        for (uint32_t seq = 0; seq < 3; ++seq) {
            if (p == nullptr || write_block(p, seq) != AUDIO_SHM_PRODUCER_OK) {
                _exit(1);
            }
        }
        say_ready(ready);
        char c = 0;
        if (read(go, &c, 1) != 1) {
            _exit(1);
        }
        audio_shm_producer_close(p);
    });
    ASSERT_TRUE(child.ready());
    audio_shm_handle *h = audio_shm_open(n.map.c_str());
    ASSERT_NE(h, nullptr);
    child.go();
    EXPECT_EQ(child.wait_exit(), 0);

    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(read_one(h).result, AUDIO_SHM_CLOSED);
    }
    EXPECT_EQ(audio_shm_view(h)->read_index, 0u);
    EXPECT_EQ(audio_shm_close(h), 0);
    // The closed producer took its names with it.
    EXPECT_EQ(audio_shm_open(n.map.c_str()), nullptr);
}

TEST(ProducerDeath, RecreatedChannelLeavesTheOldHandleOnTheOldMapping) {
    Names n("death");
    audio_shm_producer *first = create(n);
    ASSERT_NE(first, nullptr);
    for (uint32_t seq = 0; seq < 3; ++seq) {
        ASSERT_EQ(write_block(first, seq), AUDIO_SHM_PRODUCER_OK);
    }
    audio_shm_handle *old_handle = audio_shm_open(n.map.c_str());
    ASSERT_NE(old_handle, nullptr);
    EXPECT_EQ(read_one(old_handle).seq, 0u);
    audio_shm_producer_close(first);

    // The producer comes back under the same names and writes a new stream.
    audio_shm_producer *second = create(n);
    ASSERT_NE(second, nullptr);
    for (uint32_t seq = 100; seq < 103; ++seq) {
        ASSERT_EQ(write_block(second, seq), AUDIO_SHM_PRODUCER_OK);
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(read_one(old_handle).result, AUDIO_SHM_CLOSED);
    }
    EXPECT_EQ(audio_shm_view(old_handle)->read_index, 1u);

    audio_shm_handle *new_handle = audio_shm_open(n.map.c_str());
    ASSERT_NE(new_handle, nullptr);
    const Reading r = read_one(new_handle);
    EXPECT_EQ(r.result, AUDIO_SHM_OK);
    EXPECT_EQ(r.seq, 100u);
    EXPECT_TRUE(r.intact);
    EXPECT_EQ(audio_shm_close(new_handle), 0);
    EXPECT_EQ(audio_shm_close(old_handle), 0);
    audio_shm_producer_close(second);
}

TEST(ProducerDeath, KilledProducersChannelIsTakenBackAndTheOldHandleReadsTheNewStream) {
    Names n("death");
    Child child(n, [](const Names &names, int ready, int) {
        create_with_blocks(names, 3);
        say_ready(ready);
        for (;;) {
            pause();
        }
    });
    ASSERT_TRUE(child.ready());
    audio_shm_handle *h = audio_shm_open(n.map.c_str());
    ASSERT_NE(h, nullptr);
    const uint32_t size =
        audio_shm_producer_mapping_size(block_bytes, static_cast<uint32_t>(n.lock.size()));
    audio_shm_producer *p = nullptr;
    // While its creator lives, the channel is not taken.
    EXPECT_EQ(audio_shm_producer_create_or_reuse(n.map.c_str(), n.lock.c_str(), size, nullptr, &p),
              AUDIO_SHM_PRODUCER_NAME_IN_USE);
    child.kill_now();
    // The names it left behind are still refused by the exclusive create.
    EXPECT_EQ(create(n), nullptr);

    int how = -1;
    ASSERT_EQ(audio_shm_producer_create_or_reuse(n.map.c_str(), n.lock.c_str(), size, &how, &p),
              AUDIO_SHM_PRODUCER_OK);
    EXPECT_EQ(how, AUDIO_SHM_PRODUCER_REUSED_ORPHANED);
    EXPECT_EQ(audio_shm_replaced(h, n.map.c_str()), 0); // the same object
    for (uint32_t seq = 100; seq < 103; ++seq) {
        ASSERT_EQ(write_block(p, seq), AUDIO_SHM_PRODUCER_OK);
    }
    for (uint32_t seq = 100; seq < 102; ++seq) {
        const Reading r = read_one(h);
        EXPECT_EQ(r.result, AUDIO_SHM_OK);
        EXPECT_EQ(r.seq, seq);
        EXPECT_TRUE(r.intact);
    }
    EXPECT_EQ(read_one(h).result, AUDIO_SHM_EMPTY);
    EXPECT_EQ(audio_shm_close(h), 0);
    audio_shm_producer_close(p);
}

TEST(ProducerDeath, ANameCreatedAnewLeadsToAnotherObjectThanTheOpenHandles) {
    Names n("death");
    audio_shm_producer *first = create(n);
    ASSERT_NE(first, nullptr);
    audio_shm_handle *h = audio_shm_open(n.map.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(audio_shm_replaced(h, n.map.c_str()), 0);
    audio_shm_producer_close(first);
    EXPECT_EQ(audio_shm_replaced(h, n.map.c_str()), 0); // no object has the name
    audio_shm_producer *second = create(n);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(audio_shm_replaced(h, n.map.c_str()), 1);
    EXPECT_EQ(audio_shm_close(h), 0);
    audio_shm_producer_close(second);
}

} // namespace
