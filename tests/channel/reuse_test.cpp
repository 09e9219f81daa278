// SPDX-License-Identifier: GPL-2.0-or-later
// A producer taking its channel back: a closed channel of the same names is restarted in the same
// objects, so a reader that still maps it reads the new stream; a live channel, a channel with
// another lock and a mapping too small are left alone.
#include "audio_shm_producer.h"
#include "channel_names.h"
#include "left_channel.h"
#include "platform/process_identity.h"
#include "stereo_block.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

constexpr uint32_t kBlock = 256;

uint32_t size_for(const ChannelNames &n, uint32_t max_block) {
    return audio_shm_producer_mapping_size(max_block, static_cast<uint32_t>(n.lock.size()));
}

int write_stamped(audio_shm_producer *p, uint64_t stamp) {
    const std::vector<unsigned char> block(kBlock, static_cast<unsigned char>(stamp));
    const audio_shm_block_info info = stereo_block_info(stamp);
    return audio_shm_producer_write(p, block.data(), kBlock, &info);
}

// The stamps `h` reads until the ring has nothing ready.
std::vector<uint64_t> read_all(audio_shm_handle *h) {
    std::vector<uint64_t> stamps;
    std::vector<unsigned char> buffer(kBlock);
    for (;;) {
        uint32_t len = kBlock;
        SlotValues v;
        if (read_into(h, buffer.data(), &len, &v) != AUDIO_SHM_OK) {
            return stamps;
        }
        stamps.push_back(v.timestamp_ms);
    }
}

TEST(Reuse, ClosedChannelRestartsInTheSameObjectsForAReaderThatMapsIt) {
    ChannelNames n("reuse");
    LeftChannel first(n, kBlock, [](audio_shm_producer *p) {
        for (uint64_t stamp = 1; stamp <= 4; ++stamp) {
            write_stamped(p, stamp);
        }
    });
    audio_shm_handle *h = audio_shm_open(n.map.c_str());
    ASSERT_NE(h, nullptr);

    audio_shm_producer *second = nullptr;
    int how = -1;
    ASSERT_EQ(audio_shm_producer_create_or_reuse(n.map.c_str(), n.lock.c_str(), size_for(n, kBlock),
                                                 &how, &second),
              AUDIO_SHM_PRODUCER_OK);
    EXPECT_EQ(how, AUDIO_SHM_PRODUCER_REUSED_CLOSED);
    const audio_shm_header *view = audio_shm_view(h);
    EXPECT_EQ(view->state, 0u);
    EXPECT_EQ(view->write_index, 0u);
    EXPECT_EQ(view->read_index, 0u);
    EXPECT_EQ(view->data_size[3], 0u); // the old stream's slots are gone
    for (uint64_t stamp = 100; stamp <= 103; ++stamp) {
        ASSERT_EQ(write_stamped(second, stamp), AUDIO_SHM_PRODUCER_OK);
    }
    EXPECT_EQ(read_all(h), (std::vector<uint64_t>{100, 101, 102}));

    audio_shm_close(h);
    audio_shm_producer_close(second);
}

TEST(Reuse, RecordsItsCreatorInTheReservedWord) {
    ChannelNames n("creator");
    audio_shm_producer *p = create_producer(n, kBlock);
    ASSERT_NE(p, nullptr);
    const process_identity::Creator me = process_identity::current();
    const process_identity::Creator recorded =
        process_identity::unpack(audio_shm_producer_header(p)->reserved);
    EXPECT_EQ(recorded.pid, me.pid);
    EXPECT_EQ(recorded.start_stamp, me.start_stamp);
    EXPECT_NE(me.start_stamp, 0u);
    EXPECT_FALSE(process_identity::gone(recorded));
    // The same id with another start is a process that has ended.
    EXPECT_TRUE(process_identity::gone({me.pid, me.start_stamp + 1}));
    // No record tells nothing: alive.
    EXPECT_FALSE(process_identity::gone({0, 0}));
    EXPECT_EQ(process_identity::unpack(0x00000000003FFFF0ull).pid, 0u); // no tag, no creator
    EXPECT_EQ(process_identity::unpack(process_identity::pack(me)).pid, me.pid);
    audio_shm_producer_close(p);
}

struct Refusal {
    const char *what;
    bool closed;        // the existing channel is marked closed
    bool other_lock;    // the new producer names another lock
    uint32_t max_block; // the new producer's block size
    int expected;
    uint64_t reserved = 0; // when not 0: what the existing producer keeps in the reserved word
};

class Refused : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refused, LeavesTheExistingChannelAsItWas) {
    const Refusal &c = GetParam();
    ChannelNames n("refused");
    audio_shm_producer *live = nullptr;
    std::unique_ptr<LeftChannel> left;
    const auto write_one = [](audio_shm_producer *p) { write_stamped(p, 7); };
    if (c.closed) {
        left = std::make_unique<LeftChannel>(n, kBlock, write_one);
    } else {
        live = create_producer(n, kBlock);
        ASSERT_NE(live, nullptr);
        write_one(live);
    }
    audio_shm_header *existing = c.closed ? left->header() : audio_shm_producer_header(live);
    if (c.reserved != 0) {
        existing->reserved = c.reserved;
    }
    const audio_shm_header before = *existing;

    const shm_string other_lock = to_shm(unique_name("ar_test_other_lock"));
    const shm_string &lock = c.other_lock ? other_lock : n.lock;
    const uint32_t size =
        audio_shm_producer_mapping_size(c.max_block, static_cast<uint32_t>(lock.size()));
    audio_shm_producer *p = nullptr;
    EXPECT_EQ(audio_shm_producer_create_or_reuse(n.map.c_str(), lock.c_str(), size, nullptr, &p),
              c.expected);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(existing->state, before.state);
    EXPECT_EQ(existing->write_index, before.write_index);
    EXPECT_EQ(existing->reserved, before.reserved);
    EXPECT_EQ(existing->data_size[0], before.data_size[0]);
    // The names stay the existing channel's: a reader still opens it.
    audio_shm_handle *h = audio_shm_open(n.map.c_str());
    EXPECT_NE(h, nullptr);
    audio_shm_close(h);
    audio_shm_producer_close(live);
}

INSTANTIATE_TEST_SUITE_P(
    Reuse, Refused,
    ::testing::Values(Refusal{"live", false, false, kBlock, AUDIO_SHM_PRODUCER_NAME_IN_USE},
                      Refusal{"other_lock", true, true, kBlock, AUDIO_SHM_PRODUCER_NAME_IN_USE},
                      Refusal{"too_small", true, false, 4 * kBlock,
                              AUDIO_SHM_PRODUCER_TOO_SMALL_TO_REUSE},
                      // A producer of its own keeps its own value there, which names no
                      // creator, even one that reads as a process id nobody has.
                      Refusal{"foreign_word", false, false, kBlock, AUDIO_SHM_PRODUCER_NAME_IN_USE,
                              0x00000000003FFFF0ull}),
    [](const ::testing::TestParamInfo<Refusal> &p) { return std::string(p.param.what); });

TEST(Reuse, ExclusiveCreateStillRefusesAClosedChannel) {
    ChannelNames n("exclusive");
    LeftChannel first(n, kBlock);
    EXPECT_EQ(create_producer(n, kBlock), nullptr);
}

TEST(Reuse, SmallerBlocksFitTheExistingMapping) {
    ChannelNames n("smaller");
    LeftChannel first(n, 4 * kBlock);
    audio_shm_producer *second = nullptr;
    ASSERT_EQ(audio_shm_producer_create_or_reuse(n.map.c_str(), n.lock.c_str(), size_for(n, kBlock),
                                                 nullptr, &second),
              AUDIO_SHM_PRODUCER_OK);
    EXPECT_EQ(audio_shm_producer_max_block(second), kBlock);
    audio_shm_handle *h = audio_shm_open(n.map.c_str());
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(write_stamped(second, 1), AUDIO_SHM_PRODUCER_OK);
    ASSERT_EQ(write_stamped(second, 2), AUDIO_SHM_PRODUCER_OK);
    EXPECT_EQ(read_all(h), (std::vector<uint64_t>{1}));
    audio_shm_close(h);
    audio_shm_producer_close(second);
}

TEST(Reuse, NewNamesAreCreatedAfresh) {
    ChannelNames n("fresh");
    audio_shm_producer *p = nullptr;
    int how = -1;
    ASSERT_EQ(audio_shm_producer_create_or_reuse(n.map.c_str(), n.lock.c_str(), size_for(n, kBlock),
                                                 &how, &p),
              AUDIO_SHM_PRODUCER_OK);
    EXPECT_EQ(how, AUDIO_SHM_PRODUCER_CREATED);
    audio_shm_producer_close(p);
}

} // namespace

#ifndef _WIN32
// A process of the same user that truncates and restores a channel's object while producers try
// to take it back (under another lock name, so that every try reads the channel's lock name and
// is refused): a take-back reads the channel it found through its descriptor, as the reader
// does, so a truncation makes the try fail and never faults the producer's process.
TEST(Reuse, AChannelShrunkWhileATakeBackReadsItNeverFaultsTheProducer) {
    ChannelNames n("reuse_shrunk");
    const uint32_t size = size_for(n, kBlock);
    LeftChannel left(n, kBlock);
    const shm_string other_lock = n.lock + to_shm("_other");
    const std::string path = "/dev/shm/" + std::string(n.map.begin(), n.map.end());
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::atomic<bool> stop{false};
    std::thread shrinker([&] {
        while (!stop.load()) {
            EXPECT_EQ(ftruncate(fd, 0), 0);
            EXPECT_EQ(ftruncate(fd, size), 0);
        }
    });
    for (int i = 0; i < 5000; ++i) {
        audio_shm_producer *p = nullptr;
        int how = -1;
        const int rc =
            audio_shm_producer_create_or_reuse(n.map.c_str(), other_lock.c_str(), size, &how, &p);
        ASSERT_NE(rc, AUDIO_SHM_PRODUCER_OK) << "taken back under a lock it does not name";
    }
    stop.store(true);
    shrinker.join();
    close(fd);
}
#endif
