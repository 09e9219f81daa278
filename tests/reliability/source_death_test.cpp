// SPDX-License-Identifier: GPL-2.0-or-later
// Producers that die, close or come back while a live "audio_render" source in the real libobs
// plays their channel. The source keeps running in every case: a dead producer's channel is
// simply empty, a closed channel is polled (not closed), and a channel recreated under the same
// name is not reopened until the name changes.
#include "live_source.h"
#include "producer_process.h"
#include "status_call.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace {

using namespace obs_host;
using namespace reliability;

// Lines that would mean the source took a dead or closed producer for a broken channel.
size_t TroubleSince(size_t from) {
    return CountPrefixSince(from, "audio shared memory header invalid") +
           CountPrefixSince(from, "audio shared memory lock failed") +
           CountPrefixSince(from, "audio block dropped");
}

// Counts packets only while stable: the count has not moved for a stretch of polls.
uint64_t SettledCount(const PacketCounter &packets) {
    uint64_t before = packets.count();
    for (;;) {
        std::this_thread::sleep_for(kManyPolls);
        const uint64_t now = packets.count();
        if (now == before) {
            return now;
        }
        before = now;
    }
}

TEST(SourceProducerDeath, KilledHoldingTheLockMidWrite) {
    const std::string name = unique_name("ar_rel");
    ProducerProcess producer("hold", name, name + "_lock");
    ASSERT_TRUE(producer.ready());
    const size_t from = LineCount();
    Source source;
    PacketCounter packets(source.get());
    source.SetChannel(name);
    ASSERT_EQ(CountSince(from, "audio shared memory opened success[" + name + "]", LOG_DEBUG), 1u);

    // The reader gives up on the held lock (one line for the run) and tries again.
    EXPECT_TRUE(WaitForLine(from, "audio shared memory lock failed [" + name + "]"));
    std::this_thread::sleep_for(kManyPolls);
    EXPECT_EQ(packets.count(), 0u) << "read while the producer held the lock";
    producer.Kill();
    // The two whole blocks that had a successor were written before the source opened the
    // channel: passed over, not played. The torn one never becomes ready.
    EXPECT_TRUE(WaitFor([&] { return GetStatus(source.get()).blocks_skipped == 2; }));
    EXPECT_EQ(SettledCount(packets), 0u);
    EXPECT_EQ(TroubleSince(from), 1u) << "the lock line once, nothing else";
    // The same name again changes nothing: the source stays on its (now silent) channel.
    source.SetChannel(name);
    EXPECT_EQ(CountSince(from, "init audio shared memory", LOG_DEBUG), 1u);
}

// A producer that never lets go of its lock holds neither a channel switch (which libobs runs
// on its graphics thread) nor a destroy: both return while the producer still holds it.
TEST(SourceProducerDeath, SwitchAndDestroyReturnWhileTheProducerHoldsTheLock) {
    const std::string name = unique_name("ar_rel");
    ProducerProcess producer("hold", name, name + "_lock");
    ASSERT_TRUE(producer.ready());
    Source source;
    const size_t from = LineCount();
    source.SetChannel(name);
    ASSERT_TRUE(WaitForLine(from, "audio shared memory lock failed [" + name + "]"));

    // libobs applies the switch on its graphics thread: it must go on drawing frames.
    std::atomic<int> ticks{0};
    const auto tick = [](void *count, float) { ++*static_cast<std::atomic<int> *>(count); };
    obs_add_tick_callback(tick, &ticks);
    // Hang detectors, not timing checks.
    auto switched = std::async(std::launch::async, [&] { source.SetChannel(name + "_other"); });
    EXPECT_EQ(switched.wait_for(kTimeout), std::future_status::ready);
    const int after_switch = ticks.load();
    EXPECT_TRUE(WaitFor([&] { return ticks.load() > after_switch + 3; }))
        << "the graphics thread stopped";
    obs_remove_tick_callback(tick, &ticks);
    source.SetChannel(name);
    auto destroyed = std::async(std::launch::async, [&] { source.Release(); });
    EXPECT_EQ(destroyed.wait_for(kTimeout), std::future_status::ready);
    EXPECT_TRUE(producer.alive()) << "the producer still holds the lock";
}

TEST(SourceProducerDeath, KilledMidStreamLeavesTheSourceRunning) {
    const std::string name = unique_name("ar_rel");
    ProducerProcess producer("stream", name, name + "_lock");
    ASSERT_TRUE(producer.ready());
    const size_t from = LineCount();
    Source source;
    PacketCounter packets(source.get());
    source.SetChannel(name);
    ASSERT_TRUE(WaitFor([&] { return packets.count() >= 20; }));

    producer.Kill();
    SettledCount(packets);
    EXPECT_EQ(TroubleSince(from), 0u);
    source.SetChannel(name);
    EXPECT_EQ(CountSince(from, "init audio shared memory", LOG_DEBUG), 1u) << "reopened";

    // The source is alive: switched to a live channel, it plays again.
    TestChannel next;
    source.SetChannel(next.name());
    const uint64_t before = packets.count();
    WriteBlocks(next, 4, SoundInfo());
    EXPECT_TRUE(WaitFor([&] { return packets.count() >= before + 3; }));
}

TEST(SourceProducerDeath, ClosedChannelIsPolledNotClosed) {
    TestChannel channel;
    const size_t from = LineCount();
    Source source;
    PacketCounter packets(source.get());
    source.SetChannel(channel.name());
    WriteBlocks(channel, 4, SoundInfo());
    ASSERT_TRUE(WaitFor([&] { return packets.count() >= 3; }));
    const size_t uninits = CountSince(from, "uninit audio shared memory", LOG_DEBUG);

    audio_shm_header *header = audio_shm_producer_header(channel.producer());
    ASSERT_EQ(audio_shm_producer_lock(channel.producer()), AUDIO_SHM_PRODUCER_OK);
    header->state = AUDIO_SHM_STATE_CLOSED;
    audio_shm_producer_unlock(channel.producer());
    const uint64_t at_close = SettledCount(packets);
    WriteBlocks(channel, 2, SoundInfo());
    std::this_thread::sleep_for(kManyPolls);
    EXPECT_EQ(packets.count(), at_close) << "read a closed channel";
    EXPECT_EQ(CountSince(from, "uninit audio shared memory", LOG_DEBUG), uninits);

    // Still the same handle, still polled: reopened by its producer, it plays on.
    ASSERT_EQ(audio_shm_producer_lock(channel.producer()), AUDIO_SHM_PRODUCER_OK);
    header->state = 0;
    audio_shm_producer_unlock(channel.producer());
    EXPECT_TRUE(WaitFor([&] { return packets.count() >= at_close + 2; }));
    EXPECT_EQ(TroubleSince(from), 0u);
}

TEST(SourceProducerDeath, RecreatedChannelIsNotReopened) {
    auto channel = std::make_unique<TestChannel>();
    const std::string name = channel->name();
    const size_t from = LineCount();
    Source source;
    PacketCounter packets(source.get());
    source.SetChannel(name);
    WriteBlocks(*channel, 3, SoundInfo());
    ASSERT_TRUE(WaitFor([&] { return packets.count() >= 2; }));
    channel->Close();

    // The producer comes back under the same names with a new mapping.
    const std::u16string map(name.begin(), name.end());
    const std::u16string lock = map + u"_lock";
    audio_shm_producer *again = nullptr;
    ASSERT_EQ(audio_shm_producer_create(
                  map.c_str(), lock.c_str(),
                  audio_shm_producer_mapping_size(4096, static_cast<uint32_t>(lock.size())),
                  &again),
              AUDIO_SHM_PRODUCER_OK);
    const uint64_t at_close = SettledCount(packets);
    const std::vector<uint8_t> block(384, 0x44);
    for (int i = 0; i < 3; ++i) {
        const audio_shm_block_info info = SoundInfo();
        ASSERT_EQ(audio_shm_producer_write(again, block.data(), 384, &info), AUDIO_SHM_PRODUCER_OK);
    }
    source.SetChannel(name); // the same name: nothing happens
    std::this_thread::sleep_for(kManyPolls);
    EXPECT_EQ(packets.count(), at_close) << "the source followed the name to the new mapping";
    EXPECT_EQ(CountSince(from, "init audio shared memory", LOG_DEBUG), 1u);

    // Only a change of name opens the new mapping.
    source.SetChannel(name + "_elsewhere");
    source.SetChannel(name);
    EXPECT_EQ(CountSince(from, "audio shared memory opened success[" + name + "]", LOG_DEBUG), 2u);
    // What the new mapping held before the switch back is passed over; its next blocks play.
    EXPECT_TRUE(WaitFor([&] {
        const audio_shm_block_info info = SoundInfo();
        audio_shm_producer_write(again, block.data(), 384, &info); // dropped while the ring is full
        return packets.count() >= at_close + 2;
    }));
    EXPECT_EQ(TroubleSince(from), 0u);
    source.SetChannel(name + "_elsewhere"); // let go of the mapping before it is closed
    audio_shm_producer_close(again);
}

} // namespace
