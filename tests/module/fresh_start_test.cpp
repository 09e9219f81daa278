// SPDX-License-Identifier: GPL-2.0-or-later
// A run starts on fresh audio, in the real libobs: whatever a producer wrote before a source's
// run began (an open, a switch by update, a take-over from another source) is passed over with
// one line and counted as skipped, and the first packet the host gets is a block written after.
// The stamps play no part: blocks of any age, on any clock, are passed over alike.
#include "marked_block.h"
#include "obs_host.h"
#include "status_call.h"
#include "status_signals.h"
#include "test_channel.h"

#include <gtest/gtest.h>

#include <util/platform.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace obs_host;

constexpr uint64_t kNsPerMs = 1000000;

std::string SkippedLine(const std::string &name, uint32_t count) {
    return "audio shared memory skipped stale blocks [" + name +
           "][count:" + std::to_string(count) + "][written before the read began]";
}

// Writes marked 10 ms blocks at the pace of real time on a thread of its own, block k marked
// Marker(k) and stamped when it is written, and drops a block the ring has no room for, as a
// player does: a ring nobody reads holds the producer's oldest four blocks.
class LiveProducer {
  public:
    explicit LiveProducer(TestChannel &channel) : channel_(channel), thread_([this] { Run(); }) {}
    ~LiveProducer() {
        stop_.store(true);
        thread_.join();
    }
    LiveProducer(const LiveProducer &) = delete;
    LiveProducer &operator=(const LiveProducer &) = delete;

    // Blocks k < attempts() were written (or dropped) before this call returned.
    int attempts() const { return attempts_.load(); }

  private:
    void Run() {
        const auto start = std::chrono::steady_clock::now();
        for (int k = 0; !stop_.load(); ++k) {
            std::this_thread::sleep_until(start + k * 10ms);
            const std::vector<uint8_t> block = MarkedBlock(Marker(k), 480);
            const audio_shm_block_info info = BlockInfo(4, 2, NowMs());
            audio_shm_producer_write(channel_.producer(), block.data(),
                                     static_cast<uint32_t>(block.size()), &info);
            attempts_.store(k + 1);
        }
    }

    TestChannel &channel_;
    std::atomic<bool> stop_{false};
    std::atomic<int> attempts_{0};
    std::thread thread_; // last: starts once the rest is made
};

// The first packet of a source: its block, its time stamp and when it reached the host.
class FirstPacket {
  public:
    explicit FirstPacket(obs_source_t *source)
        : capture_(source, [this](const audio_data &audio) {
              std::lock_guard<std::mutex> lock(mutex_);
              if (!got_) {
                  got_ = true;
                  index_ = MarkerIndex(reinterpret_cast<const float *>(audio.data[0])[0]);
                  age_ms_ = (static_cast<int64_t>(os_gettime_ns()) -
                             static_cast<int64_t>(audio.timestamp)) /
                            static_cast<int64_t>(kNsPerMs);
              }
          }) {}
    bool Wait() {
        return WaitFor([this] {
            std::lock_guard<std::mutex> lock(mutex_);
            return got_;
        });
    }
    int index() {
        std::lock_guard<std::mutex> lock(mutex_);
        return index_;
    }
    // How far the packet's time stamp lay behind the host's clock when it arrived.
    int64_t age_ms() {
        std::lock_guard<std::mutex> lock(mutex_);
        return age_ms_;
    }
    void SourceGone() { capture_.source_gone(); }

  private:
    std::mutex mutex_;
    bool got_ = false;
    int index_ = -1;
    int64_t age_ms_ = 0;
    obs_session::AudioCapture capture_; // last: removed before the rest goes
};

enum class StartBy { kCreate, kSwitch };

struct LiveCase {
    const char *what;
    StartBy by;
    std::chrono::milliseconds lead; // how long the producer ran before the run began
};

void PrintTo(const LiveCase &c, std::ostream *os) {
    *os << c.what;
}

class LiveStart : public testing::TestWithParam<LiveCase> {};

// A player started before the source: no block it wrote before the run began reaches the host,
// the oldest four the ring held included.
TEST_P(LiveStart, TheFirstPacketWasWrittenAfterTheRunBegan) {
    const LiveCase &c = GetParam();
    TestChannel channel;
    TestChannel other;
    std::unique_ptr<Source> source;
    if (c.by == StartBy::kSwitch) {
        obs_data_t *settings = ChannelSettings(other.name());
        source = std::make_unique<Source>(settings);
        obs_data_release(settings);
    }
    LiveProducer producer(channel);
    std::this_thread::sleep_for(c.lead);
    const size_t mark = LineCount();
    const int before = producer.attempts();
    std::unique_ptr<FirstPacket> first;
    if (c.by == StartBy::kSwitch) {
        first = std::make_unique<FirstPacket>(source->get());
        source->SetChannel(channel.name());
    } else {
        obs_data_t *settings = ChannelSettings(channel.name());
        source = std::make_unique<Source>(settings);
        obs_data_release(settings);
        first = std::make_unique<FirstPacket>(source->get());
    }
    ASSERT_TRUE(first->Wait());
    std::printf("FIGURE\t%s: first packet's age at the host\t%lld ms\n", c.what,
                static_cast<long long>(first->age_ms()));
    EXPECT_GE(first->index(), before) << "a block written before the run began was played";
    // The ring held four blocks when the run began: all four passed over, with one line.
    ASSERT_TRUE(WaitForLine(mark, "audio shared memory skipped stale blocks"));
    EXPECT_EQ(Texts(LinesSince(mark), {"audio shared memory skipped stale blocks"}),
              std::vector<std::string>{SkippedLine(channel.name(), 4)});
    EXPECT_EQ(GetStatus(source->get()).blocks_skipped, 4);
    EXPECT_EQ(GetStatus(source->get()).blocks_refused, 0);
    first.reset();
    source.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LiveStart,
    testing::Values(LiveCase{"created_300ms_after_the_player", StartBy::kCreate, 300ms},
                    LiveCase{"created_3s_after_the_player", StartBy::kCreate, 3000ms},
                    LiveCase{"switched_to_a_player_running_for_300ms", StartBy::kSwitch, 300ms}),
    [](const testing::TestParamInfo<LiveCase> &i) { return std::string(i.param.what); });

struct StampCase {
    const char *what;
    uint64_t first_stamp_ms; // of the four blocks the ring held
};

// The four blocks the ring held when the run began are passed over whatever their stamps say:
// old, recent, or on another clock than the host's.
TEST(FreshStart, TheBlocksBeforeTheOpenArePassedOverWhateverTheirStamps) {
    const uint64_t now_ms = NowMs();
    const StampCase cases[] = {
        {"three seconds old", now_ms - 3000},
        {"written just now", now_ms},
        {"on a clock far behind the host's", 1000},
        {"on a clock far ahead of the host's", now_ms + 3600000},
    };
    for (const StampCase &c : cases) {
        TestChannel channel;
        for (int k = 0; k < 4; ++k) {
            ASSERT_TRUE(channel.Write(MarkedBlock(Marker(k), 480),
                                      BlockInfo(4, 2, c.first_stamp_ms + 10 * k)));
        }
        Source source;
        PacketCapture capture(source.get());
        const size_t mark = LineCount();
        source.SetChannel(channel.name());
        const uint64_t fresh_ms = NowMs();
        for (int k = 0; k < 5; ++k) {
            ASSERT_TRUE(channel.Write(MarkedBlock(Marker(100 + k), 480),
                                      BlockInfo(4, 2, fresh_ms + 10 * k)));
        }
        ASSERT_TRUE(capture.WaitForCount(5)) << c.what; // declared: the newest too
        ASSERT_TRUE(channel.WaitDrained()) << c.what;
        const std::vector<Packet> packets = capture.Packets();
        ASSERT_EQ(packets.size(), 5u) << c.what;
        for (size_t i = 0; i < packets.size(); ++i) {
            EXPECT_EQ(packets[i].planes[0][0], Marker(100 + static_cast<int>(i))) << c.what;
        }
        // Anchored on the fresh audio: no jump from the old stamps to it.
        EXPECT_EQ(packets[0].timestamp, fresh_ms * kNsPerMs) << c.what;
        EXPECT_TRUE(Texts(LinesSince(mark), {"receive time_stamp"}).empty()) << c.what;
        EXPECT_EQ(GetStatus(source.get()).blocks_skipped, 4) << c.what;
        EXPECT_EQ(Texts(LinesSince(mark), {"audio shared memory skipped stale blocks"}),
                  std::vector<std::string>{SkippedLine(channel.name(), 4)})
            << c.what;
    }
}

// The documented start: the producer creates its channel and holds, the source opens, then the
// producer starts. Nothing was written before the run, so nothing is passed over, whatever the
// stamps (here far from the host's clock).
TEST(FreshStart, NothingIsPassedOverWhenTheProducerStartsAfterTheOpen) {
    TestChannel channel;
    Source source;
    PacketCapture capture(source.get());
    const size_t mark = LineCount();
    source.SetChannel(channel.name());
    for (int k = 0; k < 6; ++k) {
        ASSERT_TRUE(channel.Write(MarkedBlock(Marker(k), 480), BlockInfo(4, 2, 1000 + 10 * k)));
    }
    ASSERT_TRUE(capture.WaitForCount(5));
    const std::vector<Packet> packets = capture.Packets();
    for (size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i].planes[0][0], Marker(static_cast<int>(i))) << i;
    }
    EXPECT_EQ(packets[0].timestamp, 1000 * kNsPerMs);
    EXPECT_TRUE(Texts(LinesSince(mark), {"audio shared memory skipped"}).empty());
    EXPECT_EQ(GetStatus(source.get()).blocks_skipped, 0);
}

// A run that begins on a live channel passes over the ring's old blocks and then plays: one
// signal per change of state, and no "waiting" after "playing", since a block comes every 10 ms
// ("waiting" means no block for a second). The player ran long enough that its oldest blocks are
// older than libobs's largest buffering.
TEST(FreshStart, ARunOnALiveChannelAnnouncesEachChangeOnce) {
    struct Case {
        const char *what;
        bool from_other_channel; // else from a source without a name
        std::vector<std::string> states;
    };
    const Case cases[] = {
        {"from no name", false, {"waiting", "playing"}},
        {"from a silent channel", true, {"playing"}}, // "waiting" there already
    };
    for (const Case &c : cases) {
        TestChannel channel;
        TestChannel other;
        Source source;
        if (c.from_other_channel) {
            source.SetChannel(other.name());
            ASSERT_TRUE(WaitFor([&] { return GetStatus(source.get()).state == "waiting"; }));
        }
        LiveProducer producer(channel);
        std::this_thread::sleep_for(1500ms);
        StatusSignals signals(source.get());
        PacketCapture capture(source.get());
        source.SetChannel(channel.name());
        ASSERT_TRUE(capture.WaitForCount(50)) << c.what; // half a second of play
        const std::vector<std::string> states = signals.States();
        std::printf("FIGURE\tswitch %s to a live channel: status_changed in the first 50 "
                    "packets\t%zu\n",
                    c.what, states.size());
        EXPECT_EQ(states, c.states) << c.what;
    }
}

// A source kept out of a channel by another takes it over when the other goes: what the ring
// held at that moment, the other's leftovers and the blocks written since it went, is old by
// then and passed over; the first packet is a block written after the take-over.
TEST(FreshStart, ATakeOverStartsOnBlocksWrittenAfterIt) {
    TestChannel channel;
    auto first = std::make_unique<Source>(nullptr, "first");
    first->SetChannel(channel.name());
    for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(channel.Write(MarkedBlock(Marker(k), 480), BlockInfo(4, 2, NowMs())));
    }
    ASSERT_TRUE(channel.WaitDrained()); // the first holds the channel
    const size_t mark = LineCount();
    Source second(nullptr, "second");
    PacketCapture capture(second.get());
    second.SetChannel(channel.name());
    ASSERT_TRUE(WaitForLine(mark, "audio shared memory read by another source"));
    first->Release();
    first.reset();
    // Written with nobody reading: the ring fills, the rest is dropped.
    for (int k = 10; k < 16; ++k) {
        const std::vector<uint8_t> block = MarkedBlock(Marker(k), 480);
        const audio_shm_block_info info = BlockInfo(4, 2, NowMs());
        audio_shm_producer_write(channel.producer(), block.data(),
                                 static_cast<uint32_t>(block.size()), &info);
    }
    ASSERT_TRUE(WaitForLine(mark, "audio shared memory taken over from another source"));
    const uint64_t fresh_ms = NowMs();
    for (int k = 100; k < 106; ++k) {
        ASSERT_TRUE(
            channel.Write(MarkedBlock(Marker(k), 480), BlockInfo(4, 2, fresh_ms + 10 * (k - 100))));
    }
    ASSERT_TRUE(capture.WaitForCount(6)); // declared: the newest too
    ASSERT_TRUE(channel.WaitDrained());
    const std::vector<Packet> packets = capture.Packets();
    ASSERT_EQ(packets.size(), 6u);
    EXPECT_EQ(packets[0].planes[0][0], Marker(100)) << "a block from before the take-over played";
    EXPECT_EQ(GetStatus(second.get()).blocks_skipped, 4); // the newest leftover and three new
}

} // namespace
