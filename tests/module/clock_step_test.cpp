// SPDX-License-Identifier: GPL-2.0-or-later
// A producer's clock that steps back, in the real libobs's mix: the packets keep stepping by
// their duration, and libobs's audio buffering (which never shrinks within a session, for every
// source) does not grow for it.
#include "obs_host.h"
#include "test_channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace obs_host;

constexpr uint64_t kNsPerMs = 1000000;
constexpr int kBlocksBefore = 50;
constexpr int kBlocksAfter = 60;

struct Case {
    const char *what;
    int64_t step_ms; // added to the producer's stamps from block kBlocksBefore on
    bool only_one;   // the step is taken back after one block
};

// Milliseconds of audio buffering libobs added in `lines` ("adding N milliseconds of audio
// buffering, total audio buffering is now T milliseconds").
int BufferingAdded(const std::vector<LogLine> &lines) {
    int added = 0;
    for (const std::string &text : Texts(lines, {"adding "})) {
        int ms = 0;
        if (std::sscanf(text.c_str(), "adding %d milliseconds of audio buffering", &ms) == 1) {
            added += ms;
        }
    }
    return added;
}

TEST(ClockStep, PacketsStepByTheirDurationAndTheHostBuffersNoMore) {
    const Case cases[] = {
        {"one block 1 s back", -1000, true},
        {"400 ms back for good", -400, false},
        {"1 s back for good", -1000, false},
        {"5 s back for good", -5000, false},
    };
    for (const Case &c : cases) {
        TestChannel channel;
        Source source;
        PacketCapture capture(source.get());
        obs_set_output_source(0, source.get());
        const size_t opened = LineCount();
        source.SetChannel(channel.name());
        ASSERT_TRUE(WaitForLine(opened, "audio shared memory opened success[")) << c.what;

        // A producer in real time: a 10 ms block every 10 ms, each stamped with the time of its
        // first sample on its own clock.
        const uint64_t first_ms = NowMs();
        const auto start = std::chrono::steady_clock::now();
        size_t stepped = 0;
        for (int k = 0; k < kBlocksBefore + kBlocksAfter; ++k) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * (k + 1)));
            const bool step = k >= kBlocksBefore && (!c.only_one || k == kBlocksBefore);
            if (k == kBlocksBefore) {
                stepped = LineCount();
            }
            const uint64_t stamp =
                first_ms + 10 * static_cast<uint64_t>(k) + (step ? c.step_ms : 0);
            ASSERT_TRUE(channel.Write(StereoBlock10ms(480ull * k), BlockInfo(2, 2, stamp)))
                << c.what;
        }
        const size_t blocks = kBlocksBefore + kBlocksAfter;
        ASSERT_TRUE(capture.WaitForCount(blocks))
            << c.what << ": " << capture.Count() << " of " << blocks << " packets reached libobs";
        // The mix has gone past the last packet: whatever buffering it took is logged.
        MixCapture mix;
        const uint64_t end_ns = (first_ms + 10 * blocks + 100) * kNsPerMs;
        EXPECT_TRUE(WaitFor([&] {
            const auto ticks = mix.Ticks();
            return !ticks.empty() && ticks.back().timestamp > end_ns;
        })) << c.what;
        obs_set_output_source(0, nullptr);

        const std::vector<Packet> packets = capture.Packets();
        for (size_t k = 1; k < packets.size(); ++k) {
            EXPECT_EQ(packets[k].timestamp - packets[k - 1].timestamp, 10 * kNsPerMs)
                << c.what << ": packet " << k;
        }
        const int added = BufferingAdded(LinesSince(stepped));
        std::printf("%-22s audio buffering added after the step: %d ms\n", c.what, added);
        // Packets stacked onto the previous one for 300 ms of audio made libobs add 256 ms and
        // more. One of its 1024-frame ticks (21 ms) or so may come from a late wake of a loaded
        // machine.
        EXPECT_LT(added, 100) << c.what;
    }
}

} // namespace
