// SPDX-License-Identifier: GPL-2.0-or-later
// What reaches the host's output mix: when a producer's clock steps back for good, and when some
// blocks are handed over late, by a host that mixes on time and by one that mixes late.
#include "obs_host.h"
#include "test_channel.h"

#include <gtest/gtest.h>
#include <util/platform.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace obs_host;

// A producer in real time: a 10 ms block every 10 ms, each stamped with the time of its first
// sample, `offset_ms` added once `step_at` blocks are out.
void Stream(TestChannel &channel, int blocks, int step_at, int64_t offset_ms) {
    const uint64_t first_ms = NowMs();
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < blocks; ++k) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * (k + 1)));
        const int64_t shift = k >= step_at ? offset_ms : 0;
        const uint64_t stamp = first_ms + 10 * static_cast<uint64_t>(k) + shift;
        ASSERT_TRUE(channel.Write(StereoBlock10ms(480ull * k), BlockInfo(2, 2, stamp)));
    }
}

class Mix : public testing::Test {
  protected:
    void SetUp() override {
        obs_set_output_source(0, source_.get());
        source_.SetChannel(channel_.name());
    }
    void TearDown() override { obs_set_output_source(0, nullptr); }

    TestChannel channel_;
    Source source_;
};

// Share of the mix ticks between `from_ns` and `to_ns` that carry the tone.
double AudibleShare(const std::vector<MixCapture::Tick> &ticks, uint64_t from_ns, uint64_t to_ns) {
    int all = 0, audible = 0;
    for (const auto &tick : ticks) {
        if (tick.timestamp >= from_ns && tick.timestamp < to_ns) {
            ++all;
            audible += tick.peak > 0.1f ? 1 : 0;
        }
    }
    return all == 0 ? 0.0 : static_cast<double>(audible) / all;
}

TEST_F(Mix, AudioReturnsAfterAPermanentStepBackOfOneSecond) {
    MixCapture mix;
    const size_t mark = LineCount();
    const uint64_t begin_ns = NowMs() * 1000000;
    // 3 s of audio; after 1 s the producer's clock steps back by 1 s.
    Stream(channel_, 300, 100, -1000);
    const uint64_t second_ns = 1000000000;
    ASSERT_TRUE(WaitFor([&] {
        const auto ticks = mix.Ticks();
        return !ticks.empty() && ticks.back().timestamp > begin_ns + 2.5 * second_ns;
    }));
    const auto ticks = mix.Ticks();
    EXPECT_GT(AudibleShare(ticks, begin_ns + second_ns / 10, begin_ns + second_ns), 0.8);
    // Well after the step (the mix runs behind by libobs's buffering).
    EXPECT_GT(AudibleShare(ticks, begin_ns + 2 * second_ns, begin_ns + 2.5 * second_ns), 0.8);
    EXPECT_EQ(Texts(LinesSince(mark), {"receive time_stamp too small for over 300 ms"}).size(), 1u);
}

// A producer that writes each 10 ms block at its first sample, stamped with that time; each block
// of `late` is written 10 ms late, together with the next one (as a reader wake 10 ms late would
// hand them over).
uint64_t StreamOnTime(TestChannel &channel, int blocks, const std::vector<int> &late) {
    const uint64_t first_ms = NowMs();
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < blocks; ++k) {
        const bool is_late = std::find(late.begin(), late.end(), k) != late.end();
        std::this_thread::sleep_until(start +
                                      std::chrono::milliseconds(10 * k + (is_late ? 10 : 0)));
        const uint64_t stamp = first_ms + 10 * static_cast<uint64_t>(k);
        EXPECT_TRUE(channel.Write(StereoBlock10ms(480ull * k), BlockInfo(2, 2, stamp)));
    }
    return first_ms * 1000000;
}

TEST_F(Mix, BlocksHandedOverTenMillisecondsLateLeaveNoGap) {
    MixCapture mix;
    // Late blocks at phases that differ against the host's 21.3 ms ticks: without buffering at
    // the start, at least one of them would miss its tick's mix.
    const int blocks = 200;
    const std::vector<int> late = {30, 53, 76, 99, 122, 145, 168};
    const uint64_t first_ns = StreamOnTime(channel_, blocks, late);
    const uint64_t end_ns = first_ns + blocks * 10000000ull;
    ASSERT_TRUE(WaitFor([&] {
        const auto ticks = mix.Ticks();
        return !ticks.empty() && ticks.back().timestamp > end_ns;
    })) << "the mix did not reach the stream's end";
    // The ticks wholly inside the stream, its first and last 50 ms aside.
    int inside = 0;
    for (const auto &tick : mix.Ticks()) {
        if (tick.timestamp < first_ns + 50000000 || tick.timestamp > end_ns - 50000000) {
            continue;
        }
        ++inside;
        EXPECT_GT(tick.peak, 0.1f) << "tick at " << (tick.timestamp - first_ns) / 1000 << " us";
        EXPECT_LT(tick.longest_silence, 16u)
            << "tick at " << (tick.timestamp - first_ns) / 1000 << " us";
    }
    EXPECT_GT(inside, 80);
}

constexpr uint64_t kTickNs = 1024ull * 1000000000 / 48000;

// Makes the host mix every other tick `delay` after the tick's end, as a loaded machine's audio
// thread does now and then: a listener on a mix of its own sleeps a tick and `delay` in every
// other call, which holds up the next tick's mix.
class LateMixes {
  public:
    explicit LateMixes(std::chrono::milliseconds delay) : delay_(delay) {
        EXPECT_TRUE(audio_output_connect(obs_get_audio(), kMix, nullptr, OnMix, this));
    }
    ~LateMixes() { audio_output_disconnect(obs_get_audio(), kMix, OnMix, this); }
    LateMixes(const LateMixes &) = delete;
    LateMixes &operator=(const LateMixes &) = delete;

    // The end of the next tick after now that is mixed late, on the host's clock.
    uint64_t NextLateTickEndNs() {
        EXPECT_TRUE(WaitFor([&] { return slept_window_ns_.load() != 0; }));
        // The tick after a window whose call slept is mixed late; the calls that sleep come every
        // other tick.
        uint64_t end_ns = slept_window_ns_.load() + 2 * kTickNs;
        while (end_ns <= os_gettime_ns() + 1000000) {
            end_ns += 2 * kTickNs;
        }
        return end_ns;
    }

  private:
    static constexpr size_t kMix = MAX_AUDIO_MIXES - 1;
    static void OnMix(void *param, size_t, struct audio_data *data) {
        LateMixes &self = *static_cast<LateMixes *>(param);
        if (self.calls_++ % 2 == 1) {
            self.slept_window_ns_.store(data->timestamp);
            std::this_thread::sleep_for(std::chrono::nanoseconds(kTickNs) + self.delay_);
        }
    }
    std::chrono::milliseconds delay_;
    uint64_t calls_ = 0; // on the host's audio thread only
    std::atomic<uint64_t> slept_window_ns_{0};
};

// A host that mixes a tick 6 ms after its end, and a run whose first block is handed over in
// between, 2 ms after that tick's end: the tick mixed next is the one that ended, which a lead
// timed from the hand-over alone would start inside of, so libobs would add no buffering, and the
// late blocks after it would miss their ticks' mixes.
TEST_F(Mix, AFirstBlockHandedOverBeforeItsTicksLateMixLeavesNoGap) {
    MixCapture mix;
    LateMixes late_mixes(std::chrono::milliseconds(6));
    const size_t from = LineCount();
    const uint64_t start_ns = late_mixes.NextLateTickEndNs() + 2000000;
    std::this_thread::sleep_for(std::chrono::nanoseconds(start_ns - os_gettime_ns()));
    const int blocks = 200;
    const std::vector<int> late = {30, 53, 76, 99, 122, 145, 168};
    const uint64_t first_ns = StreamOnTime(channel_, blocks, late);
    const uint64_t end_ns = first_ns + blocks * 10000000ull;
    ASSERT_TRUE(WaitFor([&] {
        const auto ticks = mix.Ticks();
        return !ticks.empty() && ticks.back().timestamp > end_ns;
    })) << "the mix did not reach the stream's end";
    EXPECT_EQ(Texts(LinesSince(from), {"adding 21 milliseconds of audio buffering"}).size(), 1u);
    int inside = 0;
    for (const auto &tick : mix.Ticks()) {
        if (tick.timestamp < first_ns + 50000000 || tick.timestamp > end_ns - 50000000) {
            continue;
        }
        ++inside;
        EXPECT_LT(tick.longest_silence, 16u)
            << "tick at " << (tick.timestamp - first_ns) / 1000 << " us";
    }
    EXPECT_GT(inside, 80);
}

} // namespace
