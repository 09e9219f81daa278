// SPDX-License-Identifier: GPL-2.0-or-later
// The time stamps libobs receives: each packet's own stamp, seen by an audio capture callback,
// and for a permanent step back of the producer's clock, the host's output mix.
#include "obs_host.h"
#include "test_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using namespace obs_host;

constexpr uint64_t kNsPerMs = 1000000;
constexpr uint64_t kBlockNs = 10 * kNsPerMs;

class Timestamps : public testing::Test {
  protected:
    void SetUp() override {
        source_.SetChannel(channel_.name());
        mark_ = LineCount();
    }

    // Writes a block for each stamp (ms) and waits until libobs has seen them (the channel is
    // declared: the last one is read too).
    void Feed(const std::vector<uint64_t> &stamps_ms) {
        const size_t before = capture_.Count();
        for (uint64_t stamp : stamps_ms) {
            ASSERT_TRUE(channel_.Write(StereoBlock10ms(frame_), BlockInfo(2, 2, stamp)));
            frame_ += 480;
        }
        ASSERT_TRUE(capture_.WaitForCount(before + stamps_ms.size()));
    }

    std::vector<uint64_t> Stamps() {
        std::vector<uint64_t> out;
        for (const Packet &packet : capture_.Packets()) {
            out.push_back(packet.timestamp);
        }
        return out;
    }

    std::string Line(const char *format, uint64_t a, uint64_t b = 0) {
        char text[256];
        std::snprintf(text, sizeof(text), format, static_cast<unsigned long long>(a),
                      static_cast<unsigned long long>(b));
        return text;
    }

    TestChannel channel_;
    Source source_;
    PacketCapture capture_{source_.get()};
    size_t mark_ = 0;
    uint64_t frame_ = 0;
};

TEST_F(Timestamps, StepByBlockDurationsWhateverTheJitter) {
    const int jitter[] = {0, 5, -5, 3, -2, 4, -4, 1, -1, 5, -5, 2};
    const uint64_t start = NowMs();
    std::vector<uint64_t> stamps;
    for (int k = 0; k < 12; ++k) {
        stamps.push_back(start + 10 * k + jitter[k]);
    }
    Feed(stamps);
    const std::vector<uint64_t> pts = Stamps();
    for (size_t k = 0; k < stamps.size(); ++k) {
        EXPECT_EQ(pts[k], start * kNsPerMs + k * kBlockNs) << k;
    }
    EXPECT_EQ(CountSince(mark_,
                         Line("first receive audio data, set start_audio_pts [time_stamp_ns:%llu]",
                              start * kNsPerMs),
                         LOG_INFO),
              1u);
    EXPECT_TRUE(Texts(LinesSince(mark_), {"receive time_stamp"}).empty());
}

TEST_F(Timestamps, JumpAheadOfMoreThan300msReanchors) {
    const uint64_t start = NowMs();
    // The fourth block would be due at start + 30; it comes 400 ms later.
    const uint64_t jumped = start + 430;
    Feed({start, start + 10, start + 20, jumped, jumped + 10});
    const std::vector<uint64_t> pts = Stamps();
    ASSERT_EQ(pts.size(), 5u);
    EXPECT_EQ(pts[2], start * kNsPerMs + 2 * kBlockNs);
    EXPECT_EQ(pts[3], jumped * kNsPerMs);
    EXPECT_EQ(pts[4], jumped * kNsPerMs + kBlockNs);
    EXPECT_EQ(
        CountSince(mark_,
                   Line("receive time_stamp too large!!! [time_stamp_ns:%llu][cur_calc_pts:%llu]",
                        jumped * kNsPerMs, start * kNsPerMs + 3 * kBlockNs),
                   LOG_WARNING),
        1u);
}

TEST_F(Timestamps, IsolatedLateBlockKeepsItsPlaceInTheFlow) {
    const uint64_t start = NowMs();
    Feed({start, start + 10, start + 20 - 400, start + 30, start + 40});
    const std::vector<uint64_t> pts = Stamps();
    ASSERT_EQ(pts.size(), 5u);
    // Every packet, the late one included, a block's duration after the one before.
    for (size_t k = 0; k < pts.size(); ++k) {
        EXPECT_EQ(pts[k], start * kNsPerMs + k * kBlockNs) << k;
    }
    EXPECT_EQ(
        CountSince(mark_,
                   Line("receive time_stamp too small!!! [time_stamp_ns:%llu][cur_calc_pts:%llu]",
                        (start - 380) * kNsPerMs, start * kNsPerMs + 2 * kBlockNs),
                   LOG_WARNING),
        1u);
    EXPECT_TRUE(Texts(LinesSince(mark_), {"receive time_stamp too small for"}).empty());
}

TEST_F(Timestamps, StampsThatStayBehindKeepTheFlowAndAreFollowedAgainAfter300ms) {
    const uint64_t start = NowMs();
    std::vector<uint64_t> stamps = {start, start + 10};
    // From the third block on the producer's clock runs 1 s behind, for good.
    for (int k = 2; k < 40; ++k) {
        stamps.push_back(start + 10 * k - 1000);
    }
    Feed(stamps);
    const std::vector<uint64_t> pts = Stamps();
    ASSERT_EQ(pts.size(), stamps.size());
    // The packets step by block durations throughout: the first 31 late blocks (310 ms) under
    // the too-small warning, then with the producer's later stamps taken as on time.
    for (size_t k = 0; k < pts.size(); ++k) {
        EXPECT_EQ(pts[k], start * kNsPerMs + k * kBlockNs) << k;
    }
    // The too-small line once (its repeats within 10 s are left out), and the shift line.
    EXPECT_EQ(Texts(LinesSince(mark_), {"receive time_stamp too small!!!"}).size(), 1u);
    EXPECT_EQ(Texts(LinesSince(mark_), {"receive time_stamp too small"}).size(), 2u);
    const auto shifts = Texts(LinesSince(mark_), {"receive time_stamp too small for over 300 ms"});
    ASSERT_EQ(shifts.size(), 1u);
    EXPECT_EQ(shifts[0], Line("receive time_stamp too small for over 300 ms, shift producer clock "
                              "[time_stamp_ns:%llu][cur_calc_pts:%llu]",
                              stamps[33] * kNsPerMs, start * kNsPerMs + 33 * kBlockNs));
}

} // namespace
