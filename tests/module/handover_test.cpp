// SPDX-License-Identifier: GPL-2.0-or-later
// A block handed to the host as soon as a declared producer has written it: the last block
// before the producer closes arrives, and a reader that wakes 10 ms late once leaves no gap in
// the host's mix. A producer without the declaration keeps the documented rule.
#include "obs_audio_capture.h"
#include "obs_host.h"
#include "producer_record.h"
#include "test_channel.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace obs_host;

constexpr uint64_t kNsPerMs = 1000000;

// The library's producer without its declaration: what any documented-format producer is.
void WithdrawDeclaration(TestChannel &channel) {
    audio_shm_producer *p = channel.producer();
    shm_platform::withdraw_declaration(p->mapping, &p->declaration);
}

struct LastBlockCase {
    const char *what;
    bool declared;
    // Of kStreamBlocks: without the declaration the source stops at the closed channel, which
    // may still hold up to the ring's four blocks, the last one always.
    size_t least, most;
};

void PrintTo(const LastBlockCase &c, std::ostream *os) {
    *os << c.what;
}

constexpr int kStreamBlocks = 400;

class LastBlock : public testing::TestWithParam<LastBlockCase> {};

// 400 blocks of 1 ms written as fast as the ring takes them, and the producer closes at once.
TEST_P(LastBlock, ArrivesOnlyFromADeclaredProducer) {
    const LastBlockCase &c = GetParam();
    TestChannel channel(4096);
    if (!c.declared) {
        WithdrawDeclaration(channel);
    }
    Source source;
    PacketCapture capture(source.get());
    const size_t from = LineCount();
    source.SetChannel(channel.name());
    ASSERT_TRUE(WaitForLine(from, "audio shared memory opened success["));
    const uint64_t first_ms = NowMs() - kStreamBlocks;
    for (int k = 0; k < kStreamBlocks; ++k) {
        const std::vector<float> tone = Sine(1000, 48ull * k, 48);
        ASSERT_TRUE(channel.Write(EncodeBlock({tone, tone}, AUDIO_FORMAT_FLOAT),
                                  BlockInfo(AUDIO_FORMAT_FLOAT, 2, first_ms + k)));
    }
    channel.Close();
    ASSERT_TRUE(capture.WaitForCount(c.least)) << capture.Count();
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // anything more would be in
    EXPECT_LE(capture.Count(), c.most);
}

INSTANTIATE_TEST_SUITE_P(Producers, LastBlock,
                         testing::Values(LastBlockCase{"declared", true, 400, 400},
                                         LastBlockCase{"undeclared", false, 396, 399}),
                         [](const testing::TestParamInfo<LastBlockCase> &i) {
                             return std::string(i.param.what);
                         });

// A source on a channel of our producer, fed 5 ms blocks of a tone at their pace.
struct PacedChannel {
    TestChannel channel{4096};
    Source source;
    PacketCapture capture{source.get()};
    size_t from = LineCount();

    // False when the source did not open the channel.
    bool Open() {
        source.SetChannel(channel.name());
        return WaitForLine(from, "audio shared memory opened success[");
    }
    // Writes `blocks` blocks, each at its time; `before(k)` runs before block k. False when a
    // write failed.
    bool Play(
        int blocks, const std::function<void(int)> &before = [](int) {}) {
        const auto start = std::chrono::steady_clock::now();
        const uint64_t first_ms = NowMs();
        for (int k = 0; k < blocks; ++k) {
            before(k);
            std::this_thread::sleep_until(start + std::chrono::milliseconds(5 * k));
            const std::vector<float> tone = Sine(1000, 240ull * k, 240);
            if (!channel.Write(EncodeBlock({tone, tone}, AUDIO_FORMAT_FLOAT),
                               BlockInfo(AUDIO_FORMAT_FLOAT, 2, first_ms + 5 * k))) {
                return false;
            }
        }
        return true;
    }
};

// A producer of ours that stops signalling its wake mid-stream (its wake object left in place,
// never raised again): the source notices at its fallback timeout, takes every block and polls
// the channel from then on.
TEST(Wake, AProducerThatStopsSignallingLosesNoBlock) {
    constexpr int kBlocks = 100; // of 5 ms, each half signalled, half not
    PacedChannel paced;
    ASSERT_TRUE(paced.Open());
    ASSERT_TRUE(paced.Play(kBlocks, [&](int k) {
        if (k == kBlocks / 2) {
            audio_shm_producer *p = paced.channel.producer();
            shm_platform::close_wake_object(nullptr, &p->wake, false);
        }
    }));
    ASSERT_TRUE(paced.capture.WaitForCount(kBlocks)) << paced.capture.Count();
    EXPECT_TRUE(WaitForLine(paced.from, "audio shared memory wake not signalled, polling ["));
    paced.channel.Close();
    shm_unlink(("/" + paced.channel.name() + ".wake").c_str()); // the producer let go of it early
}

// A producer of ours that closes its channel signals the close once: the fallback timeouts that
// then find the channel closed are no missed signals, so the wake is kept and no line says it
// was not signalled.
TEST(Wake, AClosedChannelIsNoMissedSignal) {
    constexpr int kBlocks = 10;
    PacedChannel paced;
    ASSERT_TRUE(paced.Open());
    ASSERT_TRUE(paced.Play(kBlocks));
    ASSERT_TRUE(paced.capture.WaitForCount(kBlocks)) << paced.capture.Count();
    paced.channel.Close();
    // Past more fallback timeouts (100 ms each) than it takes to distrust a wake (three).
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string distrusted =
        "audio shared memory wake not signalled, polling [" + paced.channel.name() + "]";
    EXPECT_EQ(CountSince(paced.from, distrusted, LOG_INFO), 0u)
        << testing::PrintToString(Texts(LinesSince(paced.from), {"audio shared memory"}));
}

// A source's first block is larger than the buffer its reader starts with: the reader grows the
// buffer and takes the block on the wake its signal ended, not at the wake's fallback timeout
// (100 ms before a source plays) nor with the next block. Timed from the write to the packet;
// the machine may hold the reader up, so a run that took longer is made again, three runs at
// most. A reader that waits again after growing its buffer takes the full 100 ms every run.
TEST(Wake, ASourcesFirstBlockIsTakenOnItsOwnSignal) {
    constexpr auto kWellBeforeTheFallback = std::chrono::milliseconds(50);
    auto took = std::chrono::steady_clock::duration::max();
    for (int run = 0; run < 3 && took >= kWellBeforeTheFallback; ++run) {
        PacedChannel paced;
        ASSERT_TRUE(paced.Open());
        // Past the reader's first poll, into its wait on the wake.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto written = std::chrono::steady_clock::now();
        ASSERT_TRUE(paced.Play(1));
        ASSERT_TRUE(paced.capture.WaitForCount(1));
        took = std::chrono::steady_clock::now() - written;
    }
    EXPECT_LT(took, kWellBeforeTheFallback)
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

// The longest run of silence, in frames, within the mix ticks between `from_ns` and `to_ns`.
uint32_t LongestSilence(const std::vector<MixCapture::Tick> &ticks, uint64_t from_ns,
                        uint64_t to_ns) {
    uint32_t longest = 0;
    for (const auto &tick : ticks) {
        if (tick.timestamp >= from_ns && tick.timestamp < to_ns) {
            longest = std::max(longest, tick.longest_silence);
        }
    }
    return longest;
}

// What one run of the late-wake case saw.
struct LateWakeRun {
    bool set_up = false;          // the channel opened and the mix reached the stream's end
    bool held_up = false;         // the reader was held up once
    int64_t producer_late_us = 0; // the latest of the producer's writes against its deadline
    uint32_t longest_silence = 0; // frames
    bool buffering_added = false; // libobs logged "adding ..." after the late hand-over
};

// A producer in real time (10 ms blocks every 10 ms, each stamped with its first sample's time)
// and the reader held up once, by 10 ms, inside a hand-over to the host: the host's capture
// callback runs on the reader's thread.
LateWakeRun RunLateWake() {
    LateWakeRun run;
    TestChannel channel;
    Source source;
    obs_set_output_source(0, source.get());
    MixCapture mix;
    std::atomic<bool> hold_up{false};
    obs_session::AudioCapture late(source.get(), [&](const audio_data &) {
        if (hold_up.exchange(false)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const size_t from = LineCount();
    source.SetChannel(channel.name());
    if (!WaitForLine(from, "audio shared memory opened success[")) {
        obs_set_output_source(0, nullptr);
        return run;
    }
    constexpr int kBlocks = 200, kLateAt = 100;
    const uint64_t first_ms = NowMs();
    const auto start = std::chrono::steady_clock::now();
    size_t late_mark = 0;
    for (int k = 0; k < kBlocks; ++k) {
        const auto deadline = start + std::chrono::milliseconds(10 * (k + 1));
        std::this_thread::sleep_until(deadline);
        channel.Write(StereoBlock10ms(480ull * k), BlockInfo(2, 2, first_ms + 10 * k));
        const auto late_by = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - deadline);
        run.producer_late_us = std::max<int64_t>(run.producer_late_us, late_by.count());
        if (k == kLateAt) {
            late_mark = LineCount();
            hold_up = true;
        }
    }
    const uint64_t end_ns = (first_ms + 10 * kBlocks) * kNsPerMs;
    run.set_up = WaitFor([&] {
        const auto ticks = mix.Ticks();
        return !ticks.empty() && ticks.back().timestamp > end_ns;
    });
    run.held_up = !hold_up.load();
    // From well after the start to before the end: a 440 Hz tone never rests for 0.5 ms.
    run.longest_silence =
        LongestSilence(mix.Ticks(), (first_ms + 300) * kNsPerMs, end_ns - 100 * kNsPerMs);
    run.buffering_added = !Texts(LinesSince(late_mark), {"adding "}).empty();
    obs_set_output_source(0, nullptr);
    return run;
}

// The host's mix stays whole, and libobs adds no audio buffering for the late hand-over. The
// producer is a thread of this test: on a loaded machine (a sanitizer's build, say) it can be
// late itself, and a gap it leaves says nothing of the reader, so a run whose producer fell more
// than 5 ms behind its pace is made again, three runs at most.
TEST(LateWake, TenMillisecondsLateOnceLeavesNoGapInTheMix) {
    constexpr int64_t kOnTimeUs = 5000;
    LateWakeRun run;
    for (int attempt = 0; attempt < 3; ++attempt) {
        run = RunLateWake();
        ASSERT_TRUE(run.set_up) << "the channel did not open or the mix did not reach its end";
        std::printf("producer at most %lld us late; longest silence in the mix: %u frames\n",
                    static_cast<long long>(run.producer_late_us), run.longest_silence);
        if (run.producer_late_us <= kOnTimeUs) {
            break;
        }
    }
    ASSERT_LE(run.producer_late_us, kOnTimeUs) << "the producer itself was late in every run";
    EXPECT_TRUE(run.held_up) << "the reader was never held up";
    EXPECT_FALSE(run.buffering_added) << "libobs added audio buffering for the late hand-over";
    EXPECT_LE(run.longest_silence, 24u) << "a gap in the mix";
}

} // namespace
