// SPDX-License-Identifier: GPL-2.0-or-later
// "drift_compensation" in the real libobs: a producer whose clock runs off the host's, fed faster
// than real time (the source follows the stamps, not the arrival), seen through the packets'
// own time stamps against the true time of each block's first sample, and through their audio
// (a 1 kHz tone on the producer's clock) 20 ms at a time.
#include "obs_host.h"
#include "test_channel.h"
#include "tone_residual.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace obs_host;

constexpr int kBlocks = 2000; // 20 s of audio

struct Stream {
    std::vector<double> delay_ms; // packet stamp minus the true time of its block
    std::vector<Packet> packets;
    std::vector<std::string> lines; // the drift compensation's lines
};

// Plays kBlocks 10 ms blocks of a 1 kHz tone (float stereo) from a producer `ppm` fast, stamped
// with ±5 ms of jitter, into a source created with "drift_compensation" set to `on`.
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
        for (int k = 0; k < kBlocks; ++k) {
            const double t = start_ms + k * 10.0 / (1 + ppm * 1e-6);
            true_ms.push_back(t);
            const double jitter = ((k * 7919) % 11) - 5.0;
            const auto stamp = static_cast<uint64_t>(std::floor(t + jitter));
            const std::vector<float> tone = Sine(1000, 480ull * k, 480);
            EXPECT_TRUE(channel.Write(EncodeBlock({tone, tone}, AUDIO_FORMAT_FLOAT),
                                      BlockInfo(AUDIO_FORMAT_FLOAT, 2, stamp)));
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

TEST(Drift, OnLocksAndHoldsTheDelayWithoutAClick) {
    for (double ppm : {-5000.0, -1000.0, 1000.0, 5000.0}) {
        SCOPED_TRACE("ppm " + std::to_string(ppm));
        const Stream run = Play(true, ppm);
        ASSERT_EQ(run.delay_ms.size(), static_cast<size_t>(kBlocks));
        ASSERT_EQ(run.lines.size(), 1u) << run.lines.back();
        EXPECT_EQ(run.lines[0].rfind("drift compensation locked [", 0), 0u) << run.lines[0];
        EXPECT_NE(run.lines[0].find("] measured rate "), std::string::npos) << run.lines[0];
        // Until the lock the step is 1 and every packet holds its block's 480 frames (the first
        // one less the resampler's 16); the first packet of another length shows the lock.
        size_t lock = 1;
        while (lock < run.packets.size() && run.packets[lock].frames == 480) {
            ++lock;
        }
        EXPECT_LE(lock, 310u); // 3 s of audio, and what the step takes to move a frame
        ASSERT_LT(lock, run.packets.size());
        const auto [lo, hi] =
            std::minmax_element(run.delay_ms.begin() + static_cast<long>(lock), run.delay_ms.end());
        EXPECT_LE(*hi - *lo, 2.0);
        EXPECT_LE(std::fabs(run.delay_ms.back() - run.delay_ms[lock]), 1.0);
        // The packets follow each other without a gap or an overlap.
        uint64_t frames = 0;
        for (size_t k = 1; k < run.packets.size(); ++k) {
            frames += run.packets[k - 1].frames;
            const double expected = static_cast<double>(run.packets[0].timestamp) +
                                    static_cast<double>(frames) * 1e9 / 48000;
            ASSERT_NEAR(static_cast<double>(run.packets[k].timestamp), expected, 1000.0) << k;
        }
        // libobs receives the host's rate: fewer frames from a fast producer, more from a slow
        // one, in proportion.
        frames += run.packets.back().frames;
        const double expected_frames = (480.0 * kBlocks - 16) / (1 + ppm * 1e-6);
        EXPECT_NEAR(static_cast<double>(frames), expected_frames,
                    std::fabs(ppm) * 1e-6 * 480 * 350);
        // The tone as libobs got it, 20 ms at a time, from the first window on.
        std::vector<float> audio;
        for (const Packet &packet : run.packets) {
            audio.insert(audio.end(), packet.planes[0].begin(), packet.planes[0].end());
        }
        const std::vector<double> windows = analysis::tone_residual_windows(
            audio.data() + 960, audio.size() - 960, 48000, 1000 * (1 + ppm * 1e-6), 960);
        ASSERT_FALSE(windows.empty());
        const auto worst = std::max_element(windows.begin(), windows.end());
        EXPECT_LT(*worst, -80.0) << "window " << (worst - windows.begin());
    }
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
    EXPECT_GT(run.delay_ms.back() - run.delay_ms.front(), 15.0);
}

} // namespace
