// SPDX-License-Identifier: GPL-2.0-or-later
// The producer library against the reader: blocks arrive whole and in order, the ring never
// overwrites a slot the reader has not taken, and names are exclusive.
#include "audio_shm_producer.h"
#include "raw_channel.h"
#include "stereo_block.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Drives the real producer and reader in one process, with each test building its own channel
// under fresh names. The struct owns the producer end: its constructor creates the channel, its
// write method sends a block with known metadata, and its destructor closes the channel. Tests
// open the reader end by the same map name, so the struct must exist before audio_shm_open is
// called. Payloads come from a seeded pattern, so a test can rebuild the expected block instead of
// storing it. Ring positions are shared by both ends: reads free slots for later writes, and a
// block becomes readable only after another has been written behind it.
struct Producer {
    shm_string name = to_shm(unique_name("ar_test_prod"));
    shm_string lock = to_shm(unique_name("ar_test_plock"));
    audio_shm_producer *p = nullptr;
    explicit Producer(uint32_t max_block = 4096) {
        // The mapping size depends on the lock name's length as well as the block size, so the
        // lock name has to be initialised before this runs.
        const uint32_t size =
            audio_shm_producer_mapping_size(max_block, static_cast<uint32_t>(lock.size()));
        // An ASSERT macro returns from its function and cannot be used in a constructor, so a
        // failed create is recorded and the test runs on.
        EXPECT_EQ(audio_shm_producer_create(name.c_str(), lock.c_str(), size, &p),
                  AUDIO_SHM_PRODUCER_OK);
    }
    ~Producer() { audio_shm_producer_close(p); }
    int write(const std::vector<unsigned char> &block, uint64_t stamp) const {
        audio_shm_block_info info = stereo_block_info(stamp);
        // These three values are the same for each block and are compared again on the reading
        // side; only the stamp and payload vary.
        info.extra_u32 = 7;
        info.extra_u64_a = 8;
        info.extra_u64_b = 9;
        return audio_shm_producer_write(p, block.data(), static_cast<uint32_t>(block.size()),
                                        &info);
    }
};

// Bytes count up from seed * 31 and wrap at 256: seed 1 gives 31, 32, 33 and so on. Neighbouring
// seeds therefore differ from the first byte, which exposes a swapped or shifted block.
std::vector<unsigned char> block_of(size_t size, unsigned seed) {
    std::vector<unsigned char> b(size);
    for (size_t i = 0; i < size; ++i) {
        b[i] = static_cast<unsigned char>(seed * 31 + i);
    }
    return b;
}

TEST(Producer, BlocksArriveWholeAndInOrderWithTheGrowingBuffer) {
    Producer prod;
    audio_shm_handle *h = audio_shm_open(prod.name.c_str());
    ASSERT_NE(h, nullptr);

    // The zero entry shows that an empty block still takes a slot and is delivered in its turn.
    // The final 9 is written but never read, as nothing follows it.
    const std::vector<size_t> sizes = {1, 3840, 16, 4096, 0, 2000, 4095, 7, 3840, 1, 1024, 9};
    std::vector<unsigned char> buffer(1); // the reader starts with one byte and grows on demand
    size_t written = 0, received = 0, grew = 0;
    while (received + 1 < sizes.size()) { // the newest block waits for a successor
        // Fills the ring until a write is refused. The refused block is not counted, so the same
        // one is offered again after the next read; the bound is tested first to keep the index
        // valid.
        while (written < sizes.size() &&
               prod.write(block_of(sizes[written], static_cast<unsigned>(written)),
                          1000 + written) == AUDIO_SHM_PRODUCER_OK) {
            ++written;
        }
        // Set anew for each read, because the call replaces the capacity with the block's length.
        uint32_t len = static_cast<uint32_t>(buffer.size());
        SlotValues v;
        const int rc = read_into(h, buffer.data(), &len, &v);
        if (rc == AUDIO_SHM_BUFFER_TOO_SMALL) {
            ASSERT_GT(len, buffer.size());
            buffer.resize(len);
            ++grew;
            // The slot was not consumed, so the next pass reads the same block again with the
            // larger buffer.
            continue;
        }
        ASSERT_EQ(rc, AUDIO_SHM_OK);
        // Must be fatal: the comparison below builds a range of len bytes from the buffer.
        ASSERT_EQ(len, sizes[received]);
        EXPECT_EQ(std::vector<unsigned char>(buffer.begin(), buffer.begin() + len),
                  block_of(sizes[received], static_cast<unsigned>(received)));
        EXPECT_EQ(v.timestamp_ms, 1000 + received);
        EXPECT_EQ(v.sample_rate, 48000u);
        EXPECT_EQ(v.channels, 2u);
        EXPECT_EQ(v.bits_per_sample, 16u);
        EXPECT_EQ(v.audio_format, 2u);
        EXPECT_EQ(v.extra_u32, 7u);
        EXPECT_EQ(v.extra_u64_a, 8u);
        EXPECT_EQ(v.extra_u64_b, 9u);
        ++received;
    }
    EXPECT_EQ(grew, 2u); // to 3840, then to 4096: the buffer never shrinks
    audio_shm_close(h);
}

TEST(Producer, RingFullAfterFourUnreadSlotsAndNothingOverwritten) {
    Producer prod;
    audio_shm_handle *h = audio_shm_open(prod.name.c_str());
    ASSERT_NE(h, nullptr);
    // With five slots, four writes move the write index from 0 to 4. A fifth would wrap it to 0,
    // equal to the read index, which means an empty ring, so one slot stays unused.
    for (unsigned i = 0; i < 4; ++i) {
        ASSERT_EQ(prod.write(block_of(64, i), i), AUDIO_SHM_PRODUCER_OK);
    }
    EXPECT_EQ(audio_shm_producer_unread(prod.p), 4u);
    EXPECT_EQ(prod.write(block_of(64, 99), 99), AUDIO_SHM_PRODUCER_RING_FULL);

    std::vector<unsigned char> buffer(64);
    for (unsigned i = 0; i < 3; ++i) {
        uint32_t len = 64;
        SlotValues v;
        ASSERT_EQ(read_into(h, buffer.data(), &len, &v), AUDIO_SHM_OK);
        EXPECT_EQ(v.timestamp_ms, i);
        EXPECT_EQ(buffer, block_of(64, i));
    }
    uint32_t len = 64;
    SlotValues v;
    EXPECT_EQ(read_into(h, buffer.data(), &len, &v), AUDIO_SHM_EMPTY); // block 3 waits
    // The read index is 3 and the write index 4, only one ahead. This write wraps the latter to 0,
    // two ahead, which releases block 3.
    ASSERT_EQ(prod.write(block_of(64, 4), 4), AUDIO_SHM_PRODUCER_OK);
    ASSERT_EQ(read_into(h, buffer.data(), &len, &v), AUDIO_SHM_OK);
    EXPECT_EQ(buffer, block_of(64, 3));
    audio_shm_close(h);
}

TEST(Producer, RefusesBlocksLargerThanASlot) {
    Producer prod(1000);
    // The slot may hold more than the 1000 bytes asked for, so the limit is taken from the
    // producer and tested at max + 1 and at max.
    const uint32_t max = audio_shm_producer_max_block(prod.p);
    EXPECT_GE(max, 1000u);
    EXPECT_EQ(prod.write(block_of(max + 1, 0), 0), AUDIO_SHM_PRODUCER_BLOCK_TOO_LARGE);
    EXPECT_EQ(audio_shm_producer_unread(prod.p), 0u);
    EXPECT_EQ(prod.write(block_of(max, 0), 0), AUDIO_SHM_PRODUCER_OK);
}

TEST(Producer, CloseMarksTheChannelClosedForAReaderStillMappingIt) {
    // Allocated on the heap so that it can be destroyed while the reader handle is still open.
    auto *prod = new Producer;
    audio_shm_handle *h = audio_shm_open(prod->name.c_str());
    ASSERT_NE(h, nullptr);
    prod->write(block_of(8, 0), 0);
    // The second write makes block 0 ready, so the later read shows that the closed state wins
    // over a waiting block.
    prod->write(block_of(8, 1), 1);
    const shm_string name = prod->name;
    delete prod;

    unsigned char buffer[8];
    uint32_t len = sizeof buffer;
    SlotValues v;
    EXPECT_EQ(read_into(h, buffer, &len, &v), AUDIO_SHM_CLOSED);
    EXPECT_EQ(audio_shm_view(h)->state, AUDIO_SHM_STATE_CLOSED);
    audio_shm_close(h);
#ifndef _WIN32
    EXPECT_EQ(audio_shm_open(name.c_str()), nullptr); // the names are gone with the producer
#endif
}

TEST(Producer, NamesAreExclusive) {
    Producer first;
    audio_shm_producer *second = nullptr;
    const shm_string other_lock = to_shm(unique_name("ar_test_other"));
    const shm_string other_map = to_shm(unique_name("ar_test_other"));
    // Each of the first two attempts reuses just one name, so the map and the lock are shown to be
    // exclusive separately.
    EXPECT_EQ(audio_shm_producer_create(first.name.c_str(), other_lock.c_str(), 8192, &second),
              AUDIO_SHM_PRODUCER_NAME_IN_USE);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(audio_shm_producer_create(other_map.c_str(), first.lock.c_str(), 8192, &second),
              AUDIO_SHM_PRODUCER_NAME_IN_USE);
    // The failed attempts took nothing over and left nothing behind.
    EXPECT_EQ(first.write(block_of(8, 0), 0), AUDIO_SHM_PRODUCER_OK);
    // Takes the lock name from the first failed attempt and the map name from the second; it
    // succeeds only if both were given back.
    EXPECT_EQ(audio_shm_producer_create(other_map.c_str(), other_lock.c_str(), 8192, &second),
              AUDIO_SHM_PRODUCER_OK);
    audio_shm_producer_close(second);
}

TEST(Producer, RefusesBadArguments) {
    const shm_string good = to_shm(unique_name("ar_test_args"));
    const shm_string lock = to_shm(unique_name("ar_test_args_lock"));
    audio_shm_producer *p = nullptr;
    EXPECT_EQ(audio_shm_producer_create(nullptr, lock.c_str(), 8192, &p),
              AUDIO_SHM_PRODUCER_ERR_ARGS);
    EXPECT_EQ(audio_shm_producer_create(good.c_str(), to_shm("").c_str(), 8192, &p),
              AUDIO_SHM_PRODUCER_ERR_ARGS);
    // Both names are usable here, leaving the size as the only reason to refuse.
    EXPECT_EQ(audio_shm_producer_create(good.c_str(), lock.c_str(), 300, &p),
              AUDIO_SHM_PRODUCER_ERR_ARGS);
#ifndef _WIN32
    EXPECT_EQ(audio_shm_producer_create(to_shm("a/b").c_str(), lock.c_str(), 8192, &p),
              AUDIO_SHM_PRODUCER_ERR_ARGS);
#endif
    // The calls above share this pointer, so one check covers them all.
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(audio_shm_producer_write(nullptr, "x", 1, nullptr), AUDIO_SHM_PRODUCER_ERR_ARGS);
}

} // namespace
