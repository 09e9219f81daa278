// SPDX-License-Identifier: GPL-2.0-or-later
// "drift_compensation" in the real libobs: a producer whose clock runs 1000 ppm fast, fed faster
// than real time (the source follows the stamps, not the arrival), seen through the packets'
// own time stamps against the true time of each block's first sample.
#include "obs_host.h"
#include "test_channel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace obs_host;

constexpr int kBlocks = 3000; // 30 s of audio

struct Stream {
    std::vector<double> delay_ms; // packet stamp minus the true time of its block
    std::vector<Packet> packets;
    std::vector<std::string> lines; // the drift compensation's lines
};

// Plays kBlocks 10 ms blocks of a producer `ppm` fast, stamped with ±5 ms of jitter, into a
// source created with "drift_compensation" set to `on`.
Stream Play(bool on, double ppm) {
    TestChannel channel;
    obs_data_t *settings = ChannelSettings(channel.name());
    obs_data_set_bool(settings, "drift_compensation", on);
    const size_t mark = LineCount();
    Stream run;
    {
        Source source(settings);
        obs_data_release(settings);
        PacketCapture capture(source.get());
        const double start_ms = static_cast<double>(NowMs());
        std::vector<double> true_ms;
        for (int k = 0; k <= kBlocks; ++k) { // one more, so that the last one is read
            const double t = start_ms + k * 10.0 / (1 + ppm * 1e-6);
            true_ms.push_back(t);
            const double jitter = ((k * 7919) % 11) - 5.0;
            const auto stamp = static_cast<uint64_t>(std::floor(t + jitter));
            EXPECT_TRUE(channel.Write(StereoBlock10ms(480ull * k), BlockInfo(2, 2, stamp)));
        }
        EXPECT_TRUE(capture.WaitForCount(kBlocks));
        run.packets = capture.Packets();
        for (size_t k = 0; k < run.packets.size(); ++k) {
            run.delay_ms.push_back(static_cast<double>(run.packets[k].timestamp) / 1e6 -
                                   true_ms[k]);
        }
        source.Release();
        capture.SourceGone(); // its callback went with the source
    }
    run.lines = Texts(LinesSince(mark), {"drift compensation", "receive time_stamp"});
    return run;
}

TEST(Drift, OnKeepsTheDelayOfAFastProducerConstant) {
    const std::string channel_prefix = "drift compensation locked [";
    const Stream run = Play(true, 1000);
    ASSERT_EQ(run.delay_ms.size(), static_cast<size_t>(kBlocks));
    EXPECT_LE(std::fabs(run.delay_ms.back() - run.delay_ms.front()), 5.0);
    ASSERT_EQ(run.lines.size(), 1u) << run.lines.back();
    EXPECT_EQ(run.lines[0].rfind(channel_prefix, 0), 0u) << run.lines[0];
    EXPECT_NE(run.lines[0].find("] measured rate 480"), std::string::npos) << run.lines[0];
    // libobs resamples from the declared rate: the packets reach it with fewer frames.
    uint64_t frames = 0;
    for (const Packet &packet : run.packets) {
        frames += packet.frames;
    }
    EXPECT_LT(frames, 480ull * kBlocks - 480ull * kBlocks / 2000);
}

TEST(Drift, OffLeavesStampsAndFramesAsTheyWere) {
    const Stream run = Play(false, 1000);
    ASSERT_EQ(run.packets.size(), static_cast<size_t>(kBlocks));
    for (size_t k = 0; k < run.packets.size(); ++k) {
        ASSERT_EQ(run.packets[k].timestamp, run.packets[0].timestamp + k * 10000000ull) << k;
        ASSERT_EQ(run.packets[k].frames, 480u) << k;
    }
    EXPECT_TRUE(run.lines.empty()) << run.lines.front();
    // What the setting is for: 1 ms more delay per second.
    EXPECT_GT(run.delay_ms.back() - run.delay_ms.front(), 25.0);
}

} // namespace
