// SPDX-License-Identifier: GPL-2.0-or-later
// A live "audio_render" source in the real libobs through its producer's life: a producer that
// starts after the source, one that restarts on the same name (taking its channel back), one that
// is killed and started again, and a channel closed and created anew. With "reconnect_interval_ms"
// 0 the source stays on what it opened; with it on (a value, or none: 1000 ms) the source
// retries and follows the name. Each case checks the source's log lines, and the restart
// cases print the time from the restart to the first packet of the new stream.
#include "live_source.h"
#include "producer_process.h"
#include "status_call.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace obs_host;
using namespace reliability;
using Clock = std::chrono::steady_clock;
using Strings = std::vector<std::string>;

constexpr int64_t kInterval = 100;

// The lines a source logs about its channel, apart from the per-setting debug lines.
const Strings kChannelLines = {"init audio shared memory", "audio shared memory",
                               "open audio shared memory", "first receive audio data",
                               "receive time_stamp",       "reconnect interval"};

struct Mode {
    const char *what;
    std::optional<int64_t> interval; // the user value of "reconnect_interval_ms", if any
    bool follows() const { return interval.value_or(1000) > 0; }
};

const Mode kNoValue{"no_value", std::nullopt};
const Mode kZero{"zero", 0};
const Mode kOn{"on", kInterval};

void PrintTo(const Mode &mode, std::ostream *os) {
    *os << mode.what;
}

std::string ModeName(const ::testing::TestParamInfo<Mode> &p) {
    return p.param.what;
}

// A source created on `name` with `mode`'s setting.
std::unique_ptr<Source> SourceOn(const std::string &name, const Mode &mode) {
    obs_data_t *settings = ChannelSettings(name);
    if (mode.interval) {
        obs_data_set_int(settings, "reconnect_interval_ms", *mode.interval);
    }
    auto source = std::make_unique<Source>(settings);
    obs_data_release(settings);
    return source;
}

// A producer of the library on a given name, in this process.
struct NamedProducer {
    audio_shm_producer *p = nullptr;
    explicit NamedProducer(const std::string &name) {
        const std::u16string map(name.begin(), name.end()), lock = map + u"_lock";
        const uint32_t size =
            audio_shm_producer_mapping_size(4096, static_cast<uint32_t>(lock.size()));
        EXPECT_EQ(audio_shm_producer_create(map.c_str(), lock.c_str(), size, &p),
                  AUDIO_SHM_PRODUCER_OK);
    }
    ~NamedProducer() { audio_shm_producer_close(p); }
    // Writes `count` blocks of 2 ms stamped now; false when the ring is full.
    bool Write(int count) {
        const std::vector<uint8_t> block(384, 0x11);
        for (int i = 0; i < count; ++i) {
            const audio_shm_block_info info = SoundInfo();
            if (audio_shm_producer_write(p, block.data(), 384, &info) != AUDIO_SHM_PRODUCER_OK) {
                return false;
            }
        }
        return true;
    }
};

double MsSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Waits until `packets` has grown past `from`; the time that took, in ms, or -1.
double MsUntilPacketAfter(const PacketCounter &packets, uint64_t from, Clock::time_point since,
                          std::chrono::milliseconds timeout = kTimeout) {
    if (!WaitFor([&] { return packets.count() > from; }, timeout)) {
        return -1;
    }
    return MsSince(since);
}

// `ms` from the restart to the first packet, and from the moment the old producer went.
void PrintRestart(const char *what, const Mode &mode, double ms, double since_gone_ms) {
    std::printf("restart to first packet of the new stream, %s, reconnect %s: %.1f ms (%.1f ms "
                "after the old producer went)\n",
                what, mode.what, ms, since_gone_ms);
}

// Counts packets once they have not moved for a stretch of polls.
uint64_t Settled(const PacketCounter &packets) {
    uint64_t before = packets.count();
    for (;;) {
        std::this_thread::sleep_for(kManyPolls);
        if (packets.count() == before) {
            return before;
        }
        before = packets.count();
    }
}

class EveryMode : public ::testing::TestWithParam<Mode> {};

// The two ways a producer leaves its channel behind for its next run: killed, or closed with
// its objects kept. Either way the restarted producer takes the same objects back, so the source
// hears it on the channel it already has, whatever the setting: no reopen, no reconnect line.
TEST_P(EveryMode, RestartedProducerTakesItsChannelBackAndIsHeard) {
    for (const char *first_mode : {"stream", "closed"}) {
        SCOPED_TRACE(first_mode);
        const std::string name = unique_name("ar_restart");
        auto first = std::make_unique<ProducerProcess>(first_mode, name, name + "_lock");
        ASSERT_TRUE(first->ready());
        const size_t from = LineCount();
        auto source = SourceOn(name, GetParam());
        PacketCounter packets(source->get());
        const bool streaming = std::string(first_mode) == "stream";
        if (streaming) {
            ASSERT_TRUE(WaitFor([&] { return packets.count() >= 2; }));
        }
        first->Kill();
        const auto gone = Clock::now();
        const uint64_t before = Settled(packets);

        const auto restart = Clock::now();
        ProducerProcess second("restart", name, name + "_lock");
        ASSERT_TRUE(second.ready());
        std::printf("restarted producer's start-up, spawn to channel ready: %.1f ms\n",
                    MsSince(restart));
        const double ms = MsUntilPacketAfter(packets, before, restart);
        const double since_gone =
            ms + std::chrono::duration<double, std::milli>(restart - gone).count();
        ASSERT_GE(ms, 0) << "the restarted producer was not heard";
        PrintRestart(streaming ? "killed, channel taken back" : "closed, channel taken back",
                     GetParam(), ms, since_gone);
        EXPECT_TRUE(WaitFor([&] { return packets.count() >= before + 20; }));
        source->Release();
        Strings expected = {"init audio shared memory",
                            "audio shared memory opened success[" + name + "]"};
        const Strings lines = Texts(LinesSince(from), kChannelLines);
        EXPECT_EQ(Strings(lines.begin(), lines.begin() + 2), expected);
        EXPECT_EQ(CountPrefixSince(from, "audio shared memory reconnected"), 0u);
        EXPECT_EQ(CountPrefixSince(from, "audio shared memory opened on retry"), 0u);
        EXPECT_EQ(CountPrefixSince(from, "init audio shared memory"), 1u);
        first.reset(); // takes the names away
    }
}

// A source created before its producer: with reconnect on (the default) it opens the channel once
// it exists; off, it stays silent. The failure is logged once either way, not on every retry.
TEST_P(EveryMode, LateStart) {
    const Mode &mode = GetParam();
    const std::string name = unique_name("ar_late");
    const size_t from = LineCount();
    auto source = SourceOn(name, mode);
    PacketCounter packets(source->get());
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * kInterval));

    const auto start = Clock::now();
    NamedProducer producer(name);
    // The producer writes on (a block whenever the ring has room): what it wrote before the
    // source's retry found the channel is passed over, the rest is heard. A retry that comes
    // between the channel's creation and its first block finds nothing to pass over.
    const bool heard = WaitFor(
        [&] {
            producer.Write(1);
            return packets.count() > 0;
        },
        mode.follows() ? kTimeout : std::chrono::milliseconds(3 * kInterval));
    const double ms = heard ? MsSince(start) : -1;
    const std::string skipped = "audio shared memory skipped stale blocks [" + name + "]";
    Strings expected = {"init audio shared memory",
                        "open audio shared memory failed [" + name + "]"};
    if (mode.follows()) {
        ASSERT_GE(ms, 0) << "the late producer was not heard";
        std::printf("late start to first packet, reconnect %s: %.1f ms\n", mode.what, ms);
        expected.push_back("audio shared memory opened on retry [" + name + "]");
        expected.push_back(Texts(LinesSince(from), {"first receive audio data"}).at(0));
    } else {
        EXPECT_EQ(ms, -1) << "a failed open was retried";
    }
    const long long stale = GetStatus(source->get()).blocks_skipped;
    source->Release();
    Strings lines = Texts(LinesSince(from), kChannelLines);
    // Blocks passed over are told once, in one line, after the open and before the first
    // packet's; none, in none.
    for (std::string &l : lines) {
        if (l.rfind(skipped, 0) == 0) {
            l = skipped; // its count is the status's
        }
    }
    if (!mode.follows()) {
        EXPECT_EQ(stale, 0);
    } else if (stale > 0) {
        expected.insert(expected.end() - 1, skipped);
    }
    EXPECT_EQ(lines, expected) << stale << " blocks passed over";
    EXPECT_EQ(CountSince(from, "open audio shared memory failed [" + name + "]", LOG_ERROR), 1u);
}

// The producer closes its channel, which takes the names away, and creates it anew: new objects.
// With reconnect on the source lets go of the closed channel and plays the new one, with a fresh
// anchor; off, it keeps polling the closed one.
TEST_P(EveryMode, ClosedThenCreatedAnew) {
    const Mode &mode = GetParam();
    const std::string name = unique_name("ar_anew");
    auto first = std::make_unique<NamedProducer>(name);
    const size_t from = LineCount();
    auto source = SourceOn(name, mode);
    PacketCounter packets(source->get());
    ASSERT_TRUE(first->Write(4));
    ASSERT_TRUE(WaitFor([&] { return packets.count() >= 3; }));
    first.reset();
    const auto gone = Clock::now();
    const uint64_t before = Settled(packets);

    const auto restart = Clock::now();
    NamedProducer second(name);
    bool heard = false;
    // Keep the new ring fed, as a live producer does, until the source takes from it.
    const auto until = restart + (mode.follows() ? kTimeout : std::chrono::milliseconds(400));
    while (!heard && Clock::now() < until) {
        second.Write(1);
        heard = WaitFor([&] { return packets.count() > before; }, std::chrono::milliseconds(10));
    }
    const double ms = MsSince(restart);
    const double since_gone = MsSince(gone);
    source->Release();
    const Strings lines = Texts(LinesSince(from), kChannelLines);
    if (mode.follows()) {
        ASSERT_TRUE(heard) << "the new channel was not followed";
        PrintRestart("closed, created anew", mode, ms, since_gone);
        EXPECT_EQ(CountSince(from, "audio shared memory reconnected [" + name + "]", LOG_INFO), 1u);
        EXPECT_EQ(CountPrefixSince(from, "first receive audio data"), 2u) << "no fresh anchor";
    } else {
        EXPECT_FALSE(heard) << "the source followed the name without reconnect";
        EXPECT_EQ(CountPrefixSince(from, "audio shared memory reconnected"), 0u);
        EXPECT_EQ(CountPrefixSince(from, "first receive audio data"), 1u);
    }
    EXPECT_EQ(CountPrefixSince(from, "init audio shared memory"), 1u);
    EXPECT_EQ(CountPrefixSince(from, "open audio shared memory failed"), 0u);
    EXPECT_EQ(CountPrefixSince(from, "receive time_stamp"), 0u) << Strings(lines).size();
}

// Retries that fail log a failure once per kind: a missing name once, then once more when the
// name leads to something that is refused (a FIFO), and the status says why each time.
TEST(Reconnect, EachKindOfOpenFailureIsLoggedOnceAcrossRetries) {
    const std::string name = unique_name("ar_kinds");
    const size_t from = LineCount();
    auto source = SourceOn(name, kOn);
    const std::string failed = "open audio shared memory failed [" + name + "]";
    const std::string not_regular =
        "audio shared memory refused [" + name + "]: not a shared-memory object";
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * kInterval)); // five retries
    EXPECT_EQ(CountSince(from, failed, LOG_ERROR), 1u);
    EXPECT_EQ(GetStatus(source->get()).state, "opening");

    const std::string path = "/dev/shm/" + name;
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    ASSERT_TRUE(WaitForLine(from, not_regular));
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * kInterval));
    EXPECT_EQ(CountSince(from, failed, LOG_ERROR), 2u);
    EXPECT_EQ(CountSince(from, not_regular, LOG_ERROR), 1u);
    EXPECT_EQ(GetStatus(source->get()).state, "refused");
    EXPECT_EQ(GetStatus(source->get()).reason, "not a shared-memory object");
    unlink(path.c_str());

    NamedProducer producer(name);
    EXPECT_TRUE(WaitForLine(from, "audio shared memory opened on retry [" + name + "]"));
    source->Release();
    // A retry that fell between the FIFO's removal and the producer's create found the name
    // missing again, a kind of its own: one line more, and never one per retry.
    const size_t failures = CountSince(from, failed, LOG_ERROR);
    EXPECT_GE(failures, 2u);
    EXPECT_LE(failures, 3u);
}

INSTANTIATE_TEST_SUITE_P(Reconnect, EveryMode, ::testing::Values(kNoValue, kZero, kOn), ModeName);

// A producer killed, its names removed by hand and the channel created anew by a producer that
// cannot take it back: the old object is never closed, only silent. With reconnect on the source
// sees the name lead to another object and switches.
TEST(Reconnect, SilentChannelWhoseNameLeadsElsewhereIsSwitched) {
    const std::string name = unique_name("ar_moved");
    auto first = std::make_unique<ProducerProcess>("stream", name, name + "_lock");
    ASSERT_TRUE(first->ready());
    const size_t from = LineCount();
    auto source = SourceOn(name, kOn);
    PacketCounter packets(source->get());
    ASSERT_TRUE(WaitFor([&] { return packets.count() >= 10; }));
    first.reset(); // killed, and its names removed
    const auto gone = Clock::now();
    const uint64_t before = Settled(packets);

    const auto restart = Clock::now();
    NamedProducer second(name);
    bool heard = false;
    while (!heard && Clock::now() < restart + kTimeout) {
        second.Write(1);
        heard = WaitFor([&] { return packets.count() > before; }, std::chrono::milliseconds(10));
    }
    const double ms = MsSince(restart), since_gone = MsSince(gone);
    ASSERT_TRUE(heard);
    PrintRestart("killed, names removed, created anew", kOn, ms, since_gone);
    source->Release();
    EXPECT_EQ(CountSince(from, "audio shared memory reconnected [" + name + "]", LOG_INFO), 1u);
    EXPECT_EQ(CountPrefixSince(from, "first receive audio data"), 2u);
}

// The setting's range: values below 100 or above 60000 are clamped, and the clamp is logged once
// however often the same value is applied.
TEST(Reconnect, IntervalOutOfRangeIsClampedAndLoggedOnce) {
    const size_t from = LineCount();
    Source source;
    for (int64_t value : {5, 5, 100, 120000, 120000}) {
        obs_data_t *settings = obs_data_create();
        obs_data_set_int(settings, "reconnect_interval_ms", value);
        source.Update(settings);
        obs_data_release(settings);
    }
    EXPECT_EQ(Texts(LinesSince(from), {"reconnect interval"}),
              (Strings{"reconnect interval out of range, using 100 ms [5]",
                       "reconnect interval out of range, using 60000 ms [120000]"}));
}

} // namespace
